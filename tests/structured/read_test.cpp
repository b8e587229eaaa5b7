/*
 * Feeds hand-built JSON to read_content and compares the outcome as text, mostly either the word
 * read or the exact failure message. The helpers nest: a cell goes into a sheet and a sheet into a
 * document, with valid values around the part under test, so the one deliberate oddity decides the
 * result. The tests move from the root record through sheets, cells, tagged values and anchors to
 * small lists and the depth limit. Two rules recur: records may be objects or positional arrays,
 * and names must match exactly, letter case included.
 */
#include <gtest/gtest.h>

#include "structured/read.h"

namespace qx::structured {
namespace {

// Ends with the comma after included, so that doc can append the remaining members. Some tests
// edit this head by searching for exact text, such as the quoted snapshot, so its values and
// spacing must stay in step with those searches.
constexpr std::string_view kHead =
    R"({"schemaVersion":1,"anchorScope":"snapshot","dateSystem":"1900",)"
    R"("calculation":{"policy":"asStored","freshness":"unverified"},)"
    R"("included":{"hiddenSheets":false,"hiddenRows":false,"hiddenColumns":false,"definedNames":true,"hiddenNames":false},)";

// The arguments are raw JSON and are pasted in unchecked, which lets a test pass malformed parts.
// The result is a single line, so a column is the character index plus one.
std::string doc(std::string_view sheets, std::string_view names = "[]", std::string_view diagnostics = "[]") {
  return std::string(kHead) + R"("sheets":)" + std::string(sheets) + R"(,"definedNames":)" + std::string(names) +
         R"(,"diagnostics":)" + std::string(diagnostics) + R"(,"truncated":false})";
}

constexpr std::string_view kIdentity = R"({"sheetId":"s","index":0,"name":"D"})";

std::string sheet_anchor() { return R"({"kind":"sheet","sheet":)" + std::string(kIdentity) + "}"; }

// A sheet whose members are given; the rest take valid values.
std::string sheet(std::string_view cells = "[]", std::string_view extra = "") {
  // usedRange, selectedRange and source are left out because the reader treats them as optional.
  // The extra text lands after truncated, just before the closing brace, so it must bring its own
  // leading comma.
  return R"({"id":"s0","anchor":)" + sheet_anchor() +
         R"(,"kind":"worksheet","visibility":"visible","hiddenRows":[],"hiddenColumns":[],"merges":[],)"
         R"("tables":[],"hyperlinks":[],"objects":[],"cells":)" +
         std::string(cells) + R"(,"truncated":false)" + std::string(extra) + "}";
}

std::string cell(std::string_view value, std::string_view extra = "") {
  return R"({"id":"s0!A1","anchor":{"kind":"cell","sheet":)" + std::string(kIdentity) + R"(,"a1":"A1"},"value":)" +
         std::string(value) + R"(,"displayText":"","numberFormat":"General")" + std::string(extra) + "}";
}

std::string failure(const std::string& text) {
  auto r = read_content(text);
  return r ? std::string("read") : r.error().located();
}

// The failure text without its position.
std::string message(const std::string& text) {
  std::string f = failure(text);
  // Cutting at the last match keeps text quoted earlier in the message whole. The word read has no
  // such suffix and passes through unchanged.
  size_t at = f.rfind(" at line ");
  return at == std::string::npos ? f : f.substr(0, at);
}

XlsxExportValue value_of(std::string_view v) {
  auto r = read_content(doc("[" + sheet("[" + cell(v) + "]") + "]"));
  // A failed read is recorded without ending the test, so the next line returns a default value
  // instead of indexing into a result that holds no sheets.
  EXPECT_TRUE(r.ok()) << (r ? "" : r.error().located());
  return r ? r->sheets[0].cells[0].value : XlsxExportValue{};
}

TEST(ExportRead, RootRecord) {
  EXPECT_EQ(failure(doc("[]")), "read");
  EXPECT_EQ(failure(""), "EOF while parsing a value at line 1 column 0");
  std::string v2 = doc("[]");
  // The first match is the schemaVersion value, since that member opens the document.
  v2.replace(v2.find(":1,"), 3, ":2,");
  EXPECT_EQ(message(v2), "unsupported schemaVersion 2; expected 1");
  // The type is checked before the version is compared: an unsigned integer is required, so 1.0 is
  // refused although it equals 1.
  for (std::string_view bad : {"1.0", "-1", "\"1\""}) {
    std::string t = doc("[]");
    t.replace(t.find(":1,") + 1, 1, bad);
    EXPECT_EQ(message(t), bad == "-1" ? "invalid value: integer `-1`, expected u64"
                          : bad == "1.0" ? "invalid type: floating point `1.0`, expected u64"
                                         : "invalid type: string \"1\", expected u64");
  }
  std::string tenth = doc("[]");
  // Position 1 is just after the opening brace, so the unknown key comes first and fails before a
  // known member is read.
  tenth.insert(1, R"("content":1,)");
  EXPECT_EQ(message(tenth),
            "unknown field `content`, expected one of `schemaVersion`, `anchorScope`, `dateSystem`, `calculation`, "
            "`included`, `sheets`, `definedNames`, `diagnostics`, `truncated`");
  std::string scope = doc("[]");
  scope.replace(scope.find("\"snapshot\""), 10, "\"Session\"");
  EXPECT_EQ(message(scope), "unknown variant `Session`, expected `session` or `snapshot`");
  std::string unit = doc("[]");
  // A variant without data may also be written as a map from its name to null.
  unit.replace(unit.find("\"snapshot\""), 10, R"({"snapshot":null})");
  EXPECT_EQ(failure(unit), "read");
  std::string year = doc("[]");
  year.replace(year.find("\"1900\""), 6, "1904");
  EXPECT_EQ(message(year), "expected value");
  EXPECT_EQ(message(doc("[]") + " x"), "trailing characters");
  std::string calc = doc("[]");
  const std::string object_form = R"({"policy":"asStored","freshness":"unverified"})";
  calc.replace(calc.find(object_form), object_form.size(), R"(["asStored","unverified"])");
  EXPECT_EQ(failure(calc), "read");
  // Nine elements in member order; the nested calculation and included records use the positional
  // form too.
  std::string arr = R"([1,"session","1904",["asStored","unverified"],[false,false,false,true,false],[],[],[],true])";
  auto r = read_content(arr);
  ASSERT_TRUE(r.ok()) << r.error().located();
  EXPECT_EQ(r->anchorScope, XlsxAnchorScope::Session);
  EXPECT_TRUE(r->truncated);
}

TEST(ExportRead, SheetAndCellRecords) {
  EXPECT_EQ(failure(doc("[" + sheet() + "]")), "read");
  EXPECT_EQ(message(doc("[" + sheet("[]", R"(,"name":1)") + "]")),
            "unknown field `name`, expected one of `id`, `anchor`, `kind`, `visibility`, `usedRange`, "
            "`selectedRange`, `hiddenRows`, `hiddenColumns`, `merges`, `tables`, `hyperlinks`, `objects`, `cells`, "
            "`source`, `truncated`");
  // The repeated key fails before its value is considered; otherwise 5 would have been reported as
  // a type error.
  EXPECT_EQ(message(doc("[" + sheet("[]", R"(,"cells":5)") + "]")), "duplicate field `cells`");
  // Keys are compared after unescaping: the escape spells the letter i, so this is id a second
  // time.
  EXPECT_EQ(message(doc("[" + sheet("[]", R"(,"\u0069d":"x")") + "]")), "duplicate field `id`");
  std::string no_truncated = sheet();
  // The 18 characters include the leading comma, which keeps the remaining JSON valid. Unlike
  // usedRange or source, truncated is required.
  no_truncated.replace(no_truncated.find(R"(,"truncated":false)"), 18, "");
  EXPECT_EQ(message(doc("[" + no_truncated + "]")), "missing field `truncated`");
  EXPECT_EQ(message(doc("[5]")), "invalid type: integer `5`, expected struct XlsxExportSheet");
  EXPECT_EQ(message(doc("[null]")), "invalid type: null, expected struct XlsxExportSheet");
  // The positional form needs all fifteen places, because the required truncated comes last. The
  // reported length is the number of elements found.
  EXPECT_EQ(message(doc(R"([["s0"]])")), "invalid length 1, expected struct XlsxExportSheet with 15 elements");
  EXPECT_EQ(message(doc("[" + sheet(R"([{"id":"x"}])") + "]")), "missing field `anchor`");
  EXPECT_EQ(message(R"({"sheets":[{"id":"s0)"), "EOF while parsing a string");
  EXPECT_EQ(message(doc("[" + sheet(R"([[1,2,3,4,5]])") + "]")),
            "invalid type: integer `1`, expected a string");
  // The missing-field failure is positioned at the record's closing brace.
  std::string text = doc(R"([{"id":"s0"}])");
  // The search gives the zero-based index of the record's closing brace, and adding 1 turns it
  // into a column.
  EXPECT_EQ(failure(text), "missing field `anchor` at line 1 column " + std::to_string(text.find("}]") + 1));
}

TEST(ExportRead, TaggedRecords) {
  // The tag may come after the members it governs, so the reader has to hold earlier values until
  // it knows which shape to apply.
  EXPECT_EQ(value_of(R"({"value":3,"kind":"number"})"), XlsxExportValue::of_number(3));
  EXPECT_EQ(value_of(R"(["number",-2])"), XlsxExportValue::of_number(-2));
  // The empty kind ignores other keys in object form, yet its positional form refuses a surplus
  // element, as the table below shows.
  EXPECT_EQ(value_of(R"({"kind":"empty","x":[1]})"), XlsxExportValue::empty());
  // An error code may also be a one-key map, and an empty map counts as no data there, while the
  // number 1 does not.
  EXPECT_EQ(value_of(R"({"kind":"error","value":{"#REF!":{}}})"), XlsxExportValue::of_error(ErrorCode::Ref));
  EXPECT_EQ(value_of(R"({"kind":"unavailable","reason":""})"), XlsxExportValue::unavailable(""));

  struct Case {
    std::string value;
    std::string message;
  };
  // Lengths leave out the tag: the number tag alone has length 0, and with 1 and 2 after it,
  // length 2. Values are not converted, so a quoted 3 is no number and null is no string. The
  // unavailable kind refuses unknown keys although empty allows them. 1e400 is beyond the range of
  // a double and fails instead of becoming infinity.
  const Case cases[] = {
      {R"({"value":1})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":"number","kind":"text"})", "duplicate field `kind`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":"Number"})",
       "unknown variant `Number`, expected one of `empty`, `number`, `text`, `bool`, `error`, `unavailable`"},
      {R"("number")", "invalid type: string \"number\", expected internally tagged enum XlsxExportValue"},
      {R"({"kind":"number","value":"3"})", "invalid type: string \"3\", expected f64"},
      {R"({"kind":"number","value":null})", "invalid type: null, expected f64"},
      {R"({"kind":"text","value":null})", "invalid type: null, expected a string"},
      {R"({"kind":"bool","value":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"kind":"error","value":"#n/a"})",
       "unknown variant `#n/a`, expected one of `#DIV/0!`, `#N/A`, `#NAME?`, `#NULL!`, `#NUM!`, `#REF!`, "
       "`#VALUE!`, `#SPILL!`, `#CALC!`"},
      {R"({"kind":"error","value":{"#REF!":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"kind":"error","value":{}})", "invalid value: map, expected map with a single key"},
      {R"({"kind":"error","value":7})", "invalid type: integer `7`, expected string or map"},
      {R"({"kind":"unavailable","value":"x"})", "unknown field `value`, expected `reason`"},
      {R"(["empty",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["number"])", "invalid length 0, expected struct variant XlsxExportValue::Number with 1 element"},
      {R"(["number",1,2])", "invalid length 2, expected 1 element in sequence"},
      {R"({"kind":"number","value":1e400})", "number out of range"},
  };
  for (const Case& c : cases) EXPECT_EQ(message(doc("[" + sheet("[" + cell(c.value) + "]") + "]")), c.message) << c.value;

  const std::string ident(kIdentity);
  struct AnchorCase {
    std::string anchor;
    std::string message;
  };
  // With nothing but kind cell, the missing member named is sheet, ahead of a1. A null localSheet
  // given twice is a duplicate, though leaving it out is allowed. An identity array of four
  // elements is reported by its full length, whereas a surplus element in a table outside a tagged
  // record gives trailing characters. In the last row the broken value of a1 fails as syntax
  // before a1 can be refused as unknown.
  const AnchorCase anchor_cases[] = {
      {R"({"a1":"A1","sheet":)" + ident + R"(,"kind":"cell"})", "read"},
      {R"(["cell",)" + ident + R"(,"A1"])", "read"},
      {R"({"kind":"definedName","name":"n","localSheet":null,"ordinal":4294967295})", "read"},
      {R"(["definedName","n",null,0])", "read"},
      {R"({"kind":"Cell"})",
       "unknown variant `Cell`, expected one of `sheet`, `cell`, `range`, `definedName`, `sourcePart`"},
      {R"({"kind":"sheet","sheet":)" + ident + R"(,"a1":"A1"})", "unknown field `a1`, expected `sheet`"},
      {R"({"kind":"cell","sheet":)" + ident + "}", "missing field `a1`"},
      {R"({"kind":"cell"})", "missing field `sheet`"},
      {R"([{"kind":"sheet"}])", "invalid type: map, expected variant identifier"},
      {R"(["sheet"])", "invalid length 0, expected struct variant XlsxAnchor::Sheet with 1 element"},
      {R"(["cell",)" + ident + R"(,"A1",7])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"definedName","name":"n","ordinal":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"definedName","name":"n","ordinal":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"kind":"definedName","name":"n","localSheet":null,"localSheet":null,"ordinal":0})",
       "duplicate field `localSheet`"},
      {R"({"kind":"sourcePart","part":"p","partSha256":"d","path":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"kind":"sourcePart","part":"p","partSha256":"d","path":[1,-2]})", "invalid value: integer `-2`, expected u32"},
      {R"({"kind":"sheet","sheet":["s",0]})", "invalid length 2, expected struct XlsxSheetIdentity with 3 elements"},
      {R"({"kind":"sheet","sheet":["s",0,"n",1]})", "invalid length 4, expected 3 elements in sequence"},
      {R"({"kind":"sheet","sheet":{"sheetId":"s","name":"n"}})", "missing field `index`"},
      {R"({"kind":"sheet","sheet":{"sheetid":"s"}})", "unknown field `sheetid`, expected one of `sheetId`, `index`, `name`"},
      {R"("sheet")", "invalid type: string \"sheet\", expected internally tagged enum XlsxAnchor"},
      {R"({"kind":"sheet","sheet":)" + ident + R"(,"a1":[})", "expected value"},
  };
  for (const AnchorCase& c : anchor_cases) {
    // Plants the anchor in a merge by replacing the 11 characters of the empty list. The second
    // sheet() call supplies the position, which fits because both calls build the same text. Cell
    // and definedName anchors are read here too, so the reader checks an anchor's shape and not
    // whether its kind suits a merge.
    std::string text = doc("[" + sheet().replace(sheet().find(R"("merges":[])"), 11,
                                                   R"("merges":[{"id":"m","anchor":)" + c.anchor +
                                                       R"(,"clipped":true}])") +
                           "]");
    EXPECT_EQ(message(text), c.message) << c.anchor;
  }
}

TEST(ExportRead, ListsAndSmallRecords) {
  auto with = [](std::string_view key, std::string_view value) {
    // The key must name a list that sheet() writes as empty. For another name find returns npos,
    // and replace then throws std::out_of_range.
    std::string s = sheet();
    std::string k = "\"" + std::string(key) + "\":[]";
    s.replace(s.find(k), k.size(), "\"" + std::string(key) + "\":" + std::string(value));
    return doc("[" + s + "]");
  };
  const std::string range = R"({"kind":"range","sheet":)" + std::string(kIdentity) + R"(,"a1":"A1"})";
  struct Case {
    std::string text;
    std::string message;
  };
  // Optional members may be absent or null, but null cannot stand for a list or for hidden. A
  // positional table of six elements falls short of seven; with eight, the surplus is trailing
  // characters. A positional object spells out its nulls to fill nine places. A bare 3 for
  // formulaResult gives expected value, whereas the code 7 inside a tagged value gets a message
  // that names its type.
  const Case cases[] = {
      {with("hiddenRows", "null"), "invalid type: null, expected a sequence"},
      {with("hiddenRows", "[5]"), "invalid type: integer `5`, expected a string"},
      {with("tables", R"([{"id":"t","anchor":)" + range + R"(,"name":"T","headerRows":4294967296,"totalsRows":0,"columns":[],"clipped":false}])"),
       "invalid value: integer `4294967296`, expected u32"},
      {with("tables", R"([{"id":"t","anchor":)" + range + R"(,"name":"T","headerRows":1,"totalsRows":0,"clipped":false}])"),
       "missing field `columns`"},
      {with("tables", R"([["t",)" + range + R"(,"T",1,0,[]]])"),
       "invalid length 6, expected struct XlsxExportTable with 7 elements"},
      {with("tables", R"([["t",)" + range + R"(,"T",1,0,[],false,1]])"), "trailing characters"},
      {with("objects", R"([{"id":"o","kind":"picture","hidden":null}])"), "invalid type: null, expected a boolean"},
      {with("objects", R"([{"id":"o","kind":"picture","title":null,"title":"x","hidden":false}])"),
       "duplicate field `title`"},
      {with("objects", R"([{"id":"o","kind":"picture","hidden":false,"source":{"part":"p"}}])"),
       "missing field `partSha256`"},
      {with("objects", R"([{"id":"o","kind":"picture","hidden":false,"source":["p","d"]}])"),
       "invalid length 2, expected struct XlsxSourcePart with 3 elements"},
      {with("hyperlinks", R"([{"id":"h","anchor":)" + range + R"(,"clipped":false}])"), "read"},
      {with("objects", R"([{"id":"o","kind":"picture","hidden":false}])"), "read"},
      {with("objects", R"([["o","picture",null,null,null,null,false,null,null]])"), "read"},
      {doc("[]", "[]", R"([{"code":"truncated","severity":"error","message":"m"}])"), "read"},
      {doc("[]", "[]", R"([{"code":"truncated","severity":"warning","message":"m","Code":1}])"),
       "unknown field `Code`, expected one of `code`, `severity`, `anchor`, `message`"},
      {doc("[]", "[]", R"([{"code":"nope","severity":"info","message":"m"}])"),
       "unknown variant `nope`, expected one of `hidden-content-excluded`, `visibility-unknown`, "
       "`unsupported-sheet`, `unsupported-content`, `object-placeholder`, `unreadable-object`, "
       "`provenance-unavailable`, `comments-omitted`, `rich-text-omitted`, `formatting-approximate`, "
       "`formula-cache-unverified`, `formula-result-missing`, `calculation-failure`, `value-unavailable`, "
       "`truncated`, `markdown-lossy`"},
      {doc("[]", R"([{"id":"n0","anchor":{"kind":"definedName","name":"n","ordinal":0},"name":"n","hidden":false}])"),
       "missing field `formula`"},
      {doc("[]", R"([{"id":"n0","anchor":{"kind":"definedName","name":"n","ordinal":0},"name":"n","formula":"1","hidden":false,"localSheet":["s",1,"D"]}])"),
       "read"},
      {doc("[]", R"([{"id":"n0","anchor":{"kind":"definedName","name":"n","ordinal":0},"name":"n","formula":"1","hidden":false,"localSheet":{"sheetId":"s","name":"D"}}])"),
       "missing field `index`"},
      {with("cells", "[" + cell(R"({"kind":"empty"})", R"(,"formulaResult":{"cycle":null},"merge":["A1",true])") + "]"), "read"},
      {with("cells", "[" + cell(R"({"kind":"empty"})", R"(,"formulaResult":3)") + "]"), "expected value"},
      {with("cells", "[" + cell(R"({"kind":"empty"})", R"(,"merge":{"range":"A1"})") + "]"), "missing field `origin`"},
      {with("cells", "[" + cell(R"({"kind":"empty"})", R"(,"merge":{"range":"A1","x":1})") + "]"),
       "unknown field `x`, expected `range` or `origin`"},
  };
  for (const Case& c : cases) EXPECT_EQ(message(c.text), c.message) << c.text;
}

TEST(ExportRead, NestingBudget) {
  // Levels: the document, "sheets", the sheet, "merges", the merge, its anchor, then k arrays
  // held inside the anchor; the 128th level fails.
  auto nested = [](int k) {
    std::string held = std::string(k, '[') + std::string(k, ']');
    std::string s = sheet();
    s.replace(s.find(R"("merges":[])"), 11,
              R"("merges":[{"id":"m","anchor":{"kind":"sheet","x":)" + held + R"(},"clipped":true}])");
    return doc("[" + s + "]");
  };
  // The anchor is level 6, so 121 arrays reach level 127 and the held value parses completely;
  // after that, x is refused as unknown. One more array reaches level 128, and the depth failure
  // comes first.
  EXPECT_EQ(message(nested(121)), "unknown field `x`, expected `sheet`");
  EXPECT_EQ(message(nested(122)), "recursion limit exceeded");
}

}  // namespace
}  // namespace qx::structured

// The edit request reader: accepted forms, and the located message of every kind of fault.
#include <gtest/gtest.h>

#include <string>

#include "requests/edit_request.h"

namespace qx::requests {
namespace {

// A fault is recorded with the input and its message, and a default request is returned so that
// the test can carry on.
EditRequest read_ok(const std::string& text) {
  auto r = read_edit_request(text);
  EXPECT_TRUE(r.ok()) << text << "\n" << (r.ok() ? "" : engine_error::display(r.error()));
  return r.ok() ? std::move(r).value() : EditRequest{};
}

// The message of the InvalidRequest, "malformed request: " taken off.
std::string fault(const std::string& text) {
  auto r = read_edit_request(text);
  // Accepted text gives "(read)", so a case that should have failed shows up as a plain mismatch
  // against its expected message.
  if (r.ok()) return "(read)";
  EXPECT_EQ(r.error().kind(), EngineErrorKind::InvalidRequest);
  std::string m = engine_error::display(r.error());
  EXPECT_TRUE(m.starts_with("malformed request: ")) << m;
  // 19 is the length of "malformed request: " with its trailing space.
  return m.substr(19);
}

// The text without its position.
std::string bare(const std::string& located) { return located.substr(0, located.rfind(" at line ")); }

// `members` is one or more whole step objects, braces included and separated by commas.
// step(R"({"op":1})") gives {"expectVersion":"v","steps":[{"op":1}]}.
std::string step(const std::string& members) { return R"({"expectVersion":"v","steps":[)" + members + "]}"; }
// There is no trailing comma, so this can stand last in a step. Whatever follows it has to bring
// its own comma.
const std::string kTarget = R"("target":{"sheetId":"sheet:0","range":{"kind":"a1","a1":"B2"}})";

TEST(EditRequestReader, ObjectAndArrayForms) {
  // Whitespace around the request, keys in another order and an empty version are all accepted.
  // The checks below pin the defaults for the keys left out: host, separate history and no serial.
  EditRequest a = read_ok(" \n{\"steps\":[],\"expectVersion\":\"\"}\t");
  EXPECT_EQ(a.source, EditSource::Host);
  EXPECT_EQ(a.history, HistoryMode::Separate);
  EXPECT_FALSE(a.now_serial);
  EXPECT_TRUE(a.steps.empty());

  // The array form goes by position: expectVersion, source, history, calculation, steps. The
  // serial 45000.25 is exact in binary, so comparing it with equality is sound.
  EditRequest b = read_ok(R"(["v","agent","none",{"nowSerial":45000.25},[]])");
  EXPECT_EQ(b.expect_version, "v");
  EXPECT_EQ(b.source, EditSource::Agent);
  EXPECT_EQ(b.history, HistoryMode::None);
  EXPECT_EQ(b.now_serial, 45000.25);
  // The longer spellings are read as well: a variant as a map with one key and a null payload, and
  // the calculation struct as an array of its fields. The array's null stands for no serial.
  EXPECT_EQ(read_ok(R"({"expectVersion":"v","source":{"agent":null},"calculation":[null],"steps":[]})").source,
            EditSource::Agent);

  // The steps vary their key order, and `op` comes after `format` in the third, so the reader
  // cannot rely on `op` coming first. The first step has one row of two inputs and one row of four
  // guards for the single cell B2. It still reads, so matching grid shapes to the range is not
  // part of reading.
  EditRequest c = read_ok(step(R"({"op":"setCellInputs",)" + kTarget +
                               R"(,"inputs":[["42","hello"]],"expect":{"cells":[[{"value":{"kind":"empty"}},)"
                               R"({"formula":null},{"displayText":"1.00","value":["number",3]},[null,"A1*2"]]]}},)"
                               R"({"op":"setNumberFormat","format":{"type":"custom","pattern":"0.00"},)" + kTarget + "}," +
                               R"({"format":"percent","op":"setNumberFormat",)" + kTarget + "}," +
                               R"({"op":"patchStyle","patch":[true,null,null,"Arial"],)" + kTarget + "}"));
  // Fatal, because the lines below index into the steps.
  ASSERT_EQ(c.steps.size(), 4u);
  const EditStep& s0 = c.steps[0];
  EXPECT_EQ(s0.kind, EditStep::Kind::SetCellInputs);
  EXPECT_EQ(s0.target.sheet_id, "sheet:0");
  EXPECT_EQ(s0.target.range.a1, "B2");
  ASSERT_EQ(s0.texts.size(), 1u);
  EXPECT_EQ(s0.texts[0][1], "hello");
  ASSERT_TRUE(s0.expect);
  // The first row of guards, with one cell for each way of writing a guard. The fourth is
  // positional, with value first and formula second, and may stop before displayText.
  const auto& g = (*s0.expect)[0];
  ASSERT_EQ(g.size(), 4u);
  // A value of kind empty is a value that is present, unlike the null in g[3], which leaves
  // `value` unset.
  EXPECT_TRUE(g[0].value && g[0].value->is_empty());
  // For a formula, null and absent differ: an explicit null reads as NoFormula, while the key left
  // out, as in g[2], reads as Unchecked. Treating the two alike would lose one of the checks.
  EXPECT_EQ(g[1].formula_check, CellGuard::FormulaCheck::NoFormula);
  EXPECT_EQ(g[2].formula_check, CellGuard::FormulaCheck::Unchecked);
  // ["number",3] is the array form of a tagged value, with the kind first and its content second.
  EXPECT_EQ(g[2].value->as_number(), 3);
  EXPECT_EQ(g[2].display_text, "1.00");
  EXPECT_FALSE(g[3].value);
  EXPECT_EQ(g[3].formula, "A1*2");
  // A format can be an object tagged by `type`, as here, or a bare name such as "percent" in the
  // next step when it needs no other field.
  EXPECT_EQ(c.steps[1].format.kind, NumberFormatMutation::Kind::Custom);
  EXPECT_EQ(c.steps[1].format.pattern, "0.00");
  EXPECT_EQ(c.steps[2].format.kind, NumberFormatMutation::Kind::Percent);
  // The patch was given as an array, where places 0 and 3 are bold and the font family. The nulls
  // between them set nothing, and the places after the last element may be left out.
  EXPECT_EQ(c.steps[3].patch.bold, true);
  EXPECT_EQ(c.steps[3].patch.font_family, "Arial");
}

// The first `op` names setFormulas, which would demand `formulas`, so this reads only if the
// second `op` replaces it. The request's own keys are stricter: a repeated `steps` is a fault.
TEST(EditRequestReader, InsideAStepALaterRepeatedKeyWins) {
  EditRequest r = read_ok(step(R"({"op":"setFormulas","op":"setCellInputs",)" + kTarget +
                               R"(,"inputs":[["1"]],"inputs":[["2"]]})"));
  EXPECT_EQ(r.steps[0].kind, EditStep::Kind::SetCellInputs);
  EXPECT_EQ(r.steps[0].texts[0][0], "2");
}

TEST(EditRequestReader, FaultsAreLocated) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A missing field is reported at the closing brace, so {"steps":[]} gives column 12, its full
  // length. An unknown or repeated key is reported at the end of that key: {"foo" ends at column
  // 6. In the array form the length in the message is the index of the first required element not
  // found. Source, history and calculation may be left out, so ["v"] fails at index 4, `steps`,
  // while [] fails at index 0, `expectVersion`.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `expectVersion` at line 1 column 2"},
      {R"({"steps":[]})", "missing field `expectVersion` at line 1 column 12"},
      {R"({"expectVersion":"v"})", "missing field `steps` at line 1 column 21"},
      {R"({"foo":1,"steps":[]})",
       "unknown field `foo`, expected one of `expectVersion`, `source`, `history`, `calculation`, `steps` at line 1 "
       "column 6"},
      {R"({"expectVersion":"v","steps":[],"steps":[]})", "duplicate field `steps` at line 1 column 39"},
      {R"({"expectVersion":"v","steps":[1]})", "an edit step must be an object at line 1 column 32"},
      {"{\"expectVersion\":\"v\",\"steps\":[\"x\", \n {}]}", "an edit step must be an object at line 2 column 1"},
      {R"({"expectVersion":"v","steps":[]} {})", "trailing characters at line 1 column 34"},
      {"[\"v\"]", "invalid length 4, expected struct EditRequest with 5 elements at line 1 column 5"},
      {"[]", "invalid length 0, expected struct EditRequest with 5 elements at line 1 column 2"},
      {"[\"v\",\"host\",\"none\",{},[],1]", "trailing characters at line 1 column 26"},
      {"{\n\"expectVersion\": 3}", "invalid type: integer `3`, expected a string at line 2 column 18"},
  };
  for (const Case& c : cases) EXPECT_EQ(fault(c.text), c.message) << c.text;
}

// Only the wording is compared here, so a case can be reworded without counting columns again.
TEST(EditRequestReader, FaultTexts) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The same target as kTarget but with a trailing comma, for cases where more members follow.
  const std::string ranged = R"("target":{"sheetId":"sheet:0","range":{"kind":"a1","a1":"B2"}},)";
  // Variant names are case sensitive, so "Agent" and "None" fail. Within a step `op` is settled
  // first: {"target":1} reports the missing `op`, not the bad target. The bare format "custom"
  // counts as an object holding only its type, hence the missing `pattern`. Arrays that are too
  // short and too long have different wordings, as `expect` shows with no elements and with two.
  const Case cases[] = {
      {"7", "invalid type: integer `7`, expected struct EditRequest"},
      {R"({"expectVersion":"v","source":null,"steps":[]})", "expected value"},
      {R"({"expectVersion":"v","source":"Agent","steps":[]})", "unknown variant `Agent`, expected `host` or `agent`"},
      {R"({"expectVersion":"v","history":"None","steps":[]})",
       "unknown variant `None`, expected `separate` or `none`"},
      {R"({"expectVersion":"v","calculation":null,"steps":[]})",
       "invalid type: null, expected struct CalculationRequest"},
      {R"({"expectVersion":"v","calculation":{"nowSerial":"x"},"steps":[]})",
       "invalid type: string \"x\", expected f64"},
      {R"({"expectVersion":"v","calculation":{"nowSerial":1,"nowSerial":2},"steps":[]})",
       "duplicate field `nowSerial`"},
      {R"({"expectVersion":"v","calculation":{"now":1},"steps":[]})", "unknown field `now`, expected `nowSerial`"},
      {R"({"expectVersion":"v","steps":{}})", "invalid type: map, expected a sequence"},
      {step(R"({"target":1})"), "missing field `op`"},
      {step(R"({"op":1})"), "invalid type: integer `1`, expected variant identifier"},
      {step(R"({"op":"setCells"})"),
       "unknown variant `setCells`, expected one of `setCellInputs`, `setFormulas`, `setNumberFormat`, `patchStyle`"},
      {step(R"({"op":"setCellInputs",)" + ranged + R"("extra":1,"inputs":[]})"),
       "unknown field `extra`, expected `target` or `inputs`"},
      {step(R"({"op":"setCellInputs","inputs":[]})"), "missing field `target`"},
      {step(R"({"op":"setFormulas",)" + kTarget + "}"), "missing field `formulas`"},
      {step(R"({"op":"setCellInputs",)" + ranged + R"("inputs":[[1]]})"),
       "invalid type: integer `1`, expected a string"},
      {step(R"({"op":"setCellInputs",)" + ranged + R"("inputs":[[null]]})"), "invalid type: null, expected a string"},
      {step(R"({"op":"setCellInputs",)" + ranged + R"("inputs":["a"]})"),
       "invalid type: string \"a\", expected a sequence"},
      {step(R"({"op":"setCellInputs",)" + ranged + R"("inputs":[],"expect":[]})"),
       "invalid length 0, expected struct StepGuard with 1 element"},
      {step(R"({"op":"setCellInputs",)" + ranged + R"("inputs":[],"expect":[[],[]]})"),
       "invalid length 2, expected fewer elements in array"},
      {step(R"({"op":"setCellInputs",)" + ranged + R"("inputs":[],"expect":{"cell":[]}})"),
       "unknown field `cell`, expected `cells`"},
      {step(R"({"op":"setCellInputs",)" + ranged + R"("inputs":[],"expect":"x"})"),
       "invalid type: string \"x\", expected struct StepGuard"},
      {step(R"({"op":"setCellInputs",)" + ranged + R"("inputs":[],"expect":{"cells":[[3]]}})"),
       "invalid type: integer `3`, expected struct CellGuard"},
      {step(R"({"op":"setCellInputs",)" + ranged + R"("inputs":[],"expect":{"cells":[[{"val":1}]]}})"),
       "unknown field `val`, expected one of `value`, `formula`, `displayText`"},
      {step(R"({"op":"setCellInputs",)" + ranged + R"("inputs":[],"expect":{"cells":[[[null,null,null,null]]]}})"),
       "invalid length 4, expected fewer elements in array"},
      {step(R"({"op":"setCellInputs",)" + ranged + R"("inputs":[],"expect":{"cells":[[{"formula":1}]]}})"),
       "invalid type: integer `1`, expected a string"},
      {step(R"({"op":"setCellInputs",)" + ranged + R"("inputs":[],"expect":{"cells":[[{"value":{"kind":"text"}}]]}})"),
       "missing field `value`"},
      {step(R"({"op":"setCellInputs",)" + ranged + R"("inputs":[],"expect":{"cells":[[{"value":{"value":1}}]]}})"),
       "missing field `kind`"},
      {step(R"({"op":"setCellInputs",)" + ranged + R"("inputs":[],"expect":{"cells":[[{"value":7}]]}})"),
       "invalid type: integer `7`, expected internally tagged enum CellValue"},
      {step(R"({"op":"setCellInputs",)" + ranged +
            R"("inputs":[],"expect":{"cells":[[{"value":{"kind":"error","value":"#n/a"}}]]}})"),
       "unknown variant `#n/a`, expected one of `#DIV/0!`, `#N/A`, `#NAME?`, `#NULL!`, `#NUM!`, `#REF!`, `#VALUE!`, "
       "`#SPILL!`, `#CALC!`"},
      {step(R"({"op":"setCellInputs",)" + ranged +
            R"("inputs":[],"expect":{"cells":[[{"value":{"kind":"error","value":1}}]]}})"),
       "invalid type: integer `1`, expected string or map"},
      {step(R"({"op":"setCellInputs",)" + ranged +
            R"("inputs":[],"expect":{"cells":[[{"value":{"kind":"bool","value":"true"}}]]}})"),
       "invalid type: string \"true\", expected a boolean"},
      {step(R"({"op":"setNumberFormat",)" + ranged + R"("format":"custom"})"), "missing field `pattern`"},
      {step(R"({"op":"setNumberFormat",)" + ranged + R"("format":{"pattern":"0"}})"), "missing field `type`"},
      {step(R"({"op":"setNumberFormat",)" + ranged + R"("format":3})"),
       "invalid type: integer `3`, expected internally tagged enum NumberFormatMutation"},
      {step(R"({"op":"setNumberFormat",)" + ranged + R"("format":"fraction"})"),
       "unknown variant `fraction`, expected one of `automatic`, `plainText`, `number`, `percent`, `scientific`, "
       "`currency`, `date`, `time`, `custom`, `increaseDecimal`, `decreaseDecimal`"},
      {std::string(1, '['), "EOF while parsing a list"},
      {R"({"expectVersion":"v","steps":[{"op":)", "EOF while parsing a value"},
      {R"({"expectVersion":"v","steps":[{"op":"x)", "EOF while parsing a string"},
  };
  // Dropping the position starts at the last " at line ", so the same words earlier in a message
  // would be kept.
  for (const Case& c : cases) EXPECT_EQ(bare(fault(c.text)), c.message) << c.text;
}

TEST(EditRequestReader, StylePatches) {
  // Calls the patch reader directly on a parsed value, so these messages carry neither the
  // "malformed request: " prefix nor a position.
  auto patch = [](const std::string& p) -> std::string {
    auto v = json::parse(p);
    EXPECT_TRUE(v.ok());
    auto r = read_style_patch(*v);
    return r.ok() ? "(read)" : std::string(r.error().text());
  };
  // Unlike a request or a step, a patch ignores keys it does not know. "borders" is one of them,
  // because the patch key is `border`, so its value of 1 is never checked. A null `bold` reads as
  // not set.
  EXPECT_EQ(patch(R"({"borders":1,"unknown":[{}],"bold":null})"), "(read)");
  // Alignment accepts a map with one key and a null payload in place of the bare name. The cases
  // below show its limits: an empty map and a payload other than null are both faults.
  EXPECT_EQ(patch(R"({"border":{"preset":"outer"},"horizontalAlignment":{"center":null}})"), "(read)");
  // `clear` does not share the leniency of `bold`: null is refused and a list is required.
  EXPECT_EQ(patch(R"({"clear":null})"), "invalid type: null, expected a sequence");
  // The names in `clear` are style properties, where the plural `borders` is right and the patch
  // key `border` is unknown.
  EXPECT_EQ(patch(R"({"clear":["border"]})"),
            "unknown variant `border`, expected one of `bold`, `italic`, `strikethrough`, `fontFamily`, `fontSize`, "
            "`textColor`, `fillColor`, `borders`, `horizontalAlignment`, `verticalAlignment`, `textWrapping`");
  EXPECT_EQ(patch(R"({"horizontalAlignment":"Center"})"),
            "unknown variant `Center`, expected one of `left`, `center`, `right`");
  EXPECT_EQ(patch(R"({"verticalAlignment":{}})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(patch(R"({"textWrapping":{"wrap":1}})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(patch(R"({"textWrapping":1})"), "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(patch(R"({"bold":1})"), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(patch(R"({"fontSize":"11"})"), "invalid type: string \"11\", expected f64");
  EXPECT_EQ(patch(R"({"border":"all"})"), "invalid type: string \"all\", expected struct BorderPatch");
  EXPECT_EQ(patch("1"), "invalid type: integer `1`, expected struct StylePatch");
  // Eleven nulls, a list and one more element make 13, one past the twelve places of the array
  // form.
  EXPECT_EQ(patch("[null,null,null,null,null,null,null,null,null,null,null,[],1]"),
            "invalid length 13, expected fewer elements in array");
  auto v = json::parse(R"({"clear":["bold","borders"],"fontFamily":"Arial","fontSize":11.5,"textColor":"FF0000"})");
  StylePatch p = read_style_patch(*v).value();
  // The cleared properties keep the order in which they were written, since the vectors are
  // compared element by element.
  EXPECT_EQ(p.clear, (std::vector<StyleProperty>{StyleProperty::Bold, StyleProperty::Borders}));
  EXPECT_EQ(p.font_size, 11.5);
  EXPECT_EQ(p.text_color, "FF0000");
}

// Pins the exact depth limit from both sides: 127 open levels are still read, and the 128th is
// refused.
TEST(EditRequestReader, NestingIsBounded) {
  auto nested = [](int levels) {
    // The request's own object is the first level, `steps` the second.
    std::string inner = "1";
    // The step object is the third level, so levels - 3 arrays make up the rest: 124 of them for
    // 127 levels and 125 for 128.
    for (int i = 0; i < levels - 3; ++i) inner = "[" + inner + "]";
    return R"({"expectVersion":"v","steps":[{"op":"setCellInputs","inputs":)" + inner + "}]}";
  };
  // Depth is accepted here, so the fault is the ordinary one: `inputs` holds rows of strings, and
  // a third array stands where a string belongs. The step also lacks a target, but the bad
  // `inputs` is reported first.
  EXPECT_EQ(bare(fault(nested(127))), "invalid type: sequence, expected a string");
  // One level more and the depth fault takes the place of the type fault, so nesting is cut off
  // before the content of `inputs` is judged.
  EXPECT_EQ(bare(fault(nested(128))), "recursion limit exceeded");
}

}  // namespace
}  // namespace qx::requests

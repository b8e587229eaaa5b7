// Number texts, c and row elements, shared-string resolution and sheetData.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "write/cells.h"
#include "write/formula_prefixes.h"
#include "write/number.h"
#include "write/worksheet.h"

namespace qx::write {
namespace {

// Pins the text that the cell writer produces, from single numbers up to whole sheetData elements.
// Small helpers wrap a writer call and return its output as a string, so a test compares complete
// XML rather than fragments. Number texts and formula prefixes are checked alone first, then one c
// element through cell_xml, then rows through sheet_data. Shared-string lookup is tested apart
// from the XML, because its result decides whether a text cell is written as an index or inline.
std::string number(double v) {
  char buf[kNumberChars];
  return std::string(buf, write_number(buf, v));
}

// An empty second member means the formula needs no rewriting. Function names inside string
// literals, quoted sheet names and structured-reference brackets must stay as they are, and so
// must names that already carry a prefix. LET and LAMBDA parameters are prefixed within their own
// call: in x+LET(x, 1, x)+x the outer two x keep their text, and x1 is not taken for x.
TEST(FilePrefixes, LaterFunctionsAndLetAndLambdaNames) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"SUM(A1)+IF(A2,1,2)", ""},
      {"xlookup(1,A1:A2,B1:B2)", "_xlfn.xlookup(1,A1:A2,B1:B2)"},
      {"_xlfn.XLOOKUP(1,A1:A2,B1:B2)", ""},
      {"FILTER(A1:A3,A1:A3>1)+SORTBY(A1,B1)", "_xlfn._xlws.FILTER(A1:A3,A1:A3>1)+_xlfn.SORTBY(A1,B1)"},
      {"\"IFS(\"&'IFS(x'!A1&T[[#This Row],[IFS(]]", ""},
      {"1.5E+3+STDEV.S(A1:A2)", "1.5E+3+_xlfn.STDEV.S(A1:A2)"},
      {"CONCAT({1,2},\"a\")", "_xlfn.CONCAT({1,2},\"a\")"},
      {"LET(x,1,x+x1)", "_xlfn.LET(_xlpm.x,1,_xlpm.x+x1)"},
      {"x+LET(x, 1, x)+x", "x+_xlfn.LET(_xlpm.x, 1, _xlpm.x)+x"},
      {"LET(a,1,$A$1+a+SUM(A:A))", "_xlfn.LET(_xlpm.a,1,$A$1+_xlpm.a+SUM(A:A))"},
      {"_xlfn.LET(_xlpm.v,2,_xlpm.v)", ""},
      {"LAMBDA(n,IF(n>1,n,1))(3)", "_xlfn.LAMBDA(_xlpm.n,IF(_xlpm.n>1,_xlpm.n,1))(3)"},
      // Spill references are written as the application writes them.
      {"SUM(C1#)+$AB$12#*Sheet1!C1#", "SUM(_xlfn.ANCHORARRAY(C1))+_xlfn.ANCHORARRAY($AB$12)*_xlfn.ANCHORARRAY(Sheet1!C1)"},
      {"'It''s'!C1#&\"C1#\"&A1:(B2#)", "_xlfn.ANCHORARRAY('It''s'!C1)&\"C1#\"&A1:(_xlfn.ANCHORARRAY(B2))"},
      {"''''!C1#+[1]Data!D4#+T[[#This Row],[x]]", "_xlfn.ANCHORARRAY(''''!C1)+_xlfn.ANCHORARRAY([1]Data!D4)+T[[#This Row],[x]]"},
      {"SORT(C1#)", "_xlfn._xlws.SORT(_xlfn.ANCHORARRAY(C1))"},
      {"SUM(First:Last!C1#)+A1:Data!B2#+$A$1:Data!B2#",
       "SUM(_xlfn.ANCHORARRAY(First:Last!C1))+A1:_xlfn.ANCHORARRAY(Data!B2)+$A$1:_xlfn.ANCHORARRAY(Data!B2)"},
      {"IFERROR(A1,#N/A)+#REF!", ""},
  };
  for (auto [in, out] : cases) {
    // value_or folds "no result" into the empty string, so the table can state both outcomes as
    // plain text.
    std::optional<std::string> got = with_file_prefixes(in);
    EXPECT_EQ(got.value_or(""), out) << in;
  }
  // Lookup ignores case, and a function that needs no prefix gives empty text rather than an
  // error.
  EXPECT_EQ(file_prefix_of("sort"), "_xlfn._xlws.");
  EXPECT_EQ(file_prefix_of("VLOOKUP"), "");
}

// Very large and very small values are spelled out in full digits: 1.5e-7 becomes 0.00000015.
// Negative zero loses its sign, and the non-finite values have texts of their own instead of
// failing.
TEST(NumberText, IntegersShortestDigitsAndNoExponent) {
  const std::pair<double, std::string_view> cases[] = {
      {3.0, "3"}, {-12.0, "-12"}, {-0.0, "0"}, {2.5, "2.5"}, {0.1, "0.1"}, {15.75, "15.75"},
      {1e15, "1000000000000000"}, {999999999999999.0, "999999999999999"}, {1.5e-7, "0.00000015"},
      {1e21, "1000000000000000000000"}, {-1.25e-3, "-0.00125"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(number(v), text) << v;
}

TEST(NumberText, ReadsBackToTheSameDouble) {
  // The fixed seed gives the same bit patterns on each run, so a failure can be reproduced.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    // Random bits, rather than random values, reach subnormals and the extremes of the exponent
    // range. Copying the bytes is the well-defined way to view them as a double.
    std::memcpy(&v, &bits, sizeof v);
    // NaN never equals itself, and neither NaN nor infinity has digits to read back.
    if (!std::isfinite(v)) continue;
    std::string t = number(v);
    ASSERT_EQ(t.find_first_of("eE"), std::string::npos) << t;
    EXPECT_EQ(std::strtod(t.c_str(), nullptr), v == 0 ? 0.0 : v) << t;
  }
}

// Takes the value first because most tests need nothing else; Cell itself is initialised in the
// order formula, value, style.
Cell cell(CellValue v, std::optional<uint32_t> style = std::nullopt, OptionalText formula = {}) {
  return Cell{std::move(formula), std::move(v), style};
}

// Positions count from zero, so {1, 2} is row 2, column C, which is why the expected elements say
// C2. Leaving out shared makes a plain text cell inline, and a null array leaves the formula an
// ordinary one.
std::string cell_xml(const Cell& c, std::optional<uint64_t> shared = std::nullopt, const CellRange* array = nullptr) {
  std::string out;
  write_cell(out, {1, 2}, c, shared, array);
  return out;
}

// A text's form depends on its company: with a formula it is t="str", with a shared index t="s",
// otherwise inlineStr. Style 0 is still written, since it differs from having no style. An empty
// text result keeps an empty v element, while a formula with an empty value has no v at all.
TEST(CellElement, EveryValueKind) {
  const CellRange range = *CellRange::parse_a1("C2:D3");
  EXPECT_EQ(cell_xml(cell(CellValue(), 0)), "<c r=\"C2\" s=\"0\"></c>");
  EXPECT_EQ(cell_xml(cell(CellValue::number(2.5), 7)), "<c r=\"C2\" s=\"7\"><v>2.5</v></c>");
  EXPECT_EQ(cell_xml(cell(CellValue::text("x"), std::nullopt, "A1&\"q\"")),
            "<c r=\"C2\" t=\"str\"><f>A1&amp;&quot;q&quot;</f><v>x</v></c>");
  EXPECT_EQ(cell_xml(cell(CellValue::text(""), std::nullopt, "\"\"")),
            "<c r=\"C2\" t=\"str\"><f>&quot;&quot;</f><v></v></c>");
  EXPECT_EQ(cell_xml(cell(CellValue::text("shared")), 12), "<c r=\"C2\" t=\"s\"><v>12</v></c>");
  EXPECT_EQ(cell_xml(cell(CellValue::text(" a\nb ")), std::nullopt),
            "<c r=\"C2\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a\nb </t></is></c>");
  EXPECT_EQ(cell_xml(cell(CellValue::text(""))), "<c r=\"C2\" t=\"inlineStr\"><is><t xml:space=\"preserve\"></t></is></c>");
  EXPECT_EQ(cell_xml(cell(CellValue::boolean(true))), "<c r=\"C2\" t=\"b\"><v>1</v></c>");
  EXPECT_EQ(cell_xml(cell(CellValue::error(ErrorCode::Div0))), "<c r=\"C2\" t=\"e\"><v>#DIV/0!</v></c>");
  EXPECT_EQ(cell_xml(cell(CellValue::error(ErrorCode::Calc))), "<c r=\"C2\" t=\"e\"><v>#CALC!</v></c>");
  EXPECT_EQ(cell_xml(cell(CellValue(), std::nullopt, "NOW()")), "<c r=\"C2\"><f>NOW()</f></c>");
  EXPECT_EQ(cell_xml(cell(CellValue::number(4), std::nullopt, "A1:B2*2"), std::nullopt, &range),
            "<c r=\"C2\"><f t=\"array\" ref=\"C2:D3\">A1:B2*2</f><v>4</v></c>");
}

// The first literal is split in two because a hex escape takes as many hex digits as follow: \x01b
// would be one character, not \x01 and then b.
TEST(CellElement, ControlCharactersBecomeSpreadsheetEscapes) {
  // Raw, they make the part ill-formed; escaped, every reader takes the text back.
  EXPECT_EQ(cell_xml(cell(CellValue::text("a\x01" "b\x1f"))),
            "<c r=\"C2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">a_x0001_b_x001F_</t></is></c>");
  EXPECT_EQ(cell_xml(cell(CellValue::text("\x0b"), std::nullopt, "\"x\"")),
            "<c r=\"C2\" t=\"str\"><f>&quot;x&quot;</f><v>_x000B_</v></c>");
}

TEST(SharedStringResolution, WithoutAPlan) {
  // "t" stands at 2 and at 7, so the test can tell a kept index from one found by text.
  const std::vector<std::string> strings = {"a", "b", "t", "c", "d", "e", "f", "t"};
  const TextIndex index = build_text_index(strings);
  const read::SharedStringCells none;
  const StringContext context{strings, index, none, nullptr};
  const Cell t = cell(CellValue::text("t"));
  EXPECT_EQ(resolve_shared_string_index(t, 7, context), 7u);  // keeps its index while it holds its text
  EXPECT_EQ(resolve_shared_string_index(t, 1, context), 2u);  // index 1 holds another text: the first "t"
  EXPECT_EQ(resolve_shared_string_index(t, 99, context), 2u);
  // A text absent from the list has no index, and a number has none even when the index passed in
  // is valid.
  EXPECT_EQ(resolve_shared_string_index(cell(CellValue::text("new")), std::nullopt, context), std::nullopt);
  EXPECT_EQ(resolve_shared_string_index(cell(CellValue::number(1)), 0, context), std::nullopt);
}

TEST(SharedStringResolution, ThroughAPlan) {
  const std::vector<std::string> strings = {"t", "u", "t"};
  SharedStringIdentityPlan plan;
  // The keys are source indices and the values are positions in strings: 4 leads to position 2,
  // which holds "t". The mapped position is used if it still holds the cell's text; otherwise
  // by_text decides.
  plan.by_source_index = {{4, 2}, {5, 1}};
  plan.by_text = {{"t", 0}};
  const TextIndex empty;
  const read::SharedStringCells none;
  const StringContext context{strings, empty, none, &plan};
  const Cell t = cell(CellValue::text("t"));
  EXPECT_EQ(resolve_shared_string_index(t, 4, context), 2u);
  EXPECT_EQ(resolve_shared_string_index(t, 5, context), 0u);  // position 1 holds "u"
  EXPECT_EQ(resolve_shared_string_index(t, std::nullopt, context), 0u);
  // "u" is in strings, but neither by_text nor the empty index names it, so the list itself is not
  // searched.
  EXPECT_EQ(resolve_shared_string_index(cell(CellValue::text("u")), std::nullopt, context), std::nullopt);
}

// Builds the index from the same list it passes on, so the two agree. With no strings given, text
// cells come out inline.
std::string sheet_data(const Sheet& s, std::span<const std::string> strings = {}) {
  std::vector<std::string> list(strings.begin(), strings.end());
  const TextIndex index = build_text_index(list);
  const read::SharedStringCells none;
  std::string out;
  write_sheet_data(out, s, {list, index, none, nullptr});
  return out;
}

// Rows come from two sources, the cells and row_heights, and must appear in ascending order with
// one element per row. Row 6 is in both and yields a single element, r="7". A height of 0 also
// marks the row hidden, and kMaxRows - 1 is the last zero-based row, written as 1048576.
TEST(SheetData, RowsOfCellsAndOfHeightsMergeInOrder) {
  Sheet s = Sheet::empty("S");
  EXPECT_EQ(sheet_data(s), "<sheetData></sheetData>");
  s.set_cell(2, 0, cell(CellValue::number(1)));
  s.set_cell(6, 1, cell(CellValue::text("x")));
  s.row_heights[4] = 20;
  s.row_heights[6] = 0;
  s.row_heights[kMaxRows - 1] = 0.5;
  const std::string strings[] = {"x"};
  EXPECT_EQ(sheet_data(s, strings),
            "<sheetData><row r=\"3\"><c r=\"A3\"><v>1</v></c></row>"
            "<row r=\"5\" ht=\"20\" customHeight=\"1\"></row>"
            "<row r=\"7\" ht=\"0\" customHeight=\"1\" hidden=\"1\"><c r=\"B7\" t=\"s\"><v>0</v></c></row>"
            "<row r=\"1048576\" ht=\"0.5\" customHeight=\"1\"></row></sheetData>");
}

TEST(SheetData, ArrayRangesAttachToTheirAnchorsOnly) {
  Sheet s = Sheet::empty("S");
  s.set_cell(0, 0, cell(CellValue::number(1), std::nullopt, "B1:B2"));
  s.set_cell(0, 1, cell(CellValue::number(1), std::nullopt, "1"));
  s.array_ranges[{0, 0}] = *CellRange::parse_a1("A1:A2");
  // No cell exists at F6, so this range produces neither a cell nor a row. B1 has a formula but no
  // range keyed to it, and keeps a plain f element.
  s.array_ranges[{5, 5}] = *CellRange::parse_a1("F6");
  EXPECT_EQ(sheet_data(s), "<sheetData><row r=\"1\"><c r=\"A1\"><f t=\"array\" ref=\"A1:A2\">B1:B2</f><v>1</v></c>"
                           "<c r=\"B1\"><f>1</f><v>1</v></c></row></sheetData>");
}

}  // namespace
}  // namespace qx::write

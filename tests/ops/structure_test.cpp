// Rows, columns, merges, chart frames and sheets through apply_op, and their inverses: each
// restores the workbook exactly, and so does undoing a random sequence of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ops/apply/apply.h"
#include "ops/apply/contents.h"
#include "ops/remap/remap.h"
#include "ops_fixture.h"

namespace qx {
namespace {

using testing::a1;
using testing::delete_cols;
using testing::delete_rows;
using testing::formula;
using testing::formula_at;
using testing::insert_cols;
using testing::insert_rows;
using testing::number;
using testing::range;

// Applies and checks that the inverse, and then its own inverse, take the model back and forth.
OpList apply_and_check(WorkbookModel& wb, const Op& op) {
  // Three states are compared: the model before the op, the model after it, and a copy that is
  // undone and then redone.
  const WorkbookModel before = wb;
  auto inverse = apply::apply_batch(wb, OpList{op});
  EXPECT_TRUE(inverse.ok()) << (inverse.ok() ? "" : inverse.error().message());
  // A failed op has no inverse to run, so the check stops here with an empty list. An op that
  // changes nothing also gives an empty list.
  if (!inverse) return {};
  const WorkbookModel after = wb;
  // Undo and redo run on a copy, so the caller's model keeps the result of the op and the next
  // step can build on it.
  WorkbookModel undone = wb;
  auto redo = apply::apply_batch(undone, *inverse);
  EXPECT_TRUE(redo.ok());
  // Compares whole models, so whatever a test puts into the workbook beforehand is covered by the
  // undo check without its own assertion.
  EXPECT_TRUE(undone.eq(before)) << op_kind_name(op.kind());
  EXPECT_TRUE(apply::apply_batch(undone, *redo).ok());
  EXPECT_TRUE(undone.eq(after)) << op_kind_name(op.kind());
  // Handed back so that a test can look at which ops the inverse is made of, or apply it again.
  return std::move(inverse).value();
}

TEST(Structure, RowsCarryEverythingOnTheSheet) {
  WorkbookModel wb = testing::sheets({"Data", "Other"});
  // Applying replaces the model's sheets: the sheet is looked up each time.
  auto sheet = [&wb]() -> Sheet& { return wb.sheets[0]; };
  // Good only until the first op is applied; after that the lambda has to be called again.
  Sheet& s = sheet();
  // Cell positions are zero-based, so this is A10, the first row that the insertion below pushes
  // down.
  s.set_cell(9, 0, number(1));
  s.set_cell(0, 1, formula("SUM(A1:A20)"));
  s.set_cell(1, 1, formula("$B$12"));
  // Keys are zero-based rows: 2, 4 and 8 are rows 3, 5 and 9. They lie above the insertion at row
  // 10 and keep their places.
  s.row_heights = {{2, 20}, {4, 30}, {8, 12}};
  s.merges = {range("C4:D6"), range("C12:D12")};
  s.hyperlinks.push_back(Hyperlink{range("E10:E12"), std::string("https://x"), {}, {}, {}});
  s.freeze_pane = FreezePane{2, 0, a1("A3")};
  wb.sheets[1].set_cell(0, 0, formula("Data!A10*2"));
  // Three rows go in above row 10. A range that spans the spot grows, A1:A20 to A1:A23, while
  // references from row 10 on move whole, $B$12 to $B$15.
  apply_and_check(wb, insert_rows(0, 10, 3));
  EXPECT_EQ(formula_at(wb, 0, "B1"), "SUM(A1:A23)");
  EXPECT_EQ(formula_at(wb, 0, "B2"), "$B$15");
  EXPECT_EQ(formula_at(wb, 1, "A1"), "Data!A13*2");
  EXPECT_EQ(sheet().cell(12, 0)->value.as_number(), 1);
  EXPECT_EQ(sheet().row_heights, (SizeMap{{2, 20}, {4, 30}, {8, 12}}));
  EXPECT_EQ(sheet().merges, (std::vector<CellRange>{range("C4:D6"), range("C15:D15")}));
  EXPECT_EQ(sheet().hyperlinks[0].range.to_a1(), "E13:E15");
  EXPECT_EQ(sheet().freeze_pane->top_left, a1("A3"));  // the pane stays where it was

  // Rows 4 and 5 go, at indexes 3 and 4. The height at 4 disappears and the one at 8 moves to 6;
  // C4:D6 loses its top row and is dropped, while C15:D15 moves up to C13:D13.
  apply_and_check(wb, delete_rows(0, 4, 5));
  EXPECT_EQ(formula_at(wb, 0, "B1"), "SUM(A1:A21)");
  EXPECT_EQ(sheet().row_heights, (SizeMap{{2, 20}, {6, 12}}));
  EXPECT_EQ(sheet().merges, (std::vector<CellRange>{range("C13:D13")}));  // its first row went
}

TEST(Structure, ColumnsWithStylesAndWidths) {
  WorkbookModel wb = testing::sheets({"Data"});
  auto sheet = [&wb]() -> Sheet& { return wb.sheets[0]; };
  // Each entry starts with a first and last zero-based column. The spans overlap on purpose of the
  // cases: around, inside, across either end of, and beyond the deleted columns.
  sheet().column_styles = {{2, 10, 0}, {5, 6, 0}, {5, 12, 0}, {12, 15, 0}, {2, 5, 0}};
  sheet().column_widths = {{3, 8}, {5, 9}, {6, 10}};
  apply_and_check(wb, delete_cols(0, 5, 7));  // columns E to G: at 4, count 3
  // Columns 4 to 6 are gone. The span 2 to 10 keeps 2, 3 and 7 to 10, which close up to 2 to 7;
  // the span 5 to 6 vanishes, and the others keep their order.
  EXPECT_EQ(sheet().column_styles, (std::vector<ColumnStyle>{{2, 7, 0}, {4, 9, 0}, {9, 12, 0}, {2, 3, 0}}));
  EXPECT_EQ(sheet().column_widths, (SizeMap{{3, 8}}));

  sheet().column_styles = {{16383, 16383, 0}};
  OpList inverse = apply_and_check(wb, insert_cols(0, 1, 1));
  // The style on the last column is clamped at the edge instead of leaving the grid.
  EXPECT_EQ(sheet().column_styles, (std::vector<ColumnStyle>{{16383, 16383, 0}}));
  // Deleting the inserted column alone would pull the clamped style back to 16382, so the inverse
  // also carries the saved styles.
  EXPECT_TRUE(inverse[1].as<Op::SetColumnStyles>());
  sheet().column_styles.clear();
  // With no column styles on the sheet there is nothing to save, and the inverse has no op for
  // them.
  for (const Op& o : apply_and_check(wb, delete_cols(0, 1, 1))) EXPECT_FALSE(o.as<Op::SetColumnStyles>());
}

TEST(Structure, DynamicMarksMoveWithTheirCellsAndComeBackWithThem) {
  WorkbookModel wb = testing::sheets({"Data"});
  auto sheet = [&wb]() -> Sheet& { return wb.sheets[0]; };
  sheet().set_cell(3, 2, formula("SEQUENCE(2)"));
  sheet().set_cell(5, 4, formula("SORT(A1:A3)"));
  sheet().set_cell(6, 4, formula("1+1"));
  // Marks the formulas in C4 and E6 but not the plain one in E7, which travels along to show that
  // marks do not spread.
  sheet().dynamic_formulas = {CellPos{3, 2}, CellPos{5, 4}};
  // Rows 1 and 2 go, so both marks move up by two: row index 3 becomes 1 and 5 becomes 3.
  apply_and_check(wb, delete_rows(0, 1, 2));
  EXPECT_EQ(sheet().dynamic_formulas, (std::set<CellPos>{{1, 2}, {3, 4}}));
  apply_and_check(wb, delete_cols(0, 3, 3));  // column C: the first anchor goes
  EXPECT_EQ(sheet().dynamic_formulas, (std::set<CellPos>{{3, 3}}));
  // Undone, the deleted anchor is a dynamic array again; the plain formula beside it is not.
  OpList inverse = apply_and_check(wb, delete_rows(0, 4, 5));
  EXPECT_TRUE(sheet().dynamic_formulas.empty());
  // Applied to the model itself this time, so that the set can be inspected after the undo.
  ASSERT_TRUE(apply::apply_batch(wb, inverse).ok());
  EXPECT_EQ(sheet().dynamic_formulas, (std::set<CellPos>{{3, 3}}));
  apply_and_check(wb, insert_rows(0, 1, 1));
  EXPECT_EQ(sheet().dynamic_formulas, (std::set<CellPos>{{4, 3}}));
}

TEST(Structure, RowStylesMoveWithTheirRows) {
  WorkbookModel wb = testing::sheets({"Data"});
  // Looks the sheet up on each call, because applying an op replaces the sheets and would leave a
  // kept reference dangling.
  auto styles = [&wb]() -> std::map<uint32_t, uint32_t>& { return wb.sheets[0].row_styles; };
  styles() = {{1, 4}, {3, 5}, {6, 6}, {kMaxRows - 1, 7}};
  // Two rows go in above row 3, index 2: styles at 3 and 6 move to 5 and 8, the one at 1 stays,
  // and the one on the last row is pushed off.
  OpList inverse = apply_and_check(wb, insert_rows(0, 3, 2));
  EXPECT_EQ(styles(), (std::map<uint32_t, uint32_t>{{1, 4}, {5, 5}, {8, 6}}));  // the last left the grid
  // Shifting the rows back cannot recreate the style that fell off, so the inverse has to carry
  // the styles themselves.
  EXPECT_TRUE(std::any_of(inverse.begin(), inverse.end(), [](const Op& o) { return o.as<Op::SetRowStyles>(); }));
  // Removes indexes 3 to 5: the style at 5 goes with its row and the one at 8 moves up to 5.
  apply_and_check(wb, delete_rows(0, 4, 6));
  EXPECT_EQ(styles(), (std::map<uint32_t, uint32_t>{{1, 4}, {5, 6}}));
  // Columns leave them where they are.
  apply_and_check(wb, insert_cols(0, 0, 3));
  EXPECT_EQ(styles(), (std::map<uint32_t, uint32_t>{{1, 4}, {5, 6}}));
}

TEST(Structure, GridEdgeAndRefusals) {
  WorkbookModel wb = testing::sheets({"Data"});
  // A value in the last row and a merge over the last two: inserting two rows pushes both off the
  // grid. They are dropped without an error, and the inverse has to bring them back.
  wb.sheets[0].set_cell(kMaxRows - 1, 0, number(7));
  wb.sheets[0].merges = {range("B1048575:C1048576")};
  apply_and_check(wb, insert_rows(0, 5, 2));
  EXPECT_TRUE(wb.sheets[0].cells.empty());
  EXPECT_TRUE(wb.sheets[0].merges.empty());

  // A refusal of any pass leaves the workbook as it was.
  wb.sheets[0].set_cell(0, 0, formula("1+"));
  const WorkbookModel before = wb;
  auto r = apply::apply_batch(wb, OpList{insert_rows(0, 1, 1)});
  // Stops the test on an unexpected success, since the next line reads the error.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "formula at sheet 0, A1 cannot be safely rewritten");
  EXPECT_TRUE(wb.eq(before));
  // The sheet index is checked as well, and the message names it.
  EXPECT_EQ(apply::apply_op(wb, insert_rows(3, 1, 1)).error().message(), "sheet 3 not found");
}

TEST(Merges, AddDisplacesAndTheInverseRestoresOrder) {
  WorkbookModel wb = testing::sheets({"Data"});
  auto merges_of = [&wb]() -> std::vector<CellRange>& { return wb.sheets[0].merges; };
// Makes each use of the word look the vector up again, since an op replaces the sheets. It has to
// be undefined after the test, because later code uses the same word as a member name.
#define merges merges_of()
  merges = {range("A1:B2")};
  // The merge is there already, so nothing changes and there is nothing to undo.
  EXPECT_TRUE(apply_and_check(wb, Op{Op::AddMerge{0, range("A1:B2")}}).empty());
  merges = {range("A1:B2"), range("C5:D6")};
  EXPECT_TRUE(apply_and_check(wb, Op{Op::AddMerge{0, range("A1:B2")}}).empty());
  merges = {range("A1:B2"), range("F1:F2"), range("B3:D4")};
  // A1:C3 overlaps A1:B2 and also B3:D4, which share B3 and C3 with it. Both are removed, F1:F2
  // stays, and the new merge goes to the end.
  apply_and_check(wb, Op{Op::AddMerge{0, range("A1:C3")}});
  EXPECT_EQ(merges, (std::vector<CellRange>{range("F1:F2"), range("A1:C3")}));
  merges = {range("A1:B3")};
  // A merge that lies inside an existing one still displaces it, so the result is the smaller
  // range.
  apply_and_check(wb, Op{Op::AddMerge{0, range("A1:B2")}});
  EXPECT_EQ(merges, (std::vector<CellRange>{range("A1:B2")}));
  merges = {range("B2:C3")};
  // Sharing the single cell B2 is enough to displace a merge.
  apply_and_check(wb, Op{Op::AddMerge{0, range("A1:B2")}});
  EXPECT_EQ(merges, (std::vector<CellRange>{range("A1:B2")}));
  // The dollar signs make this a different range from the stored one, so nothing is removed and
  // the inverse is empty.
  EXPECT_TRUE(apply_and_check(wb, Op{Op::RemoveMerge{0, range("$A$1:B2")}}).empty());
  apply_and_check(wb, Op{Op::RemoveMerge{0, range("A1:B2")}});
  EXPECT_TRUE(merges.empty());
#undef merges
}

TEST(ChartFrames, MoveChecksWhatItWasRecordedAgainst) {
  WorkbookModel wb = testing::sheets({"Data"});
  const ChartAnchor from = ChartAnchor::two_cell({0, 0, 0, 0}, {3, 0, 5, 0}, AnchorEditAs::TwoCell);
  const ChartAnchor to = ChartAnchor::two_cell({1, 0, 1, 0}, {4, 0, 6, 0}, AnchorEditAs::TwoCell);
  wb.sheets[0].chart_frames.push_back(ChartFrame{"xl/charts/chart1.xml", "xl/drawings/drawing1.xml", 0, from, {}});
  // Same drawing, number and anchor as the first frame, differing only in its chart part; the move
  // must leave it alone.
  wb.sheets[0].chart_frames.push_back(ChartFrame{"xl/charts/chart2.xml", "xl/drawings/drawing1.xml", 0, from, {}});
  const Op move{Op::MoveChartFrame{0, "xl/drawings/drawing1.xml#0", "xl/charts/chart1.xml", from, to}};
  apply_and_check(wb, move);
  EXPECT_EQ(wb.sheets[0].chart_frames[0].anchor, to);
  EXPECT_EQ(wb.sheets[0].chart_frames[1].anchor, from);
  // The first move left the frame at its new anchor, which no longer matches the recorded starting
  // anchor, so the same op is refused the second time.
  EXPECT_EQ(apply::apply_op(wb, move).error().message(),
            "chart frame xl/drawings/drawing1.xml#0 does not hold the chart part and anchor this op was recorded "
            "against; its drawing has changed");
  Op missing = move;
  std::get<Op::MoveChartFrame>(missing.v).frame = "xl/drawings/drawing9.xml#0";
  EXPECT_EQ(apply::apply_op(wb, missing).error().message(),
            "no chart frame on this sheet is named xl/drawings/drawing9.xml#0");
}

TEST(Sheets, InsertRemoveAndTheOnlySheet) {
  WorkbookModel wb = testing::sheets({"S1", "S2", "S3"});
  // The third field is the sheet a name is scoped to: A belongs to S2, B to S1, and C to the whole
  // workbook.
  wb.defined_names = {{"A", "1", 1u, false}, {"B", "2", 0u, false}, {"C", "S2!A1", std::nullopt, false}};
  wb.tables.push_back(Table{"T", {"x"}, range("A1:A3"), 2, 1, 0});
  // A position past the end is taken as the end: with three sheets the new one gets index 3, and
  // the inverse removes exactly that.
  auto inverse = apply_and_check(wb, Op{Op::InsertSheet{99, "New"}});
  EXPECT_TRUE(inverse[0].identical(Op{Op::RemoveSheet{3}}));
  // Scopes and table sheets are indexes, so those at or after the insertion point go up by one: A
  // from 1 to 2 and the table from 2 to 3, while B stays at 0.
  apply_and_check(wb, Op{Op::InsertSheet{1, "New"}});
  EXPECT_EQ(wb.defined_names[0].local_sheet, 2u);
  EXPECT_EQ(wb.defined_names[1].local_sheet, 0u);
  EXPECT_EQ(wb.tables[0].sheet, 3u);

  Sheet& s2 = wb.sheets[2];  // used before the next change replaces the sheets
  // Fills the sheet about to be removed with a formula, a default height, an array range and a
  // frozen pane, so the undo check fails if the inverse leaves one out.
  s2.set_cell(0, 0, formula("S3!A1"));
  s2.format.default_row_height = 15;
  s2.array_ranges[CellPos{0, 0}] = range("A1:A2");
  s2.freeze_pane = FreezePane{1, 0, a1("A2")};
  apply_and_check(wb, Op{Op::RemoveSheet{2}});
  // A was scoped to index 2 and goes; B and C remain.
  EXPECT_EQ(wb.defined_names.size(), 2u);  // the name scoped to the removed sheet went with it

  WorkbookModel one = testing::sheets({"Only"});
  const WorkbookModel before = one;
  auto r = apply::apply_batch(one, OpList{Op{Op::RemoveSheet{0}}});
  EXPECT_EQ(r.error().message(), "a workbook must keep at least one sheet");
  EXPECT_TRUE(one.eq(before));
  // The range check comes first: even with a single sheet left, a bad index is reported as such
  // and not as removal of the only sheet.
  EXPECT_EQ(apply::apply_op(one, Op{Op::RemoveSheet{3}}).error().message(), "sheet index 3 out of range");
}

TEST(Sheets, RemovalRewritesChartReferences) {
  struct Case {
    const char* ref;
    size_t removed;
    const char* expect;
  } cases[] = {
      {"(Sb!$A$1:$A$3,Sa!$B$1)", 1, "(#REF!,Sa!$B$1)"},
      {"Sa:Sc!A1", 0, "Sb:Sc!A1"},
      {"Sa:Sc!A1", 2, "Sa:Sb!A1"},
      {"Sa:Sc!A1", 1, "Sa:Sc!A1"},
      {"Sb:sb!A1", 1, "#REF!"},
      {"'Old:Sb'!A1", 1, "#REF!"},
      {"'Old:Sa'!A1", 1, "'Old:Sa'!A1"},
  };
  // Removing an end of a span pulls that end inward, so Sa:Sc becomes Sb:Sc or Sa:Sb, while
  // removing the middle sheet leaves the text alone. A span whose two ends both name the removed
  // sheet becomes an error, letter case aside.
  for (const Case& c : cases) {
    WorkbookModel wb = testing::sheets({"Sa", "Sb", "Sc", "Sd", "Se"});
    wb.sheets[4].chart_frames.push_back(ChartFrame{"xl/charts/chart1.xml", "xl/drawings/drawing1.xml", 0,
                                                   ChartAnchor::absolute({0, 0}, {1, 1}),
                                                   {ChartRef{ChartRefKind::Values, c.ref}}});
    auto inverse = apply_and_check(wb, Op{Op::RemoveSheet{c.removed}});
    // The chart sits on Se, which moves from index 4 to 3 when an earlier sheet goes.
    EXPECT_EQ(wb.sheets[3].chart_frames[0].refs[0].formula, c.expect) << c.ref;
    // The saved frames come last in the inverse, because index 4 exists again only once the
    // removed sheet is back. Text that did not change needs no such op.
    if (std::string(c.ref) != c.expect) {
      EXPECT_EQ(inverse.back().as<Op::SetChartFrames>()->sheet, 4u);  // its position before the removal
    }
  }
}

TEST(Sheets, RenameCarriesTheNameEverywhere) {
  WorkbookModel wb = testing::sheets({"Data", "Sheet3", "Other"});
  Sheet& other = wb.sheets[2];  // filled before the first change
  // Each pair is the text before and after. The new name contains a space, so it is quoted even
  // where the old one was not, and text inside a string literal is left alone.
  const char* texts[][2] = {
      {"Data!A1", "'My Data'!A1"},
      {"'Data'!A1+DATA!B2", "'My Data'!A1+'My Data'!B2"},
      {"SUM(Data!A1:B2,Other!C3)", "SUM('My Data'!A1:B2,Other!C3)"},
      {"SUM('Data:Sheet3'!A1)", "SUM('My Data:Sheet3'!A1)"},
      {"INDIRECT(\"Data!A1\")", "INDIRECT(\"Data!A1\")"},
  };
  for (uint32_t i = 0; i < std::size(texts); ++i) other.set_cell(i, 0, formula(texts[i][0]));
  wb.defined_names = {{"Range", "Data!$A$1", std::nullopt, false}, {"Bare", "Data+1", std::nullopt, false}};
  wb.sheets[1].chart_frames.push_back(ChartFrame{"xl/charts/chart1.xml", "xl/drawings/drawing1.xml", 0,
                                                 ChartAnchor::absolute({0, 0}, {1, 1}),
                                                 {ChartRef{ChartRefKind::Values, "Data!$B$2:$B$5"}}});
  other.hyperlinks.push_back(Hyperlink{range("A1"), {}, std::string("#Data!A1"), {}, {}});
  auto inverse = apply_and_check(wb, Op{Op::RenameSheet{0, "My Data"}});
  for (uint32_t i = 0; i < std::size(texts); ++i)
    EXPECT_EQ(formula_at(wb, 2, ("A" + std::to_string(i + 1)).c_str()), texts[i][1]);
  EXPECT_EQ(wb.defined_names[0].formula, "'My Data'!$A$1");
  // A name mentioning the old name as a bare word stays, its formula as it was.
  ASSERT_EQ(wb.defined_names.size(), 2u);
  EXPECT_EQ(wb.defined_names[1].formula, "Data+1");
  EXPECT_EQ(wb.sheets[1].chart_frames[0].refs[0].formula, "'My Data'!$B$2:$B$5");
  EXPECT_EQ(*wb.sheets[2].hyperlinks[0].location, "#'My Data'!A1");
  // Four of the five formulas changed; the one with the name inside a string is not recorded.
  EXPECT_EQ(inverse[0].as<Op::RestoreSheetName>()->cells.size(), 4u);

  // The same name changes no text.
  inverse = apply_and_check(wb, Op{Op::RenameSheet{0, "My Data"}});
  ASSERT_EQ(inverse.size(), 1u);
  EXPECT_TRUE(inverse[0].as<Op::RestoreSheetName>()->cells.empty());

  // A rewritten formula over the length limit refuses the rename, nothing changed.
  std::string longest = "Data!A1";
  while (longest.size() < 32760) longest += "+1";
  // The formula is 32761 characters long. The quoted new name takes 20 characters in place of 4,
  // which makes it 32777.
  WorkbookModel big = testing::sheets({"Data", "Other"});
  big.sheets[1].set_cell(3, 2, formula(longest.c_str()));
  const WorkbookModel before = big;
  auto r = apply::apply_batch(big, OpList{Op{Op::RenameSheet{0, "A much longer name"}}});
  EXPECT_EQ(r.error().message(), "formula at sheet 1, C4 cannot be safely rewritten");
  EXPECT_TRUE(big.eq(before));
}

TEST(Sheets, PrefixForms) {
  struct Case {
    const char* name;
    const char* prefix;
  } cases[] = {{"Summary", "Summary"}, {"Q1_2024", "Q1_2024"}, {"2024", "'2024'"}, {"A1", "'A1'"},
               {"R12", "'R12'"},       {"R1C1", "'R1C1'"},     {"RC", "'RC'"},     {"R", "'R'"},
               {"C", "'C'"},           {"Bob's", "'Bob''s'"},  {"Übersicht", "'Übersicht'"},
               {"r12", "'r12'"},       {"a1", "'a1'"},         {"XFE1", "XFE1"}};
  // Passing one name twice asks for a single sheet; two different names give a span. Quotes are
  // needed for names that read as a cell or a row-column form, start with a digit, or hold an
  // apostrophe or a non-ASCII letter. XFE is one column past the last, XFD, so XFE1 is no cell.
  for (const Case& c : cases) EXPECT_EQ(remap::format_sheet_prefix(c.name, c.name), c.prefix) << c.name;
  EXPECT_EQ(remap::format_sheet_prefix("Data", "Sheet3"), "Data:Sheet3");
  // A word followed by a parenthesis is a function call and keeps its spelling; only the qualifier
  // is renamed.
  EXPECT_EQ(remap::rename_sheet_in_text("data!A1+Data(1)", "data", "Data").text, "Data!A1+Data(1)");
  EXPECT_FALSE(remap::rename_sheet_in_text("DATA(1)", "Data", "X").bare_mention);
  // A lone word that equals the old name is reported through a flag, which a call does not set.
  EXPECT_TRUE(remap::rename_sheet_in_text("Data+1", "Data", "X").bare_mention);
  // A name after a bracket belongs to another workbook, so the rename passes it by.
  EXPECT_EQ(remap::rename_sheet_in_text("[1]Data!A1", "Data", "X").text, "[1]Data!A1");
}

// ---- random sequences

// Where two models differ, for the failure message.
std::string difference(const WorkbookModel& a, const WorkbookModel& b) {
  // Has to come first, since the loop below indexes both lists by the same position.
  if (a.sheets.size() != b.sheets.size()) return "sheet count";
  if (!(a.defined_names == b.defined_names)) return "defined names";
  if (!(a.tables == b.tables)) return "tables";
  for (size_t i = 0; i < a.sheets.size(); ++i) {
    const Sheet& x = a.sheets[i];
    const Sheet& y = b.sheets[i];
    const std::string at = "sheet " + std::to_string(i) + " ";
    if (x.name != y.name) return at + "name";
    if (!(x.merges == y.merges)) return at + "merges";
    if (!(x.hyperlinks == y.hyperlinks)) return at + "hyperlinks";
    if (!(x.chart_frames == y.chart_frames)) {
      std::string out = at + "charts";
      for (const auto* l : {&x.chart_frames, &y.chart_frames})
        for (const ChartFrame& f : *l) {
          // Throws for other kinds of anchor, so this helper fits only models whose charts are
          // anchored by two cells, as the generator's are.
          const auto& t = std::get<ChartAnchor::TwoCell>(f.anchor.v);
          out += " [" + std::to_string(t.from.row) + "-" + std::to_string(t.to.row) + " " + f.refs[0].formula + "]";
        }
      return out;
    }
    if (!(x.column_styles == y.column_styles)) return at + "column styles";
    if (x.row_heights != y.row_heights || x.column_widths != y.column_widths) return at + "sizes";
    // Equal counts are required before the loop, which walks both maps in step and tests only the
    // first one for its end.
    if (x.cells.size() != y.cells.size()) return at + "cell count";
    for (auto i1 = x.cells.begin(), i2 = y.cells.begin(); i1 != x.cells.end(); ++i1, ++i2)
      if (!(i1->first == i2->first) || !i1->second.identical(i2->second))
        return at + "cell " + CellRef{i1->first.row, i1->first.col}.to_a1() + " " +
               std::string(i1->second.formula.value_or("-")) + " / " + std::string(i2->second.formula.value_or("-"));
  }
  // Catches fields that have no check of their own above, such as dynamic marks or row styles.
  return a.eq(b) ? "none" : "elsewhere";
}

// Draws random workbooks and ops from a single engine. Each choice uses up numbers, so adding or
// reordering draws changes what a given seed produces.
struct Generator {
  std::mt19937 rng;
  // Gives 0 to n - 1; n must not be zero.
  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng() % n); }

  // Stays within columns A to F and rows 1 to 12, the area the workbook fills, so that edits hit
  // references often. The two corners of a range are drawn separately and may come out reversed,
  // such as D9:B2.
  std::string ref() {
    const std::string col(1, static_cast<char>('A' + pick(6)));
    const std::string row = std::to_string(1 + pick(12));
    switch (pick(8)) {
      case 0: return "$" + col + "$" + row;
      case 1: return col + row + ":" + static_cast<char>('A' + pick(6)) + std::to_string(1 + pick(12));
      case 2: return col + ":" + col;
      case 3: return row + ":" + row;
      default: return col + row;
    }
  }
  std::string sheet_prefix(const WorkbookModel& wb) {
    const std::string& name = wb.sheets[pick(static_cast<uint32_t>(wb.sheets.size()))].name;
    // Goes through the prefix formatter because names such as My Sheet, or later It's with a
    // number, need quotes to parse.
    return remap::format_sheet_prefix(name, name) + "!";
  }
  std::string formula_text(const WorkbookModel& wb) {
    switch (pick(7)) {
      case 0: return "SUM(" + ref() + ")*2";
      case 1: return sheet_prefix(wb) + ref() + "+1";
      case 2: return ref() + "&" + sheet_prefix(wb) + ref();
      case 3: return "Sales[Amount]+" + ref();
      // The quoted A1 is a decoy that has to survive the edits as written.
      case 4: return "INDEX(" + ref() + ",1)+\"A1\"";
      default: return ref();
    }
  }

  WorkbookModel workbook() {
    WorkbookModel wb = testing::sheets({"One", "My Sheet", "Three"});
    for (Sheet& s : wb.sheets) {
      for (int i = 0; i < 25; ++i) {
        // Positions can repeat, and a later draw then overwrites the earlier cell, so a sheet
        // holds at most 25.
        const uint32_t r = pick(12), c = pick(6);
        if (pick(3) == 0) s.set_cell(r, c, formula(formula_text(wb).c_str()));
        else s.set_cell(r, c, number(pick(100)));
      }
      s.row_heights[pick(12)] = 20;
      s.column_widths[pick(6)] = 9;
      s.column_styles.push_back(ColumnStyle{1, 3, 0});
      s.merges.push_back(range("H2:I3"));
      s.merges.push_back(range("H6:H9"));
      s.hyperlinks.push_back(Hyperlink{range("B5:C6"), {}, sheet_prefix(wb) + "A" + std::to_string(1 + pick(12)), {}, {}});
      s.chart_frames.push_back(ChartFrame{"xl/charts/chart" + s.name + ".xml", "xl/drawings/d.xml", 0,
                                          ChartAnchor::two_cell({0, 0, 3, 0}, {4, 0, 9, 0}, AnchorEditAs::TwoCell),
                                          {ChartRef{ChartRefKind::Values, sheet_prefix(wb) + "$A$1:$A$9"}}});
    }
    // One name is qualified and global, the other is bare and scoped to the first sheet, so both
    // ways of finding the sheet are covered.
    wb.defined_names = {{"Total", "'My Sheet'!$B$2:$B$9", std::nullopt, false}, {"Here", "$A$3", 0u, false}};
    wb.tables.push_back(Table{"Sales", {"Region", "Amount"}, range("D20:E30"), 0, 1, 0});
    return wb;
  }

  // A name no sheet has, letter case aside, as the workbook core would accept.
  std::string fresh_name(const WorkbookModel& wb, std::string stem) {
    // Ends because there are a thousand suffixes to try and far fewer sheets.
    for (;;) {
      std::string name = stem + std::to_string(rng() % 1000);
      if (!workbook::sheet_index_by_name(wb.sheets, name)) return name;
    }
  }

  Op op(const WorkbookModel& wb) {
    const SheetId s = pick(static_cast<uint32_t>(wb.sheets.size()));
    const uint32_t at = pick(14), n = 1 + pick(3);
    switch (pick(10)) {
      case 0: return Op{Op::InsertRows{s, at, n}};
      case 1: return Op{Op::DeleteRows{s, at, n}};
      case 2: return Op{Op::InsertColumns{s, pick(8), n}};
      case 3: return Op{Op::DeleteColumns{s, pick(8), n}};
      case 4: return Op{Op::AddMerge{s, CellRange{CellRef{at, 7}, CellRef{at + n, 8}}}};
      // Without a merge to remove, it asks for one that is not there, which exercises the removal
      // that changes nothing.
      case 5: return Op{Op::RemoveMerge{s, wb.sheets[s].merges.empty() ? range("A1:B2") : wb.sheets[s].merges[0]}};
      case 6: return Op{Op::InsertSheet{pick(4), fresh_name(wb, "Added ")}};
      // May point past the last sheet; the op is then refused, a path the sequence test accepts.
      case 7: return Op{Op::RemoveSheet{pick(4)}};
      default: {
        static const char* kNames[] = {"Renamed", "It's", "2024", "Data Q1", "R1C1", "one"};
        return Op{Op::RenameSheet{s, fresh_name(wb, kNames[pick(6)])}};
      }
    }
  }
};

TEST(Structure, RandomSequencesUndoBackToTheStart) {
  for (uint32_t seed = 0; seed < 60; ++seed) {
    Generator g{std::mt19937(seed)};
    WorkbookModel wb = g.workbook();
    const WorkbookModel start = wb;
    std::vector<OpList> history;
    for (int step = 0; step < 25; ++step) {
      // Drawn from the current model, so sheet indexes and existing merges are up to date.
      const Op op = g.op(wb);
      const WorkbookModel before = wb;
      auto inverse = apply::apply_batch(wb, OpList{op});
      if (!inverse) {
        // A refusal is a valid outcome, but the model has to be untouched. It adds nothing to the
        // history, as there is nothing to undo.
        ASSERT_TRUE(wb.eq(before)) << "seed " << seed << " step " << step << ": " << inverse.error().message();
        continue;
      }
      // Tries the inverse on a copy straight away, so a failure names the seed, step and op that
      // caused it instead of showing up only at the end.
      WorkbookModel check = wb;
      ASSERT_TRUE(apply::apply_batch(check, *inverse).ok());
      ASSERT_TRUE(check.eq(before)) << "seed " << seed << " step " << step << ": " << op_kind_name(op.kind()) << " "
                                    << difference(check, before);
      history.push_back(std::move(inverse).value());
    }
    // Newest first: an inverse fits only the state its op left behind.
    while (!history.empty()) {
      ASSERT_TRUE(apply::apply_batch(wb, history.back()).ok()) << "seed " << seed;
      history.pop_back();
    }
    ASSERT_TRUE(wb.eq(start)) << "seed " << seed;
  }
}

}  // namespace
}  // namespace qx

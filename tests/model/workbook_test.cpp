/*
 * Checks the workbook model as plain data: deep copies, comparison of whole models, cell storage
 * in a sheet and matching of chart frames. Most of the model tests start from one filled model,
 * copy it, change one side and compare with eq. That comparison asks whether the stored content is
 * the same, so NaN matches itself and -0.0 differs from 0.0, unlike the numeric == of the values
 * inside.
 */
#include "model/workbook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx {
namespace {

// The parse result is dereferenced without a check, so the text must be valid A1; the callers here
// pass literals.
CellRef at(const char* a1) { return *CellRef::parse_a1(a1); }
CellRange rng(const char* a1) { return *CellRange::parse_a1(a1); }

Cell number(double v) { return Cell{std::nullopt, CellValue::number(v), std::nullopt}; }

// One model holding something in every field, so copies and comparisons touch them all.
WorkbookModel full_model() {
  WorkbookModel m;
  Sheet s = Sheet::empty("Data");
  s.format = SheetFormat{15.0, true, false};
  s.set_cell(0, 0, number(1.5));
  // Style 0 is a present style and not the same as none, which the cell at (0, 0) has; the "cell
  // style" case below relies on this.
  s.set_cell(0, 1, Cell{"A1*2", CellValue::number(3), 0});
  s.set_cell(2, 0, Cell{std::nullopt, CellValue::text("hello"), std::nullopt});
  s.hyperlinks.push_back(Hyperlink{rng("B2:C3"), "https://example.com", std::nullopt, "tip", std::nullopt});
  s.merges.push_back(rng("D1:E2"));
  s.column_styles.push_back(ColumnStyle{1, 3, 0});
  s.column_widths[1] = 12.5;
  s.row_heights[0] = 20;
  // The key is row 0, column 1, which is B1, the first cell of the range stored under it.
  s.array_ranges[CellPos{0, 1}] = rng("B1:B3");
  s.freeze_pane = FreezePane{1, 0, at("A2")};
  ChartFrame f;
  f.part = "xl/charts/chart1.xml";
  f.drawing = "xl/drawings/drawing1.xml";
  // The edit mode is OneCell so that the "chart anchor" case, which sets TwoCell, makes a real
  // change.
  f.anchor = ChartAnchor::two_cell({1, 0, 1, 0}, {5, 10, 8, 20}, AnchorEditAs::OneCell);
  f.refs.push_back(ChartRef{ChartRefKind::Values, "Data!$A$1:$A$3"});
  s.chart_frames.push_back(f);
  m.sheets.push_back(std::move(s));
  m.sheets.push_back(Sheet::empty("Other"));
  m.defined_names.push_back(DefinedName{"Rate", "Data!$A$1", std::nullopt, false});
  m.shared_strings.push_back("hello");
  m.styles.fonts.push_back(Font{"Calibri", 11.0, true, false, false, false, Color::theme(1, 0), {}});
  m.styles.cell_xfs.push_back(CellFormat{0, std::nullopt, std::nullopt, 4, std::nullopt, {}});
  m.tables.push_back(Table{"Sales", {"Region", "Total"}, rng("A1:B3"), 0, 1, 0});
  return m;
}

TEST(WorkbookModel, EmptyModelAndSheetAreValid) {
  WorkbookModel m;
  EXPECT_TRUE(m.sheets.empty());
  EXPECT_TRUE(m.styles.is_default());
  // A new model equals another new one, so no field may start out with an indeterminate value.
  EXPECT_TRUE(m.eq(WorkbookModel{}));

  Sheet s = Sheet::empty("Chart1");
  EXPECT_EQ(s.name, "Chart1");
  EXPECT_FALSE(s.format.default_row_height);
  EXPECT_FALSE(s.format.custom_height);
  EXPECT_FALSE(s.format.zero_height);
  EXPECT_FALSE(s.freeze_pane);
  EXPECT_TRUE(s.cells.empty() && s.hyperlinks.empty() && s.merges.empty() && s.array_ranges.empty());
}

TEST(WorkbookModel, CopyIsDeepAndEqual) {
  const WorkbookModel original = full_model();
  WorkbookModel copy = original;
  EXPECT_TRUE(copy.eq(original));

  // The edits below reach into different layers: a map entry, an optional string, a nested chart
  // reference, the stylesheet and a table column. If the copy shared one of these layers with the
  // original, the matching check on original would fail.
  CellValue& text = copy.sheets[0].cells.at(CellPos{2, 0}).value;
  text = CellValue::text(std::string(text.as_text()) + "!");
  copy.sheets[0].hyperlinks[0].tooltip->append("x");
  copy.sheets[0].chart_frames[0].refs[0].formula = "Other!A1";
  copy.styles.fonts[0].name = "Arial";
  copy.tables[0].columns[0] = "Area";
  // Indexing the non-const copy must not split the table from the original; the push_back on the
  // next line does.
  EXPECT_EQ(&copy.shared_strings[0], &original.shared_strings[0]) << "an unchanged table is shared";
  copy.shared_strings.push_back("more");
  EXPECT_EQ(original.shared_strings.list(), (std::vector<std::string>{"hello"}));
  EXPECT_EQ(original.sheets[0].cell(2, 0)->value.as_text(), "hello");
  EXPECT_EQ(*original.sheets[0].hyperlinks[0].tooltip, "tip");
  EXPECT_EQ(original.sheets[0].chart_frames[0].refs[0].formula, "Data!$A$1:$A$3");
  EXPECT_EQ(*original.styles.fonts[0].name, "Calibri");
  EXPECT_EQ(original.tables[0].columns[0], "Region");
  EXPECT_FALSE(copy.eq(original));
}

// Each mutation alone must make the copy differ from the original.
TEST(WorkbookModel, EqualityCoversEveryField) {
  using Mutate = void (*)(WorkbookModel&);
  // The lambdas capture nothing, so they convert to plain function pointers. A new model field
  // needs a row here as well as a value in full_model that the row can change.
  const struct {
    const char* what;
    Mutate mutate;
  } cases[] = {
      {"sheet name", [](WorkbookModel& m) { m.sheets[0].name = "data"; }},
      {"format", [](WorkbookModel& m) { m.sheets[0].format.zero_height = true; }},
      {"default height", [](WorkbookModel& m) { m.sheets[0].format.default_row_height = 15.5; }},
      {"cell value", [](WorkbookModel& m) { m.sheets[0].set_cell(0, 0, number(2)); }},
      {"cell formula", [](WorkbookModel& m) { m.sheets[0].cells.at(CellPos{0, 1}).formula = "A1*3"; }},
      {"cell style", [](WorkbookModel& m) { m.sheets[0].cells.at(CellPos{0, 0}).style = 0; }},
      {"cell moved", [](WorkbookModel& m) {
         // The cell is copied out before erase ends the life of its entry. The same content under
         // another position must count as a difference, so the keys are compared too.
         Cell moved = m.sheets[0].cells.at(CellPos{2, 0});
         m.sheets[0].cells.erase(CellPos{2, 0});
         m.sheets[0].cells.insert_or_assign(CellPos{3, 0}, std::move(moved));
       }},
      {"hyperlink flag", [](WorkbookModel& m) { m.sheets[0].hyperlinks[0].range.start.abs_row = true; }},
      {"merge", [](WorkbookModel& m) { m.sheets[0].merges.clear(); }},
      {"column style", [](WorkbookModel& m) { m.sheets[0].column_styles[0].xf = 1; }},
      {"chart anchor", [](WorkbookModel& m) {
         // std::get throws if the anchor holds another kind, so full_model must keep a two-cell
         // anchor.
         std::get<ChartAnchor::TwoCell>(m.sheets[0].chart_frames[0].anchor.v).edit_as = AnchorEditAs::TwoCell;
       }},
      {"column width", [](WorkbookModel& m) { m.sheets[0].column_widths[1] = 0; }},
      {"row height key", [](WorkbookModel& m) {
         // The height stays 20 and moves from row 0 to row 1, so a comparison of the heights alone
         // would miss it.
         m.sheets[0].row_heights.erase(0);
         m.sheets[0].row_heights[1] = 20;
       }},
      {"array range", [](WorkbookModel& m) { m.sheets[0].array_ranges.clear(); }},
      {"freeze pane", [](WorkbookModel& m) { m.sheets[0].freeze_pane.reset(); }},
      {"sheet count", [](WorkbookModel& m) { m.sheets.pop_back(); }},
      {"defined name", [](WorkbookModel& m) { m.defined_names[0].local_sheet = 0; }},
      {"shared strings", [](WorkbookModel& m) { m.shared_strings.push_back("x"); }},
      {"stylesheet", [](WorkbookModel& m) { m.styles.fonts[0].size_pt = 12; }},
      {"table", [](WorkbookModel& m) { m.tables[0].header_row_count = 0; }},
      {"date system", [](WorkbookModel& m) { m.date1904 = true; }},
  };
  const WorkbookModel original = full_model();
  // A fresh copy for each case keeps the mutations apart. Both directions are compared because a
  // check that walks one side's entries could miss an extra one on the other side.
  for (const auto& c : cases) {
    WorkbookModel copy = original;
    c.mutate(copy);
    EXPECT_FALSE(copy.eq(original)) << c.what;
    EXPECT_FALSE(original.eq(copy)) << c.what;
  }
}

// A model holding NaN must still equal itself and its copy, or an unchanged edit would always
// look like a change.
TEST(WorkbookModel, NaNDoesNotMakeAModelDifferFromItself) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  WorkbookModel m = full_model();
  // NaN is put into a cell, a column width, the sheet format, a font size and a color tint, since
  // a plain == at one of these places would make the model differ from itself.
  m.sheets[0].set_cell(5, 5, number(nan));
  m.sheets[0].column_widths[7] = nan;
  m.sheets[0].format.default_row_height = nan;
  m.styles.fonts[0].size_pt = nan;
  m.styles.fonts[0].color = Color::theme(4, nan);
  EXPECT_TRUE(m.eq(m));
  // The temporary copy lives at another address, so a shortcut for comparing an object with itself
  // cannot make this pass.
  EXPECT_TRUE(WorkbookModel(m).eq(m));
  // The values themselves keep their numeric equality.
  EXPECT_FALSE(m.sheets[0].cell(5, 5)->value == m.sheets[0].cell(5, 5)->value);
  // The stylesheet's own eq stays numeric and is false here even for the same object, so the
  // model's eq must not rest on that result alone.
  EXPECT_FALSE(m.styles.eq(m.styles));
}

TEST(WorkbookModel, NegativeZeroIsAStoredChange) {
  WorkbookModel a = full_model();
  WorkbookModel b = a;
  b.sheets[0].set_cell(0, 0, number(-0.0));
  // Numerically the two cells are equal, as the next check shows; what parts the models is the
  // sign of the zero.
  a.sheets[0].set_cell(0, 0, number(0.0));
  EXPECT_TRUE(a.sheets[0].cell(0, 0)->value == b.sheets[0].cell(0, 0)->value);
  EXPECT_FALSE(a.eq(b));
}

TEST(WorkbookModel, CopyStartsWithEmptyInternTables) {
  WorkbookModel m = full_model();
  CapturedFormat bold;
  bold.font.bold = true;
  m.styles.intern_with_builtin_id(bold, 0);  // fills the lookup tables
  // The copy is taken after interning, so it has the same style content as m, and neither eq may
  // be swayed by the state of the lookup tables.
  WorkbookModel copy = m;
  EXPECT_TRUE(copy.eq(m));
  EXPECT_TRUE(copy.styles.eq(m.styles));
}

TEST(Sheet, SetCellStoresReplacesAndRemovesBlankCells) {
  Sheet s = Sheet::empty("S");
  s.set_cell(3, 4, Cell{"B1", CellValue::number(1), 2});
  s.set_cell(3, 4, number(7));  // replaces formula, value and style together
  ASSERT_NE(s.cell(3, 4), nullptr);
  EXPECT_FALSE(s.cell(3, 4)->formula);
  EXPECT_FALSE(s.cell(3, 4)->style);
  EXPECT_EQ(s.cell(3, 4)->value, CellValue::number(7));

  // A cell without formula, value and style is blank, and storing it erases the entry, so the map
  // does not fill up with blank cells.
  s.set_cell(3, 4, Cell{});
  EXPECT_EQ(s.cell(3, 4), nullptr);
  s.set_cell(9, 9, Cell{});  // nothing to remove
  EXPECT_TRUE(s.cells.empty());

  // A formula with no cached value, or a style alone, is content.
  s.set_cell(0, 0, Cell{"NOW()", CellValue(), std::nullopt});
  s.set_cell(0, 1, Cell{std::nullopt, CellValue(), 0});
  EXPECT_EQ(s.cells.size(), 2u);
  EXPECT_TRUE(s.cell(0, 0)->value.is_empty());
}

TEST(Sheet, CellsIterateRowMajor) {
  Sheet s = Sheet::empty("S");
  // The cells are inserted out of order. Column 16383 of row 1 must still come before column 0 of
  // row 2, which shows that the row is compared before the column.
  for (auto [r, c] : {std::pair{2u, 0u}, {0u, 5u}, {0u, 1u}, {1u, 16383u}}) s.set_cell(r, c, number(r * 100 + c));
  std::vector<CellPos> order;
  for (const auto& entry : s.cells) order.push_back(entry.first);
  EXPECT_EQ(order, (std::vector<CellPos>{{0, 1}, {0, 5}, {1, 16383}, {2, 0}}));
}

TEST(ChartFrame, MatchesPartAndExactAnchor) {
  ChartFrame f;
  f.part = "xl/charts/chart1.xml";
  f.anchor = ChartAnchor::one_cell({2, 0, 3, 0}, {100, 200});
  // Matching is exact. A leading slash, a capital letter in the part name, or a difference of one
  // in an offset or a size is enough to make it fail.
  EXPECT_TRUE(f.matches("xl/charts/chart1.xml", ChartAnchor::one_cell({2, 0, 3, 0}, {100, 200})));
  EXPECT_FALSE(f.matches("/xl/charts/chart1.xml", f.anchor));
  EXPECT_FALSE(f.matches("xl/charts/Chart1.xml", f.anchor));
  EXPECT_FALSE(f.matches(f.part, ChartAnchor::one_cell({2, 0, 3, 1}, {100, 200})));
  EXPECT_FALSE(f.matches(f.part, ChartAnchor::one_cell({2, 0, 3, 0}, {100, 201})));
  // Same fields, another kind.
  EXPECT_FALSE(f.matches(f.part, ChartAnchor::absolute({2, 3}, {100, 200})));

  const ChartAnchor two = ChartAnchor::two_cell({0, 0, 0, 0}, {4, 0, 4, 0}, AnchorEditAs::TwoCell);
  EXPECT_TRUE(two.eq(ChartAnchor::two_cell({0, 0, 0, 0}, {4, 0, 4, 0}, AnchorEditAs::TwoCell)));
  // The corners are the same on both sides, so the edit mode alone decides this result.
  EXPECT_FALSE(two.eq(ChartAnchor::two_cell({0, 0, 0, 0}, {4, 0, 4, 0}, AnchorEditAs::Absolute)));
}

}  // namespace
}  // namespace qx

/*
 * Builds display lists from small one-sheet workbooks and checks the fills, strokes, texts, line
 * positions and link regions in them. A test changes the model's styles and cells, turns an A1
 * range into the pixel rectangle of the view, builds the list and picks items out by type or by
 * their text. Order matters in the list: the background is the first item, so a cell's fill is
 * looked for from index 1 on. Unless a test sets other sizes, rows are 20 pixels high and columns
 * 64.01171875 wide, and the expected positions are multiples of these plus a padding of 2.
 */
#include "render/build.h"

#include <gtest/gtest.h>

#include "support.h"

namespace qx::render {
namespace {

using testing::add_format;
using testing::build;
using testing::items_of;
using testing::number;
using testing::one_sheet;
using testing::text;

// Measures the sheet as it stands, so row heights and column widths have to be set before the view
// is taken.
PixelRect range(const WorkbookModel& m, std::string_view a1) {
  return range_pixel_rect(m.sheets[0], m.styles, CellRange::parse_a1(a1).value());
}

// Gives the first item with exactly this text, or null when none was drawn. The pointer leads into
// the list, so it is good only while that list lives unchanged.
const TextItem* text_item(const DisplayList& l, std::string_view t) {
  for (const DisplayItem& i : l.items)
    if (const auto* x = std::get_if<TextItem>(&i); x && *x->text == t) return x;
  return nullptr;
}

TEST(DisplayList, BackgroundFirstAndLinesOfTheView) {
  WorkbookModel m = one_sheet();
  DisplayList l = build(m, range(m, "A1:B2"));
  const FillRect& bg = std::get<FillRect>(l.items[0]);
  EXPECT_EQ(*bg.color, "#ffffff");
  EXPECT_EQ(bg.width, l.width);
  // The row beginning exactly at the bottom edge is displayed too.
  EXPECT_EQ(l.row_lines, (std::vector<float>{0, 20, 40, 60}));
  // The same holds across: A, B and the column beginning at the right edge have four edges.
  EXPECT_EQ(l.column_lines.size(), 4u);
  // Without frozen panes the rows are consecutive, and no list of row numbers is given.
  EXPECT_FALSE(l.row_indexes);
  DisplayList outside = build(m, {0, 0, 10, 10}, 5);
  EXPECT_EQ(outside.items.size(), 1u);
  EXPECT_TRUE(outside.row_lines.empty());
}

TEST(DisplayList, FrozenRowsCoverTheScrolledStart) {
  WorkbookModel m = one_sheet();
  m.sheets[0].freeze_pane = FreezePane{2, 0, CellRef{2, 0}};
  DisplayList l = build(m, range(m, "D10:F20"));
  ASSERT_TRUE(l.row_indexes);
  EXPECT_EQ((*l.row_indexes)[0], 0u);
  EXPECT_EQ((*l.row_indexes)[1], 1u);
  // The view starts at row 10, index 9. The two frozen rows cover its first 40 pixels, which hide
  // indexes 9 and 10, so the first scrolled row to show is index 11.
  EXPECT_EQ((*l.row_indexes)[2], 11u);
  EXPECT_EQ(l.first_row, 0u);
  EXPECT_EQ(l.first_column, 3u);
  auto lines = items_of<StrokeLine>(l);
  // The separator is the last stroke, hence drawn over the grid, at the lower edge of two frozen
  // rows: 2 * 20 = 40.
  const StrokeLine& sep = lines.back();
  EXPECT_EQ(*sep.color, "#8a8a8a");
  EXPECT_EQ(sep.y1, 40);
  EXPECT_EQ(sep.width, 2);
  // Frozen rows taller than the view: no scrolled rows, no separator.
  m.sheets[0].freeze_pane = FreezePane{100, 0, CellRef{100, 0}};
  l = build(m, range(m, "A1:B3"));
  EXPECT_EQ(items_of<StrokeLine>(l).back().color->compare("#8a8a8a") != 0, true);
  // Three rows with their four edges: here no further row is added at the bottom edge, unlike in a
  // view that scrolls.
  EXPECT_EQ(l.row_lines.size(), 4u);
}

TEST(DisplayList, MergedRangeDrawsFromItsTopLeftCell) {
  WorkbookModel m = one_sheet();
  m.styles.fills = {Fill::solid_color(Color::rgb("#FFFF00"))};
  CellFormat f;
  f.fill = 0;
  const uint32_t yellow = add_format(m, f);
  Sheet& s = m.sheets[0];
  // Zero-based corners, so this is B2:C3: from 20 to 60 pixels down and two columns wide, starting
  // after column A.
  s.merges = {CellRange{{1, 1}, {2, 2}}};
  s.set_cell(1, 1, text("top", yellow));
  s.set_cell(2, 2, text("hidden"));
  DisplayList l = build(m, range(m, "A1:D4"));
  EXPECT_EQ(text_item(l, "hidden"), nullptr);
  auto fills = items_of<FillRect>(l);
  // The background and a single fill for the whole merged range, not one for each of its cells.
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_FLOAT_EQ(fills[1].x, 64.01171875f);
  EXPECT_FLOAT_EQ(fills[1].width, 2 * 64.01171875f);
  EXPECT_FLOAT_EQ(fills[1].height, 40);
  // No gridline crosses the range or runs along its filled edges; the grid goes on around it.
  const float left = 64.01171875f, right = 3 * 64.01171875f;
  size_t grid = 0;
  for (const StrokeLine& g : items_of<StrokeLine>(l)) {
    ++grid;
    // An upright line fails if it stands between the range's edges, these included, and overlaps
    // its height. The overlap is strict, so a piece that ends at 20 or begins at 60 passes. The
    // other branch tests level lines the same way.
    if (g.x1 == g.x2) EXPECT_FALSE(left <= g.x1 && g.x1 <= right && g.y1 < 60 && g.y2 > 20) << g.x1;
    else EXPECT_FALSE(20 <= g.y1 && g.y1 <= 60 && g.x1 < right && g.x2 > left) << g.y1;
  }
  // The range breaks the lines that meet it into pieces, so there are more strokes than row and
  // column lines together.
  EXPECT_GT(grid, l.row_lines.size() + l.column_lines.size());
  s.format.show_grid_lines = false;
  EXPECT_TRUE(items_of<StrokeLine>(build(m, range(m, "A1:D4"))).empty());
}

TEST(DisplayList, WrappedTextIsALineAnItemInsideItsCell) {
  WorkbookModel m = one_sheet();
  CellFormat wrap;
  wrap.alignment = Alignment{HorizontalAlignment::Center, VerticalAlignment::Center, true};
  Sheet& s = m.sheets[0];
  s.row_heights[0] = 90.0;  // 120 pixels
  s.set_cell(0, 0, text("one two three four five six", add_format(m, wrap)));
  s.set_cell(1, 0, text("words past the bottom of a row are not drawn at all", add_format(m, wrap)));
  DisplayList l = build(m, range(m, "A1:B2"));
  auto texts = items_of<TextItem>(l);
  std::vector<TextItem> first, second;
  // Row 1 ends at 120 pixels, so a baseline above that belongs to the first cell and the others to
  // the second.
  for (const TextItem& t : texts) (t.origin_y < 120 ? first : second).push_back(t);
  ASSERT_GE(first.size(), 2u);
  std::string joined;
  for (const TextItem& t : first) {
    joined += (joined.empty() ? "" : " ") + *t.text;
    EXPECT_FLOAT_EQ(t.box.width, 64.01171875f);
    // A centred line has its origin in the middle of the cell, half of 64.01171875.
    EXPECT_FLOAT_EQ(t.origin_x, 32.005859375f);
  }
  EXPECT_EQ(joined, "one two three four five six");
  const float step = first[1].origin_y - first[0].origin_y;
  // The text size is 11 points, or 14.67 pixels, and the baselines stand 2500 / 2048 of that
  // apart, about 17.9 pixels.
  EXPECT_NEAR(step, 2500.0f / 2048 * 11 * 1.3333334f, 1e-3);
  // Centred as a block on the row's middle.
  EXPECT_NEAR((first.front().origin_y + first.back().origin_y) / 2, 0.5f * (120 + 0.5f * 14.666667f), 1e-3);
  // Too many lines for 20 pixels: from the top, what reaches into the row.
  ASSERT_TRUE(second.size() == 1u || second.size() == 2u);
  EXPECT_NEAR(second[0].origin_y, 120 + 2 + 0.7f * 14.666667f, 1e-3);
}

TEST(DisplayList, ColumnStyleFillsEmptyRuns) {
  WorkbookModel m = one_sheet();
  m.styles.fills = {Fill::solid_color(Color::rgb("#00FF00"))};
  CellFormat f;
  f.fill = 0;
  const uint32_t green = add_format(m, f);
  Sheet& s = m.sheets[0];
  s.column_styles = {ColumnStyle{2, 2, green}};
  s.set_cell(2, 2, text("x"));
  DisplayList l = build(m, range(m, "A1:D5"));
  auto fills = items_of<FillRect>(l);
  // Rows 1-2 and 4-6 of column C as runs, then the stored cell's own fill from the column style.
  ASSERT_EQ(fills.size(), 4u);
  EXPECT_FLOAT_EQ(fills[1].height, 40);
  EXPECT_FLOAT_EQ(fills[2].y, 60);
  // The column's empty runs come before the stored cell, so this fill stands higher on the sheet
  // than the one before it. The cell has no format of its own and still gets the column's fill.
  EXPECT_FLOAT_EQ(fills[3].y, 40);
  EXPECT_FLOAT_EQ(fills[3].height, 20);
}

TEST(DisplayList, SharedBorderEdgeDrawnOnceFromTheTopOrLeftCell) {
  WorkbookModel m = one_sheet();
  m.styles.borders = {Border{std::nullopt, std::nullopt, std::nullopt, BorderEdge{BorderStyle::Thin}},
                      Border{std::nullopt, std::nullopt, BorderEdge{BorderStyle::Thick}, std::nullopt}};
  CellFormat bottom, top;
  bottom.border = 0;
  top.border = 1;
  Sheet& s = m.sheets[0];
  s.set_cell(0, 0, text("a", add_format(m, bottom)));
  s.set_cell(1, 0, text("b", add_format(m, top)));
  DisplayList l = build(m, range(m, "A1:B3"));
  std::vector<StrokeLine> borders;
  // Gridlines are strokes too; the colour picks out the borders, which are black when the edge
  // names no colour.
  for (const StrokeLine& line : items_of<StrokeLine>(l))
    if (*line.color == "#000000") borders.push_back(line);
  // A1 sets a thin lower edge and A2 a thick upper one on the same line at 20 pixels. Only one
  // stroke may come out, with the thick width of 3.
  ASSERT_EQ(borders.size(), 1u);
  EXPECT_EQ(borders[0].width, 3);
  EXPECT_EQ(borders[0].y1, 20);
}

TEST(DisplayList, CellTextsPlacedAndOverflowing) {
  WorkbookModel m = one_sheet();
  Sheet& s = m.sheets[0];
  s.set_cell(0, 0, text("a long text that runs on"));
  s.set_cell(0, 3, number(4));
  s.set_cell(1, 1, number(12.5));
  s.set_cell(2, 1, Cell{{}, CellValue::boolean(true), std::nullopt});
  s.set_cell(3, 2, text("right"));
  CellFormat right;
  right.alignment = Alignment{HorizontalAlignment::Right};
  s.set_cell(3, 2, text("right", add_format(m, right)));
  DisplayList l = build(m, range(m, "A1:E5"));
  const float col = 64.01171875f;
  const TextItem* a = text_item(l, "a long text that runs on");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->align, 0);
  EXPECT_FLOAT_EQ(a->origin_x, 2);
  // The text runs on over the empty B1 and C1 and stops at the number in D1, so its box is three
  // columns wide.
  EXPECT_FLOAT_EQ(a->box.width, 3 * col);
  EXPECT_NEAR(a->origin_y, 15.066667f, 1e-4);
  const TextItem* n = text_item(l, "12.5");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->align, 2);
  // A number is set against the right edge of column B less the padding, and its box stays one
  // column wide although A2 is empty.
  EXPECT_FLOAT_EQ(n->origin_x, 2 * col - 2);
  EXPECT_FLOAT_EQ(n->box.width, col);
  EXPECT_EQ(text_item(l, "TRUE")->align, 1);
  // Right-aligned text runs left over the empty A4 and B4.
  const TextItem* r = text_item(l, "right");
  EXPECT_FLOAT_EQ(r->box.x, 0);
  EXPECT_FLOAT_EQ(r->box.width, 3 * col);
  EXPECT_FLOAT_EQ(r->origin_x, 3 * col - 2);
}

// A number too wide for its cell is never drawn in part: General shows fewer digits (the texts
// LibreOffice shows in these widths), any other format fills the cell with "#".
TEST(DisplayList, NumbersTooWideForTheirCells) {
  struct Case {
    double value;
    // Null leaves the cell without a style, so the number is shown as General.
    const char* code;
    double width;  // characters as stored
    const char* shown;
  };
  const double six = 6.7109375;  // what an application stores for six characters
  const Case cases[] = {
      {4.31001341601234, nullptr, six, "4.31"},
      {126941.6, nullptr, six, "126942"},
      {123456789012345, nullptr, six, "1.2E+14"},
      {0.000123456789, nullptr, six, "0.0001"},
      {-9.99999999, nullptr, six, "-10"},
      {12345678, nullptr, six, "1.2E+07"},
      {99999.99999, nullptr, six, "100000"},
      {12.5, nullptr, six, "12.5"},
      {4.31001341601234, nullptr, 20, "4.310013416"},
      {126941.6, "#,##0.00 \"EUR\"", 8.43, "########"},
      {12.5, "#,##0.00 \"EUR\"", 12, "12.50 EUR"},
      {41275, "dd/mm/yyyy", six, "######"},
      {4.31001341601234, nullptr, 0.5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    WorkbookModel m = one_sheet();
    Sheet& s = m.sheets[0];
    std::optional<uint32_t> style;
    if (c.code) {
      m.styles.num_fmts.push_back({200, c.code});
      CellFormat f;
      // The id ties the cell format to the code added just above; both must carry the same number.
      f.num_fmt_id = 200;
      style = add_format(m, f);
    }
    s.column_widths[1] = c.width;
    // A1 and C1 stay empty, so a text would have room to run over; a number has to fit into B1 all
    // the same.
    s.set_cell(0, 1, number(c.value, style));
    DisplayList l = build(m, range(m, "A1:C1"));
    const auto texts = items_of<TextItem>(l);
    // At half a character not even one mark fits, and no text item is made at all.
    if (!*c.shown) {
      EXPECT_TRUE(texts.empty());
      continue;
    }
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(*texts[0].text, c.shown);
  }
}

TEST(DisplayList, VerticalAlignmentBaselines) {
  WorkbookModel m = one_sheet();
  Sheet& s = m.sheets[0];
  CellFormat top, centre;
  top.alignment = Alignment{std::nullopt, VerticalAlignment::Top};
  centre.alignment = Alignment{std::nullopt, VerticalAlignment::Center};
  s.set_cell(0, 0, text("top", add_format(m, top)));
  s.set_cell(0, 1, text("centre", add_format(m, centre)));
  DisplayList l = build(m, range(m, "A1:B1"));
  // The top baseline is the padding plus 0.7 of the text size, 2 + 10.27 = 12.27. The centred one
  // is the row's middle plus a quarter of it, 10 + 3.67 = 13.67.
  EXPECT_NEAR(text_item(l, "top")->origin_y, 12.266666f, 1e-4);
  EXPECT_NEAR(text_item(l, "centre")->origin_y, 13.666667f, 1e-4);
}

TEST(DisplayList, HyperlinksColourTheirCellsAndShowDisplayTexts) {
  WorkbookModel m = one_sheet();
  Sheet& s = m.sheets[0];
  s.set_cell(0, 0, text("site"));
  // The first link lies on a stored cell. The second covers B3, which has no cell, so its display
  // text is what gets drawn there.
  s.hyperlinks = {Hyperlink{CellRange{{0, 0}, {0, 0}}, "https://example.com"},
                  Hyperlink{CellRange{{2, 1}, {2, 1}}, std::nullopt, "Sheet1!A1", std::nullopt, "go"}};
  DisplayList l = build(m, range(m, "A1:C4"));
  const TextItem* site = text_item(l, "site");
  // The cell has no format, so both the theme colour and the underline come from the link.
  EXPECT_EQ(*site->color, m.styles.theme.colors[10]);
  EXPECT_EQ(site->underline, 1);
  const TextItem* go = text_item(l, "go");
  ASSERT_TRUE(go);
  EXPECT_EQ(go->size, 11);
  EXPECT_FLOAT_EQ(go->origin_x, 64.01171875f + 2);
  // Both links give a region, in the order in which the sheet lists them, so index 1 is the one
  // leading to a place in the workbook.
  ASSERT_EQ(l.link_regions.size(), 2u);
  EXPECT_EQ(*l.link_regions[1].location, "Sheet1!A1");
}

}  // namespace
}  // namespace qx::render

/*
 * Checks how the sizes stored in a sheet become pixel positions. sheet_geometry adds up column
 * widths and row heights into running offsets, and the edge, span and anchor lookups read their
 * positions from the result. The tests call it again after each change to the sheet, since a
 * geometry is a plain value computed from the sheet as it was. Row heights are in points and chart
 * extents in EMU, both turned into pixels at 96 to the inch, so a point is 4/3 of a pixel. The
 * last test scales a finished display list instead.
 */
#include "render/geometry.h"

#include <gtest/gtest.h>

#include "support.h"

namespace qx::render {
namespace {

using testing::add_format;
using testing::number;
using testing::one_sheet;

TEST(SheetGeometry, EmptySheetUsesDefaultsEverywhere) {
  WorkbookModel m = one_sheet();
  SheetGeometry g = sheet_geometry(m.sheets[0], m.styles);
  // The offsets have one entry more than there are sized columns, so an empty sheet keeps just the
  // starting 0. Edges beyond them go on in default steps: row 7 begins at 7 * 20 = 140.
  EXPECT_EQ(g.column_offsets, std::vector<float>{0});
  EXPECT_EQ(g.row_offsets, std::vector<float>{0});
  EXPECT_EQ(g.column_count, 0u);
  EXPECT_FLOAT_EQ(g.column_edge(3), 3 * 64.01171875f);
  EXPECT_FLOAT_EQ(g.row_edge(7), 140);
}

TEST(SheetGeometry, ColumnWidthsInCharacters) {
  WorkbookModel m = one_sheet();
  // A width for column 3 alone still sizes columns 0 to 3, which makes five offsets. Its width of
  // 0 hides it, so the last two offsets are equal.
  m.sheets[0].column_widths = {{3, 0}};
  SheetGeometry g = sheet_geometry(m.sheets[0], m.styles);
  EXPECT_EQ(g.column_count, 4u);
  EXPECT_EQ(g.column_offsets, (std::vector<float>{0, 64.01171875f, 128.0234375f, 192.03515625f, 192.03515625f}));
  m.sheets[0].column_widths = {{0, 10}, {1, 1}, {2, 8.43}};
  g = sheet_geometry(m.sheets[0], m.styles);
  // Ten characters take 75.00390625 pixels and one takes 12.00390625, so nine more characters add
  // 63 pixels, 7 for each. A width of 8.43 comes out the same as the default column.
  EXPECT_FLOAT_EQ(g.column_offsets[1], 75.00390625f);
  EXPECT_FLOAT_EQ(g.column_offsets[2] - g.column_offsets[1], 12.00390625f);
  EXPECT_FLOAT_EQ(g.column_offsets[3] - g.column_offsets[2], 64.01171875f);
}

TEST(SheetGeometry, AutomaticRowHeights) {
  EXPECT_EQ(natural_row_height(10), 12.5);
  EXPECT_EQ(natural_row_height(11), 14);
  EXPECT_EQ(natural_row_height(12), 15.5);
  EXPECT_EQ(natural_row_height(14), 18.5);
  EXPECT_EQ(natural_row_height(24), 33);

  WorkbookModel m = one_sheet();
  m.styles.fonts = {Font{std::string("Calibri"), 11.0}, Font{std::string("Calibri"), 12.0}};
  const uint32_t eleven = add_format(m, CellFormat{0u});
  const uint32_t twelve = add_format(m, CellFormat{1u});
  Sheet& s = m.sheets[0];
  s.set_cell(0, 0, number(1, eleven));
  s.set_cell(1, 0, number(1, twelve));
  SheetGeometry g = sheet_geometry(s, m.styles);
  // The 14 points of an 11-point font are about 18.67 pixels and the row stays at the 20-pixel
  // default; the 15.5 points of a 12-point font are about 20.67, and the row grows to that.
  EXPECT_FLOAT_EQ(g.row_edge(1), 20);
  EXPECT_FLOAT_EQ(g.row_edge(2) - g.row_edge(1), 15.5f * 4 / 3);

  // A declared default of 15 points over an 11-point Calibri: rows with cells take 14 points,
  // empty rows stay at 20 pixels, stored heights scale by 14/15.
  s.format.default_row_height = 15;
  s.row_heights = {{5, 30}};
  g = sheet_geometry(s, m.styles);
  EXPECT_FLOAT_EQ(g.row_edge(1), 14 * 4.0f / 3);
  EXPECT_FLOAT_EQ(g.row_edge(3) - g.row_edge(2), 20);
  // The stored 30 points become 30 * 14 / 15 = 28 points, about 37.33 pixels.
  EXPECT_FLOAT_EQ(g.row_edge(6) - g.row_edge(5), 28 * 4.0f / 3);

  // With custom_height the declared sizes hold as written: 15 points give 20 pixels and the stored
  // 30 give 40, without the 14/15 scaling.
  s.format.custom_height = true;
  g = sheet_geometry(s, m.styles);
  EXPECT_FLOAT_EQ(g.row_edge(1), 20);
  EXPECT_FLOAT_EQ(g.row_edge(6) - g.row_edge(5), 40);
  s.format.custom_height = false;
  s.format.zero_height = true;
  g = sheet_geometry(s, m.styles);
  // Rows 0 to 4 have no stored height and collapse to nothing, even rows 0 and 1, which hold
  // cells.
  EXPECT_FLOAT_EQ(g.row_edge(5), 0);
}

TEST(SheetGeometry, MultiRowMergeDoesNotSizeItsFirstRow) {
  WorkbookModel m = one_sheet();
  m.styles.fonts = {Font{std::string("Calibri"), 24.0}};
  const uint32_t big = add_format(m, CellFormat{0u});
  Sheet& s = m.sheets[0];
  s.set_cell(1, 0, number(1, big));
  s.merges = {CellRange{{1, 0}, {4, 0}}};
  // A 24-point font needs 33 points, or 44 pixels. The merge covers rows 1 to 4, so the row keeps
  // its 20 pixels; the merge below stays within row 1 and lets the font size it. The predicate has
  // to agree with the geometry in both cases.
  EXPECT_FLOAT_EQ(sheet_geometry(s, m.styles).row_edge(2) - sheet_geometry(s, m.styles).row_edge(1), 20);
  EXPECT_FALSE(cell_drives_row_height(s, m.styles, CellRef{1, 0}, big));
  s.merges = {CellRange{{1, 0}, {1, 3}}};
  EXPECT_FLOAT_EQ(sheet_geometry(s, m.styles).row_edge(2) - sheet_geometry(s, m.styles).row_edge(1), 44);
  EXPECT_TRUE(cell_drives_row_height(s, m.styles, CellRef{1, 0}, big));
}

// A cell without a format of its own takes its column's, in the geometry and in the predicate.
TEST(SheetGeometry, AnUnstyledCellTakesItsColumnsFont) {
  WorkbookModel m = one_sheet();
  m.styles.fonts = {Font{std::string("Calibri"), 11.0}, Font{std::string("Calibri"), 24.0}};
  add_format(m, CellFormat{0u});
  const uint32_t big = add_format(m, CellFormat{1u});
  Sheet& s = m.sheets[0];
  s.column_styles = {ColumnStyle{2, 3, big}};
  EXPECT_TRUE(cell_drives_row_height(s, m.styles, CellRef{1, 2}, std::nullopt));
  EXPECT_FALSE(cell_drives_row_height(s, m.styles, CellRef{1, 4}, std::nullopt));
  // An explicit format 0 wins over the column's, so passing 0 is not the same as passing no
  // format.
  EXPECT_FALSE(cell_drives_row_height(s, m.styles, CellRef{1, 2}, 0u));
  s.set_cell(1, 2, number(1, std::nullopt));
  const SheetGeometry g = sheet_geometry(s, m.styles);
  EXPECT_FLOAT_EQ(g.row_edge(2) - g.row_edge(1), 44);
}

TEST(SheetGeometry, OffsetIndexTouchesTheRowAtAnEdge) {
  WorkbookModel m = one_sheet();
  SheetGeometry g = sheet_geometry(m.sheets[0], m.styles);
  // The rectangle stops exactly on the edge between the first two rows and columns. The end
  // indexes are exclusive, so 2 means that the row and column beginning on that edge are included.
  GridSpan s = offset_index(g, {0, 0, 64.01171875f, 20});
  EXPECT_EQ(s.first_row, 0u);
  EXPECT_EQ(s.end_row, 2u);
  EXPECT_EQ(s.end_column, 2u);
  // Hidden rows map to the first visible row after them.
  m.sheets[0].row_heights = {{0, 0}, {1, 0}};
  g = sheet_geometry(m.sheets[0], m.styles);
  EXPECT_EQ(row_at(g, 0), 2u);
}

TEST(SheetGeometry, Anchors) {
  WorkbookModel m = one_sheet();
  SheetGeometry g = sheet_geometry(m.sheets[0], m.styles);
  // An EMU is 1/9525 of a pixel here, so 914400 by 457200 gives 96 by 48. With two frozen rows and
  // one frozen column, row 1 is frozen and column 1 is not.
  auto r = anchor_pixel_rect(ChartAnchor::one_cell({1, 0, 1, 0}, {914400, 457200}), g, 2, 1);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->x, 64.01171875);
  EXPECT_DOUBLE_EQ(r->y, 20);
  EXPECT_DOUBLE_EQ(r->width, 96);
  EXPECT_DOUBLE_EQ(r->height, 48);
  EXPECT_TRUE(r->in_frozen_rows);
  EXPECT_FALSE(r->in_frozen_columns);
  struct Case {
    ChartAnchor anchor;
    AnchorError error;
  };
  // Column 16383 is the last of the grid, so a chart 960 pixels wide starting there runs outside
  // it, while column 16384 is no cell at all. Two corners that coincide count as inverted.
  const Case cases[] = {
      {ChartAnchor::one_cell({16383, 0, 0, 0}, {9144000, 100}), AnchorError::OutsideGrid},
      {ChartAnchor::two_cell({2, 5, 2, 5}, {2, 5, 2, 5}, AnchorEditAs::TwoCell), AnchorError::InvertedCorners},
      {ChartAnchor::absolute({-1, 0}, {0, 0}), AnchorError::NegativeOffset},
      {ChartAnchor::one_cell({16384, 0, 0, 0}, {1, 1}), AnchorError::CellOutOfBounds},
      {ChartAnchor::one_cell({0, 0, 0, 0}, {0, 1}), AnchorError::NonPositiveExtent},
  };
  for (const Case& c : cases) {
    auto e = anchor_pixel_rect(c.anchor, g, 0, 0);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), c.error) << message(c.error);
  }
  EXPECT_EQ(message(AnchorError::NonFinite), "anchor does not resolve to finite pixel geometry");
}

TEST(SheetGeometry, ScalingMultipliesPixelsOnly) {
  DisplayList l;
  l.width = 100, l.height = 40;
  l.items.push_back(FillRect{0, 0, 100, 40, std::nullopt, shared_text("#ffffff")});
  TextItem t;
  t.align = 2, t.bold = 1, t.origin_x = 2, t.origin_y = 30, t.size = 11;
  t.color = shared_text("#000000");
  l.items.push_back(t);
  l.first_row = 3;
  // The list is moved in, so l must not be read afterwards. Sizes and positions double, but the
  // alignment code and the first row are not pixels and must stay 2 and 3.
  DisplayList s = scale_display_list(std::move(l), 2);
  EXPECT_EQ(s.width, 200);
  EXPECT_EQ(std::get<FillRect>(s.items[0]).height, 80);
  const TextItem& u = std::get<TextItem>(s.items[1]);
  EXPECT_EQ(u.size, 22);
  EXPECT_EQ(u.origin_x, 4);
  EXPECT_EQ(u.origin_y, 60);
  EXPECT_EQ(u.align, 2);
  EXPECT_EQ(*u.color, "#000000");
  EXPECT_EQ(s.first_row, 3u);
}

}  // namespace
}  // namespace qx::render

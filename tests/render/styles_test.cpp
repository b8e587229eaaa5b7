/*
 * Checks how a cell format turns into what a cell shows: its number format code, text, colour,
 * borders, fill and font. The tests fill a stylesheet in memory, add formats to it and read them
 * back by index, either directly or through a CellStyleCache made once the formats are in place.
 * The direct and the cached way must give the same text. The last two tests cover lookups that
 * need no workbook: merges found by cell, and summaries of axis bands.
 */
#include "render/styles.h"

#include <gtest/gtest.h>

#include "model/display.h"
#include "model/styles.h"
#include "render/view.h"
#include "support.h"

namespace qx::render {
namespace {

using testing::add_format;
using testing::number;
using testing::one_sheet;

TEST(CellStyles, NumberFormatCodes) {
  WorkbookModel m = one_sheet();
  Stylesheet& st = m.styles;
  st.num_fmts = {{164, "0.0"}, {14, "yyyy"}};
  // Each call appends a format of its own, so the id is looked up the way a cell does it, through
  // an index into cell_xfs.
  auto code = [&](uint16_t id) {
    CellFormat f;
    f.num_fmt_id = id;
    return styles::number_format_code(st, add_format(m, f));
  };
  // The built-in code for 14 wins over the "yyyy" declared above. The ids in the next check have
  // neither a built-in nor a declared code and fall back to General.
  EXPECT_EQ(code(14), "m/d/yy");
  for (uint16_t id : {5, 23, 100, 170}) EXPECT_EQ(code(id), "General") << id;
  EXPECT_EQ(code(164), "0.0");
  EXPECT_EQ(styles::number_format_code(st, std::nullopt), "General");
  // An index past the end of the formats gives General as well, just like a cell with no format.
  EXPECT_EQ(styles::number_format_code(st, 999), "General");
  EXPECT_FALSE(builtin_format_code(50));
  EXPECT_FALSE(builtin_format_code(5));
  EXPECT_EQ(*builtin_format_code(0), "General");
  CellFormat f;
  f.num_fmt_id = 164;
  // 2.25 is exact in binary, so this is a true tie and shows that halves round away from zero;
  // rounding to even would give 2.2.
  EXPECT_EQ(cell_display_text(st, false, number(2.25, add_format(m, f))), "2.3");
  EXPECT_EQ(cell_display_text(st, false, Cell{}), "");
}

// An id without a built-in code of its own (the locale's currency and accounting ids, 50 to 163)
// takes the code the workbook declares for it, and every door shows the same text.
TEST(CellStyles, DeclaredCodesOfIdsWithoutABuiltIn) {
  WorkbookModel m = one_sheet();
  Stylesheet& st = m.styles;
  st.num_fmts = {{100, "0.000"}, {44, "_(\"$\"* #,##0.00_)"}, {14, "yyyy"}, {2, "0.0000"}};
  auto format = [&](uint16_t id) {
    CellFormat f;
    f.num_fmt_id = id;
    return add_format(m, f);
  };
  const uint32_t declared = format(100);
  EXPECT_EQ(styles::number_format_code(st, declared), "0.000");
  EXPECT_EQ(styles::number_format_code(st, format(44)), "_(\"$\"* #,##0.00_)");
  EXPECT_EQ(styles::number_format_code(st, format(14)), "m/d/yy");
  // Id 2 keeps its two built-in decimals although the workbook declares four; a declaration counts
  // only where no built-in exists.
  EXPECT_EQ(styles::number_format_code(st, format(2)), "0.00");
  EXPECT_EQ(styles::number_format_code(st, format(101)), "General");
  const Cell cell = number(1.23456, declared);
  CellStyleCache cache(st);
  const SharedText black = shared_text("#000000");
  // 1.23456 rounds to 1.235 at three decimals, and the render, display and cached-style functions
  // must all arrive at it.
  EXPECT_EQ(cell_display_text(st, false, cell), "1.235");
  EXPECT_EQ(display::cell_display_text(st, false, cell), "1.235");
  EXPECT_EQ(*cell_display_value(*cache.style(declared), false, cell, black)->text, "1.235");
}

TEST(CellStyles, BordersFillsFontsAlignment) {
  WorkbookModel m = one_sheet();
  Stylesheet& st = m.styles;
  // Left, right, top, bottom.
  st.borders = {Border{BorderEdge{BorderStyle::Hair}, std::nullopt, BorderEdge{BorderStyle::Thick, Color::rgb("#FF0000")},
                       BorderEdge{BorderStyle::Double}}};
  st.fills = {Fill::solid_color(Color::rgb("#00FF00"))};
  st.fonts = {Font{std::string("Arial"), 9.0, true, false, false, true, Color::rgb("#0000FF")}};
  CellFormat f{0u, 0u, 0u, std::nullopt, Alignment{std::nullopt, std::nullopt, false, true}};
  const uint32_t i = add_format(m, f);
  CellStyleCache cache(st);
  const SharedStyle& s = cache.style(i);
  // The second lookup returns the same object, so cells with one format share one style.
  EXPECT_EQ(cache.style(i).get(), s.get());
  ASSERT_TRUE(s->borders);
  // A hair edge without a colour becomes a dotted black line of width 1. A thick edge differs only
  // in width, so its line style is left unset.
  EXPECT_EQ(*s->borders->left->line_style, "dotted");
  EXPECT_EQ(s->borders->left->width, 1);
  EXPECT_EQ(*s->borders->left->colour, "#000000");
  EXPECT_EQ(s->borders->top->width, 3);
  EXPECT_FALSE(s->borders->top->line_style);
  EXPECT_EQ(*s->borders->bottom->line_style, "double");
  EXPECT_FALSE(s->borders->right);
  EXPECT_EQ(*s->fill, "#00FF00");
  EXPECT_EQ(*s->font->family, "Arial");
  EXPECT_TRUE(s->font->bold && s->font->strike);
  EXPECT_TRUE(s->no_overflow);
  // An index beyond the formats still yields a style, one without a font.
  EXPECT_FALSE(cache.style(77)->font);
}

TEST(CellStyles, DisplayColourFromSectionThenFontThenDefault) {
  WorkbookModel m = one_sheet();
  Stylesheet& st = m.styles;
  st.fonts = {Font{std::nullopt, std::nullopt, false, false, false, false, Color::rgb("#123456")}, Font{}};
  st.num_fmts = {{164, "[Red]0;0"}};
  CellFormat coloured{0u};
  coloured.num_fmt_id = 164;
  CellFormat plain{1u};
  plain.num_fmt_id = 164;
  const uint32_t a = add_format(m, coloured), b = add_format(m, plain);
  CellStyleCache cache(st);
  const SharedText black = shared_text("#000000");
  auto colour = [&](uint32_t xf, double v) { return *cell_display_value(*cache.style(xf), false, number(v), black)->colour; };
  // The value picks the section: 5 takes the first, whose red beats the font's colour, and -5
  // takes the second, which names none, so the font decides. Where the font has no colour either,
  // the default passed in is used.
  EXPECT_EQ(colour(a, 5), "#FF0000");
  EXPECT_EQ(colour(a, -5), "#123456");
  EXPECT_EQ(colour(b, -5), "#000000");
  EXPECT_FALSE(cell_display_value(*cache.style(std::nullopt), false, testing::text(""), black));
}

TEST(CellLookups, SpanIndexesFindTheFirstCoveringItem) {
  const std::vector<CellRange> merges = {CellRange{{0, 0}, {99, 2}}, CellRange{{10, 1}, {10, 3}}};
  CellSpanIndex index = CellSpanIndex::merges(merges, 0, 50);
  // Cell (10, 1) lies in both merges and the earlier one in the list wins; (10, 3) is only in the
  // second, since the first ends at column 2.
  EXPECT_EQ(merge_at(index, merges, 10, 1), merges[0]);
  EXPECT_EQ(merge_at(index, merges, 10, 3), merges[1]);
  EXPECT_FALSE(merge_at(index, merges, 11, 3));
  const std::vector<CellRange> overlapping = {CellRange{{2, 0}, {2, 5}}, CellRange{{2, 1}, {3, 1}}};
  index = CellSpanIndex::merges(overlapping, 0, 50);
  EXPECT_EQ(merge_at(index, overlapping, 2, 1), overlapping[0]);
  EXPECT_EQ(merge_at(index, overlapping, 3, 1), overlapping[1]);
}

TEST(CellLookups, AxisSummariesAndFamilies) {
  std::vector<AxisBand> bands = {{0, 0, 0, 20, true}, {7, 20, 20, 40, false}, {8, 40, 40, 60, false}};
  EXPECT_EQ(*axis_indexes(bands), (std::vector<uint32_t>{0, 7, 8}));
  bands = {{3, 10, 10, 30, false}, {4, 30, 30, 50, false}};
  EXPECT_FALSE(axis_indexes(bands));
  // One line at the start of each band and one at the end of the last: starts 10 and 30, then 50.
  // No bands give no lines, not a lone closing one.
  EXPECT_EQ(axis_lines(bands), (std::vector<float>{10, 30, 50}));
  EXPECT_TRUE(axis_lines({}).empty());
  EXPECT_TRUE(is_renderable_chart_family("column"));
  EXPECT_TRUE(is_renderable_chart_family("bar"));
  // Family names are matched with their case.
  EXPECT_FALSE(is_renderable_chart_family("Column"));
  EXPECT_FALSE(is_renderable_chart_family(""));
}

}  // namespace
}  // namespace qx::render

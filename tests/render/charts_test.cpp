/*
 * Draws the first sheet of Excel workbooks from a shared corpus and checks the chart regions and
 * drawing items that come out. A corpus file becomes a WorkbookState, whose model, source parts,
 * render cache and calculation generation go to build_display_list. ChartSource holds pointers
 * into that state, so the state has to stay alive while the list is built. Null parts lead to a
 * placeholder, and a new calculation generation makes the cache load the chart again.
 */
#include "render/charts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "workbook/open.h"
#include "workbook/state.h"
#include "render/build.h"
#include "support.h"

namespace qx::render {
namespace {

std::unique_ptr<WorkbookState> open_corpus(const std::string& name) {
  std::ifstream in(std::string(QX_SHARED_DIR) + "/corpus/excel/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto opened = workbook::open_package(share_bytes(ss.str()), false, false, 0);
  EXPECT_TRUE(opened) << name;
  return std::move(opened).value();
}

Result<DisplayList, DisplayListError> draw(const WorkbookState& st, const std::vector<PackageEntry>* parts,
                                           PixelRect view = {0, 0, 1500, 900}) {
  return build_display_list(st.content.model(), 0, view,
                            ChartSource{&st.content.model(), parts, &st.caches.render, st.calc.model_generation()},
                            st.content.model().sheets[0].name);
}

// The reference points into the list, so the list must outlive it. With no region at all, at(0)
// throws instead of reading past the end.
const ChartRegion& only_region(const DisplayList& l) {
  EXPECT_EQ(l.chart_regions.size(), 1u);
  return l.chart_regions.at(0);
}

TEST(SheetCharts, DrawnChartsAndPlaceholders) {
  struct Case {
    const char* file;
    bool placeholder;
    // Only the end is compared: "categories" accepts a drawn chart whatever its counts, while ",
    // not shown" closes a placeholder's description.
    const char* description_end;
  };
  const Case cases[] = {
      {"chart_area01.xlsx", false, "categories"},
      // A scatter group's x and y value axes are its own pair, not a secondary axis.
      {"chart_scatter02.xlsx", false, "categories"},
      // Stacked columns and a logarithmic value axis.
      {"chart_column02.xlsx", false, "categories"},
      {"chart_axis17.xlsx", false, "categories"},
      // Upright groups on a second pair of axes are drawn against a value axis of their own;
      // horizontal bars and stock groups on two pairs are not.
      {"chart_combined09.xlsx", false, "combo chart, 2 series, 5 categories"},
      {"chart_column04.xlsx", false, "categories"},
      {"chart_combined05.xlsx", true, ", not shown"},
      {"chart_stock02.xlsx", true, ", not shown"},
  };
  for (const Case& c : cases) {
    auto st = open_corpus(c.file);
    auto l = draw(*st, &st->content.source().parts);
    ASSERT_TRUE(l) << c.file;
    const ChartRegion& r = only_region(*l);
    EXPECT_EQ(r.placeholder, c.placeholder) << c.file << ": " << r.description;
    EXPECT_TRUE(r.description.ends_with(c.description_end)) << c.file << ": " << r.description;
    EXPECT_TRUE(r.anchored);
    EXPECT_TRUE(r.label.starts_with("xl/drawings/drawing1.xml#0")) << r.label;
  }
}

TEST(SheetCharts, DescriptionAndPlaceholderWithoutASource) {
  auto st = open_corpus("chart_area01.xlsx");
  auto l = draw(*st, &st->content.source().parts);
  ASSERT_TRUE(l);
  EXPECT_EQ(only_region(*l).description, "Untitled chart, area chart, 2 series, 5 categories");
  // The first draw has already parsed this chart into the state's cache, yet a draw without parts
  // must still give the placeholder.
  auto bare = draw(*st, nullptr);
  ASSERT_TRUE(bare);
  const ChartRegion& r = only_region(*bare);
  EXPECT_TRUE(r.placeholder);
  EXPECT_EQ(r.description, "Chart, not shown");
  // The grey box and its four edges close the list.
  const auto fills = testing::items_of<FillRect>(*bare);
  EXPECT_EQ(*fills.back().color, "#f2f2f2");
  EXPECT_EQ(*std::get<StrokeLine>(bare->items.back()).color, "#bfbfbf");
}

TEST(SheetCharts, ParsedChartsComeFromTheRenderCache) {
  auto st = open_corpus("chart_area01.xlsx");
  ASSERT_TRUE(draw(*st, &st->content.source().parts));
  ASSERT_TRUE(draw(*st, &st->content.source().parts));
  EXPECT_EQ(st->caches.render.loads, 1u);
  // The generation passed by draw() moves on here, so the third draw loads again and the count
  // goes from 1 to 2, though the chart itself is unchanged.
  st->calc.count_model_change();
  ASSERT_TRUE(draw(*st, &st->content.source().parts));
  EXPECT_EQ(st->caches.render.loads, 2u);
}

TEST(SheetCharts, FramesOutsideTheViewAreSkippedAndTheBudgetBounds) {
  auto st = open_corpus("chart_area01.xlsx");
  auto l = draw(*st, &st->content.source().parts, {5000, 5000, 100, 100});
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->chart_regions.empty());
  // Charts past the budget are placeholders; the ones before them are drawn.
  Sheet& s = st->content.mutable_model().sheets[0];
  // Copied first, because assign() must not be given a reference to an element it is about to
  // replace.
  const ChartFrame frame = s.chart_frames.at(0);
  s.chart_frames.assign(2000, frame);
  auto many = draw(*st, &st->content.source().parts);
  ASSERT_TRUE(many);
  ASSERT_EQ(many->chart_regions.size(), 2000u);
  EXPECT_FALSE(many->chart_regions.front().placeholder);
  EXPECT_TRUE(many->chart_regions.back().placeholder);
  EXPECT_EQ(many->chart_regions.back().description, "Chart, not shown");
  // The allowance above the budget is 20000 items: five for each of 2000 frames, as a placeholder
  // has one box and four edges, and a flat 10000.
  EXPECT_LE(many->items.size(), kRenderOpBudget + 5 * 2000 + 10000);
}

TEST(SheetCharts, ContentHashIsSipHashOverBytesAndCount) {
  EXPECT_NE(content_hash("a"), content_hash("b"));
  // The explicit length makes a view of one zero byte; from the literal alone the view would be
  // empty and the two hashes equal.
  EXPECT_NE(content_hash(""), content_hash(std::string_view("\0", 1)));
  EXPECT_EQ(content_hash("chart"), content_hash("chart"));
}

}  // namespace
}  // namespace qx::render

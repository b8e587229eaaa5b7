// Point lookups and per-point reads, bar widths and category totals, and the axes of a group.
#include <gtest/gtest.h>

#include <cmath>

#include "support.h"

namespace qx::geometry {
namespace {

// A view with no index applies to every point that no earlier view has claimed.
PointView indexed(std::optional<uint64_t> index) {
  PointView p;
  p.index = index;
  return p;
}

TEST(Points, TheApplicablePointView) {
  SeriesView s;
  // Index 3 appears twice, and the first entry wins. The checks compare addresses: a lookup points
  // into `points`, so that vector must not be reallocated while the lookup is in use.
  s.points = {indexed(3), indexed(1), indexed(3)};
  PointBudget budget;
  PointLookup l = point_lookup(s, budget);
  EXPECT_EQ(l.applicable(3), &s.points[0]);
  EXPECT_EQ(l.applicable(1), &s.points[1]);
  EXPECT_EQ(l.applicable(2), nullptr);

  SeriesView d;
  // Order decides between an indexed view and the one without an index. Point 5 comes before it
  // and keeps its own view; point 2 comes after it and is covered, just like 7, which has none.
  d.points = {indexed(5), indexed(std::nullopt), indexed(2)};
  l = point_lookup(d, budget);
  EXPECT_EQ(l.applicable(5), &d.points[0]);
  EXPECT_EQ(l.applicable(2), &d.points[1]);
  EXPECT_EQ(l.applicable(7), &d.points[1]);
}

TEST(Points, Budgets) {
  SeriesView big, next;
  // The views are charged for even though they all share one index and collapse into a single
  // pair. They use up the budget, so the next series finds no view at all.
  big.points.resize(300000, indexed(1));
  next.points.resize(10, indexed(1));
  PointBudget budget;
  EXPECT_EQ(point_lookup(big, budget).pairs.size(), 1u);
  EXPECT_EQ(budget.point_views, 0u);
  EXPECT_FALSE(point_lookup(next, budget).applicable(1));

  std::vector<SeriesView> many(1200);
  PointBudget fresh;
  // At most 1024 series get a lookup. The count is kept in the budget, so a second call with the
  // same one gets none.
  EXPECT_EQ(point_lookups(many, fresh).size(), 1024u);
  EXPECT_TRUE(point_lookups(many, fresh).empty());
}

TEST(Points, ValuesColoursMarkersAndLines) {
  const std::vector<double> values = {4, NAN, 6};
  SeriesView s;
  s.values = values;
  s.points = {indexed(0), indexed(2)};
  // Point 0 has 4 in the series but NaN as its override. Point 1 is NaN in the series itself, and
  // point 3 lies past its end: all three have no value.
  s.points[0].value = NAN;
  s.points[1].fill_color = "FF0000";
  s.points[1].marker = MarkerView{100, kSymbolNone};
  PointBudget budget;
  const PointLookup l = point_lookup(s, budget);
  EXPECT_FALSE(point_value(l, 0));  // the override wins even when it is not a number
  EXPECT_FALSE(point_value(l, 1));
  EXPECT_EQ(point_value(l, 2), 6);
  EXPECT_FALSE(point_value(l, 3));
  EXPECT_EQ(point_color(l, 2, 0), "#FF0000");
  // With no fill on the point and no colour on the series, a built-in colour is used. Setting the
  // series colour afterwards shows through the same lookup, which reads the series again each
  // time.
  EXPECT_EQ(point_color(l, 1, 9), "#ED7D31");
  s.color = "00FF00";
  EXPECT_EQ(point_color(l, 1, 9), "#00FF00");

  // Marker sizes are points turned into pixels by 4/3. Without one it is 7, so 9.333; the 100 of
  // point 2 is held to 72, so 96; the 1 below is raised to 2, so 2.667.
  EXPECT_NEAR(marker_size(l, 0), 9.333, 1e-3);
  EXPECT_DOUBLE_EQ(marker_size(l, 2), 96);
  s.marker = MarkerView{1, kSymbolAuto};
  EXPECT_NEAR(marker_size(l, 0), 2.667, 1e-3);
  EXPECT_EQ(marker_symbol(l, 0, 9), kSymbolSquare);
  // Point 2 has a marker of its own with kSymbolNone, which goes ahead of the automatic symbol of
  // the series.
  EXPECT_EQ(marker_symbol(l, 2, 0), kNoSymbol);
  s.marker = std::nullopt;
  EXPECT_EQ(marker_symbol(l, 0, 0), kSymbolDiamond);

  // Widths are in EMU, 9525 to the pixel, and held between 1 and 16 pixels: 1000 is about 0.1 and
  // becomes 1, 500000 is about 52 and becomes 16.
  for (auto [width, pixels] : {std::pair{3.0 * 9525, 3.0}, {1000.0, 1.0}, {500000.0, 16.0}}) {
    s.line = LineProps{width, std::nullopt, false};
    EXPECT_EQ(line_width(s), pixels);
  }
  s.line = LineProps{std::nullopt, std::nullopt, false};
  EXPECT_EQ(line_width(s), 2);
  s.line->no_fill = true;
  EXPECT_FALSE(line_width(s));
}

TEST(Points, CategoryTextsFallBackToThePointNumber) {
  const std::vector<std::string> a = {"a0", "a1"}, b = {"b0", "b1", "b2", "b3", ""};
  std::vector<SeriesView> s(2);
  s[0].categories = a;
  s[1].categories = b;
  PointBudget budget;
  const std::vector<PointLookup> l = point_lookups(s, budget);
  // The first series that reaches the point supplies the text: `a` has two entries, so point 3
  // comes from `b`. An empty text still counts as found, and point 6, past both lists, gets its
  // number counted from 1.
  EXPECT_EQ(category_text(l, 1), "a1");
  EXPECT_EQ(category_text(l, 3), "b3");
  EXPECT_EQ(category_text(l, 4), "");
  EXPECT_EQ(category_text(l, 6), "7");
}

TEST(Points, BarWidthsAndTotals) {
  std::vector<SeriesView> three(3), two(2);
  testing::Group g(std::move(three));
  BarLayout b = bar_layout(g.group, 4, 400);
  EXPECT_DOUBLE_EQ(b.band, 100);
  // The default gap is 1.5 bars, so a band of 100 holds 3 + 1.5 bars of 22.22. Half the gap, 0.75
  // bars or 16.67, goes before the first.
  EXPECT_NEAR(b.bar, 22.22, 0.01);
  EXPECT_NEAR(b.first_offset, 16.67, 0.01);
  EXPECT_NEAR(b.series_step, 22.22, 0.01);

  GroupView overlap;
  overlap.overlap = -50;
  testing::Group g2(std::move(two));
  g2.group.group = &overlap;
  b = bar_layout(g2.group, 1, 100);
  // An overlap of -50 leaves half a bar between neighbours, so the step is 1.5 bars.
  EXPECT_NEAR(b.series_step, 1.5 * b.bar, 1e-9);

  GroupView gaps;
  gaps.gap_width = 800;
  std::vector<SeriesView> one(1);
  testing::Group g3(std::move(one));
  g3.group.group = &gaps;
  // A gap of 500 is five bars, so 60 / (1 + 5) = 10. A negative gap counts as 0 and the bar fills
  // the band.
  EXPECT_NEAR(bar_layout(g3.group, 1, 60).bar, 10, 1e-9);  // 800 counts as 500
  gaps.gap_width = -5;
  EXPECT_NEAR(bar_layout(g3.group, 1, 60).bar, 60, 1e-9);
  // The band is only 0.01 wide here, but a bar is never thinner than half a pixel.
  EXPECT_DOUBLE_EQ(bar_layout(g3.group, 1000, 10).bar, 0.5);

  const std::vector<double> v1 = {3}, v2 = {-4};
  std::vector<SeriesView> s(3);
  s[0].values = v1;
  s[1].values = v2;
  testing::Group totals(std::move(s));
  // Totals add magnitudes, |3| + |-4|, and the series without values adds nothing.
  EXPECT_EQ(category_total(totals.group.lookups, 0), 7);
  // With no value at all the sign bit is set. Comparing with 0 could not show that for a negative
  // zero.
  EXPECT_TRUE(std::signbit(category_total(totals.group.lookups, 1)));
}

AxisView axis(std::string_view id, AxisKind kind) {
  AxisView a;
  a.id = id;
  a.kind = kind;
  return a;
}

TEST(Points, AxesOfAGroup) {
  ChartView chart;
  chart.family = "column";
  chart.axes = {axis("10", AxisKind::Category), axis("20", AxisKind::Value), axis("30", AxisKind::Value),
                axis("40", AxisKind::Value), axis("40", AxisKind::Category)};
  GroupView g;
  g.axis_ids = {"10", "20"};
  EXPECT_EQ(group_value_axes(chart, g).second, &chart.axes[1]);
  EXPECT_EQ(group_category_axis(chart.axes, g.axis_ids), &chart.axes[0]);
  g.axis_ids = {"20", "30"};
  // Two value axes leave it unclear which one a column group means, so it gets neither.
  EXPECT_FALSE(group_value_axes(chart, g).second);
  g.axis_ids = {"40", "20"};  // 40 names two axes and is passed over
  EXPECT_EQ(group_value_axes(chart, g).second, &chart.axes[1]);
  EXPECT_FALSE(group_category_axis(chart.axes, g.axis_ids));

  g.family = "scatter";
  g.axis_ids = {"20", "30"};
  using Pair = std::pair<const AxisView*, const AxisView*>;
  // For a scatter group the pair is the x axis and then the y axis, in the order of the ids.
  // Naming one axis twice gives neither, a single id fills only the first place, and a category
  // axis cannot be the x axis.
  EXPECT_EQ(group_value_axes(chart, g), Pair(&chart.axes[1], &chart.axes[2]));
  g.axis_ids = {"20", "20"};
  EXPECT_EQ(group_value_axes(chart, g), Pair(nullptr, nullptr));
  g.axis_ids = {"20"};
  EXPECT_EQ(group_value_axes(chart, g), Pair(&chart.axes[1], nullptr));
  g.axis_ids = {"10", "20"};
  EXPECT_EQ(group_value_axes(chart, g).first, nullptr);
}

}  // namespace
}  // namespace qx::geometry

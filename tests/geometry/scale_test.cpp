// Axis scales and ticks on the cases that pin their rules; the Python model checks a table.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/scale.h"
#include "support.h"

namespace qx::geometry {
namespace {

// Pins down axis ranges, steps, tick lists and value-to-pixel mapping on small literal inputs.
// Series keeps its number vectors beside the views built from them and prepares a plot group over
// those views. The tests ask that group for a scale, compare its range and step exactly, then pass
// scales to the tick and mapping functions.
struct Series {
  std::vector<std::vector<double>> values, xs;
  std::vector<SeriesView> views;
  std::unique_ptr<testing::Group> g;
  Series(std::vector<std::vector<double>> v, std::vector<std::vector<double>> x = {}) : values(std::move(v)), xs(std::move(x)) {
    for (size_t i = 0; i < values.size(); ++i) {
      SeriesView s;
      s.values = values[i];
      if (i < xs.size()) s.x_values = xs[i];
      views.push_back(s);
    }
    g = std::make_unique<testing::Group>(views);
  }
  PlotGroup& group() { return g->group; }
};

TEST(Scale, ValueScales) {
  Series a({{3, 7, 12}});
  AxisScale s = value_scale(a.group());
  EXPECT_EQ(s.min, 0);
  EXPECT_EQ(s.max, 14);
  EXPECT_EQ(s.step, 2);
  // Steps of 2 from 0 to 14 make eight ticks, with both ends counted.
  EXPECT_EQ(tick_values(s, std::nullopt).size(), 8u);

  Series b({{-5, -20}});
  s = value_scale(b.group());
  EXPECT_EQ(s.min, -25);
  EXPECT_EQ(s.max, 0);
  // Negative zero compares equal to 0, so only the sign bit can tell them apart.
  EXPECT_FALSE(std::signbit(s.max));
  EXPECT_EQ(s.step, 5);

  AxisView fixed;
  fixed.min = 0, fixed.max = 100, fixed.major_unit = 25;
  b.group().value_axis = &fixed;
  s = value_scale(b.group());
  EXPECT_EQ(tick_values(s, fixed.major_unit), (std::vector<double>{0, 25, 50, 75, 100}));
}

TEST(Scale, XScales) {
  Series same({{1, 2, 3}}, {{5, 5, 5}});
  AxisScale s = x_value_scale(same.group(), 400);
  EXPECT_EQ(s.min, 0);
  EXPECT_EQ(s.max, 1);
  // The value 5 lies beyond the fallback range of 0 to 1, so it is clamped to the right end, 0 +
  // 100.
  EXPECT_DOUBLE_EQ(map_horizontal(s, 0, 100, 5), 100);
  Series negative({{1}}, {{-3}});
  s = x_value_scale(negative.group(), 400);
  EXPECT_EQ(s.min, -3);
  EXPECT_EQ(s.max, -2);

  std::vector<double> xs, ys;
  for (int i = 0; i <= 95; ++i) xs.push_back(i), ys.push_back(1);
  Series wide({ys}, {xs});
  s = x_value_scale(wide.group(), 400);
  EXPECT_EQ(s.step, 10);
  EXPECT_EQ(s.max, 100);
  // The same data in a quarter of the width gets a coarser step, 20 instead of 10.
  s = x_value_scale(wide.group(), 100);
  EXPECT_EQ(s.step, 20);
  EXPECT_EQ(s.max, 100);
}

TEST(Scale, TicksAndMapping) {
  // A step of 0.0001 would need 10001 ticks here; the list falls back to quarters of the range.
  EXPECT_EQ(tick_values({0, 1, 0.0001, false}, std::nullopt), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  EXPECT_EQ(tick_values({0, 1000, 1, false}, std::nullopt).size(), 5u);
  EXPECT_EQ(tick_values({0, 10, 1, false}, 2.5).size(), 5u);
  const AxisScale s{0, 10, 1, false};
  EXPECT_DOUBLE_EQ(map_horizontal(s, 5, 100, 15), 105);
  EXPECT_DOUBLE_EQ(map_horizontal(s, 5, 100, -3), 5);
  EXPECT_DOUBLE_EQ(map_horizontal(s, 5, 100, NAN), 5);
  const AxisScale r{0, 10, 1, true};
  EXPECT_DOUBLE_EQ(map_vertical(r, 5, 100, 10), 105);
  EXPECT_DOUBLE_EQ(axis_fraction({0, 100, 10, true}, 25), 0.75);
  // 150 is clamped to 100 first, and the reversed axis then turns fraction 1 into 0.
  EXPECT_DOUBLE_EQ(axis_fraction({0, 100, 10, true}, 150), 0);
}

}  // namespace
}  // namespace qx::geometry

// Axis furniture: label margins, gridlines, tick labels and marks, axis lines, titles, category
// labels and x labels.
#include <gtest/gtest.h>

#include "geometry/scale.h"
#include "geometry/text.h"
#include "support.h"

namespace qx::geometry {
namespace {

using testing::Capture;

// A one-series group for the tests to adjust. The values 3, 7 and 12 give the ticks 0 to 14 in
// steps of 2; the eight ticks counted throughout the tests rest on them. The series view is
// completed before the Group is built from it, so later changes go through g or group().
struct Chart {
  std::vector<double> values = {3, 7, 12};
  std::vector<std::string> categories;
  std::vector<SeriesView> views;
  std::unique_ptr<testing::Group> g;
  explicit Chart(std::string_view family = "column", std::vector<std::string> cats = {})
      : categories(std::move(cats)) {
    SeriesView s;
    s.values = values;
    s.categories = categories;
    views.push_back(s);
    g = std::make_unique<testing::Group>(views, family);
  }
  PlotGroup& group() { return g->group; }
};

// Expected label width at size 10, the size that applies when neither an axis nor the chart style
// sets another.
double width10(std::string_view text) { return label_width(text, 10, 0); }

TEST(Axes, LabelMargins) {
  // Without a group the margins fall back to fixed minimums, which the later cases build on.
  const LabelMargins none = measure_axis_labels(nullptr, 400);
  EXPECT_EQ(none.left, 14.1);
  EXPECT_EQ(none.top, 4.6);
  EXPECT_EQ(none.right, 4.6);
  EXPECT_EQ(none.bottom, 14.1);
  EXPECT_EQ(none.overhang, 0);

  Chart c;
  LabelMargins m = measure_axis_labels(&c.group(), 400);
  EXPECT_DOUBLE_EQ(m.left, width10("14") + 9.5 + 6 + 7);  // ticks 0 to 14
  EXPECT_EQ(m.top, 4.6);
  EXPECT_DOUBLE_EQ(m.bottom, 10 + 6 + 7 + 9.5);
  AxisView value, category;
  value.kind = AxisKind::Value;
  value.text_props.size = 9;  // 12 px
  c.group().value_axis = &value;
  c.group().category_axis = &category;
  EXPECT_DOUBLE_EQ(measure_axis_labels(&c.group(), 400).top, 5.3);
  // A deleted axis gives up the room for its labels, but its title still needs space: 14.1 + 1.4 *
  // 12 = 30.9 on the left. The empty category title adds nothing, so the bottom returns to its
  // minimum.
  value.deleted = category.deleted = true;
  c.group().value_axis_title = "Amount";
  c.group().category_axis_title = "";
  m = measure_axis_labels(&c.group(), 400);
  EXPECT_DOUBLE_EQ(m.left, 14.1 + 1.4 * 12);
  EXPECT_EQ(m.bottom, 14.1);

  // The category with the most lines sets the height: two lines take 22 instead of 10, so the
  // bottom margin is 44.5 instead of 32.5.
  Chart lines("column", {"one", "two\nlines"});
  EXPECT_DOUBLE_EQ(measure_axis_labels(&lines.group(), 400).bottom, 2.2 * 10 + 6 + 7 + 9.5);

  // Bars swap the sides: the widest category sets the left margin and the tick labels run along
  // the bottom. The last of them, "14", is centred on the plot's right edge, so half its width is
  // added on the right.
  Chart bars("bar", {"Wednesday", " Q1 "});
  m = measure_axis_labels(&bars.group(), 400);
  EXPECT_DOUBLE_EQ(m.left, width10("Wednesday") + 9.5 + 6 + 7);
  EXPECT_DOUBLE_EQ(m.overhang, width10("14") / 2);
  EXPECT_DOUBLE_EQ(m.right, 4.6 + m.overhang);
  EXPECT_DOUBLE_EQ(m.bottom, 10 + 6 + 7 + 9.5);
}

TEST(Axes, ScatterOverhangUsesTheChartStyle) {
  // Data up to 95 puts the last tick at 100, the label whose half width is expected.
  std::vector<double> xs = {0, 95};
  Chart c("scatter");
  c.g->series[0].x_values = xs;
  PointBudget budget;
  // Built from the series, so it has to follow the assignment of x_values.
  c.group().lookups = point_lookups(c.g->series, budget);
  c.g->style.size = 20;
  EXPECT_DOUBLE_EQ(measure_axis_labels(&c.group(), 400).overhang, label_width("100", 20, 0) / 2);
}

// Spans x from 50 to 450 and y from 20 to 220, the edges expected below. The last number enters
// the position of the category title: 50 - 40 + 4 = 14.
const PlotRect kPlot{50, 20, 400, 200, 40};

TEST(Axes, ValueAxisWithoutAxisRecords) {
  Chart c;
  Capture cap;
  draw_value_axis(cap.sink, c.group(), kPlot);
  const auto lines = cap.all<LineOp>();
  // Eight gridlines, one per tick, then the left and bottom axis lines. The order matters, as
  // later drawing covers earlier, and the indexes below depend on it.
  ASSERT_EQ(lines.size(), 8u + 2u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(lines[i].color, "#D9D9D9");
    EXPECT_EQ(lines[i].width, 0.5);
    EXPECT_EQ(lines[i].x1, 50);
    EXPECT_EQ(lines[i].x2, 450);
  }
  EXPECT_EQ(lines[0].y1, 20);  // the largest tick first
  EXPECT_EQ(lines[8].color, "#666666");
  EXPECT_EQ(lines[8].x1, 50);
  EXPECT_EQ(lines[9].y1, 220);
  EXPECT_EQ(cap.texts(), (std::vector<std::string>{"14", "12", "10", "8", "6", "4", "2", "0"}));
  // Right-aligned by their measured width, ending 0.6 s + 7 left of the plot.
  const TextOp label = cap.all<TextOp>()[0];
  // At size 10 the gap is 6 + 7 = 13, so the labels end at 37.
  EXPECT_DOUBLE_EQ(label.x + label.max_width, 50 - 13);
  EXPECT_DOUBLE_EQ(label.y, 20 + 2.5);
}

TEST(Axes, TickMarksGridlinesAndAxisLines) {
  struct Case {
    const char* mark;
    double from, to;
  };
  for (Case k : {Case{"out", 43, 50}, Case{"in", 57, 50}, Case{"cross", 46.5, 53.5}}) {
    Chart c;
    AxisView a;
    a.kind = AxisKind::Value;
    a.tick_mark_major = k.mark;
    a.major_gridlines = true;
    // The gridlines are switched on but have no fill, which leaves the tick marks as the first
    // eight lines.
    a.major_gridline_props = LineProps{std::nullopt, std::nullopt, true};
    c.group().value_axis = &a;
    Capture cap;
    draw_value_axis(cap.sink, c.group(), kPlot);
    const auto lines = cap.all<LineOp>();
    ASSERT_EQ(lines.size(), 8u + 2u) << k.mark;  // tick marks and axis lines, no gridlines
    // Compared through min and max, so either drawing direction of a mark passes.
    EXPECT_DOUBLE_EQ(std::min(lines[0].x1, lines[0].x2), std::min(k.from, k.to)) << k.mark;
    EXPECT_DOUBLE_EQ(std::max(lines[0].x1, lines[0].x2), std::max(k.from, k.to)) << k.mark;
    EXPECT_EQ(cap.texts().size(), 8u);
  }

  Chart c;
  AxisView a;
  a.kind = AxisKind::Value;
  // Deleting the axis removes labels and tick marks, but the gridlines and the axis line remain.
  a.deleted = true;
  a.major_gridlines = true;
  a.tick_mark_major = "out";
  a.minor_gridlines = true;
  // Widths are in EMU, 9525 to the pixel. Half a pixel is raised to 1, and the 40 of the category
  // axis below is cut to 16.
  a.line_props = LineProps{0.5 * 9525, std::string_view("#FF0000"), false};
  AxisView category;
  category.line_props = LineProps{40 * 9525, std::nullopt, false};
  c.group().value_axis = &a;
  c.group().category_axis = &category;
  Capture cap;
  draw_value_axis(cap.sink, c.group(), kPlot);
  EXPECT_TRUE(cap.texts().empty());
  auto lines = cap.all<LineOp>();
  ASSERT_EQ(lines.size(), 8u + 2u);  // no minor gridlines without a minor unit
  EXPECT_EQ(lines[8].color, "#FF0000");
  EXPECT_EQ(lines[8].width, 1);
  EXPECT_EQ(lines[9].width, 16);
  // The group points at these axis views, so changing them is enough. Minor lines fall on every
  // unit from 0 to 14, major ticks included, which makes 15; they come first, followed by the 8
  // major lines and the one axis line that still has a fill.
  a.minor_unit = 1;
  category.line_props->no_fill = true;
  Capture minor;
  draw_value_axis(minor.sink, c.group(), kPlot);
  lines = minor.all<LineOp>();
  EXPECT_EQ(lines.size(), 15u + 8u + 1u);
  EXPECT_EQ(lines[0].width, 0.25);
}

TEST(Axes, HorizontalBarAxes) {
  Chart c("bar");
  AxisView category;
  category.line_props = LineProps{std::nullopt, std::string_view("#00FF00"), false};
  c.group().category_axis = &category;
  c.group().value_axis_title = "Amount";
  c.group().category_axis_title = "Region";
  Capture cap;
  draw_value_axis(cap.sink, c.group(), kPlot);
  const auto lines = cap.all<LineOp>();
  // Ticks run from the largest down, so the first line stands at the right edge.
  EXPECT_EQ(lines[0].x1, 450);  // vertical gridline at the largest tick
  EXPECT_EQ(lines[0].y1, 20);
  EXPECT_EQ(lines[8].color, "#00FF00");  // the left edge in the category axis's style
  EXPECT_EQ(lines[9].color, "#666666");
  const auto texts = cap.all<TextOp>();
  EXPECT_TRUE(texts[0].centred);
  EXPECT_DOUBLE_EQ(texts[0].x + texts[0].max_width / 2, 450);
  // The eight tick labels take indexes 0 to 7; the value title follows, then the category title.
  EXPECT_EQ(texts[8].text, "Amount");
  EXPECT_DOUBLE_EQ(texts[8].y, 220 + 26 + 7);
  EXPECT_EQ(texts[9].text, "Region");
  EXPECT_DOUBLE_EQ(texts[9].x, 50 - 40 + 4);
}

TEST(Axes, CategoryLabels) {
  Chart c("line", {"a", "b", "c", "d", "e"});
  // Returns the centre of each label and the width given to the first one, or 0 when nothing is
  // drawn.
  auto centres = [&](const PlotGroup& g) {
    Capture cap;
    draw_category_labels(cap.sink, g, {0, 0, 400, 100, 0});
    std::vector<double> out;
    for (const TextOp& t : cap.all<TextOp>()) out.push_back(t.x + t.max_width / 2);
    return std::pair(out, cap.all<TextOp>().empty() ? 0.0 : cap.all<TextOp>()[0].max_width);
  };
  // Five categories share 400 px in slots of 80, with each label in the middle of its slot.
  EXPECT_EQ(centres(c.group()).first, (std::vector<double>{40, 120, 200, 280, 360}));
  EXPECT_EQ(centres(c.group()).second, 80);
  AxisView mid;
  // With "midCat" the categories sit on the ticks, so the first and last reach the plot's edges
  // and the step is 400 / 4 = 100.
  mid.cross_between = "midCat";
  c.group().value_axis = &mid;
  EXPECT_EQ(centres(c.group()).first, (std::vector<double>{0, 100, 200, 300, 400}));
  c.group().value_axis = nullptr;
  CategoryPlan forty;
  // Forty slots are 10 px each, yet a label still gets 32.
  forty.slots = 40;
  c.group().categories = std::make_shared<const CategoryPlan>(forty);
  EXPECT_EQ(centres(c.group()).second, 32);
  c.group().categories = nullptr;

  // Each line of a label is drawn as its own text, 12 px apart. The chart has three values but one
  // category, so the other two points are labelled by their position, 2 and 3.
  Chart two("line", {"North\nregion"});
  Capture cap;
  draw_category_labels(cap.sink, two.group(), {0, 0, 400, 100, 0});
  const auto t = cap.all<TextOp>();
  ASSERT_EQ(cap.texts(), (std::vector<std::string>{"North", "region", "2", "3"}));
  EXPECT_DOUBLE_EQ(t[1].y - t[0].y, 12);

  AxisView deleted;
  deleted.deleted = true;
  c.group().category_axis = &deleted;
  EXPECT_TRUE(centres(c.group()).first.empty());
}

TEST(Axes, XLabels) {
  std::vector<double> xs = {0, 5, 10}, none;
  Chart c("scatter");
  c.g->series[0].x_values = xs;
  PointBudget budget;
  c.group().lookups = point_lookups(c.g->series, budget);
  // Computed once and reused by all three drawings, so the empty results below come from the axis
  // or the data, not from another scale.
  const AxisScale scale = x_value_scale(c.group(), 400);
  Capture cap;
  draw_x_value_axis(cap.sink, c.group(), kPlot, scale);
  EXPECT_EQ(cap.texts().front(), "0");
  EXPECT_EQ(cap.texts().back(), "10");
  const TextOp last = cap.all<TextOp>().back();
  EXPECT_DOUBLE_EQ(last.x + last.max_width / 2, 450);

  AxisView deleted;
  deleted.deleted = true;
  c.group().x_axis = &deleted;
  Capture hidden;
  draw_x_value_axis(hidden.sink, c.group(), kPlot, scale);
  EXPECT_TRUE(hidden.ops.empty());

  // Clears the deleted axis, so that the missing values alone account for the empty drawing.
  c.group().x_axis = nullptr;
  c.g->series[0].values = none;
  // The lookups come from the series and must be rebuilt once its values change.
  c.group().lookups = point_lookups(c.g->series, budget);
  Capture empty;
  draw_x_value_axis(empty.sink, c.group(), kPlot, scale);
  EXPECT_TRUE(empty.ops.empty());
}

}  // namespace
}  // namespace qx::geometry

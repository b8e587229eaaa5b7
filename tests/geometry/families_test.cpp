// The family layouts of the plot area, on the cases that pin their geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "support.h"

namespace qx::geometry {
namespace {

using testing::Capture;

// Series of values (and x values, bubble sizes, categories) as one plot group.
struct Chart {
  // The input lists live in the fixture beside the views made from them, so they last as long as
  // the group that is drawn.
  std::vector<std::vector<double>> values, xs, sizes;
  std::vector<std::vector<std::string>> categories;
  std::vector<SeriesView> views;
  std::unique_ptr<testing::Group> g;
  GroupView group;
  explicit Chart(std::vector<std::vector<double>> v, std::string_view family = "column") : values(std::move(v)) {
    build(family);
  }
  // Makes a new group from the current lists. Lists such as xs, sizes or categories that are
  // assigned after construction take effect only after another call. The call also discards what
  // was set through series() or pg(), since it replaces g, so those settings have to follow it.
  void build(std::string_view family) {
    views.clear();
    for (size_t i = 0; i < values.size(); ++i) {
      SeriesView s;
      s.values = values[i];
      if (i < xs.size()) s.x_values = xs[i];
      if (i < sizes.size()) s.bubble_sizes = sizes[i];
      if (i < categories.size()) s.categories = categories[i];
      views.push_back(s);
    }
    g = std::make_unique<testing::Group>(views, family);
  }
  SeriesView& series(size_t i) { return g->series[i]; }
  PlotGroup& pg() { return g->group; }
  // Computes the group's point lookups again from its series, with a fresh budget. The tests call
  // it after assigning points to a series that is already in the group.
  void relookup() {
    PointBudget budget;
    g->group.lookups = point_lookups(g->series, budget);
  }
  // Families with axes are laid out in plot, while pies and doughnuts take their place from box:
  // the pie tests pass an empty plot and still expect full slices.
  void draw(Capture& c, PlotRect plot = {0, 0, 300, 100}, PlotBox box = {0, 0, 300, 100}) {
    layout_plot_area(c.sink, g->group, plot, box);
  }
};

// Collects the filled rectangles in drawing order and leaves out white ones, so a bar that is
// itself white would not be counted.
std::vector<RectOp> bars(const Capture& c) {
  std::vector<RectOp> out;
  for (const RectOp& r : c.all<RectOp>())
    if (r.fill != "#FFFFFF") out.push_back(r);
  return out;
}

TEST(Families, ColumnsSideBySideInTheirBands) {
  Chart c({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}});
  Capture cap;
  c.draw(cap);
  const auto r = bars(cap);
  ASSERT_EQ(r.size(), 9u);
  // Each category has a band of 300 / 3 = 100 px. Three bars and a gap of one and a half bars
  // share it, so a bar is 22.22 px wide and the first starts 16.67 px into the band.
  const double bar = 100 / 4.5, offset = (100 - 3 * bar) / 2;
  // The rectangles come category by category, and by series within a category, hence the index k *
  // 3 + j.
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(r[k * 3 + j].x, k * 100 + offset + j * bar, 1e-9);
      EXPECT_NEAR(r[k * 3 + j].width, bar, 1e-9);
    }
  // Category labels are centred in their bands.
  EXPECT_EQ(cap.texts().back(), "3");
}

TEST(Families, ColumnAndBarEnds) {
  Chart flat({{0, -5}});
  LabelSettings shown;
  shown.show_value = true;
  flat.series(0).labels = shown;
  AxisView axis;
  axis.kind = AxisKind::Value;
  // Twenty units over 100 px make 5 px a unit, with 0 at y = 50. The value -5 therefore hangs from
  // 50 to 75, a column 25 px high.
  axis.min = -10, axis.max = 10;
  flat.pg().value_axis = &axis;
  Capture cap;
  flat.draw(cap);
  const auto r = bars(cap);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].height, 1);  // a column of no height still shows
  EXPECT_NEAR(r[0].y, 50, 1e-9);
  EXPECT_NEAR(r[1].y, 50, 1e-9);
  EXPECT_NEAR(r[1].height, 25, 1e-9);
  const auto texts = cap.all<TextOp>();
  // Data labels are drawn after the axis texts, so the last text belongs to the last column. It
  // sits 3 px above that column's lower end at 75.
  const TextOp& negative = texts.back();
  EXPECT_EQ(negative.text, "-5");
  EXPECT_NEAR(negative.y, 75 - 3, 1e-9);

  // A zero is treated differently here than in a column chart: the column keeps a height of 1 px,
  // the bar disappears, and the label is drawn in both.
  Chart bar({{0, 2}}, "bar");
  bar.series(0).labels = shown;
  Capture b;
  bar.draw(b);
  EXPECT_EQ(bars(b).size(), 1u);  // a bar of no length is not drawn
  size_t zeros = 0;
  for (const std::string& t : b.texts()) zeros += t == "0";
  EXPECT_EQ(zeros, 2u);  // its label is, beside the axis's "0"
}

TEST(Families, CategoryLabelsOfColumnsAndBars) {
  Chart cols({{1, 2}});
  cols.categories = {{"North\nwest", "South"}};
  // The constructor built the group before the categories were set, so it is built again to pick
  // them up.
  cols.build("column");
  Capture c;
  cols.draw(c);
  // The line break in the category name gives two text operations, which are gathered here to
  // compare their positions.
  std::vector<TextOp> labels;
  for (const TextOp& t : c.all<TextOp>())
    if (t.text == "North" || t.text == "west") labels.push_back(t);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_TRUE(labels[0].centred);
  // Lines of a label are 12 px apart. Two categories over 300 px give bands of 150 px, and the
  // label may use all but 4 px of that width.
  EXPECT_DOUBLE_EQ(labels[1].y - labels[0].y, 12);
  EXPECT_DOUBLE_EQ(labels[0].max_width, 150 - 4);

  Chart horizontal({{1, 2}});
  horizontal.categories = {{"North\nwest", "South"}};
  horizontal.build("bar");
  Capture h;
  horizontal.draw(h);
  for (const TextOp& t : h.all<TextOp>()) {
    if (t.text == "North") {
      // Two bands of 50 px run upwards, so the first is centred at y = 75. Its two lines stand 6
      // px above and below the baseline of 77.5, and their right edge is 13 px left of the plot.
      EXPECT_DOUBLE_EQ(t.y, 75 + 2.5 - 6);  // the first category at the bottom
      EXPECT_DOUBLE_EQ(t.x + t.max_width, -13);
    }
    if (t.text == "west") {
      EXPECT_DOUBLE_EQ(t.y, 75 + 2.5 + 6);
    }
  }

  std::vector<double> hundred(100, 1.0);
  Chart narrow({hundred});
  Capture n;
  narrow.draw(n);
  EXPECT_EQ(n.texts().size(), 7u);  // value labels only: bands of 3 px carry no labels
}

TEST(Families, ColumnColoursAndOrder) {
  // The point's own colour replaces the series colour on the second column alone. It is given
  // without the leading # and drawn with it.
  Chart c({{1, 2}});
  PointView red;
  red.index = 1;
  red.fill_color = "FF0000";
  c.series(0).points = {red};
  c.relookup();
  AxisView reversed;
  reversed.reversed = true;
  c.pg().category_axis = &reversed;
  Capture cap;
  c.draw(cap);
  // Reversal moves the columns but not their drawing order: r[0] is still the first category, now
  // in the right half of the 300 px plot.
  const auto r = bars(cap);
  EXPECT_EQ(r[0].fill, "#4472C4");
  EXPECT_GT(r[0].x, 150);  // the first category on the right
  EXPECT_EQ(r[1].fill, "#FF0000");
}

TEST(Families, Lines) {
  // The first series has a hole in the middle and the second is one point short, so each blanks
  // setting gives a different number of segments.
  Chart c({{1, NAN, 3}, {4, 4}}, "line");
  // Picks the segments in the first two series colours, which keeps axis and grid lines out of the
  // counts.
  auto series_lines = [](const Capture& cap) {
    std::vector<LineOp> series;
    for (const LineOp& l : cap.all<LineOp>())
      if (l.color == "#4472C4" || l.color == "#ED7D31") series.push_back(l);
    return series;
  };
  Capture gaps;
  c.draw(gaps);
  EXPECT_EQ(series_lines(gaps).size(), 1u);  // missing points break the lines: only 4 to 4 is joined
  // These are the diamonds of the first series at its two present points. The second series is
  // marked with squares, which are rectangles and not paths.
  EXPECT_EQ(gaps.all<PathOp>().size(), 2u);
  c.pg().blanks = "span";
  Capture spans;
  c.draw(spans);
  // The first series is now joined straight from 1 to 3 across the hole, beside the segment from 4
  // to 4.
  EXPECT_EQ(series_lines(spans).size(), 2u);
  c.pg().blanks = "zero";
  Capture cap;
  c.draw(cap);
  // Segments come series by series: 1 to 0 and 0 to 3, then 4 to 4 and 4 to 0. Indexes 0 and 3 are
  // thus the two that end at zero, at the bottom of the plot.
  const std::vector<LineOp> series = series_lines(cap);
  ASSERT_EQ(series.size(), 4u);
  EXPECT_NEAR(series[0].y2, 100, 1e-9);  // the missing value is drawn at 0
  EXPECT_NEAR(series[3].y2, 100, 1e-9);  // the short series falls to 0 over the longer one's points
  EXPECT_EQ(series[0].width, 2);
  EXPECT_EQ(cap.all<PathOp>().size(), 3u);  // a marker at every point: diamonds, then squares
  EXPECT_EQ(cap.all<RectOp>().size(), 3u);

  // The third line property hides the line of the first series, and the group's marker setting
  // removes the diamonds. The group view has an effect only once pg().group points to it.
  c.series(0).line = LineProps{std::nullopt, std::nullopt, true};
  c.group.marker = TriState::False;
  c.pg().group = &c.group;
  Capture hidden;
  c.draw(hidden);
  EXPECT_TRUE(hidden.all<PathOp>().empty());
  size_t blue = 0;
  for (const LineOp& l : hidden.all<LineOp>()) blue += l.color == "#4472C4";
  EXPECT_EQ(blue, 0u);

  // Two series are too few for high, low and close, so the chart falls back to lines with two
  // points in each series.
  Chart stock({{1, 2}, {3, 4}}, "stock");
  Capture s;
  stock.draw(s);
  EXPECT_EQ(s.all<PathOp>().size() + s.all<RectOp>().size(), 4u);  // drawn as a line chart, markers included
  // A single series gives two rectangles instead of the diamonds that the first series of a line
  // chart gets.
  Chart one({{1, 2}}, "stock");
  Capture o;
  one.draw(o);
  EXPECT_EQ(bars(o).size(), 2u);
}

TEST(Families, Areas) {
  // One point still gives a closed shape, but there is no second point to join it to, so no
  // outline segment of 1.5 px is drawn.
  Chart one({{5}}, "area");
  Capture c;
  one.draw(c);
  const auto paths = c.all<PathOp>();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].commands.size(), 3u);
  size_t outline = 0;
  for (const LineOp& l : c.all<LineOp>()) outline += l.width == 1.5;
  EXPECT_EQ(outline, 0u);

  Chart raised({{30, 40}}, "area");
  AxisView axis;
  axis.kind = AxisKind::Value;
  // Zero lies below this axis. The values 30 and 40 are at y = 87.5 and 75, so a command at y =
  // 100 can only be on the baseline.
  axis.min = 20, axis.max = 100;
  raised.pg().value_axis = &axis;
  Capture r;
  raised.draw(r);
  EXPECT_NEAR(r.all<PathOp>()[0].commands[2].y, 100, 1e-9);  // the baseline at the axis minimum
  // The group holds a pointer to the axis, so changing it in place is enough for the next drawing.
  // Zero is now inside the range, halfway up, and the baseline moves there.
  axis.min = -50, axis.max = 50;
  Capture m;
  raised.draw(m);
  EXPECT_NEAR(m.all<PathOp>()[0].commands[2].y, 50, 1e-9);
}

TEST(Families, Scatter) {
  Chart c({{1, 2, 3, 4, 5}}, "scatter");
  // The third point has a value but no x, so it loses its marker and breaks the line on both
  // sides.
  c.xs = {{1, 2, NAN, 4, 5}};
  c.build("scatter");
  Capture cap;
  c.draw(cap);
  size_t segments = 0;
  for (const LineOp& l : cap.all<LineOp>()) segments += l.color == "#4472C4";
  EXPECT_EQ(segments, 2u);  // 1 to 2, then 4 to 5
  EXPECT_EQ(cap.all<PathOp>().size(), 4u);

  // Each row gives a style with the number of segments and of markers expected from the same four
  // drawable points.
  for (auto [style, lines, markers] : {std::tuple{"marker", 0u, 4u}, {"none", 0u, 0u}, {"line", 2u, 0u}}) {
    c.group.scatter_style = style;
    c.pg().group = &c.group;
    Capture s;
    c.draw(s);
    size_t drawn = 0;
    for (const LineOp& l : s.all<LineOp>()) drawn += l.color == "#4472C4";
    EXPECT_EQ(drawn, lines) << style;
    EXPECT_EQ(s.all<PathOp>().size(), markers) << style;
  }

  // Without x values no point can be placed, and the series gets no markers.
  Chart no_x({{1, 2}}, "scatter");
  Capture n;
  no_x.draw(n);
  EXPECT_TRUE(n.all<PathOp>().empty());
}

TEST(Families, Bubbles) {
  Chart c({{1, 2, 3}}, "bubble");
  c.xs = {{1, 2, 3}};
  c.sizes = {{4, 1, 0}};
  c.build("bubble");
  c.group.bubble_scale = 100;
  c.pg().group = &c.group;
  // Draws the chart again with its current settings and returns the radii in drawing order. The
  // width of a bubble's path is its diameter.
  auto radii = [&] {
    Capture cap;
    c.draw(cap, {0, 0, 400, 300});
    std::vector<double> out;
    for (const PathOp& p : cap.all<PathOp>()) out.push_back(p.width / 2);
    return out;
  };
  // The largest bubble has a radius of 300 / 8 = 37.5 px. By default the area stands for the size,
  // so size 1 beside 4 gets sqrt(1 / 4) = 0.5 of that radius. Size 0 is left out.
  EXPECT_EQ(radii(), (std::vector<double>{37.5, 18.75}));
  // Now the width stands for the size, so the second radius is 1 / 4 of the first.
  c.group.size_represents = "w";
  EXPECT_EQ(radii(), (std::vector<double>{37.5, 9.375}));
  // A scale of zero does not make the bubbles vanish: they keep a radius of 1 px.
  c.group.bubble_scale = 0;
  EXPECT_EQ(radii(), (std::vector<double>{1, 1}));
  // Zero, negative and missing sizes give no bubble, which leaves nothing to draw.
  c.sizes = {{0, -1, NAN}};
  c.build("bubble");
  EXPECT_TRUE(radii().empty());
}

TEST(Families, PieSlices) {
  Chart c({{1, 1, 2}, {5}}, "pie");
  LabelSettings shown;
  shown.show_value = true;
  c.series(0).labels = shown;
  Capture cap;
  c.draw(cap, {}, {0, 0, 200, 200});
  const auto slices = cap.all<PathOp>();
  ASSERT_EQ(slices.size(), 3u);  // the second series is ignored
  // Half the side of the 200 px box is 100, and the pie takes nine tenths of it.
  const double r = 90;
  // The first slice starts at the top and runs clockwise to the right.
  EXPECT_NEAR(slices[0].commands[1].x, 100, 1e-9);
  EXPECT_NEAR(slices[0].commands[1].y, 100 - r, 1e-9);
  // The command before the closing one ends the arc. The value 1 of a total of 4 is a quarter
  // turn, from the top to the right.
  EXPECT_NEAR(slices[0].commands[slices[0].commands.size() - 2].x, 100 + r, 1e-9);
  EXPECT_EQ(slices[0].stroke, "#FFFFFF");
  EXPECT_EQ(slices[2].fill, "#A5A5A5");
  // The third slice is the left half, so its middle angle points straight left. Its label lies on
  // that line at 0.62 of the radius, at x = 44.2.
  const TextOp third = cap.all<TextOp>()[2];
  EXPECT_NEAR(third.x, 100 - 0.62 * r, 1e-9);
  EXPECT_NEAR(third.y, 100, 1e-9);

  // Angles are counted from the top, clockwise, so a negative one turns back and -90 starts the
  // first slice at the left.
  c.group.first_slice_angle = -90;
  c.pg().group = &c.group;
  Capture left;
  c.draw(left, {}, {0, 0, 200, 200});
  EXPECT_NEAR(left.all<PathOp>()[0].commands[1].x, 100 - r, 1e-9);

  // Nine tenths of half the width would be 6.75, 9.45 and 18. The radius is raised to 10 where
  // that is smaller, but not past half the width, which gives 7.5, 10 and 18.
  for (auto [w, h, radius] : {std::tuple{15.0, 40.0, 7.5}, {21.0, 40.0, 10.0}, {40.0, 40.0, 18.0}}) {
    Capture s;
    c.draw(s, {}, {0, 0, w, h});
    EXPECT_NEAR(s.all<PathOp>()[0].width / 2, radius, 1e-9);
  }

  // The total is zero, so there are no shares to draw.
  Chart none({{0, NAN}}, "pie");
  Capture n;
  none.draw(n);
  EXPECT_TRUE(n.ops.empty());
  Chart negative({{0, -1}}, "pie");  // a negative value takes the slice of its size
  Capture whole;
  negative.draw(whole);
  EXPECT_EQ(whole.all<PathOp>().size(), 1u);
}

// Data labels come after the shapes of their group (of their category, for bars and columns), so
// that a later slice, area or bar does not cover them.
TEST(Families, LabelsOverTheShapes) {
  LabelSettings shown;
  shown.show_value = true;
  // The literal ending sets data labels apart from the axis and category texts, which do not carry
  // it.
  shown.number_format = "0\" v\"";
  // The drawing order of shapes ('s') and data labels ('l').
  auto order = [&](std::vector<std::vector<double>> values, std::string_view family) {
    Chart c(std::move(values), family);
    for (SeriesView& s : c.g->series) s.labels = shown;
    Capture cap;
    c.draw(cap, {0, 0, 300, 100}, {0, 0, 300, 100});
    std::string kinds;
    for (const ChartDrawOp& op : cap.ops) {
      const auto* t = std::get_if<TextOp>(&op);
      if (t && t->text.ends_with(" v")) kinds += 'l';
      // In a line chart the square markers of the second series are rectangles and are not
      // counted, so its shapes are the two diamonds of the first series.
      if (std::holds_alternative<PathOp>(op) || (std::holds_alternative<RectOp>(op) && family != "line")) kinds += 's';
    }
    return kinds;
  };
  EXPECT_EQ(order({{1, 2, 3}}, "pie"), "sssl" "ll");
  EXPECT_EQ(order({{1, 2}, {3, 4}}, "area"), "ssllll");
  // Columns go by category: two bars and their two labels, then the same for the second category.
  EXPECT_EQ(order({{1, 2}, {3, 4}}, "column"), "ssllssll");
  EXPECT_EQ(order({{1, 2}, {3, 4}}, "line"), "sslll" "l");
}

TEST(Families, DoughnutHolesAndExplosions) {
  // Measures the hole. The ring's path ends on its inner edge just before the closing command, so
  // the distance of that point from the centre is the hole's radius.
  auto inner = [](Chart& c) {
    Capture cap;
    c.draw(cap, {}, {0, 0, 200, 200});
    const PathOp p = cap.all<PathOp>()[0];
    const PathCommand& last = p.commands[p.commands.size() - 2];
    return std::hypot(last.x - 100, last.y - 100);
  };
  Chart d({{1}}, "doughnut");
  // With no group set, the hole is half of the outer radius of 90.
  EXPECT_NEAR(inner(d), 45, 1e-9);
  // A hole of 95 is held at 90 percent of the outer radius, 0.9 * 90 = 81. Further down, a hole of
  // 0 is raised to 1 percent, 0.9 px.
  d.group.doughnut_hole = 95;
  d.pg().group = &d.group;
  // A hole of 95 is held at 90 percent, 0.9 * 90 = 81, and below a hole of 0 is raised to 1
  // percent, which is 0.9 px.
  EXPECT_NEAR(inner(d), 81, 1e-9);
  d.group.doughnut_hole = 0;
  EXPECT_NEAR(inner(d), 0.9, 1e-9);

  // The first of two equal slices covers the right half, so its middle angle points right and the
  // pull moves its tip along x. The explosion of 1000 is held at 400.
  Chart pulled({{1, 1}}, "pie");
  PointView out;
  out.index = 0;
  out.explosion = 1000;
  pulled.series(0).points = {out};
  pulled.relookup();
  Capture cap;
  pulled.draw(cap, {}, {0, 0, 200, 200});
  const PathOp first = cap.all<PathOp>()[0];
  EXPECT_NEAR(first.commands[0].x, 100 + 4 * 90, 1e-9);  // 400% of the radius, along the middle angle
}

TEST(Families, Radar) {
  Chart c({{1, 2, 3}}, "radar");
  Capture cap;
  c.draw(cap, {0, 0, 200, 100}, {0, 0, 200, 100});
  std::vector<LineOp> spokes;
  for (const LineOp& l : cap.all<LineOp>())
    if (l.color == "#666666") spokes.push_back(l);
  ASSERT_EQ(spokes.size(), 3u);
  // The centre is left of the plot's middle, at 76 of 200 px, and the spokes are 34 px long.
  EXPECT_DOUBLE_EQ(spokes[0].x1, 76);
  EXPECT_DOUBLE_EQ(spokes[0].y1, 50);
  EXPECT_NEAR(spokes[0].y2, 50 - 34, 1e-9);  // up
  EXPECT_GT(spokes[1].x2, 76);               // lower right
  EXPECT_LT(spokes[2].x2, 76);               // lower left
  EXPECT_EQ(cap.all<PathOp>().size(), 3u);   // markers

  c.group.radar_style = "filled";
  c.pg().group = &c.group;
  Capture filled;
  c.draw(filled, {0, 0, 200, 100}, {0, 0, 200, 100});
  ASSERT_EQ(filled.all<PathOp>().size(), 1u);
  // Three corners and the closing command make one path for the whole series, and the markers are
  // gone.
  EXPECT_EQ(filled.all<PathOp>()[0].commands.size(), 4u);

  Chart two({{1, 2}}, "radar");
  two.series(0).line = LineProps{std::nullopt, std::string_view("#123456"), false};
  Capture t;
  two.draw(t, {0, 0, 200, 100}, {0, 0, 200, 100});
  size_t edges = 0;
  for (const LineOp& l : t.all<LineOp>()) edges += l.color == "#4472C4";
  // Two categories are joined once and not back again. The edge has the series' palette colour
  // although the line properties name "#123456".
  EXPECT_EQ(edges, 1u);
}

TEST(Families, Stock) {
  // The three series are read as high, low and close, in this order.
  Chart hlc({{5}, {1}, {3}}, "stock");
  Capture c;
  hlc.draw(c, {0, 0, 100, 100});
  // Keeps the 1 px lines in the dark grey that the axes, the high-low lines and the ticks share.
  auto dark = [](const Capture& cap) {
    std::vector<LineOp> out;
    for (const LineOp& l : cap.all<LineOp>())
      if (l.color == "#666666" && l.width == 1) out.push_back(l);
    return out;
  };
  auto l = dark(c);  // the two axis lines first
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[2].x1, 50);  // high-low line
  EXPECT_NEAR(l[2].y1, 100.0 / 6, 1e-9);  // 5 on a scale to 6
  EXPECT_EQ(l[3].x1, 50);  // close tick, to the right
  EXPECT_EQ(l[3].x2, 62);

  // With four series the order is open, high, low, close. The three days rise from 2 to 3, fall
  // from 3 to 2 and stay at 3.
  Chart ohlc({{2, 3, 3}, {5, 5, 5}, {1, 1, 1}, {3, 2, 3}}, "stock");
  Capture b;
  ohlc.draw(b, {0, 0, 300, 100});
  const auto bodies = b.all<RectOp>();
  std::vector<RectOp> drawn;
  for (const RectOp& r : bodies)
    if (r.width == 24) drawn.push_back(r);
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_EQ(drawn[0].fill, "#FFFFFF");  // close above open
  EXPECT_EQ(drawn[1].fill, "#666666");
  EXPECT_EQ(drawn[2].height, 1);  // open equal to close

  ohlc.group.up_down_bars = false;
  ohlc.pg().group = &ohlc.group;
  Capture ticks;
  ohlc.draw(ticks, {0, 0, 300, 100});
  EXPECT_TRUE(ticks.all<RectOp>().empty());
  EXPECT_EQ(dark(ticks).size(), 2u + 6u);  // axis lines, an open and a close tick a category

  // Two categories over 4 px have bands of 2 px, where the close tick shrinks from 12 px to 1 px.
  Chart tiny({{5, 5}, {1, 1}, {3, 3}}, "stock");
  Capture t;
  tiny.draw(t, {0, 0, 4, 100});
  l = dark(t);
  EXPECT_EQ(l[3].x2 - l[3].x1, 1);
}

TEST(Families, Surface) {
  std::vector<double> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Ten categories over 200 px and three series over 90 px give cells of 20 by 30 px.
  Chart c({ten, ten, ten}, "surface");
  Capture cap;
  c.draw(cap, {0, 0, 200, 90});
  const auto cells = cap.all<RectOp>();
  ASSERT_EQ(cells.size(), 30u);
  EXPECT_EQ(cells[0].width, 20);
  EXPECT_EQ(cells[0].height, 30);
  EXPECT_EQ(cells[0].y, 60);  // the first series in the bottom row
  EXPECT_EQ(cells[0].fill, "#264478");
  // On a fixed range of 0 to 9 the tenth cell holds the maximum and gets the last colour of the
  // scale.
  AxisView axis;
  axis.kind = AxisKind::Value;
  axis.min = 0, axis.max = 9;
  c.pg().value_axis = &axis;
  Capture fixed;
  c.draw(fixed, {0, 0, 200, 90});
  EXPECT_EQ(fixed.all<RectOp>()[9].fill, "#9E480E");
  axis.reversed = true;
  Capture reversed;
  c.draw(reversed, {0, 0, 200, 90});
  EXPECT_EQ(reversed.all<RectOp>()[9].fill, "#9E480E");  // colours ignore the reversal
  // The value is halfway through the range of 0 to 9 and gets the middle colour. The axis is still
  // reversed here.
  std::vector<double> middle = {4.5};
  Chart mid({middle}, "surface");
  mid.pg().value_axis = &axis;
  Capture m;
  mid.draw(m, {0, 0, 200, 90});
  EXPECT_EQ(m.all<RectOp>()[0].fill, "#A9D18E");
}

}  // namespace
}  // namespace qx::geometry

// Series marks: marker shapes, slice outlines, polygons, crosses and radar vertices.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "geometry/scale.h"
#include "support.h"

namespace qx::geometry {
namespace {

using testing::Capture;

// The tolerance fits expected values written to three decimals, such as 3.464.
void expect_point(const PathCommand& c, double x, double y) {
  EXPECT_NEAR(c.x, x, 1e-3);
  EXPECT_NEAR(c.y, y, 1e-3);
}

TEST(Marks, MarkerShapes) {
  Capture c;
  push_marker(c.sink, kSymbolDash, 100, 50, 8, "#000000");
  push_marker(c.sink, kSymbolTriangle, 0, 0, 8, "#000000");
  push_marker(c.sink, kSymbolStar, 0, 0, 10, "#000000");
  push_marker(c.sink, kSymbolSquare, 0, 0, 0, "#000000");
  push_marker(c.sink, kSymbolCircle, 0, 0, 0, "#000000");
  push_marker(c.sink, kNoSymbol, 0, 0, 8, "#000000");
  const auto paths = c.all<PathOp>();
  // Six pushes leave four paths: the square of size 0 and kNoSymbol draw nothing, while the circle
  // of size 0 does.
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_TRUE(c.all<RectOp>().empty());
  const PathOp& dash = paths[0];
  ASSERT_EQ(dash.commands.size(), 5u);
  // A dash of size 8 is 8 wide and a quarter of that high, so around y = 50 it runs from 49 to 51.
  expect_point(dash.commands[0], 96, 49);
  expect_point(dash.commands[1], 104, 49);
  expect_point(dash.commands[2], 104, 51);
  expect_point(dash.commands[3], 96, 51);
  EXPECT_EQ(dash.x, 96);
  // The box belongs to the whole marker, not the thin bar: it starts at 50 - 4.
  EXPECT_EQ(dash.y, 46);
  EXPECT_EQ(dash.width, 8);
  EXPECT_FALSE(dash.stroke);
  expect_point(paths[1].commands[0], 0, -4);
  // The corners lie on a circle of radius 4, and this one is 30 degrees below the horizontal: 4
  // cos 30 = 3.464 and 4 sin 30 = 2.
  expect_point(paths[1].commands[1], 3.464, 2);
  expect_point(paths[1].commands[2], -3.464, 2);
  expect_point(paths[2].commands[0], 0, -5);
  // Inner points sit 36 degrees after the outer ones, at 0.42 of the radius: 5 * 0.42 = 2.1.
  const double a = -std::numbers::pi / 2 + std::numbers::pi / 5;
  expect_point(paths[2].commands[1], 2.1 * std::cos(a), 2.1 * std::sin(a));
  EXPECT_EQ(paths[3].commands.size(), 25u);  // a circle of size 0 is still a path
}

TEST(Marks, SliceOutlines) {
  PathCommands q = arc_points(0, 0, 50, 0, -std::numbers::pi / 2, 0);
  // The centre, 13 points along the arc and one last command. The ring below has no centre: 13
  // outer points, 13 inner ones running back, and the last command.
  ASSERT_EQ(q.size(), 15u);
  EXPECT_EQ(q[0].verb, PathVerb::MoveTo);
  expect_point(q[0], 0, 0);
  expect_point(q[13], 50, 0);
  PathCommands ring = arc_points(0, 0, 50, 20, -std::numbers::pi / 2, 0);
  ASSERT_EQ(ring.size(), 27u);
  expect_point(ring[13], 20, 0);
  expect_point(ring[25], 0, -20);
  // Steps grow with the angle: a quarter takes 12, the full turn 48, so 1 + 49 + 1 commands. A
  // tiny or NaN angle still gets two steps, hence 5.
  EXPECT_EQ(arc_points(0, 0, 1, 0, -std::numbers::pi / 2, 1.5 * std::numbers::pi).size(), 51u);
  EXPECT_EQ(arc_points(0, 0, 1, 0, 0, 0.01).size(), 5u);
  EXPECT_EQ(arc_points(0, 0, 1, 0, 0, NAN).size(), 5u);
}

TEST(Marks, PolygonsAndCrosses) {
  PathCommands p = polygon_path(50, 50, 10, 4, 0);
  ASSERT_EQ(p.size(), 5u);
  expect_point(p[0], 60, 50);
  expect_point(p[1], 50, 60);
  expect_point(p[2], 40, 50);
  expect_point(p[3], 50, 40);
  EXPECT_EQ(p[4].verb, PathVerb::Close);
  EXPECT_EQ(polygon_path(0, 0, 1, 0, 0).size(), 1u);
  PathCommands x = cross_path(0, 0, 5, 0);
  ASSERT_EQ(x.size(), 13u);
  // Each arm reaches 5 from the centre and is 1.5, or 0.3 of that, to either side of its axis.
  expect_point(x[0], -1.5, -5);
  double widest = 0;
  for (const PathCommand& c : x) widest = std::max(widest, std::fabs(c.x));
  EXPECT_NEAR(widest, 5, 1e-9);
}

TEST(Marks, PathsAndLines) {
  Capture c;
  // A path without commands is dropped before the sink, so it costs no budget. A line of no length
  // is drawn, but a negative width refuses the chart.
  push_path(c.sink, {}, {}, "#000000", std::pair{std::string("#FFFFFF"), 1.0});
  EXPECT_TRUE(c.ops.empty());
  EXPECT_EQ(c.budget, 65536u);
  push_line(c.sink, 1, 1, 1, 1, "#000000", 1);
  EXPECT_EQ(c.items.size(), 1u);
  push_line(c.sink, 1, 1, 2, 2, "#000000", -1);
  EXPECT_EQ(c.scene.state, SceneState::Refused);
}

TEST(Marks, RadarVertices) {
  std::vector<SeriesView> none(1);
  testing::Group g(std::move(none), "radar");
  const AxisScale s{0, 10, 1, false};
  RadarContext r{10, &s, &g.group, 4, 100, 100};
  const auto v = radar_ring_points(r, 10);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_NEAR(v[0].first, 100, 1e-9);
  EXPECT_NEAR(v[0].second, 90, 1e-9);
  EXPECT_NEAR(v[1].first, 110, 1e-9);
  EXPECT_NEAR(v[2].second, 110, 1e-9);
  // Reversing the category axis gives the same four vertices in the opposite order: up, right,
  // down, left becomes left, down, right, up. The context holds the group's address, so it sees
  // the change.
  AxisView reversed;
  reversed.reversed = true;
  g.group.category_axis = &reversed;
  const auto w = radar_ring_points(r, 10);
  EXPECT_NEAR(w[0].first, 90, 1e-9);
  EXPECT_NEAR(w[1].second, 110, 1e-9);
}

}  // namespace
}  // namespace qx::geometry

// Series marks: lines, markers, filled paths, pie and doughnut outlines, radar vertices, and the
// polygon and cross outlines markers and bubbles are made of.
#include <cmath>
#include <numbers>

#include "geometry/plot.h"
#include "geometry/scale.h"

namespace qx::geometry {

namespace {

constexpr double kTurn = 6.283185307179586;
// Chords in a full circle; shorter arcs take a proportional share, so a quarter turn gets 12.
constexpr double kArcSegments = 48;

// The position index of spoke k of m: reversed when a reversed category axis differs from "bar".
uint64_t spoke_position(const RadarContext& r, uint64_t k) {
  return reversed_order(*r.group) ? r.spokes - 1 - k : k;
}

// Gives one vertex per spoke, in point order. A value becomes a fraction of the radius, and the
// spoke's position gives the angle; with no spokes the loop never runs and nothing is divided by
// 0.
std::vector<std::pair<double, double>> radar_points(const RadarContext& r, auto value_at) {
  std::vector<std::pair<double, double>> out;
  out.reserve(r.spokes);
  for (uint64_t k = 0; k < r.spokes; ++k) {
    const double t = axis_fraction(*r.scale, value_at(k));
    // The quarter turn taken off puts position 0 at the top. As y grows downwards, positions go
    // clockwise: of 4 spokes, position 1 points right.
    const double a = static_cast<double>(spoke_position(r, k)) * kTurn / static_cast<double>(r.spokes) -
                     std::numbers::pi / 2;
    out.emplace_back(r.cx + std::cos(a) * r.radius * t, r.cy + std::sin(a) * r.radius * t);
  }
  return out;
}

}  // namespace

void push_line(ChartOpSink& sink, double x1, double y1, double x2, double y2, std::string_view colour, double width) {
  // Asked before the colour is copied, to save that work once drawing has stopped; submit asks
  // again.
  if (sink.refuses()) return;
  sink.submit(LineOp{std::string(colour), x1, y1, x2, y2, width});
}

void push_path(ChartOpSink& sink, const PlotBox& bounds, PathCommands commands, std::string_view fill,
               std::optional<std::pair<std::string, double>> stroke) {
  // An empty path is dropped here without spending any of the budget.
  if (commands.empty() || sink.refuses()) return;
  PathOp op;
  op.commands = std::move(commands);
  op.fill = std::string(fill);
  // Without a stroke, op.stroke stays empty and the conversion ignores the width of 0.
  if (stroke) {
    op.stroke = std::move(stroke->first);
    op.stroke_width = stroke->second;
  }
  op.x = bounds.x;
  op.y = bounds.y;
  op.width = bounds.width;
  op.height = bounds.height;
  sink.submit(std::move(op));
}

void push_marker(ChartOpSink& sink, uint8_t symbol, double x, double y, double size, std::string_view colour) {
  // The size is the full extent of a marker, so shapes are built around the centre from half of
  // it.
  const double d = size * 0.5;
  if (symbol == kNoSymbol) return;
  // The square needs no path, and push_rect makes its own check of the sink.
  if (symbol == kSymbolSquare) return push_rect(sink, x - d, y - d, size, size, colour);
  if (sink.refuses()) return;
  PathCommands c;
  switch (symbol) {
    case kSymbolDash:
      // A bar as wide as the marker and a quarter as high: size 8 gives d = 4 and a dash of 8 by
      // 2.
      c = {PathCommand::move_to(x - d, y - d / 4), PathCommand::line_to(x + d, y - d / 4),
           PathCommand::line_to(x + d, y + d / 4), PathCommand::line_to(x - d, y + d / 4), PathCommand::close()};
      break;
    case kSymbolDiamond: c = polygon_path(x, y, d, 4, -std::numbers::pi / 2); break;
    // Half the radius of the default circle, with the same 24 sides.
    case kSymbolDot: c = polygon_path(x, y, d * 0.5, 24, 0); break;
    case kSymbolPlus: c = cross_path(x, y, d, 0); break;
    case kSymbolStar:
      // Ten corners, 36 degrees apart, start at the top and alternate between the outer radius and
      // 0.42 of it, which makes five points.
      for (int i = 0; i < 10; ++i) {
        const double a = i * std::numbers::pi / 5 - std::numbers::pi / 2;
        const double r = i % 2 == 0 ? d : 0.42 * d;
        const double px = x + r * std::cos(a), py = y + r * std::sin(a);
        c.push_back(i == 0 ? PathCommand::move_to(px, py) : PathCommand::line_to(px, py));
      }
      c.push_back(PathCommand::close());
      break;
    case kSymbolTriangle: c = polygon_path(x, y, d, 3, -std::numbers::pi / 2); break;
    case kSymbolX: c = cross_path(x, y, d, std::numbers::pi / 4); break;
    default: c = polygon_path(x, y, d, 24, 0); break;  // circle, and auto or none if ever passed
  }
  PathOp op;
  op.commands = std::move(c);
  op.fill = std::string(colour);
  op.x = x - d;
  op.y = y - d;
  op.width = size;
  op.height = size;
  sink.submit(std::move(op));
}

double push_point_marker(ChartOpSink& sink, const PointLookup& lookup, uint64_t i, uint64_t j, double x, double y) {
  const uint8_t symbol = marker_symbol(lookup, i, j);
  const double size = marker_size(lookup, i);
  push_marker(sink, symbol, x, y, size, point_color(lookup, i, j));
  // The size is returned whether or not the sink accepted the marker, so label placement does not
  // depend on the budget.
  return symbol == kNoSymbol ? 0 : size;
}

// Approximates a slice or ring segment by straight chords. The angles are in radians, and a hole
// of 0 or less gives a slice that meets at the centre.
PathCommands arc_points(double cx, double cy, double radius, double hole, double start, double end) {
  const double turns = std::fabs(end - start) / kTurn * kArcSegments;
  // A sixth of a turn gives 48 / 6 = 8 chords, and a tiny sweep still gets 2. The finite test
  // comes first because converting NaN or infinity to an integer is undefined.
  const uint64_t n = !std::isfinite(turns) ? 2 : std::max<uint64_t>(2, static_cast<uint64_t>(std::ceil(turns)));
  auto at = [&](double rho, uint64_t u) {
    // Each angle is computed from the index rather than by repeated addition, so rounding errors
    // do not build up towards the end.
    const double a = start + static_cast<double>(u) * (end - start) / static_cast<double>(n);
    return std::pair{cx + rho * std::cos(a), cy + rho * std::sin(a)};
  };
  PathCommands out;
  if (hole <= 0) {
    // The centre, n + 1 rim points and the close.
    out.reserve(n + 3);
    out.push_back(PathCommand::move_to(cx, cy));
    for (uint64_t u = 0; u <= n; ++u) {
      auto [x, y] = at(radius, u);
      out.push_back(PathCommand::line_to(x, y));
    }
  } else {
    out.reserve(2 * n + 3);
    for (uint64_t u = 0; u <= n; ++u) {
      auto [x, y] = at(radius, u);
      out.push_back(u == 0 ? PathCommand::move_to(x, y) : PathCommand::line_to(x, y));
    }
    // The inner arc is walked from the end back to the start, so the two arcs join at their near
    // ends; walked forwards, the outline would cross itself. Here u runs from n down to 0.
    for (uint64_t u = n + 1; u-- > 0;) {
      auto [x, y] = at(hole, u);
      out.push_back(PathCommand::line_to(x, y));
    }
  }
  out.push_back(PathCommand::close());
  return out;
}

// Corners are evenly spaced from the angle `start`, in radians. With n = 4 and a start of -pi / 2
// they fall at the top, right, bottom and left, which is the diamond.
PathCommands polygon_path(double cx, double cy, double radius, uint64_t n, double start) {
  PathCommands out;
  out.reserve(n + 1);
  for (uint64_t i = 0; i < n; ++i) {
    const double a = static_cast<double>(i) * kTurn / static_cast<double>(n) + start;
    const double x = cx + radius * std::cos(a), y = cy + radius * std::sin(a);
    out.push_back(i == 0 ? PathCommand::move_to(x, y) : PathCommand::line_to(x, y));
  }
  out.push_back(PathCommand::close());
  return out;
}

PathCommands cross_path(double cx, double cy, double scale, double angle) {
  // Corners of an upright plus in order round its outline, in units of the arm length. Arms are
  // 0.6 thick, so a scale of 5 gives arms 3 px thick.
  static constexpr double kVertices[12][2] = {{-0.3, -1}, {0.3, -1}, {0.3, -0.3}, {1, -0.3},
                                              {1, 0.3},   {0.3, 0.3}, {0.3, 1},   {-0.3, 1},
                                              {-0.3, 0.3}, {-1, 0.3}, {-1, -0.3}, {-0.3, -0.3}};
  const double c = std::cos(angle), s = std::sin(angle);
  PathCommands out;
  out.reserve(13);
  for (size_t i = 0; i < 12; ++i) {
    const auto [vx, vy] = kVertices[i];
    // The corner is turned about the origin before it is scaled and moved; a turn of pi / 4 makes
    // the plus an X.
    const double x = (vx * c - vy * s) * scale + cx, y = (vy * c + vx * s) * scale + cy;
    out.push_back(i == 0 ? PathCommand::move_to(x, y) : PathCommand::line_to(x, y));
  }
  out.push_back(PathCommand::close());
  return out;
}

std::vector<std::pair<double, double>> radar_ring_points(const RadarContext& radar, double value) {
  return radar_points(radar, [&](uint64_t) { return value; });
}

std::vector<std::pair<double, double>> radar_series_points(const RadarContext& radar, const PointLookup& lookup) {
  // A missing value counts as 0, which keeps one vertex for every spoke.
  return radar_points(radar, [&](uint64_t k) { return point_value(lookup, k).value_or(0); });
}

}  // namespace qx::geometry

// Pies and doughnuts: the group's first series as slices clockwise from the first slice angle,
// each pulled out by its explosion and followed by its data label.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "geometry/plot.h"

namespace qx::geometry {

namespace {

constexpr uint64_t kMaxPiePoints = 200000;

// The distance of the label from the slice's centre as a multiple of the radius: 1.15 lies outside
// the rim, 0.5 halfway. An absent or unlisted position gets 0.62.
double label_factor(const PointLookup& lookup, uint64_t i) {
  const std::optional<std::string_view> position = label_position(lookup, i);
  if (position == "outEnd") return 1.15;
  if (position == "inEnd") return 0.8;
  if (position == "ctr") return 0.5;
  return 0.62;
}

double explosion(const PointLookup& lookup, uint64_t i) {
  // A percentage of the radius. Absent and non-finite values give 0, and the clamp bounds the
  // shift to four radii.
  const PointView* p = lookup.applicable(i);
  const double e = p && p->explosion && std::isfinite(*p->explosion) ? *p->explosion : 0;
  return std::clamp(e, 0.0, 400.0);
}

}  // namespace

void layout_pie(ChartOpSink& sink, const PlotGroup& g, const PlotBox& box, bool doughnut) {
  if (g.lookups.empty() || sink.remaining == 0) return;
  const PointLookup& lookup = g.lookups.front();
  const SeriesView& s = *lookup.series;
  const uint64_t count = std::min<uint64_t>(std::max(s.points.size(), s.values.size()), kMaxPiePoints);
  // Each slice costs one operation, so no more are collected than this chart can still draw.
  const uint64_t limit = sink.remaining;
  std::vector<std::pair<uint64_t, double>> slices;
  double total = 0;
  for (uint64_t i = 0; i < count && slices.size() < limit; ++i) {
    // A negative value takes the slice of its size, as the application draws it.
    const auto v = point_value(lookup, i);
    // Written as a negated comparison so that NaN is skipped along with 0.
    if (!v || !(std::fabs(*v) > 0)) continue;
    slices.emplace_back(i, std::fabs(*v));
    total += std::fabs(*v);
  }
  // Also covers a series without slices, and keeps the division by `total` below valid.
  if (!(total > 0)) return;

  double m = std::min(box.width, box.height);
  if (std::isnan(m)) m = box.width;
  // 45% of the shorter side, but small boxes get up to 10 px: a side of 100 gives 45, 20 gives 10,
  // and 10 gives 5.
  const double r = std::max(0.45 * m, std::clamp(0.5 * m, 0.0, 10.0));
  const double cx = box.x + box.width / 2, cy = box.y + box.height / 2;
  double hole = 0;
  if (doughnut) {
    const auto& h = g.group ? g.group->doughnut_hole : std::nullopt;
    // A percentage of the radius, 50 by default. The lower bound of 1 keeps the hole above 0 for
    // any positive radius, so arc_points draws a ring.
    hole = std::clamp(h && std::isfinite(*h) ? *h : 50.0, 1.0, 90.0) * r / 100;
  }
  const auto& first = g.group ? g.group->first_slice_angle : std::nullopt;
  double degrees = first && std::isfinite(*first) ? std::fmod(*first, 360.0) : 0;
  // fmod keeps the sign, so -90 becomes 270. The quarter turn taken off next puts 0 degrees at the
  // top.
  if (degrees < 0) degrees += 360;
  double a = degrees * std::numbers::pi / 180 - std::numbers::pi / 2;

  LabelQueue held(sink, g);
  for (const auto& [i, v] : slices) {
    // Values 1 and 3 total 4 and sweep 90 and 270 degrees.
    const double sweep = v / total * 2 * std::numbers::pi;
    const double mid = a + sweep / 2;
    const double d = explosion(lookup, i) * r / 100;
    // The slice moves along its middle direction, and its label is placed from the same shifted
    // centre.
    const double sx = cx + d * std::cos(mid), sy = cy + d * std::sin(mid);
    if (!sink.refuses())
      sink.submit(PathOp{arc_points(sx, sy, r, hole, a, a + sweep), point_color(lookup, i, i), std::string("#FFFFFF"),
                         1.0, sx - r, sy - r, 2 * r, 2 * r});
    const double k = label_factor(lookup, i) * r;
    // The point index is also the palette index, since slices differ by point and not by series.
    held.data(lookup, i, i, sx + k * std::cos(mid), sy + k * std::sin(mid), 48, total, false);
    // Advances even when the sink refused the slice, so later labels keep their angles.
    a += sweep;
  }
  held.flush();
}

}  // namespace qx::geometry

// Scatter and bubble: points placed by their x value and their value, lines and markers as the
// scatter style says, and discs sized by bubble size relative to the group's largest.
#include <algorithm>
#include <cmath>

#include "geometry/plot.h"
#include "geometry/scale.h"

namespace qx::geometry {

namespace {

// Caps the points laid out per series and also the length asked of category_totals, so the index i
// that runs below own_count stays within the same limit when it reads totals[i].
constexpr uint64_t kMaxSeriesPoints = 200000;

uint64_t own_count(const SeriesView& s) { return std::min(series_length(s), kMaxSeriesPoints); }

// The point's x value and value, when both are usable.
std::optional<std::pair<double, double>> usable(const PointLookup& lookup, uint64_t i) {
  // The x list can be shorter than the series, so the index is checked before the read. A missing
  // or non-finite x makes the point unusable; no category number takes its place.
  const auto& xs = lookup.series->x_values;
  if (i >= xs.size() || !std::isfinite(xs[i])) return std::nullopt;
  const auto v = point_value(lookup, i);
  if (!v) return std::nullopt;
  return std::pair{xs[i], *v};
}

// Missing, non-finite, zero and negative sizes all read as 0, which layout_bubble neither draws
// nor counts towards the largest size.
double bubble_size(const SeriesView& s, uint64_t i) {
  const auto& b = s.bubble_sizes;
  return i < b.size() && std::isfinite(b[i]) && b[i] > 0 ? b[i] : 0;
}

struct Axes {
  AxisScale y, x;
};

// Draws both axes before any point and hands back the scales, so that points are mapped with the
// same x scale its axis was drawn with.
Axes draw_axes(ChartOpSink& sink, const PlotGroup& g, const PlotRect& plot) {
  draw_value_axis(sink, g, plot);
  Axes a{value_scale(g), x_value_scale(g, plot.width)};
  draw_x_value_axis(sink, g, plot, a.x);
  return a;
}

}  // namespace

void layout_scatter(ChartOpSink& sink, const PlotGroup& g, const PlotRect& plot) {
  if (g.lookups.empty() || point_count(g) == 0) return;
  const Axes axes = draw_axes(sink, g, plot);
  // Both stay on when the style is absent or is none of the four names tested below.
  bool lines = true, markers = true;
  if (g.group && g.group->scatter_style) {
    const std::string_view style = *g.group->scatter_style;
    if (style == "line" || style == "smooth") markers = false;
    else if (style == "marker") lines = false;
    else if (style == "none") lines = markers = false;
  }
  const std::vector<double> totals = category_totals(g.lookups, std::min(point_count(g), kMaxSeriesPoints));
  LabelQueue held(sink, g);
  for (size_t j = 0; j < g.lookups.size(); ++j) {
    const PointLookup& lookup = g.lookups[j];
    const std::string colour = series_color(lookup.series->color, j);
    const std::optional<double> width = line_width(*lookup.series);
    bool joined = false;  // whether (qx, qy) holds a previous point to join
    double qx = 0, qy = 0;
    const uint64_t n = own_count(*lookup.series);
    for (uint64_t i = 0; i < n; ++i) {
      if (sink.refuses()) return;
      const auto point = usable(lookup, i);
      if (!point) {
        // An unusable point breaks the line: with points 0, 1 and 3 usable, only 0 to 1 is joined
        // and 3 starts a new stretch.
        joined = false;
        continue;
      }
      const double px = map_horizontal(axes.x, plot.x, plot.width, point->first);
      const double py = map_vertical(axes.y, plot.y, plot.height, point->second);
      // Submitted before the marker of the point it ends at, so that marker comes later in the
      // sink than the line.
      if (lines && width && joined) push_line(sink, qx, qy, px, py, colour, *width);
      const double offset = markers ? push_point_marker(sink, lookup, i, j, px, py) : 0;
      held.beside_marker(lookup, j, i, px, py, offset, totals[i]);
      joined = width.has_value();
      qx = px, qy = py;
    }
  }
  // Reached only when the sink took all points; a refusal returns earlier without this call.
  held.flush();
}

void layout_bubble(ChartOpSink& sink, const PlotGroup& g, const PlotRect& plot) {
  if (g.lookups.empty() || point_count(g) == 0) return;
  const Axes axes = draw_axes(sink, g, plot);
  double scale_factor = 1.0;
  bool by_width = false;
  if (g.group) {
    const auto& s = g.group->bubble_scale;
    // A percentage turned into a factor: absent or non-finite gives 1, 450 is cut to 300 and gives
    // 3.
    scale_factor = std::clamp(s && std::isfinite(*s) ? *s : 100.0, 0.0, 300.0) / 100;
    by_width = g.group->size_represents == "w";
  }
  // A first pass over the points that can be placed, so that a large bubble without a usable x or
  // value does not shrink the others.
  double largest = 0;
  for (const PointLookup& l : g.lookups) {
    const uint64_t n = own_count(*l.series);
    for (uint64_t i = 0; i < n; ++i)
      if (usable(l, i)) largest = std::max(largest, bubble_size(*l.series, i));
  }
  // With no positive size only the axes remain drawn, and the division by largest below is never
  // by zero.
  if (!(largest > 0)) return;
  const std::vector<double> totals = category_totals(g.lookups, std::min(point_count(g), kMaxSeriesPoints));
  LabelQueue held(sink, g);
  for (size_t j = 0; j < g.lookups.size(); ++j) {
    const PointLookup& lookup = g.lookups[j];
    const uint64_t n = own_count(*lookup.series);
    for (uint64_t i = 0; i < n; ++i) {
      if (sink.refuses()) return;
      const auto point = usable(lookup, i);
      const double z = bubble_size(*lookup.series, i);
      if (!point || !(z > 0)) continue;
      double r0 = std::min(z / largest, 1.0);
      // The ratio stands for area unless sizes represent width. A quarter of the largest size
      // gives 0.5 by area and 0.25 by width; in a 400 by 300 plot at factor 1 the radii are 18.75
      // and 9.375. The later lower bound of 1 keeps a disc even at factor 0.
      if (!by_width) r0 = std::sqrt(r0);
      const double cx = plot.x + axis_fraction(axes.x, point->first) * plot.width;
      const double cy = plot.y + (1 - axis_fraction(axes.y, point->second)) * plot.height;
      const double r = std::max(r0 * scale_factor * std::min(plot.width, plot.height) * 0.125, 1.0);
      sink.submit(PathOp{polygon_path(cx, cy, r, 24, 0), point_color(lookup, i, j), std::string("#FFFFFF"), 1.0,
                         cx - r, cy - r, 2 * r, 2 * r});
      held.data(lookup, j, i, cx, cy, 48, totals[i], false);
    }
  }
  held.flush();
}

}  // namespace qx::geometry

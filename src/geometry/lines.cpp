// Lines and areas: points at category positions across the plot and value positions up it.
#include <algorithm>

#include "geometry/plot.h"
#include "geometry/scale.h"

namespace qx::geometry {

namespace {

// Points an area series draws.
constexpr uint64_t kMaxAreaPoints = 8192;

}  // namespace

void layout_line_chart(ChartOpSink& sink, const PlotGroup& g, const PlotRect& plot) {
  const uint64_t n = point_count(g);
  if (g.lookups.empty() || n == 0) return;
  draw_value_axis(sink, g, plot);
  const AxisScale scale = value_scale(g);
  draw_category_labels(sink, g, plot);
  const bool markers = !g.group || g.group->marker != TriState::False;
  const std::vector<double> totals = category_totals(g.lookups, n);
  LabelQueue held(sink, g);
  for (size_t j = 0; j < g.lookups.size(); ++j) {
    const PointLookup& lookup = g.lookups[j];
    const std::string colour = series_color(lookup.series->color, j);
    const std::optional<double> width = line_width(*lookup.series);
    double px = 0, py = 0;
    bool joined = false;
    for (uint64_t i = 0; i < n; ++i) {
      if (sink.refuses()) return;
      const std::optional<double> x = category_x(g, plot, i);
      if (!x) continue;
      const double v = point_value(lookup, i).value_or(0);
      const double y = map_vertical(scale, plot.y, plot.height, v);
      if (joined && width) push_line(sink, px, py, *x, y, colour, *width);
      const double offset = markers ? push_point_marker(sink, lookup, i, j, *x, y) : 0;
      held.beside_marker(lookup, j, i, *x, y, offset, totals[i]);
      px = *x, py = y, joined = true;
    }
  }
  held.flush();
}

void layout_area(ChartOpSink& sink, const PlotGroup& g, const PlotRect& plot) {
  const uint64_t n = point_count(g);
  if (g.lookups.empty() || n == 0) return;
  const uint64_t m = std::min(n, kMaxAreaPoints);
  draw_value_axis(sink, g, plot);
  const AxisScale scale = value_scale(g);
  draw_category_labels(sink, g, plot);
  const double base = map_vertical(scale, plot.y, plot.height, std::clamp(0.0, scale.min, scale.max));
  const PlotBox bounds{plot.x, plot.y, plot.width, plot.height};
  const std::vector<double> totals = category_totals(g.lookups, m);
  LabelQueue held(sink, g);
  std::vector<std::pair<double, double>> top;
  std::vector<uint64_t> shown;
  top.reserve(m);
  for (size_t j = 0; j < g.lookups.size(); ++j) {
    if (sink.refuses()) return;
    const PointLookup& lookup = g.lookups[j];
    const std::string colour = series_color(lookup.series->color, j);
    top.clear();
    shown.clear();
    for (uint64_t i = 0; i < m; ++i)
      if (const std::optional<double> x = category_x(g, plot, i)) {
        top.emplace_back(*x, map_vertical(scale, plot.y, plot.height, point_value(lookup, i).value_or(0)));
        shown.push_back(i);
      }
    if (top.empty()) continue;
    const size_t k = top.size();
    PathCommands path;
    path.reserve(2 * k + 1);
    path.push_back(PathCommand::move_to(top[0].first, top[0].second));
    for (size_t i = 1; i < k; ++i) path.push_back(PathCommand::line_to(top[i].first, top[i].second));
    for (size_t i = k; i-- > 0;) path.push_back(PathCommand::line_to(top[i].first, base));
    path.push_back(PathCommand::close());
    push_path(sink, bounds, std::move(path), colour, std::nullopt);
    for (size_t i = 1; i < k; ++i) {
      if (sink.refuses()) return;
      push_line(sink, top[i - 1].first, top[i - 1].second, top[i].first, top[i].second, colour, 1.5);
    }
    for (size_t i = 0; i < k; ++i)
      held.data(lookup, j, shown[i], top[i].first, top[i].second - 3.0, 48, totals[shown[i]], false);
  }
  held.flush();
}

}  // namespace qx::geometry

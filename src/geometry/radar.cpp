// Radar: a spoke per category from a centre left of the box's middle, gridline rings at the
// tick values, and each series as a polygon through its values, outlined or filled.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "geometry/plot.h"
#include "geometry/scale.h"
#include "geometry/text.h"

namespace qx::geometry {

namespace {

constexpr uint64_t kMaxSpokes = 8192;

// Lines joining the vertices in order, closed for three or more.
void outline(ChartOpSink& sink, const std::vector<std::pair<double, double>>& v, std::string_view colour,
             double width) {
  const size_t m = v.size();
  const size_t edges = m >= 3 ? m : m == 2 ? 1 : 0;
  for (size_t k = 0; k < edges; ++k) {
    const auto& [x1, y1] = v[k];
    const auto& [x2, y2] = v[(k + 1) % m];
    push_line(sink, x1, y1, x2, y2, colour, width);
  }
}

}  // namespace

void layout_radar(ChartOpSink& sink, const PlotGroup& g, const PlotRect& plot, const PlotBox& box) {
  const uint64_t n = point_count(g);
  if (g.lookups.empty() || n == 0) return;
  const uint64_t m = std::min(n, kMaxSpokes);
  double side = std::min(box.width, box.height);
  if (std::isnan(side)) side = box.width;
  RadarContext radar;
  radar.radius = std::max(0.34 * side, std::clamp(0.5 * side, 0.0, 6.0));
  const AxisScale scale = value_scale(g);
  radar.scale = &scale;
  radar.group = &g;
  radar.spokes = m;
  radar.cx = box.x + 0.38 * box.width;
  radar.cy = box.y + 0.5 * box.height;

  const AxisView* axis = g.value_axis;
  const bool rings = !axis || !axis->major_gridline_props || !axis->major_gridline_props->no_fill;
  if (rings)
    for (double v : tick_values(scale, axis ? axis->major_unit : std::nullopt)) {
      if (sink.refuses()) break;
      if (axis_fraction(scale, v) > 0) outline(sink, radar_ring_points(radar, v), "#D9D9D9", 0.5);
    }

  const bool reversed = reversed_order(g);
  const bool labels = category_labels_shown(g);
  // Spokes reach the outer ring on a reversed value axis too, where the maximum lies at the centre.
  const double spoke = radar.radius;
  for (uint64_t i = 0; i < m; ++i) {
    if (sink.refuses()) return;
    const auto k = static_cast<double>(reversed ? m - 1 - i : i);
    const double a = k * 2 * std::numbers::pi / static_cast<double>(m) - std::numbers::pi / 2;
    const double ex = radar.cx + spoke * std::cos(a), ey = radar.cy + spoke * std::sin(a);
    push_line(sink, radar.cx, radar.cy, ex, ey, "#666666", 0.5);
    if (!labels) continue;
    // The label's box is centred on the point past the spoke's end, 32 px or as wide as the label.
    const std::string text = category_label(g, i);
    const double w = std::max(label_width(cut_text(text), g.chart_style->size, g.chart_style->spacing), 32.0);
    push_text(sink, text, radar.cx + 1.1 * (ex - radar.cx) - w / 2, radar.cy + 1.1 * (ey - radar.cy), w,
              *g.chart_style, false);
  }

  // The value labels stand left of the first spoke, each at its ring.
  if (!(axis && axis->deleted)) {
    const TextStyle value_style = value_text_style(g);
    const double first = (reversed ? static_cast<double>(m - 1) : 0) * 2 * std::numbers::pi / static_cast<double>(m) -
                         std::numbers::pi / 2;
    for (double v : tick_values(scale, axis ? axis->major_unit : std::nullopt)) {
      if (sink.refuses()) return;
      const std::string text = tick_label(v, axis);
      const double w = label_width(cut_text(text), value_style.size, value_style.spacing);
      const double r = radar.radius * axis_fraction(scale, v);
      push_text(sink, text, radar.cx + r * std::cos(first) - w - 4, radar.cy + r * std::sin(first) + 0.35 * value_style.size,
                w, value_style, false);
    }
  }

  const std::optional<std::string_view> style = g.group ? g.group->radar_style : std::nullopt;
  const bool filled = style == "filled";
  const bool markers = style != "standard" && style != "filled";
  const PlotBox bounds{plot.x, plot.y, plot.width, plot.height};
  const std::vector<double> totals = category_totals(g.lookups, m);
  LabelQueue held(sink, g);
  for (size_t j = 0; j < g.lookups.size(); ++j) {
    if (sink.refuses()) return;
    const PointLookup& lookup = g.lookups[j];
    const std::string colour = series_color(lookup.series->color, j);
    const std::vector<std::pair<double, double>> vertices = radar_series_points(radar, lookup);
    if (!filled) {
      if (auto width = line_width(*lookup.series)) outline(sink, vertices, colour, *width);
    } else {
      PathCommands path;
      path.reserve(vertices.size() + 1);
      for (size_t k = 0; k < vertices.size(); ++k)
        path.push_back(k == 0 ? PathCommand::move_to(vertices[k].first, vertices[k].second)
                              : PathCommand::line_to(vertices[k].first, vertices[k].second));
      path.push_back(PathCommand::close());
      push_path(sink, bounds, std::move(path), colour, std::nullopt);
    }
    for (uint64_t k = 0; k < m; ++k) {
      if (sink.refuses()) return;
      const auto [x, y] = vertices[k];
      if (markers) push_point_marker(sink, lookup, k, j, x, y);
      held.data(lookup, j, k, x, y - 4.0, 48, totals[k], false);
    }
  }
  held.flush();
}

}  // namespace qx::geometry

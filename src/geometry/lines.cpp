// Lines and areas: points at category positions across the plot and value positions up it.
#include <algorithm>

#include "geometry/plot.h"
#include "geometry/scale.h"

namespace qx::geometry {

namespace {

// Points an area series draws.
constexpr uint64_t kMaxAreaPoints = 8192;

// The stacked extents of every series at every point, empty when the group does not stack.
struct Stacks {
  // One entry per series for point 0, then for point 1, and so on. With 3 series, point 2 of
  // series 1 sits at index 2 * 3 + 1 = 7.
  std::vector<std::pair<double, double>> extents;
  size_t series = 0;
  bool empty() const { return extents.empty(); }
  std::pair<double, double> at(uint64_t point, size_t j) const { return extents[point * series + j]; }
};

// The result covers points 0 to n - 1 only, so callers must not ask at() for a point past the n
// they passed.
Stacks stacks_of(const PlotGroup& g, uint64_t n) {
  Stacks out;
  if (stacking(g) == Stacking::None || g.lookups.empty()) return out;
  out.series = g.lookups.size();
  out.extents.reserve(n * out.series);
  std::vector<std::pair<double, double>> one;
  for (uint64_t i = 0; i < n; ++i) {
    // The indexing in at() holds only if each call leaves exactly one pair per lookup in `one`; a
    // shorter row would shift every later point.
    stack_extents(g, i, one);
    out.extents.insert(out.extents.end(), one.begin(), one.end());
  }
  return out;
}

}  // namespace

void layout_line_chart(ChartOpSink& sink, const PlotGroup& g, const PlotRect& plot) {
  const uint64_t n = point_count(g);
  if (g.lookups.empty() || n == 0) return;
  draw_value_axis(sink, g, plot);
  const AxisScale scale = value_scale(g);
  draw_category_labels(sink, g, plot);
  // Markers are on unless the group turns them off explicitly; an unset value or a missing group
  // leaves them on.
  const bool markers = !g.group || g.group->marker != TriState::False;
  const std::vector<double> totals = category_totals(g.lookups, n);
  const Stacks stacks = stacks_of(g, n);
  LabelQueue held(sink, g);
  for (size_t j = 0; j < g.lookups.size(); ++j) {
    const PointLookup& lookup = g.lookups[j];
    const std::string colour = series_color(lookup.series->color, j);
    const std::optional<double> width = line_width(*lookup.series);
    double px = 0, py = 0;
    // While true, px and py hold the last drawn point of this series. It starts false for each
    // series, so no line runs from the end of one to the start of the next.
    bool joined = false;
    for (uint64_t i = 0; i < n; ++i) {
      if (sink.refuses()) return;
      const std::optional<double> x = category_x(g, plot, i);
      // A point outside the axis bounds leaves `joined` alone, so its drawn neighbours are
      // connected directly.
      if (!x) continue;
      const std::optional<double> v = point_value(lookup, i);
      // For the values 4, missing, 6: "gap" leaves two unconnected points, "zero" falls through
      // and draws the middle one, and any other setting joins 4 to 6.
      if (!v && g.blanks != "zero") {
        if (g.blanks == "gap") joined = false;
        continue;
      }
      // The end of the stacked extent is the running total: with plain stacking, values 2 and 3
      // put the second series at 5.
      const double y = map_vertical(scale, plot.y, plot.height, stacks.empty() ? v.value_or(0) : stacks.at(i, j).second);
      // Without a line width the segments are left out, but markers and labels still follow.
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
  // The totals and stacks below are built for m points, so the loop over points must keep to m as
  // well.
  const uint64_t m = std::min(n, kMaxAreaPoints);
  draw_value_axis(sink, g, plot);
  const AxisScale scale = value_scale(g);
  draw_category_labels(sink, g, plot);
  // Unstacked areas close along this height, where the category axis crosses; stacked ones close
  // along their own lower extent.
  const double base = map_vertical(scale, plot.y, plot.height, category_crossing(g, scale));
  const PlotBox bounds{plot.x, plot.y, plot.width, plot.height};
  const std::vector<double> totals = category_totals(g.lookups, m);
  const Stacks stacks = stacks_of(g, m);
  LabelQueue held(sink, g);
  struct Edge {
    double x, top, bottom;
    uint64_t point;
  };
  // Shared by all series and emptied by flush, which keeps its capacity for the next one.
  std::vector<Edge> run;
  run.reserve(m);
  // One filled shape per run of drawn points, its top edge stroked.
  auto flush = [&](const std::string& colour, size_t j) {
    const size_t k = run.size();
    if (k == 0) return;
    PathCommands path;
    // One move, k - 1 lines along the top, k back along the bottom and a close: 7 commands for 3
    // points.
    path.reserve(2 * k + 1);
    path.push_back(PathCommand::move_to(run[0].x, run[0].top));
    for (size_t i = 1; i < k; ++i) path.push_back(PathCommand::line_to(run[i].x, run[i].top));
    // The bottom edge runs backwards so that the outline does not cross itself. The decrement
    // inside the test lets the unsigned index reach 0 and stop.
    for (size_t i = k; i-- > 0;) path.push_back(PathCommand::line_to(run[i].x, run[i].bottom));
    path.push_back(PathCommand::close());
    push_path(sink, bounds, std::move(path), colour, std::nullopt);
    for (size_t i = 1; i < k && !sink.refuses(); ++i)
      push_line(sink, run[i - 1].x, run[i - 1].top, run[i].x, run[i].top, colour, 1.5);
    for (const Edge& e : run)
      held.data(g.lookups[j], j, e.point, e.x, e.top - 3.0, 48, totals[e.point], false);
    run.clear();
  };
  for (size_t j = 0; j < g.lookups.size(); ++j) {
    if (sink.refuses()) return;
    const PointLookup& lookup = g.lookups[j];
    const std::string colour = series_color(lookup.series->color, j);
    for (uint64_t i = 0; i < m; ++i) {
      const std::optional<double> x = category_x(g, plot, i);
      if (!x) continue;
      const std::optional<double> v = point_value(lookup, i);
      // The stack supplies an extent even for a missing point, so the blanks setting plays no part
      // here.
      if (!stacks.empty()) {
        const auto [lo, hi] = stacks.at(i, j);
        run.push_back({*x, map_vertical(scale, plot.y, plot.height, hi), map_vertical(scale, plot.y, plot.height, lo), i});
      } else if (v || g.blanks != "span") {
        // An area has no gap: a missing point, unless spanned, drops to the axis.
        run.push_back({*x, map_vertical(scale, plot.y, plot.height, v.value_or(0)), base, i});
      }
    }
    flush(colour, j);
  }
  held.flush();
}

}  // namespace qx::geometry

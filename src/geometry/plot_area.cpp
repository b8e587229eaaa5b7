// The plot area: which family layout draws a group, and the rules the families share (point
// count, category order, text styles, bar bands and category totals, the axes of a group).
#include <algorithm>
#include <cmath>

#include "geometry/plot.h"

namespace qx::geometry {

namespace {

// The axis view an id names uniquely.
const AxisView* named(std::span<const AxisView> axes, std::string_view id) {
  // The scan runs on past the first match because an id borne by two axes must resolve to neither;
  // an unknown id gives null as well.
  const AxisView* found = nullptr;
  for (const AxisView& a : axes)
    if (a.id == id) {
      if (found) return nullptr;
      found = &a;
    }
  return found;
}

// The first id naming a matching axis uniquely, unless a later id names one too.
template <typename Match>
const AxisView* only_axis(std::span<const AxisView> axes, std::span<const std::string_view> ids, Match match) {
  // Ids that resolve to nothing or to an axis of another kind are skipped. One matching id listed
  // twice counts as two matches, so {"1", "1"} gives null.
  const AxisView* candidate = nullptr;
  for (std::string_view id : ids) {
    const AxisView* a = named(axes, id);
    if (!a || !match(*a)) continue;
    if (candidate) return nullptr;
    candidate = a;
  }
  return candidate;
}

bool is_value(const AxisView& a) { return a.kind == AxisKind::Value; }

}  // namespace

// Returns (x axis, y axis). In bubble and scatter groups both directions have value axes, so the
// position of an id decides which it is; in other families the first member is null and the second
// is the one value axis among the ids. The group's own family goes before the chart's.
std::pair<const AxisView*, const AxisView*> group_value_axes(const ChartView& chart, const GroupView& group) {
  const std::string_view family = group.family.value_or(chart.family);
  const std::span<const AxisView> axes = chart.axes;
  const std::span<const std::string_view> ids = group.axis_ids;
  if (family == "bubble" || family == "scatter") {
    if (ids.empty()) return {nullptr, nullptr};
    const AxisView* x = named(axes, ids[0]);
    if (x && !is_value(*x)) x = nullptr;
    if (ids.size() < 2) return {x, nullptr};
    if (ids[1] == ids[0]) return {nullptr, nullptr};
    const AxisView* y = named(axes, ids[1]);
    return {x, y && is_value(*y) ? y : nullptr};
  }
  return {nullptr, only_axis(axes, ids, is_value)};
}

const AxisView* group_category_axis(std::span<const AxisView> axes, std::span<const std::string_view> ids) {
  return only_axis(axes, ids, [](const AxisView& a) { return a.kind == AxisKind::Category || a.kind == AxisKind::Date; });
}

Stacking stacking(const PlotGroup& group) {
  const std::optional<std::string_view> grouping = group.group ? group.group->grouping : std::nullopt;
  if (grouping == "stacked") return Stacking::Stacked;
  if (grouping == "percentStacked") return Stacking::Percent;
  return Stacking::None;
}

// Works in bar widths: e is the width of a cluster of d bars that overlap by the fraction h, and
// the gap is added to fill the band. For a band of 100, two unstacked series, gap 100 and overlap
// 50: h = 0.5, e = 1.5, bar = 100 / 2.5 = 40, the first bar starts at 20 and the second 20 further
// on. `categories` must not be zero, as the length is divided by it.
BarLayout bar_layout(const PlotGroup& group, uint64_t categories, double length) {
  const bool stacked = stacking(group) != Stacking::None;
  const double d = stacked ? 1 : static_cast<double>(std::max<size_t>(group.lookups.size(), 1));
  const GroupView* g = group.group;
  const double gap = g && g->gap_width && std::isfinite(*g->gap_width) ? *g->gap_width : 150;
  // Stacked bars of one category stand on each other, whatever overlap the file gives.
  const double overlap = stacked ? 100 : g && g->overlap && std::isfinite(*g->overlap) ? *g->overlap : 0;
  BarLayout b;
  b.band = length / static_cast<double>(categories);
  const double h = std::clamp(overlap, -100.0, 100.0) / 100;
  const double e = d - (d - 1) * h;
  b.bar = b.band / std::max(std::clamp(gap, 0.0, 500.0) / 100 + e, 0.1);
  // The lower limit of 0.5 can widen a crowded cluster beyond its band; the offset below is then
  // held at 0 instead of going negative.
  b.bar = std::min(std::max(b.bar, 0.5), std::max(length, 0.5));
  b.first_offset = std::max(b.band - e * b.bar, 0.0) * 0.5;
  b.series_step = b.bar * (1 - h);
  return b;
}

// Writes one (from, to) pair per lookup, counting a missing value as 0, so that positions in `out`
// match the series. Bars of 30, -10 and 60 in a percent stack have a total of 100 and give (0,
// 0.3), (0, -0.1), (0.3, 0.9).
void stack_extents(const PlotGroup& group, uint64_t j, std::vector<std::pair<double, double>>& out) {
  out.clear();
  const Stacking kind = stacking(group);
  if (kind == Stacking::None) {
    for (const PointLookup& l : group.lookups) out.emplace_back(0, point_value(l, j).value_or(0));
    return;
  }
  const bool apart = group.family == "bar" || group.family == "column";
  const double total = kind == Stacking::Percent ? category_total(group.lookups, j) : 1;
  double up = 0, down = 0;
  for (const PointLookup& l : group.lookups) {
    double v = point_value(l, j).value_or(0);
    if (kind == Stacking::Percent) v = total > 0 ? v / total : 0;
    // Bars keep separate running ends above and below zero; other families keep one, so a negative
    // value pulls the stack back down. The reference lets the addition below move the chosen end.
    double& base = apart && v < 0 ? down : up;
    out.emplace_back(base, base + v);
    base += v;
  }
}

double category_total(std::span<const PointLookup> lookups, uint64_t j) {
  double total = -0.0;
  for (const PointLookup& l : lookups)
    if (auto v = point_value(l, j)) total += std::fabs(*v);
  return total;
}

std::vector<double> category_totals(std::span<const PointLookup> lookups, uint64_t n) {
  std::vector<double> out(n, -0.0);
  for (const PointLookup& l : lookups)
    for (uint64_t j = 0; j < n; ++j)
      if (auto v = point_value(l, j)) out[j] += std::fabs(*v);
  return out;
}

uint64_t point_count(const PlotGroup& group) {
  uint64_t n = 0;
  for (const PointLookup& l : group.lookups) n = std::max(n, series_length(*l.series));
  return n;
}

bool reversed_order(const PlotGroup& group) {
  const bool reversed_axis = group.category_axis && group.category_axis->reversed;
  // The two reversals cancel out: a bar group on a reversed axis is not reversed.
  return reversed_axis != (group.family == "bar");
}

bool category_labels_shown(const PlotGroup& group) {
  return !(group.category_axis && group.category_axis->deleted);
}

bool draws_category_labels(const PlotGroup& group) {
  return group.draws_axes && !group.secondary && category_labels_shown(group);
}

TextStyle category_text_style(const PlotGroup& group) {
  const TextProps props =
      group.category_axis ? merge_props(group.category_axis->text_props, group.chart_props) : group.chart_props;
  return text_style(props, 10, 400);
}

TextStyle value_text_style(const PlotGroup& group) {
  const TextProps props =
      group.value_axis ? merge_props(group.value_axis->text_props, group.chart_props) : group.chart_props;
  return text_style(props, 10, 400);
}

void layout_plot_area(ChartOpSink& sink, const PlotGroup& group, const PlotRect& plot, const PlotBox& box) {
  const std::string_view f = group.family;
  const size_t series = group.lookups.size();
  if (series == 0) return;
  // Pies and doughnuts are handed over before the empty check, so their layouts also receive
  // groups without points.
  if (f == "pie" || f == "ofPie") return layout_pie(sink, group, box, false);
  if (f == "doughnut") return layout_pie(sink, group, box, true);
  if (point_count(group) == 0) return;
  if (f == "line" || (f == "stock" && series == 2)) return layout_line_chart(sink, group, plot);
  if (f == "area") return layout_area(sink, group, plot);
  if (f == "scatter") return layout_scatter(sink, group, plot);
  if (f == "bubble") return layout_bubble(sink, group, plot);
  if (f == "radar") return layout_radar(sink, group, plot, box);
  if (f == "stock" && series >= 3) return layout_stock(sink, group, plot);
  if (f == "surface") return layout_surface(sink, group, plot);
  layout_bars(sink, group, plot);
}

}  // namespace qx::geometry

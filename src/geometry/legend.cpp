// Legend entries: one per series, or one per category for pie-like charts and single-series
// columns and bars whose points vary in colour; at most eight.
#include <algorithm>

#include "geometry/plot.h"

namespace qx::geometry {

namespace {

// Caps the series collected as well as the categories listed.
constexpr size_t kMaxEntries = 8;

// An absent family matches none of the names, so it gives false.
bool pie_like(std::optional<std::string_view> family) {
  return family == "doughnut" || family == "ofPie" || family == "pie";
}

}  // namespace

std::vector<LegendEntry> legend_entries(const ChartView& chart, PointBudget& budget) {
  // Points into the chart's series, across its groups in order; the chart's own list is read only
  // when it has no groups.
  std::vector<const SeriesView*> kept;
  if (!chart.groups.empty()) {
    for (const GroupView& g : chart.groups)
      for (const SeriesView& s : g.series)
        if (kept.size() < kMaxEntries) kept.push_back(&s);
  } else {
    for (const SeriesView& s : chart.series)
      if (kept.size() < kMaxEntries) kept.push_back(&s);
  }
  if (kept.empty()) return {};

  // The chart's family or that of any one group is enough to switch to categories; varied colours
  // do so only for a lone series.
  bool per_category = pie_like(chart.family);
  for (const GroupView& g : chart.groups) {
    const std::string_view family = g.family.value_or(chart.family);
    if (kept.size() == 1 && g.vary_colors && (family == "column" || family == "bar")) per_category = true;
    if (pie_like(g.family)) per_category = true;
  }

  std::vector<LegendEntry> out;
  if (!per_category) {
    for (size_t j = 0; j < kept.size(); ++j) {
      const SeriesView& s = *kept[j];
      // Unnamed series are numbered by their place among all those kept, so the third reads
      // "Series 3".
      std::string label = s.name ? std::string(*s.name) : "Series " + std::to_string(j + 1);
      out.push_back({std::move(label), series_color(s.color, j)});
    }
    return out;
  }
  // Categories come from the first series alone, even if there are more.
  const SeriesView& first = *kept.front();
  const PointLookup lookup = point_lookup(first, budget);
  const uint64_t n = std::min<uint64_t>(series_length(first), kMaxEntries);
  for (uint64_t i = 0; i < n; ++i) {
    // A point without a category shows its number, counted from 1.
    std::string label = i < first.categories.size() ? first.categories[i] : std::to_string(i + 1);
    out.push_back({std::move(label), point_color(lookup, i, i)});
  }
  return out;
}

}  // namespace qx::geometry

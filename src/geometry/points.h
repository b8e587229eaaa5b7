// Series point lookup: which point view applies to each point of a series, found by bisection
// over an index built once per series under the chart's point budget, and the per-point reads
// of value, colour, marker and category text that go through it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "geometry/views.h"

namespace qx::geometry {

// Shared by every lookup of one chart.
struct PointBudget {
  uint64_t series = 1024;
  uint64_t point_views = 200000;
};

struct PointLookup {
  bool has_default = false;
  uint64_t default_position = 0;
  std::vector<std::pair<uint64_t, uint64_t>> pairs;  // (index, position), sorted, one per index
  const SeriesView* series = nullptr;

  // The point view that applies to point j, if any.
  const PointView* applicable(uint64_t j) const;
};

PointLookup point_lookup(const SeriesView& series, PointBudget& budget);
// One lookup per series that fits the budget, in order.
std::vector<PointLookup> point_lookups(std::span<const SeriesView> series, PointBudget& budget);

std::optional<double> point_value(const PointLookup& lookup, uint64_t j);
std::string point_color(const PointLookup& lookup, uint64_t j, uint64_t palette_index);
// Pixels.
double marker_size(const PointLookup& lookup, uint64_t j);
// The symbol to draw for point j of the series at position k; kNoSymbol for none.
uint8_t marker_symbol(const PointLookup& lookup, uint64_t j, uint64_t k);
// The first series' category text j, else j + 1.
std::string category_text(std::span<const PointLookup> lookups, uint64_t j);
// Pixels; none when the series line is hidden.
std::optional<double> line_width(const SeriesView& series);

// The longest of the series' category, value, x value and bubble size lists.
uint64_t series_length(const SeriesView& series);

}  // namespace qx::geometry

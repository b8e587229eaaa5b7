/*
 * Resolves what holds for a point j by layers: the point view that applies to it, then the series,
 * then, for colours and markers, a built-in default. point_lookup builds the index that
 * PointLookup::applicable bisects, and the reads of value, colour and marker start there. A lookup
 * points to its series, which must outlive it. The budget shrinks as lookups are built, so earlier
 * series are served first.
 */
#include "geometry/points.h"

#include <algorithm>
#include <cmath>

namespace qx::geometry {

namespace {

constexpr uint8_t kDefaultSymbols[8] = {kSymbolDiamond, kSymbolSquare, kSymbolTriangle, kSymbolX,
                                        kSymbolStar,    kSymbolDot,    kSymbolPlus,     kSymbolDash};

// A point's marker replaces the series' marker as a whole: one without a size gets the default
// size, not the series' size.
const std::optional<MarkerView>& marker_of(const PointLookup& lookup, uint64_t j) {
  const PointView* p = lookup.applicable(j);
  return p && p->marker ? p->marker : lookup.series->marker;
}

}  // namespace

// Of the view indexed j and the default view, the earlier in the series wins. With the default at
// position 0, a view for j at position 3 is ignored; with the default at 4 it is used.
const PointView* PointLookup::applicable(uint64_t j) const {
  auto it = std::lower_bound(pairs.begin(), pairs.end(), j, [](const auto& p, uint64_t v) { return p.first < v; });
  std::optional<uint64_t> position;
  if (it != pairs.end() && it->first == j) position = it->second;
  if (has_default) position = position ? std::min(*position, default_position) : default_position;
  return position ? &series->points[*position] : nullptr;
}

PointLookup point_lookup(const SeriesView& series, PointBudget& budget) {
  PointLookup out;
  out.series = &series;
  const uint64_t n = std::min<uint64_t>(series.points.size(), budget.point_views);
  budget.point_views -= n;
  for (uint64_t i = 0; i < n; ++i) {
    const PointView& p = series.points[i];
    if (p.index) {
      out.pairs.emplace_back(*p.index, i);
    } else if (!out.has_default) {
      out.has_default = true;
      out.default_position = i;
    }
  }
  // Pairs sort by index and then by position, so dropping repeats of an index keeps its earliest
  // view.
  std::sort(out.pairs.begin(), out.pairs.end());
  out.pairs.erase(std::unique(out.pairs.begin(), out.pairs.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  out.pairs.end());
  return out;
}

std::vector<PointLookup> point_lookups(std::span<const SeriesView> series, PointBudget& budget) {
  const uint64_t n = std::min<uint64_t>(series.size(), budget.series);
  budget.series -= n;
  std::vector<PointLookup> out;
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) out.push_back(point_lookup(series[i], budget));
  return out;
}

std::optional<double> point_value(const PointLookup& lookup, uint64_t j) {
  const PointView* p = lookup.applicable(j);
  // A point view's own value is final: if it is not finite the point has no value, and the series'
  // list is not consulted.
  if (p && p->value) return std::isfinite(*p->value) ? p->value : std::nullopt;
  const auto& values = lookup.series->values;
  if (j < values.size() && std::isfinite(values[j])) return values[j];
  return std::nullopt;
}

std::string point_color(const PointLookup& lookup, uint64_t j, uint64_t palette_index) {
  const PointView* p = lookup.applicable(j);
  if (p && p->fill_color) return color_text(*p->fill_color);
  if (!lookup.series->color.empty()) return color_text(lookup.series->color);
  return palette_color(palette_index);
}

double marker_size(const PointLookup& lookup, uint64_t j) {
  const auto& m = marker_of(lookup, j);
  const double points = m && m->size ? *m->size : 7;
  return std::clamp(points, 2.0, 72.0) * 4 / 3;
}

uint8_t marker_symbol(const PointLookup& lookup, uint64_t j, uint64_t k) {
  const auto& m = marker_of(lookup, j);
  uint8_t symbol = m ? m->symbol : kNoSymbol;
  // On a marker kNoSymbol means unset and selects a default by series position (k = 9 gives
  // kSymbolSquare); only kSymbolNone hides the symbol.
  if (!m || symbol == kSymbolAuto || symbol == kNoSymbol) symbol = kDefaultSymbols[k % 8];
  return symbol == kSymbolNone ? kNoSymbol : symbol;
}

std::string category_text(std::span<const PointLookup> lookups, uint64_t j) {
  for (const PointLookup& l : lookups)
    if (l.series->categories.size() > j) return l.series->categories[j];
  return std::to_string(j + 1);
}

std::optional<double> line_width(const SeriesView& series) {
  if (series.line && series.line->no_fill) return std::nullopt;
  if (series.line && series.line->width && std::isfinite(*series.line->width))
    return std::clamp(*series.line->width / 9525, 1.0, 16.0);
  return 2.0;
}

uint64_t series_length(const SeriesView& s) {
  return std::max({s.categories.size(), s.values.size(), s.x_values.size(), s.bubble_sizes.size()});
}

}  // namespace qx::geometry

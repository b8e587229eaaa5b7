// A chart cache's points rebuilt from the workbook's current cells: the content that replaces
// everything between a numCache's or strCache's tags, for the writer when it rewrites a reference
// and for rendering before it draws a chart.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "chart/refs.h"
#include "model/value.h"
#include "opc/error.h"

namespace qx {

struct Sheet;

namespace chart {

// The caller keeps one budget for a whole pass, so `points_left` runs down across its caches.
struct CacheBudget {
  uint64_t max_points = 0;   // most cells one cache may cover
  uint64_t points_left = 0;  // cells still allowed over the pass
  // Rendering: a string cache takes any value, and the authored points stay where the grid reads
  // empty or has gaps.
  bool lenient = false;
};

inline constexpr uint64_t kRenderCachePoints = 4096;

struct ChartModel;

// The cells `reference` names (`default_sheet` when it names none), in order, within the budget's
// limits (which it does not spend), or UnsupportedEdit saying why they cannot be read.
Result<std::vector<CellValue>, PackageError> referenced_cells(std::string_view reference, std::span<const Sheet> sheets,
                                                             std::string_view default_sheet, const CacheBudget& budget);

// Gives each series that names cells but carries no cached points their current values, texts
// and name, as the application draws such a chart; the chart-level series follow.
void fill_uncached_series(ChartModel& model, std::span<const Sheet> sheets, std::string_view default_sheet);

// The replacement content of `cache` from the cells `reference` names (`default_sheet` when it
// names none), or UnsupportedEdit saying why the cache cannot be regenerated.
Result<std::string, PackageError> regenerate_cache(const ChartCacheSite& cache, std::string_view reference,
                                                   std::span<const Sheet> sheets, std::string_view default_sheet,
                                                   CacheBudget& budget);

}  // namespace chart
}  // namespace qx

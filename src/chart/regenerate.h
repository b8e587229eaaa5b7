// A chart cache's points rebuilt from the workbook's current cells: the content that replaces
// everything between a numCache's or strCache's tags, for the writer when it rewrites a reference
// and for rendering before it draws a chart.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "chart/refs.h"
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

// The replacement content of `cache` from the cells `reference` names (`default_sheet` when it
// names none), or UnsupportedEdit saying why the cache cannot be regenerated.
Result<std::string, PackageError> regenerate_cache(const ChartCacheSite& cache, std::string_view reference,
                                                   std::span<const Sheet> sheets, std::string_view default_sheet,
                                                   CacheBudget& budget);

}  // namespace chart
}  // namespace qx

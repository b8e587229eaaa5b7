// The cached view of the active sheet: the sheets' ids and names, the active sheet's geometry, its
// used range and the grid extent worked out from them. Built on first demand, then kept valid
// across a commit where that is cheap (cells written next to the used range) and dropped where it
// is not; the workbook state holds it under its own mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "workbook/engine_error.h"
#include "model/addr.h"
#include "render/geometry.h"

namespace qx {

struct FreezePane;
struct Op;
struct WorkbookState;

// The pixel size of a sheet view's grid and its panes.
struct GridExtent {
  float grid_width = 0, grid_height = 0;
  uint32_t frozen_rows = 0, frozen_columns = 0;
  // The columns (rows) between the frozen ones and the scrolled pane's first.
  float scroll_x = 0, scroll_y = 0;
  bool operator==(const GridExtent&) const = default;
};

struct ViewCache {
  std::vector<std::string> sheet_ids;
  std::vector<std::string> sheet_names;
  uint32_t active_sheet = 0;
  GridExtent extent;
  render::SheetGeometry geometry;
  std::optional<CellRange> used_range;
  bool operator==(const ViewCache&) const = default;
};

// What ensure_view_cache hands out: copies, the caller's own.
struct ViewSummary {
  std::vector<std::string> sheet_ids;
  std::vector<std::string> sheet_names;
  uint32_t active_sheet = 0;
  GridExtent extent;
};

// The cells of the active sheet that a change's SetCell operations write, as they stood before
// it: their style, for the cells that existed. Collected only while a view is cached.
struct TouchedCells {
  bool viewed = false;  // a view was cached when they were collected
  std::unordered_map<uint64_t, std::optional<uint32_t>> styles;  // row << 32 | column
};

namespace workbook {

// 50 rows by 26 columns without a used range, else the used range and two more of each; widened
// to take in the freeze pane; at most the whole grid.
GridExtent grid_extent(const std::optional<CellRange>& used, const std::optional<FreezePane>& pane,
                       const render::SheetGeometry& geometry);

// The view as it would be built now; the active sheet must exist.
ViewCache build_view_cache(const WorkbookState& state);
// The cached view, built when there is none; SheetOutOfRange when the active sheet is missing.
Result<ViewSummary, EngineError> ensure_view_cache(WorkbookState& state);
void invalidate_view_cache(WorkbookState& state);

// The commit steps, in this order: the touched cells before the model is replaced, then, once
// the new model is in, the view kept (its used range widened) or dropped for the operations, and
// after the recalculation, for the cells it changed (spills can add and remove cells).
TouchedCells refresh_view_cells(WorkbookState& state, const std::vector<Op>& ops);
void refresh_view_for_ops(WorkbookState& state, const std::vector<Op>& ops, const TouchedCells& touched);
void refresh_view_for_recalc(WorkbookState& state, const std::vector<CellAddress>& changed);

}  // namespace workbook
}  // namespace qx

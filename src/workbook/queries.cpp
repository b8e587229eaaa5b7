/*
 * Looks up the merged ranges that meet a rectangle and switches the active sheet, checking the
 * arguments before either.
 */
#include "workbook/queries.h"

#include "workbook/state.h"
#include "workbook/view_cache.h"

namespace qx::workbook {

namespace {

bool on_grid(const CellRef& c) { return c.row < kMaxRows && c.col < kMaxCols; }

}  // namespace

Result<std::vector<CellRange>, EngineError> merged_ranges_in(const WorkbookState& state, SheetId sheet,
                                                             const CellRange& range) {
  // Corners are checked before the sheet, so a bad range on a missing sheet reports the range.
  if (!on_grid(range.start)) return Err{EngineError{EngineError::CellOutOfRange{range.start}}};
  if (!on_grid(range.end)) return Err{EngineError{EngineError::CellOutOfRange{range.end}}};
  if (range.end.row < range.start.row || range.end.col < range.start.col)
    return Err{engine_error::invalid_operation(InvalidOperationKind::RangeInverted)};
  const Sheet* s = state.content.model().sheet(sheet);
  if (!s) return Err{EngineError{EngineError::SheetOutOfRange{sheet}}};
  std::vector<CellRange> out;
  for (const CellRange& m : s->merges) {
    // Inclusive spans meet when each starts no later than the other ends: rows 2 to 4 meet 4 to 6,
    // but not 5 to 6.
    if (m.end.row >= range.start.row && m.start.row <= range.end.row && m.start.col <= range.end.col &&
        m.end.col >= range.start.col)
      out.push_back(m);
  }
  return out;
}

Result<void, EngineError> set_active_sheet(WorkbookState& state, SheetId sheet) {
  // A rejected sheet returns here, leaving the selection and the view cache untouched.
  if (sheet >= state.content.model().sheets.size()) return Err{EngineError{EngineError::SheetOutOfRange{sheet}}};
  state.content.set_active_sheet(sheet);
  invalidate_view_cache(state);
  return {};
}

}  // namespace qx::workbook

// Read-only questions about a workbook state, and the selection of the active sheet.
#pragma once

#include <vector>

#include "base/result.h"
#include "workbook/engine_error.h"
#include "model/addr.h"

namespace qx {

struct WorkbookState;

namespace workbook {

// The merged ranges of the sheet that meet `range` (corners inclusive), in stored order. Corners
// off the grid fail with CellOutOfRange, reversed corners with InvalidOperation, a missing sheet
// with SheetOutOfRange.
Result<std::vector<CellRange>, EngineError> merged_ranges_in(const WorkbookState& state, SheetId sheet,
                                                             const CellRange& range);

// Selects the sheet; not an edit (no version, no history).
Result<void, EngineError> set_active_sheet(WorkbookState& state, SheetId sheet);

}  // namespace workbook
}  // namespace qx

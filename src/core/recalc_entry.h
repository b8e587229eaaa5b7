// Recalculating every formula of a workbook from scratch.
#pragma once

#include <optional>

namespace qx {

struct RecalcReport;
struct WorkbookState;

namespace workbook {

// Rebuilds the graph, recalculates everything and records the outcome as the last calculation.
RecalcReport recalculate_all(WorkbookState& state, std::optional<double> now_serial);
// recalculate_all, counting one version (and notifying) when the outcome is observable: changed
// cells, new or vanished cycles or limited cells, or a first recalculation of formulas the file
// stored without a cached value.
RecalcReport recalculate(WorkbookState& state, std::optional<double> now_serial);

}  // namespace workbook
}  // namespace qx

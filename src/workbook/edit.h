// Writing cells, range and sheet operations as one step, and undo and redo: each change goes
// into the workbook's shared document, its model and its history, and the cells it affects are
// recalculated.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "workbook/engine_error.h"
#include "workbook/outcome.h"
#include "ops/op.h"

namespace qx {

struct RecalcReport;
struct SpillTrace;
struct WorkbookState;

namespace workbook {

// InvalidOperation "sheet {} is not an editable worksheet" for a sheet that came from a source
// sheet of another kind (a chartsheet); the position must exist.
Result<void, EngineError> check_editable(const WorkbookState& state, SheetId sheet);

// One cell from what a user would type. An unchanged cell answers applied = false and changes
// nothing; otherwise the dependants are recalculated and the outcome lists the other cells
// whose values changed.
Result<EditOutcome, EngineError> set_cell(WorkbookState& state, SheetId sheet, CellRef cell, std::string_view typed,
                                          std::optional<double> now_serial);

struct CellInput {
  CellRef cell;
  std::string typed;
};
// Many cells of one sheet as one step, in the given order (a later edit of a cell sees the
// earlier one). Nothing is kept of a call that fails.
Result<EditOutcome, EngineError> set_many(WorkbookState& state, SheetId sheet, const std::vector<CellInput>& edits,
                                          std::optional<double> now_serial);

// Same value (numbers as floats), formula and style; a cell not stored is the blank cell.
bool same_content(const Cell& a, const Cell& b);
// The cells whose content differs between two models, in sheet, row, column order; a sheet
// missing on one side counts as one without cells.
std::vector<CellAddress> diff_sheet_cells(const WorkbookModel& a, const WorkbookModel& b);

// After a committed change wrote these cells: re-registers them in the graph (which must exist)
// with their contents in the working model and recalculates them, their dependants and the
// volatile cells.
// `released`: the cells the change released from arrays (PreparedChange::released), changed too.
RecalcReport recalculate_written_cells(WorkbookState& state, const std::vector<CellAddress>& cells,
                                       std::optional<double> now_serial,
                                       const std::vector<CellAddress>& released = {});

// A local workbook's writes (cell writes on the working model, before their renames) taken into
// `scratch` with the arrays they give up (overwritten_arrays), the inverses appended; the cells
// that cleared. A collaborative workbook gives them up as it binds its model: nothing here.
Result<std::vector<CellAddress>, EngineError> give_up_arrays(const WorkbookState& state, WorkbookModel& scratch,
                                                             const OpList& writes, OpList& inverse);

// A local workbook's step whose recalculation moved arrays: the steps that put them back go in
// front of the newest entry of `entries` (the side of the history the step was recorded on), so
// that stepping back restores the array ranges and their cells as they were. Collaborative
// workbooks keep no local history; nothing happens there.
void keep_spills_in_history(WorkbookState& state, const SpillTrace& spills, std::vector<OpList>& entries);

// The range of a format change: its rows and columns.
Result<std::pair<uint64_t, uint64_t>, EngineError> check_format_target(const WorkbookState& state, SheetId sheet,
                                                                       const CellRange& range);
// The operations validated, applied to a copy and installed as one undoable change, then the
// whole workbook recalculated; an outcome of that recalculation, unfiltered.
Result<EditOutcome, EngineError> apply_sheet_ops(WorkbookState& state, OpList ops, std::optional<double> now_serial);

struct CommitSteps;

// One format operation of a collaborative workbook applied to the working model itself and
// committed as apply_sheet_ops commits it, but with the recalculation, records and outcome of
// `steps`; none when it needs the trial replica (nothing changed then).
std::optional<Result<EditOutcome, EngineError>> commit_collaborative_format(WorkbookState& state, const OpList& ops,
                                                                            const CommitSteps& steps);

// One step of a local workbook's history; applied = false when that side is empty.
Result<EditOutcome, EngineError> undo_local(WorkbookState& state, std::optional<double> now_serial);
Result<EditOutcome, EngineError> redo_local(WorkbookState& state, std::optional<double> now_serial);
// One step of a collaborative workbook's shared-document history.
Result<EditOutcome, EngineError> undo_redo_collaborative(WorkbookState& state, std::optional<double> now_serial,
                                                         bool redo);

}  // namespace workbook
}  // namespace qx

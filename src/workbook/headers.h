// Table header rows as every door that writes cells keeps them: a formula typed into a header
// cell leaves its value there as the column's name, the write renames the column, and the
// formulas and defined names that name the column follow in the same step. A header changed
// through the shared document (a peer's update, its undo) renames the column and the defined
// names alone, since the document brings the formulas written along with it.
#pragma once

#include <functional>
#include <optional>

#include "base/result.h"
#include "model/workbook.h"
#include "ops/remap/table_headers.h"

namespace qx {

struct WorkbookState;

namespace workbook {

// A formula written into a header cell of `model` gives way to its value, evaluated once there.
void header_content(const WorkbookModel& model, SheetId sheet, CellRef at, Cell& cell, std::optional<double> now_serial);

// The steps that follow `writes` (SetCell operations on the working model, in order) to carry
// the column renames they make, each write into a header row taking its column's name; none
// without a rename. The formulas to rewrite are found through the graph where there is one, or
// by a walk over every formula.
remap::RenameSteps header_rename_steps(const WorkbookState& state, OpList& writes);

// A copy that took `writes` as they were typed takes them as renaming left them, then the steps;
// the steps' inverses in the order they were applied, or the first failure.
Result<OpList, OpError> carry_renames(WorkbookModel& scratch, const OpList& writes, const OpList& steps);

// After `model` took a change from the shared document: the columns whose header cells
// `changed` names renamed in it, in the replica's base and in the graph (which must describe
// `model` when it is the working one); whether any was.
bool follow_document_headers(WorkbookState& state, WorkbookModel& model,
                             const std::function<bool(SheetId, CellPos)>& changed);
// The same where `model` was made from `before`, the header cells that differ having changed.
bool follow_document_headers(WorkbookState& state, WorkbookModel& model, const WorkbookModel& before);

}  // namespace workbook
}  // namespace qx

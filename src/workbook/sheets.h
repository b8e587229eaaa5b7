// Sheet lookup by position, and what a model rebuilt from the shared document takes over from the
// model it replaces.
#pragma once

#include <vector>

#include "base/result.h"
#include "workbook/engine_error.h"
#include "model/cell_map.h"
#include "ops/op.h"

namespace qx {

struct Sheet;
struct WorkbookModel;
struct DependencyGraph;

namespace workbook {

// The sheet at `position`, or SheetOutOfRange.
Result<const Sheet*, EngineError> sheet_at(const WorkbookModel& model, SheetId position);

// For sheets at the same position in both lists: a target formula cell whose source cell has
// exactly the same formula text takes the source cell's value (its computed result).
void carry_cached_values(const std::vector<Sheet>& source, std::vector<Sheet>& target);
// For sheets at the same position in both lists: the target's array ranges become those of the
// source whose anchor holds the same formula text in both; the target's formulas are dynamic arrays
// where the source's are.
void carry_spills(const std::vector<Sheet>& source, std::vector<Sheet>& target);
// For each array range the target keeps: the cells of its area that the target holds no value
// or formula in take the source cell's spilled value, unless the edit wrote them. The shared
// document never holds spilled values, so a model bound from it has none.
void carry_spilled_values(const std::vector<Sheet>& source, std::vector<Sheet>& target,
                          const std::vector<CellAddress>& written);
// For a model bound from the shared document: the array ranges (carry_spills) and the declared
// arrays of the source, an opened array whose anchor holds its formula again coming back, and
// the spilled values (carry_spilled_values).
struct CarriedArrays {
  // The cells the target holds content in inside the ranges it keeps: the document holds them,
  // and they block the spill.
  std::vector<CellAddress> typed;
  // What the ranges the target does not keep had spilled, gone from it (not written over).
  std::vector<CellAddress> released;
};
CarriedArrays carry_arrays(const std::vector<Sheet>& source, std::vector<Sheet>& target,
                           const std::vector<CellAddress>& written = {});
// The arrays that `writes` (SetCell operations, in order) give up by writing over their anchor
// anything but the formula it holds: per sheet, a SetArrays on the model alone without their
// ranges, the values they spilled cleared where the writes leave them. The document holds
// neither; a collaborative workbook gives them up as binding carries its arrays.
OpList overwritten_arrays(const WorkbookModel& model, const OpList& writes);
// Marks or unmarks the written cell as a dynamic-array formula, as applying `set` does.
void mark_dynamic(Sheet& sheet, const Op::SetCell& set);
// The cells those operations clear.
std::vector<CellAddress> cleared_by(const OpList& arrays);
// Refuses a write (SetCell operations) into a legacy array other than at its anchor, unless the
// same writes change the anchor too: such an array changes whole or not at all.
Result<void, EngineError> check_array_parts(const WorkbookModel& model, const OpList& writes);
// An opened array's anchor holding its formula again, without a range: the range comes back as
// the anchor alone, the extent being the result's.
void restore_declared_array(Sheet& sheet, CellPos anchor);

// A cell an array spilled into that a list of operations writes before any other operation
// touches it or the arrays, with what the user had written there (its style, no value).
struct SpilledUnder {
  SheetId sheet = 0;
  CellPos at;
  Cell own;
};
// `graph` as for `cell_unchanged`.
std::vector<SpilledUnder> spilled_under(const WorkbookModel& model, const OpList& ops, const DependencyGraph* graph);
// Makes the inverse list of those operations undo each such cell to what the user had written
// there, so that the array fills it again, rather than to the value it spilled.
void undo_to_own(OpList& inverse, const std::vector<SpilledUnder>& cells);

}  // namespace workbook
}  // namespace qx

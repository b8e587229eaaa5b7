// Sheet lookup by position, and what a model rebuilt from the shared document takes over from the
// model it replaces.
#pragma once

#include <vector>

#include "base/result.h"
#include "core/error.h"

namespace qx {

struct Sheet;
struct WorkbookModel;

namespace workbook {

// The sheet at `position`, or SheetOutOfRange.
Result<const Sheet*, EngineError> sheet_at(const WorkbookModel& model, SheetId position);

// For sheets at the same position in both lists: a target formula cell whose source cell has
// exactly the same formula text takes the source cell's value (its computed result).
void carry_cached_values(const std::vector<Sheet>& source, std::vector<Sheet>& target);
// For sheets at the same position in both lists: the target's array ranges become those of the
// source whose anchor holds the same formula text in both.
void carry_spills(const std::vector<Sheet>& source, std::vector<Sheet>& target);
// For each array range the target keeps: the cells of its area that the target holds no value
// or formula in take the source cell's spilled value, unless the edit wrote them. The shared
// document never holds spilled values, so a model bound from it has none.
void carry_spilled_values(const std::vector<Sheet>& source, std::vector<Sheet>& target,
                          const std::vector<CellAddress>& written);

}  // namespace workbook
}  // namespace qx

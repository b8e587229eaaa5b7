// What a committed edit reports, and the workbook's record of its last calculation.
#pragma once

#include <vector>

#include "model/addr.h"

namespace qx {

struct LastCalculation {
  std::vector<CellAddress> changed;
  std::vector<CellAddress> cycles;
  std::vector<CellAddress> limited;
  bool operator==(const LastCalculation&) const = default;
};

// A write that changes nothing is applied = false with three empty lists.
struct EditOutcome {
  bool applied = false;
  std::vector<CellAddress> changed;
  std::vector<CellAddress> cycles;
  std::vector<CellAddress> limited;
  bool operator==(const EditOutcome&) const = default;
};

namespace workbook {

// Leaves out of `changed`, in place and keeping its order, every cell that `written` names by
// sheet, row and column.
void drop_written_cells(std::vector<CellAddress>& changed, const std::vector<CellAddress>& written);

// `last` takes the report's lists as they are; the outcome's changed list leaves out the cells
// the edit itself wrote. `Report` has the changed, cycles and limited lists of a recalculation.
template <class Report>
EditOutcome build_mutation(LastCalculation& last, const Report& report, const std::vector<CellAddress>& written) {
  last = LastCalculation{report.changed, report.cycles, report.limited};
  EditOutcome out{true, report.changed, report.cycles, report.limited};
  drop_written_cells(out.changed, written);
  return out;
}

}  // namespace workbook
}  // namespace qx

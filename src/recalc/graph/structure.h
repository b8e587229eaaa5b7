// What a structural edit (rows or columns inserted or deleted) leaves to recalculate: the formula
// cells that read, after it, what they read before it, moved, keep their values.
#pragma once

#include <cstdint>
#include <vector>

#include "model/workbook.h"
#include "recalc/graph/graph.h"

namespace qx::graph {

// Whether the graph holds nothing a structural edit could move in ways the cells do not show:
// no arrays, no cycles, no blocked spills, no vacated array ranges.
bool shifts_with_cells(const DependencyGraph& graph);

// The formula cells of `after` (the graph of the model after `edit` on sheet `sheet`, `before`
// the graph of the model before it) whose value the edit may have changed: new ones, those whose
// ranges are not the ones they read before moved whole (grown, cut, turned to #REF!, or moved
// beside a formula that stayed), and those that read positions, names or tables. Ascending.
std::vector<CellKey> moved_readers(const DependencyGraph& before, const DependencyGraph& after, uint32_t sheet,
                                   const StructuralEdit& edit);

// Gives `after` the cells `before` kept the values of, moved by the edit (the readers it moves
// are evaluated again).
void carry_kept(const DependencyGraph& before, DependencyGraph& after, uint32_t sheet, const StructuralEdit& edit);

}  // namespace qx::graph

// Shifting an edited sheet's own per-row and per-column contents for a structural edit: row
// heights, column widths, column styles, merges and hyperlink ranges, with what the inverse needs.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ops/op.h"

#include "model/workbook.h"

namespace qx::apply {

using RemovedSizes = std::vector<std::pair<uint32_t, double>>;  // ascending index

// Entries at or after `at` move by `count`, past the grid too: the inverse deletion brings them back.
void shift_sizes_for_insert(SizeMap& sizes, uint32_t at, uint32_t count);
RemovedSizes shift_sizes_for_delete(SizeMap& sizes, uint32_t at, uint32_t count);
// Column styles on an insertion move in place, capped at the last column; none is removed.
void shift_column_styles_for_insert(std::vector<ColumnStyle>& styles, uint32_t at, uint32_t count);
void shift_column_styles_for_delete(std::vector<ColumnStyle>& styles, uint32_t at, uint32_t count);

// Each corner moves by itself; a corner deleted or pushed off the grid drops the merge.
std::optional<CellRange> shift_merge(const CellRange& merge, const StructuralEdit& edit);
// Both return the merges the edit removed, as they were.
std::vector<CellRange> shift_merges_for_insert(std::vector<CellRange>& merges, const StructuralEdit& edit);
std::vector<CellRange> shift_merges_for_delete(std::vector<CellRange>& merges, const StructuralEdit& edit);
// The merge operations that turn `current`, the list as it will stand when they run, back into
// `before`: the tail after the common start taken away and put back in its order, so that an
// inverse restores the list's order too.
OpList merge_list_restore(SheetId sheet, const std::vector<CellRange>& before, const std::vector<CellRange>& current);
// A range cut at an end is trimmed; one wholly deleted or pushed off the grid is removed.
void shift_hyperlink_ranges(std::vector<Hyperlink>& hyperlinks, const StructuralEdit& edit);

}  // namespace qx::apply

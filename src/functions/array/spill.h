// The block of cells an array result fills from its anchor.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "calc/eval/context.h"
#include "calc/value.h"

namespace qx {

struct SpillBlock {
  std::vector<CellValue> cells;  // row-major
  CellRange range;               // top-left is the anchor, "$" flags false
};

inline constexpr uint64_t kMaxSpillCells = 262144;

namespace array {

// The block's extent from the value and the anchor's recorded range, its cost charged to the
// budgets; none when a budget ran short (the limited flag is then set).
std::optional<SpillBlock> spill_extent(EvalContext& ctx, CellPos anchor, const std::optional<CellRange>& recorded,
                                       Value value);
// The same block, charged nothing.
SpillBlock build_spill(uint32_t row, uint32_t col, const std::optional<CellRange>& recorded, Value value);

}  // namespace array
}  // namespace qx

// Whole rows or columns copied out of an array value: the back end of line selection, FILTER,
// UNIQUE, the array INDEX and the per-line step of BYROW and BYCOL.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "calc/eval/eval.h"

namespace qx::array {

// The lines at `positions` (0-based, in output order, each inside the source) by rows or by
// columns; cells and copied texts charged. A 1 x 1 result is a scalar.
Value select_lines(EvalContext& ctx, const Array& source, std::span<const uint64_t> positions, bool by_rows);
// 0, 1, ..., n - 1.
std::vector<uint64_t> index_list(uint64_t n);

}  // namespace qx::array

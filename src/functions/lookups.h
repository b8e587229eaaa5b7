// INDEX, OFFSET and INDIRECT: the references they compute and their scalar values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "calc/eval.h"

namespace qx::lookups {

// The block OFFSET designates from `base`; none when it leaves the grid, is empty or overflows.
std::optional<CellRange> offset_area(const CellRange& base, int64_t rows, int64_t cols, std::optional<int64_t> height,
                                     std::optional<int64_t> width);

Result<ReferenceArea, ErrorCode> index_reference(std::span<const Expr> args, EvalContext& ctx);
Result<ReferenceArea, ErrorCode> offset_reference(std::span<const Expr> args, EvalContext& ctx);
Result<ReferenceArea, ErrorCode> indirect_reference(std::span<const Expr> args, EvalContext& ctx);

}  // namespace qx::lookups

namespace qx::functions {

void index(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void offset(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void indirect(CellValue& out, std::span<const Expr> args, EvalContext& ctx);

}  // namespace qx::functions

// The lookup and reference functions: INDEX, OFFSET and INDIRECT as references and as values
// (`lookups`), the searches MATCH, XMATCH, VLOOKUP, HLOOKUP, XLOOKUP and LOOKUP (`matches`), the
// functions about references and the pass-through functions (`reference_info`), and the array
// forms of MATCH, XMATCH, XLOOKUP, INDEX and ANCHORARRAY (`array_lookups`).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "functions/table.h"

namespace qx::lookups {

// The block OFFSET designates from `base`; none when it leaves the grid, is empty or overflows.
std::optional<CellRange> offset_area(const CellRange& base, int64_t rows, int64_t cols, std::optional<int64_t> height,
                                     std::optional<int64_t> width);

// OFFSET's height or width from its number: truncated, except that a fraction of a line still
// makes one line (0.9 is 1, -0.5 is -1).
int64_t offset_extent(double x);

Result<ReferenceArea, ErrorCode> index_reference(std::span<const Expr> args, EvalContext& ctx);
// INDEX's arguments without its area number, which picks one area of a union (in `chosen`,
// which the result may view) or the only area there is: 1 or left out; #VALUE! below 1 and
// #REF! past the last area.
Result<std::span<const Expr>, ErrorCode> index_single_area(std::span<const Expr> args, EvalContext& ctx,
                                                           std::vector<Expr>& chosen);
Result<ReferenceArea, ErrorCode> offset_reference(std::span<const Expr> args, EvalContext& ctx);
Result<ReferenceArea, ErrorCode> indirect_reference(std::span<const Expr> args, EvalContext& ctx);
// The block the spill anchored at ANCHORARRAY's cell covers; #REF! when none is anchored there.
Result<ReferenceArea, ErrorCode> anchor_reference(std::span<const Expr> args, EvalContext& ctx);
// The position in `args` of the value CHOOSE chooses, or the error of its index.
Result<size_t, ErrorCode> chosen_argument(std::span<const Expr> args, EvalContext& ctx);
// The reference CHOOSE chooses; #VALUE! when the chosen argument is no reference.
Result<ReferenceArea, ErrorCode> choose_reference(std::span<const Expr> args, EvalContext& ctx);

// An argument that must be a reference: its area, else its own error, else #VALUE!.
Result<ReferenceArea, ErrorCode> reference_arg(const Expr& e, EvalContext& ctx);

}  // namespace qx::lookups

namespace qx::functions {

Routine index, offset, indirect;
Routine match, xmatch, vlookup, hlookup, xlookup, lookup;
Routine row, column, rows, columns, address, formulatext, hyperlink, choose, transpose;

}  // namespace qx::functions

namespace qx::array {

void form_match(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_xmatch(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_xlookup(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_index(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_anchorarray(Value& out, std::span<const Expr> args, EvalContext& ctx);

}  // namespace qx::array

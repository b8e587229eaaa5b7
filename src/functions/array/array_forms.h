// Special forms of the array functions: routines that see their argument expressions and give a Value.
#pragma once

#include <span>

#include "calc/eval/eval.h"

namespace qx::array {

void form_sum(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_product(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_sumproduct(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_mmult(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_concat(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_textjoin(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_textsplit(Value& out, std::span<const Expr> args, EvalContext& ctx);

// Reshaping, stacking, selecting, filtering, sorting and row and column numbers.
void form_tocol(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_torow(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_wrapcols(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_wraprows(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_transpose(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_sequence(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_expand(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_hstack(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_vstack(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_row(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_column(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_rows(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_columns(Value& out, std::span<const Expr> args, EvalContext& ctx);
// Needs the source and at least one index argument. A single index of 0, or one past the source,
// makes the whole result #VALUE! instead of one error cell.
void form_choosecols(Value& out, std::span<const Expr> args, EvalContext& ctx);
// Keeps the source's width and gives one row per index, so three indexes over a 10 x 4 source give
// a 3 x 4 result.
void form_chooserows(Value& out, std::span<const Expr> args, EvalContext& ctx);
// Takes two or three arguments. An Empty count keeps every line on its axis, whereas a count of 0
// keeps none and gives #VALUE!.
void form_take(Value& out, std::span<const Expr> args, EvalContext& ctx);
// Shares TAKE's argument rules. Dropping as many lines as the source has, or more, gives #VALUE!,
// because no empty array is returned.
void form_drop(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_filter(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_sort(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_sortby(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_unique(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_min(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_max(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_average(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_count(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_counta(Value& out, std::span<const Expr> args, EvalContext& ctx);
// With a scalar condition only the chosen branch is evaluated; with an array condition both are,
// so their cost is paid even if one is never picked.
void form_if(Value& out, std::span<const Expr> args, EvalContext& ctx);
// Takes exactly two arguments. The second is left unevaluated when the first is a scalar without
// an error.
void form_iferror(Value& out, std::span<const Expr> args, EvalContext& ctx);
// Follows IFERROR's path but replaces #N/A alone; other errors pass through to the result.
void form_ifna(Value& out, std::span<const Expr> args, EvalContext& ctx);

}  // namespace qx::array

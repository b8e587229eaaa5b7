// Special forms of the array functions: routines that see their argument expressions and give a Value.
#pragma once

#include <span>

#include "calc/eval.h"

namespace qx::array {

void form_sum(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_product(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_sumproduct(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_mmult(Value& out, std::span<const Expr> args, EvalContext& ctx);

}  // namespace qx::array

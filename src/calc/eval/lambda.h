// Function values made by LAMBDA, their application, and the forms that apply them.
//
// Names resolve dynamically: a body sees the bindings on the local-name stack when it is applied,
// its own parameters innermost. Only MAP, REDUCE, SCAN, MAKEARRAY, BYROW and BYCOL apply a lambda.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calc/eval/eval.h"

namespace qx {

struct Lambda {
  std::vector<std::string> parameters;
  Expr body;
  uint64_t cost = 0;  // cells charged per application: parameters + body nodes beyond 8
};

// One argument handed to a lambda: its value, and the cell or range it stands for, if any.
struct LambdaArg {
  Value value;
  std::optional<Expr> reference;
};

namespace eval {

inline constexpr uint64_t kMaxLambdaDepth = 64;

void form_lambda(Value& out, std::span<const Expr> args, EvalContext& ctx);
Value apply_lambda(const Lambda& lambda, std::vector<LambdaArg> args, EvalContext& ctx);
// A lambda applied to a call's argument expressions, each evaluated where the call stands: the
// call of a LET name bound to a lambda, or LAMBDA(...)(...).
Value apply_lambda_call(const Lambda& lambda, std::span<const Expr> args, EvalContext& ctx);
// The lambda a call without a registered function applies, or none: its callee when it has no
// name, else a local name bound to a lambda.
std::optional<std::shared_ptr<const Lambda>> called_lambda(const expr::Call& c, EvalContext& ctx);
LocalBinding bind_local_name(std::string_view name, Value value, std::optional<Expr> reference);

void form_map(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_reduce(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_scan(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_makearray(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_byrow(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_bycol(Value& out, std::span<const Expr> args, EvalContext& ctx);
void apply_lambda_to_lines(Value& out, std::span<const Expr> args, EvalContext& ctx, bool by_rows);

}  // namespace eval
}  // namespace qx

// ISBLANK, ISNUMBER, ISTEXT, ISLOGICAL, ISERROR, ISERR, ISNA, ISEVEN, ISODD and N. The kind tests
// give back the limit hits their argument recorded: testing a value does not by itself mark the
// cell as having run out of budget.
#include <algorithm>

#include "functions/args.h"
#include "functions/core_functions.h"

namespace qx::functions {
namespace {

void kind_test(CellValue& out, std::span<const Expr> args, EvalContext& ctx, bool (*test)(const CellValue&)) {
  if (args.size() != 1) {
    out = CellValue::error(ErrorCode::Value);
    return;
  }
  const uint64_t limit_hits = ctx.limit_hits();
  const CellValue v = eval::eval_scalar(args[0], ctx);
  ctx.shared->limit_hits = std::min(ctx.shared->limit_hits, limit_hits);
  out = CellValue::boolean(test(v));
}

bool is_error_code(const CellValue& v, ErrorCode e) { return v.is_error() && v.as_error() == e; }

void parity(CellValue& out, std::span<const Expr> args, EvalContext& ctx, int64_t wanted) {
  if (args.size() != 1) {
    out = CellValue::error(ErrorCode::Value);
    return;
  }
  const CellValue v = eval::eval_scalar(args[0], ctx);
  const auto x = eval::value_to_number(v);
  if (!x) {
    out = CellValue::error(x.error());
    return;
  }
  out = CellValue::boolean((truncate_saturating(*x) & 1) == wanted);
}

}  // namespace

void isblank(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  kind_test(out, args, ctx, [](const CellValue& v) { return v.is_empty(); });
}
void isnumber(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  kind_test(out, args, ctx, [](const CellValue& v) { return v.is_number(); });
}
void istext(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  kind_test(out, args, ctx, [](const CellValue& v) { return v.is_text(); });
}
void islogical(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  kind_test(out, args, ctx, [](const CellValue& v) { return v.is_bool(); });
}
void iserror(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  kind_test(out, args, ctx, [](const CellValue& v) { return v.is_error(); });
}
void iserr(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  kind_test(out, args, ctx, [](const CellValue& v) { return v.is_error() && v.as_error() != ErrorCode::NA; });
}
void isna(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  kind_test(out, args, ctx, [](const CellValue& v) { return is_error_code(v, ErrorCode::NA); });
}

void iseven(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { parity(out, args, ctx, 0); }
void isodd(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { parity(out, args, ctx, 1); }

void n(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 1) {
    out = CellValue::error(ErrorCode::Value);
    return;
  }
  const CellValue v = eval::eval_scalar(args[0], ctx);
  if (v.is_number()) out = number_result(v.as_number());
  else if (v.is_bool()) out = CellValue::number(v.as_bool() ? 1 : 0);
  else if (v.is_error()) out = v;
  else out = CellValue::number(0);
}

}  // namespace qx::functions

// ISBLANK, ISNUMBER, ISTEXT, ISLOGICAL, ISERROR, ISERR, ISNA, ISEVEN, ISODD, NA and N. The kind tests
// give back the limit hits their argument recorded: testing a value does not by itself mark the
// cell as having run out of budget.
#include <algorithm>

#include "functions/args.h"
#include "functions/core_functions.h"

namespace qx::functions {
namespace {

CellResult kind_test(std::span<const Expr> args, EvalContext& ctx, bool (*test)(const CellValue&)) {
  const uint64_t limit_hits = ctx.limit_hits();
  const CellValue v = eval::eval_scalar(args[0], ctx);
  ctx.shared->limit_hits = std::min(ctx.shared->limit_hits, limit_hits);
  return CellValue::boolean(test(v));
}

bool is_error_code(const CellValue& v, ErrorCode e) { return v.is_error() && v.as_error() == e; }

// A boolean has no parity, whether given directly or read from a cell.
CellResult parity(std::span<const Expr> args, EvalContext& ctx, int64_t wanted) {
  const CellValue v = eval::eval_scalar(args[0], ctx);
  if (v.is_bool()) return Err{ErrorCode::Value};
  const double x = QX_TRY(eval::value_to_number(v));
  return CellValue::boolean((truncate_saturating(x) & 1) == wanted);
}

}  // namespace

CellResult isblank(std::span<const Expr> args, EvalContext& ctx) {
  return kind_test(args, ctx, [](const CellValue& v) { return v.is_empty(); });
}
CellResult isnumber(std::span<const Expr> args, EvalContext& ctx) {
  return kind_test(args, ctx, [](const CellValue& v) { return v.is_number(); });
}
CellResult istext(std::span<const Expr> args, EvalContext& ctx) {
  return kind_test(args, ctx, [](const CellValue& v) { return v.is_text(); });
}
CellResult islogical(std::span<const Expr> args, EvalContext& ctx) {
  return kind_test(args, ctx, [](const CellValue& v) { return v.is_bool(); });
}
CellResult iserror(std::span<const Expr> args, EvalContext& ctx) {
  return kind_test(args, ctx, [](const CellValue& v) { return v.is_error(); });
}
CellResult iserr(std::span<const Expr> args, EvalContext& ctx) {
  return kind_test(args, ctx, [](const CellValue& v) { return v.is_error() && v.as_error() != ErrorCode::NA; });
}
CellResult isna(std::span<const Expr> args, EvalContext& ctx) {
  return kind_test(args, ctx, [](const CellValue& v) { return is_error_code(v, ErrorCode::NA); });
}

CellResult iseven(std::span<const Expr> args, EvalContext& ctx) { return parity(args, ctx, 0); }
CellResult isodd(std::span<const Expr> args, EvalContext& ctx) { return parity(args, ctx, 1); }

CellResult na(std::span<const Expr>, EvalContext&) { return Err{ErrorCode::NA}; }

CellResult n(std::span<const Expr> args, EvalContext& ctx) {
  CellValue v = eval::eval_scalar(args[0], ctx);
  if (v.is_number()) return number_result(v.as_number());
  if (v.is_bool()) return CellValue::number(v.as_bool() ? 1 : 0);
  if (v.is_error()) return v;
  return CellValue::number(0);
}

}  // namespace qx::functions

/*
 * Reads and checks the arguments of the array forms and meters the cells they produce. Each reader
 * evaluates one argument by position and reports a failure as an error code, so a form can stop at
 * its first bad argument. A form then gets its output list from alloc_cells, which charges the
 * evaluation's budget before it reserves memory, and fills it through the ChargedCells it
 * receives. scalar_fallback is the other way out: it hands the unevaluated arguments to the scalar
 * routine.
 */
#include "functions/array/array_args.h"

#include <cmath>

#include "functions/args.h"

namespace qx::array {
namespace {

// Indexes args with no check, so callers must compare i with args.size() first.
CellValue collapsed(std::span<const Expr> args, EvalContext& ctx, size_t i) {
  return eval::eval_value(args[i], ctx).into_scalar();
}

}  // namespace

Result<Array, ErrorCode> array_arg(std::span<const Expr> args, EvalContext& ctx, size_t i) {
  if (i >= args.size()) return Err{ErrorCode::Value};
  Value v = eval::eval_value(args[i], ctx);
  if (v.is_lambda()) return Err{ErrorCode::Value};
  // Only a scalar error fails the argument; errors inside a larger array stay in their cells for
  // the form to handle one by one.
  if (v.is_scalar() && v.scalar().is_error()) return Err{v.scalar().as_error()};
  return std::move(v).into_array();
}

Result<double, ErrorCode> number_arg_or(std::span<const Expr> args, EvalContext& ctx, size_t i, double fallback) {
  if (i >= args.size()) return fallback;
  const CellValue v = collapsed(args, ctx, i);
  if (v.is_empty()) return fallback;
  return eval::value_to_number(v);
}

Result<uint64_t, ErrorCode> count_arg(std::span<const Expr> args, EvalContext& ctx, size_t i, double fallback) {
  const double x = QX_TRY(number_arg_or(args, ctx, i, fallback));
  // The range is tested on the untruncated number, so 0.9 is refused instead of becoming 0, while
  // 2.9 passes and gives 2.
  if (x > static_cast<double>(kMaxArrayCells) || x < 1) return Err{ErrorCode::Value};
  return static_cast<uint64_t>(x);
}

Result<bool, ErrorCode> bool_arg_or(std::span<const Expr> args, EvalContext& ctx, size_t i, bool fallback) {
  if (i >= args.size()) return fallback;
  const CellValue v = collapsed(args, ctx, i);
  if (v.is_empty()) return fallback;
  return eval::value_to_bool(v);
}

Result<std::optional<CellValue>, ErrorCode> optional_text_arg(std::span<const Expr> args, EvalContext& ctx,
                                                              size_t i) {
  if (i >= args.size()) return std::optional<CellValue>();
  CellValue v = collapsed(args, ctx, i);
  if (v.is_empty()) return std::optional<CellValue>();
  if (v.is_error()) return Err{v.as_error()};
  return std::optional<CellValue>(std::move(v));
}

Result<uint64_t, ErrorCode> charge_cells(EvalContext& ctx, uint64_t a, uint64_t b) {
  uint64_t n = 0;
  // The overflow test comes first because a wrapped product could look small: 2^32 x 2^32 wraps to
  // 0 and would pass the limit.
  if (__builtin_mul_overflow(a, b, &n) || n > kMaxArrayCells) return Err{ErrorCode::Num};
  if (auto c = ctx.charge_cells(n); !c) return Err{c.error()};
  return n;
}

Result<ChargedCells, ErrorCode> alloc_cells(EvalContext& ctx, uint64_t a, uint64_t b) {
  const auto n = charge_cells(ctx, a, b);
  if (!n) return Err{n.error()};
  ChargedCells out;
  out.cells.reserve(static_cast<size_t>(*n));
  out.ctx = &ctx;
  return out;
}

Value scalar_fallback(FunctionId id, std::span<const Expr> args, EvalContext& ctx) {
  if (ctx.limited()) {
    ctx.note_limit_hit();
    return Value(CellValue::error(ErrorCode::Num));
  }
  uint64_t nodes = 0;
  for (const Expr& a : args) nodes += a.node_count();
  if (auto c = ctx.charge_cells(nodes); !c) return Value(CellValue::error(c.error()));
  CellValue v;
  functions::call_function(v, id, args, ctx);
  return Value(std::move(v));
}

}  // namespace qx::array

// IF, IFERROR and IFNA as special forms: an array condition or value is decided cell by cell, and
// array branches are kept whole.
#include <algorithm>

#include "functions/array/array_args.h"
#include "functions/array/array_forms.h"
#include "functions/core_functions.h"

namespace qx::array {
namespace {

// any_error is true for IFERROR and false for IFNA, which catches #N/A alone.
bool caught(const CellValue& v, bool any_error) {
  return v.is_error() && (any_error || v.as_error() == ErrorCode::NA);
}

// A lambda is neither scalar nor array here and holds nothing to catch.
bool holds_caught(const Value& v, bool any_error) {
  if (v.is_scalar()) return caught(v.scalar(), any_error);
  if (!v.is_array()) return false;
  return std::any_of(v.array().cells.begin(), v.array().cells.end(),
                     [&](const CellValue& c) { return caught(c, any_error); });
}

// Evaluates the value, returns early if nothing needs replacing, and otherwise broadcasts value
// and fallback to a common shape and picks cell by cell. An array value always has its fallback
// evaluated, since the fallback's size can enlarge the result.
void if_caught(Value& out, std::span<const Expr> args, EvalContext& ctx, bool any_error) {
  if (args.size() != 2) {
    out = Value(CellValue::error(ErrorCode::Value));
    return;
  }
  // Read before the value is evaluated, because these are the counts put back when one of its
  // errors is caught.
  uint64_t limit_hits = ctx.limit_hits(), name_errors = ctx.name_errors();
  Value v = eval::eval_value(args[0], ctx);
  if (v.is_lambda() || (v.is_scalar() && !caught(v.scalar(), any_error))) {
    out = std::move(v);
    return;
  }
  const bool has_caught = holds_caught(v, any_error);
  if (has_caught) functions::restore_counters(ctx, limit_hits, name_errors);
  // Read again so that the restore further down covers only what evaluating the fallback added.
  limit_hits = ctx.limit_hits();
  name_errors = ctx.name_errors();
  const Value fallback = eval::eval_value(args[1], ctx);
  // With nothing to replace and a fallback no larger on either axis, the value already is the
  // result. The fallback was needed for its size only, so the counts from before it are put back.
  if (!has_caught && v.rows() >= fallback.rows() && v.cols() >= fallback.cols()) {
    functions::restore_counters(ctx, limit_hits, name_errors);
    out = std::move(v);
    return;
  }
  // A 3 x 1 value with a 1 x 2 fallback gives a 3 x 2 result.
  const uint64_t rows = std::max(v.rows(), fallback.rows()), cols = std::max(v.cols(), fallback.cols());
  auto cells = alloc_cells(ctx, rows, cols);
  if (!cells) {
    out = Value(CellValue::error(cells.error()));
    return;
  }
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < cols; ++c) {
      CellValue x = v.broadcast_get(r, c);
      if (!cells->push(caught(x, any_error) ? fallback.broadcast_get(r, c) : std::move(x))) {
        out = Value(CellValue::error(ErrorCode::Num));
        return;
      }
    }
  out = std::move(*cells).finish(rows, cols);
}

}  // namespace

void form_if(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 2 && args.size() != 3) {
    out = Value(CellValue::error(ErrorCode::Value));
    return;
  }
  const Value condition = eval::eval_value(args[0], ctx);
  if (condition.is_scalar()) {
    const auto truth = eval::value_to_bool(condition.scalar());
    // A condition that does not convert to a truth value gives its error, and neither branch is
    // evaluated.
    if (!truth) out = Value(CellValue::error(truth.error()));
    else if (*truth) out = eval::eval_value(args[1], ctx);
    else out = args.size() == 3 ? eval::eval_value(args[2], ctx) : Value(CellValue::boolean(false));
    return;
  }
  // Both branches are evaluated once, before any cell is decided, as different cells may choose
  // different branches.
  const Value when_true = eval::eval_value(args[1], ctx);
  const Value when_false = args.size() == 3 ? eval::eval_value(args[2], ctx) : Value(CellValue::boolean(false));
  // The branches broadcast with the condition, as any lifted argument does.
  const uint64_t rows = std::max({condition.rows(), when_true.rows(), when_false.rows()});
  const uint64_t cols = std::max({condition.cols(), when_true.cols(), when_false.cols()});
  auto cells = alloc_cells(ctx, rows, cols);
  if (!cells) {
    out = Value(CellValue::error(cells.error()));
    return;
  }
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < cols; ++c) {
      const auto truth = eval::value_to_bool(condition.broadcast_get(r, c));
      // A bad condition cell puts its error in that one result cell and leaves the others alone.
      CellValue x = !truth ? CellValue::error(truth.error())
                           : (*truth ? when_true : when_false).broadcast_get(r, c);
      // An Empty picked from a branch becomes 0 in an array result; the scalar path above returns
      // its branch unchanged.
      if (x.is_empty()) x = CellValue::number(0);
      if (!cells->push(std::move(x))) {
        out = Value(CellValue::error(ErrorCode::Num));
        return;
      }
    }
  out = std::move(*cells).finish(rows, cols);
}

void form_iferror(Value& out, std::span<const Expr> args, EvalContext& ctx) { if_caught(out, args, ctx, true); }
void form_ifna(Value& out, std::span<const Expr> args, EvalContext& ctx) { if_caught(out, args, ctx, false); }

}  // namespace qx::array

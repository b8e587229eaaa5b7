// IF, IFS, SWITCH, IFERROR, IFNA, AND, OR, XOR, NOT, TRUE and FALSE as scalar routines: only the
// branch taken is evaluated, and IFERROR forgets the failures of what it caught.
#include <algorithm>

#include "functions/args.h"
#include "functions/core_functions.h"

namespace qx::functions {
namespace {

Result<bool, ErrorCode> condition(const Expr& e, EvalContext& ctx) {
  return eval::value_to_bool(eval::eval_scalar(e, ctx));
}

// Odd is a parity, not "exactly one": three TRUE values give TRUE, two give FALSE.
enum class Combine { All, Any, Odd };

// The truth values of numbers and booleans, from references cell by cell; texts and empty
// values of references are passed over, a direct text is a truth value when it spells TRUE or
// FALSE, passed over when empty and #VALUE! otherwise; the first error is the result.
CellResult walk(std::span<const Expr> args, EvalContext& ctx, Combine how) {
  // The start value leaves the fold unchanged: TRUE for All, FALSE for Any and Odd. `seen` tells
  // it apart from a real result.
  bool seen = false, result = how == Combine::All;
  // An empty return means carry on, an error code ends the walk. Texts and empty values leave
  // before `seen` is set, so they do not count as a value met.
  auto meet = [&](const CellValue& v) -> std::optional<ErrorCode> {
    bool truth;
    if (v.is_number()) truth = v.as_number() != 0;
    else if (v.is_bool()) truth = v.as_bool();
    else if (v.is_error()) return v.as_error();
    else return std::nullopt;
    seen = true;
    // No branch stops once the outcome is settled, because a later error must still win:
    // AND(FALSE, NA()) is #N/A, not FALSE.
    if (how == Combine::All) result = result && truth;
    else if (how == Combine::Any) result = result || truth;
    else result = result != truth;
    return std::nullopt;
  };
  for (const Expr& arg : args) {
    if (const auto area = eval::eval_reference(arg, ctx)) {
      const auto cells = reference_to_array(clip_area(*area, ctx), ctx);
      if (!cells) return Err{cells.error()};
      for (const CellValue* c : *cells)
        if (const auto e = meet(*c)) return Err{*e};
      continue;
    }
    const CellValue v = eval::eval_scalar(arg, ctx);
    if (v.is_text() && v.as_text().empty()) continue;
    // For anything but a text the #VALUE! here is only a filler, and `meet` gets `v` itself. A
    // direct "TRUE" reaches `meet` as a boolean and counts, while the same text in a referenced
    // cell is passed over.
    const auto truth = v.is_text() ? eval::value_to_bool(v) : Result<bool, ErrorCode>(Err{ErrorCode::Value});
    if (v.is_text() && !truth) return Err{truth.error()};
    if (const auto e = meet(truth ? CellValue::boolean(*truth) : v)) return Err{*e};
  }
  // Without this test AND over nothing but texts would return its start value, TRUE.
  if (!seen) return Err{ErrorCode::Value};
  return CellValue::boolean(result);
}

}  // namespace

// Lowers each counter to the earlier reading but never raises it: with a reading of 2, a counter
// at 5 goes back to 2 and one at 1 stays.
void restore_counters(EvalContext& ctx, uint64_t limit_hits, uint64_t name_errors) {
  ctx.shared->limit_hits = std::min(ctx.shared->limit_hits, limit_hits);
  ctx.shared->name_errors = std::min(ctx.shared->name_errors, name_errors);
}

CellResult if_(std::span<const Expr> args, EvalContext& ctx) {
  const bool c = QX_TRY(condition(args[0], ctx));
  if (c) return eval::eval_scalar(args[1], ctx);
  return args.size() == 3 ? eval::eval_scalar(args[2], ctx) : CellValue::boolean(false);
}

CellResult ifs(std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() % 2 != 0) return Err{ErrorCode::Value};
  for (size_t i = 0; i < args.size(); i += 2) {
    const bool c = QX_TRY(condition(args[i], ctx));
    if (c) return eval::eval_scalar(args[i + 1], ctx);
  }
  return Err{ErrorCode::NA};
}

CellResult switch_(std::span<const Expr> args, EvalContext& ctx) {
  CellValue subject = eval::eval_scalar(args[0], ctx);
  if (subject.is_error()) return subject;
  size_t i = 1;
  // After the subject come pairs of value and result, and one argument left over is the default:
  // with four in all, the loop tests i = 1 and stops at i = 3, the default; with three there is
  // none and the result is #N/A.
  for (; i + 1 < args.size(); i += 2) {
    CellValue candidate = eval::eval_scalar(args[i], ctx);
    if (candidate.is_error()) return candidate;
    if (eval::compare_values(candidate, subject) == eval::Ordering::Equal) return eval::eval_scalar(args[i + 1], ctx);
  }
  if (i < args.size()) return eval::eval_scalar(args[i], ctx);
  return Err{ErrorCode::NA};
}

CellResult iferror(std::span<const Expr> args, EvalContext& ctx) {
  const uint64_t limit_hits = ctx.limit_hits(), name_errors = ctx.name_errors();
  CellValue v = eval::eval_scalar(args[0], ctx);
  if (!v.is_error()) return v;
  // Restored before the fallback runs, so that the fallback's own limit hits and name errors still
  // count.
  restore_counters(ctx, limit_hits, name_errors);
  return eval::eval_scalar(args[1], ctx);
}

CellResult ifna(std::span<const Expr> args, EvalContext& ctx) {
  CellValue v = eval::eval_scalar(args[0], ctx);
  if (v.is_error() && v.as_error() == ErrorCode::NA) return eval::eval_scalar(args[1], ctx);
  return v;
}

CellResult and_(std::span<const Expr> args, EvalContext& ctx) { return walk(args, ctx, Combine::All); }
CellResult or_(std::span<const Expr> args, EvalContext& ctx) { return walk(args, ctx, Combine::Any); }
CellResult xor_(std::span<const Expr> args, EvalContext& ctx) { return walk(args, ctx, Combine::Odd); }

CellResult not_(std::span<const Expr> args, EvalContext& ctx) {
  const bool c = QX_TRY(condition(args[0], ctx));
  return CellValue::boolean(!c);
}

CellResult true_(std::span<const Expr>, EvalContext&) { return CellValue::boolean(true); }
CellResult false_(std::span<const Expr>, EvalContext&) { return CellValue::boolean(false); }

}  // namespace qx::functions

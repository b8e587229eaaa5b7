// IF, IFS, SWITCH, IFERROR, IFNA, AND, OR, XOR and NOT as scalar routines: only the branch taken
// is evaluated, and IFERROR forgets the failures of what it caught.
#include <algorithm>

#include "functions/args.h"
#include "functions/core_functions.h"

namespace qx::functions {
namespace {

CellValue error(ErrorCode e) { return CellValue::error(e); }

Result<bool, ErrorCode> condition(const Expr& e, EvalContext& ctx) {
  return eval::value_to_bool(eval::eval_scalar(e, ctx));
}

enum class Combine { All, Any, Odd };

// The truth values of numbers and booleans, from references cell by cell; texts and empty
// values are passed over (but for a direct TRUE or FALSE text), and the first error is the result.
CellValue walk(std::span<const Expr> args, EvalContext& ctx, Combine how) {
  bool seen = false, result = how == Combine::All;
  auto meet = [&](const CellValue& v) -> std::optional<ErrorCode> {
    bool truth;
    if (v.is_number()) truth = v.as_number() != 0;
    else if (v.is_bool()) truth = v.as_bool();
    else if (v.is_error()) return v.as_error();
    else return std::nullopt;
    seen = true;
    if (how == Combine::All) result = result && truth;
    else if (how == Combine::Any) result = result || truth;
    else result = result != truth;
    return std::nullopt;
  };
  for (const Expr& arg : args) {
    if (const auto area = eval::eval_reference(arg, ctx)) {
      const auto cells = reference_to_array(clip_area(*area, ctx), ctx);
      if (!cells) return error(cells.error());
      for (const CellValue* c : *cells)
        if (const auto e = meet(*c)) return error(*e);
      continue;
    }
    // A direct text that spells TRUE or FALSE is a truth value; any other direct text is passed over.
    const CellValue v = eval::eval_scalar(arg, ctx);
    const auto truth = v.is_text() ? eval::value_to_bool(v) : Result<bool, ErrorCode>(Err{ErrorCode::Value});
    if (const auto e = meet(truth ? CellValue::boolean(*truth) : v)) return error(*e);
  }
  if (!seen) return error(ErrorCode::Value);
  return CellValue::boolean(result);
}

}  // namespace

void restore_counters(EvalContext& ctx, uint64_t limit_hits, uint64_t name_errors) {
  ctx.shared->limit_hits = std::min(ctx.shared->limit_hits, limit_hits);
  ctx.shared->name_errors = std::min(ctx.shared->name_errors, name_errors);
}

void if_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 2 && args.size() != 3) {
    out = error(ErrorCode::Value);
    return;
  }
  const auto c = condition(args[0], ctx);
  if (!c) out = error(c.error());
  else if (*c) out = eval::eval_scalar(args[1], ctx);
  else out = args.size() == 3 ? eval::eval_scalar(args[2], ctx) : CellValue::boolean(false);
}

void ifs(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.empty() || args.size() % 2 != 0) {
    out = error(ErrorCode::Value);
    return;
  }
  for (size_t i = 0; i < args.size(); i += 2) {
    const auto c = condition(args[i], ctx);
    if (!c) {
      out = error(c.error());
      return;
    }
    if (*c) {
      out = eval::eval_scalar(args[i + 1], ctx);
      return;
    }
  }
  out = error(ErrorCode::NA);
}

void switch_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() < 3) {
    out = error(ErrorCode::Value);
    return;
  }
  const CellValue subject = eval::eval_scalar(args[0], ctx);
  if (subject.is_error()) {
    out = subject;
    return;
  }
  size_t i = 1;
  for (; i + 1 < args.size(); i += 2) {
    const CellValue candidate = eval::eval_scalar(args[i], ctx);
    if (candidate.is_error()) {
      out = candidate;
      return;
    }
    if (eval::compare_values(candidate, subject) == eval::Ordering::Equal) {
      out = eval::eval_scalar(args[i + 1], ctx);
      return;
    }
  }
  out = i < args.size() ? eval::eval_scalar(args[i], ctx) : error(ErrorCode::NA);
}

void iferror(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 2) {
    out = error(ErrorCode::Value);
    return;
  }
  const uint64_t limit_hits = ctx.limit_hits(), name_errors = ctx.name_errors();
  out = eval::eval_scalar(args[0], ctx);
  if (!out.is_error()) return;
  restore_counters(ctx, limit_hits, name_errors);
  out = eval::eval_scalar(args[1], ctx);
}

void ifna(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 2) {
    out = error(ErrorCode::Value);
    return;
  }
  out = eval::eval_scalar(args[0], ctx);
  if (out.is_error() && out.as_error() == ErrorCode::NA) out = eval::eval_scalar(args[1], ctx);
}

void and_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { out = walk(args, ctx, Combine::All); }
void or_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { out = walk(args, ctx, Combine::Any); }
void xor_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { out = walk(args, ctx, Combine::Odd); }

void not_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 1) {
    out = error(ErrorCode::Value);
    return;
  }
  const auto c = condition(args[0], ctx);
  out = c ? CellValue::boolean(!*c) : error(c.error());
}

}  // namespace qx::functions

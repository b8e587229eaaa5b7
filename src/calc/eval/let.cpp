/*
 * Binds LET's names on the shared stack of local names, evaluates the calculation on top of them,
 * and cuts the stack back on success and failure alike.
 */
#include "calc/eval/eval.h"

namespace qx::eval {
namespace {

// Judged by the written form alone: a name or a call gives false even if it yields a range.
bool is_reference_expression(const Expr& e) {
  switch (e.kind()) {
    case ExprKind::Ref:
    case ExprKind::Range:
    case ExprKind::ColumnRange:
    case ExprKind::RowRange:
    case ExprKind::TableRef: return true;
    default: return false;
  }
}

}  // namespace

void form_let(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  // Pairs plus one calculation make an odd count: LET(x, 2, x+1) has 3.
  if (args.size() < 3 || args.size() % 2 == 0) {
    out = Value(CellValue::error(ErrorCode::Value));
    return;
  }
  std::vector<LocalBinding>& locals = ctx.locals();
  const size_t mark = locals.size();
  bool bound = true;
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    const auto* name = args[i].get<expr::Name>();
    if (!name || name->scope) {
      out = Value(CellValue::error(ErrorCode::Name));
      bound = false;
      break;
    }
    // Evaluated before its own name is pushed, so a value sees earlier pairs but not itself.
    auto value = std::make_shared<const Value>(eval_value(args[i + 1], ctx));
    std::shared_ptr<const Expr> source;
    if (is_reference_expression(args[i + 1])) source = std::make_shared<const Expr>(args[i + 1].clone());
    if (!push_lambda_frame(locals, LocalBinding{name->name, std::move(value), std::move(source)})) {
      out = Value(CellValue::error(ErrorCode::Num));
      bound = false;
      break;
    }
  }
  if (bound) out = eval_value(args.back(), ctx);
  locals.erase(locals.begin() + static_cast<std::ptrdiff_t>(mark), locals.end());
}

}  // namespace qx::eval

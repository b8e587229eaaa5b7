/*
 * Builds function values from LAMBDA's arguments and applies them by pushing parameters onto the
 * stack of local names that the evaluation shares. called_lambda finds the lambda a call means,
 * apply_lambda_call evaluates that call's arguments, and apply_lambda binds them, evaluates the
 * body and cuts the stack back. Nested applications share the stack and the depth count, so each
 * one must leave both as it found them.
 */
#include "calc/eval/lambda.h"

namespace qx::eval {
namespace {

CellValue error(ErrorCode e) { return CellValue::error(e); }

// A plain name: no sheet qualifier.
const expr::Name* plain_name(const Expr& e) {
  const auto* n = e.get<expr::Name>();
  return n && !n->scope ? n : nullptr;
}

// A call of a defined name whose formula is a lambda.
std::optional<std::shared_ptr<const Lambda>> defined_lambda(std::string_view name, EvalContext& ctx) {
  const auto formula = eval_defined_name(NameKey{ctx.sheet, lower_unicode(name)}, name, ctx);
  if (!formula) return std::nullopt;
  // The key is listed just while the formula is evaluated. Popping before the lambda test keeps
  // the list balanced on both returns below.
  ctx.shared->names_in_progress.push_back(formula->key);
  Value v;
  {
    EvalContext child = ctx.with_sheet(formula->eval_sheet);
    v = eval_value(*formula->parsed, child);
  }
  ctx.shared->names_in_progress.pop_back();
  if (!v.is_lambda()) return std::nullopt;
  return v.lambda();
}

}  // namespace

void form_lambda(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.empty()) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  auto lambda = std::make_shared<Lambda>();
  lambda->parameters.reserve(args.size() - 1);
  // The last argument is the body, so LAMBDA(x, y, x+y) has two parameters and LAMBDA(5) has none.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    const expr::Name* n = plain_name(args[i]);
    if (!n) {
      out = Value(error(ErrorCode::Name));
      return;
    }
    // An optional parameter ("_xlop."), which the application may leave unbound, is not built.
    if (n->name.size() > 6 && equal_ignore_ascii_case(std::string_view(n->name).substr(0, 6), "_xlop."))
      ctx.note_unvouched();
    lambda->parameters.push_back(n->name);
  }
  lambda->body = args.back().clone();
  const uint64_t size = lambda->parameters.size() + lambda->body.node_count();
  // The test keeps the unsigned subtraction from wrapping: 2 parameters and 3 body nodes cost 0, 2
  // and 10 cost 4.
  lambda->cost = size > 8 ? size - 8 : 0;
  out = Value(std::shared_ptr<const Lambda>(std::move(lambda)));
}

LocalBinding bind_local_name(std::string_view name, Value value, std::optional<Expr> reference) {
  LocalBinding b{std::string(name), std::make_shared<const Value>(std::move(value)), nullptr};
  if (reference) b.source = std::make_shared<const Expr>(std::move(*reference));
  return b;
}

Value apply_lambda(const Lambda& lambda, std::vector<LambdaArg> args, EvalContext& ctx) {
  if (args.size() != lambda.parameters.size()) return Value(error(ErrorCode::Value));
  if (auto c = ctx.charge_cells(lambda.cost); !c) return Value(error(c.error()));
  uint64_t& depth = ctx.shared->lambda_depth;
  // Tested before the increment, so this return leaves the shared count unchanged.
  if (depth >= kMaxLambdaDepth) return Value(error(ErrorCode::Num));
  ++depth;
  std::vector<LocalBinding>& locals = ctx.locals();
  // An index, not an iterator, because evaluating the body may grow the vector and move its
  // elements.
  const size_t mark = locals.size();
  bool bound = true;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!push_lambda_frame(locals,
                           bind_local_name(lambda.parameters[i], std::move(args[i].value), std::move(args[i].reference)))) {
      bound = false;
      break;
    }
  }
  Value out = bound ? eval_value(lambda.body, ctx) : Value(error(ErrorCode::Num));
  // Also drops the parameters already pushed when a later one was refused.
  locals.erase(locals.begin() + static_cast<std::ptrdiff_t>(mark), locals.end());
  if (depth > 0) --depth;
  return out;
}

Value apply_lambda_call(const Lambda& lambda, std::span<const Expr> args, EvalContext& ctx) {
  std::vector<LambdaArg> values;
  values.reserve(args.size());
  // Every argument is evaluated before a parameter is pushed, so an argument that mentions x sees
  // the caller's x, not the lambda's.
  for (const Expr& a : args) {
    std::optional<Expr> reference;
    if (eval_reference(a, ctx)) reference = a;
    values.push_back(LambdaArg{eval_value(a, ctx), std::move(reference)});
  }
  return apply_lambda(lambda, std::move(values), ctx);
}

std::optional<std::shared_ptr<const Lambda>> called_lambda(const expr::Call& c, EvalContext& ctx) {
  if (c.name.empty()) {
    if (c.args.empty()) return std::nullopt;
    Value callee = eval_value(c.args[0], ctx);
    if (!callee.is_lambda()) return std::nullopt;
    return callee.lambda();
  }
  const auto local = lookup_local_name(std::nullopt, c.name, ctx.locals());
  if (!local) return defined_lambda(c.name, ctx);
  // A local name hides a defined one: if its value is no lambda, the search ends here.
  if (!local->value->is_lambda()) return std::nullopt;
  return local->value->lambda();
}

}  // namespace qx::eval

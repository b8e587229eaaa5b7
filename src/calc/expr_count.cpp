/*
 * Answers two questions about a formula tree by walking it recursively: how many nodes it holds,
 * and whether it stands for several areas.
 */
#include "calc/expr.h"

#include <algorithm>

namespace qx {

uint64_t Expr::node_count() const {
  // Counts the node itself, then its children: a call with the arguments 1 and a+b is 1 + 1 + 3 =
  // 5.
  uint64_t n = 1;
  switch (kind()) {
    case ExprKind::Array:
      for (const Expr& item : get<expr::Array>()->items) n += item.node_count();
      break;
    case ExprKind::Unary: n += get<expr::Unary>()->operand->node_count(); break;
    case ExprKind::Percent: n += get<expr::Percent>()->operand->node_count(); break;
    case ExprKind::Binary: {
      const auto& b = *get<expr::Binary>();
      n += b.left->node_count() + b.right->node_count();
      break;
    }
    case ExprKind::RangeOp: {
      const auto& b = *get<expr::RangeOp>();
      n += b.left->node_count() + b.right->node_count();
      break;
    }
    case ExprKind::Call:
      for (const Expr& a : get<expr::Call>()->args) n += a.node_count();
      break;
    default: break;
  }
  return n;
}

bool is_multiple_areas(const Expr& e) {
  const auto* c = e.get<expr::Call>();
  if (!c) return false;
  switch (reference_operator(*c)) {
    case ReferenceOperator::Union: return true;
    case ReferenceOperator::Intersection:
      // An intersection counts if a union sits in any argument, even below further intersections;
      // other calls are not searched.
      return std::any_of(c->args.begin(), c->args.end(), [](const Expr& a) { return is_multiple_areas(a); });
    case ReferenceOperator::None: return false;
  }
  return false;
}

}  // namespace qx

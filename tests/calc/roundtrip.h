// Parse, print, parse again: how the second tree may differ from the first.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "calc/lexer.h"
#include "calc/parser/printer.h"

namespace qx::roundtrip {

// The differences printing is known to introduce; anything else is a fault.
enum class Drift {
  None,
  EqualCorners,     // a range with equal corners reads back as one cell
  Joined,           // a range operator the lexer joins into one range token
  Regrouped,        // a range operator over a range re-associates (A1:(B2:C3) prints A1:B2:C3)
  PercentOverSign,  // (-5)% prints -5% and reads back as -(5%)
  BandLikeColumn,   // a column name beginning with "#" or "@" reads back as a band or this-row marker
  Unparsable,       // (A1:B2)% prints A1:B2%, whose "%" binds to B2 alone, and A1:LOG10(1) joins A1:LOG10
  Other,
};

inline const char* drift_name(Drift d) {
  switch (d) {
    case Drift::None: return "none";
    case Drift::EqualCorners: return "equal corners";
    case Drift::Joined: return "joined";
    case Drift::Regrouped: return "regrouped";
    case Drift::PercentOverSign: return "percent over sign";
    case Drift::BandLikeColumn: return "band-like column";
    case Drift::Unparsable: return "unparsable print";
    case Drift::Other: return "other";
  }
  return "?";
}

inline bool band_like(const std::optional<std::string>& c) { return c && !c->empty() && ((*c)[0] == '#' || (*c)[0] == '@'); }

// The operands of a chain of range operators, left to right.
inline void flatten_chain(const Expr& e, std::vector<const Expr*>& out) {
  if (const auto* r = e.get<expr::RangeOp>()) {
    flatten_chain(*r->left, out);
    flatten_chain(*r->right, out);
  } else {
    out.push_back(&e);
  }
}

// Whether two chains cover the same area: the lexer may join neighbouring cell corners of a
// chain into ranges, which keeps the other operands, the sheets and the bounding box.
// Other when they do not; a drift found among the other operands is passed on.
inline Drift first_drift(const Expr& a, const Expr& b);
inline Drift same_chain_area(const Expr& a, const Expr& b) {
  struct Summary {
    std::vector<const Expr*> others;
    std::vector<std::optional<std::string>> sheets;
    uint32_t r0 = UINT32_MAX, c0 = UINT32_MAX, r1 = 0, c1 = 0;
  };
  auto summarize = [](const Expr& e) {
    std::vector<const Expr*> items;
    flatten_chain(e, items);
    Summary s;
    auto add = [&](const std::optional<std::string>& sheet, const CellRef& c) {
      if (std::find(s.sheets.begin(), s.sheets.end(), sheet) == s.sheets.end()) s.sheets.push_back(sheet);
      s.r0 = std::min(s.r0, c.row), s.c0 = std::min(s.c0, c.col);
      s.r1 = std::max(s.r1, c.row), s.c1 = std::max(s.c1, c.col);
    };
    for (const Expr* x : items) {
      if (const auto* r = x->get<expr::Ref>()) {
        add(r->sheet, r->cell);
      } else if (const auto* g = x->get<expr::Range>()) {
        add(g->sheet, g->range.start);
        add(g->sheet, g->range.end);
      } else {
        s.others.push_back(x);
      }
    }
    std::sort(s.sheets.begin(), s.sheets.end());
    return s;
  };
  const Summary x = summarize(a), y = summarize(b);
  if (x.others.size() != y.others.size()) return Drift::Other;
  Drift inner = Drift::None;
  for (size_t i = 0; i < x.others.size(); ++i) {
    const Drift d = first_drift(*x.others[i], *y.others[i]);
    if (d == Drift::Other) return d;
    if (inner == Drift::None) inner = d;
  }
  // A joined range takes the sheet of its first corner.
  if (!std::includes(x.sheets.begin(), x.sheets.end(), y.sheets.begin(), y.sheets.end())) return Drift::Other;
  if (x.r0 != y.r0 || x.c0 != y.c0 || x.r1 != y.r1 || x.c1 != y.c1) return Drift::Other;
  return inner;
}

// The first difference between `a` (parsed) and `b` (parsed from the print of `a`), classified.
inline Drift first_drift(const Expr& a, const Expr& b) {
  if (a == b) return Drift::None;
  if (a.kind() == b.kind()) {
    auto pair = [](const Expr& x, const Expr& y) { return first_drift(x, y); };
    switch (a.kind()) {
      case ExprKind::Array: {
        const auto &x = *a.get<expr::Array>(), &y = *b.get<expr::Array>();
        if (x.cols != y.cols || x.items.size() != y.items.size()) return Drift::Other;
        for (size_t i = 0; i < x.items.size(); ++i)
          if (Drift d = pair(x.items[i], y.items[i]); d != Drift::None) return d;
        return Drift::Other;
      }
      case ExprKind::Unary: {
        const auto &x = *a.get<expr::Unary>(), &y = *b.get<expr::Unary>();
        return x.op == y.op ? pair(*x.operand, *y.operand) : Drift::Other;
      }
      case ExprKind::Binary: {
        const auto &x = *a.get<expr::Binary>(), &y = *b.get<expr::Binary>();
        if (x.op != y.op) return Drift::Other;
        if (Drift d = pair(*x.left, *y.left); d != Drift::None) return d;
        return pair(*x.right, *y.right);
      }
      case ExprKind::Percent: return pair(*a.get<expr::Percent>()->operand, *b.get<expr::Percent>()->operand);
      case ExprKind::RangeOp: {
        const auto &x = *a.get<expr::RangeOp>(), &y = *b.get<expr::RangeOp>();
        if (Drift d = same_chain_area(a, b); d != Drift::Other) return d == Drift::None ? Drift::Regrouped : d;
        if (Drift d = pair(*x.left, *y.left); d != Drift::None) return d;
        return pair(*x.right, *y.right);
      }
      case ExprKind::Call: {
        const auto &x = *a.get<expr::Call>(), &y = *b.get<expr::Call>();
        if (x.name != y.name || x.id != y.id || x.args.size() != y.args.size()) return Drift::Other;
        for (size_t i = 0; i < x.args.size(); ++i)
          if (Drift d = pair(x.args[i], y.args[i]); d != Drift::None) return d;
        return Drift::Other;
      }
      case ExprKind::TableRef: {
        const auto& s = *a.get<expr::TableRef>()->spec;
        return band_like(s.first_column) || band_like(s.last_column) ? Drift::BandLikeColumn : Drift::Other;
      }
      default: return Drift::Other;
    }
  }
  if (const auto* r = a.get<expr::Range>(); r && r->range.start.row == r->range.end.row &&
                                            r->range.start.col == r->range.end.col) {
    const auto* c = b.get<expr::Ref>();
    if (c && c->sheet == r->sheet && c->cell == r->range.start) return Drift::EqualCorners;
  }
  if (a.kind() == ExprKind::RangeOp && b.kind() == ExprKind::Range) {
    if (Drift d = same_chain_area(a, b); d != Drift::Other) return d == Drift::None ? Drift::Joined : d;
  }
  // Percents over signs ((+-5)%) read back as the signs over the percents.
  if (a.kind() == ExprKind::Percent || a.kind() == ExprKind::Unary) {
    struct Chain {
      std::vector<UnaryOp> signs;
      int percents = 0;
      const Expr* inner = nullptr;
    };
    auto chain = [](const Expr& e) {
      Chain c;
      const Expr* x = &e;
      for (;;) {
        if (const auto* p = x->get<expr::Percent>()) {
          ++c.percents, x = &*p->operand;
        } else if (const auto* u = x->get<expr::Unary>()) {
          c.signs.push_back(u->op), x = &*u->operand;
        } else {
          break;
        }
      }
      c.inner = x;
      return c;
    };
    const Chain x = chain(a), y = chain(b);
    if (x.percents > 0 && !x.signs.empty() && x.signs == y.signs && x.percents == y.percents) {
      const Drift d = first_drift(*x.inner, *y.inner);
      return d == Drift::None ? Drift::PercentOverSign : d;
    }
  }
  return Drift::Other;
}

// Whether the print of `e` may fail to parse: a percent over a range operator (its "%" binds to the
// right operand alone), or a column name that reads back as a band selector.
inline bool print_may_not_parse(const Expr& e) {
  switch (e.kind()) {
    case ExprKind::Array:
      for (const Expr& x : e.get<expr::Array>()->items)
        if (print_may_not_parse(x)) return true;
      return false;
    case ExprKind::Unary: return print_may_not_parse(*e.get<expr::Unary>()->operand);
    case ExprKind::Binary:
      return print_may_not_parse(*e.get<expr::Binary>()->left) || print_may_not_parse(*e.get<expr::Binary>()->right);
    case ExprKind::Percent: {
      // The "%" binds to the last operand of a range operator printed right before it.
      const Expr& o = *e.get<expr::Percent>()->operand;
      const Expr* last = &o;
      while (last->kind() == ExprKind::Unary || last->kind() == ExprKind::Percent)
        last = last->kind() == ExprKind::Unary ? &*last->get<expr::Unary>()->operand : &*last->get<expr::Percent>()->operand;
      return last->kind() == ExprKind::RangeOp || print_may_not_parse(o);
    }
    case ExprKind::RangeOp: {
      // A1:LOG10(1) and A1:BA1[x]: a call or table named like a cell joins the cell before it.
      const Expr& right = *e.get<expr::RangeOp>()->right;
      const Expr* first = &right;
      while (const auto* r = first->get<expr::RangeOp>()) first = &*r->left;
      const auto* call = first->get<expr::Call>();
      const auto* table = first->get<expr::TableRef>();
      if ((call && CellRef::parse_a1(call->name).ok()) || (table && CellRef::parse_a1(table->table).ok())) return true;
      return print_may_not_parse(*e.get<expr::RangeOp>()->left) || print_may_not_parse(right);
    }
    case ExprKind::Call:
      for (const Expr& x : e.get<expr::Call>()->args)
        if (print_may_not_parse(x)) return true;
      return false;
    case ExprKind::TableRef: {
      const auto& s = *e.get<expr::TableRef>()->spec;
      return band_like(s.first_column) || band_like(s.last_column);
    }
    default: return false;
  }
}

struct Outcome {
  bool ok = true;
  Drift drift = Drift::None;
  std::string detail;
};

// Checks one parsed tree: its print parses to an equal tree up to the known drifts, and repeating
// that reaches a tree that prints and parses back to itself (chains of ranges may take several rounds).
inline Outcome check(const Expr& first) {
  Outcome out;
  Expr t = first;
  for (int round = 0; round < 200; ++round) {
    const std::string p = parser::print_formula(t);
    auto r = lexer::parse_formula(p);
    if (!r.ok()) {
      out.ok = print_may_not_parse(t);
      if (out.drift == Drift::None) out.drift = out.ok ? Drift::Unparsable : Drift::Other;
      out.detail = "printed " + p + " does not parse: " + r.error().to_string();
      return out;
    }
    const Drift d = first_drift(t, *r);
    if (d == Drift::None) return out;
    if (out.drift == Drift::None) out.drift = d;
    // Each round may take one more "@" off such a column; nothing else is compared after it.
    if (d == Drift::BandLikeColumn) return out;
    if (d == Drift::Other) {
      out.ok = false;
      out.detail = "printed " + p + " reads back as another tree, printed " + parser::print_formula(*r);
      return out;
    }
    t = std::move(*r);
  }
  out.ok = false;
  out.detail = "printing does not settle: " + parser::print_formula(t);
  return out;
}

}  // namespace qx::roundtrip

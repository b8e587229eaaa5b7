// Formulas filled down a column differ only in the row numbers of their references: their texts
// with every run of digits cut out are equal. What readers of such shapes share: the cut, the
// references in the order of the text, and which runs of digits are a reference's rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calc/expr.h"

namespace qx::formula_shape {

inline constexpr size_t kMaxRuns = 32;

// A text cut at its runs of digits.
struct Cut {
  std::string key;  // the text with each run of digits replaced by '\x01'
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // offset and length of each run

  // False where no shape can hold the text (too many runs, or the marker byte in it).
  bool cut(std::string_view text);
  std::string_view digits(std::string_view text, size_t run) const {
    return text.substr(runs[run].first, runs[run].second);
  }
};

// The row of a run of digits, none where the lexer might read it otherwise than as a row.
std::optional<uint32_t> row_of(std::string_view digits);

// The cell and range references of `e` in the order of its text; false at a node a shape does
// not follow. `E` is `const Expr` or `Expr`, `refs` a vector of pointers to it.
template <class E, class Out>
bool collect_refs(E& e, Out& refs) {
  switch (e.kind()) {
    case ExprKind::Number:
    case ExprKind::Value:
    case ExprKind::Text:
    case ExprKind::Bool:
    case ExprKind::Error:
    case ExprKind::Name: return true;
    case ExprKind::Ref:
    case ExprKind::Range: refs.push_back(&e); return true;
    case ExprKind::Unary: return collect_refs(*e.template get<expr::Unary>()->operand, refs);
    case ExprKind::Percent: return collect_refs(*e.template get<expr::Percent>()->operand, refs);
    case ExprKind::Binary:
      return collect_refs(*e.template get<expr::Binary>()->left, refs) &&
             collect_refs(*e.template get<expr::Binary>()->right, refs);
    case ExprKind::Call:
      for (auto& a : e.template get<expr::Call>()->args)
        if (!collect_refs(a, refs)) return false;
      return true;
    default: return false;
  }
}

// A reference of the tree with the runs of its rows: the same run twice for a cell, the start's
// and the end's for a range.
struct RefRuns {
  const Expr* node;
  uint32_t first, second;
};

// The references of `tree`, parsed from `text` cut as `cut`, each paired with the runs of digits
// after its token's last "!"; none where the tokens and the tree's references do not pair one to
// one, or at a column, row or table reference.
std::optional<std::vector<RefRuns>> pair_refs(std::string_view text, const Expr& tree, const Cut& cut);

}  // namespace qx::formula_shape

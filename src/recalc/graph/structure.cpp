#include "recalc/graph/structure.h"

#include <algorithm>
#include <unordered_map>

#include "functions/table.h"

namespace qx::graph {

namespace {

constexpr uint32_t kGone = UINT32_MAX;

bool edits_rows(const StructuralEdit& e) {
  return e.kind == StructuralEdit::Kind::InsertRows || e.kind == StructuralEdit::Kind::DeleteRows;
}

bool inserts(const StructuralEdit& e) {
  return e.kind == StructuralEdit::Kind::InsertRows || e.kind == StructuralEdit::Kind::InsertColumns;
}

uint32_t last_index(const StructuralEdit& e) { return edits_rows(e) ? kMaxRows - 1 : kMaxCols - 1; }

// Where a row or column before the edit stands after it; kGone when deleted or pushed off.
uint32_t forward(uint32_t i, const StructuralEdit& e) {
  if (i < e.at) return i;
  if (inserts(e)) return uint64_t{i} + e.count > last_index(e) ? kGone : i + e.count;
  return i - e.at < e.count ? kGone : i - e.count;
}

// Where a row or column after the edit stood before it; kGone when the edit inserted it.
uint32_t backward(uint32_t i, const StructuralEdit& e) {
  if (i < e.at) return i;
  if (inserts(e)) return i - e.at < e.count ? kGone : i - e.count;
  return uint64_t{i} + e.count > last_index(e) ? kGone : i + e.count;
}

uint32_t& along(CellRef& c, bool rows) { return rows ? c.row : c.col; }

// Functions whose value follows where their cell or their references stand (a reference they
// take for its shape is no precedent), or what the cells hold besides values (formula texts,
// hidden rows), rather than only the values read.
bool reads_positions(FunctionId id) {
  namespace ids = functions::ids;
  switch (id) {
    case ids::kRow:
    case ids::kColumn:
    case ids::kRows:
    case ids::kColumns:
    case ids::kOffset:
    case ids::kIndirect:
    case ids::kFormulatext:
    case ids::kSubtotal:
    case ids::kAggregate:
    case kUnknownFunction: return true;
    default: return false;
  }
}

// Whether the tree reads anything a moved copy of its references does not carry: positions,
// names (which may be relative to their cell) and tables (whose rows follow the cell's).
bool reads_beyond_references(const Expr& e) {
  switch (e.kind()) {
    case ExprKind::Name:
    case ExprKind::TableRef: return true;
    case ExprKind::Call: {
      const auto& call = *e.get<expr::Call>();
      // The reference operators read their areas only.
      if (reads_positions(call.id) && reference_operator(call) == ReferenceOperator::None) return true;
      return std::any_of(call.args.begin(), call.args.end(), [](const Expr& a) { return reads_beyond_references(a); });
    }
    case ExprKind::Array: {
      const auto& items = e.get<expr::Array>()->items;
      return std::any_of(items.begin(), items.end(), [](const Expr& a) { return reads_beyond_references(a); });
    }
    case ExprKind::Unary: return reads_beyond_references(*e.get<expr::Unary>()->operand);
    case ExprKind::Percent: return reads_beyond_references(*e.get<expr::Percent>()->operand);
    case ExprKind::Binary:
      return reads_beyond_references(*e.get<expr::Binary>()->left) ||
             reads_beyond_references(*e.get<expr::Binary>()->right);
    case ExprKind::RangeOp:
      return reads_beyond_references(*e.get<expr::RangeOp>()->left) ||
             reads_beyond_references(*e.get<expr::RangeOp>()->right);
    default: return false;
  }
}

// Whether the formula now at `at` (at `was` before the edit) reads with `now` what it read with
// `then`: every range the same cells moved whole, beside the formula where it spans several rows
// (columns), so that an implicit intersection meets the same cell too.
bool reads_the_same(const PrecedentList& then, const PrecedentList& now, const CellKey& at, const CellKey& was,
                    uint32_t sheet, const StructuralEdit& edit) {
  if (then.size() != now.size()) return false;
  const bool rows = edits_rows(edit);
  const int64_t own = int64_t{rows ? at.row : at.col} - (rows ? was.row : was.col);
  for (size_t i = 0; i < then.size(); ++i) {
    Precedent expected = then[i];
    int64_t moved = 0;
    if (expected.sheet == sheet) {
      uint32_t& first = along(expected.range.start, rows);
      uint32_t& last = along(expected.range.end, rows);
      const uint32_t to_first = forward(first, edit);
      const uint32_t to_last = forward(last, edit);
      if (to_first == kGone || to_last == kGone || int64_t{to_first} - first != int64_t{to_last} - last) return false;
      moved = int64_t{to_first} - first;
      first = to_first;
      last = to_last;
    }
    if (!(expected == now[i])) return false;
    if (moved != own && along(expected.range.start, rows) != along(expected.range.end, rows)) return false;
  }
  return true;
}

}  // namespace

bool shifts_with_cells(const DependencyGraph& graph) {
  return graph.array_ranges.empty() && graph.order_ranges.empty() && graph.blocked_spills.empty() &&
         graph.unresolved.empty() && graph.left_in_cycles.empty() && graph.vacated.empty();
}

std::vector<CellKey> moved_readers(const DependencyGraph& before, const DependencyGraph& after, uint32_t sheet,
                                   const StructuralEdit& edit) {
  const bool rows = edits_rows(edit);
  std::unordered_map<const Expr*, bool> beyond;  // by shared tree: formulas of one shape ask once
  std::vector<CellKey> out;
  for (const auto& [key, entry] : after.formulas) {
    CellKey was = key;
    if (key.sheet == sheet) {
      CellRef c{key.row, key.col};
      const uint32_t from = backward(along(c, rows), edit);
      if (from == kGone) {
        out.push_back(key);
        continue;
      }
      along(c, rows) = from;
      was = CellKey{key.sheet, c.row, c.col};
    }
    const auto old = before.formulas.find(was);
    if (old == before.formulas.end()) {
      out.push_back(key);
      continue;
    }
    const Expr* tree = entry.parsed.shared_tree().get();
    if (!tree) {
      out.push_back(key);
      continue;
    }
    auto [known, fresh] = beyond.try_emplace(tree, false);
    if (fresh) known->second = reads_beyond_references(*tree);
    if (known->second || !reads_the_same(old->second.precedents, entry.precedents, key, was, sheet, edit))
      out.push_back(key);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void carry_kept(const DependencyGraph& before, DependencyGraph& after, uint32_t sheet, const StructuralEdit& edit) {
  const bool rows = edits_rows(edit);
  for (CellKey k : before.kept) {
    if (k.sheet == sheet) {
      CellRef c{k.row, k.col};
      const uint32_t to = forward(along(c, rows), edit);
      if (to == kGone) continue;
      along(c, rows) = to;
      k = CellKey{k.sheet, c.row, c.col};
    }
    if (after.formulas.contains(k)) after.kept.insert(k);
  }
}

}  // namespace qx::graph

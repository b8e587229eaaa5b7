/*
 * Works out where references land when rows or columns are inserted or deleted, first as index
 * arithmetic and then over a formula tree. move_index and delete_span hold the rules for one index
 * and for a span's two ends; the shift functions pick the axis, apply them and pack the result
 * through outcome. Walk descends a formula, asks a predicate whether a reference points into the
 * edited sheet, and rebuilds just the branches that changed. on_edited_sheet makes such a
 * predicate from a RemapContext.
 */
#include "ops/remap/shift.h"

#include <algorithm>

#include "base/text.h"
#include "calc/eval/coerce.h"

namespace qx::remap {

namespace {

constexpr uint32_t kLastRow = kMaxRows - 1;
constexpr uint32_t kLastCol = kMaxCols - 1;

enum class Move : uint8_t { Same, Moved, Gone };

// One past the last edited index, in 64 bits because at + count could wrap in 32 and make a large
// deletion look small.
uint64_t band_end(const StructuralEdit& e) { return uint64_t{e.at} + e.count; }

// One index under the edit's rule; `limit` is the last index of the axis.
Move move_index(uint32_t i, const StructuralEdit& e, uint32_t limit, uint32_t& out) {
  out = i;
  if (i < e.at) return Move::Same;
  if (inserts(e)) {
    // The sum is widened so that a huge count meets the limit test instead of wrapping back onto
    // the grid. With a limit of 9, inserting 3 at 2 takes index 5 to 8, while 7 would land on 10
    // and is gone.
    const uint64_t moved = uint64_t{i} + e.count;
    if (moved > limit) return Move::Gone;
    out = static_cast<uint32_t>(moved);
    return Move::Moved;
  }
  if (i < band_end(e)) return Move::Gone;
  out = i - e.count;
  return Move::Moved;
}

// The deletion rule for a span's two ends, the span lying wholly in the band being invalid.
bool delete_span(uint32_t& first, uint32_t& last, const StructuralEdit& e) {
  const uint64_t end = band_end(e);
  // A span with an end outside the band survives and shrinks. Deleting 3 and 4 turns 2..4 into
  // 2..2, 4..7 into 3..5 and 1..8 into 1..6.
  if (first >= e.at && last < end) return false;
  auto start_of = [&](uint32_t i) -> uint32_t { return i < e.at ? i : i < end ? e.at : i - e.count; };
  // An end inside the band falls back to the index before it. at - 1 cannot wrap: when at is 0,
  // first >= at holds for any start, so a last end inside the band has already returned false
  // above.
  auto end_of = [&](uint32_t i) -> uint32_t { return i < e.at ? i : i < end ? e.at - 1 : i - e.count; };
  first = start_of(first);
  last = end_of(last);
  return true;
}

// Packs a verdict into a ShiftOutcome. The value travels along only for Moved; the other two kinds
// carry a default one, so callers must test the kind before reading it. Invalid is tested first,
// since a failed shift may leave its ends half updated.
template <class T>
ShiftOutcome<T> outcome(bool valid, bool same, T value) {
  using K = typename ShiftOutcome<T>::Kind;
  if (!valid) return {K::Invalid, {}};
  if (same) return {K::Unchanged, {}};
  return {K::Moved, std::move(value)};
}

}  // namespace

std::optional<StructuralEdit> structural_edit(const Op& op) {
  using K = StructuralEdit::Kind;
  if (const auto* o = op.as<Op::InsertRows>()) return StructuralEdit{K::InsertRows, o->at, o->count};
  if (const auto* o = op.as<Op::DeleteRows>()) return StructuralEdit{K::DeleteRows, o->at, o->count};
  if (const auto* o = op.as<Op::InsertColumns>()) return StructuralEdit{K::InsertColumns, o->at, o->count};
  if (const auto* o = op.as<Op::DeleteColumns>()) return StructuralEdit{K::DeleteColumns, o->at, o->count};
  return std::nullopt;
}

ShiftOutcome<CellRef> shift_cell(const CellRef& c, const StructuralEdit& e) {
  CellRef out = c;
  const bool rows = edits_rows(e);
  const Move m = rows ? move_index(c.row, e, kLastRow, out.row) : move_index(c.col, e, kLastCol, out.col);
  return outcome(m != Move::Gone, m == Move::Same, out);
}

// An insertion moves each end by itself, so one inside the range widens it: rows 2..5 with 1 row
// inserted at 4 become 2..6. If either end would leave the grid, the whole range is invalid.
ShiftOutcome<CellRange> shift_range(const CellRange& r, const StructuralEdit& e) {
  const bool rows = edits_rows(e);
  CellRange out = r;
  uint32_t& first = rows ? out.start.row : out.start.col;
  uint32_t& last = rows ? out.end.row : out.end.col;
  const uint32_t old_first = first, old_last = last;
  if (inserts(e)) {
    const uint32_t limit = rows ? kLastRow : kLastCol;
    const bool valid =
        move_index(old_first, e, limit, first) != Move::Gone && move_index(old_last, e, limit, last) != Move::Gone;
    return outcome(valid, first == old_first && last == old_last, out);
  }
  const bool valid = delete_span(first, last, e);
  return outcome(valid, first == old_first && last == old_last, out);
}

ShiftOutcome<Span> shift_row_column_range(uint32_t first, uint32_t last, bool columns, const StructuralEdit& e) {
  // The axes differ when these two are equal, and the default outcome is Unchanged.
  if (columns == edits_rows(e)) return {};
  Span out{first, last};
  if (inserts(e)) {
    const uint32_t limit = columns ? kLastCol : kLastRow;
    // Clamping keeps a span that reaches the edge alive: 3..kLastCol stays as it is when 2 columns
    // are inserted at 5, and becomes 5..kLastCol when they are inserted at 0.
    auto move = [&](uint32_t i) {
      return i < e.at ? i : static_cast<uint32_t>(std::min<uint64_t>(uint64_t{i} + e.count, limit));
    };
    out = Span{move(first), move(last)};
    return outcome(true, out == Span{first, last}, out);
  }
  const bool valid = delete_span(out.first, out.last, e);
  return outcome(valid, out == Span{first, last}, out);
}

// Sheet names pass through here both when indexed and when looked up, so the two sides must keep
// using the same folding.
std::string lower_name(std::string_view name) {
  if (!text::is_ascii(name)) return eval::lower_unicode(name);
  std::string out(name);
  for (char& c : out) c = text::ascii_lower(c);
  return out;
}

RemapContext RemapContext::build(const std::vector<Sheet>& sheets, SheetId edited) {
  RemapContext ctx;
  ctx.index_by_lower_name.reserve(sheets.size());
  for (size_t i = 0; i < sheets.size(); ++i) ctx.index_by_lower_name[lower_name(sheets[i].name)] = static_cast<SheetId>(i);
  // An id beyond the list leaves the name empty. The id is still kept, but no qualified reference
  // can match it, as the indexed ids all lie below it.
  if (edited < sheets.size()) ctx.edited_name = sheets[edited].name;
  ctx.edited = edited;
  return ctx;
}

std::optional<SheetId> RemapContext::find(std::string_view name) const {
  auto it = index_by_lower_name.find(lower_name(name));
  if (it == index_by_lower_name.end()) return std::nullopt;
  return it->second;
}

bool reference_on_edited_sheet(Qualifier q, SheetId host, const RemapContext& ctx) {
  if (!q) return host == ctx.edited;
  const size_t colon = q->find(':');
  const std::string_view first = q->substr(0, colon);
  const std::string_view last = colon == std::string_view::npos ? first : q->substr(colon + 1);
  const auto a = ctx.find(first);
  const auto b = colon == std::string_view::npos ? a : ctx.find(last);
  if (!a || !b) return false;
  // The sheets may be named in either order, hence min and max. With the ends at 4 and 2, an
  // edited sheet at 3 is inside and one at 5 is not.
  return ctx.edited >= std::min(*a, *b) && ctx.edited <= std::max(*a, *b);
}

SheetPredicate on_edited_sheet(SheetId host, const RemapContext& ctx) {
  // The closure copies host but refers to ctx, which must therefore outlive the predicate.
  return [host, &ctx](Qualifier q) { return reference_on_edited_sheet(q, host, ctx); };
}

namespace {

Qualifier qualifier(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

Expr ref_error() { return Expr(expr::Error{ErrorCode::Ref}); }

// Rebuilds a formula tree around its moved references. A visit returns none when nothing below it
// changed, which tells the parent whether a new node is needed and spares copying an untouched
// formula. Both members are references, so the edit and the predicate must outlive the object.
class Walk {
 public:
  Walk(const StructuralEdit& e, const SheetPredicate& accepts) : e_(e), accepts_(accepts) {}

  std::optional<Expr> operator()(const Expr& e) const {
    switch (e.kind()) {
      case ExprKind::Ref: {
        const auto& r = *e.get<expr::Ref>();
        if (!accepts_(qualifier(r.sheet))) return std::nullopt;
        auto s = shift_cell(r.cell, e_);
        // The error replaces the whole node, sheet qualifier included.
        if (s.invalid()) return ref_error();
        if (s.unchanged()) return std::nullopt;
        return Expr(expr::Ref{r.sheet, s.value});
      }
      case ExprKind::Range: {
        const auto& r = *e.get<expr::Range>();
        if (!accepts_(qualifier(r.sheet))) return std::nullopt;
        auto s = shift_range(r.range, e_);
        if (s.invalid()) return ref_error();
        if (s.unchanged()) return std::nullopt;
        return Expr(expr::Range{r.sheet, s.value});
      }
      case ExprKind::ColumnRange: {
        const auto& r = *e.get<expr::ColumnRange>();
        if (edits_rows(e_) || !accepts_(qualifier(r.sheet))) return std::nullopt;
        auto s = shift_row_column_range(r.range.start, r.range.end, true, e_);
        if (s.invalid()) return ref_error();
        if (s.unchanged()) return std::nullopt;
        // Span carries indices alone, so the "$" flags have to be copied from the old range.
        return Expr(expr::ColumnRange{r.sheet, qx::ColumnRange{s.value.first, s.value.last, r.range.abs_start, r.range.abs_end}});
      }
      case ExprKind::RowRange: {
        const auto& r = *e.get<expr::RowRange>();
        if (!edits_rows(e_) || !accepts_(qualifier(r.sheet))) return std::nullopt;
        auto s = shift_row_column_range(r.range.start, r.range.end, false, e_);
        if (s.invalid()) return ref_error();
        if (s.unchanged()) return std::nullopt;
        return Expr(expr::RowRange{r.sheet, qx::RowRange{s.value.first, s.value.last, r.range.abs_start, r.range.abs_end}});
      }
      case ExprKind::Unary: {
        const auto& u = *e.get<expr::Unary>();
        auto operand = (*this)(*u.operand);
        if (!operand) return std::nullopt;
        return Expr(expr::Unary{u.op, Box<Expr>(std::move(*operand))});
      }
      case ExprKind::Percent: {
        auto operand = (*this)(*e.get<expr::Percent>()->operand);
        if (!operand) return std::nullopt;
        return Expr(expr::Percent{Box<Expr>(std::move(*operand))});
      }
      case ExprKind::Binary: {
        const auto& b = *e.get<expr::Binary>();
        auto left = (*this)(*b.left);
        auto right = (*this)(*b.right);
        // Both sides are walked before this decision. A side that did not change is cloned,
        // because the new node owns its operands while the input stays whole.
        if (!left && !right) return std::nullopt;
        return Expr(expr::Binary{b.op, Box<Expr>(left ? std::move(*left) : b.left->clone()),
                                 Box<Expr>(right ? std::move(*right) : b.right->clone())});
      }
      case ExprKind::RangeOp: return range_op(*e.get<expr::RangeOp>());
      case ExprKind::Call: {
        const auto& c = *e.get<expr::Call>();
        std::vector<std::optional<Expr>> moved;
        bool any = false;
        moved.reserve(c.args.size());
        for (const Expr& a : c.args) {
          moved.push_back((*this)(a));
          any = any || moved.back().has_value();
        }
        if (!any) return std::nullopt;
        expr::Call out{c.name, {}, c.id, c.spill};
        out.args.reserve(c.args.size());
        for (size_t i = 0; i < c.args.size(); ++i) out.args.push_back(moved[i] ? std::move(*moved[i]) : c.args[i].clone());
        return Expr(std::move(out));
      }
      // The other kinds, table references among them, count as not moved.
      default: return std::nullopt;
    }
  }

 private:
  // Two plain cells with the same qualifier, joined by the range operator, move as one range.
  // Walked apart, deleting rows 3 and 4 would turn the second corner of a range over rows 2..4
  // into #REF!; as a box it shrinks to 2..2.
  std::optional<Expr> range_op(const expr::RangeOp& r) const {
    const auto* a = r.left->get<expr::Ref>();
    const auto* b = r.right->get<expr::Ref>();
    if (a && b && a->sheet == b->sheet && accepts_(qualifier(a->sheet))) {
      // The corners may be written in either order, while delete_span needs the lower index first.
      CellRange box{CellRef{std::min(a->cell.row, b->cell.row), std::min(a->cell.col, b->cell.col), a->cell.abs_row,
                            a->cell.abs_col},
                    CellRef{std::max(a->cell.row, b->cell.row), std::max(a->cell.col, b->cell.col), b->cell.abs_row,
                            b->cell.abs_col}};
      auto s = shift_range(box, e_);
      if (s.invalid()) return ref_error();
      if (s.unchanged()) return std::nullopt;
      return Expr(expr::RangeOp{Box<Expr>(Expr(expr::Ref{a->sheet, s.value.start})),
                                Box<Expr>(Expr(expr::Ref{a->sheet, s.value.end}))});
    }
    // Operands that are not two such cells, for example a call or cells with differing qualifiers,
    // are walked one by one.
    auto left = (*this)(*r.left);
    auto right = (*this)(*r.right);
    if (!left && !right) return std::nullopt;
    return Expr(expr::RangeOp{Box<Expr>(left ? std::move(*left) : r.left->clone()),
                              Box<Expr>(right ? std::move(*right) : r.right->clone())});
  }

  const StructuralEdit& e_;
  const SheetPredicate& accepts_;
};

// Whether `test` holds for a node reached through operators, range operators and arguments.
template <class Test>
bool any_node(const Expr& e, const Test& test) {
  // The node itself is tested before its children, and the search stops at the first hit.
  if (test(e)) return true;
  switch (e.kind()) {
    case ExprKind::Unary: return any_node(*e.get<expr::Unary>()->operand, test);
    case ExprKind::Percent: return any_node(*e.get<expr::Percent>()->operand, test);
    case ExprKind::Binary: {
      const auto& b = *e.get<expr::Binary>();
      return any_node(*b.left, test) || any_node(*b.right, test);
    }
    case ExprKind::RangeOp: {
      const auto& r = *e.get<expr::RangeOp>();
      return any_node(*r.left, test) || any_node(*r.right, test);
    }
    case ExprKind::Call:
      for (const Expr& a : e.get<expr::Call>()->args)
        if (any_node(a, test)) return true;
      return false;
    default: return false;
  }
}

}  // namespace

std::optional<Expr> shift_expr_refs(const Expr& e, const StructuralEdit& edit, const SheetPredicate& accepts) {
  return Walk(edit, accepts)(e);
}

bool has_row_column_range(const Expr& e) {
  return any_node(e, [](const Expr& x) { return x.kind() == ExprKind::ColumnRange || x.kind() == ExprKind::RowRange; });
}

bool has_table_ref(const Expr& e) {
  return any_node(e, [](const Expr& x) { return x.kind() == ExprKind::TableRef; });
}

bool has_range_op(const Expr& e) {
  return any_node(e, [](const Expr& x) { return x.kind() == ExprKind::RangeOp; });
}

bool has_unqualified_ref(const Expr& e) {
  // Only these four kinds are asked for a sheet; a table reference falls to the default and does
  // not count as unqualified.
  return any_node(e, [](const Expr& x) {
    switch (x.kind()) {
      case ExprKind::Ref: return !x.get<expr::Ref>()->sheet;
      case ExprKind::Range: return !x.get<expr::Range>()->sheet;
      case ExprKind::ColumnRange: return !x.get<expr::ColumnRange>()->sheet;
      case ExprKind::RowRange: return !x.get<expr::RowRange>()->sheet;
      default: return false;
    }
  });
}

}  // namespace qx::remap

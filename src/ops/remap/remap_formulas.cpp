// Cell formulas following a structural edit: every formula of every sheet read first, rewritten
// only when none refuses.
#include <charconv>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>

#include "base/parallel.h"
#include "calc/formula_shape.h"
#include "calc/lexer.h"
#include "calc/parser/printer.h"
#include "ops/remap/remap.h"
#include "ops/remap/scan.h"

namespace qx::remap {

namespace {

// Parses by text for one pass: at most 1,024 entries, the earliest added evicted first. The texts
// are the cells' own, which the read phase leaves in place.
class PassParseCache {
 public:
  std::shared_ptr<const Expr> parse(std::string_view text) {
    if (auto it = map_.find(text); it != map_.end()) return it->second;
    auto parsed = lexer::parse_formula(text);
    if (!parsed) return nullptr;
    if (order_.size() == kCapacity) {
      map_.erase(order_.front());
      order_.pop_front();
    }
    auto shared = std::make_shared<const Expr>(std::move(parsed).value());
    order_.push_back(text);
    map_.emplace(text, shared);
    return shared;
  }

 private:
  static constexpr size_t kCapacity = 1024;
  std::unordered_map<std::string_view, std::shared_ptr<const Expr>> map_;
  std::deque<std::string_view> order_;
};

// Formulas that differ only in the row numbers of their references, as a column of formulas
// filled down does, share a shape: the text with every run of digits cut out. The first of a
// shape is rewritten the long way, and teaches the shape when its text is the canonical one the
// printer gives and every reference is a cell or a range the walk reaches; the others of the
// shape then take their new rows straight into the text, through the same rule. A row edit only.
class RowShapes {
 public:
  // The new text of the formula (none when it stays), or false when its shape cannot tell and
  // the long way must.
  bool rewrite(std::string_view text, const StructuralEdit& e, std::optional<std::string>& out) {
    if (!cut_.cut(text)) return false;
    auto it = shapes_.find(cut_.key);
    if (it == shapes_.end()) return false;
    const Shape& shape = it->second;
    if (!shape.usable || shape.runs.size() != cut_.runs.size()) return false;
    uint32_t rows[formula_shape::kMaxRuns];
    for (size_t i = 0; i < cut_.runs.size(); ++i) {
      const std::string_view digits = cut_.digits(text, i);
      if (shape.runs[i].param < 0) {
        if (digits != shape.runs[i].literal) return false;
        continue;
      }
      const auto row = formula_shape::row_of(digits);
      if (!row) return false;
      rows[i] = *row;
    }
    bool moved = false;
    uint32_t next[formula_shape::kMaxRuns];
    for (const ShapeRef& r : shape.refs) {
      if (!r.range) {
        CellRef c = r.start;
        c.row = rows[r.first];
        next[r.first] = c.row;
        if (!r.accepted) continue;
        const auto s = shift_cell(c, e);
        if (s.invalid()) return false;
        if (s.moved()) next[r.first] = s.value.row, moved = true;
        continue;
      }
      CellRange g{r.start, r.end};
      g.start.row = rows[r.first];
      g.end.row = rows[r.second];
      // The lexer orders a range's ends, and the printer writes one of equal ends once.
      if (g.start.row > g.end.row || g.start == g.end) return false;
      next[r.first] = g.start.row;
      next[r.second] = g.end.row;
      if (!r.accepted) continue;
      const auto s = shift_range(g, e);
      if (s.invalid()) return false;
      if (s.moved()) {
        if (s.value.start == s.value.end) return false;
        next[r.first] = s.value.start.row;
        next[r.second] = s.value.end.row;
        moved = true;
      }
    }
    if (!moved) return true;
    out = fill(text, shape, next);
    return true;
  }

  // Learns the shape of a formula the long way rewrote to `printed` (none when it stayed), from
  // its tree.
  void learn(std::string_view text, const Expr& tree, const SheetPredicate& accepts, const StructuralEdit& e,
             const std::optional<std::string>& printed) {
    if (shapes_.size() >= kMaxShapes || !cut_.cut(text) || shapes_.contains(cut_.key)) return;
    Shape& kept = shapes_.emplace(cut_.key, teach(text, tree, accepts)).first->second;
    if (!kept.usable) return;
    // The shape must give what the long way gave, the text itself being canonical.
    uint32_t rows[formula_shape::kMaxRuns];
    for (const ShapeRef& r : kept.refs) rows[r.first] = r.start.row, rows[r.second] = r.end.row;
    std::optional<std::string> again;
    if (fill(text, kept, rows) != text || !rewrite(text, e, again) || again != printed ||
        parser::print_formula(tree) != text)
      kept.usable = false;
  }

 private:
  static constexpr size_t kMaxShapes = 64;

  struct Run {
    int param = -1;       // a reference's row, or -1 for digits that must stay as they are
    std::string literal;  // those digits
  };
  struct ShapeRef {
    bool range = false;
    bool accepted = false;
    CellRef start, end;  // columns and "$" flags
    uint32_t first = 0, second = 0;  // the runs of the row numbers
  };
  struct Shape {
    bool usable = false;
    std::vector<Run> runs;
    std::vector<ShapeRef> refs;
  };

  Shape teach(std::string_view text, const Expr& tree, const SheetPredicate& accepts) const {
    Shape shape;
    auto paired = formula_shape::pair_refs(text, tree, cut_);
    if (!paired) return shape;
    shape.runs.resize(cut_.runs.size());
    for (size_t i = 0; i < cut_.runs.size(); ++i) shape.runs[i].literal = std::string(cut_.digits(text, i));
    for (const formula_shape::RefRuns& p : *paired) {
      const Expr& node = *p.node;
      ShapeRef r;
      if (const auto* ref = node.get<expr::Ref>()) {
        r.start = r.end = ref->cell;
        r.accepted = accepts(ref->sheet ? Qualifier(*ref->sheet) : std::nullopt);
      } else {
        const auto& range = *node.get<expr::Range>();
        r.range = true;
        r.start = range.range.start;
        r.end = range.range.end;
        r.accepted = accepts(range.sheet ? Qualifier(*range.sheet) : std::nullopt);
      }
      r.first = p.first;
      r.second = p.second;
      for (uint32_t k : {r.first, r.second}) {
        const uint32_t row = k == r.first ? r.start.row : r.end.row;
        if (shape.runs[k].literal != std::to_string(uint64_t{row} + 1)) return shape;
        shape.runs[k].param = 0;
      }
      shape.refs.push_back(r);
    }
    shape.usable = true;
    return shape;
  }

  std::string fill(std::string_view text, const Shape& shape, const uint32_t* next) const {
    std::string out;
    out.reserve(text.size() + 4);
    size_t at = 0;
    for (size_t i = 0; i < shape.runs.size(); ++i) {
      if (shape.runs[i].param < 0) continue;
      const auto [from, size] = cut_.runs[i];
      out.append(text.substr(at, from - at));
      char buf[12];
      const auto r = std::to_chars(buf, buf + sizeof buf, uint64_t{next[i]} + 1);
      out.append(buf, static_cast<size_t>(r.ptr - buf));
      at = from + size;
    }
    out.append(text.substr(at));
    return out;
  }

  formula_shape::Cut cut_;
  std::unordered_map<std::string, Shape> shapes_;
};

struct Pending {
  SheetId sheet;
  CellPos at;
  std::string text;
};

// The new text of one formula, none when it stays; false when the cell refuses the edit.
bool remap_one(PassParseCache& cache, RowShapes* shapes, std::string_view text, const StructuralEdit& e,
               const SheetPredicate& accepts, const RemapContext& ctx, std::optional<std::string>& out) {
  if (has_unresolved_qualifier_on_edited_sheet(text, ctx)) return false;
  if (shapes && shapes->rewrite(text, e, out)) return true;
  auto parsed = cache.parse(text);
  if (!parsed) return false;
  auto moved = shift_expr_refs(*parsed, e, accepts);
  if (moved) {
    std::string printed = parser::print_formula(*moved);
    if (!lexer::parse_formula(printed)) return false;
    out = std::move(printed);
  }
  if (shapes) shapes->learn(text, *parsed, accepts, e, out);
  return true;
}

// Below this many cells a sheet is read on the calling thread alone.
constexpr size_t kCellsPerSlice = size_t{1} << 15;

// One stretch of a sheet's cells: its rewritten formulas in visiting order, or its first refusal.
struct Stretch {
  std::vector<Pending> pending;
  std::optional<CellPos> refused;
};

}  // namespace

Result<OpList, OpError> remap_formulas(std::vector<Sheet>& sheets, const Op& op) {
  const auto edit = structural_edit(op);
  if (!edit) return OpList{};
  const RemapContext ctx = RemapContext::build(sheets, *op.sheet());
  std::vector<Pending> pending;
  for (size_t h = 0; h < sheets.size(); ++h) {
    const SheetPredicate accepts = on_edited_sheet(static_cast<SheetId>(h), ctx);
    const CellMap& cells = sheets[h].cells;
    // Formulas are read in stretches on several threads, each with a cache of its own; the
    // first refusal in visiting order is that of the first stretch refusing.
    const unsigned slices = parallel::slice_count(cells.size(), kCellsPerSlice);
    const std::vector<CellMap::const_iterator> bounds = cells.cut(slices);
    std::vector<Stretch> stretches(slices);
    parallel::run_slices(slices, [&](unsigned k) {
      PassParseCache cache;
      std::optional<RowShapes> shapes;
      if (edits_rows(*edit)) shapes.emplace();
      Stretch& out = stretches[k];
      for (auto it = bounds[k]; it != bounds[k + 1]; ++it) {
        const auto& [pos, cell] = *it;
        if (!cell.formula) continue;
        std::optional<std::string> text;
        if (!remap_one(cache, shapes ? &*shapes : nullptr, *cell.formula, *edit, accepts, ctx, text)) {
          out.refused = pos;
          return;
        }
        if (text) out.pending.push_back(Pending{static_cast<SheetId>(h), pos, std::move(*text)});
      }
    });
    for (Stretch& st : stretches) {
      if (st.refused)
        return Err{OpError{OpError::FormulaNotRewritable{static_cast<SheetId>(h), CellRef{st.refused->row, st.refused->col}}}};
      if (pending.empty()) pending = std::move(st.pending);
      else pending.insert(pending.end(), std::make_move_iterator(st.pending.begin()), std::make_move_iterator(st.pending.end()));
    }
  }
  OpList inverse;
  inverse.reserve(pending.size());
  for (Pending& p : pending) {
    CellMap& cells = sheets[p.sheet].cells;
    const auto stored = cells.find(p.at);
    if (stored == cells.end()) continue;
    // The text it held moves into the inverse rather than being copied there.
    Cell& cell = stored->second;
    Cell before{std::exchange(cell.formula, OptionalText(p.text)), cell.value, cell.style};
    inverse.push_back(Op{Op::SetCell{p.sheet, CellRef{p.at.row, p.at.col}, std::move(before)}});
  }
  return inverse;
}

}  // namespace qx::remap

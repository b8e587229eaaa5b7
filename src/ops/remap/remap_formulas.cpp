// Cell formulas following a structural edit: every formula of every sheet read first, rewritten
// only when none refuses.
#include <deque>
#include <memory>
#include <unordered_map>

#include "base/parallel.h"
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

struct Pending {
  SheetId sheet;
  CellPos at;
  std::string text;
};

// The new text of one formula, none when it stays; false when the cell refuses the edit.
bool remap_one(PassParseCache& cache, std::string_view text, const StructuralEdit& e, const SheetPredicate& accepts,
               const RemapContext& ctx, std::optional<std::string>& out) {
  if (has_unresolved_qualifier_on_edited_sheet(text, ctx)) return false;
  auto parsed = cache.parse(text);
  if (!parsed) return false;
  auto moved = shift_expr_refs(*parsed, e, accepts);
  if (!moved) return true;
  std::string printed = parser::print_formula(*moved);
  if (!lexer::parse_formula(printed)) return false;
  out = std::move(printed);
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
      Stretch& out = stretches[k];
      for (auto it = bounds[k]; it != bounds[k + 1]; ++it) {
        const auto& [pos, cell] = *it;
        if (!cell.formula) continue;
        std::optional<std::string> text;
        if (!remap_one(cache, *cell.formula, *edit, accepts, ctx, text)) {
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
    inverse.push_back(Op{Op::SetCell{p.sheet, CellRef{p.at.row, p.at.col}, stored->second}});
    stored->second.formula = std::move(p.text);
  }
  return inverse;
}

}  // namespace qx::remap

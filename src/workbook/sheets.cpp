/*
 * Keeps array formulas, their spilled values and cached results consistent when cells are written
 * or carried to another list of sheets. The carry functions copy from a source list to a target
 * list, matching sheets by index and cells by position, and keep an array or a cached result only
 * where the formula is unchanged; carry_arrays ties the array steps together and depends on their
 * order. Other functions read a list of cell writes against the model to refuse partial changes to
 * legacy arrays, build the ops that drop overwritten arrays, and note what an undo must put back.
 */
#include "workbook/sheets.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "model/workbook.h"
#include "workbook/input.h"

namespace qx::workbook {

Result<const Sheet*, EngineError> sheet_at(const WorkbookModel& model, SheetId position) {
  if (const Sheet* s = model.sheet(position)) return s;
  return Err{EngineError{EngineError::SheetOutOfRange{position}}};
}

void carry_cached_values(const std::vector<Sheet>& source, std::vector<Sheet>& target) {
  const size_t n = std::min(source.size(), target.size());
  for (size_t i = 0; i < n; ++i) {
    const CellMap& from = source[i].cells;
    // Both maps are ordered by position: one walk pairs every target cell with its source cell.
    auto s = from.begin();
    for (auto& [pos, cell] : target[i].cells) {
      if (!cell.formula) continue;
      while (s != from.end() && s->first < pos) ++s;
      if (s == from.end()) break;
      // A changed formula keeps the value already in the target, as the source's result belongs to
      // another formula.
      if (s->first == pos && s->second.formula == cell.formula) cell.value = s->second.value;
    }
  }
}

void carry_spills(const std::vector<Sheet>& source, std::vector<Sheet>& target) {
  const size_t n = std::min(source.size(), target.size());
  for (size_t i = 0; i < n; ++i) {
    std::map<CellPos, CellRange> kept;
    for (const auto& [anchor, range] : source[i].array_ranges) {
      const Cell* t = target[i].cell(anchor.row, anchor.col);
      const Cell* s = source[i].cell(anchor.row, anchor.col);
      // The array survives only if its anchor holds the same formula on both sides; the source's
      // order makes end() the right hint.
      if (t && s && t->formula && t->formula == s->formula) kept.emplace_hint(kept.end(), anchor, range);
    }
    target[i].array_ranges = std::move(kept);
    target[i].formulas_dynamic = source[i].formulas_dynamic;
    // Legacy anchors are rebuilt as a subset of the ranges just kept, so none points at a missing
    // range.
    target[i].legacy_arrays.clear();
    for (const CellPos anchor : source[i].legacy_arrays)
      if (target[i].array_ranges.contains(anchor)) target[i].legacy_arrays.insert(anchor);
  }
}

void carry_spilled_values(const std::vector<Sheet>& source, std::vector<Sheet>& target,
                          const std::vector<CellAddress>& written) {
  const size_t n = std::min(source.size(), target.size());
  for (size_t i = 0; i < n; ++i) {
    for (const auto& [anchor, range] : target[i].array_ranges) {
      for (auto it = source[i].cells_in(range); auto item = it.next();) {
        const CellRef at = item->pos;
        if ((at.row == anchor.row && at.col == anchor.col) || item->cell->formula) continue;
        // A written cell stays as the write left it, so clearing a cell does not bring the old
        // value back.
        if (std::any_of(written.begin(), written.end(), [&](const CellAddress& w) {
              return w.sheet == i && w.cell.row == at.row && w.cell.col == at.col;
            }))
          continue;
        const Cell* now = target[i].cell(at.row, at.col);
        if (now && (now->formula || !now->value.is_empty())) continue;
        // Starts from the target's own cell, when there is one, so that only its value changes.
        Cell c = now ? *now : Cell{};
        c.value = item->cell->value;
        target[i].set_cell(at.row, at.col, std::move(c));
      }
    }
  }
}

OpList overwritten_arrays(const WorkbookModel& model, const OpList& writes) {
  std::map<SheetId, Op::SetArrays> dropped;
  // Gathered before the main loop so that a write later in the list also shields its cell from
  // being cleared: with an array on A1:A3, writes to A1 and then A2 leave only A3 to clear.
  std::set<std::tuple<SheetId, uint32_t, uint32_t>> written;
  for (const Op& op : writes)
    if (const auto* set = op.as<Op::SetCell>()) written.emplace(set->sheet, set->at.row, set->at.col);
  for (const Op& op : writes) {
    const auto* set = op.as<Op::SetCell>();
    if (!set || set->sheet >= model.sheets.size()) continue;
    const Sheet& sheet = model.sheets[set->sheet];
    const CellPos anchor{set->at.row, set->at.col};
    const auto range = sheet.array_ranges.find(anchor);
    if (range == sheet.array_ranges.end()) continue;
    const Cell* held = sheet.cell(anchor.row, anchor.col);
    // Writing the same formula again leaves the array alone.
    if (held && held->formula && held->formula == set->cell.formula) continue;
    auto [it, fresh] = dropped.try_emplace(set->sheet);
    Op::SetArrays& out = it->second;
    // The op starts as a copy of the sheet's whole set of ranges and loses the overwritten ones;
    // legacy stays unset until a legacy anchor goes.
    if (fresh) out = Op::SetArrays{set->sheet, sheet.array_ranges, {}, std::nullopt};
    // A second write to the same anchor finds it gone and must not list its cells twice.
    if (!out.ranges.erase(anchor)) continue;
    if (sheet.legacy_arrays.contains(anchor)) {
      if (!out.legacy) out.legacy = sheet.legacy_arrays;
      out.legacy->erase(anchor);
    }
    for (auto cells = sheet.cells_in(range->second); auto item = cells.next();) {
      const CellRef at = item->pos;
      if ((at.row == anchor.row && at.col == anchor.col) || item->cell->formula || item->cell->value.is_empty() ||
          written.contains({set->sheet, at.row, at.col}))
        continue;
      Cell cleared = *item->cell;
      cleared.value = CellValue();
      out.cells.emplace_back(CellPos{at.row, at.col}, std::move(cleared));
    }
  }
  OpList out;
  for (auto& [sheet, op] : dropped) out.push_back(Op{std::move(op)});
  return out;
}

std::vector<CellAddress> cleared_by(const OpList& arrays) {
  std::vector<CellAddress> out;
  for (const Op& op : arrays)
    if (const auto* set = op.as<Op::SetArrays>())
      for (const auto& [at, cell] : set->cells) out.push_back(CellAddress{set->sheet, CellRef{at.row, at.col}});
  return out;
}

// Three cases: unset leaves the mark as it is, true with a formula adds it, and false or a cell
// without a formula removes it.
void mark_dynamic(Sheet& sheet, const Op::SetCell& set) {
  if (!set.dynamic) return;
  const CellPos at{set.at.row, set.at.col};
  if (*set.dynamic && set.cell.formula) sheet.dynamic_formulas.insert(at);
  else sheet.dynamic_formulas.erase(at);
}

Result<void, EngineError> check_array_parts(const WorkbookModel& model, const OpList& writes) {
  for (const Op& op : writes) {
    const auto* set = op.as<Op::SetCell>();
    if (!set || set->sheet >= model.sheets.size()) continue;
    const Sheet& sheet = model.sheets[set->sheet];
    for (const CellPos anchor : sheet.legacy_arrays) {
      const auto range = sheet.array_ranges.find(anchor);
      if (range == sheet.array_ranges.end() || !range->second.contains(set->at.row, set->at.col) ||
          (anchor.row == set->at.row && anchor.col == set->at.col))
        continue;
      const Cell* held = sheet.cell(anchor.row, anchor.col);
      // Looks at the whole batch, so the anchor's write may come before or after this one. Putting
      // back the same formula does not count as a change: in a legacy array on A1:A3, a write to
      // A2 alone is refused, but passes when the batch also puts the plain value 5 in A1.
      const bool anchor_changed = std::any_of(writes.begin(), writes.end(), [&](const Op& o) {
        const auto* w = o.as<Op::SetCell>();
        return w && w->sheet == set->sheet && w->at.row == anchor.row && w->at.col == anchor.col &&
               !(held && held->formula && w->cell.formula == held->formula);
      });
      if (!anchor_changed) {
        const CellRange& r = range->second;
        const CellRange bare{CellRef{r.start.row, r.start.col}, CellRef{r.end.row, r.end.col}};
        return Err{engine_error::invalid_operation(InvalidOperationKind::ArrayPartChanged, bare.to_a1())};
      }
    }
  }
  return {};
}

void restore_declared_array(Sheet& sheet, CellPos anchor) {
  const auto declared = sheet.declared_arrays.find(anchor);
  if (declared == sheet.declared_arrays.end() || sheet.array_ranges.contains(anchor)) return;
  const Cell* c = sheet.cell(anchor.row, anchor.col);
  // The declaration holds only for the formula it was made with.
  if (!c || c->formula != declared->second.formula) return;
  if (sheet.formulas_dynamic) {
    // A legacy array comes back whole; a dynamic array's formula spills by itself, a range it
    // has not filled standing for none.
    if (!declared->second.legacy) return;
    sheet.array_ranges.emplace(anchor, declared->second.range);
    sheet.legacy_arrays.insert(anchor);
    return;
  }
  // Without dynamic formulas the array covers just its anchor, whatever range was declared.
  sheet.array_ranges.emplace(anchor, CellRange::single(CellRef{anchor.row, anchor.col}));
}

CarriedArrays carry_arrays(const std::vector<Sheet>& source, std::vector<Sheet>& target,
                           const std::vector<CellAddress>& written) {
  // Comes first, because the steps below tell lost arrays from kept ones by the target's ranges.
  carry_spills(source, target);
  CarriedArrays out;
  const size_t n = std::min(source.size(), target.size());
  for (size_t i = 0; i < n; ++i) {
    Sheet& sheet = target[i];
    const auto at = [&](CellRef p) { return CellAddress{static_cast<SheetId>(i), CellRef{p.row, p.col}}; };
    for (const auto& [anchor, range] : source[i].array_ranges) {
      if (sheet.array_ranges.contains(anchor)) continue;
      for (auto it = source[i].cells_in(range); auto item = it.next();) {
        const Cell* now = sheet.cell(item->pos.row, item->pos.col);
        const bool was_written = std::any_of(written.begin(), written.end(), [&](const CellAddress& w) {
          return w.sheet == i && w.cell.row == item->pos.row && w.cell.col == item->pos.col;
        });
        // A released cell held a spilled value in the source, its array was not carried over, and
        // the target has it empty without a write having done so.
        if ((item->pos.row != anchor.row || item->pos.col != anchor.col) && !item->cell->formula &&
            !item->cell->value.is_empty() && (!now || now->value.is_empty()) && !was_written)
          out.released.push_back(at(item->pos));
      }
    }
    sheet.declared_arrays = source[i].declared_arrays;
    // The call changes array_ranges and legacy_arrays but not declared_arrays, so this loop's
    // iterators stay valid.
    for (const auto& [anchor, declared] : sheet.declared_arrays) restore_declared_array(sheet, anchor);
    // Must run before carry_spilled_values: the values that call fills in would otherwise be
    // listed as typed.
    for (const auto& [anchor, range] : sheet.array_ranges)
      for (auto it = sheet.cells_in(range); auto item = it.next();) {
        const Cell& c = *item->cell;
        if ((item->pos.row != anchor.row || item->pos.col != anchor.col) && (c.formula || !c.value.is_empty()))
          out.typed.push_back(at(item->pos));
      }
  }
  carry_spilled_values(source, target, written);
  return out;
}

std::vector<SpilledUnder> spilled_under(const WorkbookModel& model, const OpList& ops, const DependencyGraph* graph) {
  std::vector<SpilledUnder> out;
  std::set<std::tuple<SheetId, uint32_t, uint32_t>> touched;
  for (const Op& op : ops) {
    const auto* set = op.as<Op::SetCell>();
    // Stops at the first op that is not a cell write to an existing sheet; what follows it is not
    // examined.
    if (!set || set->sheet >= model.sheets.size()) break;
    // Only the first write of a cell matters, since later ones replace what the ops themselves put
    // there.
    if (!touched.emplace(set->sheet, set->at.row, set->at.col).second) continue;
    const Sheet& sheet = model.sheets[set->sheet];
    if (sheet.array_ranges.empty() || !spilled_into(sheet, set->at, set->sheet, graph)) continue;
    out.push_back(SpilledUnder{set->sheet, CellPos{set->at.row, set->at.col}, own_content(sheet, set->at, set->sheet, graph)});
  }
  return out;
}

void undo_to_own(OpList& inverse, const std::vector<SpilledUnder>& cells) {
  if (cells.empty()) return;
  std::map<std::tuple<SheetId, uint32_t, uint32_t>, const Cell*> left;
  for (const SpilledUnder& c : cells) left.emplace(std::tuple(c.sheet, c.at.row, c.at.col), &c.own);
  // The inverse of the first write of a cell is the last that puts it back.
  for (size_t i = inverse.size(); i-- > 0 && !left.empty();) {
    auto* set = std::get_if<Op::SetCell>(&inverse[i].v);
    if (!set) continue;
    const auto it = left.find(std::tuple(set->sheet, set->at.row, set->at.col));
    if (it == left.end()) continue;
    set->cell = *it->second;
    left.erase(it);
  }
}

}  // namespace qx::workbook

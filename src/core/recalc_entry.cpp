/*
 * Recalculates a workbook's formulas, in full or only for the cells that depend on written ones.
 * Both ways share the settled mark: the model generation at which nothing was left open, plus the
 * cells and text read so far. While that mark holds, a partial recalculation can stand in for a
 * full one; otherwise the full one runs and decides the mark anew. Each path that changes the
 * model must therefore restamp the mark or reset it.
 */
#include "core/recalc_entry.h"

#include <set>
#include <tuple>

#include "core/state.h"
#include "core/view_cache.h"
#include "recalc/engine.h"

namespace qx::workbook {

namespace {

using CellSet = std::set<std::tuple<SheetId, uint32_t, uint32_t>>;

// A set makes two lists compare equal whatever their order or repeats.
CellSet cell_set(const std::vector<CellAddress>& cells) {
  CellSet out;
  for (const CellAddress& a : cells) out.emplace(a.sheet, a.cell.row, a.cell.col);
  return out;
}

bool source_has_uncached_formulas(const WorkbookState& state) {
  for (const package::SourceSheet& s : state.source.sheets)
    if (!s.notes.uncached_formulas.empty()) return true;
  return false;
}

bool has_array_ranges(const WorkbookModel& model) {
  for (const Sheet& s : model.sheets)
    if (!s.array_ranges.empty()) return true;
  return false;
}

// Nothing left unsettled, and a full recalculation within the budgets.
bool at_rest(const WorkbookModel& model, const DependencyGraph& graph, const RecalcReport& report, uint64_t cells,
             uint64_t text) {
  return report.cycles.empty() && report.limited.empty() && !has_array_ranges(model) && graph.blocked_spills.empty() &&
         cells <= kRecalcCellBudget && text <= kRecalcTextBudget;
}

}  // namespace

// The mark counts only for the generation it was stamped with, so this must be asked before a
// change moves model_generation on.
bool settled_now(const WorkbookState& state) {
  return state.settled && state.settled->generation == state.model_generation && state.graph;
}

// Carries the mark over to the current generation after a change. `was_settled` must have been
// true of the state before the change, since the mark and the graph are then dereferenced. Costs
// add up across calls, so a long run of small changes ends up over budget and drops the mark.
void keep_settled(WorkbookState& state, bool was_settled, const RecalcReport& report) {
  if (!was_settled) {
    state.settled.reset();
    return;
  }
  const uint64_t cells = state.settled->cells_read + report.cells_read;
  const uint64_t text = state.settled->text_bytes + report.text_bytes;
  if (!at_rest(state.model, *state.graph, report, cells, text)) {
    state.settled.reset();
    return;
  }
  state.settled = WorkbookState::Settled{state.model_generation, cells, text};
}

RecalcReport recalculate_all(WorkbookState& state, std::optional<double> now_serial,
                             const std::vector<CellAddress>& written) {
  // Raised before the mark is stamped below, so that the mark carries the new generation.
  ++state.model_generation;
  state.recalculated = true;
  auto [graph, report] = engine::build_and_recalculate(state.model, now_serial, written);
  state.graph = std::make_unique<DependencyGraph>(std::move(graph));
  state.last_calculation = LastCalculation{report.changed, report.cycles, report.limited};
  if (at_rest(state.model, *state.graph, report, report.cells_read, report.text_bytes))
    state.settled = WorkbookState::Settled{state.model_generation, report.cells_read, report.text_bytes};
  else
    state.settled.reset();
  // `report` is a structured binding, which a plain return would copy, hence the explicit move.
  return std::move(report);
}

RecalcReport recalculate_all_after(WorkbookState& state, bool was_settled, const std::vector<CellAddress>& written,
                                   std::optional<double> now_serial) {
  // A partial run needs a settled start, a graph to follow, and no array ranges or blocked spills.
  if (!state.incremental || !was_settled || !state.graph || has_array_ranges(state.model) ||
      !state.graph->blocked_spills.empty())
    return recalculate_all(state, now_serial, written);
  // Settled, the full recalculation would change just what this one changes. Should this one not
  // stay at rest, what it stored is put back and the full recalculation runs on the model as it
  // was: it writes only the dirty formula cells, and spills only into empty cells.
  DirtySet dirty = engine::dirty_after(state.model, *state.graph, written);
  // Values are saved before the run overwrites them and before `dirty` is moved into it.
  std::vector<std::pair<CellKey, CellValue>> before;
  before.reserve(dirty.cells.size());
  for (const CellKey& k : dirty.cells)
    if (const Sheet* s = state.model.sheet(k.sheet))
      if (const Cell* c = s->cell(k.row, k.col)) before.emplace_back(k, c->value);
  // Earlier costs count towards the budgets: 900 cells read before and 200 now are tested as 1100.
  const uint64_t cells_before = state.settled->cells_read;
  const uint64_t text_before = state.settled->text_bytes;
  RecalcReport report = engine::recalculate_dirty(state.model, *state.graph, std::move(dirty), now_serial);
  const uint64_t cells = cells_before + report.cells_read;
  const uint64_t text = text_before + report.text_bytes;
  if (at_rest(state.model, *state.graph, report, cells, text)) {
    ++state.model_generation;
    state.recalculated = true;
    state.last_calculation = LastCalculation{report.changed, report.cycles, report.limited};
    state.settled = WorkbookState::Settled{state.model_generation, cells, text};
    return report;
  }
  // Changed cells without a formula are taken as spilled values and blanked first. The saved
  // values go back afterwards, so a dirty cell ends with its old value.
  for (const CellAddress& a : report.changed) {
    Sheet& s = state.model.sheets[a.sheet];
    if (const Cell* c = s.cell(a.cell.row, a.cell.col); c && !c->formula) {
      Cell blank = *c;
      blank.value = CellValue();
      s.set_cell(a.cell.row, a.cell.col, std::move(blank));
    }
  }
  for (auto& [k, v] : before) {
    Sheet& s = state.model.sheets[k.sheet];
    if (const Cell* c = s.cell(k.row, k.col)) {
      Cell restored = *c;
      restored.value = std::move(v);
      s.set_cell(k.row, k.col, std::move(restored));
    }
  }
  // The model had no array ranges on entry, so clearing them all removes just those of the failed
  // attempt.
  for (Sheet& s : state.model.sheets) s.array_ranges.clear();
  return recalculate_all(state, now_serial, written);
}

RecalcReport recalculate(WorkbookState& state, std::optional<double> now_serial) {
  // This and the two sets below must be read first, because recalculate_all sets `recalculated`
  // and replaces the last calculation.
  const bool first_over_uncached = !state.recalculated && source_has_uncached_formulas(state);
  const CellSet cycles_before = cell_set(state.last_calculation.cycles);
  const CellSet limited_before = cell_set(state.last_calculation.limited);
  RecalcReport report = recalculate_all(state, now_serial);
  // The view is refreshed before listeners are notified.
  refresh_view_for_recalc(state, report.changed);
  const bool changed = !report.changed.empty() || first_over_uncached || cell_set(report.cycles) != cycles_before ||
                       cell_set(report.limited) != limited_before;
  if (changed) {
    ++state.version_counter;
    notify_listeners(*state.listeners, ChangeEvent{{}, ChangeEvent::kRecalculation});
  }
  return report;
}

}  // namespace qx::workbook

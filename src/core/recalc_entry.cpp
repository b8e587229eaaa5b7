#include "core/recalc_entry.h"

#include <set>
#include <tuple>

#include "core/state.h"
#include "recalc/engine.h"

namespace qx::workbook {

namespace {

using CellSet = std::set<std::tuple<SheetId, uint32_t, uint32_t>>;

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

}  // namespace

RecalcReport recalculate_all(WorkbookState& state, std::optional<double> now_serial) {
  ++state.model_generation;
  state.recalculated = true;
  auto [graph, report] = engine::build_and_recalculate(state.model, now_serial);
  state.graph = std::make_unique<DependencyGraph>(std::move(graph));
  state.last_calculation = LastCalculation{report.changed, report.cycles, report.limited};
  return std::move(report);
}

RecalcReport recalculate(WorkbookState& state, std::optional<double> now_serial) {
  const bool first_over_uncached = !state.recalculated && source_has_uncached_formulas(state);
  const CellSet cycles_before = cell_set(state.last_calculation.cycles);
  const CellSet limited_before = cell_set(state.last_calculation.limited);
  RecalcReport report = recalculate_all(state, now_serial);
  const bool changed = !report.changed.empty() || first_over_uncached || cell_set(report.cycles) != cycles_before ||
                       cell_set(report.limited) != limited_before;
  if (changed) {
    ++state.version_counter;
    notify_listeners(*state.listeners, ChangeEvent{{}, ChangeEvent::kRecalculation});
  }
  return report;
}

}  // namespace qx::workbook

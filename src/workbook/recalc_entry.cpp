#include "workbook/recalc_entry.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <tuple>

#include "base/task.h"
#include "workbook/state.h"
#include "workbook/view_cache.h"
#include "ops/remap/shift.h"
#include "recalc/engine.h"
#include "recalc/graph/graph.h"
#include "recalc/graph/structure.h"

namespace qx::workbook {

namespace {

using CellSet = std::set<std::tuple<SheetId, uint32_t, uint32_t>>;

CellSet cell_set(const std::vector<CellAddress>& cells) {
  CellSet out;
  for (const CellAddress& a : cells) out.emplace(a.sheet, a.cell.row, a.cell.col);
  return out;
}

bool source_has_uncached_formulas(const WorkbookState& state) {
  for (const package::SourceSheet& s : state.content.source().sheets)
    if (!s.notes.uncached_formulas.empty()) return true;
  return false;
}

// The sweeps of a full recalculation probe no more cells than this; beyond it every cell in a
// cycle takes its fixed value, which one of what an edit dirtied cannot tell.
constexpr size_t kMaxSweptCells = 4096;

// Whether a full recalculation of the model as the run left it would leave it so (the reach of
// the volatile formulas aside), `cells` and `text` of the budgets being spent by then.
bool at_rest(const WorkbookModel& model, const DependencyGraph& graph, const RecalcReport& report, uint64_t cells,
             uint64_t text) {
  // Kept cells aside: a full recalculation keeps them again.
  return report.limited.size() == report.kept && !report.cut && !report.later_cycles && !report.spill_loop &&
         !report.unsteady && graph.unresolved.size() <= kMaxSweptCells && cells <= kRecalcCellBudget &&
         text <= kRecalcTextBudget && engine::spills_apart(model, graph, report);
}

// Whether a full recalculation would have evaluated every array as the run did: none spilled
// again after the first pass, and those evaluated again then were evaluated first after the
// spills they read, in whatever order the others came.
bool arrays_as_full(const RecalcReport& report) {
  return !report.later_spills && !(report.later_arrays && report.unordered);
}

// A full recalculation meets every cycle in its first pass and lists the cells it leaves there:
// those the run did not reach (not among `first`, the cells of its first pass, ascending) join
// that pass's list.
void list_cycles_left(const DependencyGraph& graph, const std::vector<CellKey>& first, RecalcReport& report) {
  std::vector<CellAddress> outside;
  for (const CellKey& k : graph.left_in_cycles)
    if (!std::binary_search(first.begin(), first.end(), k)) outside.push_back(CellAddress{k.sheet, CellRef{k.row, k.col}});
  if (outside.empty()) return;
  const auto key = [](const CellAddress& a) { return std::tuple(a.sheet, a.cell.row, a.cell.col); };
  const auto split = report.cycles.begin() + static_cast<std::ptrdiff_t>(report.first_pass_cycles);
  std::vector<CellAddress> cycles;
  cycles.reserve(report.cycles.size() + outside.size());
  std::merge(report.cycles.begin(), split, outside.begin(), outside.end(), std::back_inserter(cycles),
             [&](const CellAddress& a, const CellAddress& b) { return key(a) < key(b); });
  cycles.insert(cycles.end(), split, report.cycles.end());
  report.first_pass_cycles += outside.size();
  report.cycles = std::move(cycles);
}

}  // namespace

void ensure_graph(WorkbookState& state) {
  if (!state.calc.graph())
    state.calc.set_graph(std::make_unique<DependencyGraph>(graph::build_graph(state.content.model())));
}

void install_graph(WorkbookState& state, DependencyGraph graph) {
  state.calc.set_graph(std::make_unique<DependencyGraph>(std::move(graph)));
  state.calc.mutable_settled().reset();
}

bool settled_now(const WorkbookState& state) {
  return state.calc.settled() && state.calc.settled()->generation == state.calc.model_generation() &&
         state.calc.graph();
}

void keep_settled(WorkbookState& state, bool was_settled, const RecalcReport& report) {
  if (!was_settled) {
    state.calc.mutable_settled().reset();
    return;
  }
  const uint64_t cells = state.calc.settled()->cells_read + report.cells_read;
  const uint64_t text = state.calc.settled()->text_bytes + report.text_bytes;
  if (!arrays_as_full(report) || !at_rest(state.content.model(), *state.calc.graph(), report, cells, text)) {
    state.calc.mutable_settled().reset();
    return;
  }
  state.calc.mutable_settled() = WorkbookCalculation::Settled{state.calc.model_generation(), cells, text};
}

RecalcReport recalculate_all(WorkbookState& state, std::optional<double> now_serial,
                             const std::vector<CellAddress>& written) {
  values_changed(state);
  state.calc.mark_recalculated();
  auto [graph, report] = engine::build_and_recalculate(state.content.mutable_model(), now_serial, written);
  state.calc.set_graph(std::make_unique<DependencyGraph>(std::move(graph)));
  state.calc.mutable_last_calculation() = LastCalculation{report.changed, report.cycles, report.limited};
  if (at_rest(state.content.model(), *state.calc.graph(), report, report.cells_read, report.text_bytes))
    state.calc.mutable_settled() =
        WorkbookCalculation::Settled{state.calc.model_generation(), report.cells_read, report.text_bytes};
  else
    state.calc.mutable_settled().reset();
  return std::move(report);
}

bool recalculate_dirtied(WorkbookState& state, bool was_settled, const std::vector<CellAddress>& written,
                         std::optional<double> now_serial, RecalcReport& report,
                         const std::vector<CellAddress>& restored, bool keep_before) {
  if (!state.incremental() || !was_settled || !state.calc.graph() || !state.calc.settled()) return false;
  // Settled, the full recalculation would change just what this one changes, and list the cells
  // left in cycles this one does not reach. Should this one not come to rest as the full one
  // would, what it stored is put back.
  const DependencyGraph& graph = *state.calc.graph();
  // With nothing written, only volatile formulas and readers of vacated areas are dirty, and
  // only arrays may be placed again.
  const bool none_dirty = written.empty() && restored.empty() && graph.volatile_cells.empty() &&
                          graph.vacated.empty() && graph.array_ranges.empty();
  DirtySet dirty = none_dirty ? DirtySet{} : engine::dirty_after(state.content.model(), graph, written);
  if (!restored.empty()) {
    const DirtySet more = engine::dirty_after(state.content.model(), graph, restored, false);
    dirty.cells.insert(dirty.cells.end(), more.cells.begin(), more.cells.end());
  }
  std::vector<CellKey> first = dirty.cells;
  std::sort(first.begin(), first.end());
  first.erase(std::unique(first.begin(), first.end()), first.end());
  const uint64_t cells_before = state.calc.settled()->cells_read;
  const uint64_t text_before = state.calc.settled()->text_bytes;
  report = none_dirty ? RecalcReport{}
                      : engine::recalculate_dirty(state.content.mutable_model(), *state.calc.mutable_graph(),
                                                  std::move(dirty), now_serial, true);
  if (none_dirty) engine::list_kept(graph, report);
  const uint64_t cells = cells_before + report.cells_read;
  const uint64_t text = text_before + report.text_bytes;
  if (!arrays_as_full(report) || !at_rest(state.content.model(), *state.calc.graph(), report, cells, text)) {
    engine::put_back(state.content.mutable_model(), report);
    return false;
  }
  list_cycles_left(*state.calc.graph(), first, report);
  if (!keep_before) report.before = {};
  values_changed(state);
  state.calc.mark_recalculated();
  state.calc.mutable_last_calculation() = LastCalculation{report.changed, report.cycles, report.limited};
  state.calc.mutable_settled() = WorkbookCalculation::Settled{state.calc.model_generation(), cells, text};
  return true;
}

RecalcReport recalculate_all_after(WorkbookState& state, bool was_settled, const std::vector<CellAddress>& written,
                                   std::optional<double> now_serial, const std::vector<CellAddress>& restored) {
  RecalcReport report;
  if (recalculate_dirtied(state, was_settled, written, now_serial, report, restored)) return report;
  return recalculate_all(state, now_serial, written);
}

namespace {

// The cells a structural step's other operations write, where recalculate_after_structure can
// take the step once `after` is the working model; none where it cannot.
std::optional<std::vector<CellAddress>> structure_step_cells(const WorkbookState& state, bool was_settled,
                                                             const OpList& ops, const WorkbookModel& after) {
  if (!state.incremental() || !was_settled || !state.calc.graph() || !state.calc.settled() || ops.empty())
    return std::nullopt;
  const std::optional<StructuralEdit> edit = remap::structural_edit(ops[0]);
  if (!edit || !graph::shifts_with_cells(*state.calc.graph())) return std::nullopt;
  std::vector<CellAddress> written;
  for (size_t i = 1; i < ops.size(); ++i) {
    switch (ops[i].kind()) {
      case Op::Kind::SetCell: {
        const auto& set = *ops[i].as<Op::SetCell>();
        written.push_back(CellAddress{set.sheet, CellRef{set.at.row, set.at.col}});
        break;
      }
      case Op::Kind::SetColumnWidth:
      case Op::Kind::SetRowHeight:
      case Op::Kind::SetHyperlinks:
      case Op::Kind::SetColumnStyles:
      case Op::Kind::SetRowStyles:
      case Op::Kind::SetChartFrames:
      case Op::Kind::AddMerge:
      case Op::Kind::RemoveMerge:
      case Op::Kind::SetDefinedNames:
      case Op::Kind::SetTables: break;
      default: return std::nullopt;
    }
  }
  for (const Sheet& s : after.sheets)
    if (!s.array_ranges.empty()) return std::nullopt;
  return written;
}

}  // namespace

std::unique_ptr<DependencyGraph> build_structure_graph_during(const WorkbookState& state, bool was_settled,
                                                              const OpList& ops, const WorkbookModel& after,
                                                              FunctionRef<void()> work) {
  if (!structure_step_cells(state, was_settled, ops, after)) {
    work();
    return nullptr;
  }
  auto builder = parallel::start([&] { return std::make_unique<DependencyGraph>(graph::build_graph(after)); });
  work();
  return builder.get();
}

std::optional<RecalcReport> recalculate_after_structure(WorkbookState& state, bool was_settled, const OpList& ops,
                                                        std::optional<double> now_serial,
                                                        std::unique_ptr<DependencyGraph> built) {
  std::optional<std::vector<CellAddress>> cells = structure_step_cells(state, was_settled, ops, state.content.model());
  if (!cells) return std::nullopt;
  std::vector<CellAddress> written = std::move(*cells);
  const StructuralEdit edit = *remap::structural_edit(ops[0]);
  std::unique_ptr<DependencyGraph> fresh =
      built ? std::move(built) : std::make_unique<DependencyGraph>(graph::build_graph(state.content.model()));
  if (!graph::shifts_with_cells(*fresh)) return std::nullopt;
  for (const CellKey& k : graph::moved_readers(*state.calc.graph(), *fresh, *ops[0].sheet(), edit))
    written.push_back(CellAddress{k.sheet, CellRef{k.row, k.col}});
  graph::carry_kept(*state.calc.graph(), *fresh, *ops[0].sheet(), edit);
  const auto key = [](const CellAddress& a) { return std::tuple(a.sheet, a.cell.row, a.cell.col); };
  std::sort(written.begin(), written.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  written.erase(std::unique(written.begin(), written.end(), [&](const auto& a, const auto& b) { return key(a) == key(b); }),
                written.end());
  state.calc.set_graph(std::move(fresh));
  RecalcReport report;
  if (recalculate_dirtied(state, was_settled, written, now_serial, report)) return report;
  return std::nullopt;
}

RecalcReport recalculate(WorkbookState& state, std::optional<double> now_serial) {
  const bool first_over_uncached = !state.calc.recalculated() && source_has_uncached_formulas(state);
  const CellSet cycles_before = cell_set(state.calc.last_calculation().cycles);
  const CellSet limited_before = cell_set(state.calc.last_calculation().limited);
  // A whole recalculation leaves processors to spare: the fingerprint a plain open left is hashed
  // beside it, so the first edit after open_recalculated or recalculate() does not wait for it. A
  // failure here leaves it to that edit, which reports its own.
  std::optional<parallel::Task<void>> stamped;
  if (state.collab.stamp_deferred())
    stamped.emplace(parallel::start([&state] {
      try {
        (void)state.collab.replica();
      } catch (...) {
      }
    }));
  RecalcReport report = recalculate_all(state, now_serial);
  if (stamped) stamped->get();
  refresh_view_for_recalc(state, report.changed);
  const bool changed = !report.changed.empty() || first_over_uncached || cell_set(report.cycles) != cycles_before ||
                       cell_set(report.limited) != limited_before;
  if (changed) {
    state.version.count();
    notify_listeners(*state.caches.listeners, ChangeEvent{{}, ChangeEvent::kRecalculation});
  }
  return report;
}

}  // namespace qx::workbook

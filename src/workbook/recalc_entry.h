// Recalculating every formula of a workbook from scratch.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/function_ref.h"
#include "model/addr.h"
#include "ops/op.h"

namespace qx {

struct DependencyGraph;
struct RecalcReport;
struct WorkbookModel;
struct WorkbookState;

namespace workbook {

// Builds the dependency graph of the working model where there is none yet.
void ensure_graph(WorkbookState& state);
// Installs a graph built and recalculated beside the workbook for the model it now holds; the
// settled record no longer holds.
void install_graph(WorkbookState& state, DependencyGraph graph);

// Whether the state's settled record holds for its model as it stands.
bool settled_now(const WorkbookState& state);
// After an edit's recalculation of the cells it dirtied: the record kept when it held before
// the edit and the recalculation left everything at rest within the budgets.
void keep_settled(WorkbookState& state, bool was_settled, const RecalcReport& report);

// The recalculation of what an edit that wrote `written` (already registered in the graph)
// dirtied, where the settled record held before it (`was_settled`): true when it gives what recalculate_all would (and is
// recorded as that records it, `report` its report), false when it was put back, the model as
// it was. `restored`: cells the edit put back as a recalculation left them, whose readers it
// dirtied too, but which block no array. `keep_before`: the report keeps what the cells it
// changed held before.
bool recalculate_dirtied(WorkbookState& state, bool was_settled, const std::vector<CellAddress>& written,
                         std::optional<double> now_serial, RecalcReport& report,
                         const std::vector<CellAddress>& restored = {}, bool keep_before = false);
// What recalculate_all gives after an edit wrote `written` (already registered in the graph),
// reached by recalculate_dirtied where the settled record held before the edit (`was_settled`).
RecalcReport recalculate_all_after(WorkbookState& state, bool was_settled, const std::vector<CellAddress>& written,
                                   std::optional<double> now_serial, const std::vector<CellAddress>& restored = {});

// What recalculate_all gives after a structural step (`ops`: one row or column insertion or deletion,
// then what restores cells, sizes, merges, links, charts, names and tables), reached where the
// settled record held before it by recalculating only the formulas the step may have changed,
// over a graph built afresh (`built`, when given, is that graph); none where that cannot be shown
// (the graph is then left to rebuild).
std::optional<RecalcReport> recalculate_after_structure(WorkbookState& state, bool was_settled, const OpList& ops,
                                                        std::optional<double> now_serial,
                                                        std::unique_ptr<DependencyGraph> built = nullptr);
// Runs `work` while the graph recalculate_after_structure builds afresh once `after` is the
// working model is built on a thread of its own, and returns it (none where it builds none).
// `work` must leave `after` as it is.
std::unique_ptr<DependencyGraph> build_structure_graph_during(const WorkbookState& state, bool was_settled,
                                                              const OpList& ops, const WorkbookModel& after,
                                                              FunctionRef<void()> work);

// Rebuilds the graph, recalculates everything and records the outcome as the last calculation.
// The `written` cells that hold content inside an array's range are the user's: they block it.
RecalcReport recalculate_all(WorkbookState& state, std::optional<double> now_serial,
                             const std::vector<CellAddress>& written = {});
// recalculate_all, counting one version (and notifying) when the outcome is observable: changed
// cells, new or vanished cycles or limited cells, or a first recalculation of formulas the file
// stored without a cached value.
RecalcReport recalculate(WorkbookState& state, std::optional<double> now_serial);

}  // namespace workbook
}  // namespace qx

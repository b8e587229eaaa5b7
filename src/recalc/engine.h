// Recalculation: which formula cells are dirty, their order, cycles, spills, and the report.
// It runs over the dependency graph (graph.h: parses, precedents and dependents filed by sheet),
// and places array results with spill.h; after a row or column insertion or deletion,
// structure.h finds the formulas that can change.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "recalc/graph/graph.h"
#include "functions/array/spill.h"

namespace qx {

// What the spills whose extent moved found before they wrote, each array range and cell at its
// first sighting in the run: putting it back returns every array to where the run found it.
struct SpillTrace {
  std::vector<std::pair<CellKey, std::optional<CellRange>>> ranges;  // anchor, range before
  std::vector<std::pair<CellKey, std::optional<Cell>>> cells;        // cell, content before
  bool empty() const { return ranges.empty() && cells.empty(); }
};

struct RecalcReport {
  std::vector<CellAddress> changed;  // ascending by sheet, row, column, no duplicates
  std::vector<CellAddress> cycles;   // pass by pass, each pass in key order
  std::vector<CellAddress> limited;  // in the order met, at most once per pass
  // The last entries of `limited`: the formula cells that keep the value they hold, the engine
  // unable to compute them as the application does (DependencyGraph::kept), ascending.
  size_t kept = 0;
  // What the run took of the recalculation's budgets.
  uint64_t cells_read = 0;
  uint64_t text_bytes = 0;
  SpillTrace spills;  // by anchor and by cell, ascending
  // Where the run was asked to keep them (or the workbook holds arrays), what the cells it
  // changed held before (none: there was no cell), one entry per cell, ascending. A cell it
  // changed and then put back is not in `changed`.
  std::vector<std::pair<CellKey, std::optional<CellValue>>> before;
  // How the run went, which tells whether a full recalculation would leave what it left.
  size_t first_pass_cycles = 0;  // the entries of `cycles` the first pass listed
  bool cut = false;              // the last pass allowed spilled into cells that formulas read
  bool later_arrays = false;     // an array formula was evaluated after the first pass
  bool later_cycles = false;     // a pass after the first met a cycle
  bool later_spills = false;     // a spill changed cells after the first pass
  bool unordered = false;        // a spill changed cells outside the range its readers follow it by
  bool spill_loop = false;       // an array read, through other formulas, what it spilled
  // An array's range moved so that evaluated again it fills less (a blocked array whose one
  // value filled its range), or a cycle through its range may be gone (one in a cycle kept its
  // anchor alone).
  bool unsteady = false;
  // A dynamic array was met in or behind a cycle, in this run or one merged into it: what it
  // holds there may depend on the range it came in with.
  bool array_cycles = false;
  // The last run was one over every formula, on a graph built afresh, that changed nothing: the
  // workbook is as a full recalculation leaves it, however the runs before moved its spills.
  bool at_fixed_point = false;
};

// The cells a recalculation after an edit evaluates, and the written cells that block a spill.
struct DirtySet {
  std::vector<CellKey> cells;
  std::unordered_set<CellKey, CellKeyHash> typed;
};

// What evaluating one formula cell asks of the model.
struct CellOutcome {
  enum class Kind : uint8_t { Keep, Scalar, Spill, Limited };
  Kind kind = Kind::Keep;
  CellValue value;   // Scalar
  SpillBlock block;  // Spill
  bool limited = false;
  // Keep: the formula reads what the engine cannot compute as the application does, and the
  // cell holds a value other than the one computed.
  bool kept = false;
  bool fills_recorded = false;  // Spill: one value spread over the range the anchor recorded
};

namespace engine {

// After an edit: the changed cells' formula cells, every volatile cell and everything that
// depends on them are recalculated; the graph's array ranges are rebuilt afterwards.
RecalcReport recalculate(WorkbookModel& model, DependencyGraph& graph, const std::vector<CellAddress>& changed,
                         std::optional<double> now_serial);
// What recalculate evaluates after `changed`, and that evaluation. Without `volatile_seeds`: only
// what `changed` reaches, the volatile cells not sent along.
DirtySet dirty_after(const WorkbookModel& model, const DependencyGraph& graph, const std::vector<CellAddress>& changed,
                     bool volatile_seeds = true);
// With `keep_before`, the report holds what every changed cell held before.
RecalcReport recalculate_dirty(WorkbookModel& model, DependencyGraph& graph, DirtySet dirty,
                               std::optional<double> now_serial, bool keep_before = false);
// Every formula cell of the workbook that keeps its value (DependencyGraph::kept) after the
// limited cells the run met, in key order, whichever of them the run evaluated: any road to the
// same workbook lists the same. Every run ends with it.
void list_kept(const DependencyGraph& graph, RecalcReport& report);
// Puts the cells and array ranges a run changed back as they were, from a report that kept them.
void put_back(WorkbookModel& model, const RecalcReport& report);
// Whether the spills whose extent the run moved kept clear of every other array's area (the
// range it fills, the one it was blocked from filling, the one it filled before the run): where
// two meet, which one takes the cells depends on the order they were evaluated in.
bool spills_apart(const WorkbookModel& model, const DependencyGraph& graph, const RecalcReport& report);
// The run over a given dirty set; the graph is read only (its record of blocked spills aside).
RecalcReport run_recalculation(WorkbookModel& model, DependencyGraph& graph, std::vector<CellKey> dirty,
                               std::optional<double> now_serial);
// A fresh graph and every formula cell recalculated.
std::pair<DependencyGraph, RecalcReport> build_and_recalculate(WorkbookModel& model, std::optional<double> now_serial);
// What a level of cells (cells none of which reads another) must read in all, per thread, for a
// full recalculation to evaluate it on several threads.
inline constexpr uint64_t kSideBySideWorth = 4096;
// The same after the given cells were written: those inside a spill area block it, as in
// `recalculate`, instead of being taken for spilled values. `side_by_side`: what a level must be
// worth a thread (0: everything on the calling thread); the outcome is the same whatever it is.
std::pair<DependencyGraph, RecalcReport> build_and_recalculate(WorkbookModel& model, std::optional<double> now_serial,
                                                               const std::vector<CellAddress>& written,
                                                               uint64_t side_by_side = kSideBySideWorth);

// A formula's value at a cell, evaluated once as a scalar against the model as it stands (the
// cell holding it or not): nothing gives 0, a text that does not parse #NAME?.
CellValue evaluate_once(const WorkbookModel& model, CellAddress at, std::string_view formula,
                        std::optional<double> now_serial);

CellOutcome evaluate_cell(const WorkbookAccess& access, const WorkbookModel& model, CellKey cell,
                          std::optional<double> now_serial, const std::shared_ptr<RecalcBudget>& budget,
                          const DependencyGraph& graph);
// True when the stored value changed.
bool store_value(std::vector<Sheet>& sheets, CellKey cell, CellValue value);
bool cell_blocks_spill(CellPos anchor, const std::optional<CellRange>& previous, const WorkbookModel& model,
                       uint32_t sheet, CellPos at);

}  // namespace engine
}  // namespace qx

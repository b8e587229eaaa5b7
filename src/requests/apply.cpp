// validate_edits_json and apply_edits_json: stage, then answer with previews, or recalculate,
// answer with receipts and commit as one edit.
//
// The reference recalculates the staged copy on a graph built for it, measures the answer, and
// only then commits. Where the answer is known to fit, the incremental road commits first and
// recalculates what the batch dirtied on the workbook's own graph, as set_many does: the same
// values, lists and answer.
#include <algorithm>
#include <set>
#include <tuple>

#include "workbook/change.h"
#include "workbook/edit.h"
#include "workbook/prepare.h"
#include "workbook/recalc_entry.h"
#include "workbook/state.h"
#include "workbook/view_cache.h"
#include "recalc/engine.h"
#include "recalc/graph/graph.h"
#include "requests/requests.h"
#include "requests/stage.h"
#include "ydoc/doc.h"

namespace qx::requests {

namespace {

// The cap holds for each of the three lists on its own, so one answer can carry up to 30000 cells.
// answer_bound multiplies by three for the same reason.
constexpr size_t kMaxListedCells = 10000;

// The lists are already filtered by listed(), so each address in them has an entry in the sheet
// ids they were built with. Write them with those same ids.
struct CalculationLists {
  std::vector<CellAddress> changed, cycles, limited;
  bool truncated = false;
};

// The first kMaxListedCells cells whose sheet has an id.
std::vector<CellAddress> listed(const std::vector<CellAddress>& cells, const SheetIds& ids) {
  std::vector<CellAddress> out;
  // Cells on a sheet without an id are skipped and do not use up the cap, so the loop can read
  // past the first 10000 inputs to fill the list.
  for (const CellAddress& a : cells) {
    if (out.size() == kMaxListedCells) break;
    if (a.sheet < ids.size()) out.push_back(a);
  }
  return out;
}

// Leaves out of `changed` the cells the batch wrote itself, since the receipts report those. If
// the batch writes A1 and the recalculation changes A1 and B1, only B1 is listed. The cycle and
// limited lists are not filtered this way, so a written cell can appear there.
CalculationLists calculation_lists(const RecalcReport& report, const std::vector<CellAddress>& written,
                                   const SheetIds& ids) {
  std::set<std::tuple<SheetId, uint32_t, uint32_t>> handed;
  for (const CellAddress& a : written) handed.emplace(a.sheet, a.cell.row, a.cell.col);
  std::vector<CellAddress> changed;
  for (const CellAddress& a : report.changed)
    if (!handed.contains({a.sheet, a.cell.row, a.cell.col})) changed.push_back(a);
  CalculationLists out;
  // Measured before listed() drops cells without a sheet id, so the flag can be true with a list
  // shorter than the cap. Exactly 10000 cells is not truncated, 10001 is.
  out.truncated = changed.size() > kMaxListedCells || report.cycles.size() > kMaxListedCells ||
                  report.limited.size() > kMaxListedCells;
  out.changed = listed(changed, ids);
  out.cycles = listed(report.cycles, ids);
  out.limited = listed(report.limited, ids);
  return out;
}

// Indexes `ids` without a bounds check, so the cells must have come through listed().
void write_cell_list(json::Writer& w, std::string_view key, const std::vector<CellAddress>& cells, const SheetIds& ids) {
  w.key(key);
  w.begin_array();
  for (const CellAddress& a : cells) write_cell_ref(w, ids[a.sheet], a.cell.row, a.cell.col);
  w.end_array();
}

void write_calculation(json::Writer& w, const CalculationLists& c, const SheetIds& ids) {
  w.key("calculation");
  w.begin_object();
  write_cell_list(w, "changed", c.changed, ids);
  write_cell_list(w, "cycleCells", c.cycles, ids);
  write_cell_list(w, "limitedCells", c.limited, ids);
  w.key("truncated");
  w.boolean(c.truncated);
  w.end_object();
}

// The receipts array.
std::string receipts_text(const StagedBatch& b) {
  // Needs one changed_cells entry per step, which dry_run sets up before its first return of a
  // batch. `changed` looks at the unfiltered list, so it can be true while changedCells is empty
  // because the sheet has no id.
  json::Writer w;
  w.begin_array();
  for (size_t i = 0; i < b.steps.size(); ++i) {
    const ResolvedStep& s = b.steps[i];
    w.begin_object();
    w.key("changed");
    w.boolean(!b.changed_cells[i].empty());
    w.key("changedCells");
    w.begin_array();
    for (const CellAddress& a : b.changed_cells[i])
      if (a.sheet < b.sheet_ids.size()) write_cell_ref(w, b.sheet_ids[a.sheet], a.cell.row, a.cell.col);
    w.end_array();
    w.key("stepIndex");
    w.u64(s.step_index);
    w.key("target");
    write_range_target(w, s.target);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

// The set makes the result ascending and free of repeats. It takes in the sheets of format and
// style steps as well as those only the recalculation reached.
std::vector<SheetId> changed_sheets(const StagedBatch& b, const std::vector<CellAddress>& recalculated) {
  std::set<SheetId> out;
  for (const auto& cells : b.changed_cells)
    for (const CellAddress& a : cells) out.insert(a.sheet);
  for (const CellAddress& a : recalculated) out.insert(a.sheet);
  return {out.begin(), out.end()};
}

// `receipts` goes in raw and must already be a complete JSON array. The text is built once by the
// caller, so that answer_bound can use its real length.
std::string apply_answer(const StagedBatch& b, bool applied, const std::string& version, const std::string& receipts,
                         const std::vector<SheetId>& sheets, const CalculationLists& calc) {
  json::Writer w;
  w.begin_object();
  w.key("applied");
  w.boolean(applied);
  w.key("baseVersion");
  w.string(b.version);
  write_calculation(w, calc, b.sheet_ids);
  w.key("changedSheets");
  w.begin_array();
  for (SheetId s : sheets)
    if (s < b.sheet_ids.size()) w.string(b.sheet_ids[s]);
  w.end_array();
  w.key("ok");
  w.boolean(true);
  w.key("receipts");
  w.raw(receipts);
  w.key("source");
  w.string(source_text(b.source));
  w.key("version");
  w.string(version);
  w.end_object();
  return w.take();
}

// How long the answer can be at most, the receipts written: the calculation lists full, every
// sheet listed.
uint64_t answer_bound(const StagedBatch& b, const std::string& receipts, const std::string& version) {
  // Ids are measured as JSON strings, not by their raw length, and the added 1 in each sum pays
  // for a separating comma.
  uint64_t longest_id = 0, ids = 0;
  for (const std::string& id : b.sheet_ids) {
    longest_id = std::max<uint64_t>(longest_id, json::string_size(id));
    ids += json::string_size(id) + 1;
  }
  // The worst cell reference: an id as long as the longest one, at the last row and the last
  // column.
  const uint64_t cell = cell_ref_size(std::string(longest_id, 'x'), kMaxRows - 1, kMaxCols - 1) + 1;
  // The 256 covers the fixed keys, flags and source text. The lists dominate: at 60 bytes a cell
  // they alone add 3 * 10000 * 60 = 1,800,000 bytes, so a small batch can still be sent down the
  // full road if the limit is below that.
  return 256 + json::string_size(b.version) + json::string_size(version) + receipts.size() + ids +
         3 * kMaxListedCells * cell;
}

// These cells seed the recalculation, so steps that do not write content are left out. Formulas
// rewritten by a header rename are credited to the renaming step in dry_run and so are included.
// Two steps writing one cell give it twice.
std::vector<CellAddress> content_cells(const StagedBatch& b) {
  std::vector<CellAddress> out;
  for (size_t i = 0; i < b.steps.size(); ++i)
    if (b.steps[i].writes_content) out.insert(out.end(), b.changed_cells[i].begin(), b.changed_cells[i].end());
  return out;
}

std::string validation_answer(const StagedBatch& b) {
  json::Writer w;
  w.begin_object();
  w.key("baseVersion");
  w.string(b.version);
  w.key("ok");
  w.boolean(true);
  w.key("previews");
  w.begin_array();
  for (size_t i = 0; i < b.steps.size(); ++i) {
    w.begin_object();
    w.key("changedCellCount");
    w.u64(b.changed_cells[i].size());
    w.key("stepIndex");
    w.u64(b.steps[i].step_index);
    w.key("target");
    write_range_target(w, b.steps[i].target);
    w.key("wouldChange");
    w.boolean(!b.changed_cells[i].empty());
    w.end_object();
  }
  w.end_array();
  w.key("wouldApply");
  w.boolean(b.would_apply());
  w.end_object();
  return w.take();
}

// Worked out ahead of the commit because the answer names the version the commit will lead to: a
// counter of 7 gives the identity followed by "-8".
std::string next_version(const WorkbookState& state) {
  return state.version.identity() + "-" + std::to_string(state.version.counter() + 1);
}

Result<std::string, EngineError> commit_batch(WorkbookState& state, StagedBatch& b, const EditRequest& request) {
  const std::string receipts = receipts_text(b);
  const std::vector<CellAddress> written = content_cells(b);
  const std::string version_after = next_version(state);
  // On the incremental road the answer is written during the commit, too late to refuse it for its
  // length. The upper bound must therefore fit beforehand; otherwise the full road measures the
  // real answer first.
  const bool incremental = state.incremental() && answer_bound(b, receipts, version_after) <= kMaxResultBytes;
  // A deferred batch has no prepared change yet, and the full road below reads b.prepared->model.
  if (b.deferred && !incremental)
    if (auto refused = QX_TRY(prepare_deferred(state, b))) return refusal_answer(*refused);

  std::optional<RecalcReport> report;
  std::optional<DependencyGraph> graph;
  std::string answer;
  if (!incremental) {
    graph = graph::build_graph(b.prepared->model);
    if (state.calc.graph()) {  // as the workbook's own graph knows them
      graph->unresolved = state.calc.graph()->unresolved;
      graph->left_in_cycles = state.calc.graph()->left_in_cycles;
      graph->kept = state.calc.graph()->kept;
    }
    // Runs on the staged model, so the size refusal below can still return with nothing committed.
    report = engine::recalculate(b.prepared->model, *graph, written, request.now_serial);
    const CalculationLists calc = calculation_lists(*report, written, b.sheet_ids);
    answer = apply_answer(b, true, version_after, receipts, changed_sheets(b, report->changed), calc);
    if (answer.size() > kMaxResultBytes)
      return limit_refusal_answer(b.version,
                                  "the batch's result exceeds " + std::to_string(kMaxResultBytes) + " bytes");
  }
  // Both roads pass this check before committing: receipts and staged cells describe the version
  // the batch was staged on and would be wrong for another.
  if (workbook::version_text(state) != b.version) {
    BatchRefusal r{workbook::version_text(state), "the workbook changed while the batch was staged", {}, {}, {},
                   RefusalCode::StaleVersion};
    return refusal_answer(r);
  }

  const bool was_settled = workbook::settled_now(state);
  // Order matters: a deferred batch has no `prepared` to read. dry_run defers only batches that
  // keep history, so deferred implies recorded.
  const bool recorded = b.deferred || !b.prepared->untracked;
  if (incremental) workbook::ensure_graph(state);
  // Handed to the commit as its recalculation step. On the full road it moves out the graph and
  // report made above, so it can run only once. On the incremental road it fills `answer`, which
  // stays empty until this has run.
  auto recalc = [&]() -> RecalcReport {
    if (!incremental) {
      workbook::install_graph(state, std::move(*graph));
      return std::move(*report);
    }
    RecalcReport r = workbook::recalculate_written_cells(state, written, request.now_serial);
    workbook::keep_settled(state, was_settled, r);
    answer = apply_answer(b, true, version_after, receipts, changed_sheets(b, r.changed),
                          calculation_lists(r, written, b.sheet_ids));
    return r;
  };
  workbook::CommitSteps commit_steps;
  commit_steps.recalculate = recalc;
  commit_steps.spills_into = recorded ? state.history.spills_side() : nullptr;
  // Only the incremental road gets here with a deferred batch, because the full road prepared it
  // above. An empty result means the direct format commit did not take the batch; it is then
  // prepared and committed like the others.
  if (b.deferred) {
    if (auto done = workbook::commit_collaborative_format(state, b.deferred->ops, commit_steps)) {
      if (*done) return answer;
      EngineError e = std::move(*done).error();
      // Only the collaboration size limit becomes a refusal answer; other failures go back as
      // engine errors.
      if (e.kind() != EngineErrorKind::CollaborationDataTooLarge) return Err{std::move(e)};
      return refusal_answer(BatchRefusal{b.version, engine_error::display(e), std::nullopt, std::nullopt, std::nullopt,
                                         RefusalCode::LimitExceeded});
    }
    if (auto refused = QX_TRY(prepare_deferred(state, b))) return refusal_answer(*refused);
  }
  auto committed = workbook::commit_change(state, std::move(*b.prepared), commit_steps);
  if (!committed) return Err{std::move(committed).error()};
  return answer;
}

}  // namespace

// Stages without the applying flag, so dry_run never defers here and the preparation's own
// refusals show up in the validation too.
Result<std::string, EngineError> validate_edits(WorkbookState& state, std::string_view text) {
  if (text.size() > kMaxRequestBytes) return request_too_long_answer(workbook::version_text(state));
  const EditRequest request = QX_TRY(read_edit_request(text));
  StageOutcome staged = QX_TRY(stage_edit_batch(state, request));
  if (auto* refused = std::get_if<BatchRefusal>(&staged)) return refusal_answer(*refused);
  const StagedBatch& b = std::get<StagedBatch>(staged);
  return cap_result(validation_answer(b), workbook::version_text(state));
}

Result<std::string, EngineError> apply_edits(WorkbookState& state, std::string_view text) {
  if (text.size() > kMaxRequestBytes) return request_too_long_answer(workbook::version_text(state));
  const EditRequest request = QX_TRY(read_edit_request(text));
  // The last argument tells staging that a commit follows, which lets a single format step be
  // deferred.
  StageOutcome staged = QX_TRY(stage_edit_batch(state, request, true));
  if (auto* refused = std::get_if<BatchRefusal>(&staged)) return refusal_answer(*refused);
  StagedBatch& b = std::get<StagedBatch>(staged);
  // A batch that changes nothing is still answered ok, with `applied` false, the base version as
  // the version and empty lists. No commit runs.
  if (!b.would_apply()) return apply_answer(b, false, b.version, receipts_text(b), {}, CalculationLists{});
  return commit_batch(state, b, request);
}

}  // namespace qx::requests

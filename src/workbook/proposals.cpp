/*
 * Stages cell edits on a shared copy of the model and later applies them to the workbook as one
 * change. stage_proposal writes the inputs into the copy one after another, and settle_proposal
 * recalculates that copy to fill in the after texts and the effects. accept_staged_proposal
 * interprets the stored inputs again on a scratch copy, gathers operations and their inverses, and
 * passes them to prepare_change and commit_change. Unless forced, it settles the proposal afresh
 * and compares the effects with the staged ones, so both paths must compute them alike.
 */
#include "workbook/proposals.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "workbook/change.h"
#include "workbook/edit.h"
#include "workbook/headers.h"
#include "workbook/input.h"
#include "workbook/prepare.h"
#include "workbook/recalc_entry.h"
#include "workbook/sheets.h"
#include "workbook/state.h"
#include "workbook/view_cache.h"
#include "model/display.h"
#include "ops/apply/apply.h"
#include "recalc/engine.h"
#include "recalc/graph/graph.h"

namespace qx::workbook {

namespace {

// Stands for a cell the sheet does not store, so that staging and acceptance can compare a missing
// cell like a stored one.
const Cell kBlank;

const Cell* stored_cell(const WorkbookModel& m, SheetId sheet, uint32_t row, uint32_t col) {
  const Sheet* s = m.sheet(sheet);
  return s ? s->cell(row, col) : nullptr;
}

std::string shown(const WorkbookModel& m, const Cell* c) {
  return c ? display::cell_display_text(m.styles, m.date1904, *c) : std::string();
}

// Runs before each edit is interpreted, because the callers then index `sheets` with this sheet
// id. Rows and columns count from zero, so kMaxRows itself is already off the grid.
Result<void, EngineError> check_target(const WorkbookState& state, const WorkbookModel& model, SheetId sheet,
                                       CellRef cell) {
  QX_CHECK(sheet_at(model, sheet));
  QX_CHECK(check_editable(state, sheet));
  if (cell.row >= kMaxRows || cell.col >= kMaxCols)
    return Err{EngineError{EngineError::CellOutOfRange{CellRef{cell.row, cell.col}}}};
  return {};
}

std::vector<CellAddress> edited_cells(const std::vector<StagedEdit>& edits) {
  std::vector<CellAddress> out;
  for (const StagedEdit& e : edits) out.push_back(CellAddress{e.sheet, CellRef{e.row, e.col}});
  return out;
}

// Recalculates `copy` completely after the edits were written into it; the cells whose display
// may change only through volatile functions: volatile or reading a volatile cell, and not
// reaching back to an edited cell.
std::vector<CellAddress> recalculate_copy(WorkbookModel& copy, const std::vector<CellAddress>& edited,
                                          std::optional<double> now_serial) {
  auto [graph, report] = engine::build_and_recalculate(copy, now_serial, edited);
  // With no edited cells given, this is what the volatile formulas dirty by themselves; the call
  // below passes false to leave them out and follow the edits alone. If A1 is volatile and B1
  // reads both A1 and an edited cell, reach holds A1 and B1, closure holds B1, and A1 alone
  // remains.
  std::vector<CellKey> reach = engine::dirty_after(copy, graph, {}).cells;
  std::vector<CellKey> closure = engine::dirty_after(copy, graph, edited, false).cells;
  std::sort(reach.begin(), reach.end());
  std::sort(closure.begin(), closure.end());
  std::vector<CellKey> only;
  // Needs both inputs sorted and keeps their order, which the binary search over the result in
  // proposal_differences relies on.
  std::set_difference(reach.begin(), reach.end(), closure.begin(), closure.end(), std::back_inserter(only));
  std::vector<CellAddress> out;
  out.reserve(only.size());
  for (const CellKey& k : only) out.push_back(CellAddress{k.sheet, CellRef{k.row, k.col}});
  return out;
}

// Orders by sheet, then row, then column. The sort and both binary searches in
// proposal_differences must share this order.
bool less(const CellAddress& a, const CellAddress& b) {
  return std::tie(a.sheet, a.cell.row, a.cell.col) < std::tie(b.sheet, b.cell.row, b.cell.col);
}

// Clearing a cell that held 5 yields 5, since the after side is empty or not stored. A cell stored
// on neither side yields a default CellValue.
CellValue effect_value(const WorkbookModel& before, const WorkbookModel& after, const CellAddress& a) {
  const Cell* c = stored_cell(after, a.sheet, a.cell.row, a.cell.col);
  if (c && !c->value.is_empty()) return c->value;
  const Cell* w = stored_cell(before, a.sheet, a.cell.row, a.cell.col);
  return w ? w->value : CellValue();
}

// The edits' after texts and the effects, from a copy with the edits written and recalculated.
void settle_proposal(StagedProposal& p, const WorkbookModel& workbook, WorkbookModel copy,
                     std::optional<double> now_serial) {
  const std::vector<CellAddress> volatile_only = recalculate_copy(copy, edited_cells(p.edits), now_serial);
  // Read after the recalculation, as a formula has its result only then, and before the effects,
  // which copy these texts.
  for (StagedEdit& e : p.edits) e.after = shown(copy, stored_cell(copy, e.sheet, e.row, e.col));
  p.effects = proposal_differences(workbook, copy, p.edits, volatile_only);
}

}  // namespace

std::vector<ProposalEffect> proposal_differences(const WorkbookModel& before, const WorkbookModel& after,
                                                 const std::vector<StagedEdit>& edits,
                                                 const std::vector<CellAddress>& volatile_only) {
  std::vector<ProposalEffect> out;
  std::vector<CellAddress> edited = edited_cells(edits);
  // Each edit gets a record even if its text stays the same, in edit order.
  for (size_t i = 0; i < edits.size(); ++i)
    out.push_back(ProposalEffect{edits[i].before, edits[i].after, effect_value(before, after, edited[i]), edited[i]});
  // Sorting breaks the pairing of edited[i] with edits[i], so it has to follow the loop above.
  std::sort(edited.begin(), edited.end(), less);
  for (const CellAddress& a : diff_sheet_cells(before, after)) {
    if (std::binary_search(edited.begin(), edited.end(), a, less)) continue;
    if (std::binary_search(volatile_only.begin(), volatile_only.end(), a, less)) continue;
    const Cell* x = stored_cell(before, a.sheet, a.cell.row, a.cell.col);
    const Cell* y = stored_cell(after, a.sheet, a.cell.row, a.cell.col);
    // Cells that are not formulas on both sides are left out, such as a plain value that a carried
    // rename rewrote.
    if (!x || !y || !x->formula || !y->formula) continue;
    // Display texts decide, not values: a result moving from 1.001 to 1.002 under a two-decimal
    // format is no effect.
    std::string was = shown(before, x), now = shown(after, y);
    if (was != now) out.push_back(ProposalEffect{std::move(was), std::move(now), effect_value(before, after, a), a});
  }
  return out;
}

// Compares position by position, so the same effects in another order count as different. Values
// are compared too, which catches a change that the display text rounds away.
bool proposal_effects_equal(const std::vector<ProposalEffect>& a, const std::vector<ProposalEffect>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i].cell.sheet == b[i].cell.sheet && a[i].cell.cell.row == b[i].cell.cell.row &&
          a[i].cell.cell.col == b[i].cell.cell.col && a[i].before == b[i].before && a[i].after == b[i].after &&
          a[i].value == b[i].value))
      return false;
  return true;
}

bool remove_proposal(std::vector<StagedProposal>& list, std::string_view id) {
  const size_t n = list.size();
  std::erase_if(list, [&](const StagedProposal& p) { return p.id == id; });
  return list.size() != n;
}

Result<StagedProposal, EngineError> stage_proposal(WorkbookState& state, std::string agent_id,
                                                   const std::vector<ProposedInput>& edits,
                                                   std::optional<std::string> note, std::optional<double> now_serial) {
  const WorkbookModel& model = state.content.model();
  WorkbookModel copy = model.share();
  StagedProposal p;
  OpList writes;
  // Each input is interpreted against the copy that already holds the earlier ones, while `before`
  // comes from the untouched model. With A1 showing 1 and edits 2 then 3, both records read 1
  // before and 3 after.
  for (const ProposedInput& e : edits) {
    QX_CHECK(check_target(state, copy, e.sheet, e.cell));
    Cell content = interpret_input(copy, e.sheet, e.cell.row, e.cell.col, e.input);
    header_content(copy, e.sheet, e.cell, content, now_serial);
    QX_CHECK(check_cell_content(content));
    copy.sheets[e.sheet].set_cell(e.cell.row, e.cell.col, content);
    writes.push_back(Op{Op::SetCell{e.sheet, e.cell, std::move(content), true}});
    mark_dynamic(copy.sheets[e.sheet], *writes.back().as<Op::SetCell>());
    StagedEdit staged;
    staged.input = e.input;
    staged.address = CellRef{e.cell.row, e.cell.col}.to_a1();
    const Cell* was = stored_cell(model, e.sheet, e.cell.row, e.cell.col);
    staged.before = shown(model, was);
    staged.before_cell = was ? *was : kBlank;
    staged.sheet = e.sheet;
    staged.row = e.cell.row;
    staged.col = e.cell.col;
    p.edits.push_back(std::move(staged));
  }
  QX_CHECK(check_array_parts(model, writes));
  // Renames that follow from edited headers go into the copy before it is settled, so the effects
  // include them. What carry_renames returns on success is not kept, as the copy is never undone.
  const OpList steps = header_rename_steps(state, writes).ops;
  if (auto carried = carry_renames(copy, writes, steps); !carried)
    return Err{EngineError{EngineError::Operation{std::move(carried).error()}}};
  settle_proposal(p, model, std::move(copy), now_serial);
  // Taken after the last step that can return an error, so a failed staging uses up no id.
  p.id = state.proposals.next_id();
  p.agent_id = std::move(agent_id);
  p.note = std::move(note);
  state.proposals.stage(p);
  return p;
}

// `force` skips both staleness tests, of the target cells and of the effects, but not the target,
// content and array checks. An error returned before the commit leaves the proposal in the list.
Result<EditOutcome, EngineError> accept_staged_proposal(WorkbookState& state, std::string_view id, bool force,
                                                        std::optional<double> now_serial) {
  StagedProposal* found = state.proposals.find(id);
  if (!found) return Err{EngineError{EngineError::ProposalNotFound{std::string(id)}}};
  // A copy, because the id and edits are still needed when the list entry is removed.
  StagedProposal p = *found;
  if (p.edits.empty()) {
    state.proposals.remove(p.id);
    return EditOutcome{};
  }

  if (!force) {
    std::vector<CellAddress> stale;
    for (const StagedEdit& e : p.edits) {
      const Cell* now = stored_cell(state.content.model(), e.sheet, e.row, e.col);
      if (!same_content(now ? *now : kBlank, e.before_cell)) stale.push_back(CellAddress{e.sheet, CellRef{e.row, e.col}});
    }
    if (!stale.empty()) return Err{EngineError{EngineError::StaleProposal{std::move(stale)}}};
  }

  ScratchEdit scratch{state.content.model().share(), {}};
  OpList ops;
  std::vector<OpList> undo;
  std::vector<CellAddress> written;
  // Each cell an edit wrote, as the user had written it before.
  std::map<std::tuple<SheetId, uint32_t, uint32_t>, Cell> first;
  const DependencyGraph* held = state.calc.built_graph();
  for (const StagedEdit& e : p.edits) {
    const CellRef at{e.row, e.col};
    QX_CHECK(check_target(state, scratch.model, e.sheet, at));
    Cell content = interpret_input(scratch.model, e.sheet, e.row, e.col, e.input);
    header_content(scratch.model, e.sheet, at, content, now_serial);
    QX_CHECK(check_cell_content(content));
    const Sheet& target = scratch.model.sheets[e.sheet];
    const auto key = std::tuple(e.sheet, e.row, e.col);
    // A cell's first write is compared with regard to arrays spilling into it; a repeated write is
    // compared with what the earlier edit left in the scratch model.
    const bool again = first.contains(key);
    if (again ? content_unchanged(target.cell(e.row, e.col), content) : cell_unchanged(target, at, content, e.sheet, held)) continue;
    // Undone, a cell an array spilled into is one the array fills again.
    std::optional<Cell> own =
        !again && spilled_into(target, at, e.sheet, held) ? std::optional(own_content(target, at, e.sheet, held)) : std::nullopt;
    // Must be captured before apply_op overwrites the cell that `target` refers to.
    if (!again) first.emplace(key, own_content(target, at, e.sheet, held));
    Op op{Op::SetCell{e.sheet, at, std::move(content), true}};
    auto inverse = apply::apply_op(scratch.model, op);
    if (!inverse) return Err{EngineError{EngineError::Operation{std::move(inverse).error()}}};
    // Swaps the restored content in the inverse write to this very cell; other operations in the
    // inverse stay as they are.
    if (own)
      for (Op& back : *inverse)
        if (auto* set = std::get_if<Op::SetCell>(&back.v); set && set->sheet == e.sheet && set->at.row == e.row && set->at.col == e.col)
          set->cell = *own;
    // One list per step, so the steps can later be reversed while each inverse keeps its inner
    // order.
    undo.push_back(std::move(inverse).value());
    ops.push_back(std::move(op));
    written.push_back(CellAddress{e.sheet, at});
  }
  QX_CHECK(check_array_parts(state.content.model(), ops));
  OpList steps = header_rename_steps(state, ops).ops;
  OpList given_up;
  std::vector<CellAddress> cleared = QX_TRY(give_up_arrays(state, scratch.model, ops, given_up));
  if (!given_up.empty()) undo.push_back(std::move(given_up));
  if (!steps.empty()) {
    auto carried = carry_renames(scratch.model, ops, steps);
    if (!carried) return Err{EngineError{EngineError::Operation{std::move(carried).error()}}};
    for (Op& o : *carried) undo.push_back(OpList{std::move(o)});
    // Cells rewritten by the renames count as written too, so the recalculation starts from them
    // as well. This loop reads `steps` before they are moved into `ops`.
    for (const Op& step : steps)
      if (const auto* set = step.as<Op::SetCell>()) written.push_back(CellAddress{set->sheet, set->at});
    ops.insert(ops.end(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
  }
  // A cell an array spilled into cleared again is none of the user's change.
  const bool back_as_written = std::all_of(first.begin(), first.end(), [&](const auto& f) {
    const auto& [s, row, col] = f.first;
    return content_unchanged(scratch.model.sheets[s].cell(row, col), f.second);
  });
  // With A1 holding 1, edits 2 then 1 give two operations, yet A1 ends as it began: the proposal
  // is dropped and an empty outcome returned.
  if (ops.empty() || back_as_written || state.content.model().eq(scratch.model)) {
    state.proposals.remove(p.id);
    return EditOutcome{};
  }

  if (!force) {
    StagedProposal again = p;
    // Settles a share of the scratch model, so the recalculated values stay out of the one that is
    // committed.
    settle_proposal(again, state.content.model(), scratch.model.share(), now_serial);
    if (!proposal_effects_equal(again.effects, p.effects)) {
      *found = again;
      // The list entry now carries the fresh after texts and effects, so the next acceptance is
      // measured against those.
      return Err{EngineError{EngineError::StaleProposal{edited_cells(p.edits)}}};
    }
  }

  // Later steps are undone first: lists [a], [b, c] become b, c, a. Nothing runs when `undo` is
  // empty.
  for (size_t k = undo.size(); k-- > 0;)
    for (Op& u : undo[k]) scratch.inverse.push_back(std::move(u));
  // Asked before ensure_graph and the commit, because settled_now requires a graph already built
  // and a matching model generation.
  const bool was_settled = settled_now(state);
  ensure_graph(state);
  PreparedChange change =
      QX_TRY(prepare_change(state, std::move(ops), std::move(scratch), authority::LocalOrigin::Agent, false));
  // Copied out before `change` is moved into commit_change; the cells of given-up arrays join them
  // for the recalculation.
  std::vector<CellAddress> released = change.released;
  released.insert(released.end(), cleared.begin(), cleared.end());
  auto recalc = [&] {
    RecalcReport report = recalculate_written_cells(state, written, now_serial, released);
    keep_settled(state, was_settled, report);
    return report;
  };
  auto record = [&] { state.proposals.remove(p.id); };
  CommitSteps commit_steps;
  // The callbacks and `written` refer to locals of this function, so they are valid only until it
  // returns.
  commit_steps.record = record;
  commit_steps.recalculate = recalc;
  commit_steps.spills_into = state.history.spills_side();
  commit_steps.written = &written;
  return commit_change(state, std::move(change), commit_steps);
}

}  // namespace qx::workbook

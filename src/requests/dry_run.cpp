// The dry run of a staged batch: its steps as edit operations on a copy of the model (all cell
// writes, then number formats, then style patches), checked as a real edit is, and prepared.
#include <algorithm>
#include <mutex>
#include <tuple>

#include "authority/sheet_codec.h"
#include "authority/tracked_update.h"
#include "workbook/change.h"
#include "workbook/headers.h"
#include "workbook/state.h"
#include "workbook/validate.h"
#include "ops/apply/apply.h"
#include "ops/apply/formats.h"
#include "requests/stage.h"
#include "ydoc/doc.h"

namespace qx::requests {

namespace {

// The length the base update has at most, without encoding it where a bound kept for the
// document's state says it is short enough. A collaborative document is held within the
// collaboration limit, far below the staging one.
uint64_t base_update_bound(WorkbookState& state) {
  // Zero passes the limit check in dry_run whatever the limit is.
  if (workbook::is_collaborative(state)) return 0;
  return workbook::state_length_bound(state, kMaxBaseUpdateBytes);
}

// Names the step and its target, for refusals that one step caused; batch_refusal leaves both
// empty.
StageOutcome step_refusal(const StagedBatch& b, const ResolvedStep& s, RefusalCode code, std::string message) {
  return BatchRefusal{b.version, std::move(message), s.target, s.step_index, std::nullopt, code};
}

StageOutcome batch_refusal(const StagedBatch& b, RefusalCode code, std::string message) {
  return BatchRefusal{b.version, std::move(message), std::nullopt, std::nullopt, std::nullopt, code};
}

// Marks a rename operation that no cell write caused. Such an operation is applied and can be
// undone, but it skips validate_op and is counted in no step's changed cells.
constexpr uint32_t kNoStep = UINT32_MAX;

// An update of no bytes, or of exactly two zero bytes, counts as carrying no change, and the trial
// integration is skipped for it.
bool is_true_update(const std::vector<uint8_t>& u) { return !u.empty() && !(u.size() == 2 && u[0] == 0 && u[1] == 0); }

// The change prepared into the batch; the refusal where the collaboration limits refuse it.
Result<std::optional<BatchRefusal>, EngineError> prepare_batch(WorkbookState& state, StagedBatch& batch, OpList ops,
                                                               ScratchEdit scratch, bool untracked,
                                                               std::optional<std::span<const uint8_t>> base) {
  // `ops` and `scratch` are consumed here even when the preparation fails, so the batch cannot be
  // prepared a second time from them.
  auto prepared = workbook::prepare_change(state, std::move(ops), std::move(scratch), authority::LocalOrigin::User,
                                           untracked, base);
  if (!prepared) {
    EngineError e = std::move(prepared).error();
    if (e.kind() == EngineErrorKind::CollaborationDataTooLarge)
      return std::optional<BatchRefusal>(std::get<BatchRefusal>(
          batch_refusal(batch, RefusalCode::LimitExceeded, engine_error::display(e))));
    return Err{std::move(e)};
  }
  // Only the reference road passes a base. There the new update is tried on top of the encoded
  // document, and one that does not integrate is an engine error, not a refusal, since the request
  // is not at fault.
  if (base && is_true_update(prepared->state.update)) {
    auto integrates = authority::apply_untracked_trial(*state.collab.replica().document, *base, prepared->state.update);
    if (!integrates) return Err{workbook::authority_error(std::move(integrates).error())};
    if (!*integrates)
      return Err{workbook::state_error(authority::Error::of(authority::ErrorKind::StagedBatchNotIntegrated))};
  }
  batch.prepared = std::move(prepared).value();
  return std::optional<BatchRefusal>();
}

}  // namespace

// Turns a deferred batch into a prepared one. The deferred part is taken out first, so afterwards
// the batch is never both. It takes the staging lock itself, as the one dry_run held ended with
// that call. History is kept because only batches with history are deferred.
Result<std::optional<BatchRefusal>, EngineError> prepare_deferred(WorkbookState& state, StagedBatch& batch) {
  StagedBatch::Deferred d = std::move(*batch.deferred);
  batch.deferred.reset();
  std::unique_lock staging = state.staging.lock();
  return prepare_batch(state, batch, std::move(d.ops), std::move(d.scratch), false, std::nullopt);
}

// Ends in one of four ways: a refusal, a batch that changes nothing and has no prepared change, a
// deferred batch, or a prepared one. Engine errors come back separately. The workbook's own model
// is only read; the operations run on the scratch copy.
Result<StageOutcome, EngineError> dry_run(WorkbookState& state, StagedBatch batch, const EditRequest& request,
                                          bool applying) {
  // ops and op_step grow together: op_step[k] tells which step operation k belongs to, so results
  // can be credited although the operations are not in step order.
  OpList ops;
  std::vector<uint32_t> op_step;  // index into batch.steps, or kNoStep
  auto add = [&](size_t step, Op op) {
    ops.push_back(std::move(op));
    op_step.push_back(static_cast<uint32_t>(step));
  };
  for (size_t i = 0; i < batch.steps.size(); ++i) {
    ResolvedStep& s = batch.steps[i];
    if (s.action == ResolvedStep::Action::CellWrites)
      for (StagedCell& c : s.cells) add(i, Op{Op::SetCell{s.sheet, c.at, c.cell, true}});
  }
  // Columns renamed by header cells: each rewritten formula counts as a change of the step that
  // renamed its column.
  remap::RenameSteps renames = workbook::header_rename_steps(state, ops);
  // writes[k] is an index into ops, and it stays valid because renames are appended behind the
  // cell writes. If step 2 made operation 5 and that write renamed a column, writes[k] is 5 and
  // op_step[5] gives step 2.
  for (size_t k = 0; k < renames.ops.size(); ++k) {
    const size_t cause = renames.writes[k];
    ops.push_back(std::move(renames.ops[k]));
    op_step.push_back(cause == SIZE_MAX ? kNoStep : op_step[cause]);
  }
  for (size_t i = 0; i < batch.steps.size(); ++i) {
    const ResolvedStep& s = batch.steps[i];
    if (s.action == ResolvedStep::Action::NumberFormat) add(i, Op{Op::ChangeNumberFormat{s.sheet, s.range, s.format}});
  }
  // A loop of its own, so patches follow formats whatever the request's order: steps style, write,
  // format run as write, format, style.
  for (size_t i = 0; i < batch.steps.size(); ++i) {
    const ResolvedStep& s = batch.steps[i];
    if (s.action == ResolvedStep::Action::Style) add(i, Op{Op::PatchStyle{s.sheet, s.range, s.patch}});
  }
  // Every step gets a list, even if no operation runs, because the answers index changed_cells by
  // step.
  batch.changed_cells.assign(batch.steps.size(), {});
  if (ops.empty()) return StageOutcome(std::move(batch));

  const bool reference = !state.incremental();
  std::unique_lock staging = state.staging.lock();
  std::vector<uint8_t> base;
  // The reference road encodes the document, measures it exactly and keeps the bytes as the base
  // for the trial integration. The incremental road compares only an upper bound and has no base.
  if (reference) {
    base = authority::state_as_update(*state.collab.replica().document);
    if (base.size() > kMaxBaseUpdateBytes)
      return batch_refusal(batch, RefusalCode::LimitExceeded,
                           "the workbook is too large to stage a batch: " + std::to_string(base.size()) + " bytes");
  } else if (const uint64_t length = base_update_bound(state); length > kMaxBaseUpdateBytes) {
    return batch_refusal(batch, RefusalCode::LimitExceeded,
                         "the workbook is too large to stage a batch: " + std::to_string(length) + " bytes");
  }

  ScratchEdit scratch{reference ? state.content.model() : state.content.model().share(), {}};
  WorkbookModel& copy = scratch.model;
  std::vector<OpList> undo(ops.size());
  for (size_t k = 0; k < ops.size(); ++k) {
    // A rename without a cause has no step to blame, so a refusal it triggers is reported against
    // step 0. That step exists because ops is not empty.
    const ResolvedStep& s = batch.steps[op_step[k] == kNoStep ? 0 : op_step[k]];
    if (op_step[k] != kNoStep) QX_CHECK(workbook::validate_op(copy, ops[k]));  // tables and names: internal
    // Taken before the operation so that new_formats_fit can tell the formats it added from the
    // older ones.
    const size_t formats_before = copy.styles.cell_xfs.size();
    auto applied = apply::apply_op(copy, ops[k]);
    if (!applied) {
      // These two failures come from what the step asked for and are answered as refusals; the
      // rest are engine errors.
      const OpError& e = applied.error();
      if (std::holds_alternative<OpError::NumFmtTableFull>(e.v))
        return step_refusal(batch, s, RefusalCode::LimitExceeded, e.message());
      if (std::holds_alternative<OpError::InvalidStyle>(e.v))
        return step_refusal(batch, s, RefusalCode::InvalidStep, e.message());
      return Err{EngineError{EngineError::Operation{e}}};
    }
    if (!workbook::new_formats_fit(copy.styles, formats_before))
      return step_refusal(batch, s, RefusalCode::LimitExceeded, std::string(workbook::kFormatTooLarge));
    undo[k] = std::move(applied).value();
    if (op_step[k] == kNoStep) continue;
    auto& changed = batch.changed_cells[op_step[k]];
    // Changed cells are read off the undo operations: what has to be restored is what was touched.
    // A style undo covers ranges and is expanded to its cells.
    for (const Op& u : undo[k]) {
      if (const auto* set = u.as<Op::SetCell>()) changed.push_back(CellAddress{set->sheet, set->at});
      if (const auto* restyled = u.as<Op::SetStyles>())
        for (const CellPos& p : apply::restyled_cells(copy, *restyled))
          changed.push_back(CellAddress{restyled->sheet, CellRef{p.row, p.col}});
    }
  }
  bool any = false;
  auto key = [](const CellAddress& a) { return std::tuple(a.sheet, a.cell.row, a.cell.col); };
  for (size_t i = 0; i < batch.steps.size(); ++i) {
    auto& cells = batch.changed_cells[i];
    // Rebuilding the reference from row and column alone makes equal positions compare equal in
    // unique, which looks at whole addresses, while the sort key uses only sheet, row and column.
    for (CellAddress& a : cells) a.cell = CellRef{a.cell.row, a.cell.col};
    std::sort(cells.begin(), cells.end(), [&](const CellAddress& a, const CellAddress& b) { return key(a) < key(b); });
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    // A header written with the name it already holds changes nothing.
    if (batch.steps[i].writes_content)
      std::erase_if(cells, [&](const CellAddress& a) {
        // Compares the state before the batch with the state after all of it, not step by step. If
        // A1 holds 5, step 1 writes 7 and step 2 writes 5 again, both steps lose A1. A cell absent
        // on either side stays listed.
        const Cell* was = state.content.model().sheets[a.sheet].cell(a.cell.row, a.cell.col);
        const Cell* now = copy.sheets[a.sheet].cell(a.cell.row, a.cell.col);
        return was && now && was->value == now->value && was->formula == now->formula;
      });
    any = any || !cells.empty();
  }
  // With no change left, the batch returns without being prepared, so there is nothing to commit.
  if (!any) {
    for (auto& cells : batch.changed_cells) cells.clear();
    return StageOutcome(std::move(batch));
  }

  if (reference) {
    QX_CHECK(workbook::validate_model(copy));
  } else {
    // Only the changed cells differ from the working model, which passed the same checks.
    std::vector<std::vector<CellPos>> touched(copy.sheets.size());
    for (const auto& cells : batch.changed_cells)
      for (const CellAddress& a : cells) touched[a.sheet].push_back(CellPos{a.cell.row, a.cell.col});
    // Each step's list is already free of repeats, but two steps can touch the same cell, so the
    // joined lists are sorted and made unique again.
    for (auto& cells : touched) {
      std::sort(cells.begin(), cells.end());
      cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    }
    QX_CHECK(workbook::validate_model_touching(copy, touched));
  }

  // Operations are undone last first, while the order inside one operation's undo is kept: {a, b}
  // for the first and {c} for the second give c, a, b.
  for (size_t k = undo.size(); k-- > 0;)
    for (Op& u : undo[k]) scratch.inverse.push_back(std::move(u));
  const bool untracked = request.history == HistoryMode::None;
  // One format step commits on the working model as set_number_format and set_style do, with
  // no trial replica rebuilt from the whole document.
  if (applying && !reference && !untracked && workbook::is_collaborative(state) && ops.size() == 1 &&
      format_range(ops[0])) {
    // `prepared` stays unset from here on. Whoever commits must either use the deferred operations
    // or call prepare_deferred first.
    batch.deferred = StagedBatch::Deferred{std::move(ops), std::move(scratch)};
    return StageOutcome(std::move(batch));
  }
  auto refused = QX_TRY(prepare_batch(state, batch, std::move(ops), std::move(scratch), untracked,
                                      reference ? std::optional<std::span<const uint8_t>>(base) : std::nullopt));
  if (refused) return StageOutcome(std::move(*refused));
  return StageOutcome(std::move(batch));
}

}  // namespace qx::requests

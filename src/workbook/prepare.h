// A change in two steps: prepared (the new model, the shared document's update, the bound
// collaborative state and the replica's bookkeeping, checked against the collaboration limits)
// without touching the workbook, then committed into it.
//
// The long way works a change out on a trial replica rebuilt from the live document's whole
// state. Changes that only write entries are worked out on the live document itself, without
// writing it, to the same update; a collaborative one then takes the working model with the
// change instead of a model bound from the trial, which equals it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "authority/authored_state.h"
#include "authority/sheet_order_history.h"
#include "authority/undo_manager.h"
#include "workbook/commit.h"
#include "workbook/engine_error.h"
#include "model/workbook.h"
#include "ops/op.h"
#include "ydoc/update.h"

namespace qx {

struct WorkbookState;

namespace authority {
struct WorkbookBase;
struct CatalogRead;
struct TrialCatalog;
enum class LocalRoad : uint8_t;
}

// The edit as the caller applied it to a copy of the working model.
struct ScratchEdit {
  WorkbookModel model;
  OpList inverse;  // undoes the operations, in the order it is applied
};

struct PreparedState {
  std::optional<authority::AuthoredState> authored;  // collaborative only
  // Never absent: 00 00 when the operations wrote nothing. It carries the document's whole delete
  // set, so a local workbook's change worked out in place encodes it only for listeners; it is
  // empty when nobody would read it.
  std::vector<uint8_t> update;
  std::vector<uint8_t> delta;  // when not empty: what the live document lacks of the update
  uint64_t state_length = 0;    // of the trial's whole state; an upper bound when worked out in place
  bool length_is_bound = false;  // worked out in place: it bounds the live state after the commit too
  uint64_t state_vector_entries = 0;
  std::shared_ptr<const authority::WorkbookBase> base;
  uint64_t next_sheet_serial = 0;
  std::optional<authority::SheetOrderEntry> sheet_order_step;
  // Collaborative, from a trial replica: the catalogue its binding read, with the bound model's
  // stylesheet. Once the update is in the live document under `base`, reading its catalogue
  // gives the same.
  std::shared_ptr<authority::CatalogRead> catalog;
  // Worked out on the live replica: the formats it adds to the kept catalogue, taken in with the
  // update instead of reading the whole catalogue again.
  std::shared_ptr<authority::TrialCatalog> grown;
};

struct PreparedChange {
  OpList ops;
  WorkbookModel model;
  OpList inverse;
  PreparedState state;
  bool untracked = false;
  // Collaborative: what the arrays whose anchors were written spilled and no longer fill; the
  // recalculation takes them as changed.
  std::vector<CellAddress> released;
  // The model is the working one with the operations applied, not one bound from a trial.
  bool in_place = false;
  // `model` stands empty, and the write applies the operations to the working model; a
  // collaborative one's (cells only) then carries values and arrays over as binding would, and
  // puts what that released into `released_into` when given.
  bool apply_ops = false;
  std::vector<CellAddress>* released_into = nullptr;
};

namespace workbook {

// Reads the workbook and changes nothing of it (a cache of its replica aside).
Result<PreparedChange, EngineError> prepare_change(WorkbookState& state, OpList ops, ScratchEdit scratch,
                                                   authority::LocalOrigin origin, bool untracked,
                                                   std::optional<std::span<const uint8_t>> base_update = std::nullopt);
// The same for operations the caller read against the working model and left it as it was:
// the change comes with `apply_ops`, unless a collaborative trial bound a model for it.
Result<PreparedChange, EngineError> prepare_applied_change(WorkbookState& state, OpList ops, OpList inverse,
                                                           authority::LocalOrigin origin);
// Installs the change through the commit sequence (workbook/commit.h), which `steps` completes with
// the road's recalculation and outcome: the update into the live document, the model, the
// histories and the source records. A failure of the write changes nothing.
Result<EditOutcome, EngineError> commit_change(WorkbookState& state, PreparedChange change, CommitSteps steps);
// What prepare_change and commit_change give a local workbook, without the trial replica: the
// operations written straight into its replica (one format operation's styles taken from the
// scratch model), then the scratch model and its inverse installed. `alongside`, when given, is
// handed the scratch model and the document write, which it runs beside work of its own that
// only reads the model.
using AlongsideWrite = FunctionRef<void(const WorkbookModel& after, FunctionRef<void()> write)>;
Result<EditOutcome, EngineError> commit_local_change(WorkbookState& state, OpList ops, ScratchEdit scratch,
                                                     CommitSteps steps, AlongsideWrite alongside = {});

// The same for operations already applied to the working model itself, `inverse` undoing them,
// taken only once the write succeeded: a failure leaves the model and `inverse` as they were.
// `written`, when given, is what the document is written from in their place: operations that
// leave the model as they left it (a SetStyles for a format operation).
Result<EditOutcome, EngineError> commit_local_change_in_place(WorkbookState& state, const OpList& ops,
                                                              OpList&& inverse, const OpList* written,
                                                              CommitSteps steps);

// A collaborative workbook's format operations (one range restyled) already applied to the
// working model itself (`inverse` undoing them), whose stylesheet had the lengths `authored` and
// held the authored one, lent by the kept catalogue (authority::lend_kept_styles): the update
// worked out on the live document and checked, the new formats placed as reading the whole
// catalogue places them (the cells of the formats that moved with them), then the update
// committed as a tracked one through the commit sequence. None when the change needs the trial
// replica. Unless it is committed the model, its stylesheet and the kept catalogue are as given.
std::optional<Result<EditOutcome, EngineError>> commit_collaborative_formats_in_place(
    WorkbookState& state, const OpList& ops, const OpList& inverse, const StyleLengths& authored, CommitSteps steps);

// The trial of prepare_change without a scratch model. A collaborative trial worked out on the
// trial replica comes with the model bound from it (values and array ranges carried over from
// the working model); worked out in place it comes without, and the working model with the
// operations applied stands for it.
struct Trial {
  PreparedState state;
  std::optional<WorkbookModel> bound_model;
  std::vector<CellAddress> released;  // with the bound model, as PreparedChange::released
};
Result<Trial, EngineError> run_trial(WorkbookState& state, const OpList& ops, authority::LocalOrigin origin,
                                     std::optional<std::span<const uint8_t>> base_update = std::nullopt);
// The collaboration limits on a trial; CollaborativeStructureChanged first.
Result<void, EngineError> check_collaborative_trial(const WorkbookState& state, const PreparedState& trial);
// After a trial's update entered the live document: keeps the trial's length as the bound of the
// live state when it is one.
void note_state_length(WorkbookState& state, const PreparedState& trial);
// Then, with its base installed: the replica keeps the catalogue the trial read, so that the next
// format is placed in place rather than by reading the whole catalogue again.
void keep_trial_catalog(WorkbookState& state, PreparedState& trial);
// A local workbook's bound on its state's length, while it still describes the live document;
// and the bound moved on past a change whose update (or the part the live document lacked) was
// `change_bytes` long: the state grows by at most its items and the deletions they make.
std::optional<uint64_t> current_state_bound(const WorkbookState& state);
void grow_state_bound(WorkbookState& state, uint64_t before, uint64_t change_bytes);
// That bound, the whole state measured again and kept when it is stale or above `exact_above`.
uint64_t state_length_bound(WorkbookState& state, uint64_t exact_above = UINT64_MAX);
// What a collaborative undo or redo records once its update is in the document: the source
// records forgotten, the state's bound moved on past its `update_bytes`, the proposals dropped.
void record_collaborative_step(WorkbookState& state, std::optional<uint64_t> bound_before, size_t update_bytes);
// The same for a caller that holds the live document's state vector and deleted length.
uint64_t state_length_bound(WorkbookState& state, const ydoc::StateVector& now, uint64_t deleted);
// A local workbook's operations written straight into its document, the bound on the state's
// length moved on where one is kept (the update is then encoded to measure it). The update for
// the listeners, none without them. The operations' styles index `styles` when given, else the
// model's; `after` is the model with the operations applied, whose cells one format operation
// writes, and from which, with `before`, the model they were applied to, whole sheets are written.
Result<std::optional<std::vector<uint8_t>>, EngineError> write_local_operation(WorkbookState& state, const OpList& ops,
                                                                               authority::LocalOrigin origin,
                                                                               authority::LocalRoad road,
                                                                               const Stylesheet* styles = nullptr,
                                                                               const WorkbookModel* after = nullptr,
                                                                               const WorkbookModel* before = nullptr);

// The cells the operations write as they stand in `model` (none where it holds none), one per
// operation.
std::vector<std::optional<Cell>> cells_before(const WorkbookModel& model, const OpList& ops);
// Undoes the first `count` operations (SetCell only), the last first: each written cell stored
// again as `previous` holds it, or removed where it held none (a cell holding nothing is a cell).
void restore_written_cells(WorkbookModel& model, const OpList& ops, const std::vector<std::optional<Cell>>& previous,
                    size_t count);
// After the operations (SetCell only) were applied to the working model, whose written cells
// were `previous`: what binding the trial and carrying values over would give for those cells.
// The cells an array whose anchor was written no longer fills are emptied and returned.
std::vector<CellAddress> carry_into_written(const std::vector<std::optional<Cell>>& previous, WorkbookModel& model,
                                            const OpList& ops);
// Then, as binding gives it, a cell holding nothing wherever the operations (SetCell only, none
// of them changing the cell's format in the document) left no cell and the document still points
// the cell's format at the empty format: clearing the content leaves that pointer in place.
void keep_empty_format_cells(WorkbookState& state, WorkbookModel& model, const OpList& ops);

}  // namespace workbook
}  // namespace qx

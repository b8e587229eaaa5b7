// Remote updates: a peer's update tried on a private copy of the shared document, checked
// against the frozen structure and the collaboration limits, queued while it cannot integrate
// yet, projected onto the live document and the workbook, and the queue retried after it.
//
// The long road rebuilds a copy of the whole document for every trial and recalculates the
// whole workbook for every projection. An update that only writes and removes entries of the
// sheets' cell, style and size maps and adds formats to the catalogue is worked out on the live
// document instead, without changing it, and projected onto the cells it touches, recalculating
// what depends on them (remote_in_place.cpp); both roads give the same answers, documents,
// workbooks and events.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "base/function_ref.h"
#include "base/result.h"
#include "authority/authored_state.h"
#include "authority/bind.h"
#include "workbook/engine_error.h"
#include "workbook/outcome.h"
#include "model/workbook.h"
#include "ydoc/update.h"

namespace qx {

struct WorkbookState;
namespace ydoc {
struct WaitForecast;
}

namespace workbook {

inline constexpr uint64_t kMaxPendingUpdates = 4096;

// What a trial worked out: what the live document lacks of the trial document, and the workbook
// the update leads to.
struct RemoteTrial {
  std::vector<uint8_t> delta;  // 00 00 when a pending trial changed nothing
  WorkbookModel model;
  authority::AuthoredState authored;
  uint64_t state_len = 0;         // of the trial document's whole state
  uint64_t state_vector_len = 0;  // entries of the state vector the model was bound from
  bool changed = false;
  bool pending = false;
  ydoc::StateVector missing;  // pending: per client, the clock whose arrival lets it go on
  ydoc::StateVector waits;    // the same, with the items its waiting deletions name
  // The live document's whole state the trial started from, to put the document back should the
  // projection fail once the delta is in.
  std::shared_ptr<const std::vector<uint8_t>> live_state;
  // What the model leaves out of the trial document, and the update when that holds entries the
  // live model does not leave out (to report them).
  std::vector<authority::LeftOutEntry> left_out;
  std::vector<uint8_t> update;
};

// Changes nothing. `live_state`, when given, is the live document's whole state already encoded.
Result<RemoteTrial, EngineError> trial_remote_update(WorkbookState& state, std::span<const uint8_t> update,
                                                     std::shared_ptr<const std::vector<uint8_t>> live_state = nullptr);
// Installs a changed trial; a failure leaves the workbook and the document as they were.
Result<EditOutcome, EngineError> project_remote_update(WorkbookState& state, RemoteTrial trial,
                                                       std::optional<double> now_serial);
// What a run of updates changed: each cell with what it held before the first update that
// changed it (none: no cell), and, once one took the long road, the model as it was before.
struct RunBefore {
  std::map<std::tuple<SheetId, uint32_t, uint32_t>, std::optional<Cell>> cells;
  std::optional<WorkbookModel> model;

  // The first note of a cell is kept.
  void note(const CellAddress& a, const Cell* held);
  // The model before the run, from the model as it is now.
  void keep_model(const WorkbookModel& now);
};

// Tries every queued update again, in place where it can; whether any was projected. Entries that
// no longer integrate are dropped from the queue and recorded in the state's dropped list.
// `run`, when given, takes what the projections changed.
Result<bool, EngineError> retry_pending_updates(WorkbookState& state, const authority::AuthoredState& snapshot,
                                                std::optional<double> now_serial, RunBefore* run = nullptr);

// The outcome of a call: the cells that differ from `before`, with the last calculation's cycles
// and limited cells; applied = false and empty lists when nothing changed.
EditOutcome remote_mutation(const WorkbookState& state, const WorkbookModel& before, bool changed);

// validate_model, then every chart frame pinned where it was or at an anchor that passes the
// anchor checks (InvalidOperation "remote update repins {}: {}").
Result<void, EngineError> validate_remote_model(const WorkbookState& state, const WorkbookModel& model);
// CollaborationDataTooLarge over 67108864 bytes; CollaborativeState over 65536 entries.
Result<void, EngineError> check_collaboration_limits(uint64_t state_len, uint64_t state_vector_entries);

// The short road: the outcome of an update that only writes and removes cells and sizes of the
// active sheets and adds formats to the catalogue, each write following one its key held, taken
// into the live document once checked, or of an update the document holds already; the queue is
// retried after it where that may move it. None when the update must take the long road (then
// nothing has changed but the removal of an equal queued update, which that road makes too). A
// pristine replica leaves an update holding what its document holds to the long road, which may
// adopt it.
std::optional<Result<EditOutcome, EngineError>> apply_remote_in_place(WorkbookState& state,
                                                                      std::span<const uint8_t> update,
                                                                      std::optional<double> now_serial);
// A queued update tried again on the short road: none when the long trial must judge it; `waits`
// set when it still waits, which it then does where it stands in the queue, with an empty outcome
// or, when its deletions of what the document now holds went in, their outcome; otherwise its
// outcome (applied, or held already), the caller taking it out of the queue.
// `run`, when given, takes what it changed.
std::optional<Result<EditOutcome, EngineError>> retry_in_place(WorkbookState& state, std::span<const uint8_t> update,
                                                               std::optional<double> now_serial,
                                                               std::optional<ydoc::WaitForecast>& waits,
                                                               RunBefore* run = nullptr);
// The short road of a collaborative undo or redo known to bind (undo_step_keeps_binding) that
// writes only cells and sizes of the active sheets: the step taken, what it wrote is projected
// into the model as a peer's update is. None, with nothing done, where the long road must take
// the step; once the step is taken and the model would not take it in place, `bound_step` (the
// long road after the step, handed the step's update) answers. `bound_before`: the bound on the
// state's length before the step.
std::optional<Result<EditOutcome, EngineError>> undo_redo_in_place(
    WorkbookState& state, std::optional<double> now_serial, bool redo, std::optional<uint64_t> bound_before,
    FunctionRef<Result<EditOutcome, EngineError>(std::vector<uint8_t>)> bound_step);
// The replica holds its bootstrap alone: nothing written, nothing taken in.
bool pristine(const WorkbookState& state);
// The same from the live document's state vector and deleted length.
bool pristine(const WorkbookState& state, const ydoc::StateVector& sv, uint64_t deleted);
// After a projection: the local histories and the source records no longer describe the sheets.
void forget_local_records(WorkbookState& state);
// The model now leaves out `left_out`: those it did not leave out before are reported among the
// dropped updates with `update`, the update that brought them.
void note_left_out(WorkbookState& state, std::vector<authority::LeftOutEntry> left_out,
                   std::span<const uint8_t> update);

// Why an update waiting for `missing` (per client, the clock whose arrival lets it go on) can
// never integrate: it waits for a clock only a refused update held.
std::optional<authority::Error> blocked_by_refusal(const WorkbookState& state, const ydoc::StateVector& missing);
// Notes the first clock of each client the update holds beyond the document's: no later update
// can get past it unless this one comes again and is taken in.
void note_refused(WorkbookState& state, std::span<const uint8_t> update);
// Room in the queue for one more update of that many bytes: CollaborationPendingUpdatesTooMany,
// CollaborationDataTooLarge.
Result<void, EngineError> check_queue_room(const WorkbookState& state, size_t update_bytes);
// Whether retrying the queue could do anything now: a queued update's wait is over, or it waits
// on a clock only a refused update held (the retry then drops it).
bool queue_may_move(const WorkbookState& state);
// The same once the document's state vector is `sv`.
bool queue_may_move(const WorkbookState& state, const ydoc::StateVector& sv);
// Removes the first queued update equal to `update`, as a call that brings it again does.
void unqueue(WorkbookState& state, std::span<const uint8_t> update);

// The whole road of Workbook.apply_update. Runs without the interpreter lock. `short_road`, when
// given, tells whether the update was applied in place.
Result<EditOutcome, EngineError> apply_remote_update(WorkbookState& state, std::span<const uint8_t> update,
                                                     std::optional<double> now_serial, bool* short_road = nullptr);


}  // namespace workbook
}  // namespace qx

// Remote updates: a peer's update tried on a private copy of the shared document, checked
// against the frozen structure and the collaboration limits, queued while it cannot integrate
// yet, projected onto the live document and the workbook, and the queue retried after it.
//
// The long road rebuilds a copy of the whole document for every trial and recalculates the
// whole workbook for every projection. An update that only writes and removes entries of the
// active sheets' cell and style maps is worked out on the live document instead, without
// changing it, and projected onto the cells it touches, recalculating what depends on them
// (remote_in_place.cpp); both roads give the same answers, documents, workbooks and events.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "collab/authored_state.h"
#include "core/error.h"
#include "core/outcome.h"
#include "model/workbook.h"
#include "ydoc/update.h"

namespace qx {

struct WorkbookState;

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
  // The live document's whole state the trial started from, to put the document back should the
  // projection fail once the delta is in.
  std::shared_ptr<const std::vector<uint8_t>> live_state;
};

// Changes nothing. `live_state`, when given, is the live document's whole state already encoded.
Result<RemoteTrial, EngineError> trial_remote_update(WorkbookState& state, std::span<const uint8_t> update,
                                                     std::shared_ptr<const std::vector<uint8_t>> live_state = nullptr);
// Installs a changed trial; a failure leaves the workbook and the document as they were.
Result<EditOutcome, EngineError> project_remote_update(WorkbookState& state, RemoteTrial trial,
                                                       std::optional<double> now_serial);
// Tries every queued update again; whether any was projected. Entries that no longer integrate
// are dropped from the queue and recorded in the state's dropped list.
Result<bool, EngineError> retry_pending_updates(WorkbookState& state, const authority::AuthoredState& snapshot,
                                                std::optional<double> now_serial);

// The outcome of a call: the cells that differ from `before`, with the last calculation's cycles
// and limited cells; applied = false and empty lists when nothing changed.
EditOutcome remote_mutation(const WorkbookState& state, const WorkbookModel& before, bool changed);

// validate_model, then every chart frame pinned where it was or at an anchor that passes the
// anchor checks (InvalidOperation "remote update repins {}: {}").
Result<void, EngineError> validate_remote_model(const WorkbookState& state, const WorkbookModel& model);
// CollaborationDataTooLarge over 67108864 bytes; CollaborativeState over 65536 entries.
Result<void, EngineError> check_collaboration_limits(uint64_t state_len, uint64_t state_vector_entries);

// The short road: the outcome of an update that only writes and removes cells and sizes of the
// active sheets, each write following one its key held, taken into the live document once
// checked; none when the update must take the long road (then nothing has changed). A pristine
// replica leaves an update holding what its document holds to the long road, which may adopt it.
std::optional<Result<EditOutcome, EngineError>> apply_remote_in_place(WorkbookState& state,
                                                                      std::span<const uint8_t> update,
                                                                      std::optional<double> now_serial);
// The replica holds its bootstrap alone: nothing written, nothing taken in.
bool pristine(const WorkbookState& state);
// After a projection: the local histories and the source records no longer describe the sheets.
void forget_local_records(WorkbookState& state);

// The whole road of Workbook.apply_update. Runs without the interpreter lock.
Result<EditOutcome, EngineError> apply_remote_update(WorkbookState& state, std::span<const uint8_t> update,
                                                     std::optional<double> now_serial);


}  // namespace workbook
}  // namespace qx

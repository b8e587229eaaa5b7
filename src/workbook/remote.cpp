/*
 * Takes updates from other replicas into a collaborative workbook. An update the in-place road
 * does not handle is tried on a scratch copy of the live document, or adopted whole when the live
 * one holds only bootstrap content; what passes is then written to the live document and committed
 * with a full recalculation. Updates that wait for clocks the document lacks are queued in
 * `state.collab` and retried after later updates, from the front again whenever one goes in. Those
 * that fail are dropped with their reason, and the clocks they held are noted as refused, so that
 * whatever depends on them is refused instead of waiting forever.
 */
#include "workbook/remote.h"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <utility>

#include "authority/bind.h"
#include "authority/bootstrap_replica.h"
#include "authority/checked_update.h"
#include "authority/hydrate.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "base/text.h"
#include "workbook/bootstrap.h"
#include "workbook/change.h"
#include "workbook/commit.h"
#include "workbook/edit.h"
#include "workbook/headers.h"
#include "workbook/listeners.h"
#include "workbook/prepare.h"
#include "workbook/recalc_entry.h"
#include "workbook/sheets.h"
#include "workbook/state.h"
#include "workbook/validate.h"
#include "workbook/view_cache.h"
#include "recalc/engine.h"
#include "ydoc/doc.h"
#include "ydoc/forecast.h"

namespace qx {

// A left-out entry speaks first, naming its map, its key and, where there is one, its sheet.
// Otherwise `reason` holds one of two error types, so the `std::get` is reached only when it is an
// EngineError.
std::string DroppedUpdate::reason_text() const {
  if (left_out)
    return std::string(left_out->map) + " entry " + text::shown(left_out->key) +
           (left_out->sheet.empty() ? "" : " of sheet " + text::shown(left_out->sheet)) + " left out: " +
           left_out->reason.message();
  if (const auto* e = std::get_if<authority::Error>(&reason)) return e->message();
  return engine_error::display(std::get<EngineError>(reason));
}

}  // namespace qx

namespace qx::workbook {

namespace {

using authority::AuthoredState;
using authority::Replica;

// Wraps a fault of the model as a collaboration error, keeping the original error as its cause.
EngineError invalid_model(EngineError e) {
  return EngineError{EngineError::CollaborativeState{{}, std::make_shared<const EngineError>(std::move(e))}};
}

authority::Error entries_over_limit(uint64_t entries) {
  return authority::Error::with(authority::ErrorKind::StateVectorTooLong, entries, kMaxStateVectorEntries);
}

// Must agree with empty_update below, which writes these same two bytes. The trial relies on this
// test to see that nothing of a pending update could integrate.
bool is_empty_update(std::span<const uint8_t> u) { return u.size() == 2 && u[0] == 0 && u[1] == 0; }

std::vector<uint8_t> empty_update() { return {0, 0}; }

// A replica around `doc` with the live one's base and sheet counter and empty histories.
Replica replica_around(const WorkbookState& state, std::shared_ptr<ydoc::Doc> doc) {
  Replica r;
  r.document = std::move(doc);
  r.base = state.collab.replica().base;
  r.next_sheet_serial = state.collab.replica().next_sheet_serial;
  return r;
}

// The copy starts without content but with the live document's client id, masked to the permitted
// range, and its collection setting. The caller applies a state to it.
std::shared_ptr<ydoc::Doc> fresh_document(const WorkbookState& state) {
  const ydoc::Doc& live = *state.collab.replica().document;
  return std::make_shared<ydoc::Doc>(live.client_id() & ydoc::kMaxClientId, ydoc::DocOptions{live.gc_enabled()});
}

// Binding with the working model as the reference, so that a cell keeps its own format index
// where its format is still that of the index (as the open and the local road bind).
Result<authority::BoundState, EngineError> bind(const WorkbookState& state, const ydoc::Doc& doc, bool strict) {
  auto bound = authority::bind_authored_state(doc, *state.collab.replica().base, strict, &state.content.model());
  if (!bound) return Err{state_error(std::move(bound).error())};
  return std::move(bound).value();
}

// Puts the live document back to `whole` (its whole state before a failed projection). The
// deleted content the undo manager keeps is in that state; it is taken in without collecting it.
Result<void, EngineError> restore_document(WorkbookState& state, std::span<const uint8_t> whole) {
  // Built aside and swapped in at the end, so a failure to apply leaves the live document in
  // place. Collection is off while the state goes in and takes the live setting only afterwards.
  auto doc = std::make_shared<ydoc::Doc>(state.collab.replica().document->client_id(), ydoc::DocOptions{false});
  if (auto applied = authority::apply_update_hydrating(*doc, whole); !applied)
    return Err{state_error(std::move(applied).error())};
  doc->set_gc(state.collab.replica().document->gc_enabled());
  state.collab.mutable_replica().document = std::move(doc);
  // The recorded size bound described the document just replaced.
  state.collab.mutable_state_size().reset();
  return {};
}

}  // namespace

void note_left_out(WorkbookState& state, std::vector<authority::LeftOutEntry> left_out,
                   std::span<const uint8_t> update) {
  // Only entries absent from the previous record are reported, so one that stays left out is not
  // reported at each update. The record is replaced last because the comparison reads it; an entry
  // that binds again and later fails is therefore reported anew.
  const auto& was = state.collab.left_out();
  for (const authority::LeftOutEntry& e : left_out)
    if (std::find(was.begin(), was.end(), e) == was.end())
      state.collab.mutable_dropped_updates().push_back(DroppedUpdate{{update.begin(), update.end()}, e.reason, e});
  state.collab.mutable_left_out() = std::move(left_out);
}

void forget_local_records(WorkbookState& state) {
  state.history.clear();
  // `source_cells` and `position_maps` run in parallel, one place per sheet, so the size of the
  // first bounds the index into both.
  for (size_t i = 0; i < state.content.sheet_origins().source_cells.size(); ++i) {
    state.content.mutable_sheet_origins().source_cells[i] = SourceCellMap{};
    state.content.mutable_sheet_origins().position_maps[i].reset();
  }
}

// ---- the checks

Result<void, EngineError> check_collaboration_limits(uint64_t state_len, uint64_t state_vector_entries) {
  // Both limits are inclusive: a state of exactly kMaxCollaborationBytes passes. Size is tested
  // first and is the error given when both limits are exceeded.
  if (state_len > kMaxCollaborationBytes)
    return Err{EngineError{EngineError::CollaborationDataTooLarge{state_len, kMaxCollaborationBytes}}};
  if (state_vector_entries > kMaxStateVectorEntries) return Err{state_error(entries_over_limit(state_vector_entries))};
  return {};
}

Result<void, EngineError> validate_remote_model(const WorkbookState& state, const WorkbookModel& model) {
  QX_CHECK(validate_model(model));
  for (const Sheet& sheet : model.sheets)
    for (const ChartFrame& frame : sheet.chart_frames) {
      // The key is the drawing, "#" and the anchor's index, so drawing "d" with index 2 is looked
      // up as "d#2". An anchor equal to its pinned one passes even if anchor_fault would object to
      // it; one that is moved or not pinned must have no fault.
      auto pinned = state.content.pinned_chart_anchors().find(frame.drawing + "#" + std::to_string(frame.anchorIndex));
      if (pinned != state.content.pinned_chart_anchors().end() && pinned->second.eq(frame.anchor)) continue;
      if (auto fault = anchor_fault(frame.anchor))
        return Err{EngineError{EngineError::InvalidOperation{InvalidOperationKind::RemoteUpdateRepins, frame.part, 0, *fault}}};
    }
  return {};
}

// ---- the trial

Result<RemoteTrial, EngineError> trial_remote_update(WorkbookState& state, std::span<const uint8_t> update,
                                                     std::shared_ptr<const std::vector<uint8_t>> live_state) {
  // Decoded under the limits for remote input before any document is built or encoded.
  auto decoded = authority::decode_update_checked(update, authority::remote_update_limits(update));
  if (!decoded) return Err{update_error(std::move(decoded).error())};
  const ydoc::Doc& live = *state.collab.replica().document;
  // The live clocks and deleted length are the baseline for the whole trial: the delta is encoded
  // against them and `changed` is judged by them.
  const ydoc::StateVector live_sv = live.read().state_vector();
  const uint64_t live_deleted = live.read().deleted_length();
  // A caller trying several updates may pass the encoding in to avoid repeating it. It must be
  // that of the live document as it now stands.
  if (!live_state) live_state = std::make_shared<const std::vector<uint8_t>>(authority::state_as_update(live));

  // Everything from here on writes to this copy only. The live document and model are just read,
  // so an error returned by the trial needs no undoing.
  std::shared_ptr<ydoc::Doc> doc = fresh_document(state);
  if (auto hydrated = authority::apply_update_hydrating(*doc, *live_state); !hydrated)
    return Err{state_error(std::move(hydrated).error())};
  {
    // The scope ends the write transaction before the document is read for what is still pending.
    auto t = doc->write(ydoc::Origin::text(authority::kOriginRemote));
    if (auto applied = t.apply(std::move(decoded).value()); !applied) return Err{update_error(applied.error())};
  }
  Replica trial = replica_around(state, doc);
  const bool pending = doc->read().has_pending();
  // While parts are missing, a hydration failure is not held against the update: the document may
  // be incomplete. Whether it can be used is then decided by binding it below.
  if (auto hydrated = authority::hydrate_document(*doc, *trial.base); !hydrated && !pending)
    return Err{state_error(std::move(hydrated).error())};

  RemoteTrial out;
  out.pending = pending;
  if (pending) {
    auto t = doc->read();
    out.missing = t.pending_missing();
    // `waits` adds the waiting deletions to the missing structs and keeps the lowest clock for
    // each client. With client 7 missing at clock 12 and a waiting deletion from clock 9,
    // `missing` keeps 12 and `waits` says 9.
    out.waits = out.missing;
    const ydoc::DeleteSet waiting = t.pending_delete_set();
    for (const auto& [client, ranges] : waiting.clients())
      for (const auto& r : ranges) {
        auto [at, fresh] = out.waits.try_emplace(client, r.clock);
        if (!fresh) at->second = std::min(at->second, r.clock);
      }
  }
  out.live_state = std::move(live_state);
  ydoc::StateVector trial_sv;
  uint64_t trial_deleted = 0;
  {
    auto t = doc->read();
    out.state_len = t.encode_state_as_update().size();
    // Only what the live document lacks. This delta, not the update as received, is what the
    // projection later writes.
    out.delta = t.encode_state_as_update(live_sv);
    trial_sv = t.state_vector();
    trial_deleted = t.deleted_length();
  }
  out.state_vector_len = trial_sv.size();

  // Changed: the state vector moved, or (an update that only deletes) the workbook differs. A
  // deletion the workbook cannot see (a cell pointed at a format equal to none) still changes the
  // document, which must keep it as every peer does.
  auto change_rule = [&](authority::BoundState bound) -> Result<void, EngineError> {
    out.changed = trial_sv != live_sv || trial_deleted != live_deleted;
    // Equal clocks and equal deleted length do not settle it, so the live document is bound too
    // and the two results compared. The second binding is made only in this case.
    if (!out.changed) {
      authority::BoundState now = QX_TRY(bind(state, live, true));
      out.changed = !(bound.model.eq(now.model) && bound.authored.eq(now.authored));
    }
    out.model = std::move(bound.model);
    out.authored = std::move(bound.authored);
    out.left_out = std::move(bound.left_out);
    return {};
  };
  auto unchanged_live = [&]() -> Result<void, EngineError> {
    authority::BoundState now = QX_TRY(bind(state, live, true));
    out.model = std::move(now.model);
    out.authored = std::move(now.authored);
    out.left_out = std::move(now.left_out);
    out.changed = false;
    return {};
  };
  // With nothing pending, a document that does not bind fails the trial. With parts pending, an
  // empty delta or a failed binding only means no change yet: the live model stands in, and the
  // update can wait for the rest.
  if (!pending) {
    authority::BoundState bound = QX_TRY(bind(state, *doc, true));
    QX_CHECK(change_rule(std::move(bound)));
  } else if (is_empty_update(out.delta)) {
    QX_CHECK(unchanged_live());
  } else if (auto bound = bind(state, *doc, true); !bound) {
    QX_CHECK(unchanged_live());
  } else {
    QX_CHECK(change_rule(std::move(bound).value()));
  }
  // Nothing will be written to the live document, so the delta is emptied and the entry count
  // checked below is the live one. `state_len` stays as measured on the trial.
  if (pending && !out.changed) {
    out.delta = empty_update();
    out.state_vector_len = live_sv.size();
  }
  QX_CHECK(check_collaboration_limits(out.state_len, out.state_vector_len));
  if (auto valid = validate_remote_model(state, out.model); !valid)
    return Err{invalid_model(std::move(valid).error())};
  const auto& was = state.collab.left_out();
  // The update's bytes are kept only when an entry is newly left out, as note_left_out copies them
  // only into the records of such entries.
  if (std::any_of(out.left_out.begin(), out.left_out.end(),
                  [&](const auto& e) { return std::find(was.begin(), was.end(), e) == was.end(); }))
    out.update.assign(update.begin(), update.end());
  return out;
}

// ---- the projection

Result<EditOutcome, EngineError> project_remote_update(WorkbookState& state, RemoteTrial trial,
                                                       std::optional<double> now_serial) {
  // No change is a success with an empty outcome: nothing is written, committed or recalculated.
  if (!trial.changed) return EditOutcome{};
  // The delta was encoded here by the trial, so it is read under the limits for the program's own
  // updates.
  auto decoded = authority::decode_update_checked(trial.delta, authority::own_update_limits(trial.delta));
  if (!decoded) return Err{update_error(std::move(decoded).error())};
  // Must be taken before the write below, since restore_document needs the state as it was if
  // applying fails part way.
  if (!trial.live_state)
    trial.live_state =
        std::make_shared<const std::vector<uint8_t>>(authority::state_as_update(*state.collab.replica().document));
  // Read before the delta goes in, because the document will have moved on by the time `record`
  // uses it.
  const std::optional<uint64_t> bound_before = current_state_bound(state);
  Result<void, ydoc::Error> applied;
  {
    auto t = state.collab.replica().document->write(ydoc::Origin::text(authority::kOriginRemote));
    applied = t.apply(std::move(decoded).value());
  }
  if (!applied) {
    // The transaction has committed what it took in before the failure: the document must not
    // keep it while the workbook does not.
    QX_CHECK(restore_document(state, *trial.live_state));
    return Err{update_error(applied.error())};
  }

  // The model before the commit, needed to carry arrays and headers over and, at the end, to find
  // the changed cells.
  WorkbookModel previous = state.content.model().share();
  // Taken now because `write` moves the delta out before `record` needs its size.
  const size_t delta_bytes = trial.delta.size();
  std::vector<CellAddress> typed;
  auto write = [&]() -> Result<CommitWrite, EngineError> {
    CommitWrite out;
    WorkbookModel model = std::move(trial.model);
    // Filled here and read by `recalc`, so `write` must run first. Where these cells hold content
    // inside an array's range, recalculate_all treats them as the user's and they block the array.
    typed = carry_arrays(previous.sheets, model.sheets).typed;
    follow_document_headers(state, model, previous);
    out.model = std::move(model);
    out.bound = true;
    out.update = std::move(trial.delta);
    return out;
  };
  auto record = [&] {
    forget_local_records(state);
    note_left_out(state, std::move(trial.left_out), trial.update);
    authority::clear_sheet_order_history(state.collab.mutable_replica().sheet_order);
    // The trial document collected deleted content the live one keeps for its undo manager: its
    // length is no bound, but the state grows by at most what the delta carries.
    if (bound_before) grow_state_bound(state, *bound_before, delta_bytes);
    else state.collab.mutable_state_size().reset();
  };
  auto recalc = [&] { return recalculate_all(state, now_serial, typed); };
  auto outcome = [&](RecalcReport& report) {
    // Compared after the recalculation, so the list holds both the cells the update wrote and the
    // formulas whose results moved. The last calculation gets the same list.
    std::vector<CellAddress> changed = diff_sheet_cells(previous, state.content.model());
    state.calc.mutable_last_calculation().changed = changed;
    return EditOutcome{true, std::move(changed), report.cycles, report.limited};
  };
  return commit(state, rebound_steps(write, record, recalc, outcome));
}

// ---- one call

namespace {

// What one apply_update call carries from step to step.
struct RemoteCall {
  // The authored state as the call began, held by reference, so it must outlive the call. Retried
  // updates are compared with its structure.
  const AuthoredState& snapshot;
  std::optional<double> now_serial;
};

}  // namespace

void note_refused(WorkbookState& state, std::span<const uint8_t> update) {
  // Read as far as its bytes go, whatever it holds: an update refused for its content or its
  // counts still holds clocks that later updates of its peer wait for.
  authority::UpdateDecodeLimits limits = authority::own_update_limits(update);
  limits.every_content_kind = true;
  auto decoded = authority::decode_update_checked(update, limits);
  // Bytes that cannot be decoded name no clocks, so nothing is recorded.
  if (!decoded) return;
  const ydoc::StateVector sv = state.collab.replica().document->read().state_vector();
  for (const auto& [client, blocks] : decoded->clients) {
    const auto at = sv.find(client);
    const uint32_t have = at == sv.end() ? 0 : at->second;
    for (const ydoc::Block& b : blocks) {
      // `have` is the first clock the document lacks. With `have` 5, a block of length 2 at clock
      // 3 ends at 5 and is passed over; one of length 4 reaches past it, and 5 is recorded as
      // refused.
      if (b.kind == ydoc::Block::Kind::Skip || b.id.clock + b.len <= have) continue;
      const uint32_t first = std::max(b.id.clock, have);
      auto [it, fresh] = state.collab.mutable_refused_clocks().try_emplace(client, first);
      // Each client keeps its lowest refused clock, as everything after it depends on it. The
      // `break` relies on a client's blocks coming in clock order, so the first one found is the
      // lowest.
      if (!fresh) it->second = std::min(it->second, first);
      break;
    }
  }
}

namespace {

// Forgets the refused clocks the document has since taken in.
void forget_integrated_refusals(WorkbookState& state) {
  if (state.collab.refused_clocks().empty()) return;
  const ydoc::StateVector sv = state.collab.replica().document->read().state_vector();
  // A state vector gives the next clock expected, so refused clock 5 is held only once the entry
  // reaches 6.
  std::erase_if(state.collab.mutable_refused_clocks(), [&](const auto& e) {
    const auto at = sv.find(e.first);
    return at != sv.end() && at->second > e.second;
  });
}

// Why a pending trial can never integrate: it waits for a clock only a refused update held, for
// one of its structs or a deletion.
std::optional<authority::Error> trial_blocked(const WorkbookState& state, const RemoteTrial& trial) {
  if (!trial.pending) return std::nullopt;
  return blocked_by_refusal(state, trial.waits);
}

}  // namespace

std::optional<authority::Error> blocked_by_refusal(const WorkbookState& state, const ydoc::StateVector& missing) {
  if (state.collab.refused_clocks().empty()) return std::nullopt;
  // A client's clocks integrate in order, so a refused clock at or below a missing one stands in
  // its way until the document holds it. With clock 9 refused and 12 missing, a document at 9 is
  // blocked, but one at 10 has taken the refused clock in. A refusal at 15 does not block 12.
  const ydoc::StateVector sv = state.collab.replica().document->read().state_vector();
  for (const auto& [client, clock] : missing) {
    const auto refused = state.collab.refused_clocks().find(client);
    if (refused == state.collab.refused_clocks().end() || refused->second > clock) continue;
    const auto have = sv.find(client);
    if (have == sv.end() || have->second <= refused->second)
      return authority::Error::with(authority::ErrorKind::RefusedDependency, client, refused->second);
  }
  return std::nullopt;
}

// Counts the incoming update along with the queue, in number and in bytes, and must be called
// before it is added. The byte total stops at the largest value instead of wrapping, so an
// overflow still exceeds the limit.
Result<void, EngineError> check_queue_room(const WorkbookState& state, size_t update_bytes) {
  const auto& queue = state.collab.pending_updates();
  if (queue.size() >= kMaxPendingUpdates)
    return Err{EngineError{EngineError::CollaborationPendingUpdatesTooMany{queue.size() + 1, kMaxPendingUpdates}}};
  uint64_t total = update_bytes;
  for (const auto& q : queue)
    total = total > std::numeric_limits<uint64_t>::max() - q.update.size() ? std::numeric_limits<uint64_t>::max()
                                                                           : total + q.update.size();
  if (total > kMaxCollaborationBytes) return Err{EngineError{EngineError::CollaborationDataTooLarge{total, kMaxCollaborationBytes}}};
  return {};
}

namespace {

void drop_queued(WorkbookState& state, size_t i, std::variant<authority::Error, EngineError> reason) {
  // The bytes are moved out before the entry is removed, and note_refused reads them before the
  // record is moved away. Later entries shift down, so a caller that drops entry `i` must not
  // advance `i`.
  DroppedUpdate dropped{std::move(state.collab.pending_updates()[i].update), std::move(reason), {}};
  state.collab.remove_pending(i);
  note_refused(state, dropped.update);
  state.collab.mutable_dropped_updates().push_back(std::move(dropped));
}

Result<bool, EngineError> retry_queue(WorkbookState& state, RemoteCall& call, RunBefore* run = nullptr) {
  bool projected = false;
  // The live document's encoding, shared by successive trials. It is reset whenever something is
  // applied, since it would then describe an older document.
  std::shared_ptr<const std::vector<uint8_t>> encoded;
  size_t i = 0;
  while (i < state.collab.pending_updates().size()) {
    // A copy, because the entry may be removed while these bytes are still in use.
    const std::vector<uint8_t> bytes = state.collab.pending_updates()[i].update;
    std::optional<ydoc::WaitForecast> waits;
    // An empty result means the in-place road does not take this update, and the full trial below
    // does. An error it returns ends the whole retry.
    if (auto done = retry_in_place(state, bytes, call.now_serial, waits, run)) {
      if (!*done) return Err{std::move(*done).error()};
      if (waits) {
        // Its deletions of what the document now holds may have gone in: the queue starts again.
        const bool applied = (*done)->applied;
        if (auto blocked = blocked_by_refusal(state, waits->waits)) {
          drop_queued(state, i, std::move(*blocked));
        } else {
          state.collab.mutable_pending_updates()[i].waits = std::move(waits->waits);
          // Still waiting and nothing gained: go on to the next entry. If something was applied,
          // `i` goes back to the front below, as earlier entries may now integrate.
          if (!applied) ++i;
        }
        if (applied) {
          projected = true;
          i = 0;
          encoded.reset();
        }
        continue;
      }
      // No waits left: the update is finished with and leaves the queue, whether or not it changed
      // anything.
      state.collab.remove_pending(i);
      if ((*done)->applied) {
        projected = true;
        i = 0;
        encoded.reset();
      }
      continue;
    }
    // The projection below replaces the whole model, which notes of single cells cannot describe,
    // so the model before the run is rebuilt once, before the first trial.
    if (run && !run->model) run->keep_model(state.content.model());
    if (!encoded)
      encoded =
          std::make_shared<const std::vector<uint8_t>>(authority::state_as_update(*state.collab.replica().document));
    auto trial = trial_remote_update(state, bytes, encoded);
    if (!trial) {
      drop_queued(state, i, std::move(trial).error());
      continue;
    }
    if (!trial->authored.same_structure(call.snapshot)) {
      drop_queued(state, i, EngineError{EngineError::CollaborativeStructureChanged{}});
      continue;
    }
    std::optional<authority::Error> blocked = trial_blocked(state, *trial);
    // Stored before the projection moves the trial away; queue_may_move later reads these waits to
    // tell whether a retry is worthwhile.
    if (trial->pending) state.collab.mutable_pending_updates()[i].waits = trial->waits;
    if (trial->pending && !trial->changed) {
      if (blocked) drop_queued(state, i, std::move(*blocked));
      else ++i;
      continue;
    }
    // A complete update leaves the queue before it is projected. One that integrates in part stays
    // for its remainder, unless it is blocked, in which case it is dropped after the projection
    // and the part that went in is kept.
    if (!trial->pending)
      state.collab.remove_pending(i);
    auto outcome = project_remote_update(state, std::move(trial).value(), call.now_serial);
    if (!outcome) return Err{std::move(outcome).error()};
    if (blocked) drop_queued(state, i, std::move(*blocked));
    projected = true;
    i = 0;
    encoded.reset();
  }
  return projected;
}

// Adoption of a peer's whole document by a replica that holds nothing but its bootstrap content:
// none when it declines.
Result<std::optional<EditOutcome>, EngineError> adopt(WorkbookState& state, std::span<const uint8_t> update,
                                                      const AuthoredState& snapshot, const WorkbookModel& before,
                                                      std::optional<double> now_serial) {
  using Declined = std::optional<EditOutcome>;
  std::shared_ptr<ydoc::Doc> doc = fresh_document(state);
  auto decoded = authority::decode_update_checked(update, authority::remote_update_limits(update));
  // Declining leaves the workbook untouched, and apply_update_once then sends the same update
  // through the ordinary trial, which reports any error. This covers updates that do not decode,
  // do not apply or lack the expected roots and metadata.
  if (!decoded) return Declined{};
  {
    auto t = doc->write(ydoc::Origin::text(authority::kOriginHydrate));
    if (!t.apply(std::move(decoded).value())) return Declined{};
  }
  Replica candidate = replica_around(state, doc);
  {
    auto t = doc->read();
    if (!authority::check_document_roots(t)) return Declined{};
    std::optional<ydoc::MapRef> meta = t.find_map(authority::kRootMeta);
    static constexpr std::string_view kMetaKeys[] = {authority::kBaseFingerprintKey, authority::kSchemaVersionKey,
                                                     authority::kStructureGenerationKey};
    if (!meta || !authority::check_map_keys(t, *meta, kMetaKeys, {}, "workbook metadata")) return Declined{};
  }
  // From here on the update counts as a whole document, so a failure is returned as an error and
  // no longer declined.
  if (auto hydrated = authority::hydrate_document(*doc, *candidate.base); !hydrated)
    return Err{state_error(std::move(hydrated).error())};
  // The strict binding only adds checks to the plain ones, which bind the same state: one
  // binding stands for the three.
  authority::BoundState bound = QX_TRY(bind(state, *doc, true));
  const AuthoredState& a = bound.authored;
  // Adoption may bring in cell content but not another structure: sheets, names, panes, links,
  // chart frames and merges must equal those held at the start.
  if (a.sheet_keys != snapshot.sheet_keys || a.sheet_names != snapshot.sheet_names ||
      a.freeze_panes != snapshot.freeze_panes || a.hyperlinks != snapshot.hyperlinks ||
      a.chart_frames != snapshot.chart_frames || a.merges != snapshot.merges)
    return Err{EngineError{EngineError::CollaborativeStructureChanged{}}};
  WorkbookModel model = std::move(bound.model);
  const std::vector<CellAddress> typed = carry_arrays(state.content.model().sheets, model.sheets).typed;
  if (auto valid = validate_remote_model(state, model); !valid) return Err{invalid_model(std::move(valid).error())};
  std::vector<uint8_t> whole = authority::state_as_update(*doc);
  QX_CHECK(check_collaboration_limits(whole.size(), doc->read().state_vector().size()));

  candidate.sheet_order = {};
  const size_t whole_bytes = whole.size();
  auto write = [&]() -> Result<CommitWrite, EngineError> {
    CommitWrite out;
    // The live replica is replaced only here, after the binding, validation and limits have
    // passed, so a refusal before this leaves it as it was.
    state.collab.mutable_replica() = std::move(candidate);
    follow_document_headers(state, model, before);
    out.model = std::move(model);
    out.bound = true;
    out.update = std::move(whole);
    return out;
  };
  auto record = [&] {
    state.collab.mutable_authored() = std::move(bound.authored);
    note_left_out(state, std::move(bound.left_out), update);
    // The queue and the proposals belonged to the replaced document and go with it.
    state.collab.mutable_pending_updates().clear();
    state.proposals.clear();
    forget_local_records(state);
    {
      auto t = state.collab.replica().document->read();
      // The size bound starts afresh from the exact length of the adopted state, read before
      // `write` moved the bytes away.
      state.collab.mutable_state_size() =
          WorkbookCollaboration::StateSizeBound{t.state_vector(), t.deleted_length(), whole_bytes};
    }
    state.version.set_identity(new_identity());
  };
  auto recalc = [&] { return recalculate_all(state, now_serial, typed); };
  auto outcome = [&](RecalcReport& report) {
    state.calc.mutable_last_calculation().changed = diff_sheet_cells(before, state.content.model());
    return EditOutcome{true, state.calc.last_calculation().changed, report.cycles, report.limited};
  };
  // Adopting a peer's document is no change of this workbook's own: the version is not counted.
  CommitSteps commit_steps = rebound_steps(write, record, recalc, outcome);
  commit_steps.count_version = false;
  EditOutcome out = QX_TRY(commit(state, commit_steps));
  return Declined{std::move(out)};
}

}  // namespace

Result<bool, EngineError> retry_pending_updates(WorkbookState& state, const AuthoredState& snapshot,
                                                std::optional<double> now_serial, RunBefore* run) {
  RemoteCall call{snapshot, now_serial};
  return retry_queue(state, call, run);
}

void RunBefore::note(const CellAddress& a, const Cell* held) {
  // The first note of a cell wins, so a cell written several times in a run keeps what it held
  // before the run. An empty optional records that there was no cell.
  cells.try_emplace(std::tuple(a.sheet, a.cell.row, a.cell.col), held ? std::optional<Cell>(*held) : std::nullopt);
}

void RunBefore::keep_model(const WorkbookModel& now) {
  // Starts from the model as it stands and undoes the noted cells. A cell noted with 5 that now
  // holds 7 gets 5 back, and one noted as absent is erased.
  model = now.share();
  for (const auto& [at, held] : cells) {
    const auto& [sheet, row, col] = at;
    if (held) model->sheets[sheet].cells.insert_or_assign(CellPos{row, col}, *held);
    else model->sheets[sheet].cells.erase(CellPos{row, col});
  }
}

bool pristine(const WorkbookState& state) {
  auto t = state.collab.replica().document->read();
  return pristine(state, t.state_vector(), t.deleted_length());
}

bool pristine(const WorkbookState& state, const ydoc::StateVector& sv, uint64_t deleted) {
  // Exactly one client, the bootstrap one, and nothing deleted. A document without any client does
  // not count as pristine.
  return sv.size() == 1 && (sv.begin()->first & ydoc::kMaxClientId) == state.collab.replica().base->bootstrap_id &&
         deleted == 0;
}

EditOutcome remote_mutation(const WorkbookState& state, const WorkbookModel& before, bool changed) {
  if (!changed) return EditOutcome{};
  // Compares the ends of the whole call, so several projections in a row yield one list of changed
  // cells; the cycles and limited cells are those of the last calculation.
  return EditOutcome{true, diff_sheet_cells(before, state.content.model()), state.calc.last_calculation().cycles,
                     state.calc.last_calculation().limited};
}

namespace {

Result<EditOutcome, EngineError> apply_update_once(WorkbookState& state, std::span<const uint8_t> update,
                                                   std::optional<double> now_serial, bool* short_road) {
  // When the in-place road gives an answer, even an error, that answer is final and the steps
  // below are not run.
  if (auto in_place = apply_remote_in_place(state, update, now_serial)) {
    if (short_road) *short_road = true;
    return std::move(*in_place);
  }
  const bool fresh = pristine(state);
  // A copy, since projections replace the authored state while the retry at the end still compares
  // with the structure the call began with.
  const AuthoredState snapshot = *state.collab.authored();
  auto& queue = state.collab.mutable_pending_updates();
  // The same bytes may already be waiting from an earlier call; removing them keeps the update
  // from being queued twice.
  unqueue(state, update);
  const WorkbookModel before = state.content.model().share();

  if (fresh) {
    auto adopted = adopt(state, update, snapshot, before, now_serial);
    if (!adopted) return Err{std::move(adopted).error()};
    if (*adopted) return std::move(**adopted);
  }

  bool changed = false;
  {
    RemoteTrial trial = QX_TRY(trial_remote_update(state, update));
    if (!trial.authored.same_structure(snapshot)) return Err{EngineError{EngineError::CollaborativeStructureChanged{}}};
    std::optional<authority::Error> blocked = trial_blocked(state, trial);
    // Nothing new integrates and the rest never can, so the update is refused outright instead of
    // being queued.
    if (blocked && !trial.changed) return Err{update_error(std::move(*blocked))};
    ydoc::StateVector waits = trial.waits;
    if (trial.pending) {
      // Checked before the projection, so an update that finds no room in the queue is refused
      // before any part of it is applied.
      QX_CHECK(check_queue_room(state, update.size()));
      if (trial.changed) {
        QX_CHECK(project_remote_update(state, std::move(trial), now_serial));
        changed = true;
      }
      if (blocked) {
        // What integrated stays; the rest never can.
        note_refused(state, update);
        state.collab.mutable_dropped_updates().push_back(DroppedUpdate{{update.begin(), update.end()}, std::move(*blocked), {}});
      } else {
        queue.push_back(PendingUpdate{{update.begin(), update.end()}, std::move(waits)});
      }
    } else {
      auto outcome = QX_TRY(project_remote_update(state, std::move(trial), now_serial));
      changed = outcome.applied;
    }
  }
  // What has just gone in may supply the clocks that queued updates wait for.
  const bool retried = QX_TRY(retry_pending_updates(state, snapshot, now_serial));
  changed = changed || retried;
  return remote_mutation(state, before, changed);
}

}  // namespace

bool queue_may_move(const WorkbookState& state) {
  if (state.collab.pending_updates().empty()) return false;
  return queue_may_move(state, state.collab.replica().document->read().state_vector());
}

bool queue_may_move(const WorkbookState& state, const ydoc::StateVector& sv) {
  if (state.collab.pending_updates().empty()) return false;
  // With client 7 waited for at clock 9, a state vector entry of 10 holds it and one of 9 does
  // not.
  auto holds = [&](uint64_t client, uint32_t clock) {
    const auto at = sv.find(client);
    return at != sv.end() && at->second > clock;
  };
  for (const PendingUpdate& q : state.collab.pending_updates())
    for (const auto& [client, clock] : q.waits) {
      if (holds(client, clock)) return true;
      const auto refused = state.collab.refused_clocks().find(client);
      // A refused clock that the document still lacks also makes a retry worthwhile: the entry
      // cannot integrate and would be dropped.
      if (refused != state.collab.refused_clocks().end() && refused->second <= clock && !holds(client, refused->second))
        return true;
    }
  return false;
}

void unqueue(WorkbookState& state, std::span<const uint8_t> update) {
  auto& queue = state.collab.mutable_pending_updates();
  // Matches on identical bytes and removes the first match only. It returns at once, as the erase
  // shifts the entries being walked.
  for (size_t i = 0; i < queue.size(); ++i)
    if (std::equal(update.begin(), update.end(), queue[i].update.begin(), queue[i].update.end())) {
      queue.erase(queue.begin() + static_cast<long>(i));
      return;
    }
}

Result<EditOutcome, EngineError> apply_remote_update(WorkbookState& state, std::span<const uint8_t> update,
                                                     std::optional<double> now_serial, bool* short_road) {
  if (short_road) *short_road = false;
  if (!is_collaborative(state)) return Err{EngineError{EngineError::NotCollaborative{}}};
  // The list of dropped updates then describes this call alone. Refusals the document has since
  // taken in are forgotten next, before they could block the update.
  state.collab.mutable_dropped_updates().clear();
  forget_integrated_refusals(state);
  auto out = apply_update_once(state, update, now_serial, short_road);
  // Whatever the failure, the clocks the update held are recorded, so later updates that depend on
  // them are refused and do not wait in the queue.
  if (!out) note_refused(state, update);
  return out;
}

}  // namespace qx::workbook

/*
 * Runs changes on a replica's document and keeps its undo history in step with them. Between calls
 * the replica owns both stacks; for one step they move into a temporary undo manager, and
 * take_back returns them and releases it. An undo or redo step is encoded as an update and then
 * bound to authored state, while undo_step_keeps_binding forecasts from the top stack item whether
 * the binding would hold. The trial of a staged update works on a copy and involves no stacks.
 */
#include "authority/tracked_update.h"

#include <algorithm>
#include <utility>

#include "authority/checked_update.h"
#include "authority/local_operation.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "authority/undo_manager.h"
#include "ydoc/doc.h"
#include "ydoc/undo.h"

namespace qx::authority {

namespace {

// Tested before the stacks are moved out, so a document without the sheets map fails with both
// still in the replica.
bool has_sheet_map(const ydoc::Doc& doc) { return doc.read().find_map(kRootSheets).has_value(); }

// The stacks go to the manager for one step and come back after it; only the redo stack, which
// a recorded change empties, is kept aside to restore a failed step.
void take_back(Replica& replica, UndoManagerHandle& manager) {
  // Both stacks must be out before the manager is released.
  replica.undo_stack = manager->take_undo_stack();
  replica.redo_stack = manager->take_redo_stack();
  release_undo_manager(manager);
}

}  // namespace

Result<void, AuthorityError> apply_tracked_local_update(Replica& replica, std::span<const uint8_t> update) {
  // Decoding comes first, so malformed bytes fail before the document or the stacks are touched.
  auto decoded = decode_update_checked(update, own_update_limits(update));
  if (!decoded) return Err{update_failure(std::move(decoded).error())};
  if (!has_sheet_map(*replica.document)) return Err{state_failure(Error::of(ErrorKind::MissingSheetMap))};
  // For the undo stack the depth is enough, since a recorded change goes on top: at depth 3, a
  // failed step that left 4 items is cut back to 3.
  const size_t undo_depth = replica.undo_stack.size();
  UndoStack redo_before = clone_undo_stack(replica.redo_stack);
  auto made = new_undo_manager(replica.document, std::move(replica.undo_stack), std::move(replica.redo_stack));
  if (!made) return Err{state_failure(std::move(made).error())};
  UndoManagerHandle manager = std::move(made).value();
  // Keeps the change from merging into the item already on top. The cut back to undo_depth relies
  // on this too, as it can drop a new item but not undo a merge.
  manager->stop_capturing();
  Result<void, ydoc::Error> applied;
  {
    // The transaction has to end inside this block, because the manager records a change when its
    // transaction closes and the stacks are taken back right after.
    auto t = replica.document->write(local_undo_origin(replica.document->client_id()));
    applied = t.apply(std::move(decoded).value());
  }
  take_back(replica, manager);
  if (!applied) {
    replica.undo_stack.resize(undo_depth);
    replica.redo_stack = std::move(redo_before);
    return Err{update_failure(applied.error())};
  }
  return {};
}

Result<std::optional<std::vector<uint8_t>>, AuthorityError> apply_undo_redo_step(Replica& replica, bool redo) {
  // Taken before the step, so that encoding against it afterwards gives what the step added: if
  // the client's clock goes from 10 to 13, the update carries clocks 10 to 12.
  const ydoc::StateVector before = replica.document->read().state_vector();
  if (!has_sheet_map(*replica.document)) return Err{state_failure(Error::of(ErrorKind::MissingSheetMap))};
  auto made = new_undo_manager(replica.document, std::move(replica.undo_stack), std::move(replica.redo_stack));
  if (!made) return Err{state_failure(std::move(made).error())};
  UndoManagerHandle manager = std::move(made).value();
  const bool stepped = redo ? manager->redo() : manager->undo();
  take_back(replica, manager);
  // The stacks are already back in the replica here, so a step with nothing to apply does not lose
  // them.
  if (!stepped) return std::optional<std::vector<uint8_t>>();
  return std::optional<std::vector<uint8_t>>(replica.document->read().encode_state_as_update(before));
}

Result<BoundState, AuthorityError> bind_after_step(const Replica& replica, const WorkbookModel* opened) {
  // The step writes only the sheets: the catalogue reads as it did.
  const CatalogRead* kept = nullptr;
  {
    auto t = replica.document->read();
    kept = bindable_kept_catalog(replica, t);
  }
  // The true asks for the strict checks; rebind_authored_state passes false.
  auto bound = bind_authored_state(*replica.document, *replica.base, true, opened, {}, kept);
  if (!bound) return Err{state_failure(std::move(bound).error())};
  return std::move(bound).value();
}

Result<std::optional<UndoStepResult>, AuthorityError> undo_redo_step(Replica& replica, bool redo,
                                                                     const WorkbookModel* opened) {
  auto update = apply_undo_redo_step(replica, redo);
  if (!update) return Err{std::move(update).error()};
  if (!*update) return std::optional<UndoStepResult>();
  auto bound = bind_after_step(replica, opened);
  // The step stays in the document when binding fails, but its update is not returned. A caller
  // that needs it either way can call the two halves itself.
  if (!bound) return Err{std::move(bound).error()};
  return std::optional<UndoStepResult>(UndoStepResult{std::move(bound).value(), std::move(**update)});
}

bool undo_step_keeps_binding(const Replica& replica, bool redo) {
  // The next step is the item at the back. An empty stack answers false, although such a step
  // would write nothing.
  const UndoStack& stack = redo ? replica.redo_stack : replica.undo_stack;
  if (stack.empty()) return false;
  auto t = replica.document->read();
  const std::optional<ydoc::MapRef> sheets = t.find_map(kRootSheets);
  const std::optional<ydoc::MapRef> formats = t.find_map(kRootCellFormats);
  if (!sheets || !formats) return false;
  const auto writes = ydoc::UndoManager::forecast(t, *sheets, stack.back());
  if (!writes) return false;
  return std::all_of(writes->begin(), writes->end(), [&](const ydoc::UndoEntryWrite& w) {
    // Paths run from the sheets map: sheet, map within the sheet, entry key. A write of a whole
    // sheet has a shorter path and is refused here.
    if (w.path.size() != 3) return false;
    const std::string_view map = w.path[1];
    const std::string& key = w.path[2];
    const bool sizes = map == kColWidthsKey || map == kRowHeightsKey;
    if (map != kContentsKey && map != kStylesKey && !sizes) return false;
    if (!w.value) return true;  // a cell or size without its entry binds
    // The key is checked along with the value, against the grid's column or row count depending on
    // the map.
    if (sizes) return decode_size_entry(key, &*w.value, map == kColWidthsKey ? kGridColumns : kGridRows, map).ok();
    if (!parse_cell_key(key)) return false;
    if (map == kContentsKey) return decode_cell_content(*w.value).ok();
    // A style value must be a string that is a key of the format catalogue, looked up in the same
    // read transaction as the forecast.
    return w.value->kind() == ydoc::Any::Kind::String && formats->get(t, w.value->as_string()).has_value();
  });
}

Result<bool, AuthorityError> apply_untracked_trial(const ydoc::Doc& live, std::span<const uint8_t> base,
                                                   std::span<const uint8_t> staged) {
  ydoc::Doc copy(live.client_id() & ydoc::kMaxClientId);
  // A failure in the base is reported as a state failure, one in the staged bytes as an update
  // failure.
  if (auto hydrated = apply_update_hydrating(copy, base); !hydrated) return Err{state_failure(std::move(hydrated).error())};
  auto decoded = decode_update_checked(staged, own_update_limits(staged));
  if (!decoded) return Err{update_failure(std::move(decoded).error())};
  {
    auto t = copy.write(ydoc::Origin::text(kOriginUntracked));
    if (auto applied = t.apply(std::move(decoded).value()); !applied) return Err{update_failure(applied.error())};
  }
  // An update that depends on absent changes applies without error but stays pending. If the base
  // ends at clock 10 for a client and the staged part starts at 12, the answer is false.
  return !copy.read().has_pending();
}

Result<AuthoredState, AuthorityError> rebind_authored_state(const Replica& replica) {
  auto bound = bind_authored_state(*replica.document, *replica.base, false);
  if (!bound) return Err{state_failure(std::move(bound).error())};
  // Only the authored part is moved out; the rest of the bound state is discarded.
  return std::move(bound->authored);
}

}  // namespace qx::authority

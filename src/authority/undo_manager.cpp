/*
 * Builds an undo manager over the document's root sheet map from two stacks the caller hands in,
 * and takes it down again. Tracked changes are recognised by an origin derived from the document's
 * client id, so edits must carry that same origin to be captured. The manager owns the stacks it
 * is given; clone them first if they are still needed.
 */
#include "authority/undo_manager.h"

#include "authority/schema.h"
#include "ydoc/doc.h"

namespace qx::authority {

uint64_t undo_clock_at(std::chrono::system_clock::time_point t) {
  // A time before the epoch gives a negative count, which the unsigned cast would wrap to a huge
  // value, hence the clamp.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms <= 0 ? 0 : static_cast<uint64_t>(ms);
}

uint64_t undo_clock_now() { return undo_clock_at(std::chrono::system_clock::now()); }

std::array<uint8_t, 8> local_origin_bytes(uint64_t client_id) {
  uint64_t id = client_id & ydoc::kMaxClientId;
  std::array<uint8_t, 8> b{};
  // Fills from the last byte backwards: id 258 ends in 1, 2 after six zeros.
  for (int i = 7; i >= 0; --i, id >>= 8) b[static_cast<size_t>(i)] = static_cast<uint8_t>(id);
  return b;
}

ydoc::Origin local_undo_origin(uint64_t client_id) {
  auto b = local_origin_bytes(client_id);
  return ydoc::Origin::bytes(std::vector<uint8_t>(b.begin(), b.end()));
}

std::string_view local_origin_label(LocalOrigin source) {
  switch (source) {
    case LocalOrigin::User: return kOriginUser;
    case LocalOrigin::Agent: return kOriginAgent;
    case LocalOrigin::Undo: return kOriginUndo;
    case LocalOrigin::Redo: return kOriginRedo;
  }
  // Reached only by a value outside the enumerators.
  return kOriginUser;
}

Result<UndoManagerHandle, Error> new_undo_manager(const std::shared_ptr<ydoc::Doc>& doc, UndoStack undo_stack,
                                                  UndoStack redo_stack, UndoClock clock) {
  std::optional<ydoc::MapRef> sheets;
  {
    // The read transaction ends with this block, before the manager is built.
    auto t = doc->read();
    sheets = t.find_map(kRootSheets);
  }
  if (!sheets) return Err{Error::of(ErrorKind::MissingSheetMap)};
  ydoc::UndoOptions options;
  options.tracked_origins.push_back(local_undo_origin(doc->client_id()));
  options.capture_timeout_ms = kUndoCaptureTimeoutMs;
  options.clock = std::move(clock);
  auto* manager = new ydoc::UndoManager(*doc, *sheets, std::move(options), std::move(undo_stack), std::move(redo_stack));
  // The handle keeps the document alive for as long as the manager lives.
  return UndoManagerHandle(manager, [doc](ydoc::UndoManager* m) { delete m; });
}

void release_undo_manager(UndoManagerHandle& manager) {
  // Detaching affects every holder of this manager, while the reset drops only this handle. An
  // empty handle is accepted.
  if (manager) manager->detach();
  manager.reset();
}

UndoStack clone_undo_stack(const UndoStack& stack) { return ydoc::clone_stack(stack); }

}  // namespace qx::authority

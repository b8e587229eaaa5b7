// The undo manager of the shared document: created for one step from the stacks a replica keeps,
// over the root map of the sheets, tracking only the replica's local origin.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "authority/error.h"
#include "ydoc/origin.h"
#include "ydoc/undo.h"

namespace qx::ydoc {
class Doc;
}

namespace qx::authority {

using UndoStack = std::vector<ydoc::StackItem>;
// One reference to a manager; the last one frees it (and lets go of the document).
using UndoManagerHandle = std::shared_ptr<ydoc::UndoManager>;
using UndoClock = std::function<uint64_t()>;

inline constexpr uint64_t kUndoCaptureTimeoutMs = 500;

// Whole milliseconds since 1970-01-01 00:00:00 UTC, the fraction dropped; earlier times read 0.
uint64_t undo_clock_at(std::chrono::system_clock::time_point t);
uint64_t undo_clock_now();

// The origin of tracked local changes: the client id's low 53 bits as 8 bytes, most significant first.
std::array<uint8_t, 8> local_origin_bytes(uint64_t client_id);
ydoc::Origin local_undo_origin(uint64_t client_id);

// The source of a local or sheet-structure operation, selecting its transaction label.
enum class LocalOrigin : uint8_t { User = 0, Agent = 1, Undo = 2, Redo = 3 };
std::string_view local_origin_label(LocalOrigin source);

// Takes over both stacks; "missing sheet map" (the stacks dropped) when the document has no root
// "xlsx:sheets". The clock is the wall clock unless a test hands in another.
Result<UndoManagerHandle, Error> new_undo_manager(const std::shared_ptr<ydoc::Doc>& doc, UndoStack undo_stack,
                                                  UndoStack redo_stack, UndoClock clock = undo_clock_now);
// Detaches the manager from the document's events and drops this reference.
void release_undo_manager(UndoManagerHandle& manager);
// Equal items in the same order: id sets copied, metadata shared.
UndoStack clone_undo_stack(const UndoStack& stack);

}  // namespace qx::authority

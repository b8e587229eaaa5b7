// Operations on a replica's live document and its undo history: a local change entering as one
// undo step, one undo or redo step, the trial of a staged update on a copy, and rebinding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "authority/bind.h"
#include "authority/bootstrap_replica.h"
#include "authority/error.h"
#include "authority/replica.h"

namespace qx::authority {

// Applies the update under the replica's own origin, so that its undo manager records it as an
// undo step of its own (emptying the redo stack). On a failure the stacks stay as they were.
Result<void, AuthorityError> apply_tracked_local_update(Replica& replica, std::span<const uint8_t> update);

struct UndoStepResult {
  BoundState bound;  // bound with the strict checks after the step
  std::vector<uint8_t> update;  // what the step added, for peers
};
// One undo (or redo) step of the replica's undo manager on the live document; none when its
// stack had nothing to apply. The stacks have moved also when binding afterwards fails.
// `opened`, when given, is the workbook as opened: a cell whose format comes back to one the
// catalogue names by the same key as its format there keeps that format's own index.
Result<std::optional<UndoStepResult>, AuthorityError> undo_redo_step(Replica& replica, bool redo,
                                                                     const WorkbookModel* opened = nullptr);
// The two halves of undo_redo_step: the step alone, answering what it added (none when its stack
// had nothing to apply), and the binding after it.
Result<std::optional<std::vector<uint8_t>>, AuthorityError> apply_undo_redo_step(Replica& replica, bool redo);
Result<BoundState, AuthorityError> bind_after_step(const Replica& replica, const WorkbookModel* opened = nullptr);

// Whether the next undo (or redo) step is known to keep the document binding to the same authored
// state: it writes nothing but cell contents, cell styles, column widths and row heights of live
// sheets, each value one that decodes (a style naming a format of the catalogue). Holds for a
// document that binds before the step; false when the step might write anything else.
bool undo_step_keeps_binding(const Replica& replica, bool redo);

// Whether `staged` integrates completely into a copy of the replica made from `base` (its whole
// state), under "xlsx:untracked"; the live document is only read for its client id.
Result<bool, AuthorityError> apply_untracked_trial(const ydoc::Doc& live, std::span<const uint8_t> base,
                                                   std::span<const uint8_t> staged);

// The authored state bound from the replica's document without the strict checks.
Result<AuthoredState, AuthorityError> rebind_authored_state(const Replica& replica);

}  // namespace qx::authority

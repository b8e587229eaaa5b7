// Applying edit operations: one operation, a batch all or nothing, and the undo history of
// inverse lists that undo and redo replay.
#pragma once

#include <vector>

#include "base/result.h"
#include "ops/op.h"

namespace qx {

// Two stacks of inverse lists, the most recent on top; no depth limit.
struct OpHistory {
  std::vector<OpList> undo;
  std::vector<OpList> redo;

  // Pushes onto `undo` and empties `redo`.
  void record(OpList inverse);
  void clear();
};

namespace apply {

// Reads `op` and changes `wb`; the inverse list, or the failure. Every arm fails before its first
// change or rolls its changes back, except the row and column edits, which may leave rewrites
// behind: callers apply those to a copy (apply_batch does).
Result<OpList, OpError> apply_op(WorkbookModel& wb, const Op& op);

// All or nothing: on failure `wb` is as it was and the first failure is returned. The inverse
// list holds the operations' inverse lists, last operation's first.
Result<OpList, OpError> apply_batch(WorkbookModel& wb, const OpList& ops);
// apply_batch, then the inverse list recorded as one undo step (an empty one too).
Result<void, OpError> apply_batch_recorded(OpHistory& history, WorkbookModel& wb, const OpList& ops);

OpList clone_ops(const OpList& ops);

// Whether applying the operation's inverse list restores the model exactly, so that a batch of
// such operations can run on the model itself and be rolled back on failure instead of on a copy.
bool exactly_reversible(const Op& op);

}  // namespace apply
}  // namespace qx

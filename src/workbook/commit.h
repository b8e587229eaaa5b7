// The one sequence every change of a workbook commits through, in this order:
//   1. the cells of the cached view the operations touch, read before the model changes;
//   2. the road's write: the change into the shared document and, for a change made to the
//      working model itself, into the model (a refusal here leaves everything as it was);
//   3. the model installed (replace_model), or counted as changed in place;
//   4. the cached view followed through the operations, or dropped;
//   5. the road's records: its histories and what it keeps beside them;
//   6. the per-sheet source records moved with the operations, and the active sheet found again;
//   7. the recalculation, the view followed through the cells it changed, the spills it moved
//      kept in the history;
//   8. the outcome (build_mutation unless the road gives its own);
//   9. last, the version counted and the listeners notified.
// Each road hands over what it already knows (the operations, the cells it wrote, how to
// recalculate them) so that short roads stay short.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/function_ref.h"
#include "base/result.h"
#include "workbook/engine_error.h"
#include "workbook/listeners.h"
#include "workbook/outcome.h"
#include "model/workbook.h"
#include "ops/op.h"

namespace qx {

struct RecalcReport;
struct WorkbookState;

namespace workbook {

// What the road's write gives the sequence.
struct CommitWrite {
  std::optional<WorkbookModel> model;          // none: the working model holds the change already
  std::optional<std::vector<uint8_t>> update;  // for the listeners; none: they hear nothing
  bool bound = false;  // the model was bound whole from a collaborative document
};

enum class ViewStep : uint8_t {
  Follow,  // the view is kept where the operations allow it
  Drop,    // the change is more than the operations say (a whole model bound again)
};

enum class SourceStep : uint8_t {
  None,      // the road's records keep the source records themselves
  Follow,    // moved with the operations
  Recorded,  // moved, and the pair before and after pushed beside the local history
};

struct CommitSteps {
  const OpList* ops = nullptr;  // what the view and the source records follow
  ViewStep view = ViewStep::Follow;
  SourceStep sources = SourceStep::Follow;
  bool reselect_active = false;  // a sheet step may move the active sheet: found again by name
  FunctionRef<Result<CommitWrite, EngineError>()> write;
  FunctionRef<void()> record;                 // optional
  FunctionRef<Result<RecalcReport, EngineError>()> recalculate;  // a failure here comes after the commit
  std::vector<OpList>* spills_into = nullptr;  // the history side the moved spills are kept on
  const std::vector<CellAddress>* written = nullptr;  // left out of the outcome's changed cells
  FunctionRef<EditOutcome(RecalcReport&)> outcome;     // optional: the road's own outcome
  uint8_t kind = ChangeEvent::kLocal;
  bool count_version = true;
};

Result<EditOutcome, EngineError> commit(WorkbookState& state, const CommitSteps& steps);

// A change that is more than its operations say (a peer's update, a model bound again): the view
// is dropped, and the road's records keep the source records.
inline CommitSteps rebound_steps(FunctionRef<Result<CommitWrite, EngineError>()> write, FunctionRef<void()> record,
                                 FunctionRef<Result<RecalcReport, EngineError>()> recalculate,
                                 FunctionRef<EditOutcome(RecalcReport&)> outcome,
                                 uint8_t kind = ChangeEvent::kRemote) {
  CommitSteps steps;
  steps.view = ViewStep::Drop;
  steps.sources = SourceStep::None;
  steps.write = write;
  steps.record = record;
  steps.recalculate = recalculate;
  steps.outcome = outcome;
  steps.kind = kind;
  return steps;
}

}  // namespace workbook
}  // namespace qx

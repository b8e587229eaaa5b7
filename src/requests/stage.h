// Staging an edit batch: the version, the limits and every step checked against the workbook as
// it stands (targets, shapes, texts, formulas, overlaps, merged and array cells, locked sheets,
// guards), then the steps dry-run as edit operations on a copy and the change prepared. The
// workbook is not changed on any outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "workbook/engine_error.h"
#include "workbook/prepare.h"
#include "model/workbook.h"
#include "ops/op.h"
#include "requests/edit_request.h"
#include "requests/refusal.h"
#include "requests/target.h"

namespace qx {

struct WorkbookState;

namespace requests {

inline constexpr size_t kMaxSteps = 128;
inline constexpr uint64_t kMaxBatchCells = 100000;
inline constexpr uint64_t kMaxBatchTextUnits = 1048576;
inline constexpr uint64_t kMaxBaseUpdateBytes = 268435456;

struct StagedCell {
  CellRef at;
  Cell cell;
};

struct ResolvedStep {
  enum class Action : uint8_t { CellWrites, NumberFormat, Style, Nothing };
  Action action = Action::Nothing;
  std::vector<StagedCell> cells;  // CellWrites, row-major
  NumberFormatMutation format;
  StylePatch patch;
  RangeTarget target;  // canonical
  uint16_t style_properties = 0;  // bit per StyleProperty the patch sets or clears
  bool writes_content = false;
  bool writes_number_format = false;
  SheetId sheet = 0;
  CellRange range;
  uint32_t step_index = 0;
};

struct StagedBatch {
  std::string version;
  SheetIds sheet_ids;
  std::vector<ResolvedStep> steps;
  // Per step, by sheet, row and column: its target's cells, and the formulas elsewhere that a
  // column it renamed made it rewrite.
  std::vector<std::vector<CellAddress>> changed_cells;
  std::optional<PreparedChange> prepared;
  // Applying a tracked batch of one format step to a collaborative workbook: the change left
  // unprepared, committed on the working model itself (workbook::commit_collaborative_format),
  // or prepared after all where that needs the trial replica (prepare_deferred).
  struct Deferred {
    OpList ops;
    ScratchEdit scratch;
  };
  std::optional<Deferred> deferred;
  EditSource source = EditSource::Host;

  bool would_apply() const { return prepared || deferred; }
};

using StageOutcome = std::variant<StagedBatch, BatchRefusal>;

// Reads the workbook; a collaborative trial reads its replica. Validations may stage side by
// side under shared borrows: the parts of staging that touch the state's caches take its
// staging lock.
// `applying`: the batch is staged to be applied at once, and may come deferred.
Result<StageOutcome, EngineError> stage_edit_batch(WorkbookState& state, const EditRequest& request,
                                                   bool applying = false);

// Whether edit batches may target the sheet: none when they may, else "unsupported" for a sheet
// part that is not a worksheet, "locked-target" for a protected sheet.
std::optional<std::pair<RefusalCode, std::string>> sheet_refusal(WorkbookState& state, SheetId sheet);

// The second half of staging: the resolved steps as operations on a copy of the model.
Result<StageOutcome, EngineError> dry_run(WorkbookState& state, StagedBatch batch, const EditRequest& request,
                                          bool applying = false);
// A deferred batch's change prepared as the dry run prepares it; the refusal, if any.
Result<std::optional<BatchRefusal>, EngineError> prepare_deferred(WorkbookState& state, StagedBatch& batch);

}  // namespace requests
}  // namespace qx

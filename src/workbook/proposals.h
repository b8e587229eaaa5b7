// Proposals: cell edits an agent stages instead of applying, for a human to accept or reject.
// Staging works out on a copy what each edited cell and every affected formula would show;
// acceptance applies the edits as one change, unless the workbook no longer looks the way it did
// when the proposal was staged (its target cells or its visible effect changed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "workbook/engine_error.h"
#include "workbook/outcome.h"
#include "model/cell_map.h"

namespace qx {

struct WorkbookModel;
struct WorkbookState;

struct StagedEdit {
  std::string input;    // as the caller typed it
  std::string address;  // A1 without "$"
  std::string before;   // display texts: the workbook's when staged, the recalculated copy's
  std::string after;
  Cell before_cell;  // the workbook's content when staged; a cell not stored is the blank cell
  SheetId sheet = 0;
  uint32_t row = 0;
  uint32_t col = 0;
};

// One visible change a proposal causes.
struct ProposalEffect {
  std::string before;
  std::string after;
  CellValue value;  // the copy's value, or the workbook's where the copy's is empty
  CellAddress cell;
};

struct StagedProposal {
  std::string id;  // "p{}"
  std::string agent_id;
  std::vector<StagedEdit> edits;
  std::vector<ProposalEffect> effects;
  std::optional<std::string> note;
};

namespace workbook {

struct ProposedInput {
  SheetId sheet = 0;
  CellRef cell;
  std::string input;
};

// Stages the edits; nothing of the workbook changes and a failure consumes no id.
Result<StagedProposal, EngineError> stage_proposal(WorkbookState& state, std::string agent_id,
                                                   const std::vector<ProposedInput>& edits,
                                                   std::optional<std::string> note, std::optional<double> now_serial);
// ProposalNotFound, StaleProposal (its cells in edit order) or the failures of the edit road.
Result<EditOutcome, EngineError> accept_staged_proposal(WorkbookState& state, std::string_view id, bool force,
                                                        std::optional<double> now_serial);
// Whether an entry with that id was removed.
bool remove_proposal(std::vector<StagedProposal>& list, std::string_view id);

// The visible effect: one record per edit, then the formula cells outside the edits whose display
// differs between `before` and `after`. Cells that differ only because they are volatile, or
// depend on volatile cells, and do not depend on the edits are left out: `volatile_only` holds
// them (sheet, row, column), sorted.
std::vector<ProposalEffect> proposal_differences(const WorkbookModel& before, const WorkbookModel& after,
                                                 const std::vector<StagedEdit>& edits,
                                                 const std::vector<CellAddress>& volatile_only);
bool proposal_effects_equal(const std::vector<ProposalEffect>& a, const std::vector<ProposalEffect>& b);

}  // namespace workbook
}  // namespace qx

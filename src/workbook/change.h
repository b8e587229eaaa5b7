// The steps every change runs around its commit that need the whole workbook state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "workbook/engine_error.h"
#include "workbook/listeners.h"
#include "ops/op.h"

namespace qx {

struct WorkbookModel;
struct WorkbookState;

namespace authority {
struct AuthorityError;
}

namespace workbook {

// Counts one version; with update bytes, notifies the listeners of a change of that kind.
void notify_change(WorkbookState& state, std::optional<std::vector<uint8_t>> update,
                   uint8_t kind = ChangeEvent::kLocal);
// Installs `model` as the working model and counts a model generation.
void replace_model(WorkbookState& state, WorkbookModel model);

// The engine error of each kind of collaboration failure.
EngineError authority_error(authority::AuthorityError e);
// A collaborative state that does not decode, apply or bind, or that the workbook refuses.
EngineError state_error(authority::Error e);
EngineError update_error(authority::Error e);

std::vector<std::string> sheet_names(const WorkbookModel& model);
// Brings the per-sheet source records in line with applied operations: sheets inserted and
// removed, rows and columns moved, and whether a kept cell-anchored part may have moved.
// `names` are the sheet names before the operations.
void refresh_caches_for_ops(WorkbookState& state, std::vector<std::string> names, const OpList& ops);

}  // namespace workbook
}  // namespace qx

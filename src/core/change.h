// The steps every change runs around its commit that need the whole workbook state.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qx {

struct WorkbookModel;
struct WorkbookState;

namespace workbook {

// Counts one version; with update bytes, notifies the listeners of a local change.
void notify_change(WorkbookState& state, std::optional<std::vector<uint8_t>> update);
// Installs `model` as the working model and counts a model generation.
void replace_model(WorkbookState& state, WorkbookModel model);

}  // namespace workbook
}  // namespace qx

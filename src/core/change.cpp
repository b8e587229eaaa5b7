/*
 * Advances two separate counters. Installing a model moves only model_generation, so a settled
 * mark stamped with an earlier generation no longer matches.
 */
#include "core/change.h"

#include "core/state.h"

namespace qx::workbook {

void notify_change(WorkbookState& state, std::optional<std::vector<uint8_t>> update) {
  ++state.version_counter;
  if (update) notify_listeners(*state.listeners, ChangeEvent{std::move(*update), ChangeEvent::kLocal});
}

void replace_model(WorkbookState& state, WorkbookModel model) {
  state.model = std::move(model);
  ++state.model_generation;
}

}  // namespace qx::workbook

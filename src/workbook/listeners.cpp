/*
 * Delivers a change event to a snapshot of the registered callbacks, so a callback can take the
 * listeners' mutex itself without deadlocking.
 */
#include "workbook/listeners.h"

namespace qx::workbook {

void notify_listeners(ChangeListeners& listeners, const ChangeEvent& event) {
  std::vector<ChangeListeners::Callback> calls;
  {
    std::lock_guard lock(listeners.mutex);
    calls.reserve(listeners.callbacks.size());
    for (const auto& [number, callback] : listeners.callbacks) calls.push_back(callback);
  }
  // A callback removed after the copy is still called.
  for (const auto& call : calls) call(event);
}

bool has_listeners(ChangeListeners& listeners) {
  std::lock_guard lock(listeners.mutex);
  return !listeners.callbacks.empty();
}

}  // namespace qx::workbook

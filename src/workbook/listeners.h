// Change listeners of a workbook and what they receive after a change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace qx {

struct ChangeEvent {
  enum Kind : uint8_t { kLocal = 0, kRemote = 1, kRecalculation = 2 };

  std::vector<uint8_t> update;  // the change as an encoded update (Yjs v1); may be empty
  uint8_t kind = kLocal;
  bool operator==(const ChangeEvent&) const = default;
};

// Listener number -> callback, behind its own mutex. Nothing in the module registers one yet.
struct ChangeListeners {
  using Callback = std::function<void(ChangeEvent)>;

  std::mutex mutex;
  std::map<uint64_t, Callback> callbacks;
};

namespace workbook {

// Calls every listener in number order, each with its own copy of the event. The mutex is held
// only while the callbacks are copied, never while one runs.
void notify_listeners(ChangeListeners& listeners, const ChangeEvent& event);
// Whether anyone would receive an event: the update bytes of a local change need encoding only then.
bool has_listeners(ChangeListeners& listeners);

}  // namespace workbook
}  // namespace qx

#include "workbook/listeners.h"

#include <gtest/gtest.h>

#include <string>

namespace qx {
namespace {

TEST(NotifyListeners, NumberOrderOwnCopiesAndNoLockWhileCalling) {
  ChangeListeners listeners;
  std::string order;
  std::vector<ChangeEvent> seen;
  listeners.callbacks[7] = [&](ChangeEvent e) {
    order += "7";
    e.update.clear();  // a listener's own copy
    seen.push_back(std::move(e));
  };
  listeners.callbacks[2] = [&](ChangeEvent e) {
    order += "2";
    // A listener may reach the registry: its mutex is free while callbacks run.
    std::unique_lock lock(listeners.mutex, std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());
    seen.push_back(std::move(e));
  };
  const ChangeEvent event{{1, 2, 3}, ChangeEvent::kRemote};
  workbook::notify_listeners(listeners, event);
  EXPECT_EQ(order, "27");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], event);
  EXPECT_EQ(seen[1], (ChangeEvent{{}, ChangeEvent::kRemote}));
  ChangeListeners none;
  workbook::notify_listeners(none, event);
}

}  // namespace
}  // namespace qx

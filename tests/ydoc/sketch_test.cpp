// The sketched update of a run of map writes against the update the same writes give in a write
// transaction of a twin document, and the kept delete set against a walk over the store.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>

#include "ydoc/sketch.h"
#include "ydoc/store.h"

using namespace qx::ydoc;

namespace {

// A whole-state update applied to a fresh document with the same client id.
void copy_into(const Doc& from, Doc& to) {
  auto state = from.read().encode_state_as_update();
  auto t = to.write();
  ASSERT_TRUE(t.apply_update(state).ok());
}

IdSet walked(const Doc& d) {
  struct Peek : Txn {
    using Txn::state;
  };
  auto t = d.read();
  return walk_delete_set(static_cast<const Peek&>(static_cast<const Txn&>(t)).state());
}

}  // namespace

TEST(UpdateSketch, EqualsTheTransactionsUpdate) {
  std::mt19937 rng(11);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const char* maps[] = {"a", "b"};
  int compared = 0;
  for (int history = 0; history < 40; ++history) {
    Doc peer(3);  // another client's content, with a nested map and deletions of its own
    {
      auto t = peer.write();
      for (const char* m : maps) {
        auto root = *t.map(m);
        auto nested = root.set_map(t, "n");
        for (int k = 0; k < 20; ++k) {
          (void)root.set(t, "k" + std::to_string(k), Any(k));
          (void)nested.set(t, "k" + std::to_string(k), Any(k));
        }
      }
    }
    {
      auto t = peer.write();
      auto root = *t.map("a");
      for (int k = 0; k < 20; k += 3) root.remove(t, "k" + std::to_string(k));
    }
    Doc live(5);
    copy_into(peer, live);
    for (int step = 0; step < 30; ++step) {
      Doc twin(5);
      copy_into(live, twin);
      const StateVector before = live.read().state_vector();
      std::vector<uint8_t> sketched;
      std::vector<std::tuple<int, bool, std::string, bool, int>> writes;  // map, nested, key, remove, value
      for (uint32_t w = 0, n = 1 + pick(6); w < n; ++w)
        writes.emplace_back(pick(2), pick(2) == 0, "k" + std::to_string(pick(25)), pick(4) == 0, static_cast<int>(pick(9)));
      bool usable = true;
      {
        auto t = live.read();
        UpdateSketch sketch(t);
        for (auto& [m, nested, key, remove, value] : writes) {
          auto root = *t.find_map(maps[m]);
          auto target = nested ? *root.get(t, "n")->map() : root;
          if (remove) usable = usable && sketch.remove(target, key).ok();
          else if (!sketch.holds(target, key, Any(value))) usable = usable && sketch.set(target, key, Any(value)).ok();
        }
        if (usable) sketched = sketch.encode();
      }
      // The sketch takes a key once; the transaction below mirrors its plan.
      std::vector<uint8_t> real;
      {
        auto t = twin.write();
        std::set<std::pair<int, std::string>> seen;
        for (auto& [m, nested, key, remove, value] : writes) {
          if (!seen.insert({m * 2 + nested, key}).second) usable = false;
          auto root = *t.map(maps[m]);
          auto target = nested ? *root.get(t, "n")->map() : root;
          if (remove) target.remove(t, key);
          else if (!target.holds(t, key, Any(value))) (void)target.set(t, key, Any(value));
        }
      }
      real = twin.read().encode_state_as_update(before);
      if (!usable) {
        copy_into(twin, live);  // go on from the transaction's outcome
        continue;
      }
      ASSERT_EQ(sketched, real) << "history " << history << " step " << step;
      ++compared;
      {
        auto t = live.write(Origin::text("applied"));
        ASSERT_TRUE(t.apply_update(sketched).ok());
      }
      ASSERT_EQ(live.read().encode_state_as_update(), twin.read().encode_state_as_update());
      ASSERT_EQ(live.read().delete_set(), walked(live));
    }
  }
  EXPECT_GT(compared, 600);
}

TEST(UpdateSketch, RefusesWhatATransactionWouldNotWriteOnce) {
  Doc d(1);
  {
    auto t = d.write();
    auto m = *t.map("m");
    (void)m.set(t, "x", Any(1));
  }
  auto t = d.read();
  auto m = *t.find_map("m");
  UpdateSketch s(t);
  EXPECT_TRUE(s.holds(m, "x", Any(1)));
  ASSERT_TRUE(s.set(m, "x", Any(2)).ok());
  EXPECT_TRUE(s.holds(m, "x", Any(2)));
  EXPECT_FALSE(s.set(m, "x", Any(3)).ok());
  EXPECT_FALSE(s.remove(m, "x").ok());  // set in the sketch already
  EXPECT_FALSE(s.remove(m, "y").value());  // nothing to remove: nothing planned
  EXPECT_EQ(s.items(), 1u);
}

// Ids deleted one commit at a time all over a long history, past the point where the latest
// commits' deletions are merged into the whole delete set, and some commits deleting many at once.
TEST(UpdateSketch, KeptDeleteSetFollowsScatteredDeletions) {
  Doc d(7);
  constexpr int kKeys = 6000;
  {
    auto t = d.write();
    auto root = *t.map("m");
    for (int k = 0; k < kKeys; ++k) (void)root.set(t, "k" + std::to_string(k), Any(k));
  }
  for (int step = 0; step < 3000; ++step) {
    auto t = d.write();
    auto root = *t.map("m");
    const int n = step % 500 == 0 ? 300 : 1;
    for (int i = 0; i < n; ++i) (void)root.set(t, "k" + std::to_string((step * 2417 + i * 7919) % kKeys), Any(-step));
    t.commit();
    if (step % 250 == 0 || step == 2999) {
      const IdSet walk = walked(d);
      ASSERT_EQ(d.read().delete_set(), walk) << "step " << step;
      uint64_t ids = 0;
      for (const auto& [c, v] : walk.clients())
        for (const Range& r : v) ids += r.len;
      ASSERT_EQ(d.read().deleted_length(), ids);
    }
  }
}

#include <gtest/gtest.h>

#include "ydoc/undo.h"

using namespace qx::ydoc;

namespace {

// A document with root map "s", edited under the tracked local origin, with a fake clock.
struct Fixture {
  Doc doc{5};
  uint64_t now = 1000;
  Origin local = Origin::bytes({0, 0, 0, 0, 0, 0, 0, 5});
  MapRef root() {
    auto t = doc.write(Origin::text("xlsx:bootstrap"));
    return *t.map("s");
  }
  UndoOptions options() {
    UndoOptions o;
    o.tracked_origins = {local};
    o.clock = [this] { return now; };
    return o;
  }
  void set(const char* key, Any v, Origin o) {
    auto t = doc.write(o);
    ASSERT_TRUE(t.find_map("s")->set(t, key, std::move(v)).ok());
  }
  Any get(const char* key) {
    auto t = doc.read();
    auto v = t.find_map("s")->get(t, key);
    return v ? v->any() : Any();
  }
};

}  // namespace

TEST(Undo, MergesChangesWithinTheCaptureTimeout) {
  Fixture f;
  auto m = f.root();
  UndoManager um(f.doc, m, f.options());
  f.set("a", Any(1), f.local);
  f.now += 100;
  f.set("a", Any(2), f.local);  // within 500 ms of the previous change: same stack item
  f.now += 600;
  f.set("a", Any(3), f.local);
  f.set("b", Any(9), Origin::text("xlsx:untracked"));
  EXPECT_EQ(um.undo_stack().size(), 2u);
  ASSERT_TRUE(um.undo());
  EXPECT_EQ(f.get("a"), Any(2));
  ASSERT_TRUE(um.undo());
  EXPECT_TRUE(f.get("a").is_undefined());
  EXPECT_EQ(f.get("b"), Any(9));  // untracked changes stay
  EXPECT_FALSE(um.undo());
  ASSERT_TRUE(um.redo());
  EXPECT_EQ(f.get("a"), Any(2));
  EXPECT_EQ(um.redo_stack().size(), 1u);
  f.set("c", Any(1), f.local);  // a new change empties the redo stack
  EXPECT_TRUE(um.redo_stack().empty());
}

TEST(Undo, StopCapturingStartsANewItem) {
  Fixture f;
  auto m = f.root();
  UndoManager um(f.doc, m, f.options());
  f.set("a", Any(1), f.local);
  um.stop_capturing();
  f.set("a", Any(2), f.local);
  EXPECT_EQ(um.undo_stack().size(), 2u);
}

TEST(Undo, StacksCanBeHandedToAnotherManager) {
  Fixture f;
  auto m = f.root();
  std::vector<StackItem> undo, redo;
  {
    UndoManager um(f.doc, m, f.options());
    f.set("a", Any(1), f.local);
    f.now += 1000;
    f.set("a", Any(2), f.local);
    undo = clone_stack(um.undo_stack());
    EXPECT_EQ(undo.size(), 2u);
    EXPECT_FALSE(undo[1].insertions.empty());
    EXPECT_FALSE(undo[1].deletions.empty());  // setting "a" again deleted the old value
  }
  f.set("z", Any(0), f.local);  // no manager attached: not recorded anywhere
  UndoManager um(f.doc, m, f.options(), std::move(undo), std::move(redo));
  ASSERT_TRUE(um.undo());
  EXPECT_EQ(f.get("a"), Any(1));
  EXPECT_EQ(f.get("z"), Any(0));
  auto back = um.take_redo_stack();
  EXPECT_EQ(back.size(), 1u);
}

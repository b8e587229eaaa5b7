// A whole map arriving in one update into a fresh document: keys its parent never held, runs of
// one client, and keys repeated inside such a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ydoc/doc.h"

namespace qx::ydoc {
namespace {

std::vector<uint8_t> apply_all(const std::vector<Update>& updates, Any* json = nullptr) {
  Doc doc(99);
  {
    auto t = doc.write();
    EXPECT_TRUE(t.map("m").ok());
    for (const Update& u : updates) {
      auto r = t.apply(u);
      EXPECT_TRUE(r.ok()) << r.error().message();
    }
  }
  if (json) *json = doc.read().to_json();
  return doc.read().encode_state_as_update();
}

TEST(Hydrate, LargeNestedMapsComeBackAsTheyWereWritten) {
  Doc src(7);
  {
    auto t = src.write();
    MapRef root = *t.map("m");
    MapRef cells = root.set_map(t, "cells");
    for (int i = 0; i < 9000; ++i) {
      std::string key = std::to_string(i % 97) + ":" + std::to_string(i);
      ASSERT_TRUE(cells.set(t, key, Any::array({Any::bigint(i), Any(std::to_string(i))})).ok());
    }
    ASSERT_TRUE(cells.set(t, "3:3", Any("overwritten")).ok());
    cells.remove(t, "5:5");
    MapRef other = root.set_map(t, "other");
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(other.set(t, "a rather long key " + std::to_string(i), Any(i * 0.5)).ok());
    ASSERT_TRUE(root.set(t, "name", Any("book")).ok());
  }
  std::vector<uint8_t> state = src.read().encode_state_as_update();
  Any json;
  EXPECT_EQ(apply_all({*decode_update(state)}, &json), state);
  EXPECT_EQ(json, src.read().to_json());
}

// Blocks of one client in clock order, each without neighbours: a key repeated in the run meets
// the entry before it as a concurrent write would. Applied as one update or one block at a time,
// the outcome is the same.
TEST(Hydrate, RepeatedKeysInOneRunResolveAsSeparateUpdatesWould) {
  const uint64_t client = 5;
  Update map_item;
  map_item.clients[client].push_back(*make_item({client, 0}, std::nullopt, std::nullopt, std::string("m"),
                                                std::string("cells"), ContentType{TypeRef::Map, {}}));
  std::vector<Block> blocks;
  for (uint32_t i = 0; i < 6000; ++i) {
    std::string key = i % 1000 == 999 ? "k" + std::to_string(i / 7) : "k" + std::to_string(i);
    Id parent{client, 0};
    blocks.push_back(*make_item({client, i + 1}, std::nullopt, std::nullopt, parent, key,
                                ContentAny{{Any::bigint(i)}}));
  }
  // A root-level run too, with a repeat.
  for (uint32_t i = 0; i < 3; ++i)
    blocks.push_back(*make_item({client, 6001 + i}, std::nullopt, std::nullopt, std::string("m"),
                                i == 2 ? std::string("x0") : "x" + std::to_string(i), ContentAny{{Any(i == 2)}}));

  Update whole = map_item;
  for (const Block& b : blocks) whole.clients[client].push_back(b);
  std::vector<Update> one_by_one{map_item};
  for (const Block& b : blocks) {
    Update u;
    u.clients[client].push_back(b);
    one_by_one.push_back(std::move(u));
  }
  Any a, b;
  EXPECT_EQ(apply_all({whole}, &a), apply_all(one_by_one, &b));
  EXPECT_EQ(a, b);
  // The repeat sorts before the entry it meets (one client, no origins) and is deleted.
  EXPECT_EQ(a.find("m")->find("x0")->as_bool(), false);
}

}  // namespace
}  // namespace qx::ydoc

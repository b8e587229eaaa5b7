// The forecast of a peer's map writes against what integrating the update then leaves: peers on
// both sides of our client id overwriting and removing keys they, we or the other wrote (a
// write's origin being the item its deletion names), concurrent writes of one key, writes into a
// nested map another peer made again, updates sent as a diff (the whole delete set) or as one
// transaction's own, delivered again, and maps filled from a source.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ydoc/doc.h"
#include "ydoc/forecast.h"
#include "ydoc/map.h"

using namespace qx::ydoc;

namespace {

// Every live key of the root map "m" and of its nested map "inner", with its value; a type
// stands as its kind.
using Snapshot = std::map<std::pair<int, std::string>, std::optional<Any>>;

Snapshot snapshot(const Txn& t) {
  Snapshot out;
  auto m = t.find_map("m");
  if (!m) return out;
  auto take = [&](int which, const MapRef& map) {
    for (auto& [k, v] : map.entries(t)) out[{which, k}] = v.is_any() ? std::optional<Any>(v.any()) : std::nullopt;
  };
  take(0, *m);
  if (auto inner = m->get(t, "inner"); inner && inner->map()) take(1, *inner->map());
  return out;
}

std::optional<MapRef> target(WriteTxn& t, bool nested) {
  auto m = *t.map("m");
  if (!nested) return m;
  auto inner = m.get(t, "inner");
  return inner ? inner->map() : std::nullopt;
}

}  // namespace

TEST(EntryForecast, WritesAreWhatIntegrationLeaves) {
  size_t forecast = 0, with_deletion = 0, refused = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    Doc ours(100);
    std::vector<std::unique_ptr<Doc>> peers;
    peers.push_back(std::make_unique<Doc>(50));
    peers.push_back(std::make_unique<Doc>(200));
    auto key = [&] { return "k" + std::to_string(rng() % 6); };
    {
      auto t = ours.write();
      auto m = *t.map("m");
      if (seed % 2) {
        MadeEntries made;
        for (int i = 0; i < 4; ++i) made.add(0, "k" + std::to_string(i), FillValue(Any(static_cast<double>(i))));
        ASSERT_TRUE(m.fill_made(t, std::move(made)).ok());
      }
      MapRef inner = m.set_map(t, "inner");
      ASSERT_TRUE(inner.set(t, "k0", Any("in")).ok());
    }
    auto sync = [&](Doc& to, const Doc& from) {
      auto diff = from.read().encode_diff(to.read().encode_state_vector());
      ASSERT_TRUE(diff.ok());
      auto t = to.write();
      ASSERT_TRUE(t.apply_update(*diff).ok());
    };
    for (auto& p : peers) sync(*p, ours);
    std::vector<uint8_t> last;
    for (int step = 0; step < 120; ++step) {
      Doc& peer = *peers[rng() % 2];
      const uint32_t r = rng();
      if (r % 5 == 0) sync(peer, ours);
      if (r % 7 == 0) sync(peer, peers[0].get() == &peer ? *peers[1] : *peers[0]);
      if (r % 11 == 0) {
        // The nested map may wait for a peer's struct once its old one is deleted.
        auto t = ours.write();
        if (auto m = target(t, r % 2)) {
          ASSERT_TRUE(m->set(t, key(), Any(static_cast<double>(step))).ok());
        }
      }
      const std::vector<uint8_t> sv = ours.read().encode_state_vector();
      std::vector<uint8_t> own;
      {
        auto t = peer.write();
        const bool nested = rng() % 3 == 0;
        // The nested map made again: writes of a peer that has not seen it go to the old one.
        if (rng() % 17 == 0) (void)t.map("m")->set_map(t, "inner");
        for (unsigned k = 0; k < 1 + rng() % 3; ++k) {
          auto m = target(t, nested);
          if (!m) break;
          if (rng() % 4 == 0) m->remove(t, key());
          else ASSERT_TRUE(m->set(t, key(), Any("s" + std::to_string(rng() % 100))).ok());
        }
        own = t.commit_update();
      }
      std::vector<uint8_t> u;
      if (r % 13 == 0 && !last.empty()) {
        u = last;  // delivered again
      } else if (r % 2) {
        auto diff = peer.read().encode_diff(sv);
        ASSERT_TRUE(diff.ok());
        u = *diff;
      } else {
        u = own;
      }
      if (u.empty()) continue;
      last = u;
      auto decoded = decode_update(u);
      ASSERT_TRUE(decoded.ok());
      const bool deletes = !decoded->ds.empty();
      std::optional<EntryForecast> f;
      Snapshot before;
      StateVector sv_before;
      {
        auto t = ours.read();
        f = forecast_entry_writes(t, *decoded);
        before = snapshot(t);
        sv_before = t.state_vector();
      }
      {
        auto t = ours.write();
        ASSERT_TRUE(t.apply(std::move(decoded).value()).ok());
      }
      if (!f) {
        ++refused;
        continue;
      }
      ++forecast;
      with_deletion += deletes && !f->writes.empty();
      auto t = ours.read();
      Snapshot expected = before;
      auto m = t.find_map("m");
      auto inner = m->get(t, "inner");
      for (const EntryWrite& w : f->writes) {
        const int which = w.map == *m ? 0 : inner && inner->map() && w.map == *inner->map() ? 1 : -1;
        ASSERT_NE(which, -1) << seed << " " << step;
        if (w.value) expected[{which, w.key}] = *w.value;
        else expected.erase({which, w.key});
      }
      ASSERT_EQ(snapshot(t), expected) << seed << " " << step;
      size_t grown = 0, clients = 0;
      for (const auto& [c, clock] : t.state_vector()) {
        auto at = sv_before.find(c);
        grown += clock - (at == sv_before.end() ? 0 : at->second);
        clients += at == sv_before.end();
      }
      ASSERT_EQ(grown, f->new_items) << seed << " " << step;
      ASSERT_EQ(clients, f->new_clients) << seed << " " << step;
    }
  }
  EXPECT_GT(forecast, 1000u);
  EXPECT_GT(with_deletion, 300u);
  EXPECT_GT(refused, 50u);
}

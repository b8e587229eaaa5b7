// Bulk loading of maps, lent entry walks, array values and the encoder's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ydoc/doc.h"
#include "ydoc/encoding.h"

namespace qx::ydoc {
namespace {

// Keys inline (up to 7 bytes) and held out of line, in byte order; a bytes value too.
std::vector<std::pair<std::string, Any>> sample_entries() {
  std::vector<std::pair<std::string, Any>> e;
  e.emplace_back("0:0", Any::array({Any::bigint(0), Any::array({Any::bigint(1), Any(2.5)})}));
  e.emplace_back("0:1", Any("text"));
  e.emplace_back("10:0", Any::bytes({1, 2, 3}));
  // ':' sorts after the digits, so "10:0" comes before "1:0" in byte order. Keep this order when
  // adding entries, as fill refuses keys that don't ascend.
  e.emplace_back("1:0", Any::null());
  e.emplace_back("a rather long key", Any(true));
  e.emplace_back("z", Any::bigint(-7));
  return e;
}

// Both ways use the same client id and the same entries, so the encoded states can be compared
// byte for byte.
std::vector<uint8_t> written(bool fill) {
  Doc doc(11);
  {
    auto t = doc.write();
    MapRef m = *t.map("m");
    auto entries = sample_entries();
    if (fill) {
      size_t i = 0;
      auto r = m.fill(t, entries.size(), [&](std::string& k, Any& v) {
        // Returning false ends the source. The check comes first, so a call after the last entry
        // does not index past the vector.
        if (i == entries.size()) return false;
        k = entries[i].first;
        v = entries[i].second;
        ++i;
        return true;
      });
      EXPECT_TRUE(r.ok()) << r.error().message();
    } else {
      for (auto& [k, v] : entries) EXPECT_TRUE(m.set(t, k, v).ok());
    }
  }
  return doc.read().encode_state_as_update();
}

// Comparing whole encoded states covers more than the values: a fill has to leave the same items
// as separate sets do.
TEST(MapFill, WritesWhatSetsOneByOneWouldAndIndexesTheKeys) {
  EXPECT_EQ(written(true), written(false));

  Doc filled(11);
  {
    auto t = filled.write();
    MapRef m = *t.map("m");
    auto entries = sample_entries();
    size_t i = 0;
    // The count passed is 0 although six entries follow. It does not limit the fill, since the
    // size check below expects all of them.
    ASSERT_TRUE(m.fill(t, 0, [&](std::string& k, Any& v) {
                   if (i == entries.size()) return false;
                   k = entries[i].first;
                   v = entries[i++].second;
                   return true;
                 }).ok());
    // Lookups and later sets in the same transaction see every filled key.
    for (auto& [k, v] : entries) {
      auto got = m.get(t, k);
      ASSERT_TRUE(got && got->is_any()) << k;
      EXPECT_EQ(got->any(), v) << k;
    }
    EXPECT_TRUE(m.set(t, "0:1", Any("changed")).ok());
    // Overwriting "0:1" replaces its value without adding a key, so the size stays that of the
    // sample.
    EXPECT_EQ(m.size(t), entries.size());
  }
  auto t = filled.read();
  EXPECT_EQ(t.find_map("m")->get(t, "0:1")->any(), Any("changed"));
  EXPECT_FALSE(t.find_map("m")->contains(t, "0:2"));
}

TEST(MapFill, RefusesMapsThatHeldKeysAndKeysOutOfOrder) {
  Doc doc(13);
  auto t = doc.write();
  MapRef used = *t.map("used");
  ASSERT_TRUE(used.set(t, "k", Any(1.0)).ok());
  // The map looks empty after this, yet it has held a key. That alone makes fill refuse it, even
  // with a source that gives no entries.
  ASSERT_TRUE(used.remove(t, "k"));
  auto none = [](std::string&, Any&) { return false; };
  EXPECT_EQ(used.fill(t, 0, none).error().message(), "map to fill has held keys");

  MapRef m = *t.map("m");
  // "a" breaks the order after "b" and "c" are in. The fill stops there with an error but keeps
  // what it had written, and "d" is not reached although it would sort after "c".
  const std::vector<std::string> keys = {"b", "c", "a", "d"};
  size_t i = 0;
  auto r = m.fill(t, keys.size(), [&](std::string& k, Any& v) {
    if (i == keys.size()) return false;
    k = keys[i++];
    v = Any(k);
    return true;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "map fill keys are not ascending");
  EXPECT_EQ(m.keys(t), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(m.get(t, "c")->any(), Any("c"));
  EXPECT_FALSE(m.contains(t, "a"));
}

// Many entries of every value kind a fill meets, with key `bad` (if any) out of order.
struct ManyEntries {
  size_t count;
  // SIZE_MAX stands for no bad key. Any other value has to be at least 1, because the bad key is
  // made from the index before it.
  size_t bad = SIZE_MAX;

  // Padding to eight digits makes byte order agree with number order for the counts used here. The
  // key at `bad` repeats its predecessor: with bad 777, indices 776 and 777 both give "00000776",
  // which shows that equal neighbours count as out of order.
  std::string key(size_t i) const {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%08zu", i == bad ? i - 1 : i);
    return buf;
  }
  Any value(size_t i) const {
    switch (i % 6) {
      case 0: return Any::bigint(static_cast<int64_t>(i));
      case 1: return Any::array({Any(static_cast<double>(i)), Any("short")});
      case 2: return Any::array({Any("a text too long to be packed inline " + std::to_string(i)), Any::null()});
      case 3: return Any("long enough not to pack: " + std::to_string(i));
      case 4: return Any::bytes({static_cast<uint8_t>(i), 2});
      default: return Any(i % 4 == 0);
    }
  }
  // Made in `parts` stretches on as many threads, some with room reserved.
  MadeEntries made(size_t parts) const {
    // Each thread adds to its own part, so the threads share no part. The stretches meet without
    // gaps: 100 entries in 3 parts split as 0 to 33, 33 to 66 and 66 to 100, the end excluded.
    // Part order is therefore key order.
    MadeEntries out(parts);
    std::vector<std::thread> threads;
    for (size_t p = 0; p < parts; ++p)
      threads.emplace_back([&, p] {
        const size_t from = count * p / parts, to = count * (p + 1) / parts;
        if (p % 2) out.reserve(p, 1);  // room asked for twice before anything is made
        if (p % 2) out.reserve(p, to - from);
        for (size_t i = from; i < to; ++i) out.add(p, key(i), value(i));
      });
    // The threads hold references to this function's locals, so they have to be finished before it
    // returns.
    for (auto& th : threads) th.join();
    return out;
  }
  enum class Fill { OneByOne, Made };
  // The state after filling "m" one way, and the fill's failure.
  std::pair<std::vector<uint8_t>, std::string> written(Fill how) const {
    // The fixed client id makes states from different calls comparable.
    Doc doc(21);
    std::string failure;
    {
      auto t = doc.write();
      MapRef m = *t.map("m");
      Result<void, Error> r;
      if (how == Fill::Made) {
        r = m.fill_made(t, made(5));
      } else {
        size_t i = 0;
        r = m.fill(t, count, [&](std::string& k, FillValue& v) {
          // The key is taken before the value's i++ moves on, so both belong to the same entry.
          if (i == count) return false;
          k = key(i);
          v = value(i++);
          return true;
        });
      }
      // The failure is returned rather than asserted, because the runs with a bad key expect one
      // and still compare the state left behind.
      if (!r) failure = r.error().message();
      EXPECT_TRUE(m.set(t, "zz after", Any("later")).ok());  // the key table takes new keys
      // With a bad key the fill stops early and later keys are missing, so these lookups would not
      // hold.
      if (bad == SIZE_MAX) {  // every key found through the index, and no other
        size_t found = 0;
        for (size_t i = 0; i < count; ++i) found += m.contains(t, key(i)) ? 1 : 0;
        EXPECT_EQ(found, count);
        // key(count) is the first key past the end, in the same form as those held, so it tests a
        // miss close to real keys.
        EXPECT_FALSE(m.contains(t, key(count)));
        if (count > 5) {
          EXPECT_EQ(m.get(t, key(5))->any(), value(5));
        }
      }
    }
    return {doc.read().encode_state_as_update(), failure};
  }
};

TEST(MapFill, MadeEntriesWriteWhatTheOneByOneFillWrites) {
  using Fill = ManyEntries::Fill;
  const size_t n = 200000;  // split over the threads there are
  const ManyEntries whole{n};
  const auto serial = whole.written(Fill::OneByOne).first;
  auto [state, failure] = whole.written(Fill::Made);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(state, serial);
  // A key out of order inside a part or at a part's start (halves, thirds, quarters and fifths
  // split here).
  for (size_t bad : {size_t{1}, size_t{777}, n / 5, n / 4, n / 3, n / 2, n / 2 + 1, n - 1}) {
    const ManyEntries broken{n, bad};
    // The serial fill is the yardstick for a failure too: both ways must keep the same entries
    // ahead of the bad key and take the later set alike.
    const auto one_by_one = broken.written(Fill::OneByOne).first;
    auto got = broken.written(Fill::Made);
    EXPECT_EQ(got.second, "map fill keys are not ascending") << bad;
    EXPECT_EQ(got.first, one_by_one) << bad;
  }
  const ManyEntries few{100};  // linked on the calling thread alone
  EXPECT_EQ(few.written(Fill::Made).first, few.written(Fill::OneByOne).first);

  // Made entries read back in order, and let go unfilled, free what they hold.
  const MadeEntries unfilled = few.made(3);
  size_t i = 0;
  unfilled.for_each([&](std::string_view k, const Any& v) {
    EXPECT_EQ(k, few.key(i));
    EXPECT_EQ(v, few.value(i));
    ++i;
  });
  EXPECT_EQ(i, 100u);
}

// A filled table's key index is built by the first lookup: here, readers sharing one
// transaction all looking up at once, at sizes built on one thread and on several.
TEST(MapFill, ReadersLookingUpAtOnceAfterAFillFindEveryKey) {
  // The document is made anew in each round, because just the first lookup after a fill meets an
  // unbuilt index. Small sizes are cheap and run 20 rounds to give the threads more chances to
  // collide; the larger ones run 2.
  for (size_t n : {size_t{3}, size_t{1000}, size_t{200000}})
    for (int round = 0; round < (n < 1000 ? 20 : 2); ++round) {
      const ManyEntries many{n};
      Doc doc(23);
      {
        auto t = doc.write();
        // No lookup may be added between this fill and the readers, or the index would be built
        // before they start.
        ASSERT_TRUE(t.map("m")->fill_made(t, many.made(2)).ok());
      }
      auto t = doc.read();
      const MapRef m = *t.find_map("m");
      constexpr unsigned kReaders = 6;
      // Holds each reader until all six have arrived, so that their first lookups fall as close
      // together as possible.
      std::latch start(kReaders);
      // Sized before the threads start, with one slot for each reader. Threads that write
      // different elements need no lock.
      std::vector<size_t> found(kReaders, 0);
      std::vector<std::thread> readers;
      for (unsigned r = 0; r < kReaders; ++r)
        readers.emplace_back([&, r] {
          start.arrive_and_wait();
          // Each from its own place, by get, contains or holds.
          for (size_t j = 0; j < n; ++j) {
            // Spreads the starting points and wraps round, so each reader still visits every key
            // once. With n 1000, reader 1 starts at 166 and reader 5 at 833.
            const size_t i = (j + n * r / kReaders) % n;
            const std::string k = many.key(i);
            bool ok;
            if (r % 3 == 0) {
              ok = m.contains(t, k);
            } else if (r % 3 == 1) {
              ok = m.holds(t, k, many.value(i));
            } else {
              auto v = m.get(t, k);
              ok = v && v->any() == many.value(i);
            }
            found[r] += ok ? 1 : 0;
          }
          // A lookup that wrongly finds an absent key zeroes the count. The comparison after the
          // join then fails, as n is at least 3.
          if (m.contains(t, many.key(n)) || m.contains(t, "")) found[r] = 0;
        });
      for (auto& th : readers) th.join();
      for (unsigned r = 0; r < kReaders; ++r) EXPECT_EQ(found[r], n) << n << " reader " << r;
    }
}

// A fill, and changes after it in its transaction or the next, write what the same entries set
// one by one would: the state and each transaction's update.
TEST(MapFill, ChangesAfterAFillWriteWhatTheyWouldAfterSets) {
  // One source for all three ways of writing, so any difference in the results comes from the way
  // and not from the entries.
  const ManyEntries many{5000};
  using Change = std::function<void(WriteTxn&, MapRef root, MapRef m)>;
  const std::vector<std::pair<const char*, Change>> changes = {
      {"none", [](WriteTxn&, MapRef, MapRef) {}},
      {"sets and removes",
       [&](WriteTxn& t, MapRef, MapRef m) {
         // Covers a key overwritten, a key added, one removed twice and one that was never there.
         // The second removal must report false, and the lookups after it must see the changes
         // inside the same transaction.
         EXPECT_TRUE(m.set(t, many.key(1), Any("changed")).ok());
         EXPECT_TRUE(m.set(t, "zz new", Any(1.5)).ok());
         EXPECT_TRUE(m.remove(t, many.key(2)));
         EXPECT_FALSE(m.remove(t, many.key(2)));
         EXPECT_FALSE(m.remove(t, "absent"));
         EXPECT_EQ(m.get(t, many.key(1))->any(), Any("changed"));
         EXPECT_EQ(m.get(t, many.key(3))->any(), many.value(3));
         EXPECT_FALSE(m.contains(t, many.key(2)));
       }},
      {"items that merge after it",
       [](WriteTxn& t, MapRef root, MapRef) {
         // These items are created straight after the filled ones by the same client, so they show
         // whether the end of the fill is left in a state that later items can follow.
         ArrayRef a = root.set_array(t, "list");
         a.push(t, {Any(1.0)});
         a.push(t, {Any("two")});
       }},
      {"its map removed", [](WriteTxn& t, MapRef root, MapRef) { EXPECT_TRUE(root.remove(t, "m")); }},
  };
  enum class Way { Sets, Fill, Made };
  // Returns the final state together with the bytes of each transaction's update. Equal states
  // alone would not show that the updates sent to peers are equal as well.
  auto written = [&](Way way, const Change& change, bool same_txn) {
    Doc doc(31);
    std::vector<uint8_t> updates;
    // An optional lets the first transaction end and a second take its place while the code below
    // goes on using the same pointer.
    std::optional<WriteTxn> txn(doc.write());
    WriteTxn* t = &*txn;
    MapRef root = *t->map("root");
    MapRef m = root.set_map(*t, "m");
    ArrayRef before = root.set_array(*t, "before");  // items that merge just before the fill's
    before.push(*t, {Any(1.0)});
    before.push(*t, {Any(2.0)});
    if (way == Way::Made) {
      EXPECT_TRUE(m.fill_made(*t, many.made(3)).ok());
    } else if (way == Way::Fill) {
      size_t i = 0;
      EXPECT_TRUE(m.fill(*t, many.count, [&](std::string& k, FillValue& v) {
                     if (i == many.count) return false;
                     k = many.key(i);
                     v = many.value(i++);
                     return true;
                   }).ok());
    } else {
      for (size_t i = 0; i < many.count; ++i) EXPECT_TRUE(m.set(*t, many.key(i), many.value(i)).ok());
    }
    if (!same_txn) {
      // The update is taken while the transaction still exists, then the transaction is ended
      // before the next is opened. t has to be pointed at the new one; root and m are handles that
      // carry over.
      auto first = t->commit_update();
      updates.insert(updates.end(), first.begin(), first.end());
      txn.reset();
      t = &txn.emplace(doc.write());
    }
    change(*t, root, m);
    auto last = t->commit_update();
    // With two transactions this joins both updates into one run of bytes. It serves for
    // comparison and is not applied anywhere.
    updates.insert(updates.end(), last.begin(), last.end());
    return std::make_pair(doc.read().encode_state_as_update(), updates);
  };
  for (const auto& [name, change] : changes)
    for (bool same_txn : {true, false}) {
      // Separate sets give the expected result for each change and transaction split; both kinds
      // of fill are held against it.
      const auto sets = written(Way::Sets, change, same_txn);
      EXPECT_EQ(written(Way::Fill, change, same_txn), sets) << name << (same_txn ? "" : ", next transaction");
      EXPECT_EQ(written(Way::Made, change, same_txn), sets) << name << (same_txn ? "" : ", next transaction");
    }
}

// Synchronising a map that holds entries with made ones writes what removing the keys they lack
// in byte order and then setting each entry that differs would: the state and the update.
TEST(MapSync, MadeEntriesWriteWhatRemovesAndSetsOneByOneWrite) {
  const ManyEntries before{120000};  // looked up in slices
  // Every third key dropped, every fifth value changed, keys added between and after, values
  // and bytes kept as they were.
  std::vector<std::pair<std::string, Any>> after;
  // Index 0 is changed and gains a "+" key, 1 is dropped, 2 is kept and 5 is changed. Index 7 is
  // dropped before its "+" key would be added, while 14 is kept and gains one. "00000014+" sorts
  // between "00000014" and "00000015", so the list stays ascending, as sync_made requires.
  for (size_t i = 0; i < before.count; ++i) {
    if (i % 3 == 1) continue;
    after.emplace_back(before.key(i), i % 5 == 0 ? Any("changed " + std::to_string(i)) : before.value(i));
    if (i % 7 == 0) after.emplace_back(before.key(i) + "+", Any::bytes({static_cast<uint8_t>(i)}));
  }
  after.emplace_back("nested", Any(1.0));  // held a map before
  after.emplace_back("removed", Any(2.0));  // held a removed value before
  // The map already holds these same bytes, so a sync must leave this key alone.
  after.emplace_back("zz", Any::bytes({9, 9}));
  enum class Way { OneByOne, Made };
  auto written = [&](Way way, size_t parts) {
    Doc doc(41);
    std::vector<uint8_t> update;
    {
      auto t = doc.write();
      MapRef m = *t.map("m");
      for (size_t i = 0; i < before.count; ++i) EXPECT_TRUE(m.set(t, before.key(i), before.value(i)).ok());
      // A nested map in the place where the sync brings a plain value.
      m.set_map(t, "nested");
      EXPECT_TRUE(m.set(t, "removed", Any(0.5)).ok());
      // Leaves a key with no live value but a past, which the sync then has to bring back.
      EXPECT_TRUE(m.remove(t, "removed"));
      EXPECT_TRUE(m.set(t, "zz", Any::bytes({9, 9})).ok());
    }
    {
      auto t = doc.write();
      MapRef m = *t.map("m");
      if (way == Way::Made) {
        MadeEntries made(parts);
        // The part number grows with i and doesn't step back, so reading the parts in turn gives
        // the keys in ascending order.
        for (size_t i = 0; i < after.size(); ++i) made.add(i * parts / after.size(), after[i].first, after[i].second);
        auto r = m.sync_made(t, std::move(made));
        EXPECT_TRUE(r.ok()) << r.error().message();
      } else {
        // Gathered before anything is removed, so the map isn't changed while its keys are being
        // looked through. The search compares keys alone; the empty value in the probe plays no
        // part.
        std::vector<std::string> stale;
        for (std::string& k : m.keys(t))
          if (!std::binary_search(after.begin(), after.end(), std::pair<std::string, Any>{k, Any()},
                                  [](const auto& a, const auto& b) { return a.first < b.first; }))
            stale.push_back(std::move(k));
        // Puts the removals in byte order, whatever order keys gave them in, because the updates
        // are compared byte for byte.
        std::sort(stale.begin(), stale.end());
        for (const std::string& k : stale) m.remove(t, k);
        for (const auto& [k, v] : after) {
          // Setting a value that is already held would write it again, and the update would then
          // differ from the sync's.
          if (!m.holds(t, k, v)) {
            EXPECT_TRUE(m.set(t, k, v).ok()) << k;
          }
        }
      }
      update = t.commit_update();
    }
    return std::make_pair(doc.read().encode_state_as_update(), update);
  };
  const auto one_by_one = written(Way::OneByOne, 1);
  for (size_t parts : {1, 4}) EXPECT_EQ(written(Way::Made, parts), one_by_one) << parts;

  Doc doc(43);
  auto t = doc.write();
  MapRef m = *t.map("m");
  ASSERT_TRUE(m.set(t, "a", Any(1.0)).ok());
  // A sync that fails on key order changes nothing: "a" is not removed and "c" is not written,
  // though "c" came before the bad key. A fill, in contrast, keeps the entries ahead of the bad
  // one.
  MadeEntries unordered;
  unordered.add(0, "c", Any(3.0));
  unordered.add(0, "b", Any(2.0));
  auto r = m.sync_made(t, std::move(unordered));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "map sync keys are not ascending");
  EXPECT_EQ(m.keys(t), std::vector<std::string>{"a"});
}

TEST(MapSetIfChanged, WritesWhatHoldsThenSetWrite) {
  const ManyEntries before{600};
  // Every value kind over keys held, removed, never held, holding a map, set twice, and in a map
  // removed in the same transaction.
  std::vector<std::pair<std::string, Any>> writes;
  // Every third index brings the value the key already holds, which must write nothing; the others
  // bring the value of the next index. The last 60 indices lie past the stored keys, so they are
  // new whatever their value.
  for (size_t i = 0; i < before.count + 60; ++i)
    writes.emplace_back(before.key(i), i % 3 == 0 ? before.value(i) : before.value(i + 1));
  writes.emplace_back("nested", Any("over a map"));
  writes.emplace_back("removed", Any("back"));
  writes.emplace_back(before.key(4), Any("again"));
  // The same write twice in a row: the first changes the key, the second finds its value in place
  // and must report false.
  writes.emplace_back(before.key(4), Any("again"));
  enum class Way { HoldsThenSet, IfChanged };
  auto written = [&](Way way) {
    Doc doc(47);
    std::vector<uint8_t> update;
    // One flag for each write, in order. Comparing them checks the reported result as well as what
    // was written.
    std::vector<bool> set;
    {
      auto t = doc.write();
      MapRef m = *t.map("m");
      for (size_t i = 0; i < before.count; ++i) EXPECT_TRUE(m.set(t, before.key(i), before.value(i)).ok());
      m.set_map(t, "nested");
      MapRef gone = m.set_map(t, "gone");
      EXPECT_TRUE(gone.set(t, "k", Any(1.0)).ok());
      EXPECT_TRUE(m.set(t, "removed", Any(0.5)).ok());
      EXPECT_TRUE(m.remove(t, "removed"));
    }
    {
      auto t = doc.write();
      MapRef m = *t.map("m");
      // The handle has to be fetched before the key is removed. It is then used to write into a
      // map that is already deleted, where both ways must behave alike.
      MapRef gone = *m.get(t, "gone")->map();
      m.remove(t, "gone");
      // Both ways go through this one function, so they see the same keys and values in the same
      // order. The two-step way decides with holds and sets only when that says the value is not
      // there.
      auto one = [&](MapRef& map, const std::string& k, const Any& v) {
        if (way == Way::IfChanged) {
          set.push_back(map.set_if_changed(t, k, v));
        } else {
          set.push_back(!map.holds(t, k, v));
          if (set.back()) {
            EXPECT_TRUE(map.set(t, k, v).ok());
          }
        }
      };
      for (const auto& [k, v] : writes) one(m, k, v);
      one(gone, "k", Any(2.0));
      one(gone, "new", Any("x"));
      update = t.commit_update();
    }
    return std::make_tuple(doc.read().encode_state_as_update(), update, set);
  };
  const auto expected = written(Way::HoldsThenSet);
  EXPECT_EQ(written(Way::IfChanged), expected);
  EXPECT_FALSE(std::get<2>(expected)[0]);  // held already
  // Key 1 held value(1) and is given value(2), so this write must go through.
  EXPECT_TRUE(std::get<2>(expected)[1]);
}

TEST(MapWriteEntries, WritesWhatSetIfChangedAndRemoveWriteOneByOne) {
  const ManyEntries before{600};
  const Any shared("a format key long enough to be held by reference, not packed");
  // The same text built from a new string, so that values are found equal by their content and not
  // just because they share storage.
  const Any equal_copy(std::string(shared.as_string()));
  // (key, value; none: remove). Keys in the map's order (a run of held ones, then of new ones),
  // out of it, short and long; values held already (the same value or an equal one), shared by
  // many entries, and of every kind; removals of live, absent and removed keys; a key twice.
  std::vector<std::pair<std::string, std::optional<Any>>> writes;
  // By remainder of 5: 0 gives the value already held, 1 removes, 2 gives the shared value, and 3
  // and 4 its equal copy. From 600 on the keys are new, so index 600 adds a key and index 601
  // removes an absent one.
  for (size_t i = 0; i < before.count + 40; ++i)
    writes.emplace_back(before.key(i), i % 5 == 0 ? std::optional<Any>(before.value(i))
                                       : i % 5 == 1 ? std::optional<Any>()
                                                    : std::optional<Any>(i % 5 == 2 ? shared : equal_copy));
  // Runs from 299 down to 200, since the test compares i before lowering it. The keys go against
  // the map's order.
  for (size_t i = 300; i-- > 200;) writes.emplace_back(before.key(i), before.value(i + 1));
  // "s0" already holds this very value and must not be written again, while the first long key
  // holds 1.0 and is overwritten.
  for (const char* k : {"s0", "s1", "s2", "a key longer than sixteen bytes", "another key of many bytes"})
    writes.emplace_back(k, shared);
  writes.emplace_back("s1", Any("short"));
  writes.emplace_back("nested", shared);
  writes.emplace_back("removed", std::nullopt);
  writes.emplace_back("never", std::nullopt);
  writes.emplace_back("removed", Any::bytes({7}));
  enum class Way { OneByOne, Run };
  auto written = [&](Way way) {
    Doc doc(47);
    std::vector<uint8_t> update;
    size_t count = 0;
    {
      auto t = doc.write();
      MapRef m = *t.map("m");
      for (size_t i = 0; i < before.count; ++i) EXPECT_TRUE(m.set(t, before.key(i), before.value(i)).ok());
      EXPECT_TRUE(m.set(t, "s0", shared).ok());
      EXPECT_TRUE(m.set(t, "a key longer than sixteen bytes", Any(1.0)).ok());
      m.set_map(t, "nested");
      MapRef gone = m.set_map(t, "gone");
      EXPECT_TRUE(gone.set(t, "k", Any(1.0)).ok());
      EXPECT_TRUE(m.set(t, "removed", Any(0.5)).ok());
      EXPECT_TRUE(m.remove(t, "removed"));
    }
    {
      auto t = doc.write();
      MapRef m = *t.map("m");
      MapRef gone = *m.get(t, "gone")->map();
      m.remove(t, "gone");
      auto run = [&](MapRef& map, const std::vector<std::pair<std::string, std::optional<Any>>>& list) {
        if (way == Way::Run) {
          size_t i = 0;
          // The entry refers to the value inside list instead of a copy, so the list has to
          // outlive the call. A null pointer asks for removal. i moves on with each call, so the
          // function has to be called once for each entry, in order.
          count += map.write_entries(t, list.size(), [&]() -> MapRef::Entry {
            const auto& [key, value] = list[i++];
            return {key, value ? &*value : nullptr};
          });
          return;
        }
        // Adds one for each call that reports a change, which is the number write_entries is
        // expected to return for the whole run.
        for (const auto& [k, v] : list) count += v ? map.set_if_changed(t, k, *v) : map.remove(t, k);
      };
      run(m, writes);
      // Writes into the map just removed: a key it held, a new one, and a removal of the first.
      run(gone, {{"k", Any(2.0)}, {"new", shared}, {"k", std::nullopt}});
      update = t.commit_update();
    }
    // The deleted values collected, the document taken apart while the values live on.
    auto state = doc.read().encode_state_as_update();
    return std::make_tuple(state, update, count, doc.read().to_json());
  };
  const auto expected = written(Way::OneByOne);
  EXPECT_EQ(written(Way::Run), expected);
  // Guards against a comparison of two runs that did little. The first loop makes 512 changes, the
  // backward one 100 and the named keys 7, so the main list alone gives 619.
  EXPECT_GT(std::get<2>(expected), 600u);
  // The documents that held this value are gone by now, and the text must still be intact.
  EXPECT_EQ(shared.as_string(), "a format key long enough to be held by reference, not packed");
}

TEST(MapEntries, WalkLendsWhatEntriesGivesAndStops) {
  Doc doc(14);
  auto t = doc.write();
  MapRef m = *t.map("m");
  for (auto& [k, v] : sample_entries()) ASSERT_TRUE(m.set(t, k, v).ok());
  m.set_map(t, "nested");
  ASSERT_TRUE(m.set(t, "z", Any("again")).ok());  // an overwritten key keeps its place
  std::vector<std::pair<std::string, Any>> walked;
  EXPECT_TRUE(m.for_each_entry(t, [&](std::string_view k, const Any* v) {
    // The walk hands over a null pointer for a nested type, so a marker text stands in for it in
    // the comparison below.
    walked.emplace_back(std::string(k), v ? *v : Any("<type>"));
    return true;
  }));
  auto entries = m.entries(t);
  ASSERT_EQ(walked.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(walked[i].first, entries[i].first);
    if (entries[i].second.is_any()) EXPECT_EQ(walked[i].second, entries[i].second.any()) << walked[i].first;
    else EXPECT_EQ(walked[i].second, Any("<type>"));
  }
  size_t seen = 0;
  // The callback returns true at the first entry and false at the second. The walk must stop there
  // and pass the false on, which leaves seen at 2.
  EXPECT_FALSE(m.for_each_entry(t, [&](std::string_view, const Any*) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2u);
}

TEST(AnyArray, GrowsCopiesAndSharesItsElements) {
  Any::Array a;
  for (int i = 0; i < 100; ++i) a.push_back(i % 2 ? Any(static_cast<double>(i)) : Any(std::to_string(i)));
  Any::Array copy = a;
  // Clearing the original must not reach the copy, even if the two share their elements until one
  // of them changes.
  a.clear();
  EXPECT_TRUE(a.empty());
  ASSERT_EQ(copy.size(), 100u);
  EXPECT_EQ(copy[98], Any("98"));
  Any value = Any::array(std::move(copy));
  Any kept = value;
  // Drops one of two holders; the elements have to stay alive for the other.
  value = Any();
  ASSERT_EQ(kept.as_array().size(), 100u);
  EXPECT_EQ(kept.as_array()[99], Any(99.0));
  EXPECT_EQ(Any::array(std::vector<Any>{Any(1.0), Any("x")}), Any::array({Any(1.0), Any("x")}));
  // One array is the start of the other, so comparing just the common elements would wrongly find
  // them equal.
  EXPECT_FALSE(Any::array({Any(1.0)}) == Any::array({Any(1.0), Any(1.0)}));
  EXPECT_EQ(Any::array({}).as_array().size(), 0u);
  // Asking a number for its array gives an empty one instead of failing, so callers can loop over
  // the result without checking the kind.
  EXPECT_EQ(Any(1.0).as_array().size(), 0u);
}

TEST(Encoder, WritesPastItsRoomAndReservation) {
  // No reservation, one far too small and one of a mebibyte: the reservation may change how the
  // buffer grows but not the bytes written.
  for (size_t reserve : {size_t{0}, size_t{10}, size_t{1} << 20}) {
    Encoder e;
    e.reserve(reserve);
    // Written five times, 350000 bytes in all, each a single write much larger than the small ones
    // around it, so the buffer also has to grow by a big step.
    std::string text(70000, 'q');
    for (uint64_t i = 0; i < 50000; ++i) {
      e.var_uint(i * 977);
      e.i64(-static_cast<int64_t>(i));
      if (i % 10000 == 0) e.var_string(text);
    }
    std::vector<uint8_t> bytes = e.take();
    // take hands the bytes over and leaves the encoder empty.
    EXPECT_EQ(e.size(), 0u);
    Decoder d(bytes);
    // Reads in exactly the order of writing, because the bytes are decoded by asking for each type
    // in turn and a wrong step would shift all that follows.
    for (uint64_t i = 0; i < 50000; ++i) {
      ASSERT_EQ(d.var_uint(), i * 977);
      ASSERT_EQ(d.i64(), -static_cast<int64_t>(i));
      if (i % 10000 == 0) {
        ASSERT_EQ(d.var_string(), text);
      }
    }
    // at_end shows that nothing was written beyond what was read back.
    EXPECT_TRUE(d.ok() && d.at_end());
  }
}

}  // namespace
}  // namespace qx::ydoc

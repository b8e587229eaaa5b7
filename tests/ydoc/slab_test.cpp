// Maps filled from a source: twin documents, one filled item by item and one from the source,
// go through the same random histories (local writes one by one and in runs, peers' updates,
// removals of the map, undo and redo, sketches and forecasts) and must agree byte for byte at
// every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver_text.h"
#include "ydoc/doc.h"
#include "ydoc/forecast.h"
#include "ydoc/sketch.h"
#include "ydoc/undo.h"

namespace qx::ydoc {
namespace {

// Renders a value as text so that mismatches print readably and values can be joined into the
// strings that reads() and the forecasts compare.
std::string to_json_text(const Any& v) {
  std::string s;
  driver::canon(v, s);
  return s;
}

using Entries = std::vector<std::pair<std::string, Any>>;

// Small arrays of scalars written into the small form, the rest given whole.
class VectorSource : public EntrySource {
 public:
  // The entries must be sorted by key and free of duplicates, because find() searches them by
  // halving. random_entries() and the loops that build keys by hand hand them over that way.
  explicit VectorSource(Entries e) : e_(std::move(e)) {}
  size_t size() const override { return e_.size(); }
  // The view points into the stored entry, so the scratch string goes unused and the view stays
  // good as long as the source lives.
  std::string_view key(size_t i, std::string&) const override { return e_[i].first; }
  // Null tells the caller that the value was written into `small`; otherwise the pointer is to the
  // entry's own value. An array that put() gives up on halfway, or that overruns the small form,
  // leaves `small` partly written, so the whole value is returned instead.
  const Any* value(size_t i, SmallValue& small, Any&) const override {
    const Any& v = e_[i].second;
    return v.kind() == Any::Kind::Array && put(v, small) && small.ok() ? nullptr : &v;
  }
  std::optional<size_t> find(std::string_view key) const override {
    // lower_bound gives the first key not less than the one sought, which may be a different,
    // larger key, hence the equality test after it.
    auto it = std::lower_bound(e_.begin(), e_.end(), key, [](const auto& e, std::string_view k) { return e.first < k; });
    if (it == e_.end() || it->first != key) return std::nullopt;
    return static_cast<size_t>(it - e_.begin());
  }

 private:
  // Writes the value depth first: an array puts down its element count, then its elements by
  // recursion. It stops with false at the first kind not listed, such as null, and what was
  // written up to there is then of no use to the caller.
  static bool put(const Any& v, SmallValue& s) {
    switch (v.kind()) {
      case Any::Kind::Array:
        s.array(v.as_array().size());
        for (const Any& x : v.as_array())
          if (!put(x, s)) return false;
        return true;
      case Any::Kind::BigInt: s.bigint(v.as_bigint()); return true;
      case Any::Kind::Number: s.number(v.as_number()); return true;
      case Any::Kind::Bool: s.boolean(v.as_bool()); return true;
      case Any::Kind::String: s.string(v.as_string()); return true;
      default: return false;
    }
  }
  Entries e_;
};

// Mixes short scalars, strings of 20 to 79 characters and nested arrays. The strings inside case 4
// run from 0 to 39 characters, so values of the same shape differ widely in size.
Any random_value(std::mt19937& rng) {
  switch (rng() % 7) {
    case 0: return Any(static_cast<double>(rng() % 1000) / 8);
    case 1: return Any("t" + std::to_string(rng() % 50));
    case 2: return Any(std::string(20 + rng() % 60, static_cast<char>('a' + rng() % 26)));
    case 3: return Any::array({Any::bigint(0), Any::array({Any::bigint(1), Any(static_cast<double>(rng() % 9))})});
    case 4:
      return Any::array({Any::bigint(1), Any("SUM(A" + std::to_string(rng() % 100000) + ":D1)*2"),
                         Any::array({Any::bigint(2), Any(std::string(rng() % 40, 'x'))})});
    case 5: return rng() % 2 ? Any(true) : Any::null();
    default: return Any::bigint(static_cast<int64_t>(rng() % 100) - 50);
  }
}

// Cell-like keys (short and past the 7 bytes kept inline) and a few others, in byte order.
Entries random_entries(std::mt19937& rng, size_t n) {
  // `n` is the number of draws, not of entries: repeated keys are dropped below, so the result is
  // usually shorter.
  Entries e;
  for (size_t i = 0; i < n; ++i) {
    std::string k = rng() % 5 == 0 ? "key " + std::to_string(rng() % 1000)
                                   : std::to_string(rng() % (rng() % 2 ? 20 : 200000)) + ":" + std::to_string(rng() % 30);
    e.emplace_back(std::move(k), random_value(rng));
  }
  // Sorting comes first because unique() drops only neighbours. Which of two values for the same
  // key survives does not matter, as both twins are built from the one resulting list.
  std::sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  e.erase(std::unique(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.first == b.first; }), e.end());
  return e;
}

// The fill belongs to client 1000 and later local writes to client 2000. The peer ids 500 and 3000
// used below lie under and over both, so concurrent writes meet either order of clients.
constexpr uint64_t kBootstrap = 1000;
constexpr uint64_t kOwn = 2000;

// A document whose map root["sheet"] (or, `at_root`, the root map "m") holds the entries, then
// taken over by the client kOwn.
std::unique_ptr<Doc> twin(const Entries& entries, bool from_source, bool at_root, bool gc) {
  auto doc = std::make_unique<Doc>(kBootstrap, DocOptions{gc});
  {
    auto t = doc->write(Origin::text("boot"));
    MapRef root = *t.map("root");
    // This write and "after" surround the fill in the same transaction, so the map's entries have
    // other content of the same client on both sides.
    EXPECT_TRUE(root.set(t, "before", Any("x")).ok());
    MapRef m = at_root ? *t.map("m") : root.set_map(t, "sheet");
    if (from_source) {
      EXPECT_TRUE(m.fill_source(t, std::make_shared<VectorSource>(entries)).ok());
    } else {
      // The callback hands out the entries in list order and returns false once they run out, so
      // both ways of filling see the same keys in the same order.
      size_t i = 0;
      EXPECT_TRUE(m.fill(t, entries.size(), [&](std::string& k, Any& v) {
                     if (i == entries.size()) return false;
                     k = entries[i].first;
                     v = entries[i++].second;
                     return true;
                   }).ok());
    }
    EXPECT_TRUE(root.set(t, "after", Any("y")).ok());
  }
  // The id changes only once the block above has ended the bootstrap transaction, so what is
  // written from here on comes from a different client than the entries.
  doc->set_client_id(kOwn);
  return doc;
}

// Empty when the nested map has been removed from root, which the random histories do. The root
// map itself is dereferenced unchecked, since twin() creates it in each document.
std::optional<MapRef> sheet_map(const Txn& t, bool at_root) {
  if (at_root) return t.find_map("m");
  auto v = t.find_map("root")->get(t, "sheet");
  return v ? v->map() : std::nullopt;
}

// What a reader sees of the map, through every read.
std::vector<std::string> reads(const Doc& doc, bool at_root, const std::vector<std::string>& probes) {
  // Each way of reading adds its own lines to the result, so two documents agree only if size, key
  // order, entries, indexed walk and single lookups all agree. Entries holding a nested type show
  // as "<type>".
  auto t = doc.read();
  std::vector<std::string> out;
  auto m = sheet_map(t, at_root);
  if (!m) return {"no map"};
  out.push_back("size " + std::to_string(m->size(t)) + " of " + std::to_string(m->key_count(t)));
  std::string keys;
  for (const std::string& k : m->keys(t)) keys += k + ",";
  out.push_back(keys);
  for (const auto& [k, v] : m->entries(t)) out.push_back(k + "=" + (v.is_any() ? to_json_text(v.any()) : "<type>"));
  // Leaves out the first and the last index, so the walk has to start and stop inside the map
  // rather than at its ends.
  m->for_each_indexed_entry(t, 1, m->key_count(t) - 1, [&](size_t i, std::string_view k, const Any* v) {
    out.push_back(std::to_string(i) + " " + std::string(k) + " " + (v ? to_json_text(*v) : "<type>"));
    return true;
  });
  for (const std::string& k : probes) {
    auto v = m->get(t, k);
    // The value lent is the one get() copies out.
    std::optional<std::string> lent;
    // For an entry that holds a nested type the lent pointer is null, which is told apart from an
    // absent key by the callback having run at all.
    const bool held = m->with_value(t, k, [&](const Any* x) { lent = x ? to_json_text(*x) : "<type>"; });
    EXPECT_EQ(held, v.has_value()) << k;
    EXPECT_EQ(lent, v ? std::optional<std::string>(v->is_any() ? to_json_text(v->any()) : "<type>") : std::nullopt) << k;
    // One line per probe gives presence, value and whether holds() recognises the value just read.
    // A key without a plain value shows "-" and is not put to holds().
    out.push_back(k + (m->contains(t, k) ? " in " : " out ") + (v && v->is_any() ? to_json_text(v->any()) : "-") +
                  (v && v->is_any() && m->holds(t, k, v->any()) ? " held" : ""));
  }
  return out;
}

struct Twins {
  std::vector<std::unique_ptr<Doc>> docs;  // filled item by item, from the source
  std::unique_ptr<Doc> peer;               // a third replica, behind or ahead of them
  // One manager per document, in the order of `docs`. Declared after `docs`, they are destroyed
  // before the documents they were made from.
  std::vector<std::unique_ptr<UndoManager>> undo;
  bool at_root;
};

// Random choices are drawn once per step, outside the loops over the documents, so both twins are
// given the same work. Each document appends its outcomes to `results` and `updates` in turn,
// first the one filled item by item, then the one from the source, and the end of the step
// compares the first half with the second.
TEST(SlabMap, BehavesAsTheSameMapFilledItemByItem) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    // The two settings vary independently over the 60 seeds: 15 use a root map and 40 collect
    // garbage. Seed 12, for one, has a root map without collection, and seed 4 a root map with it.
    const bool at_root = seed % 4 == 0;
    const bool gc = seed % 3 != 0;
    const Entries entries = random_entries(rng, 30 + rng() % 40);
    Twins w;
    w.at_root = at_root;
    for (bool from_source : {false, true}) w.docs.push_back(twin(entries, from_source, at_root, gc));
    // The peer takes the bootstrap from the first twin; a lower client id sorts before ours.
    w.peer = std::make_unique<Doc>(seed % 2 ? 500 : 3000);
    // Takes the state from the first document alone; the checks that close a step have shown the
    // second to encode the same bytes.
    auto sync_peer = [&] {
      auto whole = w.docs[0]->read().encode_state_as_update();
      auto t = w.peer->write();
      ASSERT_TRUE(t.apply_update(whole).ok());
    };
    sync_peer();
    const Origin local = Origin::text("local");
    for (auto& d : w.docs) {
      // The lambda confines the read transaction, so it has ended before the undo manager is built
      // on the document.
      MapRef scope = [&] {
        auto t = d->read();
        return *t.find_map("root");
      }();
      UndoOptions o;
      // Local steps below carry either this origin or "other", so the histories mix changes the
      // managers track with changes they are not told to track.
      o.tracked_origins.push_back(local);
      o.capture_timeout_ms = 0;
      w.undo.push_back(std::make_unique<UndoManager>(*d, scope, o));
    }

    auto pick_key = [&]() -> std::string {
      // Just 20 new keys exist, so a later step often returns to one that an earlier step added,
      // overwrote or removed.
      if (rng() % 6 == 0) return "new " + std::to_string(rng() % 20);
      return entries[rng() % entries.size()].first;
    };
    // The probes stay the same for the whole history, so the same keys are looked up before and
    // after they change.
    std::vector<std::string> probes;
    for (int i = 0; i < 8; ++i) probes.push_back(pick_key());

    for (int step = 0; step < 60; ++step) {
      // Of the 14 kinds, 0 to 5 are single local writes, 6 to 8 a peer's update, 9 undo, 10 redo,
      // 11 a sync to a list, 13 a run of writes, and 12 falls to the last branch, the sketch.
      const unsigned kind = rng() % 14;
      const std::string key = pick_key();
      const std::string key2 = pick_key();
      const Any value = random_value(rng);
      // A single draw that the branches split by remainder. Drawing inside a loop over the
      // documents would give the twins different choices.
      const uint32_t r = rng();
      std::vector<std::vector<uint8_t>> updates;
      std::vector<std::string> results;
      if (kind <= 5) {
        // Local writes, one transaction each.
        for (auto& d : w.docs) {
          // Odd kinds take the tracked origin: set_if_changed, nested maps and the step that may
          // remove the map can be undone later, while the plain set of kind 0 and the removal of
          // kind 2 go in as "other".
          auto t = d->write(kind % 2 ? local : Origin::text("other"));
          auto m = sheet_map(t, at_root);
          std::string res;
          if (m) {
            switch (kind) {
              case 0: res = m->set(t, key, value).ok() ? "set" : "failed"; break;
              case 1: {
                auto held = m->get(t, key);
                // For an even `r` the value already held is written back, which should count as
                // "same"; an absent key or a nested type falls back to the new value.
                const Any v = r % 2 || !held || !held->is_any() ? value : held->any();
                res = m->set_if_changed(t, key, v) ? "changed" : "same";
                break;
              }
              case 2: res = m->remove(t, key) ? "removed" : "absent"; break;
              // Puts a nested map where a plain value was, so that later reads, writes and undo
              // steps also meet entries that are not an Any.
              case 3: res = m->set_map(t, key).set(t, "inner", value).ok() ? "map" : "failed"; break;
              case 4:
                res = std::string(m->remove(t, key) ? "r" : "-") + (m->set(t, key2, value).ok() ? "s" : "-");
                break;
              default:
                // One time in eight the whole nested map goes. With a root map there is no "sheet"
                // under root, so this finds nothing to remove and reports "no map".
                if (r % 8 == 0) res = t.find_map("root")->remove(t, "sheet") ? "map removed" : "no map";
                else res = m->set(t, key, value).ok() ? "set" : "failed";
            }
          }
          // Recorded even when the map is gone and `res` is empty, so both documents contribute
          // the same number of results and updates.
          results.push_back(res);
          updates.push_back(t.commit_update());
        }
      } else if (kind <= 8) {
        // A peer's update: writes and removals over what it last saw of ours, or, into the root
        // map, writes of a peer that never saw any of it (a client before ours or after).
        const bool blind = at_root && r % 4 == 1;
        // The step is part of the client id, so two blind peers of one history never share an id.
        // With a shared one, the second peer's first items would carry ids the documents already
        // hold for other content.
        Doc blind_peer(r % 2 ? 10 + step : 5000 + step);
        Doc& peer = blind ? blind_peer : *w.peer;
        // In the other two cases out of three the peer writes over an old view, which makes its
        // changes concurrent with what the documents did since.
        if (r % 3 == 0) sync_peer();
        // Taken before the peer writes, so the diff below is measured against what the documents
        // have now.
        std::vector<uint8_t> sv = w.docs[0]->read().encode_state_vector();
        {
          auto t = peer.write();
          auto m = blind ? std::optional<MapRef>(*t.map("m")) : sheet_map(t, at_root);
          if (m) {
            for (unsigned k = 0; k < 1 + r % 4; ++k) {
              if (rng() % 3 == 0 && !blind) m->remove(t, pick_key());
              else ASSERT_TRUE(m->set(t, pick_key(), random_value(rng)).ok());
            }
          }
        }
        auto diff = peer.read().encode_diff(sv);
        ASSERT_TRUE(diff.ok());
        for (auto& d : w.docs) {
          // Decoded anew for each document, because apply() below consumes the decoded update.
          auto decoded = decode_update(*diff);
          ASSERT_TRUE(decoded.ok());
          {
            // The forecast reads under a transaction of its own, closed before the write
            // transaction opens. Its text gives the new items, the held structs and then the
            // forecast writes, with "-" for one that has no value.
            auto t = d->read();
            auto f = forecast_entry_writes(t, *decoded);
            std::string res = f ? std::to_string(f->new_items) + "/" + std::to_string(f->held_structs) : "none";
            if (f)
              for (const auto& wr : f->writes) res += " " + wr.key + "=" + (wr.value ? to_json_text(*wr.value) : "-");
            results.push_back(res);
          }
          auto t = d->write(Origin::text("remote"));
          // Each document adds two results here, the forecast and the outcome, and one update, so
          // both lists still split evenly.
          results.push_back(t.apply(std::move(decoded).value()).ok() ? "applied" : "failed");
          updates.push_back(t.commit_update());
        }
      } else if (kind == 9) {
        // No update is collected for undo or redo; a difference shows in the returned flag or in
        // the comparison of whole states after the step.
        for (size_t i = 0; i < w.docs.size(); ++i) results.push_back(w.undo[i]->undo() ? "undone" : "nothing");
      } else if (kind == 10) {
        for (size_t i = 0; i < w.docs.size(); ++i) results.push_back(w.undo[i]->redo() ? "redone" : "nothing");
      } else if (kind == 11) {
        // The map made to hold exactly a list of entries: some of its keys dropped, some values
        // changed, keys added.
        Entries wanted;
        // Drops about a quarter of the entries and gives about a third of those kept a new random
        // value.
        for (const auto& [k, v] : entries)
          if (rng() % 4) wanted.emplace_back(k, rng() % 3 ? v : random_value(rng));
        // Appended at the end and possibly repeated or equal to one another, which is why the list
        // is sorted and stripped of duplicates again.
        for (int i = 0; i < 3; ++i) wanted.emplace_back("new " + std::to_string(rng() % 20), random_value(rng));
        std::sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        wanted.erase(std::unique(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                     wanted.end());
        for (auto& d : w.docs) {
          auto t = d->write(r % 2 ? local : Origin::text("other"));
          auto m = sheet_map(t, at_root);
          if (!m) continue;
          MadeEntries made(2);
          // Deals the sorted list into two consecutive parts. With five entries, i * 2 / 5 gives
          // 0, 0, 0, 1, 1, so the parts read one after the other keep key order.
          for (size_t i = 0; i < wanted.size(); ++i) made.add(i * 2 / wanted.size(), wanted[i].first, FillValue(wanted[i].second));
          results.push_back(m->sync_made(t, std::move(made)).ok() ? "synced" : "failed");
          updates.push_back(t.commit_update());
        }
      } else if (kind == 13) {
        // A run of writes in one call over the source's twin, one by one over the other: stretches
        // of the map's keys in order, other keys, removals, values held already, one value many take.
        std::vector<std::pair<std::string, std::optional<Any>>> run;
        const Any common = random_value(rng);
        size_t at = rng() % entries.size();
        {
          // Values already held are looked up in the first document alone and stored in the run,
          // so both twins are given identical writes.
          auto t = w.docs[0]->read();
          auto m = sheet_map(t, at_root);
          for (unsigned k = 0, n = 1 + rng() % 40; k < n; ++k) {
            // Three times in four the run takes the next entry in key order, wrapping round at the
            // end of the list; otherwise it jumps to a random key.
            std::string key = rng() % 4 ? entries[at++ % entries.size()].first : pick_key();
            // 0 leaves the value empty, meaning a removal; 1 and 2 take the common value; 3 and 4
            // a random one; 5 the value held already, or a random one if the key holds no plain
            // value.
            const unsigned what = rng() % 6;
            std::optional<Any> v;
            if (what == 5 && m)
              if (auto held = m->get(t, key); held && held->is_any()) v = held->any();
            if (!v && what != 0) v = what <= 2 ? common : random_value(rng);
            run.emplace_back(std::move(key), std::move(v));
          }
        }
        for (size_t i = 0; i < w.docs.size(); ++i) {
          auto t = w.docs[i]->write(r % 2 ? local : Origin::text("other"));
          auto m = sheet_map(t, at_root);
          size_t written = 0;
          if (m && i == 1) {
            size_t j = 0;
            // The entries lent to the call point into `run`, which is not touched until the call
            // returns. A null value asks for a removal.
            written = m->write_entries(t, run.size(), [&] {
              const auto& [k, v] = run[j++];
              return MapRef::Entry{k, v ? &*v : nullptr};
            });
          } else if (m) {
            // Adds one for each call that reports a change, the count write_entries() has to
            // match.
            for (const auto& [k, v] : run) written += v ? m->set_if_changed(t, k, *v) : m->remove(t, k);
          }
          results.push_back(m ? std::to_string(written) : "no map");
          updates.push_back(t.commit_update());
        }
      } else {
        // A sketch of writes, read only.
        for (auto& d : w.docs) {
          auto t = d->read();
          auto m = sheet_map(t, at_root);
          if (!m) continue;
          UpdateSketch sketch(t);
          std::string res = sketch.set(*m, key, value).ok() ? "s" : "-";
          // Skipped when both keys are equal, since a sketch takes a key only once.
          if (key2 != key) res += sketch.remove(*m, key2).ok() ? "r" : "-";
          res += sketch.holds(*m, key, value) ? "h" : "";
          results.push_back(res);
          // Both settings of the argument are encoded. The four updates of a step lie as true,
          // false, true, false, so the comparison by halves pairs equal settings.
          updates.push_back(sketch.encode(true));
          updates.push_back(sketch.encode(false));
        }
      }
      // If only one document added a result, the halves differ in length and the comparison fails
      // as well.
      const size_t half = results.size() / 2;
      ASSERT_EQ(std::vector<std::string>(results.begin(), results.begin() + half),
                std::vector<std::string>(results.begin() + half, results.end()))
          << "seed " << seed << " step " << step << " kind " << kind;
      ASSERT_EQ(updates.size() % 2, 0u);
      for (size_t i = 0; i < updates.size() / 2; ++i)
        ASSERT_EQ(updates[i], updates[i + updates.size() / 2]) << "seed " << seed << " step " << step << " kind " << kind;
      // The whole state is compared after every step, including those that gave no update, so a
      // divergence is caught at the step that caused it.
      ASSERT_EQ(w.docs[0]->read().encode_state_as_update(), w.docs[1]->read().encode_state_as_update())
          << "seed " << seed << " step " << step << " kind " << kind;
      ASSERT_EQ(to_json_text(w.docs[0]->read().to_json()), to_json_text(w.docs[1]->read().to_json()));
      ASSERT_EQ(w.docs[0]->read().delete_set(), w.docs[1]->read().delete_set());
      ASSERT_EQ(reads(*w.docs[0], at_root, probes), reads(*w.docs[1], at_root, probes))
          << "seed " << seed << " step " << step << " kind " << kind;
    }
    // Fresh replicas of the two take the same state.
    std::vector<std::vector<uint8_t>> again;
    // Loading the encoded state into an empty document and encoding it again shows that the bytes
    // can be read back, not merely that they match.
    for (auto& d : w.docs) {
      Doc fresh(7);
      {
        auto t = fresh.write();
        ASSERT_TRUE(t.apply_update(d->read().encode_state_as_update()).ok());
      }
      again.push_back(fresh.read().encode_state_as_update());
    }
    EXPECT_EQ(again[0], again[1]) << "seed " << seed;
    w.undo.clear();
  }
}

// Readers under one transaction find, hold and walk the source's entries at once, and the whole
// state of a large map is the one its item-by-item twin encodes, also once most of its entries
// were written over or removed.
TEST(SlabMap, ReadersShareItAndItEncodesAsItsTwin) {
  std::mt19937 rng(5);
  const Entries entries = random_entries(rng, 60000);
  auto plain = twin(entries, false, false, true);
  auto slab = twin(entries, true, false, true);
  EXPECT_EQ(slab->read().encode_state_as_update(), plain->read().encode_state_as_update());
  {  // the read transaction ends before the writes
    auto t = slab->read();
    const MapRef m = *sheet_map(t, false);
    constexpr unsigned kReaders = 4;
    // Holds the readers until all four have arrived, so that their walks overlap.
    std::latch start(kReaders);
    // Each reader writes to its own element and the counts are read after the joins, so no lock is
    // needed.
    std::vector<size_t> found(kReaders);
    std::vector<std::thread> readers;
    for (unsigned r = 0; r < kReaders; ++r)
      readers.emplace_back([&, r] {
        start.arrive_and_wait();
        // The slices meet without gap or overlap: ten entries would split into 0-2, 2-5, 5-7 and
        // 7-10, the upper bound excluded.
        const size_t from = entries.size() * r / kReaders, to = entries.size() * (r + 1) / kReaders;
        m.for_each_indexed_entry(t, from, to, [&](size_t i, std::string_view k, const Any* v) {
          // Counts an entry only if its key, its walked value and holds() all agree, so the final
          // count equals the slice length only when nothing differs. The walk's index must match
          // the position in the sorted list.
          found[r] += k == entries[i].first && *v == entries[i].second && m.holds(t, k, entries[i].second);
          return true;
        });
      });
    for (auto& th : readers) th.join();
    for (unsigned r = 0; r < kReaders; ++r)
      EXPECT_EQ(found[r], entries.size() * (r + 1) / kReaders - entries.size() * r / kReaders);
  }

  Entries wanted;
  // Of any 15 consecutive entries 3 are dropped, 8 are given random values and 4 stay as they are.
  for (size_t i = 0; i < entries.size(); ++i)
    if (i % 5 != 0) wanted.emplace_back(entries[i].first, i % 3 ? random_value(rng) : entries[i].second);
  std::vector<std::vector<uint8_t>> updates;
  // Each document adds two updates, the sync and then the single writes, so 0 and 1 belong to the
  // plain twin, and 2 and 3 to the one from the source.
  for (Doc* d : {plain.get(), slab.get()}) {
    {
      auto w = d->write();
      MadeEntries made(3);
      for (size_t i = 0; i < wanted.size(); ++i) made.add(i * 3 / wanted.size(), wanted[i].first, FillValue(wanted[i].second));
      ASSERT_TRUE(sheet_map(w, false)->sync_made(w, std::move(made)).ok());
      updates.push_back(w.commit_update());
    }
    auto w = d->write();
    // Reaches some keys the sync has just dropped, those at multiples of 35, and so puts them
    // back.
    for (size_t i = 0; i < entries.size(); i += 7) sheet_map(w, false)->set_if_changed(w, entries[i].first, Any(1.0));
    updates.push_back(w.commit_update());
  }
  EXPECT_EQ(updates[0], updates[2]);
  EXPECT_EQ(updates[1], updates[3]);
  EXPECT_EQ(slab->read().encode_state_as_update(), plain->read().encode_state_as_update());
  // Entry 7 was written over with 1.0 last; entry 10 was dropped by the sync and not written
  // again, so one probe is present and one absent.
  EXPECT_EQ(reads(*slab, false, {entries[7].first, entries[10].first}), reads(*plain, false, {entries[7].first, entries[10].first}));
}

// A run of writes over a fresh source's map, most of whose entries it makes into items on the way,
// writes what its twin writes one by one.
TEST(SlabMap, RunOfWritesOverItMatchesTheWritesOneByOne) {
  std::mt19937 rng(9);
  const Entries entries = random_entries(rng, 60000);
  auto plain = twin(entries, false, false, true);
  auto slab = twin(entries, true, false, true);
  const Any common(std::string(40, 'c'));
  std::vector<std::pair<std::string, std::optional<Any>>> run;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Removal is tested first, so entry 77 is removed although it is also a multiple of 7. Other
    // multiples of 7 get the value they already have, which should write nothing.
    if (i % 11 == 0) run.emplace_back(entries[i].first, std::nullopt);
    else if (i % 7 == 0) run.emplace_back(entries[i].first, entries[i].second);
    else run.emplace_back(entries[i].first, i % 3 ? common : random_value(rng));
    // Breaks the ordered stretch now and then with a key the source does not have.
    if (i % 1000 == 0) run.emplace_back("new " + std::to_string(i), common);
  }
  std::vector<std::vector<uint8_t>> updates;
  std::vector<size_t> written;
  for (Doc* d : {plain.get(), slab.get()}) {
    auto w = d->write();
    MapRef m = *sheet_map(w, false);
    if (d == plain.get()) {
      size_t n = 0;
      for (const auto& [k, v] : run) n += v ? m.set_if_changed(w, k, *v) : m.remove(w, k);
      written.push_back(n);
    } else {
      size_t j = 0;
      // The callback walks `run` by its own counter, one entry per call, and lends pointers into
      // it instead of copying the values.
      written.push_back(m.write_entries(w, run.size(), [&] {
        const auto& [k, v] = run[j++];
        return MapRef::Entry{k, v ? &*v : nullptr};
      }));
    }
    updates.push_back(w.commit_update());
  }
  EXPECT_EQ(written[0], written[1]);
  // Compared whole: a difference would print megabytes.
  EXPECT_TRUE(updates[0] == updates[1]);
  EXPECT_TRUE(slab->read().encode_state_as_update() == plain->read().encode_state_as_update());
  EXPECT_TRUE(slab->read().delete_set() == plain->read().delete_set());
  // The probes cover a removed entry (11), one rewritten with its own value (14) and an added key.
  EXPECT_TRUE(reads(*slab, false, {entries[11].first, entries[14].first, "new 0"}) ==
              reads(*plain, false, {entries[11].first, entries[14].first, "new 0"}));
}

// A sync large enough to run on several threads, over a slab whose entries are partly items: it
// drops a long stretch across the threads' slices, writes over others and adds keys, as its twin.
TEST(SlabMap, LargeSyncAgreesWithItsTwin) {
  std::mt19937 rng(9);
  const Entries entries = random_entries(rng, 400000);
  // The bound is 98304 entries. It is checked because many of the 400000 draws repeat: "key N" has
  // only 1000 forms and the short cell-like keys 600.
  ASSERT_GT(entries.size(), size_t{3} << 15);  // three slices or more
  auto plain = twin(entries, false, false, true);
  auto slab = twin(entries, true, false, true);
  std::vector<Entries> syncs(2);
  for (size_t i = 0; i < entries.size(); ++i) {
    // The first sync keeps the first fifth and what lies past three fifths; between them only one
    // entry in 97 survives, which makes the long dropped stretch.
    if (i < entries.size() / 5 || i > entries.size() * 3 / 5 || i % 97 == 0)
      syncs[0].emplace_back(entries[i].first, i % 4 ? entries[i].second : random_value(rng));
    // The second sync asks for two thirds of all entries, so it brings back many the first one
    // dropped and drops others it had kept.
    if (i % 3) syncs[1].emplace_back(entries[i].first, i % 5 ? entries[i].second : random_value(rng));
  }
  for (int i = 0; i < 500; ++i) syncs[1].emplace_back("new " + std::to_string(i), random_value(rng));
  for (Entries& wanted : syncs) {
    // The added names follow the entries out of place, and in byte order "new 10" comes before
    // "new 2".
    std::sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    wanted.erase(std::unique(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                 wanted.end());
  }
  std::vector<std::vector<uint8_t>> updates;
  for (Doc* d : {plain.get(), slab.get()}) {
    {
      auto w = d->write();
      // Writing over every eleventh entry first means the syncs start from a map that is no longer
      // as the source filled it.
      for (size_t i = 0; i < entries.size(); i += 11) sheet_map(w, false)->set_if_changed(w, entries[i].first, Any(2.0));
      // The first sync does not list this key and so removes it; the second lists it again with
      // another value.
      ASSERT_TRUE(sheet_map(w, false)->set(w, "new 7", Any(3.0)).ok());
      updates.push_back(w.commit_update());
    }
    for (const Entries& wanted : syncs) {
      auto w = d->write();
      MadeEntries made(4);
      for (size_t i = 0; i < wanted.size(); ++i) made.add(i * 4 / wanted.size(), wanted[i].first, FillValue(wanted[i].second));
      ASSERT_TRUE(sheet_map(w, false)->sync_made(w, std::move(made)).ok());
      updates.push_back(w.commit_update());
    }
  }
  // Three updates per document, one from the single writes and two from the syncs, so update i
  // pairs with i + 3.
  const size_t half = updates.size() / 2;
  for (size_t i = 0; i < half; ++i) EXPECT_EQ(updates[i], updates[half + i]) << "update " << i;
  EXPECT_EQ(slab->read().encode_state_as_update(), plain->read().encode_state_as_update());
  EXPECT_EQ(slab->read().delete_set(), plain->read().delete_set());
  const std::vector<std::string> probes = {entries[1].first, entries[11].first, entries[entries.size() / 2].first, "new 7"};
  EXPECT_EQ(reads(*slab, false, probes), reads(*plain, false, probes));
}


// A peer's whole delete set over deletions the document holds: ranges wholly held (in the kept
// set and in the latest commits' ids, and across both), and ranges that also name ids still live.
TEST(SlabMap, HeldDeletionsInAPeersDeleteSetChangeNothingAndTheRestIsDeleted) {
  Entries entries;
  char key[8];
  for (int i = 0; i < 3000; ++i) {
    // Four digits with leading zeros make byte order equal number order, so the list is sorted as
    // the source needs. Five characters and the terminator fit the buffer.
    std::snprintf(key, sizeof key, "k%04d", i);
    entries.emplace_back(key, Any(static_cast<double>(i)));
  }
  std::vector<std::unique_ptr<Doc>> docs;
  for (bool from_source : {false, true}) {
    docs.push_back(twin(entries, from_source, true, true));
    // More ranges than the latest commits keep apart, then a few beside them.
    for (int step : {0, 1}) {
      // The first transaction removes the even keys, 1500 separate ones. The second removes those
      // ending in 1, each between two already removed, so its deletions join up with the earlier
      // ones: 0, 1 and 2 become one stretch.
      auto t = docs.back()->write();
      auto m = *t.find_map("m");
      for (int i = 0; i < 3000; ++i)
        if (step == 0 ? i % 2 == 0 : i % 10 == 1) m.remove(t, entries[i].first);
    }
  }
  Doc peer(3000);
  {
    auto t = peer.write();
    ASSERT_TRUE(t.apply_update(docs[0]->read().encode_state_as_update()).ok());
    ASSERT_TRUE(t.map("m").ok() && t.map("root").ok());
  }
  // Taken before the peer removes anything. The peer adds no content afterwards, so what the diff
  // has to tell is its deletions.
  const std::vector<uint8_t> sv = docs[0]->read().encode_state_vector();
  std::vector<std::string> removed;
  {
    auto t = peer.write();
    auto m = *t.find_map("m");
    for (int i = 0; i < 3000; ++i) {
      // Keys ending in 3 and 5 lie between removed ones, so the peer's stretch 0 to 6 names both
      // held and live entries, while 8 alone is wholly held. With the last key, 601 are removed.
      if (i % 10 == 3 || i % 10 == 5 || i == 2999) {
        m.remove(t, entries[i].first);
        removed.push_back(entries[i].first);
      }
    }
  }
  auto diff = peer.read().encode_diff(sv);
  ASSERT_TRUE(diff.ok());
  for (auto& d : docs) {
    for (bool again : {false, true}) {
      // Decoded again on each pass, as the held ranges are taken out of it in place and apply()
      // then consumes it.
      auto decoded = decode_update(*diff);
      ASSERT_TRUE(decoded.ok());
      // Compared only on the second pass, when the document already holds every deletion and must
      // come out unchanged.
      const std::vector<uint8_t> before = d->read().encode_state_as_update();
      // Each document takes the diff once whole and once with its held ranges taken out.
      if ((d == docs[1]) != again) {
        // Reached by the second document on its first pass and by the first document on its
        // second, so the trimming is tried both with live ids left and with everything held.
        const DeleteSet held = d->read().delete_set();
        // A copy, because drop_held_deletions() changes the decoded set and the loop needs the
        // ranges as they were.
        const DeleteSet whole = decoded->ds;
        const size_t dropped = drop_held_deletions(d->read(), decoded->ds);
        size_t kept = 0;
        for (const auto& [client, ranges] : whole.clients())
          for (const Range& r : ranges) {
            bool all = true;
            // Checks the range id by id against the deletions held before: a single live id is
            // enough for the range to have to stay.
            for (uint32_t c = r.clock; c < r.clock + r.len; ++c) all = all && held.contains(client, c);
            const auto& left = decoded->ds.clients();
            const bool stays = left.contains(client) && std::find(left.at(client).begin(), left.at(client).end(), r) !=
                                                          left.at(client).end();
            // Exactly one must be true: a wholly held range is gone, and a range with any live id
            // stays whole, not cut down to its live part.
            EXPECT_NE(all, stays) << client << " " << r.clock << "+" << r.len;
            kept += stays;
          }
        EXPECT_GT(dropped, 0u);
        if (again) {
          EXPECT_EQ(kept, 0u);
        }
      }
      {
        auto t = d->read();
        auto f = forecast_entry_writes(t, *decoded);
        ASSERT_TRUE(f);
        std::vector<std::string> keys;
        for (const auto& w : f->writes) {
          // The diff only deletes, so no forecast write may carry a value.
          EXPECT_FALSE(w.value) << w.key;
          keys.push_back(w.key);
        }
        // `removed` was collected in ascending key order, so sorting lets the two lists be
        // compared without relying on the forecast's order.
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, again ? std::vector<std::string>{} : removed);
      }
      {
        auto t = d->write(Origin::text("remote"));
        ASSERT_TRUE(t.apply(std::move(decoded).value()).ok());
      }
      if (again) {
        EXPECT_EQ(d->read().encode_state_as_update(), before);
      }
      // Holds after both passes, whether or not the held ranges were taken out first: trimming
      // must not change where the document ends up.
      EXPECT_EQ(to_json_text(d->read().to_json()), to_json_text(peer.read().to_json()));
      EXPECT_EQ(d->read().delete_set(), peer.read().delete_set());
    }
  }
  EXPECT_EQ(docs[0]->read().encode_state_as_update(), docs[1]->read().encode_state_as_update());
  EXPECT_EQ(docs[0]->read().encode_state_as_update(), peer.read().encode_state_as_update());
}

}  // namespace
}  // namespace qx::ydoc

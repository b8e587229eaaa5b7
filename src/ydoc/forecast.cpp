#include <algorithm>
#include <bit>
#include <map>

#include "ydoc/forecast.h"
#include "ydoc/store.h"
#include "base/parallel.h"

namespace qx::ydoc {

namespace {

using detail::Branch;
using detail::CId;
using detail::DocState;
using detail::Item;
using detail::Slab;

uint32_t doc_state(const DocState& d, uint64_t client) {
  const uint32_t* i = d.find_index(client);
  return i ? d.state(*i) : 0;
}

bool live_map(const Branch* p) { return p && p->type == TypeRef::Map && p->typed && !(p->item && p->item->deleted()); }

// An entry of a live map's key chain ending at an id: its item, or, for an entry of the map's
// slab that no item stands for (the only one of its chain), none and its place in the slab.
struct ChainEntry {
  Item* item = nullptr;
  Branch* parent = nullptr;
  const Slab* slab = nullptr;
  uint32_t index = 0;
};

// The item that holds `id`, a slab's entry's own one included; for a slab's entry that has
// none, the slab's struct. Read only: a slab's entries stay as they are.
Item* struct_at(const DocState& d, CId id) {
  Item* it = const_cast<Item*>(detail::find_struct(d, id));
  if (!it || it->kind != detail::kSlab) return it;
  const Slab& sl = detail::slab_of(it);
  const uint32_t i = id.clock - sl.first;
  return sl.made.get(i) ? sl.items.at(i) : it;
}

std::optional<ChainEntry> chain_entry(const DocState& d, const Id& id) {
  const uint32_t* i = d.find_index(id.client);
  if (!i || id.clock >= d.state(*i)) return std::nullopt;
  Item* it = struct_at(d, CId{*i, id.clock});
  if (!it || it->gc()) return std::nullopt;
  if (it->kind == detail::kSlab) {
    const Slab& sl = detail::slab_of(it);
    if (!live_map(sl.parent)) return std::nullopt;
    return ChainEntry{nullptr, sl.parent, &sl, id.clock - sl.first};
  }
  if (!(it->links & detail::lKey) || it->last_id() != CId{*i, id.clock} || !live_map(it->parent)) return std::nullopt;
  return ChainEntry{it, it->parent};
}

// The item, when the key's chain ends with it.
bool ends_with(const Item* it) { return it->parent->map.find(detail::key_view(it->key())).item == it && !it->right; }

// Whether a write from `client` placed after `left` in its key's chain (or, without `left`,
// before `first`, the chain's first item) ends the chain once integration has passed over the
// items concurrent writes put there: it then holds the key, else it is deleted at once. None
// where that turns on right origins, which map writes do not carry.
std::optional<bool> ends_chain(const DocState& d, Item* left, Item* first, uint64_t client) {
  const CId origin = left ? left->last_id() : CId{};
  std::vector<Item*> seen, conflicting;
  auto has = [](const std::vector<Item*>& v, Item* it) { return std::find(v.begin(), v.end(), it) != v.end(); };
  Item* at = left;
  for (Item* o = left ? left->right : first; o; o = o->right) {
    if (o->gc() || (o->links & detail::lRightOrigin)) return std::nullopt;
    seen.push_back(o);
    conflicting.push_back(o);
    if (o->origin == origin || (o->origin.none() && origin.none())) {
      if (d.clients[o->id.client] >= client) break;
      at = o;
      conflicting.clear();
    } else if (Item* of = o->origin.none() ? nullptr : struct_at(d, o->origin); of && has(seen, of)) {
      if (!has(conflicting, of)) {
        at = o;
        conflicting.clear();
      }
    } else {
      break;
    }
  }
  return at && !at->right;
}

// A key the forecast follows: its map, the item its chain ends with, and what it then holds.
struct ForecastEntry {
  Branch* parent;
  std::string key;
  Id last;
  std::optional<Any> value;
};

bool single_value(const Block& b) {
  const auto* any = std::get_if<ContentAny>(&b.content);
  return b.kind == Block::Kind::Item && b.len == 1 && any && any->values.size() == 1 && !b.right_origin;
}

}  // namespace

size_t drop_held_deletions(const Txn& txn, DeleteSet& ds) {
  const DocState& d = txn.state();
  size_t dropped = 0;
  for (auto it = ds.clients().begin(); it != ds.clients().end();) {
    std::vector<Range>& ranges = it->second;
    const uint32_t* idx = d.find_index(it->first);
    if (!idx || ranges.empty()) {
      ++it;
      continue;
    }
    const uint32_t held = d.state(*idx);
    detail::HeldDeletions gone(d, *idx);
    size_t kept = 0;
    for (const Range& r : ranges) {
      const uint64_t end = uint64_t{r.clock} + r.len;
      if (end <= held && gone.covers(r.clock, static_cast<uint32_t>(end))) continue;
      ranges[kept++] = r;
    }
    dropped += ranges.size() - kept;
    ranges.resize(kept);
    if (kept == 0) it = ds.clients().erase(it);
    else ++it;
  }
  return dropped;
}

namespace {

uint64_t length(uint64_t v) { return (std::bit_width(v | 1) + 6) / 7; }  // of its var-int

}  // namespace

HeldDeletionSieve::HeldDeletionSieve(const Txn& t) : doc_(&t.state()) {}

HeldDeletionSieve::Entry HeldDeletionSieve::start_client(uint64_t client) {
  ++clients_seen_;
  client_ = client;
  Entry e;
  const uint32_t* idx = doc_->find_index(client);
  if (!idx) return e;
  e.known_ = true;
  e.state_ = doc_->state(*idx);
  const IdSet* sets[2] = {&doc_->deleted, &doc_->deleted_recent};
  Side* sides[2] = {&e.kept_, &e.recent_};
  for (int i = 0; i < 2; ++i) {
    auto it = sets[i]->clients().find(*idx);
    if (it == sets[i]->clients().end()) continue;
    const Range* b = it->second.data();
    *sides[i] = Side{b, b + it->second.size(), b};
  }
  return e;
}

void HeldDeletionSieve::end_client(uint64_t dropped, uint64_t bytes) {
  if (dropped == 0) return;
  runs_.emplace_back(client_, dropped);
  dropped_ += dropped;
  dropped_bytes_ += bytes;
}

// The end of the range of `s` that holds `at`, or `at`; `s.at` moves to the last range starting
// at or before it, searched onwards from there when the questions ascend.
uint64_t HeldDeletionSieve::reach(Side& s, uint64_t at) {
  if (s.begin == s.end) return at;
  const Range* lo = s.at != s.end && s.at->clock <= at ? s.at : s.begin;
  const Range* hi = lo;
  for (size_t step = 1; hi != s.end && hi->clock <= at; step *= 2) {
    lo = hi;
    hi = static_cast<size_t>(s.end - hi) > step ? hi + step : s.end;
  }
  const Range* r = std::upper_bound(lo, hi, at, [](uint64_t x, const Range& y) { return x < y.clock; });
  if (r == s.begin) {
    s.at = s.begin;
    return at;
  }
  s.at = r - 1;
  return std::max<uint64_t>(at, uint64_t{s.at->clock} + s.at->len);
}

// The ids may run from a range of one side into one of the other.
HeldDeletionSieve::Far HeldDeletionSieve::far(Side kept, Side recent, uint32_t clock, uint64_t end) {
  uint64_t at = clock;
  while (at < end) {
    uint64_t next = reach(kept, at);
    if (next == at) next = reach(recent, at);
    if (next == at) break;
    at = next;
  }
  return Far{at >= end, kept.at, recent.at};
}

void HeldDeletionSieve::finish(DeleteSet& ds) {
  if (runs_.empty()) return;
  std::sort(runs_.begin(), runs_.end());
  size_t w = 0;
  for (size_t i = 0; i < runs_.size(); ++i) {
    if (w > 0 && runs_[w - 1].first == runs_[i].first) runs_[w - 1].second += runs_[i].second;
    else runs_[w++] = runs_[i];
  }
  runs_.resize(w);
  // Both ascend by client.
  uint64_t shorter = dropped_bytes_;
  uint64_t before = 0, after = 0;
  auto run = runs_.begin();
  for (auto it = ds.clients().begin(); it != ds.clients().end();) {
    const uint64_t kept = it->second.size();
    while (run != runs_.end() && run->first < it->first) ++run;
    const uint64_t gone = run != runs_.end() && run->first == it->first ? run->second : 0;
    before += kept + gone > 0;
    after += kept > 0;
    if (gone == 0) {
      ++it;
    } else if (kept > 0) {
      shorter += length(kept + gone) - length(kept);
      ++it;
    } else {
      shorter += length(it->first) + length(gone);
      it = ds.clients().erase(it);
    }
  }
  shortened_ = shorter + length(before) - length(after);
}

std::optional<EntryForecast> forecast_entry_writes(const Txn& txn, const Update& u) {
  DocState& d = txn.state();
  if (d.pending || !d.pending_ds.empty()) return std::nullopt;

  // The thread's lists, kept with their room between calls: a forecast of a few writes then
  // allocates none of them. A large one's room is given back.
  struct Scratch {
    std::vector<ForecastEntry> entries;
    // Both ascending, as the update lists its clients and each client's structs.
    std::vector<std::pair<Id, size_t>> fresh;       // new item -> its entry
    std::vector<std::pair<uint64_t, uint32_t>> ends;  // client -> its state once the update is in
  };
  Scratch& scratch = parallel::per_thread<Scratch>();
  struct Cleared {
    Scratch& s;
    ~Cleared() {
      constexpr size_t kKeep = 256;
      auto empty = [](auto& v) {
        if (v.capacity() > kKeep) v = std::remove_reference_t<decltype(v)>();
        else v.clear();
      };
      empty(s.entries);
      empty(s.fresh);
      empty(s.ends);
    }
  } cleared{scratch};
  std::vector<ForecastEntry>& entries = scratch.entries;
  std::vector<std::pair<Id, size_t>>& fresh = scratch.fresh;
  std::vector<std::pair<uint64_t, uint32_t>>& ends = scratch.ends;
  using Entry = ForecastEntry;
  std::map<std::pair<Branch*, std::string>, size_t, std::less<>> by_key;
  auto fresh_entry = [&](const Id& id) -> const size_t* {
    const auto at = std::lower_bound(fresh.begin(), fresh.end(), id, [](const auto& f, const Id& x) {
      return f.first.client < x.client || (f.first.client == x.client && f.first.clock < x.clock);
    });
    return at != fresh.end() && at->first == id ? &at->second : nullptr;
  };

  // A few entries are scanned; past that they are indexed.
  constexpr size_t kScanned = 16;
  auto entry_of = [&](Branch* parent, std::string_view key, const Id& last) -> size_t {
    entries.push_back(Entry{parent, std::string(key), last, std::nullopt});
    if (!by_key.empty() || entries.size() > kScanned) {
      if (by_key.empty())
        for (size_t k = 0; k + 1 < entries.size(); ++k) by_key.emplace(std::pair(entries[k].parent, entries[k].key), k);
      by_key.emplace(std::pair<Branch*, std::string>(parent, key), entries.size() - 1);
    }
    return entries.size() - 1;
  };
  auto touched = [&](Branch* parent, std::string_view key) {
    if (!by_key.empty()) return by_key.find(std::pair(parent, std::string(key))) != by_key.end();
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.parent == parent && e.key == key; });
  };

  EntryForecast out;
  detail::SlabLender lend;
  // The last item found ending its key's chain as a write's origin: a deletion of it, which
  // follows, is not looked up again.
  const Item* chain_end = nullptr;
  ends.reserve(u.clients.size());
  for (const auto& [client, list] : u.clients) {
    const uint32_t held = doc_state(d, client);
    uint32_t clock = held;
    if (clock == 0) ++out.new_clients;
    for (const Block& b : list) {
      // A struct the document holds whole (an update delivered again) changes nothing.
      if (uint64_t{b.id.clock} + b.len <= held) {
        ++out.held_structs;
        continue;
      }
      if (!single_value(b) || b.id.clock != clock) return std::nullopt;
      // A write concurrent with others keeps the key's value unless it ends the key's chain;
      // integration deletes it at once otherwise.
      std::optional<bool> last = true;
      size_t e = 0;
      if (b.origin) {
        if (const size_t* f = fresh_entry(*b.origin)) {
          e = *f;
          if (!(entries[e].last == *b.origin)) return std::nullopt;
        } else {
          const std::optional<ChainEntry> at = chain_entry(d, *b.origin);
          if (!at) return std::nullopt;
          const std::string_view key = at->item ? detail::key_view(at->item->key()) : lend.key(*at->slab, at->index);
          if (touched(at->parent, key)) return std::nullopt;
          if (at->item && at->item->right) last = ends_chain(d, at->item, nullptr, client);
          else if (at->item && !ends_with(at->item)) return std::nullopt;
          else if (at->item) chain_end = at->item;
          if (last == true) e = entry_of(at->parent, key, *b.origin);
        }
      } else {
        if (!b.parent_sub) return std::nullopt;
        Branch* parent = nullptr;
        if (const auto* name = std::get_if<std::string>(&b.parent)) {
          // A root map the document holds.
          auto root = d.roots.find(*name);
          if (root == d.roots.end()) return std::nullopt;
          parent = root->second;
        } else {
          const Id* pid = std::get_if<Id>(&b.parent);
          if (!pid || pid->clock >= doc_state(d, pid->client)) return std::nullopt;
          const Item* p = detail::find_struct(d, CId{*d.find_index(pid->client), pid->clock});
          if (!p || p->deleted() || p->kind != detail::kType || p->id.clock != pid->clock) return std::nullopt;
          parent = p->type();
        }
        if (parent->type != TypeRef::Map || !parent->typed) return std::nullopt;
        if (touched(parent, *b.parent_sub)) return std::nullopt;
        if (const detail::EntryRef held = parent->map.find(*b.parent_sub); held.item) {
          Item* first = held.item;
          while (first->left) first = first->left;
          last = ends_chain(d, nullptr, first, client);
        } else if (held) {
          // A slab's entry alone in its chain, without origins: the later client's write goes after it.
          last = d.clients[parent->map.slab()->client] < client;
        }
        if (last == true) e = entry_of(parent, *b.parent_sub, b.id);
      }
      if (!last) return std::nullopt;
      ++clock;
      ++out.new_items;
      if (!*last) continue;
      entries[e].last = b.id;
      entries[e].value = std::get<ContentAny>(b.content).values[0];
      fresh.emplace_back(b.id, e);
    }
    ends.emplace_back(client, clock);
  }

  for (const auto& [client, ranges] : u.ds.clients()) {
    const uint32_t* index = d.find_index(client);
    const uint32_t held = index ? d.state(*index) : 0;
    const auto s = std::lower_bound(ends.begin(), ends.end(), client, [](const auto& e, uint64_t c) { return e.first < c; });
    const uint32_t known = s == ends.end() || s->first != client ? held : s->second;
    std::optional<detail::HeldDeletions> gone;
    if (held != 0) gone.emplace(d, *index);
    for (const Range& r : ranges) {
      const uint64_t end = uint64_t{r.clock} + r.len;
      if (end > known) return std::nullopt;
      if (r.clock < held && !gone->covers(r.clock, static_cast<uint32_t>(std::min<uint64_t>(end, held)))) {
        const auto& store = d.store[*index];
        const uint64_t stop = std::min<uint64_t>(end, held);
        for (size_t pos = detail::find_pos(store, r.clock); pos < store.size() && store[pos]->id.clock < stop; ++pos) {
          // Its value goes, unless a new item follows it: the key then holds what that gives.
          // A structured binding cannot be captured here by every compiler the fuzzers use.
          auto deletes = [&, held_client = client](Item* it) {
            if (it->deleted()) return true;
            if (it->len != 1 || !(it->links & detail::lKey)) return false;
            const Id id{held_client, it->id.clock};
            if (it != chain_end) {
              const std::optional<ChainEntry> at = chain_entry(d, id);
              if (!at || at->item != it || !ends_with(it)) return false;
            }
            const std::string_view key = detail::key_view(it->key());
            if (!touched(it->parent, key)) entry_of(it->parent, key, id);
            return true;
          };
          Item* it = store[pos];
          if (it->kind != detail::kSlab) {
            if (!deletes(it)) return std::nullopt;
            continue;
          }
          // A slab's entries in the range: their own items, or alone in their keys' chains.
          const Slab& sl = detail::slab_of(it);
          const uint64_t to = std::min<uint64_t>(uint64_t{sl.first} + sl.count, stop);
          for (uint64_t c = std::max<uint64_t>(sl.first, r.clock); c < to; ++c) {
            const uint32_t i = static_cast<uint32_t>(c - sl.first);
            if (sl.made.get(i)) {
              if (!deletes(sl.items.at(i))) return std::nullopt;
            } else if (!sl.deleted.get(i)) {
              if (!live_map(sl.parent)) return std::nullopt;
              const std::string_view key = lend.key(sl, i);
              if (!touched(sl.parent, key)) entry_of(sl.parent, key, Id{client, static_cast<uint32_t>(c)});
            }
          }
        }
      }
      for (uint64_t c = std::max<uint64_t>(r.clock, held); c < end; ++c) {
        const Id id{client, static_cast<uint32_t>(c)};
        const size_t* f = fresh_entry(id);
        if (!f) continue;  // a write that lost its key: deleted already
        if (entries[*f].last == id) entries[*f].value.reset();
      }
    }
  }

  out.writes.reserve(entries.size());
  for (Entry& e : entries) out.writes.push_back(EntryWrite{MapRef(e.parent), std::move(e.key), std::move(e.value), e.last.client});
  return out;
}

std::optional<WaitForecast> forecast_waiting(const Txn& txn, const Update& u) {
  DocState& d = txn.state();
  if (d.pending || !d.pending_ds.empty()) return std::nullopt;
  WaitForecast out;
  auto wait = [](StateVector& sv, uint64_t client, uint32_t clock) {
    auto [at, fresh] = sv.try_emplace(client, clock);
    if (!fresh) at->second = std::min(at->second, clock);
  };
  for (const auto& [client, list] : u.clients) {
    const uint32_t held = doc_state(d, client);
    for (const Block& b : list) {
      if (b.kind == Block::Kind::Skip || uint64_t{b.id.clock} + b.len <= held) continue;
      // Integration waits for the client's clocks before it, and goes on with nothing else of it.
      if (b.id.clock <= held) return std::nullopt;
      wait(out.missing, client, b.id.clock - 1);
      break;
    }
  }
  out.waits = out.missing;
  for (const auto& [client, ranges] : u.ds.clients()) {
    const uint32_t held = doc_state(d, client);
    for (const Range& r : ranges) {
      if (r.len == 0) continue;
      if (r.clock >= held) {
        wait(out.waits, client, r.clock);
        continue;
      }
      // Past what the document holds, the range waits; before it, it is deleted at once.
      const uint64_t end = uint64_t{r.clock} + r.len;
      if (end > held) wait(out.waits, client, held);
      const uint32_t stop = static_cast<uint32_t>(std::min<uint64_t>(end, held));
      const auto& store = d.store[*d.find_index(client)];
      for (size_t pos = detail::find_pos(store, r.clock); pos < store.size() && store[pos]->id.clock < stop; ++pos)
        if (!store[pos]->deleted()) {
          out.now.add(client, r.clock, stop - r.clock);
          break;
        }
    }
  }
  if (out.waits.empty()) return std::nullopt;
  out.now.normalize();
  return out;
}

}  // namespace qx::ydoc

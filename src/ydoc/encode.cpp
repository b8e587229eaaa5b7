#include <algorithm>

#include "ydoc/encoding.h"
#include "ydoc/packed.h"
#include "ydoc/store.h"

namespace qx::ydoc::detail {

namespace {

// The parent of an item written without origins: a root by name, else its type's item.
inline void write_parent(const DocState& d, Encoder& e, const Branch* p) {
  if (!p->item) {
    e.var_uint(1);
    e.var_string(p->root_name);
  } else {
    e.var_uint(0);
    e.var_uint(d.clients[p->item->id.client]);
    e.var_uint(p->item->id.clock);
  }
}

void write_item(const DocState& d, Encoder& e, const Item* it, uint32_t offset, LentPacked& lent) {
  if (it->gc()) {
    e.u8(0);
    e.var_uint(it->len - offset);
    return;
  }
  CId origin = offset > 0 ? CId{it->id.client, it->id.clock + offset - 1} : it->origin;
  const CId right = right_origin(d, it);
  uint8_t info = static_cast<uint8_t>(it->kind | (origin.none() ? 0 : 0x80) | (right.none() ? 0 : 0x40) |
                                      (it->key() ? 0x20 : 0));
  e.u8(info);
  if (!origin.none()) { e.var_uint(d.clients[origin.client]); e.var_uint(origin.clock); }
  if (!right.none()) { e.var_uint(d.clients[right.client]); e.var_uint(right.clock); }
  if (origin.none() && right.none()) {
    write_parent(d, e, it->parent);
    if (it->key()) e.var_string(key_view(it->key()));
  }
  switch (it->kind) {
    case kDeleted: e.var_uint(it->len - offset); break;
    case kAny:
      if (it->atag == kAnyPacked) {
        e.var_uint(1);
        e.any(lent.lend(it->packed()));
      } else if (it->atag != kAnyExt) {
        e.var_uint(1);
        LentAny v(Any::Raw{static_cast<Any::Kind>(it->atag), it->payload});
        e.any(v.get());
      } else {
        write_content(e, *it->ext(), offset);
      }
      break;
    case kType:
      e.var_uint(static_cast<uint8_t>(it->type()->type));
      if (it->type()->type == TypeRef::XmlElement || it->type()->type == TypeRef::XmlHook) e.var_string(it->type()->name);
      break;
    default: write_content(e, *it->ext(), offset); break;
  }
}

// The entries [from, count) of a slab, each as the item a fill would have made: its own item
// where it has one.
void write_slab(const DocState& d, Encoder& e, const Slab& sl, uint32_t from, LentPacked& lent, SlabLender& lend) {
  const Branch* p = sl.parent;
  for (uint32_t i = from; i < sl.count; ++i) {
    if (sl.made.get(i)) {
      write_item(d, e, sl.items.at(i), 0, lent);
      continue;
    }
    const bool gone = sl.gone.get(i);
    e.u8(static_cast<uint8_t>((gone ? kDeleted : kAny) | 0x20));
    write_parent(d, e, p);
    e.var_string(lend.key(sl, i));
    e.var_uint(1);
    if (!gone) e.any(lend.value(sl, i));
  }
}

}  // namespace

void write_item(const DocState& d, Encoder& e, const Item* it, uint32_t offset) {
  LentPacked lent;
  write_item(d, e, it, offset, lent);
}

namespace {
// Structs as peers know them: a run stands for one per entry.
size_t struct_count(const std::vector<Item*>& s, size_t start, uint32_t clock) {
  size_t n = 0;
  for (size_t i = start; i < s.size(); ++i) n += s[i]->kind == kSlab ? s[i]->len - (i == start ? clock - s[i]->id.clock : 0) : 1;
  return n;
}

// One lender for the run: the room it keeps for long strings is made once.
void write_structs(const DocState& d, Encoder& e, uint32_t c, uint32_t clock) {
  auto& s = d.store[c];
  size_t start = find_pos(s, clock);
  e.var_uint(struct_count(s, start, clock));
  e.var_uint(d.clients[c]);
  e.var_uint(clock);
  LentPacked lent;
  SlabLender lend;
  for (size_t i = start; i < s.size(); ++i) {
    const uint32_t offset = i == start ? clock - s[i]->id.clock : 0;
    if (s[i]->kind == kSlab) write_slab(d, e, slab_of(s[i]), offset, lent, lend);
    else write_item(d, e, s[i], offset, lent);
  }
}

void write_clients(const DocState& d, Encoder& e, std::map<uint64_t, std::pair<uint32_t, uint32_t>>& sm) {
  e.var_uint(sm.size());
  for (auto it = sm.rbegin(); it != sm.rend(); ++it) write_structs(d, e, it->second.first, it->second.second);
}
}  // namespace

void write_state_as_update(DocState& d, Encoder& e, const StateVector& sv) {
  std::map<uint64_t, std::pair<uint32_t, uint32_t>> sm;  // client -> (index, start clock)
  size_t structs = 0;
  for (uint32_t c = 0; c < d.store.size(); ++c) {
    if (d.store[c].empty()) continue;
    auto f = sv.find(d.clients[c]);
    uint32_t from = f == sv.end() ? 0 : f->second;
    if (d.state(c) > from) {
      sm[d.clients[c]] = {c, from};
      structs += struct_count(d.store[c], from == 0 ? 0 : find_pos(d.store[c], from), from);
    }
  }
  // Room for the usual struct size up front: a large buffer grown by doubling is copied and
  // faulted in several times; pages reserved and not written cost nothing.
  e.reserve(e.size() + structs * 32);
  write_clients(d, e, sm);
  write_delete_set(e, store_delete_set(d));
}

void write_structs_from(DocState& d, Encoder& e, const std::vector<uint32_t>& before) {
  std::map<uint64_t, std::pair<uint32_t, uint32_t>> sm;
  for (uint32_t c = 0; c < d.store.size(); ++c) {
    uint32_t from = c < before.size() ? before[c] : 0;
    if (d.state(c) > from) sm[d.clients[c]] = {c, from};
  }
  write_clients(d, e, sm);
}

IdSet store_delete_set(const DocState& d) {
  IdSet whole = d.deleted;
  whole.merge_normalized(d.deleted_recent);
  IdSet ds;
  for (auto& [c, v] : whole.clients()) ds.clients()[d.clients[c]] = std::move(v);
  return ds;
}

HeldDeletions::HeldDeletions(const DocState& d, uint32_t c) {
  const IdSet* sets[2] = {&d.deleted, &d.deleted_recent};
  for (int i = 0; i < 2; ++i) {
    auto it = sets[i]->clients().find(c);
    if (it == sets[i]->clients().end() || it->second.empty()) continue;
    const Range* b = it->second.data();
    sides_[i] = Side{b, b + it->second.size(), b};
  }
}

// The end of the range of `s` that holds `at`, or `at`.
uint32_t HeldDeletions::past(Side& s, uint32_t at) {
  if (s.begin == s.end) return at;
  const Range* lo = s.next;
  // Ascending questions mostly land on the range after the last one, or on it again.
  if (lo != s.end && lo->clock <= at && (lo + 1 == s.end || (lo + 1)->clock > at)) {
    s.next = lo + 1;
    return std::max<uint32_t>(at, lo->clock + lo->len);
  }
  if (lo != s.begin && (lo - 1)->clock > at) lo = s.begin;
  // Everything before lo starts at or before `at`; hi starts past it, or is the end.
  const Range* hi = lo;
  for (size_t step = 1; hi != s.end && hi->clock <= at; step *= 2) {
    lo = hi + 1;
    hi = static_cast<size_t>(s.end - lo) > step ? lo + step : s.end;
  }
  s.next = std::upper_bound(lo, hi, at, [](uint32_t x, const Range& y) { return x < y.clock; });
  if (s.next == s.begin) return at;
  const Range* r = s.next - 1;
  return std::max<uint32_t>(at, r->clock + r->len);
}

bool HeldDeletions::covers(uint32_t clock, uint32_t end) {
  while (clock < end) {
    // The kept set holds most: the latest commits' ids are asked only where it stops.
    uint32_t next = past(sides_[0], clock);
    if (next == clock) next = past(sides_[1], clock);
    if (next == clock) return false;
    clock = next;
  }
  return true;
}

IdSet walk_delete_set(const DocState& d) {
  IdSet ds;
  for (uint32_t c = 0; c < d.store.size(); ++c) {
    std::vector<Range> v;
    auto add = [&](uint32_t clock, uint32_t len) {
      if (!v.empty() && v.back().clock + v.back().len == clock) v.back().len += len;
      else v.push_back({clock, len});
    };
    for (const Item* it : d.store[c]) {
      if (it->kind != kSlab) {
        if (it->deleted()) add(it->id.clock, it->len);
        continue;
      }
      const Slab& sl = slab_of(it);
      for (uint32_t i = 0; i < sl.count; ++i)
        if (sl.made.get(i) ? sl.items.at(i)->deleted() : sl.deleted.get(i)) add(sl.first + i, 1);
    }
    if (!v.empty()) ds.clients()[d.clients[c]] = std::move(v);
  }
  return ds;
}

StateVector state_vector(const DocState& d) {
  StateVector sv;
  for (uint32_t c = 0; c < d.store.size(); ++c)
    if (!d.store[c].empty()) sv[d.clients[c]] = d.state(c);
  return sv;
}

}  // namespace qx::ydoc::detail

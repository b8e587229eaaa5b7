// Maps filled from an EntrySource: their entries stand in the store as runs and are made into
// items one by one, as something reaches them.
#include <cassert>

#include "ydoc/doc.h"
#include "ydoc/store.h"

namespace qx::ydoc {

using namespace detail;

namespace detail {

const Any& SlabLender::value(const Slab& s, uint32_t i) {
  const Any* whole = nullptr;
  const uint8_t* p = packed(s, i, whole);
  return p ? lent_.lend(p) : *whole;
}

const uint8_t* SlabLender::packed(const Slab& s, uint32_t i, const Any*& whole) {
  small_ = SmallValue();
  whole = s.source->value(i, small_, room_);
  if (whole) return nullptr;
  small_.bytes_[0] = static_cast<uint8_t>(small_.size_);
  return small_.bytes_;
}

Slab* DocState::new_slab(std::shared_ptr<const EntrySource> source, Branch* parent, uint32_t first) {
  slabs.push_back(std::make_unique<Slab>());
  Slab* sl = slabs.back().get();
  sl->count = static_cast<uint32_t>(source->size());
  sl->source = std::move(source);
  sl->doc = this;
  sl->parent = parent;
  sl->client = self;
  sl->first = first;
  return sl;
}

size_t slab_run_pos(const DocState& d, const Slab& s, uint32_t i) { return find_pos(d.store[s.client], s.first + i); }

namespace {

// Entry i of the run `run` as an item, with the run's flags and, unless collected, its value.
Item* entry_as_item(DocState& d, const Item* run, const Slab& sl, uint32_t i, SlabLender& lend) {
  Item* x = d.alloc_item();
  x->id = CId{sl.client, sl.first + i};
  x->len = 1;
  x->parent = sl.parent;
  x->set_key(d.intern_key(lend.key(sl, i)));
  x->flags = run->flags & (fDeleted | fKeep);
  if (run->atag == sGone) {
    x->kind = kDeleted;
    return x;
  }
  const Any* whole = nullptr;
  if (const uint8_t* p = lend.packed(sl, i, whole)) {
    const size_t n = Packed::size(p);
    uint8_t* bytes = d.alloc_pack(n);
    std::memcpy(bytes, p, n);
    x->kind = kAny;
    x->flags |= fCountable;
    x->atag = kAnyPacked;
    x->payload = reinterpret_cast<uint64_t>(bytes);
  } else {
    x->kind = kAny;
    x->flags |= fCountable;
    d.set_value_of(x, *whole);
  }
  return x;
}

}  // namespace

Item* make_slab_entry(DocState& d, Slab& sl, uint32_t i) {
  const uint32_t clock = sl.first + i;
  std::vector<Item*>& s = d.store[sl.client];
  const size_t p = find_pos(s, clock);
  Item* run = s[p];
  assert(run->kind == kSlab);
  SlabLender lend;
  Item* x = entry_as_item(d, run, sl, i, lend);
  const uint32_t lo = run->id.clock, hi = lo + run->len;
  Item* left = clock > lo ? run : nullptr;
  Item* right = nullptr;
  if (clock + 1 < hi) {
    right = left ? d.alloc_item() : run;
    if (left) *right = *run;
    right->id.clock = clock + 1;
    right->len = hi - clock - 1;
  }
  if (left) left->len = clock - lo;
  if (!left && !right) d.free_item(run);
  if (left) {
    s.insert(s.begin() + static_cast<long>(p) + 1, x);
    if (right) s.insert(s.begin() + static_cast<long>(p) + 2, right);
  } else {
    s[p] = x;
    if (right) s.insert(s.begin() + static_cast<long>(p) + 1, right);
  }
  sl.parent->map.set_made(i, x);
  return x;
}

Item* entry_item(DocState& d, Branch* b, EntryRef e) {
  if (e.item || !e) return e.item;
  return make_slab_entry(d, *b->map.slab(), e.slab);
}

bool entry_deleted(const DocState& d, const Branch* b, EntryRef e) {
  if (e.item) return e.item->deleted();
  const Slab& sl = *b->map.slab();
  return d.store[sl.client][slab_run_pos(d, sl, e.slab)]->deleted();
}

CId entry_id(const Branch* b, EntryRef e) {
  if (e.item) return e.item->last_id();
  const Slab& sl = *b->map.slab();
  return CId{sl.client, sl.first + e.slab};
}

void expand_run(DocState& d, std::vector<Item*>& s, size_t pos) {
  Item* run = s[pos];
  Slab& sl = *reinterpret_cast<Slab*>(run->payload);
  const uint32_t from = run->id.clock - sl.first;
  std::vector<Item*> items(run->len);
  SlabLender lend;
  for (uint32_t k = 0; k < run->len; ++k) {
    items[k] = entry_as_item(d, run, sl, from + k, lend);
    sl.parent->map.set_made(from + k, items[k]);
  }
  d.free_item(run);
  s[pos] = items[0];
  s.insert(s.begin() + static_cast<long>(pos) + 1, items.begin() + 1, items.end());
}

}  // namespace detail

Result<void, Error> MapRef::fill_source(WriteTxn& t, std::shared_ptr<const EntrySource> source) {
  if (b_->map.size() != 0) return Err{Error::of(ErrorKind::MapNotEmpty)};
  const size_t n = source->size();
  if (n == 0) return {};
  DocState& d = t.state();
  TxnState& ts = *t.t_;
  const uint32_t clock = d.state(d.self);
  Slab* sl = d.new_slab(std::move(source), b_, clock);
  Item* run = d.alloc_item();
  run->id = CId{d.self, clock};
  run->len = static_cast<uint32_t>(n);
  run->kind = kSlab;
  run->parent = b_;
  run->payload = reinterpret_cast<uint64_t>(sl);
  add_struct(d, run);
  b_->map.set_slab(sl);
  add_changed(ts, b_);
  if (b_->item && b_->item->deleted()) item_delete(d, ts, run);
  return {};
}

}  // namespace qx::ydoc

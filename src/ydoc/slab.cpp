// Maps filled from an EntrySource: one struct of the store covers their entries, which are made
// into items one by one, as something reaches them.
#include <algorithm>
#include <cassert>

#include "ydoc/doc.h"
#include "ydoc/store.h"

namespace qx::ydoc {

using namespace detail;

namespace detail {

// A packed value is rebuilt inside lent_, so the returned reference holds only until the next call
// on this lender.
const Any& SlabLender::value(const Slab& s, uint32_t i) {
  const Any* whole = nullptr;
  const uint8_t* p = packed(s, i, whole);
  return p ? lent_.lend(p) : *whole;
}

// Returns the packed bytes, or null with whole set when the source hands out a full Any. The bytes
// live in small_, which the next call resets, so a caller that keeps them must copy them.
const uint8_t* SlabLender::packed(const Slab& s, uint32_t i, const Any*& whole) {
  small_ = SmallValue();
  whole = s.source->value(i, small_, room_);
  if (whole) return nullptr;
  small_.bytes_[0] = static_cast<uint8_t>(small_.size_);
  return small_.bytes_;
}

void EntryItems::set(uint32_t i, Item* it) {
  if (!dense_.empty()) {
    size_ += dense_[i] == nullptr;
    dense_[i] = it;
    return;
  }
  // Keeps the table at most half full, so a probe meets a free slot: with 16 slots the ninth entry
  // makes it grow to 32.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  Slot& s = slots_[slot_of(i)];
  if (s.entry == kFree) {
    s.entry = i;
    ++size_;
  }
  s.item = it;
  // Past one entry in 16, a pointer for every entry takes less room than the table.
  if (size_ > count_ / 16 + 64) {
    // With 1600 entries the switch comes at the 165th item (1600 / 16 + 64 = 164). From then on a
    // non-empty dense_ is what sends set() down the direct path.
    dense_.assign(count_, nullptr);
    for (const Slot& t : slots_)
      if (t.entry != kFree) dense_[t.entry] = t.item;
    slots_ = {};
  }
}

void EntryItems::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max<size_t>(16, old.size() * 2), Slot{});
  for (const Slot& t : old)
    if (t.entry != kFree) slots_[slot_of(t.entry)] = t;
}

Slab* DocState::new_slab(std::shared_ptr<const EntrySource> source, Branch* parent, uint32_t first) {
  slabs.push_back(std::make_unique<Slab>());
  Slab* sl = slabs.back().get();
  // The count is read before the source is moved from.
  sl->count = static_cast<uint32_t>(source->size());
  sl->source = std::move(source);
  sl->parent = parent;
  sl->client = self;
  sl->first = first;
  sl->made = sl->deleted = sl->gone = EntryBits(sl->count);
  sl->items = EntryItems(sl->count);
  return sl;
}

// Makes entry i an item at most once: the made bit leads later calls to the same item. Its clock
// is the slab's first plus i, and it takes over the entry's deleted state.
Item* slab_item(DocState& d, Slab& sl, uint32_t i) {
  if (sl.made.get(i)) return sl.items.at(i);
  Item* x = d.alloc_item();
  x->id = CId{sl.client, sl.first + i};
  x->len = 1;
  x->parent = sl.parent;
  SlabLender lend;
  x->set_key(d.intern_key(lend.key(sl, i)));
  x->flags = sl.deleted.get(i) ? fDeleted : 0;
  // An entry whose content is gone gets no value and is not countable.
  if (sl.gone.get(i)) {
    x->kind = kDeleted;
  } else {
    x->kind = kAny;
    x->flags |= fCountable;
    const Any* whole = nullptr;
    if (const uint8_t* p = lend.packed(sl, i, whole)) {
      const size_t n = Packed::size(p);
      // The packed bytes sit in the local lender, so the item needs its own copy in the document's
      // arena.
      uint8_t* bytes = d.alloc_pack(n);
      std::memcpy(bytes, p, n);
      x->atag = kAnyPacked;
      x->payload = reinterpret_cast<uint64_t>(bytes);
    } else {
      d.set_value_of(x, *whole);
    }
  }
  sl.made.set(i);
  sl.items.set(i, x);
  sl.parent->map.set_made(i, x);
  return x;
}

Item* entry_item(DocState& d, Branch* b, EntryRef e) {
  if (e.item || !e) return e.item;
  return slab_item(d, *b->map.slab(), e.slab);
}

bool entry_deleted(const Branch* b, EntryRef e) {
  return e.item ? e.item->deleted() : b->map.slab()->deleted.get(e.slab);
}

CId entry_id(const Branch* b, EntryRef e) {
  if (e.item) return e.item->last_id();
  const Slab& sl = *b->map.slab();
  return CId{sl.client, sl.first + e.slab};
}

// Adds each unbroken run of live, unmade entries to the delete set as one range. With entries 0 to
// 5 and 2 already made, it adds 0-1 and 3-5. Made entries are skipped because their items carry
// their own deleted flag; item_delete handles those afterwards.
void delete_slab_entries(TxnState& t, Slab& sl, uint32_t from, uint32_t to) {
  uint64_t changes = 0;
  for (uint32_t i = from; i < to;) {
    if (sl.made.get(i) || sl.deleted.get(i)) {
      ++i;
      continue;
    }
    const uint32_t start = i;
    for (; i < to && !sl.made.get(i) && !sl.deleted.get(i); ++i) sl.deleted.set(i);
    t.ds.add(sl.client, sl.first + start, i - start);
    changes += i - start;
  }
  // As many changes as entries, as deleting them one by one counts.
  if (changes == 0) return;
  // add_changed raises the revision by one itself, hence the minus one: five deletions add 4 here
  // and 1 there.
  sl.parent->revision += changes - 1;
  add_changed(t, sl.parent);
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
  // One struct spans n clocks, one per entry: from clock 10, three entries get 10, 11 and 12.
  run->len = static_cast<uint32_t>(n);
  run->kind = kSlab;
  run->parent = b_;
  run->payload = reinterpret_cast<uint64_t>(sl);
  sl->run = run;
  add_struct(d, run);
  b_->map.set_slab(sl);
  add_changed(ts, b_);
  // Entries put into an already deleted map are deleted at once, but still use up their clocks.
  if (b_->item && b_->item->deleted()) delete_slab_entries(ts, *sl, 0, sl->count);
  return {};
}

}  // namespace qx::ydoc

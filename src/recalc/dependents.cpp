/*
 * Files each cell range under an id in hash tables of buckets, so that lookups by cell or area can
 * start from a few buckets. The grid picked for a range fixes its bucket keys, and the id is
 * stored under each of them. Ranges come in singly, or in bulk, where they wait in unfiled_ until
 * they are moved to slots_ and then filed. An id is a position in slots_, and a removed one goes
 * to free_ for reuse.
 */
#include "recalc/dependents.h"

#include <algorithm>

namespace qx {

SmallIds::SmallIds(const SmallIds& o) : local_{} {
  reserve(o.size_);
  std::copy(o.begin(), o.end(), data());
  size_ = o.size_;
}

SmallIds::SmallIds(SmallIds&& o) noexcept : local_{} { take(o); }

SmallIds& SmallIds::operator=(const SmallIds& o) {
  if (this != &o) {
    // Emptied first so that a growing reserve does not copy ids about to be overwritten.
    size_ = 0;
    reserve(o.size_);
    std::copy(o.begin(), o.end(), data());
    size_ = o.size_;
  }
  return *this;
}

SmallIds& SmallIds::operator=(SmallIds&& o) noexcept {
  if (this != &o) {
    // The heap pointer shares its storage with the local ids, so it must be released before take
    // overwrites it.
    release();
    take(o);
  }
  return *this;
}

void SmallIds::take(SmallIds& o) noexcept {
  size_ = o.size_;
  cap_ = o.cap_;
  if (o.cap_ > kLocal) {
    heap_ = o.heap_;
  } else {
    std::copy(o.local_, o.local_ + kLocal, local_);
  }
  // With cap_ back at kLocal, o's destructor leaves alone the block that now belongs here.
  o.size_ = 0;
  o.cap_ = kLocal;
}

void SmallIds::reserve(size_t n) {
  if (n <= cap_) return;
  const uint32_t cap = static_cast<uint32_t>(std::max<size_t>(n, size_t{cap_} * 2));
  Id* heap = new Id[cap];
  std::copy(begin(), end(), heap);
  release();
  heap_ = heap;
  cap_ = cap;
}

void SmallIds::push_back(Id id) {
  if (size_ == cap_) reserve(size_t{cap_} + 1);
  data()[size_++] = id;
}

void SmallIds::erase_first(Id id) {
  Id* d = data();
  Id* const e = d + size_;
  Id* const pos = std::find(d, e, id);
  if (pos == e) return;
  std::copy(pos + 1, e, pos);
  --size_;
}

// Linear probing: it needs a table whose size is a power of two and which has a free slot, or the
// loop would not end.
size_t DependentIndex::Buckets::slot_of(uint64_t key) const {
  const size_t mask = slots_.size() - 1;
  size_t i = mix(key) & mask;
  while (slots_[i].key != key && slots_[i].key != kFree) i = (i + 1) & mask;
  return i;
}

void DependentIndex::Buckets::add(uint64_t key, Id id) {
  // Keeps the table at most half full: with 16 slots, a ninth key gives 18 > 16 and doubles it. An
  // empty table grows to 16 here, before slot_of needs a mask.
  if (2 * (count_ + 1) > slots_.size()) grow();
  Bucket& b = slots_[slot_of(key)];
  if (b.key == kFree) {
    b = Bucket{key, 1, id};
    ++count_;
    return;
  }
  if (b.count == 1) {
    uint32_t at;
    if (!free_lists_.empty()) {
      at = free_lists_.back();
      free_lists_.pop_back();
    } else {
      at = static_cast<uint32_t>(lists_.size());
      lists_.emplace_back();
    }
    // From the second id on, value is a position in lists_, so the id held in place moves there
    // first.
    lists_[at].push_back(b.value);
    b.value = at;
  }
  lists_[b.value].push_back(id);
  ++b.count;
}

void DependentIndex::Buckets::grow() { rehash(std::max<size_t>(16, 2 * slots_.size())); }

void DependentIndex::Buckets::reserve(size_t keys) {
  size_t slots = std::max<size_t>(16, slots_.size());
  while (slots < 2 * keys) slots *= 2;
  if (slots > slots_.size()) rehash(slots);
}

void DependentIndex::Buckets::rehash(size_t slots) {
  std::vector<Bucket> old = std::move(slots_);
  slots_.assign(slots, Bucket{});
  // The new slots are met at random: the next ones are asked for ahead.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < old.size(); ++i) {
    if (i + kAhead < old.size() && old[i + kAhead].key != kFree) prefetch(old[i + kAhead].key);
    if (old[i].key != kFree) slots_[slot_of(old[i].key)] = old[i];
  }
}

void DependentIndex::Buckets::remove(uint64_t key, Id id) {
  if (slots_.empty()) return;
  size_t i = slot_of(key);
  Bucket& b = slots_[i];
  if (b.key == kFree) return;
  if (b.count > 1) {
    SmallIds& list = lists_[b.value];
    const size_t before = list.size();
    list.erase_first(id);
    if (list.size() == before) return;
    if (--b.count == 1) {
      // Back to one id, which returns in place; the list frees its heap block and its position can
      // be reused.
      const Id last = list[0];
      list = SmallIds();
      free_lists_.push_back(b.value);
      b.value = last;
    }
    return;
  }
  if (b.value != id) return;
  // Shifts back every later entry of the run that its home slot allows, so probes need no
  // tombstones.
  const size_t mask = slots_.size() - 1;
  for (size_t j = (i + 1) & mask;; j = (j + 1) & mask) {
    if (slots_[j].key == kFree) break;
    const size_t home = mix(slots_[j].key) & mask;
    // An entry may fill the hole at i unless its home lies after i and up to j, going round the
    // end. With i = 3 and j = 5, home 3 moves but home 4 stays, as a probe from 4 would never see
    // slot 3.
    const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
    if (!movable) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i] = Bucket{};
  --count_;
}

// Takes on each axis the finest shift that leaves the range in at most two adjacent buckets. Rows
// 10 to 40 are 30 apart at shift 0 and 2 apart at shift 4, but share a bucket at shift 8, so rg is
// 2.
uint32_t DependentIndex::grid_for(const CellRange& range) {
  uint32_t rg = 0;
  while (rg + 1 < kRowGrids && (range.end.row >> kRowShift[rg]) - (range.start.row >> kRowShift[rg]) > 1) ++rg;
  uint32_t cg = 0;
  while (cg + 1 < kColGrids && (range.end.col >> kColShift[cg]) - (range.start.col >> kColShift[cg]) > 1) ++cg;
  return rg * kColGrids + cg;
}

DependentIndex::Id DependentIndex::add_unfiled(const CellRange& range, CellKey dependent) {
  // An unfiled id is the entry's coming position at the end of slots_, so a freed id can only be
  // reused through add.
  if (!free_.empty()) {
    file_added();
    return add(range, dependent);
  }
  const Id id = static_cast<Id>(slots_.size() + unfiled_.size());
  const uint32_t g = grid_for(range);
  unfiled_.push_back(Slot{RangeDependent{range, dependent}, static_cast<uint8_t>(g), true});
  // The buckets are file_ids's alone: the grid's other fields are written here.
  count_in_grid(g, range);
  return id;
}

void DependentIndex::count_in_grid(uint32_t g, const CellRange& range) {
  Grid& grid = grids_[g];
  const CellRange& b = grid.filed ? grid.bounds : range;
  grid.bounds = CellRange{CellRef{std::min(b.start.row, range.start.row), std::min(b.start.col, range.start.col)},
                          CellRef{std::max(b.end.row, range.end.row), std::max(b.end.col, range.end.col)}};
  grid.filed = true;
  ++grid.count;
  ++live_;
}

std::pair<DependentIndex::Id, DependentIndex::Id> DependentIndex::take_unfiled() {
  const Id from = static_cast<Id>(slots_.size());
  // Appending in order gives each entry the id add_unfiled returned. It may reallocate slots_, so
  // it must not overlap a running file_ids.
  slots_.insert(slots_.end(), unfiled_.begin(), unfiled_.end());
  unfiled_.clear();
  return {from, static_cast<Id>(slots_.size())};
}

void DependentIndex::file_ids(Id from, Id to) {
  // A grid's buckets are sized first for as many keys as differ from the one before in the
  // order added: ranges filled down either share their buckets or take the next ones.
  std::array<size_t, kGrids> changes{};
  std::array<uint64_t, kGrids> last;
  // No key is all ones, so each grid's first key counts as a change. Ranges that straddle the same
  // two buckets count both every time, which only reserves more room.
  last.fill(~uint64_t{0});
  for (Id id = from; id < to; ++id) {
    const Slot& slot = slots_[id];
    buckets_of(slot.grid, slot.entry.range, [&](uint64_t key) {
      if (key != last[slot.grid]) ++changes[slot.grid];
      last[slot.grid] = key;
    });
  }
  for (uint32_t g = 0; g < kGrids; ++g)
    if (changes[g]) grids_[g].buckets.reserve(grids_[g].buckets.size() + changes[g]);
  // Each range's buckets lie at random in their table: those of the ranges a few ahead are asked
  // for while these are filed.
  constexpr Id kAhead = 8;
  for (Id id = from; id < to; ++id) {
    if (id + kAhead < to) {
      const Slot& ahead = slots_[id + kAhead];
      grids_[ahead.grid].buckets.prefetch(
          bucket_key(ahead.grid, ahead.entry.range.start.row, ahead.entry.range.start.col));
    }
    const Slot& slot = slots_[id];
    Buckets& buckets = grids_[slot.grid].buckets;
    buckets_of(slot.grid, slot.entry.range, [&](uint64_t key) { buckets.add(key, id); });
  }
  filed_to_ = to;
}

void DependentIndex::file_added() {
  take_unfiled();
  if (filed_to_ < slots_.size()) file_ids(filed_to_, static_cast<Id>(slots_.size()));
}

DependentIndex::Id DependentIndex::add(const CellRange& range, CellKey dependent) {
  // Unfiled entries already own the ids after slots_, so they must take their places before a new
  // slot is appended.
  file_added();
  Id id;
  if (!free_.empty()) {
    id = free_.back();
    free_.pop_back();
  } else {
    id = static_cast<Id>(slots_.size());
    slots_.emplace_back();
    filed_to_ = id + 1;
  }
  const uint32_t g = grid_for(range);
  slots_[id] = Slot{RangeDependent{range, dependent}, static_cast<uint8_t>(g), true};
  Buckets& buckets = grids_[g].buckets;
  buckets_of(g, range, [&](uint64_t key) { buckets.add(key, id); });
  count_in_grid(g, range);
  return id;
}

void DependentIndex::remove(Id id) {
  file_added();
  // Without the live check, a second removal would put the id in free_ twice and two ranges could
  // later share it.
  if (id >= slots_.size() || !slots_[id].live) return;
  Slot& slot = slots_[id];
  Grid& grid = grids_[slot.grid];
  buckets_of(slot.grid, slot.entry.range, [&](uint64_t key) { grid.buckets.remove(key, id); });
  --grid.count;
  --live_;
  slot.live = false;
  free_.push_back(id);
}

}  // namespace qx

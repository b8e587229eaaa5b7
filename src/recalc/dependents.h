// The ranges that formulas read, filed so that the formulas reading one cell or one area are
// found without walking every range of the sheet.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "calc/access.h"

namespace qx {

// A precedent's range and the formula cell that reads it.
struct RangeDependent {
  CellRange range;
  CellKey dependent;
};

// A short list of ids: two held in place, more on the heap. Most buckets, and most formulas'
// precedent lists, hold one or two.
class SmallIds {
 public:
  using Id = uint32_t;

  SmallIds() : local_{} {}
  SmallIds(const SmallIds& o);
  SmallIds(SmallIds&& o) noexcept;
  SmallIds& operator=(const SmallIds& o);
  SmallIds& operator=(SmallIds&& o) noexcept;
  ~SmallIds() { release(); }

  const Id* begin() const { return data(); }
  const Id* end() const { return data() + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Id operator[](size_t i) const { return data()[i]; }
  void push_back(Id id);
  // Removes the first `id`, keeping the order of the others.
  void erase_first(Id id);
  void reserve(size_t n);

 private:
  static constexpr uint32_t kLocal = 2;
  const Id* data() const { return cap_ > kLocal ? heap_ : local_; }
  Id* data() { return cap_ > kLocal ? heap_ : local_; }
  void release() {
    if (cap_ > kLocal) delete[] heap_;
  }
  // Takes `o`'s ids (its heap block or a copy of its local ones) and leaves it empty.
  void take(SmallIds& o) noexcept;

  uint32_t size_ = 0;
  uint32_t cap_ = kLocal;
  union {
    Id local_[kLocal];
    Id* heap_;
  };
};

// The ranges of one sheet. A range is filed in at most four buckets of the coarsest grid it
// needs: row buckets of 1, 16, 256, 4096, 65536 or every row, column buckets of 1, 16, 256 or
// every column. A point query looks at one bucket per grid in use.
class DependentIndex {
 public:
  using Id = uint32_t;

  Id add(const CellRange& range, CellKey dependent);
  // `add` for filling an index in bulk: the range is filed in its buckets by file_added, in the
  // order added, and nothing may be looked up before that.
  Id add_unfiled(const CellRange& range, CellKey dependent);
  void file_added();
  // The same on two threads: take_unfiled makes the ranges added unfiled entries and gives their
  // ids, which file_ids files in order while this thread goes on adding unfiled (and nothing
  // else) until file_ids has returned.
  std::pair<Id, Id> take_unfiled();
  void file_ids(Id from, Id to);
  void remove(Id id);
  void reserve(size_t entries) { slots_.reserve(entries); }
  size_t size() const { return live_; }
  const RangeDependent& entry(Id id) const { return slots_[id].entry; }

  // Every entry whose range holds (row, col), once each.
  template <class F>
  void for_each_containing(uint32_t row, uint32_t col, F&& f) const {
    for (uint32_t g = 0; g < kGrids; ++g) {
      const Grid& grid = grids_[g];
      if (grid.count == 0 || !grid.bounds.contains(row, col)) continue;
      for (const Id id : grid.buckets.find(bucket_key(g, row, col))) {
        const RangeDependent& e = slots_[id].entry;
        if (e.range.contains(row, col)) f(e);
      }
    }
  }

  // Every entry whose range meets `area`; an entry may be given more than once.
  template <class F>
  void for_each_intersecting(const CellRange& area, F&& f) const {
    for (uint32_t g = 0; g < kGrids; ++g) {
      const Grid& grid = grids_[g];
      if (grid.count == 0 || !meets(grid.bounds, area)) continue;
      const auto [rs, cs] = shifts(g);
      const uint64_t r0 = area.start.row >> rs, r1 = area.end.row >> rs;
      const uint64_t c0 = area.start.col >> cs, c1 = area.end.col >> cs;
      const auto visit = [&](std::span<const Id> ids) {
        for (const Id id : ids) {
          const RangeDependent& e = slots_[id].entry;
          if (meets(e.range, area)) f(e);
        }
      };
      if ((r1 - r0 + 1) * (c1 - c0 + 1) > grid.buckets.size()) {
        grid.buckets.for_each(visit);
      } else {
        for (uint64_t r = r0; r <= r1; ++r)
          for (uint64_t c = c0; c <= c1; ++c)
            visit(grid.buckets.find((r << 32) | c));
      }
    }
  }

  static bool meets(const CellRange& a, const CellRange& b) {
    return a.start.row <= b.end.row && b.start.row <= a.end.row && a.start.col <= b.end.col &&
           b.start.col <= a.end.col;
  }

 private:
  static constexpr uint32_t kRowGrids = 6;
  static constexpr uint32_t kColGrids = 4;
  static constexpr uint32_t kGrids = kRowGrids * kColGrids;
  static constexpr std::array<uint32_t, kRowGrids> kRowShift{0, 4, 8, 12, 16, 20};
  static constexpr std::array<uint32_t, kColGrids> kColShift{0, 4, 8, 14};

  struct Slot {
    RangeDependent entry;
    uint8_t grid = 0;
    bool live = false;
  };

  // Bucket key to its ids, open-addressed; no key is all ones, which marks a free slot. A
  // bucket holds a single id in place, more in a list of its own.
  class Buckets {
   public:
    // The bucket's ids, none when it is absent.
    std::span<const Id> find(uint64_t key) const {
      if (slots_.empty()) return {};
      const size_t mask = slots_.size() - 1;
      for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
        if (slots_[i].key == key) return ids_of(slots_[i]);
        if (slots_[i].key == kFree) return {};
      }
    }
    void add(uint64_t key, Id id);
    // Room for `keys` buckets in all without growing.
    void reserve(size_t keys);
    void prefetch(uint64_t key) const {
      if (!slots_.empty()) __builtin_prefetch(&slots_[mix(key) & (slots_.size() - 1)], 1);
    }
    // Removes the first `id` of the bucket, and the bucket once empty.
    void remove(uint64_t key, Id id);
    size_t size() const { return count_; }
    template <class F>
    void for_each(F&& f) const {
      for (const Bucket& b : slots_)
        if (b.key != kFree) f(ids_of(b));
    }

   private:
    static constexpr uint64_t kFree = ~uint64_t{0};
    struct Bucket {
      uint64_t key = kFree;
      uint32_t count = 0;
      uint32_t value = 0;  // the id when alone, else the position of the bucket's list
    };
    std::span<const Id> ids_of(const Bucket& b) const {
      if (b.count == 1) return {&b.value, 1};
      const SmallIds& list = lists_[b.value];
      return {list.begin(), list.size()};
    }
    size_t slot_of(uint64_t key) const;
    void rehash(size_t slots);
    static size_t mix(uint64_t h) {
      h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
      h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
      return static_cast<size_t>(h ^ (h >> 31));
    }
    void grow();

    std::vector<Bucket> slots_;
    size_t count_ = 0;
    std::vector<SmallIds> lists_;
    std::vector<uint32_t> free_lists_;
  };

  struct Grid {
    Buckets buckets;
    size_t count = 0;
    // Covers every range ever filed in the grid (it does not shrink on removal): an area outside
    // it meets none of them.
    CellRange bounds;
    bool filed = false;
  };

  static std::pair<uint32_t, uint32_t> shifts(uint32_t g) { return {kRowShift[g / kColGrids], kColShift[g % kColGrids]}; }
  static uint64_t bucket_key(uint32_t g, uint32_t row, uint32_t col) {
    const auto [rs, cs] = shifts(g);
    return (uint64_t{row >> rs} << 32) | (col >> cs);
  }
  static uint32_t grid_for(const CellRange& range);
  // Counts a live range in grid g and widens the grid's bounds over it (its buckets aside).
  void count_in_grid(uint32_t g, const CellRange& range);
  template <class F>
  static void buckets_of(uint32_t g, const CellRange& range, F&& f) {
    const auto [rs, cs] = shifts(g);
    for (uint64_t r = range.start.row >> rs; r <= (range.end.row >> rs); ++r)
      for (uint64_t c = range.start.col >> cs; c <= (range.end.col >> cs); ++c) f((r << 32) | c);
  }

  std::vector<Slot> slots_;
  std::vector<Id> free_;
  std::array<Grid, kGrids> grids_;
  size_t live_ = 0;
  std::vector<Slot> unfiled_;  // added unfiled, the ids after the slots'
  Id filed_to_ = 0;             // the slots from here on are not in their buckets yet
};

}  // namespace qx

// The ranges that formulas read, filed so that the formulas reading one cell or one area are
// found without walking every range of the sheet.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "calc/access.h"

namespace qx {

// A precedent's range and the formula cell that reads it.
struct RangeDependent {
  CellRange range;
  CellKey dependent;
};

// The ranges of one sheet. A range is filed in at most four buckets of the coarsest grid it
// needs: row buckets of 1, 16, 256, 4096, 65536 or every row, column buckets of 1, 16, 256 or
// every column. A point query looks at one bucket per grid in use.
class DependentIndex {
 public:
  using Id = uint32_t;

  Id add(const CellRange& range, CellKey dependent);
  void remove(Id id);
  size_t size() const { return live_; }
  const RangeDependent& entry(Id id) const { return slots_[id].entry; }

  // Every entry whose range holds (row, col), once each.
  template <class F>
  void for_each_containing(uint32_t row, uint32_t col, F&& f) const {
    for (uint32_t g = 0; g < kGrids; ++g) {
      const Grid& grid = grids_[g];
      if (grid.count == 0) continue;
      const auto it = grid.buckets.find(bucket_key(g, row, col));
      if (it == grid.buckets.end()) continue;
      for (const Id id : it->second) {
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
      if (grid.count == 0) continue;
      const auto [rs, cs] = shifts(g);
      const uint64_t r0 = area.start.row >> rs, r1 = area.end.row >> rs;
      const uint64_t c0 = area.start.col >> cs, c1 = area.end.col >> cs;
      const auto visit = [&](const std::vector<Id>& ids) {
        for (const Id id : ids) {
          const RangeDependent& e = slots_[id].entry;
          if (meets(e.range, area)) f(e);
        }
      };
      if ((r1 - r0 + 1) * (c1 - c0 + 1) > grid.buckets.size()) {
        for (const auto& [key, ids] : grid.buckets) visit(ids);
      } else {
        for (uint64_t r = r0; r <= r1; ++r)
          for (uint64_t c = c0; c <= c1; ++c)
            if (const auto it = grid.buckets.find((r << 32) | c); it != grid.buckets.end()) visit(it->second);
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
    uint32_t grid = 0;
    bool live = false;
  };
  struct Grid {
    std::unordered_map<uint64_t, std::vector<Id>> buckets;
    size_t count = 0;
  };

  static std::pair<uint32_t, uint32_t> shifts(uint32_t g) { return {kRowShift[g / kColGrids], kColShift[g % kColGrids]}; }
  static uint64_t bucket_key(uint32_t g, uint32_t row, uint32_t col) {
    const auto [rs, cs] = shifts(g);
    return (uint64_t{row >> rs} << 32) | (col >> cs);
  }
  static uint32_t grid_for(const CellRange& range);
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
};

}  // namespace qx

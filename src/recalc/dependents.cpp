#include "recalc/dependents.h"

#include <algorithm>

namespace qx {

uint32_t DependentIndex::grid_for(const CellRange& range) {
  uint32_t rg = 0;
  while (rg + 1 < kRowGrids && (range.end.row >> kRowShift[rg]) - (range.start.row >> kRowShift[rg]) > 1) ++rg;
  uint32_t cg = 0;
  while (cg + 1 < kColGrids && (range.end.col >> kColShift[cg]) - (range.start.col >> kColShift[cg]) > 1) ++cg;
  return rg * kColGrids + cg;
}

DependentIndex::Id DependentIndex::add(const CellRange& range, CellKey dependent) {
  Id id;
  if (!free_.empty()) {
    id = free_.back();
    free_.pop_back();
  } else {
    id = static_cast<Id>(slots_.size());
    slots_.emplace_back();
  }
  const uint32_t g = grid_for(range);
  slots_[id] = Slot{RangeDependent{range, dependent}, g, true};
  Grid& grid = grids_[g];
  buckets_of(g, range, [&](uint64_t key) { grid.buckets[key].push_back(id); });
  ++grid.count;
  ++live_;
  return id;
}

void DependentIndex::remove(Id id) {
  if (id >= slots_.size() || !slots_[id].live) return;
  Slot& slot = slots_[id];
  Grid& grid = grids_[slot.grid];
  buckets_of(slot.grid, slot.entry.range, [&](uint64_t key) {
    const auto it = grid.buckets.find(key);
    if (it == grid.buckets.end()) return;
    auto& ids = it->second;
    if (const auto pos = std::find(ids.begin(), ids.end(), id); pos != ids.end()) ids.erase(pos);
    if (ids.empty()) grid.buckets.erase(it);
  });
  --grid.count;
  --live_;
  slot.live = false;
  free_.push_back(id);
}

}  // namespace qx

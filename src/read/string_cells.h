// The cells of a sheet read from shared strings, by position, with their string indexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "model/cell_map.h"

namespace qx::read {

// One entry per position, in (row, col) order. Immutable: copies share one block, so the
// source package and the sheet origins hold a sheet's cells once; a change makes new cells.
class SharedStringCells {
 public:
  using Entry = std::pair<CellPos, uint32_t>;
  using const_iterator = const Entry*;
  using iterator = const_iterator;

  SharedStringCells() = default;
  // Records in reading order, any positions; of several at one position the last wins.
  explicit SharedStringCells(std::vector<Entry> records);
  SharedStringCells(std::initializer_list<Entry> records) : SharedStringCells(std::vector<Entry>(records)) {}

  // The entry at `pos`, else end().
  const_iterator find(CellPos pos) const;
  bool contains(CellPos pos) const { return find(pos) != end(); }

  const_iterator begin() const { return entries().data(); }
  const_iterator end() const { return entries().data() + size(); }
  size_t size() const { return entries_ ? entries_->size() : 0; }
  bool empty() const { return size() == 0; }
  std::span<const Entry> entries() const { return entries_ ? std::span<const Entry>(*entries_) : std::span<const Entry>(); }

  bool operator==(const SharedStringCells& other) const;

 private:
  std::shared_ptr<const std::vector<Entry>> entries_;  // null when empty
};

}  // namespace qx::read

/*
 * Filters changed cells through a hash set of the written ones, so the expected cost follows the
 * sum of the two list lengths, not their product.
 */
#include "workbook/outcome.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

namespace qx::workbook {
namespace {

struct CellKey {
  SheetId sheet;
  uint32_t row;
  uint32_t col;
  bool operator==(const CellKey&) const = default;
};

struct CellKeyHash {
  size_t operator()(const CellKey& k) const {
    // Row and column pack without overlap while col is below 16384: row 1, column 2 gives 16386. A
    // larger col could only add collisions, since equality compares the fields.
    uint64_t h = (uint64_t{k.row} << 14 | k.col) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h ^ (uint64_t{k.sheet} * 0xC2B2AE3D27D4EB4Full) ^ (h >> 29));
  }
};

CellKey key(const CellAddress& a) { return {a.sheet, a.cell.row, a.cell.col}; }

}  // namespace

void drop_written_cells(std::vector<CellAddress>& changed, const std::vector<CellAddress>& written) {
  if (written.empty()) return;
  std::unordered_set<CellKey, CellKeyHash> set;
  set.reserve(written.size());
  for (const CellAddress& a : written) set.insert(key(a));
  std::erase_if(changed, [&](const CellAddress& a) { return set.contains(key(a)); });
}

}  // namespace qx::workbook

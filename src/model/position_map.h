// Links between the row (or column) positions of a sheet as it stands in the source package and
// its current positions after rows or columns were inserted or deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qx {

// Spans are ordered by current and by source start alike, overlap in neither, end at or before
// the axis size, and neighbours contiguous in both coordinates are always merged. A current
// position outside every span was inserted; a source position outside every span was deleted.
class PositionMap {
 public:
  struct Span {
    uint32_t source_start = 0;
    uint32_t length = 0;
    uint32_t current_start = 0;
    bool operator==(const Span&) const = default;
  };

  // The identity map of an axis: one span covering every position.
  explicit PositionMap(uint32_t axis);

  // Identity maps of a sheet: rows (1,048,576) and columns (16,384).
  static std::pair<PositionMap, PositionMap> sheet_grid();

  // `count` positions appeared at current position `at`; what is pushed past the axis is lost.
  void insert_positions(uint32_t at, uint32_t count);
  // The `count` current positions from `at` on were deleted.
  void remove_positions(uint32_t at, uint32_t count);

  std::optional<uint32_t> source_to_current(uint32_t position) const;
  std::optional<uint32_t> current_to_source(uint32_t position) const;

  const std::vector<Span>& spans() const { return spans_; }
  uint32_t axis() const { return axis_; }

  bool operator==(const PositionMap&) const = default;

 private:
  std::vector<Span> spans_;
  uint32_t axis_;
};

}  // namespace qx

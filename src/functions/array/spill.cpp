/*
 * Lays an evaluated result out as a row-major block of cells from its anchor. extent derives the
 * range from the array's size or, for other values, from the recorded range, and fill writes the
 * cells. build_spill runs the two directly, while spill_extent charges the budgets between them,
 * so no block is built when a charge is refused.
 */
#include "functions/array/spill.h"

#include <algorithm>
#include <limits>

namespace qx::array {

namespace {

constexpr uint32_t kLastRow = 1048575;
constexpr uint32_t kLastCol = 16383;
constexpr uint32_t kNoCoordinate = std::numeric_limits<uint32_t>::max();

// Both ends are inclusive, so 3 to 5 is 3; a reversed pair counts as 1.
uint64_t side(uint32_t start, uint32_t end) { return end < start ? 1 : uint64_t{end} - start + 1; }

// Needs a count of at least 1, since 0 from start 0 would wrap round.
uint32_t saturated_end(uint32_t start, uint64_t count) {
  const uint64_t end = uint64_t{start} + count - 1;
  return end > kNoCoordinate ? kNoCoordinate : static_cast<uint32_t>(end);
}

CellRange extent(uint32_t row, uint32_t col, const std::optional<CellRange>& recorded, const Value& value) {
  uint64_t rows = 0, cols = 0;
  if (value.is_array()) {
    rows = value.array().rows;
    cols = value.array().cols;
  } else if (recorded) {
    rows = side(recorded->start.row, recorded->end.row);
    cols = side(recorded->start.col, recorded->end.col);
  } else {
    return CellRange::single(CellRef{row, col});
  }
  // Rows are kept first and columns share what remains of the cap: 1000×1000 keeps all 1000 rows
  // and 262144 / 1000 = 262 columns.
  const uint64_t kept_rows = rows == 0 ? 1 : std::min<uint64_t>(rows, kMaxSpillCells);
  uint32_t bottom = saturated_end(row, kept_rows);
  uint32_t right = cols == 0 ? col : saturated_end(col, std::min<uint64_t>(cols, kMaxSpillCells / kept_rows));
  bottom = std::min(bottom, kLastRow);
  right = std::min(right, kLastCol);
  // Keeps start no greater than end even when the anchor lies past the last row or column.
  return CellRange{CellRef{std::min(row, bottom), std::min(col, right)},
                   CellRef{std::max(row, bottom), std::max(col, right)}};
}

uint64_t area_cells(const CellRange& r) {
  return (uint64_t{r.end.row} - r.start.row + 1) * (uint64_t{r.end.col} - r.start.col + 1);
}

// A blank element of a result shows as 0, as a blank result of a single cell does.
CellValue shown(CellValue v) { return v.is_empty() ? CellValue::number(0) : v; }

SpillBlock fill(const CellRange& range, Value value) {
  SpillBlock block;
  block.range = range;
  const uint64_t rows = uint64_t{range.end.row} - range.start.row + 1;
  const uint64_t cols = uint64_t{range.end.col} - range.start.col + 1;
  block.cells.reserve(rows * cols);
  if (value.is_array()) {
    Array& a = value.array();
    for (uint64_t i = 0; i < rows; ++i)
      for (uint64_t j = 0; j < cols; ++j) {
        const uint64_t at = i * a.cols + j;
        // Positions the array does not cover stay blank, while its own blank elements show 0.
        block.cells.push_back(i < a.rows && j < a.cols && at < a.cells.size() ? shown(std::move(a.cells[at])) : CellValue());
      }
  } else {
    // A scalar is repeated over the whole range.
    const CellValue v = value.is_lambda() ? CellValue::error(ErrorCode::Value) : shown(value.scalar());
    block.cells.assign(rows * cols, v);
  }
  return block;
}

}  // namespace

SpillBlock build_spill(uint32_t row, uint32_t col, const std::optional<CellRange>& recorded, Value value) {
  const CellRange range = extent(row, col, recorded, value);
  return fill(range, std::move(value));
}

std::optional<SpillBlock> spill_extent(EvalContext& ctx, CellPos anchor, const std::optional<CellRange>& recorded,
                                       Value value) {
  const CellRange range = extent(anchor.row, anchor.col, recorded, value);
  const uint64_t e = area_cells(range);
  uint64_t v = 1, t = 0;
  if (value.is_array()) {
    v = value.array().cells.size();
    for (const CellValue& c : value.array().cells)
      if (c.is_text()) t += c.as_text().size();
  } else if (value.is_scalar() && value.scalar().is_text()) {
    t = value.scalar().as_text().size();
  }
  if (e > v && !ctx.charge_cells(e - v)) return std::nullopt;
  // Text is charged once per repetition, rounded up: a five-character scalar over 10 recorded
  // cells costs 9 extra cells and 5 * 10 = 50 characters.
  const uint64_t k = std::max<uint64_t>(1, (e + std::max<uint64_t>(v, 1) - 1) / std::max<uint64_t>(v, 1));
  const uint64_t text = t != 0 && k > std::numeric_limits<uint64_t>::max() / t ? std::numeric_limits<uint64_t>::max()
                                                                               : t * k;
  if (!ctx.charge_text(text)) return std::nullopt;
  return fill(range, std::move(value));
}

}  // namespace qx::array

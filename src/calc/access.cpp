#include "calc/access.h"

#include <algorithm>

namespace qx {
namespace {

// The block cut to the grid; none when nothing of it lies on the grid.
std::optional<CellRange> on_grid(CellRef first, uint64_t rows, uint64_t cols) {
  if (rows == 0 || cols == 0 || first.row >= kMaxRows || first.col >= kMaxCols) return std::nullopt;
  const uint64_t last_row = std::min<uint64_t>(uint64_t{first.row} + rows - 1, kMaxRows - 1);
  const uint64_t last_col = std::min<uint64_t>(uint64_t{first.col} + cols - 1, kMaxCols - 1);
  return CellRange{CellRef{first.row, first.col, false, false},
                   CellRef{static_cast<uint32_t>(last_row), static_cast<uint32_t>(last_col), false, false}};
}

// The cell at `at`, `it` moved on to it: the next position's cell is most often a few entries on
// (the next cell of a row, or the same column a row down in a narrow sheet), so step there, and
// search only when it is further. `at` lies at or after `it`'s key.
const Cell* step_to(const CellMap& cells, CellMap::const_iterator& it, CellPos at) {
  constexpr int kSteps = 16;
  int steps = 0;
  while (it != cells.end() && it->first < at && steps++ < kSteps) ++it;
  if (it != cells.end() && it->first < at) it = cells.lower_bound(at);
  return it != cells.end() && it->first == at ? &it->second : nullptr;
}

}  // namespace

void ModelAccess::area_values(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                              std::vector<const CellValue*>& out) const {
  const Sheet* s = model_.sheet(sheet);
  if (!s) {
    out.insert(out.end(), rows * cols, nullptr);
    return;
  }
  const CellMap& cells = s->cells;
  auto it = cells.lower_bound(CellPos{first.row, first.col});
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < cols; ++c) {
      const Cell* cell =
          step_to(cells, it, CellPos{static_cast<uint32_t>(first.row + r), static_cast<uint32_t>(first.col + c)});
      out.push_back(cell ? &cell->value : nullptr);
    }
  }
}

void WorkbookAccess::visit_stored(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                                  StoredCellVisitor visit) const {
  const auto range = on_grid(first, rows, cols);
  if (!range) return;
  for (uint32_t r = range->start.row; r <= range->end.row; ++r)
    for (uint32_t c = range->start.col; c <= range->end.col; ++c) {
      const CellRef at{r, c, false, false};
      if (const CellValue* v = cell_value_ref(sheet, at)) visit(at, *v);
    }
}

void WorkbookAccess::visit_stored_at(SheetId sheet, std::span<const CellRef> cells, StoredCellVisitor visit) const {
  for (const CellRef at : cells)
    if (const CellValue* v = cell_value_ref(sheet, at)) visit(at, *v);
}

void ModelAccess::visit_stored_at(SheetId sheet, std::span<const CellRef> cells, StoredCellVisitor visit) const {
  const Sheet* s = model_.sheet(sheet);
  if (!s || cells.empty()) return;
  auto it = s->cells.lower_bound(CellPos{cells.front().row, cells.front().col});
  for (const CellRef at : cells)
    if (const Cell* cell = step_to(s->cells, it, CellPos{at.row, at.col})) visit(at, cell->value);
}

void ModelAccess::visit_stored(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                               StoredCellVisitor visit) const {
  const Sheet* s = model_.sheet(sheet);
  const auto range = on_grid(first, rows, cols);
  if (!s || !range) return;
  CellRangeIter it = s->cells_in(*range);
  while (const auto item = it.next()) visit(item->pos, item->cell->value);
}

void CycleProbeAccess::visit_stored(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                                    StoredCellVisitor visit) const {
  auto noting = [&](CellRef at, const CellValue& v) {
    note(sheet, at);
    visit(at, v);
  };
  ModelAccess::visit_stored(sheet, first, rows, cols,
                            StoredCellVisitor{&noting, [](void* self, CellRef at, const CellValue& v) {
                                                (*static_cast<decltype(noting)*>(self))(at, v);
                                              }});
}

}  // namespace qx

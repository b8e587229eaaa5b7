/*
 * Formulas read workbook cells, hidden rows and nested subtotals through these walks. The base
 * class's walks look up one position after another, while the model's own versions clip a block to
 * the grid or step a map iterator forward, so that they touch mostly stored cells. A probing
 * version notes the cells it reads on the way. A skipping version sits on another access, lets it
 * do the reading and then blanks or drops the cells whose packed keys are in its sets, so those
 * sets must be filled before the reads that should respect them.
 */
#include "calc/access.h"

#include <algorithm>

namespace qx {
namespace {

// The block cut to the grid; none when nothing of it lies on the grid.
std::optional<CellRange> on_grid(CellRef first, uint64_t rows, uint64_t cols) {
  // The zero test has to come before the sums below: with row 0 and no rows, `0 + 0 - 1` would
  // wrap and be cut to the last row, turning an empty block into whole columns.
  if (rows == 0 || cols == 0 || first.row >= kMaxRows || first.col >= kMaxCols) return std::nullopt;
  // Ends are inclusive and summed in 64 bits, so that a start plus a large count does not wrap at
  // 32 bits before it is cut. Row 5 with 3 rows ends at 5 + 3 - 1 = 7.
  const uint64_t last_row = std::min<uint64_t>(uint64_t{first.row} + rows - 1, kMaxRows - 1);
  const uint64_t last_col = std::min<uint64_t>(uint64_t{first.col} + cols - 1, kMaxCols - 1);
  return CellRange{CellRef{first.row, first.col, false, false},
                   CellRef{static_cast<uint32_t>(last_row), static_cast<uint32_t>(last_col), false, false}};
}

// The cell at `at`, `it` moved on to it: the next position's cell is most often a few entries on
// (the next cell of a row, or the same column a row down in a narrow sheet), so step there, and
// search only when it is further. `at` lies at or after `it`'s key.
const Cell* step_to(const CellMap& cells, CellMap::const_iterator& it, CellPos at) {
  // Bounds the linear part: a position costs at most 16 steps and then one tree search.
  constexpr int kSteps = 16;
  int steps = 0;
  while (it != cells.end() && it->first < at && steps++ < kSteps) ++it;
  // Still behind after the steps, so search the whole map from its root.
  if (it != cells.end() && it->first < at) it = cells.lower_bound(at);
  // On a miss the iterator rests on the first cell past `at`, or at the end, which is still a
  // valid start for the next, later position.
  return it != cells.end() && it->first == at ? &it->second : nullptr;
}

// Packs a position into one integer: the column in the low 14 bits, the row in the 31 bits above,
// the sheet from bit 45. Keys stay distinct while the column is below 16384, the row below 2^31
// and the sheet below 2^19. Sheet 0, row 2, column 3 gives 2 * 16384 + 3 = 32771.
uint64_t cell_key(SheetId sheet, uint32_t row, uint32_t col) {
  return (uint64_t{sheet} << 45) | (uint64_t{row} << 14) | col;
}

// A dot does not count as a name character, so a function name that follows a dotted prefix is
// still found.
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Scans the text for either name directly followed by its parenthesis, without parsing the
// formula.
bool calls_subtotal(std::string_view formula) {
  for (const std::string_view name : {std::string_view("SUBTOTAL("), std::string_view("AGGREGATE(")}) {
    // Written as a sum because `formula.size() - name.size()` would wrap for a formula shorter
    // than the name.
    for (size_t at = 0; at + name.size() <= formula.size(); ++at) {
      bool same = true;
      for (size_t i = 0; i < name.size() && same; ++i) {
        char c = formula[at + i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        same = c == name[i];
      }
      // The character before must not continue a name: "MYSUBTOTAL(" is no match, while
      // "1+subtotal(" is.
      if (same && (at == 0 || !is_name_char(formula[at - 1]))) return true;
    }
  }
  return false;
}

// The defaults append nothing and find no table, so an access without row or table knowledge
// reports no row as hidden.
void WorkbookAccess::hidden_rows(SheetId, uint32_t, uint32_t, std::vector<uint32_t>&) const {}
void WorkbookAccess::filtered_rows(SheetId, uint32_t, uint32_t, std::vector<uint32_t>&) const {}
const Table* WorkbookAccess::table_at(SheetId, CellRef) const { return nullptr; }

// A linear search; if ranges overlapped, the table that comes first in the model would win.
const Table* ModelAccess::table_at(SheetId sheet, CellRef at) const {
  for (const Table& t : model_.tables)
    if (t.sheet == sheet && t.range.contains(at.row, at.col)) return &t;
  return nullptr;
}

// Asks for the formula at every position of the clipped block, stored or not, so the cost grows
// with the block's area.
void WorkbookAccess::subtotal_cells(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                                    std::vector<CellRef>& out) const {
  const auto range = on_grid(first, rows, cols);
  if (!range) return;
  for (uint32_t r = range->start.row; r <= range->end.row; ++r)
    for (uint32_t c = range->start.col; c <= range->end.col; ++c) {
      const CellRef at{r, c, false, false};
      if (const auto f = cell_formula(sheet, at); f && calls_subtotal(*f)) out.push_back(at);
    }
}

// Relies on the span giving the rows with a height in ascending order. With rows hidden by
// default, rows 2 to 6 asked for and only row 4 given a height of 15, the loop adds 2 and 3,
// passes over 4, and the tail adds 5 and 6.
void ModelAccess::hidden_rows(SheetId sheet, uint32_t first, uint32_t last, std::vector<uint32_t>& out) const {
  const Sheet* s = model_.sheet(sheet);
  if (!s || first > last) return;
  const SizeSpan span = s->row_heights_in_range(first, last);
  uint32_t next = first;  // the first row not yet looked at
  for (const auto& [row, height] : span) {
    if (span.hidden_by_default)
      for (; next < row; ++next) out.push_back(next);
    if (height == 0) out.push_back(row);
    next = row + 1;
  }
  // The counter is 64 bits wide: a 32-bit one could never exceed a `last` of UINT32_MAX, and the
  // loop would not end.
  if (span.hidden_by_default && next <= last)
    for (uint64_t r = next; r <= last; ++r) out.push_back(static_cast<uint32_t>(r));
}

void ModelAccess::filtered_rows(SheetId sheet, uint32_t first, uint32_t last, std::vector<uint32_t>& out) const {
  const Sheet* s = model_.sheet(sheet);
  if (!s) return;
  // The data rows, below a header row, of every filter on the sheet that selects rows.
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  // A table counts only if at least one data row is left. Rows 0 to 9 with one header and one
  // totals row give the span 1 to 8.
  for (const Table& t : model_.tables)
    if (t.filtered && t.sheet == sheet && t.range.end.row >= t.range.start.row + t.header_row_count + t.totals_row_count)
      spans.emplace_back(t.range.start.row + t.header_row_count, t.range.end.row - t.totals_row_count);
  // The first row of the sheet's filter range is its header, so a range of a single row has
  // nothing to filter.
  if (s->format.row_filter && s->format.row_filter->end.row > s->format.row_filter->start.row)
    spans.emplace_back(s->format.row_filter->start.row + 1, s->format.row_filter->end.row);
  if (spans.empty()) return;
  // The caller's earlier entries end here; sorting and removing duplicates must leave them alone.
  const size_t from = out.size();
  for (const auto& [top, bottom] : spans)
    if (top <= last && bottom >= first) hidden_rows(sheet, std::max(top, first), std::min(bottom, last), out);
  // Spans come in table order and may overlap, so the same hidden row can have been added twice
  // and out of order.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
  out.erase(std::unique(out.begin() + static_cast<std::ptrdiff_t>(from), out.end()), out.end());
}

void ModelAccess::subtotal_cells(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                                 std::vector<CellRef>& out) const {
  const Sheet* s = model_.sheet(sheet);
  const auto range = on_grid(first, rows, cols);
  if (!s || !range) return;
  CellRangeIter it = s->cells_in(*range);
  while (const auto item = it.next())
    if (item->cell->formula && calls_subtotal(*item->cell->formula)) out.push_back(item->pos);
}

void ModelAccess::area_values(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                              std::vector<const CellValue*>& out) const {
  const Sheet* s = model_.sheet(sheet);
  if (!s) {
    // A missing sheet still yields one null for each position, so that callers can index the
    // result by row and column.
    out.insert(out.end(), rows * cols, nullptr);
    return;
  }
  const CellMap& cells = s->cells;
  // One search places the iterator; after that it only moves forward, which works because the
  // loops visit positions in the map's own order, by row and then by column.
  auto it = cells.lower_bound(CellPos{first.row, first.col});
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < cols; ++c) {
      const Cell* cell =
          step_to(cells, it, CellPos{static_cast<uint32_t>(first.row + r), static_cast<uint32_t>(first.col + c)});
      // The pointers lead into the model's cells and are not copies, so they must not outlive a
      // change to those cells.
      out.push_back(cell ? &cell->value : nullptr);
    }
  }
}

// Goes through the virtual `cell_value_ref`, so a subclass that overrides that lookup sees each
// read of this walk.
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
  // `front()` needs the emptiness check above. The list must ascend, since the iterator never
  // moves back and an earlier cell after a later one would be missed.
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
  // The qualified name calls the model's walk directly; a virtual call would come back here
  // without end. The visitor holds only the address of `noting`, which lives until this call
  // returns, so it must not be kept for later.
  ModelAccess::visit_stored(sheet, first, rows, cols,
                            StoredCellVisitor{&noting, [](void* self, CellRef at, const CellValue& v) {
                                                (*static_cast<decltype(noting)*>(self))(at, v);
                                              }});
}

void SkippingAccess::skip_cells(SheetId sheet, std::span<const CellRef> cells) {
  for (const CellRef c : cells) cells_.insert(cell_key(sheet, c.row, c.col));
}

void SkippingAccess::skip_rows(SheetId sheet, std::span<const uint32_t> rows) {
  // A whole row is stored under its column 0 key, but in a set of its own, so that skipping a row
  // is not confused with skipping its first cell.
  for (const uint32_t r : rows) rows_.insert(cell_key(sheet, r, 0));
}

// The emptiness tests spare packing and hashing a key for each read when nothing of that kind is
// skipped.
bool SkippingAccess::skipped(SheetId sheet, CellRef at) const {
  return (!rows_.empty() && rows_.contains(cell_key(sheet, at.row, 0))) ||
         (!cells_.empty() && cells_.contains(cell_key(sheet, at.row, at.col)));
}

CellValue SkippingAccess::cell_value(SheetId sheet, CellRef at) const {
  return skipped(sheet, at) ? CellValue() : base_.cell_value(sheet, at);
}

const CellValue* SkippingAccess::cell_value_ref(SheetId sheet, CellRef at) const {
  return skipped(sheet, at) ? nullptr : base_.cell_value_ref(sheet, at);
}

void SkippingAccess::area_values(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                                 std::vector<const CellValue*>& out) const {
  const size_t start = out.size();
  // Relies on the base appending exactly rows * cols entries. With 4 entries already there and 3
  // columns, row 1, column 2 of the area is entry 4 + 1 * 3 + 2 = 9.
  base_.area_values(sheet, first, rows, cols, out);
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < cols; ++c)
      if (skipped(sheet, CellRef{static_cast<uint32_t>(first.row + r), static_cast<uint32_t>(first.col + c)}))
        out[start + r * cols + c] = nullptr;
}

// The base does the walking and `kept` drops skipped cells before the caller's visitor sees them,
// so order and clipping are the base's.
void SkippingAccess::visit_stored(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                                  StoredCellVisitor visit) const {
  auto kept = [&](CellRef at, const CellValue& v) {
    if (!skipped(sheet, at)) visit(at, v);
  };
  visit_stored_cells(base_, sheet, first, rows, cols, kept);
}

void SkippingAccess::visit_stored_at(SheetId sheet, std::span<const CellRef> cells, StoredCellVisitor visit) const {
  auto kept = [&](CellRef at, const CellValue& v) {
    if (!skipped(sheet, at)) visit(at, v);
  };
  visit_stored_cells_at(base_, sheet, cells, kept);
}

}  // namespace qx

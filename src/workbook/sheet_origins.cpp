/*
 * Keeps four per-sheet lists in step as sheets come and go and as rows or columns move, so that a
 * sheet can still be traced to its source. at_open fills them, insert_sheet and remove_sheet shift
 * them together, and apply_structural_edit changes one sheet's source cells and position maps.
 */
#include "workbook/sheet_origins.h"

#include <algorithm>

namespace qx {

SheetOriginState SheetOriginState::at_open(size_t sheet_count, std::vector<SourceCellMap> record_cells) {
  SheetOriginState s;
  s.origins.reserve(sheet_count);
  s.source_cells.reserve(sheet_count);
  s.position_maps.reserve(sheet_count);
  for (size_t i = 0; i < sheet_count; ++i) {
    // With 3 sheets and 2 records, sheet 2 gets kNone, an empty cell map and index 2; records
    // beyond the sheet count are dropped.
    const bool has_record = i < record_cells.size();
    s.origins.push_back({has_record ? SheetOrigin::kSource : SheetOrigin::kNone, i});
    s.source_cells.push_back(has_record ? std::move(record_cells[i]) : SourceCellMap{});
    s.position_maps.emplace_back(PositionMap::sheet_grid());
  }
  s.inserted.assign(sheet_count, 0);
  return s;
}

void SheetOriginState::insert_sheet(size_t position) {
  auto at = [position](auto& list) { return list.begin() + static_cast<ptrdiff_t>(std::min(position, list.size())); };
  origins.insert(at(origins), SheetOrigin{SheetOrigin::kNone, 0});
  source_cells.insert(at(source_cells), SourceCellMap{});
  // No maps at all, so later structural edits on this sheet skip the position part.
  position_maps.insert(at(position_maps), std::nullopt);
  inserted.insert(at(inserted), uint8_t{1});
}

// A position past the end removes nothing, unlike insertion, which clamps.
void SheetOriginState::remove_sheet(size_t position) {
  auto drop = [position](auto& list) {
    if (position < list.size()) list.erase(list.begin() + static_cast<ptrdiff_t>(position));
  };
  drop(origins);
  drop(source_cells);
  drop(position_maps);
  drop(inserted);
}

void SheetOriginState::apply_structural_edit(size_t sheet, const StructuralEdit& edit) {
  if (sheet < source_cells.size()) workbook::shift_source_cells(source_cells[sheet], edit);
  // The source cells above are moved even when the sheet has no position maps.
  if (sheet >= position_maps.size() || !position_maps[sheet]) return;
  auto& [rows, cols] = *position_maps[sheet];
  using K = StructuralEdit::Kind;
  switch (edit.kind) {
    case K::InsertRows: rows.insert_positions(edit.at, edit.count); break;
    case K::DeleteRows: rows.remove_positions(edit.at, edit.count); break;
    case K::InsertColumns: cols.insert_positions(edit.at, edit.count); break;
    case K::DeleteColumns: cols.remove_positions(edit.at, edit.count); break;
  }
}

namespace workbook {

void shift_source_cells(SourceCellMap& cells, const StructuralEdit& edit) {
  using K = StructuralEdit::Kind;
  const bool rows = edit.kind == K::InsertRows || edit.kind == K::DeleteRows;
  const bool insert = edit.kind == K::InsertRows || edit.kind == K::InsertColumns;
  const uint64_t limit = rows ? kMaxRows : kMaxCols;
  // Held in 64 bits so that adding count cannot wrap before the test against the limit.
  const uint64_t at = edit.at, count = edit.count;
  std::vector<SourceCellMap::Entry> moved;
  moved.reserve(cells.size());
  bool changed = false;
  // With count 3 at 5, an insert leaves row 4 and sends 5 to 8; a delete drops 5 to 7 and sends 8
  // to 5.
  for (const auto& [pos, value] : cells) {
    uint64_t p = rows ? pos.row : pos.col;
    if (p >= at) {
      // Set for dropped keys too, as losing one also changes the map.
      changed = true;
      if (insert) {
        p += count;
        if (p >= limit) continue;
      } else if (p < at + count) {
        continue;
      } else {
        p -= count;
      }
    }
    CellPos to = pos;
    (rows ? to.row : to.col) = static_cast<uint32_t>(p);
    // A shift keeps the order of the keys it keeps, so the new cells need no sorting.
    moved.push_back({to, value});
  }
  // New cells, never changed ones: the old may be shared with the source package.
  if (changed) cells = SourceCellMap(std::move(moved));
}

}  // namespace workbook
}  // namespace qx

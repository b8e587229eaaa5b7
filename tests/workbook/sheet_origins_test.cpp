/*
 * Checks that the record of where sheets and cells came from follows structural edits. Random key
 * maps are shifted twice, once by shift_source_cells and once as the cells of a model sheet, and
 * both results must be equal; a fixed case then pins the last rows of the grid. The last test
 * takes one SheetOriginState through opening, inserting, removing and editing, each step starting
 * from the state the one before it left, so their order matters.
 */
#include "workbook/sheet_origins.h"

#include <gtest/gtest.h>

#include <random>

namespace qx {
namespace {

using K = StructuralEdit::Kind;

// The model's cell shift moves cells by the same rules; a value per key tells the keys apart.
SourceCellMap shifted_by_model(const SourceCellMap& cells, const StructuralEdit& edit) {
  Sheet sheet = Sheet::empty("s");
  for (const auto& [pos, v] : cells) sheet.cells[pos] = Cell{std::nullopt, CellValue::number(v), std::nullopt};
  (void)sheet.shift_cells(edit);
  std::vector<SourceCellMap::Entry> out;
  for (const auto& [pos, cell] : sheet.cells) out.push_back({pos, static_cast<uint32_t>(cell.value.as_number())});
  return SourceCellMap(std::move(out));
}

TEST(ShiftSourceCells, AgreesWithTheModelsCellShift) {
  std::mt19937 rng(5);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  // Positions near both ends of the grid, so that keys leave it.
  auto coordinate = [&](uint32_t limit) { return pick(2) ? pick(40) : limit - 1 - pick(40); };
  for (int run = 0; run < 500; ++run) {
    std::vector<SourceCellMap::Entry> records;
    for (uint32_t i = 0, n = pick(60); i < n; ++i) records.push_back({{coordinate(kMaxRows), coordinate(kMaxCols)}, i});
    const SourceCellMap cells(std::move(records));
    const auto kind = static_cast<K>(pick(4));
    const bool rows = kind == K::InsertRows || kind == K::DeleteRows;
    const uint32_t limit = rows ? kMaxRows : kMaxCols;
    // The start lies within 50 lines of either end of the axis and the count runs from 1 to 45, so
    // a deletion may reach past the grid: start limit - 1 with count 45 must also come out the
    // same on both sides.
    const StructuralEdit edit{kind, pick(2) ? pick(50) : limit - pick(50) - 1, 1 + pick(45)};
    SourceCellMap got = cells;
    workbook::shift_source_cells(got, edit);
    EXPECT_EQ(got, shifted_by_model(cells, edit)) << "run " << run;
  }
}

TEST(ShiftSourceCells, InsertedRowsPushTheLastKeysOffTheGrid) {
  // Row indexes end at 1048575: 1048571 + 5 is 1048576 and drops out, while 1048570 + 5 is the
  // last row and stays.
  SourceCellMap cells{{{1048571, 2}, 1}, {{1048570, 2}, 2}, {{3, 0}, 3}};
  workbook::shift_source_cells(cells, {K::InsertRows, 0, 5});
  EXPECT_EQ(cells, (SourceCellMap{{{8, 0}, 3}, {{1048575, 2}, 2}}));
}

TEST(SheetOriginState, ListsMoveTogether) {
  std::vector<SourceCellMap> records{{{{0, 0}, 7}}, {{{4, 4}, 8}}};
  // Three sheets but only two record maps: the third sheet gets an empty map.
  SheetOriginState s = SheetOriginState::at_open(3, records);
  EXPECT_EQ(s.origins, (std::vector<SheetOrigin>{{1, 0}, {1, 1}, {0, 2}}));
  EXPECT_EQ(s.source_cells, (std::vector<SourceCellMap>{records[0], records[1], {}}));
  ASSERT_EQ(s.position_maps.size(), 3u);
  for (const auto& pair : s.position_maps) EXPECT_EQ(pair, PositionMap::sheet_grid());
  EXPECT_EQ(s.inserted, (std::vector<uint8_t>{0, 0, 0}));

  s.insert_sheet(1);
  s.insert_sheet(99);  // past the end: appended
  EXPECT_EQ(s.origins, (std::vector<SheetOrigin>{{1, 0}, {0, 0}, {1, 1}, {0, 2}, {0, 0}}));
  EXPECT_EQ(s.inserted, (std::vector<uint8_t>{0, 1, 0, 0, 1}));
  EXPECT_FALSE(s.position_maps[1]);
  EXPECT_TRUE(s.source_cells[1].empty());

  s.remove_sheet(0);
  s.remove_sheet(99);
  EXPECT_EQ(s.origins, (std::vector<SheetOrigin>{{0, 0}, {1, 1}, {0, 2}, {0, 0}}));
  EXPECT_EQ(s.source_cells.size(), 4u);
  EXPECT_EQ(s.position_maps.size(), 4u);
  EXPECT_EQ(s.inserted.size(), 4u);

  // A sheet with position maps records the edit in the map of its axis; one without only moves keys.
  s.apply_structural_edit(1, {K::DeleteColumns, 1, 2});
  // Index 1 now holds the sheet with the key {4, 4}. Deleting columns 1 and 2 brings column 4 to
  // 2, and the column map leads 2 back to 4.
  EXPECT_EQ(s.source_cells[1], (SourceCellMap{{{4, 2}, 8}}));
  EXPECT_EQ(s.position_maps[1]->first, PositionMap::sheet_grid().first);
  EXPECT_EQ(s.position_maps[1]->second.current_to_source(2), 4u);
  s.apply_structural_edit(0, {K::InsertRows, 0, 1});
  EXPECT_FALSE(s.position_maps[0]);
  const SheetOriginState before = s;
  s.apply_structural_edit(9, {K::InsertRows, 0, 1});
  EXPECT_EQ(s, before);
}

}  // namespace
}  // namespace qx

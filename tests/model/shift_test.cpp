/*
 * Tests how a sheet's cells and array ranges move when rows or columns are inserted or deleted,
 * and which cells are handed back as removed. A deliberately simple reference computes each new
 * position on its own and builds a fresh map, and random sheets and edits are compared with it on
 * both the automatic and the rebuild path. Each random edit is then undone with its opposite plus
 * the removed cells, which must restore the sheet. Fixed tables cover the grid's edges, counts
 * near the 32-bit limit, blank cells and array ranges.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model/workbook.h"

namespace qx {
namespace {

using Kind = StructuralEdit::Kind;
constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();
// Indexes start at zero, so this is the last row on the grid and kMaxRows is the first one off it.
constexpr uint32_t kLastRow = kMaxRows - 1;
constexpr uint32_t kLastCol = kMaxCols - 1;

// Cell's fields are given in the order formula, value, style.
Cell number(double v) { return Cell{std::nullopt, CellValue::number(v), std::nullopt}; }

std::string show(CellPos p) { return "(" + std::to_string(p.row) + "," + std::to_string(p.col) + ")"; }
std::string show(const StructuralEdit& e) {
  // Indexed by the numeric value of Kind, so the order here must follow the enum; opposite and
  // random_edit depend on the same numbering.
  static const char* names[] = {"InsertRows", "DeleteRows", "InsertColumns", "DeleteColumns"};
  return std::string(names[static_cast<int>(e.kind)]) + " at " + std::to_string(e.at) + " count " +
         std::to_string(e.count);
}

// ---- The reference: the position rule applied cell by cell into a fresh map.

struct Shifted {
  // Holds no blank cells after a shift.
  CellMap cells;
  std::map<CellPos, CellRange> ranges;
  // Each entry keeps the position the cell had before the edit, in the order the cells were
  // visited.
  std::vector<RemovedCell> removed;
};

// Gives the place a position moves to, or nullopt when the edit removes it. Positions before the
// edit point stay put. An insert removes what it pushes off the grid, and a delete removes the
// band from e.at up to, but not including, e.at + e.count.
std::optional<CellPos> reference_position(CellPos p, const StructuralEdit& e) {
  const bool rows = e.kind == Kind::InsertRows || e.kind == Kind::DeleteRows;
  const bool insert = e.kind == Kind::InsertRows || e.kind == Kind::InsertColumns;
  const uint64_t limit = rows ? kMaxRows : kMaxCols;
  // Refers into the by-value copy p, so changing c changes the returned position while the
  // caller's stays as it was.
  uint32_t& c = rows ? p.row : p.col;
  if (c < e.at) return p;
  if (insert) {
    // Added in 64 bits because the count may be as large as 4294967295: row 2 plus that would wrap
    // to 1 in 32 bits and look like a valid row.
    if (uint64_t{c} + e.count >= limit) return std::nullopt;
    c += e.count;
    return p;
  }
  // The band's end also needs 64 bits. With at 10 and count kU32Max - 5 the end is kU32Max + 5, so
  // even the largest coordinate is inside; with count kU32Max - 10 the end is kU32Max itself, so
  // that coordinate survives and moves to 10.
  if (c < uint64_t{e.at} + e.count) return std::nullopt;
  // Cannot go below e.at, because c is at or past the end of the band here.
  c -= e.count;
  return p;
}

Shifted reference_shift(const Sheet& sheet, const StructuralEdit& e) {
  Shifted out;
  for (const auto& [pos, cell] : sheet.cells) {
    // Blank cells disappear whatever the edit does, and are not reported as removed.
    if (cell.is_blank()) continue;
    if (auto to = reference_position(pos, e)) {
      // Two surviving cells must not land on one position; emplace reports that instead of
      // overwriting the first.
      EXPECT_TRUE(out.cells.emplace(*to, cell).second) << "collision at " << show(*to);
    } else {
      out.removed.push_back(RemovedCell{CellRef{pos.row, pos.col, false, false}, cell});
    }
  }
  // Only the key decides where a range goes or whether it is dropped. The stored range supplies
  // just its height and width, so an edit cutting through its middle leaves its size alone.
  for (const auto& [anchor, range] : sheet.array_ranges) {
    auto to = reference_position(anchor, e);
    if (!to) continue;
    // A reversed range counts as size zero; subtracting directly would wrap around to a huge
    // unsigned number.
    uint64_t h = range.end.row > range.start.row ? range.end.row - range.start.row : 0;
    uint64_t w = range.end.col > range.start.col ? range.end.col - range.start.col : 0;
    // The end is clipped to the grid, while the anchor stays where the position rule put it.
    uint32_t end_row = static_cast<uint32_t>(std::min<uint64_t>(to->row + h, kLastRow));
    uint32_t end_col = static_cast<uint32_t>(std::min<uint64_t>(to->col + w, kLastCol));
    // Clipping can put the end before an anchor that lies beyond the grid, so min and max put the
    // corners back in order.
    out.ranges[*to] = CellRange{CellRef{std::min(to->row, end_row), std::min(to->col, end_col), false, false},
                                CellRef{std::max(to->row, end_row), std::max(to->col, end_col), false, false}};
  }
  return out;
}

// Takes the sheet by value: the shift changes it and its maps are then moved out, while the
// caller's sheet stays usable for the next path.
Shifted run(Sheet sheet, const StructuralEdit& e, ShiftPath path) {
  Shifted out;
  out.removed = sheet.shift_cells(e, path);
  out.cells = std::move(sheet.cells);
  out.ranges = std::move(sheet.array_ranges);
  return out;
}

// The size check comes first so that the loop need only watch one end iterator. Walking both maps
// in step relies on equal contents being visited in the same order.
bool same_cells(const CellMap& a, const CellMap& b) {
  if (a.size() != b.size()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
    if (x->first != y->first || !x->second.identical(y->second)) return false;
  return true;
}

// Compares entry by entry, so the order of the removed cells is part of what is tested.
bool same_removed(const std::vector<RemovedCell>& a, const std::vector<RemovedCell>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i].cell_ref == b[i].cell_ref) || !a[i].cell.identical(b[i].cell)) return false;
  return true;
}

void expect_same(const Shifted& got, const Shifted& want, const std::string& what) {
  EXPECT_TRUE(same_cells(got.cells, want.cells)) << what << ": cells differ";
  EXPECT_TRUE(same_removed(got.removed, want.removed)) << what << ": removed cells differ";
  EXPECT_EQ(got.ranges, want.ranges) << what << ": array ranges differ";
}

// Keeps the position and count and only swaps insert and delete on the same axis, with the table
// indexed by Kind's numeric value.
StructuralEdit opposite(const StructuralEdit& e) {
  static const Kind flip[] = {Kind::DeleteRows, Kind::InsertRows, Kind::DeleteColumns, Kind::InsertColumns};
  return StructuralEdit{flip[static_cast<int>(e.kind)], e.at, e.count};
}

// ---- Random sheets and edits

uint32_t pick(std::mt19937& rng, uint32_t lo, uint32_t hi) {
  // Both bounds are inclusive, so pick(rng, 0, 3) has four outcomes.
  return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
}

// The id goes into formulas, texts and numbers so that two cells swapped by mistake can be told
// apart.
Cell random_cell(std::mt19937& rng, int id) {
  switch (pick(rng, 0, 5)) {
    case 0: return Cell{};  // blank: dropped, never returned
    // A cell with only a style is not blank, so it must survive or be returned.
    case 1: return Cell{std::nullopt, CellValue{}, pick(rng, 0, 3)};
    case 2: return Cell{"A1+" + std::to_string(id), CellValue{}, std::nullopt};
    case 3: return Cell{std::nullopt, CellValue::text("t" + std::to_string(id)), std::nullopt};
    // Covers 4 and 5, so a third of the cells are plain numbers.
    default: return number(id);
  }
}

// Cells clustered near the origin, near the grid's last row and column, or spread anywhere.
Sheet random_sheet(std::mt19937& rng) {
  Sheet s = Sheet::empty("S");
  const int n = static_cast<int>(pick(rng, 0, 120));
  const uint32_t shape = pick(rng, 0, 3);
  for (int i = 0; i < n; ++i) {
    CellPos p;
    switch (shape) {
      case 0: p = {pick(rng, 0, 12), pick(rng, 0, 12)}; break;
      case 1: p = {pick(rng, kLastRow - 12, kLastRow), pick(rng, kLastCol - 12, kLastCol)}; break;
      case 2: p = {pick(rng, 0, kLastRow), pick(rng, 0, kLastCol)}; break;
      default: p = pick(rng, 0, 1) ? CellPos{pick(rng, 0, 8), pick(rng, 0, 8)}
                                   : CellPos{pick(rng, kLastRow - 8, kLastRow), pick(rng, kLastCol - 8, kLastCol)};
    }
    // The same position may be drawn twice; the later cell replaces the earlier, so a sheet can
    // end up with fewer than n cells.
    s.cells.insert_or_assign(p, random_cell(rng, i));
  }
  const int ranges = static_cast<int>(pick(rng, 0, 4));
  for (int i = 0; i < ranges; ++i) {
    CellPos a{pick(rng, 0, 1) ? pick(rng, 0, 12) : pick(rng, kLastRow - 12, kLastRow),
              pick(rng, 0, 1) ? pick(rng, 0, 12) : pick(rng, kLastCol - 12, kLastCol)};
    // Extends the range by up to five rows and columns, but never past the grid.
    CellRef end{std::min(a.row + pick(rng, 0, 5), kLastRow), std::min(a.col + pick(rng, 0, 5), kLastCol), false,
                false};
    // One flag on the start is set so that a shift which fails to clear it differs from the
    // reference.
    s.array_ranges[a] = CellRange{CellRef{a.row, a.col, true, false}, end};
  }
  return s;
}

StructuralEdit random_edit(std::mt19937& rng) {
  StructuralEdit e;
  e.kind = static_cast<Kind>(pick(rng, 0, 3));
  const uint32_t last = e.kind == Kind::InsertRows || e.kind == Kind::DeleteRows ? kLastRow : kLastCol;
  switch (pick(rng, 0, 3)) {
    case 0: e.at = pick(rng, 0, 14); break;
    // Runs two positions past the last index, so edits on both sides of the grid's edge come up.
    case 1: e.at = pick(rng, last - 14, last + 2); break;
    case 2: e.at = pick(rng, 0, last); break;
    // Either the largest 32-bit value or the first index off the grid; no cell of a random sheet
    // lies that far out, so none may move.
    default: e.at = pick(rng, 0, 1) ? kU32Max : last + 1;
  }
  switch (pick(rng, 0, 3)) {
    case 0: e.count = pick(rng, 0, 4); break;
    case 1: e.count = pick(rng, 5, 20); break;
    // last + 1 is the whole length of the axis.
    case 2: e.count = pick(rng, 0, last + 1); break;
    // Added to most positions, these counts exceed 32 bits and expose sums that wrap.
    default: e.count = kU32Max - pick(rng, 0, 2);
  }
  return e;
}

TEST(ShiftCells, BothPathsMatchTheReferenceAndTheInverseRestores) {
  // With a fixed seed, the trial number in a failure message is enough to find the same case again
  // with the same standard library.
  std::mt19937 rng(20261215);
  for (int trial = 0; trial < 3000; ++trial) {
    const Sheet sheet = random_sheet(rng);
    const StructuralEdit edit = random_edit(rng);
    const std::string what = "trial " + std::to_string(trial) + ", " + show(edit);

    const Shifted want = reference_shift(sheet, edit);
    const Shifted automatic = run(sheet, edit, ShiftPath::Auto);
    expect_same(automatic, want, what + " (auto)");
    expect_same(run(sheet, edit, ShiftPath::Rebuild), want, what + " (rebuild)");

    // Only cells are carried over: the shift returns removed cells but not dropped array ranges,
    // so ranges could not be restored from its result.
    Sheet undone = Sheet::empty("S");
    undone.cells = automatic.cells;
    // The opposite shift must come before the removed cells go back. After inserting two rows at
    // 5, a cell lost from the last row, if put back first, would be pulled up two rows by the
    // undoing delete. On its own the shift must remove nothing, since the inserted band is empty
    // and cells moved back by a delete return to places they held before.
    EXPECT_TRUE(undone.shift_cells(opposite(edit)).empty()) << what;
    for (const RemovedCell& r : automatic.removed) undone.set_cell(r.cell_ref.row, r.cell_ref.col, r.cell);
    Sheet original = sheet;
    // The shift has dropped blank cells, so they must leave the copy used for comparison as well.
    erase_if(original.cells, [](const auto& e) { return e.second.is_blank(); });
    EXPECT_TRUE(same_cells(undone.cells, original.cells)) << what << ": inverse did not restore";
    // Stops at the first failing trial instead of repeating similar messages for thousands more.
    if (HasFailure()) return;
  }
}

// ---- Fixed cases: each cell holds its index as a number, so moves can be followed.

struct Case {
  const char* name;
  // Positions must be distinct, because a cell is identified by the index of the first match.
  std::vector<CellPos> cells;
  StructuralEdit edit;
  std::vector<std::pair<CellPos, CellPos>> kept;  // old -> new, all kept cells
  std::vector<CellPos> removed;                   // in the expected order
};

// Some rows traced: inserting kLastRow rows at 0 moves row 0 to the last row, but row 1 would
// reach kMaxRows and is removed. Deleting kU32Max - 1 columns at 3 ends the band at 4294967297,
// which wraps to 1 in 32 bits, so a narrow sum would miss column 3. In the last case row 5 moves
// to row 2, where the removed cell (2,7) stood, so moved and removed cells must not be confused.
const Case kCases[] = {
    {"insert rows moves the edit row and leaves the row above",
     {{4, 0}, {5, 0}, {kLastRow, 3}},
     {Kind::InsertRows, 5, 2},
     {{{4, 0}, {4, 0}}, {{5, 0}, {7, 0}}},
     {{kLastRow, 3}}},
    {"delete rows returns the band row-major and moves later rows back",
     {{4, 1}, {5, 3}, {5, 1}, {6, 0}, {9, 0}},
     {Kind::DeleteRows, 5, 2},
     {{{4, 1}, {4, 1}}, {{9, 0}, {7, 0}}},
     {{5, 1}, {5, 3}, {6, 0}}},
    {"insert a column between interleaved columns",
     {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 3}},
     {Kind::InsertColumns, 2, 1},
     {{{0, 0}, {0, 0}}, {{0, 1}, {0, 1}}, {{0, 2}, {0, 3}}, {{0, 3}, {0, 4}}, {{1, 0}, {1, 0}}, {{1, 1}, {1, 1}},
      {{1, 2}, {1, 3}}, {{1, 3}, {1, 4}}, {{2, 3}, {2, 4}}},
     {}},
    {"insert columns pushes the last columns off the grid",
     {{0, kLastCol - 1}, {0, kLastCol}, {3, kLastCol - 2}, {3, 5}},
     {Kind::InsertColumns, 10, 2},
     {{{3, 5}, {3, 5}}, {{3, kLastCol - 2}, {3, kLastCol}}},
     {{0, kLastCol - 1}, {0, kLastCol}}},
    {"insert rows at the last row",
     {{kLastRow - 1, 0}, {kLastRow, 0}, {kLastRow, 7}},
     {Kind::InsertRows, kLastRow, 1},
     {{{kLastRow - 1, 0}, {kLastRow - 1, 0}}},
     {{kLastRow, 0}, {kLastRow, 7}}},
    {"insert zero rows changes nothing",
     {{0, 0}, {5, 5}, {kLastRow, kLastCol}},
     {Kind::InsertRows, 0, 0},
     {{{0, 0}, {0, 0}}, {{5, 5}, {5, 5}}, {{kLastRow, kLastCol}, {kLastRow, kLastCol}}},
     {}},
    {"delete zero columns changes nothing",
     {{0, 0}, {5, 5}},
     {Kind::DeleteColumns, 3, 0},
     {{{0, 0}, {0, 0}}, {{5, 5}, {5, 5}}},
     {}},
    {"the largest insert count does not wrap",
     {{0, 0}, {2, 1}, {kLastRow, kLastCol}},
     {Kind::InsertRows, 1, kU32Max},
     {{{0, 0}, {0, 0}}},
     {{2, 1}, {kLastRow, kLastCol}}},
    {"an insert count one short of the grid keeps only the row it reaches",
     {{0, 0}, {1, 0}},
     {Kind::InsertRows, 0, kLastRow},
     {{{0, 0}, {kLastRow, 0}}},
     {{1, 0}}},
    {"an insert beyond the grid moves nothing",
     {{0, 0}, {kLastRow, kLastCol}},
     {Kind::InsertRows, kMaxRows, 5},
     {{{0, 0}, {0, 0}}, {{kLastRow, kLastCol}, {kLastRow, kLastCol}}},
     {}},
    {"a delete beyond the grid moves nothing",
     {{0, 0}, {kLastRow, kLastCol}},
     {Kind::DeleteColumns, kU32Max, kU32Max},
     {{{0, 0}, {0, 0}}, {{kLastRow, kLastCol}, {kLastRow, kLastCol}}},
     {}},
    {"a delete band past 32 bits removes everything from at on",
     {{0, 2}, {0, 3}, {1, kLastCol}, {4, 0}},
     {Kind::DeleteColumns, 3, kU32Max - 1},
     {{{0, 2}, {0, 2}}, {{4, 0}, {4, 0}}},
     {{0, 3}, {1, kLastCol}}},
    {"a delete band ending at the grid edge",
     {{10, 0}, {kLastRow, 1}},
     {Kind::DeleteRows, 11, kMaxRows - 11},
     {{{10, 0}, {10, 0}}},
     {{kLastRow, 1}}},
    // A saturated band end would move the cell at the largest row onto row 5.
    {"a position at the largest coordinate falls in an overflowing band",
     {{5, 0}, {kU32Max, 0}},
     {Kind::DeleteRows, 10, kU32Max - 5},
     {{{5, 0}, {5, 0}}},
     {{kU32Max, 0}}},
    {"a band that does not overflow moves the largest coordinate back",
     {{5, 0}, {kU32Max, 0}},
     {Kind::DeleteRows, 10, kU32Max - 10},
     {{{5, 0}, {5, 0}}, {{kU32Max, 0}, {10, 0}}},
     {}},
    {"rows deleted below every cell change nothing",
     {{0, 0}, {3, 3}},
     {Kind::DeleteRows, 4, 10},
     {{{0, 0}, {0, 0}}, {{3, 3}, {3, 3}}},
     {}},
    {"deleted rows pull a later row in front of a removed cell",
     {{1, 3}, {2, 7}, {5, 0}, {6, 9}},
     {Kind::DeleteRows, 2, 3},
     {{{1, 3}, {1, 3}}, {{5, 0}, {2, 0}}, {{6, 9}, {3, 9}}},
     {{2, 7}}},
};

TEST(ShiftCells, FixedCases) {
  for (const Case& c : kCases) {
    for (ShiftPath path : {ShiftPath::Auto, ShiftPath::Rebuild}) {
      SCOPED_TRACE(std::string(c.name) + (path == ShiftPath::Auto ? " (auto)" : " (rebuild)"));
      Sheet s = Sheet::empty("S");
      for (size_t i = 0; i < c.cells.size(); ++i) s.set_cell(c.cells[i].row, c.cells[i].col, number(double(i)));
      auto index_of = [&](CellPos p) {
        for (size_t i = 0; i < c.cells.size(); ++i)
          if (c.cells[i] == p) return double(i);
        // No cell is given -1, so an expected position that is absent from the case's cells fails
        // the comparison.
        return -1.0;
      };

      const std::vector<RemovedCell> removed = s.shift_cells(c.edit, path);

      // Must stop on a mismatch, because the loop below uses one index for both lists.
      ASSERT_EQ(removed.size(), c.removed.size());
      for (size_t i = 0; i < removed.size(); ++i) {
        EXPECT_EQ(removed[i].cell_ref, (CellRef{c.removed[i].row, c.removed[i].col, false, false}))
            << "removed #" << i;
        EXPECT_EQ(removed[i].cell.value, CellValue::number(index_of(c.removed[i]))) << "removed #" << i;
      }
      // Catches leftover cells that the kept list does not mention.
      EXPECT_EQ(s.cells.size(), c.kept.size());
      for (const auto& [from, to] : c.kept) {
        const Cell* cell = s.cell(to.row, to.col);
        // Stops the case before a null pointer is read on the next line.
        ASSERT_NE(cell, nullptr) << show(from) << " expected at " << show(to);
        EXPECT_EQ(cell->value, CellValue::number(index_of(from))) << show(from) << " expected at " << show(to);
      }
    }
  }
}

TEST(ShiftCells, BlankCellsAreDroppedAndNeverReturned) {
  // The two zero-count inserts move nothing, yet must still drop the blank cells.
  for (StructuralEdit edit : {StructuralEdit{Kind::InsertRows, 0, 0}, StructuralEdit{Kind::InsertColumns, 3, 0},
                              StructuralEdit{Kind::DeleteRows, 1, 2}, StructuralEdit{Kind::DeleteColumns, 0, 1}}) {
    SCOPED_TRACE(show(edit));
    Sheet s = Sheet::empty("S");
    s.cells[{1, 0}] = Cell{};
    // Only a style here and only a formula in the next cell: neither counts as blank.
    s.cells[{1, 1}] = Cell{std::nullopt, CellValue{}, 4};
    s.cells[{2, 0}] = Cell{"B2", CellValue{}, std::nullopt};
    s.cells[{5, 5}] = Cell{};

    const auto removed = s.shift_cells(edit);

    for (const auto& [pos, cell] : s.cells) EXPECT_FALSE(cell.is_blank()) << show(pos);
    for (const RemovedCell& r : removed) EXPECT_FALSE(r.cell.is_blank());
    // The two cells with content are either still on the sheet or returned, whichever the edit.
    // Deleting column 0, for example, returns the formula at (2,0) and moves the styled cell to
    // (1,0).
    EXPECT_EQ(s.cells.size() + removed.size(), 2u);
    // Rows 1 and 2 hold both cells, so both come back in row order: the styled one first, then the
    // formula.
    if (edit.kind == Kind::DeleteRows) {
      ASSERT_EQ(removed.size(), 2u);
      EXPECT_EQ(removed[0].cell.style, 4u);
      EXPECT_EQ(removed[1].cell.formula, "B2");
    }
  }
}

TEST(ShiftCells, ArrayRangesFollowTheirAnchor) {
  struct RangeCase {
    const char* name;
    CellPos anchor;
    CellRange range;
    StructuralEdit edit;
    // Empty when the edit must drop the entry.
    std::optional<std::pair<CellPos, CellRange>> want;
  };
  // Builds a range with all flags cleared, the form expected after a shift even for an entry that
  // did not move.
  auto r = [](uint32_t r0, uint32_t c0, uint32_t r1, uint32_t c1) {
    return CellRange{CellRef{r0, c0, false, false}, CellRef{r1, c1, false, false}};
  };
  // For the last-row clip, row 10 moves by kLastRow - 11 to kLastRow - 1; a height of 2 would end
  // at kLastRow + 1, so it is cut to kLastRow. In the reversed case the anchor's column 4 moves to
  // 2 and the stored start (6,6) plays no part.
  const RangeCase cases[] = {
      {"a band through the range keeps its height", {10, 2}, r(10, 2, 12, 2), {Kind::DeleteRows, 11, 2},
       std::pair{CellPos{10, 2}, r(10, 2, 12, 2)}},
      {"deleting the anchor row drops it", {10, 2}, r(10, 2, 12, 2), {Kind::DeleteRows, 10, 1}, std::nullopt},
      {"an insert above moves it whole", {10, 2}, r(10, 2, 12, 3), {Kind::InsertRows, 4, 5},
       std::pair{CellPos{15, 2}, r(15, 2, 17, 3)}},
      {"the end is clipped at the last row", {10, 2}, r(10, 2, 12, 2), {Kind::InsertRows, 0, kLastRow - 11},
       std::pair{CellPos{kLastRow - 1, 2}, r(kLastRow - 1, 2, kLastRow, 2)}},
      {"the end is clipped at the last column", {0, 5}, r(0, 5, 1, 9), {Kind::InsertColumns, 5, kLastCol - 7},
       std::pair{CellPos{0, kLastCol - 2}, r(0, kLastCol - 2, 1, kLastCol)}},
      {"an anchor pushed off the grid drops it", {10, 2}, r(10, 2, 12, 2), {Kind::InsertRows, 3, kU32Max},
       std::nullopt},
      {"an insert splitting it keeps its extent", {10, 2}, r(10, 2, 12, 2), {Kind::InsertRows, 11, 4},
       std::pair{CellPos{10, 2}, r(10, 2, 12, 2)}},
      {"an unmoved entry is re-anchored with flags cleared", {3, 3},
       CellRange{CellRef{3, 3, true, true}, CellRef{5, 6, true, false}}, {Kind::InsertColumns, 9, 1},
       std::pair{CellPos{3, 3}, r(3, 3, 5, 6)}},
      {"a reversed extent counts as zero", {4, 4}, r(6, 6, 2, 2), {Kind::DeleteColumns, 0, 2},
       std::pair{CellPos{4, 2}, r(4, 2, 4, 2)}},
  };
  for (const RangeCase& c : cases) {
    for (ShiftPath path : {ShiftPath::Auto, ShiftPath::Rebuild}) {
      SCOPED_TRACE(c.name);
      Sheet s = Sheet::empty("S");
      s.array_ranges[c.anchor] = c.range;
      (void)s.shift_cells(c.edit, path);
      std::map<CellPos, CellRange> want;
      if (c.want) want.insert(*c.want);
      // Comparing the whole map also shows that no entry is left behind under the old anchor.
      EXPECT_EQ(s.array_ranges, want);
    }
  }
}

}  // namespace
}  // namespace qx

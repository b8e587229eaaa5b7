// Moving stored cells, array ranges and row styles when rows or columns are inserted or deleted.
#include <algorithm>

#include "model/workbook.h"

namespace qx {

namespace {

// The position rule of one edit. Sums are taken in 64 bits: an insertion cannot wrap, and a
// deleted band whose end passes 32 bits reaches to the last coordinate, so no cell moves back
// onto a kept one.
class Rule {
 public:
  explicit Rule(const StructuralEdit& e)
      : rows_(e.kind == StructuralEdit::Kind::InsertRows || e.kind == StructuralEdit::Kind::DeleteRows),
        insert_(e.kind == StructuralEdit::Kind::InsertRows || e.kind == StructuralEdit::Kind::InsertColumns),
        at_(e.at),
        count_(e.count),
        limit_(rows_ ? kMaxRows : kMaxCols) {}

  bool rows() const { return rows_; }

  // The new position, or false when the edit removes the cell.
  bool apply(CellPos p, CellPos& out) const {
    out = p;
    uint32_t& c = rows_ ? out.row : out.col;
    if (c < at_) return true;
    const uint64_t moved = uint64_t{c} + count_;
    if (insert_) {
      if (moved >= limit_) return false;
      c = static_cast<uint32_t>(moved);
      return true;
    }
    if (c < uint64_t{at_} + count_) return false;
    c -= count_;
    return true;
  }

 private:
  bool rows_;
  bool insert_;
  uint32_t at_;
  uint32_t count_;
  uint32_t limit_;
};

uint32_t extent(uint32_t first, uint32_t last) { return last > first ? last - first : 0; }

uint32_t clamped_end(uint32_t anchor, uint32_t extent, uint32_t limit) {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{anchor} + extent, limit - 1));
}

void shift_array_ranges(std::map<CellPos, CellRange>& ranges, const Rule& rule) {
  std::map<CellPos, CellRange> out;
  for (const auto& [anchor, range] : ranges) {
    CellPos to;
    if (!rule.apply(anchor, to)) continue;
    const uint32_t end_row = clamped_end(to.row, extent(range.start.row, range.end.row), kMaxRows);
    const uint32_t end_col = clamped_end(to.col, extent(range.start.col, range.end.col), kMaxCols);
    const CellRange moved{CellRef{std::min(to.row, end_row), std::min(to.col, end_col), false, false},
                          CellRef{std::max(to.row, end_row), std::max(to.col, end_col), false, false}};
    // The rule keeps the order of surviving positions, so each entry goes at the end.
    out.emplace_hint(out.end(), to, moved);
  }
  ranges.swap(out);
}

void shift_anchors(std::set<CellPos>& anchors, const Rule& rule) {
  std::set<CellPos> out;
  for (const CellPos at : anchors)
    if (CellPos to; rule.apply(at, to)) out.emplace_hint(out.end(), to);
  anchors.swap(out);
}

void shift_row_styles(std::map<uint32_t, uint32_t>& styles, const Rule& rule) {
  std::map<uint32_t, uint32_t> out;
  for (const auto& [row, xf] : styles)
    if (CellPos to; rule.apply(CellPos{row, 0}, to)) out.emplace_hint(out.end(), to.row, xf);
  styles.swap(out);
}

RemovedCell removed(CellPos from, Cell&& cell) {
  return RemovedCell{CellRef{from.row, from.col, false, false}, std::move(cell)};
}

// Re-keys every cell into a fresh map. The rule keeps the order of the cells it keeps, so each
// is appended.
std::vector<RemovedCell> rebuild(CellMap& cells, const Rule& rule) {
  std::vector<RemovedCell> out;
  CellMap old;
  old.swap(cells);
  cells.reserve(old.size());
  for (auto& [pos, cell] : old) {
    if (cell.is_blank()) continue;
    CellPos to;
    if (!rule.apply(pos, to)) out.push_back(removed(pos, std::move(cell)));
    else cells.push_back(to, std::move(cell));
  }
  return out;
}

// Re-keys the cells where they stand: keys keep their order, and the cells that leave are
// moved out, left blank and dropped with the blank ones in one pass.
std::vector<RemovedCell> rekey_in_place(CellMap& cells, const Rule& rule) {
  std::vector<RemovedCell> out;
  bool any_blank = false;
  for (auto& [pos, cell] : cells) {
    if (cell.is_blank()) {
      any_blank = true;
      continue;
    }
    CellPos to;
    if (!rule.apply(pos, to)) {
      out.push_back(removed(pos, std::move(cell)));
      cell = Cell{};
      any_blank = true;
    } else {
      pos = to;
    }
  }
  // The first keys of the blocks are refreshed by the pass even when nothing is dropped.
  erase_if(cells, [any_blank](const CellMap::value_type& e) { return any_blank && e.second.is_blank(); });
  return out;
}

}  // namespace

std::vector<RemovedCell> Sheet::shift_cells(const StructuralEdit& edit, ShiftPath path) {
  const Rule rule(edit);
  if (!array_ranges.empty()) shift_array_ranges(array_ranges, rule);
  if (!legacy_arrays.empty()) shift_anchors(legacy_arrays, rule);
  if (!dynamic_formulas.empty()) shift_anchors(dynamic_formulas, rule);
  if (rule.rows() && !row_styles.empty()) shift_row_styles(row_styles, rule);

  return path == ShiftPath::Rebuild ? rebuild(cells, rule) : rekey_in_place(cells, rule);
}

}  // namespace qx

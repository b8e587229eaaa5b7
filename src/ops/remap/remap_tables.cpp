// Tables following a structural edit of their sheet, so that the cells they cover stay theirs and
// structured references keep naming them. An edit that would change a table's columns, or take
// its header row, its totals row or every data row, is refused: a table cannot follow it.
#include "ops/remap/remap.h"

namespace qx::remap {

namespace {

// Whether the band [at, at + count) meets [first, last].
bool meets(const StructuralEdit& e, uint64_t first, uint64_t last) {
  return uint64_t{e.at} <= last && uint64_t{e.at} + e.count > first;
}

bool can_follow(const Table& t, const StructuralEdit& e) {
  const CellRange& r = t.range;
  if (!edits_rows(e)) {
    if (inserts(e)) return !(e.at > r.start.col && e.at <= r.end.col);
    return !meets(e, r.start.col, r.end.col);
  }
  if (inserts(e) || !meets(e, r.start.row, r.end.row)) return true;
  const uint64_t data_first = uint64_t{r.start.row} + t.header_row_count;
  const uint64_t rows = uint64_t{r.end.row} - r.start.row + 1;
  if (uint64_t{t.header_row_count} + t.totals_row_count >= rows) return false;
  const uint64_t data_last = uint64_t{r.end.row} - t.totals_row_count;
  if (t.header_row_count && meets(e, r.start.row, data_first - 1)) return false;
  if (t.totals_row_count && meets(e, data_last + 1, r.end.row)) return false;
  return !(uint64_t{e.at} <= data_first && uint64_t{e.at} + e.count > data_last);
}

}  // namespace

Result<std::optional<Op>, OpError> remap_tables(WorkbookModel& wb, const Op& op) {
  const auto edit = structural_edit(op);
  const SheetId sheet = op.sheet().value_or(0);
  if (!edit || wb.tables.empty()) return std::optional<Op>();
  std::vector<Table> next = wb.tables;
  bool changed = false;
  for (Table& t : next) {
    if (t.sheet != sheet) continue;
    if (!can_follow(t, *edit)) return Err{OpError{OpError::TableNotShiftable{t.name}}};
    auto s = shift_range(t.range, *edit);
    if (s.invalid()) return Err{OpError{OpError::TableNotShiftable{t.name}}};
    if (s.moved()) {
      t.range = s.value;
      changed = true;
    }
  }
  if (!changed) return std::optional<Op>();
  std::swap(next, wb.tables);
  return std::optional<Op>(Op{Op::SetTables{std::move(next)}});
}

}  // namespace qx::remap

// Tables following a structural edit of their sheet, so that the cells they cover stay theirs and
// structured references keep naming them. An edit that would change a table's columns, or take
// its header row, its totals row or every data row, is refused: a table cannot follow it. And a
// header cell's new text renaming its column, carried into the formulas that name the column.
#include "ops/remap.h"

#include "base/text.h"
#include "calc/structured.h"
#include "model/display.h"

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

// The table whose header row holds the cell, and the cell's column in it.
std::optional<std::pair<size_t, uint32_t>> header_at(const std::vector<Table>& tables, SheetId sheet, CellRef at) {
  for (size_t k = 0; k < tables.size(); ++k) {
    const Table& t = tables[k];
    if (t.sheet != sheet || t.header_row_count == 0 || at.row != t.range.start.row || at.col < t.range.start.col ||
        at.col > t.range.end.col)
      continue;
    const uint32_t column = at.col - t.range.start.col;
    if (column < t.columns.size()) return std::pair{k, column};
  }
  return std::nullopt;
}

// `wanted`, or the first of "Column{n}" from the column's own number on for an empty one, with a
// number added while another column of the table has the name, as the application names them.
std::string unique_column_name(const Table& t, uint32_t column, std::string wanted) {
  auto taken = [&](std::string_view name) {
    for (size_t i = 0; i < t.columns.size(); ++i)
      if (i != column && text::ascii_iequals(t.columns[i], name)) return true;
    return false;
  };
  const bool empty = wanted.empty();
  std::string name = empty ? "Column" + std::to_string(column + 1) : wanted;
  for (uint64_t n = empty ? column + 2 : 2; taken(name); ++n) name = (empty ? "Column" : wanted) + std::to_string(n);
  return name;
}

}  // namespace

std::vector<HeaderRename> rename_table_headers(const WorkbookModel& wb, OpList& writes) {
  std::vector<HeaderRename> out;
  std::vector<Table> tables;
  for (Op& op : writes) {
    auto* set = std::get_if<Op::SetCell>(&op.v);
    if (!set) continue;
    const auto at = header_at(tables.empty() ? wb.tables : tables, set->sheet, set->at);
    // A formula in a header keeps the column's name: the name is text, the formula's value is not known.
    if (!at || set->cell.formula) continue;
    if (tables.empty()) tables = wb.tables;
    Table& t = tables[at->first];
    Cell& cell = set->cell;
    std::string wanted = cell.value.is_text() ? std::string(cell.value.as_text())
                         : cell.value.is_empty() ? std::string()
                                                 : display::cell_display_text(wb.styles, wb.date1904, Cell{{}, cell.value, {}});
    std::string name = unique_column_name(t, at->second, std::move(wanted));
    // A header holds the column's name as text.
    if (!cell.value.is_text() || cell.value.as_text() != name) cell.value = CellValue::text(name);
    if (t.columns[at->second] == name) continue;
    out.push_back(HeaderRename{t.name, t.columns[at->second], name});
    t.columns[at->second] = std::move(name);
  }
  return out;
}

OpList table_rename_steps(const WorkbookModel& wb, const std::vector<HeaderRename>& renames,
                          const std::vector<CellAddress>& formulas) {
  OpList out;
  if (renames.empty()) return out;
  auto renamed = [&](std::string_view text) -> std::optional<std::string> {
    std::optional<std::string> now;
    for (const HeaderRename& r : renames)
      if (auto next = parser::rename_table_column(now ? std::string_view(*now) : text, r.table, r.old_name, r.new_name))
        now = std::move(next);
    return now;
  };
  std::vector<Table> tables = wb.tables;
  for (const HeaderRename& r : renames)
    for (Table& t : tables)
      if (text::ascii_iequals(t.name, r.table))
        for (std::string& c : t.columns)
          if (c == r.old_name) {
            c = r.new_name;
            break;
          }
  out.push_back(Op{Op::SetTables{std::move(tables)}});
  for (const CellAddress& a : formulas) {
    const Sheet* sheet = wb.sheet(a.sheet);
    const Cell* cell = sheet ? sheet->cell(a.cell.row, a.cell.col) : nullptr;
    if (!cell || !cell->formula) continue;
    if (auto text = renamed(*cell->formula)) {
      Cell next = *cell;
      next.formula = std::move(*text);
      out.push_back(Op{Op::SetCell{a.sheet, CellRef{a.cell.row, a.cell.col}, std::move(next)}});
    }
  }
  std::vector<DefinedName> names = wb.defined_names;
  bool names_changed = false;
  for (DefinedName& d : names)
    if (auto text = renamed(d.formula)) {
      d.formula = std::move(*text);
      names_changed = true;
    }
  if (names_changed) out.push_back(Op{Op::SetDefinedNames{std::move(names)}});
  return out;
}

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

/*
 * Keeps the column names of tables in step with their header cells and carries a renamed column
 * into formulas that mention it. For writes still to be applied, rename_table_headers settles the
 * names, adjusts the written cells and returns the renames, from which table_rename_steps makes
 * the further operations; neither changes the workbook. For cells already changed,
 * follow_header_cells derives renames from the sheet, and rename_columns applies renames to tables
 * and defined names, leaving cell formulas alone.
 */
#include "ops/remap/table_headers.h"

#include <map>

#include "base/text.h"
#include "model/display.h"

namespace qx::remap {

namespace {

// What a header cell holding `cell` names its column: a text as it stands, another value as it
// shows, nothing the empty text; none for a formula.
std::optional<std::string> header_text(const WorkbookModel& wb, const Cell& cell) {
  if (cell.formula) return std::nullopt;
  if (cell.value.is_text()) return std::string(cell.value.as_text());
  if (cell.value.is_empty()) return std::string();
  // The cell is rebuilt from its value alone, so its other fields have no part in the name.
  return display::cell_display_text(wb.styles, wb.date1904, Cell{{}, cell.value, {}});
}

// `wanted`, or for the empty text the first "Column{n}" from the column's own number on, with a
// number added while `taken` holds the name, as the application names columns.
std::string unique_name(const std::string& wanted, uint32_t column, const std::function<bool(std::string_view)>& taken) {
  const bool empty = wanted.empty();
  std::string name = empty ? "Column" + std::to_string(uint64_t{column} + 1) : wanted;
  // Each try starts again from the wanted text. "Total" when taken gives "Total2", then "Total3";
  // an empty header in column 2 gives "Column3", then "Column4".
  for (uint64_t n = empty ? uint64_t{column} + 2 : 2; taken(name); ++n)
    name = (empty ? std::string("Column") : wanted) + std::to_string(n);
  return name;
}

Table* table_named(std::vector<Table>& tables, std::string_view name) {
  for (Table& t : tables)
    if (text::ascii_iequals(t.name, name)) return &t;
  return nullptr;
}

// The table whose range holds the cell: the one its references written without a table name.
const Table* table_at(const std::vector<Table>& tables, SheetId sheet, CellRef at) {
  for (const Table& t : tables)
    if (t.sheet == sheet && t.range.contains(at.row, at.col)) return &t;
  return nullptr;
}

void rename_in(std::vector<Table>& tables, std::span<const parser::ColumnRename> renames) {
  // Targets are found before any is overwritten. With A to B and B to A, renaming at once would
  // turn the first column into B, and the second rename would find that same column and turn it
  // back.
  std::vector<std::pair<std::string*, const std::string*>> to;
  for (const parser::ColumnRename& r : renames)
    if (Table* t = table_named(tables, r.table))
      for (std::string& c : t->columns)
        if (c == r.old_name) {
          to.emplace_back(&c, &r.new_name);
          break;
        }
  for (auto& [column, name] : to) *column = *name;
}

// The defined names with the renames carried in; none when none names a renamed column.
std::optional<std::vector<DefinedName>> renamed_names(const std::vector<DefinedName>& names,
                                                      std::span<const parser::ColumnRename> renames) {
  std::optional<std::vector<DefinedName>> out;
  for (size_t i = 0; i < names.size(); ++i)
    if (auto text = parser::rename_table_columns(names[i].formula, renames)) {
      if (!out) out = names;
      (*out)[i].formula = std::move(*text);
    }
  return out;
}

}  // namespace

std::optional<HeaderCell> header_at(const std::vector<Table>& tables, SheetId sheet, uint32_t row, uint32_t col) {
  for (size_t k = 0; k < tables.size(); ++k) {
    const Table& t = tables[k];
    if (t.sheet != sheet || t.header_row_count == 0 || row != t.range.start.row || col < t.range.start.col ||
        col > t.range.end.col)
      continue;
    const uint32_t column = col - t.range.start.col;
    // A column beyond the stored names is passed over, so callers may index columns with the
    // result.
    if (column < t.columns.size()) return HeaderCell{k, column};
  }
  return std::nullopt;
}

std::vector<HeaderRename> rename_table_headers(const WorkbookModel& wb, OpList& writes) {
  std::vector<Table> tables;
  // By table and column: the name it had, and the write that named it last.
  std::map<std::pair<size_t, uint32_t>, std::pair<std::string, size_t>> named;
  for (size_t i = 0; i < writes.size(); ++i) {
    auto* set = std::get_if<Op::SetCell>(&writes[i].v);
    if (!set || set->cell.formula) continue;
    const auto at = header_at(wb.tables, set->sheet, set->at.row, set->at.col);
    if (!at) continue;
    // The tables are copied at the first header write and updated as the writes are read, so order
    // counts. With columns A and B, writing B over A first gives "B2", because the other column
    // still holds B.
    if (tables.empty()) tables = wb.tables;
    Table& t = tables[at->table];
    std::string name = unique_name(*header_text(wb, set->cell), at->column, [&](std::string_view n) {
      for (size_t c = 0; c < t.columns.size(); ++c)
        if (c != at->column && text::ascii_iequals(t.columns[c], n)) return true;
      return false;
    });
    // The written value becomes the settled name as text: an empty write to column 2 stores
    // "Column3" when that is free.
    if (!set->cell.value.is_text() || set->cell.value.as_text() != name) set->cell.value = CellValue::text(name);
    // This must run before the name is overwritten below. The first write to a column saves its
    // old name, and later ones change only the write index.
    auto [it, fresh] = named.try_emplace({at->table, at->column}, t.columns[at->column], i);
    if (!fresh) it->second.second = i;
    t.columns[at->column] = std::move(name);
  }
  std::vector<HeaderRename> out;
  for (const auto& [key, was] : named) {
    const std::string& now = tables[key.first].columns[key.second];
    // A column renamed and then named back yields no rename.
    if (now != was.first) out.push_back(HeaderRename{{tables[key.first].name, was.first, now}, was.second});
  }
  return out;
}

RenameSteps table_rename_steps(const WorkbookModel& wb, const std::vector<HeaderRename>& renames,
                               const std::vector<CellAddress>& formulas, const OpList& writes) {
  // ops and writes run in parallel: beside each operation stands the index of the write that
  // caused it, or SIZE_MAX when it is tied to no single one.
  RenameSteps out;
  if (renames.empty()) return out;
  std::vector<parser::ColumnRename> all;
  for (const HeaderRename& r : renames) all.push_back(r.column);
  std::vector<Table> tables = wb.tables;
  rename_in(tables, all);
  out.ops.push_back(Op{Op::SetTables{std::move(tables)}});
  out.writes.push_back(SIZE_MAX);

  // A later write to a cell replaces an earlier one here. The last pending write is preferred to
  // the workbook's cell, as the new operation would otherwise bring back the old content.
  std::map<std::tuple<SheetId, uint32_t, uint32_t>, const Cell*> written;
  for (const Op& op : writes)
    if (const auto* set = op.as<Op::SetCell>()) written[{set->sheet, set->at.row, set->at.col}] = &set->cell;
  for (const CellAddress& a : formulas) {
    const Cell* cell = nullptr;
    if (auto w = written.find({a.sheet, a.cell.row, a.cell.col}); w != written.end()) cell = w->second;
    else if (const Sheet* sheet = wb.sheet(a.sheet)) cell = sheet->cell(a.cell.row, a.cell.col);
    if (!cell || !cell->formula) continue;
    const Table* own = table_at(wb.tables, a.sheet, a.cell);
    const std::string_view own_name = own ? std::string_view(own->name) : std::string_view();
    auto text = parser::rename_table_columns(*cell->formula, all, own_name);
    if (!text) continue;
    // The write whose rename the formula follows: the first whose rename alone changes it.
    size_t cause = renames.front().write;
    // The renames come ordered by table and column, not by write, so each is tried by itself and
    // the lowest write index wins.
    if (renames.size() > 1) {
      cause = SIZE_MAX;
      for (const HeaderRename& r : renames)
        if (r.write < cause && parser::rename_table_columns(*cell->formula, {&r.column, 1}, own_name)) cause = r.write;
    }
    Cell next = *cell;
    next.formula = std::move(*text);
    out.ops.push_back(Op{Op::SetCell{a.sheet, CellRef{a.cell.row, a.cell.col}, std::move(next)}});
    out.writes.push_back(cause);
  }
  if (auto names = renamed_names(wb.defined_names, all)) {
    out.ops.push_back(Op{Op::SetDefinedNames{std::move(*names)}});
    out.writes.push_back(SIZE_MAX);
  }
  return out;
}

std::vector<parser::ColumnRename> follow_header_cells(const WorkbookModel& wb,
                                                      const std::function<bool(SheetId, CellPos)>& changed) {
  std::vector<parser::ColumnRename> out;
  for (const Table& t : wb.tables) {
    if (t.header_row_count == 0 || t.sheet >= wb.sheets.size()) continue;
    const Sheet& sheet = wb.sheets[t.sheet];
    const uint32_t row = t.range.start.row;
    std::vector<bool> moved(t.columns.size());
    bool any = false;
    for (uint32_t c = 0; c < t.columns.size(); ++c) {
      const uint32_t col = t.range.start.col + c;
      any = any || (moved[c] = col <= t.range.end.col && changed(t.sheet, CellPos{row, col}));
    }
    if (!any) continue;
    std::vector<std::string> names;
    for (uint32_t c = 0; c < t.columns.size(); ++c) {
      std::string wanted = t.columns[c];
      if (moved[c]) {
        const Cell* cell = sheet.cell(row, t.range.start.col + c);
        // A formula in the header gives no text, and the column keeps its name.
        if (auto text = header_text(wb, cell ? *cell : Cell{})) wanted = std::move(*text);
      }
      // Names are settled from left to right against the earlier ones only. If the first header of
      // Qty and Price now reads Price, the second column becomes "Price2" though its own cell did
      // not change.
      names.push_back(unique_name(wanted, c, [&](std::string_view n) {
        for (const std::string& earlier : names)
          if (text::ascii_iequals(earlier, n)) return true;
        return false;
      }));
    }
    for (uint32_t c = 0; c < t.columns.size(); ++c)
      if (names[c] != t.columns[c]) out.push_back(parser::ColumnRename{t.name, t.columns[c], std::move(names[c])});
  }
  return out;
}

void rename_columns(WorkbookModel& wb, std::span<const parser::ColumnRename> renames) {
  if (renames.empty()) return;
  rename_in(wb.tables, renames);
  // The list is replaced only when a formula in it changed.
  if (auto names = renamed_names(wb.defined_names, renames)) wb.defined_names = std::move(*names);
}

}  // namespace qx::remap

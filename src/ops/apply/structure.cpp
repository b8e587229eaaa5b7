// Inserting and deleting rows and columns: the remapping passes over the whole workbook first,
// then the edited sheet's cells and contents, then the inverse that puts everything back.
#include "ops/apply/arms.h"
#include "ops/apply/contents.h"
#include "ops/remap/remap.h"

namespace qx::apply {

namespace {

// Moves the operations of each list onto the end of `out`, in argument order. Lists passed by name
// are emptied of their contents too and must not be read afterwards.
template <class... Lists>
void append(OpList& out, Lists&&... lists) {
  (std::move(lists.begin(), lists.end(), std::back_inserter(out)), ...);
}

// The remaps, in the order their refusals are reported; every later step cannot fail.
struct Remapped {
  OpList formulas, names, charts, tables, hyperlinks;
};

// Each pass hands back the operations that undo it, kept apart here because the inverse lists them
// in a different order from the one they run in.
Result<Remapped, OpError> remap_workbook(WorkbookModel& wb, const Op& op) {
  Remapped r;
  r.formulas = QX_TRY(remap::remap_formulas(wb.sheets, op));
  if (auto n = QX_TRY(remap::remap_defined_names(wb, op))) r.names.push_back(std::move(*n));
  r.charts = QX_TRY(remap::remap_chart_refs(wb, op));
  if (auto t = QX_TRY(remap::remap_tables(wb, op))) r.tables.push_back(std::move(*t));
  r.hyperlinks = remap::remap_hyperlinks(wb.sheets, op);
  return r;
}

ArmResult structural(WorkbookModel& wb, const Op& op, SheetId sheet_id, uint32_t at, uint32_t count) {
  if (sheet_id >= wb.sheets.size()) return Err{OpError{OpError::SheetNotFound{sheet_id}}};
  // Dereferenced without a check, so `op` has to be one of the four row or column edits, as it is
  // for the four callers below.
  const StructuralEdit edit = *remap::structural_edit(op);
  Remapped remapped = QX_TRY(remap_workbook(wb, op));
  Sheet& sheet = wb.sheets[sheet_id];
  const bool rows = remap::edits_rows(edit);
  const bool insert = remap::inserts(edit);
  // Taken after the hyperlink remap and before the ranges shift. The inverse therefore sets this
  // list first and only then undoes the remap.
  std::vector<Hyperlink> links = sheet.hyperlinks;
  std::vector<ColumnStyle> styles;
  if (!rows) styles = sheet.column_styles;
  // The removed cells come back as the dynamic arrays they were.
  std::set<CellPos> marks;
  if (!insert && !sheet.dynamic_formulas.empty()) marks = sheet.dynamic_formulas;
  std::map<uint32_t, uint32_t> row_styles;
  // Like the column styles, copied before anything on the sheet moves, and only for the axis being
  // edited; an empty copy adds nothing to the inverse.
  if (rows) row_styles = sheet.row_styles;
  std::vector<RemovedCell> removed = sheet.shift_cells(edit);
  SizeMap& sizes = rows ? sheet.row_heights : sheet.column_widths;
  RemovedSizes removed_sizes;
  if (insert) {
    shift_sizes_for_insert(sizes, at, count);
    if (!rows) shift_column_styles_for_insert(sheet.column_styles, at, count);
  } else {
    removed_sizes = shift_sizes_for_delete(sizes, at, count);
    if (!rows) shift_column_styles_for_delete(sheet.column_styles, at, count);
  }
  // The merges that stay come back to their places when the opposite edit runs; the restore puts
  // the removed ones back where they stood in the list.
  std::vector<CellRange> survivors;
  // Kept at their places from before the edit, because the restore runs once the opposite edit has
  // moved them back there. It must be worked out before the shift below alters the list.
  for (const CellRange& m : sheet.merges)
    if (shift_merge(m, edit)) survivors.push_back(m);
  OpList merge_restore;
  if (survivors.size() != sheet.merges.size()) merge_restore = merge_list_restore(sheet_id, sheet.merges, survivors);
  insert ? shift_merges_for_insert(sheet.merges, edit) : shift_merges_for_delete(sheet.merges, edit);
  shift_hyperlink_ranges(sheet.hyperlinks, edit);

  OpList inverse;
  // Room for the opposite edit, the style list and the hyperlinks, plus the counted lists. This is
  // only a hint; the remaining remaps may grow it further.
  inverse.reserve(3 + removed.size() + removed_sizes.size() + merge_restore.size() + remapped.formulas.size());
  // The opposite edit comes first because the operations after it use the old positions. Undoing a
  // deletion of 3 rows at 2 opens rows 2 to 4 again before their cells are set.
  if (const auto* o = op.as<Op::InsertRows>()) inverse.push_back(Op{Op::DeleteRows{o->sheet, o->at, o->count}});
  else if (const auto* o = op.as<Op::DeleteRows>()) inverse.push_back(Op{Op::InsertRows{o->sheet, o->at, o->count}});
  else if (const auto* o = op.as<Op::InsertColumns>())
    inverse.push_back(Op{Op::DeleteColumns{o->sheet, o->at, o->count}});
  else if (const auto* o = op.as<Op::DeleteColumns>())
    inverse.push_back(Op{Op::InsertColumns{o->sheet, o->at, o->count}});
  if (!styles.empty()) inverse.push_back(Op{Op::SetColumnStyles{sheet_id, std::move(styles)}});
  if (!row_styles.empty()) inverse.push_back(Op{Op::SetRowStyles{sheet_id, std::move(row_styles)}});
  for (RemovedCell& c : removed) {
    // Only a removed formula whose old position was marked comes back flagged as dynamic; other
    // cells leave the flag unset.
    const bool dynamic = c.cell.formula && marks.contains(CellPos{c.cell_ref.row, c.cell_ref.col});
    inverse.push_back(Op{Op::SetCell{sheet_id, c.cell_ref, std::move(c.cell),
                                     dynamic ? std::optional<bool>(true) : std::nullopt}});
  }
  for (const auto& [index, size] : removed_sizes) {
    if (rows) inverse.push_back(Op{Op::SetRowHeight{sheet_id, index, size}});
    else inverse.push_back(Op{Op::SetColumnWidth{sheet_id, index, size}});
  }
  append(inverse, merge_restore);
  inverse.push_back(Op{Op::SetHyperlinks{sheet_id, std::move(links)}});
  append(inverse, remapped.formulas, remapped.names, remapped.charts, remapped.hyperlinks, remapped.tables);
  return inverse;
}

}  // namespace

// The payload is wrapped in an Op because the remaps take the general type; the position and count
// go along separately for the size and style shifts.
ArmResult apply_insert_rows(WorkbookModel& wb, const Op::InsertRows& o) {
  return structural(wb, Op{o}, o.sheet, o.at, o.count);
}
ArmResult apply_delete_rows(WorkbookModel& wb, const Op::DeleteRows& o) {
  return structural(wb, Op{o}, o.sheet, o.at, o.count);
}
ArmResult apply_insert_columns(WorkbookModel& wb, const Op::InsertColumns& o) {
  return structural(wb, Op{o}, o.sheet, o.at, o.count);
}
ArmResult apply_delete_columns(WorkbookModel& wb, const Op::DeleteColumns& o) {
  return structural(wb, Op{o}, o.sheet, o.at, o.count);
}

}  // namespace qx::apply

/*
 * Carries out edit operations on a workbook model and produces, for each, the operations that take
 * it back. apply_op picks the arm for the operation's type; an arm finds its sheet, swaps the new
 * state in and returns the old one wrapped as an inverse. apply_batch runs a list either on the
 * model itself, undoing on failure, or on a copy that replaces the model at the end.
 * apply_batch_recorded then puts the joined inverses on the undo stack.
 */
#include "ops/apply/apply.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "ops/apply/arms.h"

namespace qx {

void OpHistory::record(OpList inverse) {
  undo.push_back(std::move(inverse));
  // The redo lists were made for the state before this edit, so they no longer fit the model.
  redo.clear();
}

void OpHistory::clear() {
  undo.clear();
  redo.clear();
}

namespace apply {

Result<Sheet*, OpError> find_sheet(WorkbookModel& wb, SheetId sheet) {
  // A sheet id is the position in wb.sheets: with three sheets, 2 is the last one found and 3 is
  // refused.
  if (sheet >= wb.sheets.size()) return Err{OpError{OpError::SheetNotFound{sheet}}};
  return &wb.sheets[sheet];
}

namespace {

OpList one(Op op) {
  OpList out;
  out.push_back(std::move(op));
  return out;
}

// Sets the entry for `key`, or erases it when `next` is none, and returns what was there, none for
// no entry. Since none means "absent" both ways, the result can be fed back as `next` to undo: a
// column without a width set to 20 returns none, and applying none erases the 20 again.
template <class Map, class Value>
std::optional<Value> exchange_entry(Map& map, uint32_t key, const std::optional<Value>& next) {
  std::optional<Value> previous;
  auto it = map.find(key);
  if (it != map.end()) previous = it->second;
  if (next) map.insert_or_assign(key, *next);
  else if (it != map.end()) map.erase(it);
  return previous;
}

}  // namespace

ArmResult apply_set_cell(WorkbookModel& wb, const Op::SetCell& op) {
  Sheet* sheet = QX_TRY(find_sheet(wb, op.sheet));
  const Cell* stored = sheet->cell(op.at.row, op.at.col);
  // Copied before set_cell, because `stored` points at the cell about to be replaced. A position
  // with no cell is recorded as a default Cell, which the inverse then writes.
  Cell previous = stored ? *stored : Cell{};
  sheet->set_cell(op.at.row, op.at.col, op.cell);
  const CellPos at{op.at.row, op.at.col};
  std::optional<bool> was_dynamic;
  // insert().second is true when the mark is new, so its negation tells whether the cell was
  // marked before. A request to mark a cell without a formula goes to the branch below and erases
  // the mark instead.
  if (op.dynamic && *op.dynamic && op.cell.formula) was_dynamic = !sheet->dynamic_formulas.insert(at).second;
  else if (op.dynamic) was_dynamic = sheet->dynamic_formulas.erase(at) != 0;
  return one(Op{Op::SetCell{op.sheet, op.at, std::move(previous), was_dynamic}});
}

ArmResult apply_set_column_width(WorkbookModel& wb, const Op::SetColumnWidth& op) {
  Sheet* sheet = QX_TRY(find_sheet(wb, op.sheet));
  auto previous = exchange_entry(sheet->column_widths, op.col, op.width);
  return one(Op{Op::SetColumnWidth{op.sheet, op.col, previous}});
}

ArmResult apply_set_row_height(WorkbookModel& wb, const Op::SetRowHeight& op) {
  Sheet* sheet = QX_TRY(find_sheet(wb, op.sheet));
  auto previous = exchange_entry(sheet->row_heights, op.row, op.height);
  return one(Op{Op::SetRowHeight{op.sheet, op.row, previous}});
}

ArmResult apply_set_freeze_pane(WorkbookModel& wb, const Op::SetFreezePane& op) {
  Sheet* sheet = QX_TRY(find_sheet(wb, op.sheet));
  auto previous = std::exchange(sheet->freeze_pane, op.pane);
  return one(Op{Op::SetFreezePane{op.sheet, previous}});
}

ArmResult apply_set_hyperlinks(WorkbookModel& wb, const Op::SetHyperlinks& op) {
  Sheet* sheet = QX_TRY(find_sheet(wb, op.sheet));
  // The whole list is swapped, not merged, so the inverse carries the complete former list. The
  // column and row style arms work the same way.
  auto previous = std::exchange(sheet->hyperlinks, op.hyperlinks);
  return one(Op{Op::SetHyperlinks{op.sheet, std::move(previous)}});
}

ArmResult apply_set_column_styles(WorkbookModel& wb, const Op::SetColumnStyles& op) {
  Sheet* sheet = QX_TRY(find_sheet(wb, op.sheet));
  auto previous = std::exchange(sheet->column_styles, op.styles);
  return one(Op{Op::SetColumnStyles{op.sheet, std::move(previous)}});
}

ArmResult apply_set_row_styles(WorkbookModel& wb, const Op::SetRowStyles& op) {
  Sheet* sheet = QX_TRY(find_sheet(wb, op.sheet));
  auto previous = std::exchange(sheet->row_styles, op.styles);
  return one(Op{Op::SetRowStyles{op.sheet, std::move(previous)}});
}

ArmResult apply_set_arrays(WorkbookModel& wb, const Op::SetArrays& op) {
  Sheet* sheet = QX_TRY(find_sheet(wb, op.sheet));
  Op::SetArrays back{op.sheet, std::exchange(sheet->array_ranges, op.ranges), {}, std::nullopt};
  // An operation without legacy arrays leaves the sheet's own untouched, and `back.legacy` stays
  // none so that undo does the same.
  if (op.legacy) back.legacy = std::exchange(sheet->legacy_arrays, *op.legacy);
  back.cells.reserve(op.cells.size());
  for (const auto& [at, cell] : op.cells) {
    const Cell* now = sheet->cell(at.row, at.col);
    // Read on each round, after the earlier writes: a cell holding 1 and listed with 2 and then 3
    // is recorded as 1, then 2. Reversed, undo writes 2 and then 1.
    back.cells.emplace_back(at, now ? *now : Cell{});
    sheet->set_cell(at.row, at.col, cell);
  }
  // Last written first, so that a cell listed twice comes back to what it held before both.
  std::reverse(back.cells.begin(), back.cells.end());
  return one(Op{std::move(back)});
}

// Each arm returns ArmResult, which the lambda spells out because a visitor must have one return
// type. The last branch has no type test: an alternative added to the variant without a branch of
// its own reaches apply_set_arrays and fails to compile there.
Result<OpList, OpError> apply_op(WorkbookModel& wb, const Op& op) {
  return std::visit(
      [&](const auto& o) -> ArmResult {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, Op::SetCell>) return apply_set_cell(wb, o);
        else if constexpr (std::is_same_v<T, Op::InsertRows>) return apply_insert_rows(wb, o);
        else if constexpr (std::is_same_v<T, Op::DeleteRows>) return apply_delete_rows(wb, o);
        else if constexpr (std::is_same_v<T, Op::InsertColumns>) return apply_insert_columns(wb, o);
        else if constexpr (std::is_same_v<T, Op::DeleteColumns>) return apply_delete_columns(wb, o);
        else if constexpr (std::is_same_v<T, Op::SetColumnWidth>) return apply_set_column_width(wb, o);
        else if constexpr (std::is_same_v<T, Op::SetRowHeight>) return apply_set_row_height(wb, o);
        else if constexpr (std::is_same_v<T, Op::SetFreezePane>) return apply_set_freeze_pane(wb, o);
        else if constexpr (std::is_same_v<T, Op::SetHyperlinks>) return apply_set_hyperlinks(wb, o);
        else if constexpr (std::is_same_v<T, Op::SetColumnStyles>) return apply_set_column_styles(wb, o);
        else if constexpr (std::is_same_v<T, Op::SetRowStyles>) return apply_set_row_styles(wb, o);
        else if constexpr (std::is_same_v<T, Op::SetChartFrames>) return apply_set_chart_frames(wb, o);
        else if constexpr (std::is_same_v<T, Op::MoveChartFrame>) return apply_move_chart_frame(wb, o);
        else if constexpr (std::is_same_v<T, Op::AddMerge>) return apply_add_merge(wb, o);
        else if constexpr (std::is_same_v<T, Op::RemoveMerge>) return apply_remove_merge(wb, o);
        else if constexpr (std::is_same_v<T, Op::PatchStyle>) return apply_patch_style(wb, o);
        else if constexpr (std::is_same_v<T, Op::ChangeNumberFormat>) return apply_change_number_format(wb, o);
        else if constexpr (std::is_same_v<T, Op::RestoreFormats>) return apply_restore_formats(wb, o);
        else if constexpr (std::is_same_v<T, Op::InsertSheet>) return apply_insert_sheet(wb, o);
        else if constexpr (std::is_same_v<T, Op::RemoveSheet>) return apply_remove_sheet(wb, o);
        else if constexpr (std::is_same_v<T, Op::RenameSheet>) return apply_rename_sheet(wb, o);
        else if constexpr (std::is_same_v<T, Op::SetDefinedNames>) return apply_set_defined_names(wb, o);
        else if constexpr (std::is_same_v<T, Op::RestoreSheetName>) return apply_restore_sheet_name(wb, o);
        else if constexpr (std::is_same_v<T, Op::SetTables>) return apply_set_tables(wb, o);
        else if constexpr (std::is_same_v<T, Op::RestoreSheet>) return apply_restore_sheet(wb, o);
        else if constexpr (std::is_same_v<T, Op::SetStyleTail>) return apply_set_style_tail(wb, o);
        else if constexpr (std::is_same_v<T, Op::SetStyles>) return apply_set_styles(wb, o);
        else return apply_set_arrays(wb, o);
      },
      op.v);
}

// One operation that answers false here sends its whole batch to the copy in apply_batch. A kind
// belongs in the list only if its arm also fails before its first change or rolls itself back,
// since the rollback there covers just the operations that finished.
bool exactly_reversible(const Op& op) {
  switch (op.kind()) {
    case Op::Kind::SetCell:
    case Op::Kind::SetColumnWidth:
    case Op::Kind::SetRowHeight:
    case Op::Kind::SetFreezePane:
    case Op::Kind::SetHyperlinks:
    case Op::Kind::SetColumnStyles:
    case Op::Kind::SetRowStyles:
    case Op::Kind::SetChartFrames:
    case Op::Kind::MoveChartFrame:
    case Op::Kind::PatchStyle:
    case Op::Kind::ChangeNumberFormat:
    case Op::Kind::RestoreFormats:
    case Op::Kind::SetDefinedNames:
    case Op::Kind::SetTables:
    case Op::Kind::SetStyleTail:
    case Op::Kind::SetStyles:
    case Op::Kind::SetArrays: return true;
    default: return false;  // merges come back at the end of the list; the others move content
  }
}

namespace {

// The per-operation inverse lists joined last operation first.
OpList join_inverses(std::vector<OpList>& per_op) {
  size_t total = 0;
  for (const OpList& l : per_op) total += l.size();
  OpList out;
  out.reserve(total);
  // Each inverse expects the state its own operation left, so the last must be undone first;
  // within one list the order is kept. Lists {a1, a2} and {b1} join to b1, a1, a2. The operations
  // are moved out, so `per_op` is used up by this.
  for (size_t i = per_op.size(); i-- > 0;)
    for (Op& o : per_op[i]) out.push_back(std::move(o));
  return out;
}

}  // namespace

Result<OpList, OpError> apply_batch(WorkbookModel& wb, const OpList& ops) {
  std::vector<OpList> per_op;
  per_op.reserve(ops.size());
  // Decided for the whole batch before anything changes. An empty batch stays on this route and
  // returns an empty inverse list.
  bool in_place = true;
  for (const Op& op : ops) in_place = in_place && exactly_reversible(op);
  if (in_place) {
    // Each of these fails before its first change; what came before is undone by its inverses,
    // and styles the format operations interned are cut back.
    const StyleLengths marks = wb.styles.lengths();
    for (const Op& op : ops) {
      auto inverse = apply_op(wb, op);
      if (!inverse) {
        for (const Op& undo : join_inverses(per_op)) {
          // The call stands outside the assert because the undo has to run in builds where assert
          // expands to nothing.
          [[maybe_unused]] auto back = apply_op(wb, undo);
          assert(back.ok());
        }
        // After the inverses, which go through the same arms, so that the lengths return to those
        // taken before the first operation.
        wb.styles.truncate(marks);
        return Err{std::move(inverse).error()};
      }
      per_op.push_back(std::move(inverse).value());
    }
    return join_inverses(per_op);
  }
  WorkbookModel copy = wb.share();
  for (const Op& op : ops) {
    auto inverse = apply_op(copy, op);
    // Returning here drops the copy with its partial changes; `wb` has not been assigned yet.
    if (!inverse) return Err{std::move(inverse).error()};
    per_op.push_back(std::move(inverse).value());
  }
  // Reached only when the last operation has succeeded, so the model takes on all the changes or
  // none.
  wb = std::move(copy);
  return join_inverses(per_op);
}

Result<void, OpError> apply_batch_recorded(OpHistory& history, WorkbookModel& wb, const OpList& ops) {
  // QX_TRY returns on failure before the history is touched, so a failed batch keeps the redo
  // steps.
  OpList inverse = QX_TRY(apply_batch(wb, ops));
  history.record(std::move(inverse));
  return {};
}

OpList clone_ops(const OpList& ops) { return ops; }

}  // namespace apply
}  // namespace qx

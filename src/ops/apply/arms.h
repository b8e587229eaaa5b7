// The arms of apply::apply_op, one per operation kind; the dispatcher only routes to them.
// Each looks its sheet up first and builds its inverse from what it replaces.
#pragma once

#include "base/result.h"
#include "ops/op.h"

namespace qx::apply {

using ArmResult = Result<OpList, OpError>;

// The sheet at a position, or SheetNotFound.
Result<Sheet*, OpError> find_sheet(WorkbookModel& wb, SheetId sheet);

// Cells and sheet settings (apply.cpp).
ArmResult apply_set_cell(WorkbookModel& wb, const Op::SetCell& op);
ArmResult apply_set_column_width(WorkbookModel& wb, const Op::SetColumnWidth& op);
ArmResult apply_set_row_height(WorkbookModel& wb, const Op::SetRowHeight& op);
ArmResult apply_set_freeze_pane(WorkbookModel& wb, const Op::SetFreezePane& op);
ArmResult apply_set_hyperlinks(WorkbookModel& wb, const Op::SetHyperlinks& op);
ArmResult apply_set_column_styles(WorkbookModel& wb, const Op::SetColumnStyles& op);
ArmResult apply_set_row_styles(WorkbookModel& wb, const Op::SetRowStyles& op);
ArmResult apply_set_arrays(WorkbookModel& wb, const Op::SetArrays& op);

// Rows and columns.
ArmResult apply_insert_rows(WorkbookModel& wb, const Op::InsertRows& op);
ArmResult apply_delete_rows(WorkbookModel& wb, const Op::DeleteRows& op);
ArmResult apply_insert_columns(WorkbookModel& wb, const Op::InsertColumns& op);
ArmResult apply_delete_columns(WorkbookModel& wb, const Op::DeleteColumns& op);

// Merges and chart frames.
ArmResult apply_set_chart_frames(WorkbookModel& wb, const Op::SetChartFrames& op);
ArmResult apply_move_chart_frame(WorkbookModel& wb, const Op::MoveChartFrame& op);
ArmResult apply_add_merge(WorkbookModel& wb, const Op::AddMerge& op);
ArmResult apply_remove_merge(WorkbookModel& wb, const Op::RemoveMerge& op);

// Formats (formats.cpp).
ArmResult apply_patch_style(WorkbookModel& wb, const Op::PatchStyle& op);
ArmResult apply_change_number_format(WorkbookModel& wb, const Op::ChangeNumberFormat& op);
ArmResult apply_restore_formats(WorkbookModel& wb, const Op::RestoreFormats& op);
ArmResult apply_set_style_tail(WorkbookModel& wb, const Op::SetStyleTail& op);
ArmResult apply_set_styles(WorkbookModel& wb, const Op::SetStyles& op);

// Sheets and defined names.
ArmResult apply_insert_sheet(WorkbookModel& wb, const Op::InsertSheet& op);
ArmResult apply_remove_sheet(WorkbookModel& wb, const Op::RemoveSheet& op);
ArmResult apply_rename_sheet(WorkbookModel& wb, const Op::RenameSheet& op);
ArmResult apply_set_defined_names(WorkbookModel& wb, const Op::SetDefinedNames& op);
ArmResult apply_restore_sheet_name(WorkbookModel& wb, const Op::RestoreSheetName& op);
ArmResult apply_set_tables(WorkbookModel& wb, const Op::SetTables& op);
ArmResult apply_restore_sheet(WorkbookModel& wb, const Op::RestoreSheet& op);

}  // namespace qx::apply

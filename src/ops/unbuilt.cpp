// Arms whose operations nothing builds yet: rows and columns, merges and chart frames, formats,
// sheets and defined names. Each moves to its own file as it is built.
#include <stdexcept>
#include <string>

#include "ops/arms.h"

namespace qx::apply {

namespace {

[[noreturn]] void unbuilt(Op::Kind k) {
  throw std::logic_error("the " + std::string(op_kind_name(k)) + " operation is not available yet");
}

}  // namespace

ArmResult apply_insert_rows(WorkbookModel&, const Op::InsertRows&) { unbuilt(Op::Kind::InsertRows); }
ArmResult apply_delete_rows(WorkbookModel&, const Op::DeleteRows&) { unbuilt(Op::Kind::DeleteRows); }
ArmResult apply_insert_columns(WorkbookModel&, const Op::InsertColumns&) { unbuilt(Op::Kind::InsertColumns); }
ArmResult apply_delete_columns(WorkbookModel&, const Op::DeleteColumns&) { unbuilt(Op::Kind::DeleteColumns); }
ArmResult apply_set_chart_frames(WorkbookModel&, const Op::SetChartFrames&) { unbuilt(Op::Kind::SetChartFrames); }
ArmResult apply_move_chart_frame(WorkbookModel&, const Op::MoveChartFrame&) { unbuilt(Op::Kind::MoveChartFrame); }
ArmResult apply_add_merge(WorkbookModel&, const Op::AddMerge&) { unbuilt(Op::Kind::AddMerge); }
ArmResult apply_remove_merge(WorkbookModel&, const Op::RemoveMerge&) { unbuilt(Op::Kind::RemoveMerge); }
ArmResult apply_patch_style(WorkbookModel&, const Op::PatchStyle&) { unbuilt(Op::Kind::PatchStyle); }
ArmResult apply_change_number_format(WorkbookModel&, const Op::ChangeNumberFormat&) {
  unbuilt(Op::Kind::ChangeNumberFormat);
}
ArmResult apply_restore_formats(WorkbookModel&, const Op::RestoreFormats&) { unbuilt(Op::Kind::RestoreFormats); }
ArmResult apply_insert_sheet(WorkbookModel&, const Op::InsertSheet&) { unbuilt(Op::Kind::InsertSheet); }
ArmResult apply_remove_sheet(WorkbookModel&, const Op::RemoveSheet&) { unbuilt(Op::Kind::RemoveSheet); }
ArmResult apply_rename_sheet(WorkbookModel&, const Op::RenameSheet&) { unbuilt(Op::Kind::RenameSheet); }
ArmResult apply_set_defined_names(WorkbookModel&, const Op::SetDefinedNames&) { unbuilt(Op::Kind::SetDefinedNames); }
ArmResult apply_restore_sheet_name(WorkbookModel&, const Op::RestoreSheetName&) {
  unbuilt(Op::Kind::RestoreSheetName);
}

}  // namespace qx::apply

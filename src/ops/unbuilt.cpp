// Arms whose operations nothing builds yet: the format operations. Each moves to its own file as
// it is built.
#include <stdexcept>
#include <string>

#include "ops/arms.h"

namespace qx::apply {

namespace {

[[noreturn]] void unbuilt(Op::Kind k) {
  throw std::logic_error("the " + std::string(op_kind_name(k)) + " operation is not available yet");
}

}  // namespace

ArmResult apply_patch_style(WorkbookModel&, const Op::PatchStyle&) { unbuilt(Op::Kind::PatchStyle); }
ArmResult apply_change_number_format(WorkbookModel&, const Op::ChangeNumberFormat&) {
  unbuilt(Op::Kind::ChangeNumberFormat);
}
ArmResult apply_restore_formats(WorkbookModel&, const Op::RestoreFormats&) { unbuilt(Op::Kind::RestoreFormats); }

}  // namespace qx::apply

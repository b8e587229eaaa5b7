#include "module/workbook.h"

namespace qx::module {

void add_workbook_members(pyapi::ClassBuilder&) {}

}  // namespace qx::module

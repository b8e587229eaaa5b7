// The export methods of Workbook and the export module functions.
#pragma once

#include <span>

#include "pyapi/types.h"

namespace qx::module {

void add_export_members(pyapi::ClassBuilder& b);
std::span<PyMethodDef> export_module_functions();

}  // namespace qx::module

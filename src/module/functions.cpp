#include "module/init.h"

#include "module/export_methods.h"

namespace qx::module {

// Each engine issue adds its module functions here.
std::span<PyMethodDef> module_functions() { return export_module_functions(); }

}  // namespace qx::module

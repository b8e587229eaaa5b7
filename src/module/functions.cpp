#include "module/init.h"

namespace qx::module {

// Each engine issue adds its module functions here.
std::span<PyMethodDef> module_functions() { return {}; }

}  // namespace qx::module

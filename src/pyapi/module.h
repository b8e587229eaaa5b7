// Module objects: adding attributes with their names listed in `__all__`.
#pragma once

#include <string_view>

#include "pyapi/error.h"

namespace qx::pyapi {

// Appends `name` to the module's `__all__` (a new list when absent; TypeError when it is not a
// list), then sets the attribute.
PyResult<void> add(PyObject* module, const char* name, Ref value);

}  // namespace qx::pyapi

// The module definition of `_quorvane_xlsx` (multi-phase initialisation).
#pragma once

#include <span>

#include "pyapi/py.h"

namespace qx::module {

inline constexpr const char* kModuleName = "_quorvane_xlsx";
inline constexpr const char* kVersion = "0.2.0";
inline constexpr unsigned long kMaxCollaborationBytes = 67108864;

// What PyInit__quorvane_xlsx returns.
PyObject* module_definition();

// The module functions, in registration order.
std::span<PyMethodDef> module_functions();

}  // namespace qx::module

// The StructureBook class of the test module and its canonical_formula function.
#pragma once

#include "pyapi/error.h"

namespace qx::testing {

pyapi::PyResult<pyapi::Ref> build_structure_book();
PyMethodDef canonical_formula_method();

}  // namespace qx::testing

// The collaboration methods of Workbook: state_vector, state_as_update, diff, apply_update and
// dropped_updates.
#pragma once

#include "pyapi/types.h"

namespace qx::module {

void add_collab_members(pyapi::ClassBuilder& b);

}  // namespace qx::module

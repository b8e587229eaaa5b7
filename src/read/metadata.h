// The cell metadata part: which cm values of a worksheet's cells mark a dynamic array.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>

#include "base/result.h"
#include "opc/error.h"

namespace qx::read {

// The cm values (1-based cellMetadata blocks) whose record names the XLDAPR type and a future
// metadata block holding dynamicArrayProperties with fDynamic set.
Result<std::set<uint32_t>, PackageError> dynamic_array_marks(std::string_view metadata_xml);

}  // namespace qx::read

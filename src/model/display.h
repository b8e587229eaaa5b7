// The text a user sees in a cell: its value formatted by the number format of its style.
#pragma once

#include <string>
#include <string_view>

#include "model/cell_map.h"
#include "model/styles.h"

namespace qx::display {

// "" for an empty value; otherwise the value formatted by its style's code under the workbook's
// date system, the format's colour dropped. Never fails.
std::string cell_display_text(const Stylesheet& styles, bool date1904, const Cell& cell);

}  // namespace qx::display

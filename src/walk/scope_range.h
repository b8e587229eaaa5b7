// The A1 range of an export scope entry: one cell, or two joined by ":" with the top-left
// corner first. Agents' range targets are read by the same rule and with the same messages.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "model/addr.h"

namespace qx::walk {

Result<CellRange, std::string> parse_scope_range(std::string_view text);

}  // namespace qx::walk

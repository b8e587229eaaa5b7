// Area texts of pivot sources and chart references.
#pragma once

#include <optional>
#include <string_view>

#include "model/addr.h"

namespace qx::chart {

// "C10:A1" or "B2": the corners ordered, absolute flags cleared; none when a side is no A1 cell.
std::optional<CellRange> parse_area(std::string_view text);

}  // namespace qx::chart

// Colour resolution and resolved (captured) cell formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/styles.h"

namespace qx::styles {

// The colour text a Color stands for, or none (Auto, theme slots past 11, palette numbers from 64).
std::optional<std::string> resolve_color(const Stylesheet& s, const Color& c);

// The complete format of a cell by value; the default format for no index or one past the end.
CapturedFormat resolve_cell_format(const Stylesheet& s, std::optional<uint32_t> index);

}  // namespace qx::styles

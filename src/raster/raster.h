// The rasteriser: a finished display list painted item by item, in order, onto an opaque white
// RGBA surface (rectangles, lines with their styles, paths, and text shaped on the embedded
// face), each item bounded by its clip rectangle, then encoded as PNG.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "canvas/canvas.h"
#include "raster/error.h"
#include "render/display_list.h"

namespace qx::raster {

Result<std::vector<uint8_t>, Error> render_to_png(const render::DisplayList& list);

// "#RRGGBB" or "#RRGGBBAA", hexadecimal digits of either case; else BadColor.
Result<canvas::Color, Error> parse_color(std::string_view text);

}  // namespace qx::raster

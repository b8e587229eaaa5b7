// Our PNG encoder: 8-bit RGBA (colour type 6), no interlace, each row filtered by the filter
// whose bytes, read as signed values, have the smallest sum of magnitudes, zlib at its fastest
// level, and only the IHDR, IDAT and IEND chunks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "png/error.h"

namespace qx::png {

// Writes row `y` (width × 4 bytes, straight RGBA) into `out`.
using RowSource = std::function<void(uint32_t y, uint8_t* out)>;

Result<std::vector<uint8_t>, EncodeError> encode_rgba(uint32_t width, uint32_t height, const RowSource& rows);

}  // namespace qx::png

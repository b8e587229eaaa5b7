// A PNG reader for the tests: chunks checked, image data inflated with zlib and unfiltered.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx::testing {

// Besides the pixels it keeps chunk order, each row's filter type and the zlib header, so tests
// can check the encoding.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  std::vector<std::string> chunks;
  std::vector<uint8_t> filters;
  uint8_t zlib_header[2] = {};

  // Four bytes per pixel; x and y must lie inside the image.
  const uint8_t* at(uint32_t x, uint32_t y) const { return &rgba[(size_t{y} * width + x) * 4]; }
};

inline Image decode_png(const std::vector<uint8_t>& png) {
  auto be32 = [&](size_t i) { return uint32_t{png[i]} << 24 | uint32_t{png[i + 1]} << 16 | uint32_t{png[i + 2]} << 8 | png[i + 3]; };
  Image img;
  std::vector<uint8_t> idat;
  // Skips the 8-byte PNG signature.
  size_t i = 8;
  // Length, type and CRC take 12 bytes, the size of a chunk without data.
  while (i + 12 <= png.size()) {
    const uint32_t n = be32(i);
    const std::string type(png.begin() + i + 4, png.begin() + i + 8);
    // The CRC covers the type and the data but not the length, hence n + 4.
    if (crc32(0, png.data() + i + 4, n + 4) != be32(i + 8 + n)) throw std::runtime_error("bad crc");
    img.chunks.push_back(type);
    if (type == "IHDR") img.width = be32(i + 8), img.height = be32(i + 12);
    // IDAT chunks form one zlib stream, so they are joined before inflating.
    if (type == "IDAT") idat.insert(idat.end(), png.begin() + i + 8, png.begin() + i + 8 + n);
    i += 12 + n;
  }
  img.zlib_header[0] = idat.at(0), img.zlib_header[1] = idat.at(1);
  const size_t stride = size_t{img.width} * 4;
  // Each row starts with its filter byte.
  std::vector<uint8_t> raw((stride + 1) * img.height);
  uLongf len = raw.size();
  if (uncompress(raw.data(), &len, idat.data(), idat.size()) != Z_OK || len != raw.size()) throw std::runtime_error("bad data");
  img.rgba.resize(stride * img.height);
  for (uint32_t y = 0; y < img.height; ++y) {
    const uint8_t f = raw[y * (stride + 1)];
    img.filters.push_back(f);
    const uint8_t* in = &raw[y * (stride + 1) + 1];
    uint8_t* out = &img.rgba[y * stride];
    const uint8_t* up = y ? out - stride : nullptr;
    for (size_t k = 0; k < stride; ++k) {
      // Neighbours come from decoded output, four bytes back for the same channel, and count as
      // zero outside the image.
      const int a = k >= 4 ? out[k - 4] : 0, b = up ? up[k] : 0, c = up && k >= 4 ? up[k - 4] : 0;
      int p = 0;
      if (f == 1) p = a;
      else if (f == 2) p = b;
      else if (f == 3) p = (a + b) / 2;
      else if (f == 4) {
        // For a=50, b=60, c=40, q is 70 and the distances are 20, 10 and 30, so b is chosen.
        const int q = a + b - c, pa = std::abs(q - a), pb = std::abs(q - b), pc = std::abs(q - c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      // The sum wraps at 256: 200 + 100 gives 44.
      out[k] = static_cast<uint8_t>(in[k] + p);
    }
  }
  return img;
}

}  // namespace qx::testing

/*
 * Turns rows of RGBA pixels into a complete PNG held in memory. encode_rgba asks the row source
 * for one row at a time, top to bottom, choose_filter picks its filtered form, and one zlib stream
 * compresses them all into a buffer that becomes a single IDAT chunk. A zlib failure ends the work
 * with an error and no partial image.
 */
#include "png/encode.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace qx::png {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// The CRC covers the type and the data but not the length, so `at` is taken after the length is
// written. With `size` 0 the data pointer is not read, which lets IEND pass null.
void chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
  put32(out, static_cast<uint32_t>(size));
  const size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  uLong crc = crc32(0, nullptr, 0);
  crc = crc32(crc, out.data() + at, static_cast<uInt>(size + 4));
  put32(out, static_cast<uint32_t>(crc));
}

// Selects rather than branches, so the loop over a row has no unpredictable jumps.
uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  // With a = 10, b = 20 and c = 12 the distances are 8, 2 and 6, so b is returned. Ties go to a,
  // then b, then c; decoders use the same order, so it must not change.
  const int pa = std::abs(int{b} - c), pb = std::abs(int{a} - c), pc = std::abs(int{a} + b - 2 * c);
  const uint8_t bc = pb <= pc ? b : c;
  return pa <= pb && pa <= pc ? a : bc;
}

// The sum of the filtered bytes' magnitudes, read as signed values.
uint64_t magnitude(const uint8_t* o, size_t n) {
  // The byte 255 reads as -1 and adds 1; 128 reads as -128 and adds 128.
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<uint64_t>(std::abs(int{static_cast<int8_t>(o[i])}));
  return sum;
}

// Filters `row` against `prev` (zeros for the first row) into five candidate rows and returns
// the chosen one, its filter byte first. One plain loop per filter: this runs over every byte of
// the image five times.
const uint8_t* choose_filter(const uint8_t* row, const uint8_t* prev, size_t n, std::array<std::vector<uint8_t>, 5>& cand) {
  constexpr size_t bpp = 4;
  // The first pixel has no left neighbour, so it is filtered apart with zeros there; row[i - bpp]
  // would reach before the row.
  const size_t head = std::min(n, bpp);
  uint8_t* o[5];
  for (int f = 0; f < 5; ++f) {
    o[f] = cand[f].data() + 1;
    cand[f][0] = static_cast<uint8_t>(f);
  }
  std::memcpy(o[0], row, n);
  for (size_t i = 0; i < head; ++i) {
    o[1][i] = row[i];
    o[3][i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
    o[4][i] = static_cast<uint8_t>(row[i] - prev[i]);  // Paeth with a = c = 0 predicts b
  }
  for (size_t i = head; i < n; ++i) o[1][i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
  for (size_t i = 0; i < n; ++i) o[2][i] = static_cast<uint8_t>(row[i] - prev[i]);
  // The sum is formed in int: 200 and 100 average to 150, where a byte sum would wrap to 44 and
  // give 22.
  for (size_t i = head; i < n; ++i) o[3][i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + prev[i]) >> 1));
  for (size_t i = head; i < n; ++i) o[4][i] = static_cast<uint8_t>(row[i] - paeth(row[i - bpp], prev[i], prev[i - bpp]));
  uint64_t best_sum = UINT64_MAX;
  int best = 0;
  for (int f = 0; f < 5; ++f) {
    const uint64_t sum = magnitude(o[f], n);
    // Strictly less, so a tie keeps the lower filter number.
    if (sum < best_sum) best_sum = sum, best = f;
  }
  return cand[best].data();
}

}  // namespace

std::string EncodeError::message() const {
  if (zlib && kind != Kind::Finish) return zlib;
  switch (kind) {
    case Kind::Init: return "zlib initialisation failed";
    case Kind::Stream: return "zlib stream error";
    case Kind::Finish: return "zlib could not finish the image data";
  }
  return "zlib stream error";
}

Result<std::vector<uint8_t>, EncodeError> encode_rgba(uint32_t width, uint32_t height, const RowSource& rows) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t ihdr[13] = {};
  // Most significant byte first: a width of 800 gives 0, 0, 3, 32.
  for (int i = 0; i < 4; ++i) ihdr[i] = static_cast<uint8_t>(width >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) ihdr[4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 6;  // RGBA
  chunk(out, "IHDR", ihdr, sizeof ihdr);

  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Err{EncodeError{EncodeError::Kind::Init, z.msg}};
  const size_t n = size_t{width} * 4;
  std::vector<uint8_t> row(n), prev(n, 0), data;
  std::array<std::vector<uint8_t>, 5> cand;
  for (auto& c : cand) c.resize(n + 1);
  data.reserve(n * height / 16 + 1024);
  uint8_t buf[1 << 16];
  auto pump = [&](const uint8_t* in, size_t size, int flush) -> int {
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(size);
    int rc = Z_OK;
    do {
      z.next_out = buf;
      z.avail_out = sizeof buf;
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return rc;
      data.insert(data.end(), buf, buf + (sizeof buf - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return rc;
  };
  for (uint32_t y = 0; y < height; ++y) {
    rows(y, row.data());
    const uint8_t* f = choose_filter(row.data(), prev.data(), n, cand);
    if (pump(f, n + 1, Z_NO_FLUSH) == Z_STREAM_ERROR) {
      const EncodeError e{EncodeError::Kind::Stream, z.msg};
      deflateEnd(&z);
      return Err{e};
    }
    // The next row is predicted from these unfiltered bytes. `row` now holds older pixels, so the
    // source must fill all n bytes.
    row.swap(prev);
  }
  const int rc = pump(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return Err{EncodeError{EncodeError::Kind::Finish}};
  chunk(out, "IDAT", data.data(), data.size());
  chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace qx::png

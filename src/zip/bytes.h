// Little-endian field access for the zip records.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qx::zip::detail {

// The unsigned char pointer keeps bytes of 0x80 and up from being sign-extended. There is no
// bounds check: two bytes must exist at at.
inline uint16_t get16(std::string_view b, size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t get32(std::string_view b, size_t at) {
  auto p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  // Widened before shifting, since a top byte of 0x80 or more would not fit a signed int after <<
  // 24.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t get64(std::string_view b, size_t at) {
  return static_cast<uint64_t>(get32(b, at)) | (static_cast<uint64_t>(get32(b, at + 4)) << 32);
}
inline void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
// Low half first, so 0x04034b50 is appended as the bytes 50 4b 03 04.
inline void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}
// Overwrites in place and does not grow the string, so out must already reach at + 4.
inline void set32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline constexpr uint32_t kLocalSig = 0x04034b50;
inline constexpr uint32_t kCentralSig = 0x02014b50;
inline constexpr uint32_t kEndSig = 0x06054b50;
inline constexpr uint32_t kZip64EndSig = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSig = 0x07064b50;
// Sizes of the fixed part of each record; names, extra fields and comments follow it.
inline constexpr size_t kLocalSize = 30;
inline constexpr size_t kCentralSize = 46;
inline constexpr size_t kEndSize = 22;

}  // namespace qx::zip::detail

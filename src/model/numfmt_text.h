// Small text helpers shared by the number-format parser and formatter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/text.h"

namespace qx::numfmt {

// Byte length of the UTF-8 character that starts at s[i] (1 for a malformed byte).
inline size_t utf8_len(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

struct ParsedNumberFormat;
using SharedFormat = std::shared_ptr<const ParsedNumberFormat>;

// The parsed form of `code` through the thread's cache without taking a reference on a hit in
// the current generation; otherwise `keep` holds it. Valid until the next cache call.
const ParsedNumberFormat& borrow_format(std::string_view code, SharedFormat& keep);

// Removes Unicode white space from both ends.
std::string_view trim_ws(std::string_view s);

using text::ascii_lower;
using text::ascii_upper;

}  // namespace qx::numfmt

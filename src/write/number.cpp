/*
 * Prints a double into the caller's buffer, without a terminating null.
 */
#include "write/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qx::write {

size_t write_number(char* out, double v) {
  if (std::isnan(v)) {
    std::memcpy(out, "NaN", 3);
    return 3;
  }
  // The bound keeps the cast to int64_t defined; infinities fail it and take the last line.
  if (std::fabs(v) < 1e15 && v == std::trunc(v))
    return static_cast<size_t>(std::to_chars(out, out + kNumberChars, static_cast<int64_t>(v)).ptr - out);
  return static_cast<size_t>(std::to_chars(out, out + kNumberChars, v, std::chars_format::fixed).ptr - out);
}

}  // namespace qx::write

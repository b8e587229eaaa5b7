// The printed form of the numbers a saved workbook carries: cell values, row heights, column
// widths, font sizes and tints.
#pragma once

#include <cstddef>

namespace qx::write {

// Room that every form below fits in (the longest is the positional form of 1.8e308).
inline constexpr size_t kNumberChars = 330;

// An integral value below 10^15 in magnitude as a decimal integer (negative zero as "0"); any
// other value as the shortest positional decimal that reads back to it, never with an exponent;
// "NaN", "inf" and "-inf". Returns the length written into `out`.
size_t write_number(char* out, double v);

}  // namespace qx::write

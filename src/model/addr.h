// A1 cell addresses and ranges.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qx {

inline constexpr uint32_t kMaxRows = 1048576;
inline constexpr uint32_t kMaxCols = 16384;

// Position of a sheet in the workbook's sheet list; not stable across sheet moves.
using SheetId = uint32_t;

enum class AddressError : uint8_t { Malformed, OutOfBounds };

std::string_view message(AddressError e);

struct CellRef {
  uint32_t row = 0;
  uint32_t col = 0;
  bool abs_row = false;
  bool abs_col = false;

  static Result<CellRef, AddressError> parse_a1(std::string_view text);
  std::string to_a1() const;
  // Appends the A1 text to `out`; returns the number of bytes written. `out` needs 16 bytes.
  size_t write_a1(char* out) const;

  bool operator==(const CellRef&) const = default;
};

struct CellRange {
  CellRef start;
  CellRef end;

  static CellRange single(CellRef c) { return {c, c}; }
  static Result<CellRange, AddressError> parse_a1(std::string_view text);
  std::string to_a1() const;

  bool contains(uint32_t row, uint32_t col) const {
    return row >= start.row && row <= end.row && col >= start.col && col <= end.col;
  }

  bool operator==(const CellRange&) const = default;
};

struct CellAddress {
  SheetId sheet = 0;
  CellRef cell;

  bool operator==(const CellAddress&) const = default;
};

// Diagnostic forms: "CellRef { row: 0, col: 0, abs_row: false, abs_col: false }" and so on.
std::string debug_string(const CellRef& r);
std::string debug_string(const CellRange& r);
std::string debug_string(const CellAddress& a);

namespace addr {

// Bijective base-26 letters of a 0-based column: 0 "A", 25 "Z", 26 "AA". No bound is checked.
std::string column_letters(uint32_t col);
// Writes the letters into `out` (at least 7 bytes); returns their count.
size_t write_column_letters(uint32_t col, char* out);

}  // namespace addr
}  // namespace qx

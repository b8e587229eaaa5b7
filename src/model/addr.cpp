/*
 * Converts between A1 text and zero-based row and column numbers, for one cell or a rectangle.
 * CellRange parses and prints its corners through CellRef, which prints its column with
 * write_column_letters, the inverse of the letter loop in CellRef::parse_a1. Text counts from one,
 * so parsing subtracts one and printing adds it back. Parsing enforces the grid bounds; printing
 * does not.
 */
#include "model/addr.h"

#include <algorithm>

namespace qx {

std::string_view message(AddressError e) {
  switch (e) {
    case AddressError::Malformed: return "malformed address";
    case AddressError::OutOfBounds: return "address out of sheet bounds";
  }
  return "malformed address";
}

Result<CellRef, AddressError> CellRef::parse_a1(std::string_view text) {
  const char* p = text.data();
  const char* const e = p + text.size();
  // Tested before the first read, since an empty view may hold a null pointer.
  if (p == e) return Err{AddressError::Malformed};
  CellRef r;
  if (*p == '$') {
    r.abs_col = true;
    ++p;
  }
  // A column past the grid is reported only once the whole text has proved an address, so that
  // "Data!A1" reads as malformed; n stops growing there, so no run of letters overflows it.
  uint32_t n = 0;
  const char* letters = p;
  for (; p != e && *p >= 'A' && *p <= 'Z'; ++p)
    if (n <= kMaxCols) n = n * 26 + static_cast<uint32_t>(*p - 'A' + 1);
  if (p == letters) return Err{AddressError::Malformed};
  if (p != e && *p == '$') {
    r.abs_row = true;
    ++p;
  }
  if (p == e) return Err{AddressError::Malformed};
  uint64_t row = 0;
  bool overflow = false;
  for (; p != e; ++p) {
    if (*p < '0' || *p > '9') return Err{AddressError::Malformed};
    uint64_t d = static_cast<uint64_t>(*p - '0');
    // Tests row * 10 + d against the 64-bit limit without computing it, as the product itself
    // could wrap.
    if (row > (UINT64_MAX - d) / 10) overflow = true;
    else row = row * 10 + d;
  }
  // A row too big for 64 bits is malformed, while 1048577, which fits, is out of bounds.
  if (overflow) return Err{AddressError::Malformed};
  // Refusing row 0 here keeps the subtraction below from wrapping. Leading zeros pass: "A01" is
  // A1.
  if (n > kMaxCols || row == 0 || row > kMaxRows) return Err{AddressError::OutOfBounds};
  r.row = static_cast<uint32_t>(row - 1);
  r.col = n - 1;
  return r;
}

size_t addr::write_column_letters(uint32_t col, char* out) {
  char tmp[8];
  size_t n = 0;
  // For col 27, b runs 28, 1, 0 and yields B then A, reversed below into "AB". The 64-bit b keeps
  // col + 1 from wrapping at the top of the 32-bit range.
  for (uint64_t b = uint64_t{col} + 1; b > 0; b = (b - 1) / 26) tmp[n++] = static_cast<char>('A' + (b - 1) % 26);
  for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

std::string addr::column_letters(uint32_t col) {
  char buf[8];
  return std::string(buf, write_column_letters(col, buf));
}

size_t CellRef::write_a1(char* out) const {
  char* p = out;
  if (abs_col) *p++ = '$';
  p += addr::write_column_letters(col, p);
  if (abs_row) *p++ = '$';
  char digits[10];
  size_t n = 0;
  uint32_t v = row + 1;  // 32-bit arithmetic on purpose
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = digits[--n];
  return static_cast<size_t>(p - out);
}

std::string CellRef::to_a1() const {
  // The longest text is 19 bytes: two "$", seven letters and ten digits.
  char buf[24];
  return std::string(buf, write_a1(buf));
}

Result<CellRange, AddressError> CellRange::parse_a1(std::string_view text) {
  // The first colon splits the text; a second one lands in the right half and makes it malformed.
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    CellRef c = QX_TRY(CellRef::parse_a1(text));
    return CellRange{c, c};
  }
  CellRef a = QX_TRY(CellRef::parse_a1(text.substr(0, colon)));
  CellRef b = QX_TRY(CellRef::parse_a1(text.substr(colon + 1)));
  // Rows and columns are sorted separately, as contains() needs start <= end on both axes: "B3:A5"
  // becomes A3:B5.
  CellRange r{a, b};
  r.start.row = std::min(a.row, b.row);
  r.start.col = std::min(a.col, b.col);
  r.end.row = std::max(a.row, b.row);
  r.end.col = std::max(a.col, b.col);
  return r;
}

std::string CellRange::to_a1() const {
  char buf[48];
  size_t n = start.write_a1(buf);
  // The "$" flags take part in this comparison, so A1:$A$1 prints both corners.
  if (!(start == end)) {
    buf[n++] = ':';
    n += end.write_a1(buf + n);
  }
  return std::string(buf, n);
}

static const char* flag(bool b) { return b ? "true" : "false"; }

std::string debug_string(const CellRef& r) {
  return "CellRef { row: " + std::to_string(r.row) + ", col: " + std::to_string(r.col) +
         ", abs_row: " + flag(r.abs_row) + ", abs_col: " + flag(r.abs_col) + " }";
}

std::string debug_string(const CellRange& r) {
  return "CellRange { start: " + debug_string(r.start) + ", end: " + debug_string(r.end) + " }";
}

std::string debug_string(const CellAddress& a) {
  return "CellAddress { sheet: SheetId(" + std::to_string(a.sheet) + "), cell: " + debug_string(a.cell) + " }";
}

}  // namespace qx

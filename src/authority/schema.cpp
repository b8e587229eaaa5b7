/*
 * Tells which keys a sheet map has at each schema version and builds the text keys of cell
 * entries.
 */
#include "authority/schema.h"

#include <charconv>

namespace qx::authority {

namespace {
constexpr std::string_view kKeysV3[] = {"colWidths", "contents", "merges", "name", "rowHeights", "styles"};
constexpr std::string_view kKeysV4[] = {"colWidths", "contents",   "freezePane", "merges",
                                        "name",      "rowHeights", "styles"};
constexpr std::string_view kKeysV5[] = {"colWidths", "contents",   "freezePane", "hyperlinks",
                                        "merges",    "name",       "rowHeights", "styles"};
}  // namespace

SheetKeySet sheet_keys_for_version(int64_t version) {
  // Anything up to 3, zero and negatives included, takes the oldest set; anything above 5 takes
  // the version 5 list plus the charts key.
  if (version <= 3) return {kKeysV3, std::size(kKeysV3), {}};
  if (version == 4) return {kKeysV4, std::size(kKeysV4), {}};
  if (version == 5) return {kKeysV5, std::size(kKeysV5), {}};
  return {kKeysV5, std::size(kKeysV5), kChartsKey};
}

void append_cell_key(std::string& out, uint32_t row, uint32_t col) {
  // Two ten-digit numbers and the colon take 21 characters at most. Row 12, column 3 gives "12:3".
  char buf[24];
  auto r = std::to_chars(buf, buf + 10, row);
  *r.ptr++ = ':';
  r = std::to_chars(r.ptr, buf + sizeof buf, col);
  out.append(buf, r.ptr);
}

std::string cell_key(uint32_t row, uint32_t col) {
  std::string s;
  append_cell_key(s, row, col);
  return s;
}

}  // namespace qx::authority

// The canonical text of a resolved cell format and its catalogue key, the SHA-256 of that
// text. Every peer must derive the same bytes for the same format, so the text is written
// by the stored style forms (authority/stored_format.h) and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "authority/error.h"
#include "model/styles.h"

namespace qx::authority {

struct CellFormatText {
  std::string key;   // 64 lower-case hexadecimal digits
  std::string text;  // compact JSON: font, fill, border, numberFormat, alignment
};

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Fails when the text exceeds kCatalogTextLimit, which no peer would take, naming the font or
// number format that makes it so.
Result<CellFormatText, Error> canonical_cell_format_text(const CapturedFormat& f);

// The key of the empty format, the one of a cell without a style.
const std::string& empty_cell_format_key();

// Key of cellXfs entry `index`, resolved by value. A stylesheet without cell formats still
// lets index 0 stand for the empty format (validation accepts it); any other index at or
// past the end fails with "cell style index {} is out of range".
Result<std::string, Error> base_cell_format_key(const Stylesheet& s, uint32_t index);

}  // namespace qx::authority

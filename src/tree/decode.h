// A part's stored bytes as UTF-8 text, remembering the encoding to write it back in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "opc/error.h"

namespace qx::tree {

enum class PartEncoding : uint8_t { Utf16Le, Utf16Be, Utf8 };

struct DecodedPart {
  std::string text;  // UTF-8, byte-order mark removed
  PartEncoding encoding = PartEncoding::Utf8;
  bool had_bom = false;

  bool operator==(const DecodedPart&) const = default;
};

Result<DecodedPart, PackageError> decode_part(std::string_view bytes);

// `text` (UTF-8) in `encoding`, preceded by the byte-order mark when `bom`.
std::string encode_part(std::string_view text, PartEncoding encoding, bool bom);

}  // namespace qx::tree

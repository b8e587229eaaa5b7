// Replacing byte ranges of a decoded part and writing it back in its stored encoding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "opc/error.h"
#include "tree/decode.h"

namespace qx::tree {

struct Replacement {
  enum class Kind : uint8_t {
    Text,    // character data, escaped when applied
    Markup,  // inserted as given
  };
  Kind kind = Kind::Text;
  std::string text;

  static Replacement chars(std::string t) { return {Kind::Text, std::move(t)}; }
  static Replacement markup(std::string t) { return {Kind::Markup, std::move(t)}; }
  bool operator==(const Replacement&) const = default;
};

// Replaces text[start, end); start == end inserts.
struct RewriteSpan {
  uint64_t start = 0;
  uint64_t end = 0;
  Replacement replacement;

  bool operator==(const RewriteSpan&) const = default;
};

// `spans` sorted by start, none starting before the previous one's end.
Result<std::string, PackageError> apply_rewrites(const DecodedPart& part, std::span<const RewriteSpan> spans);

// Text as element content: "&", "<", ">" and CR as references; characters XML cannot carry fail.
Result<std::string, PackageError> escape_rewrite_text(std::string_view text);

}  // namespace qx::tree

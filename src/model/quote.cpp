/*
 * Turns text into a quoted, escaped form by decoding it one code point at a time with ICU and
 * copying, escaping or replacing each.
 */
#include "model/quote.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

#include "base/text.h"

namespace qx {
namespace {

bool printable(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string debug_quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    // U8_NEXT gives a negative value for ill-formed bytes and has already moved i past them, so
    // the loop goes on.
    if (c < 0) {
      out += "\xEF\xBF\xBD";  // not UTF-8; Python texts never get here
    } else if (printable(c)) {
      out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    }
  }
  out += '"';
  return out;
}

std::string quote_input(std::string_view s) {
  // Cuts before quoting, so no escape is split and the added backslashes do not count as shown
  // text; the mark follows the closing quote.
  return debug_quote(s.substr(0, text::shown_bytes(s))) + text::cut_mark(s);
}

}  // namespace qx

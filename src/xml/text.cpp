/*
 * Replaces XML references with the characters they stand for. unescape copies the stretches
 * between references and passes each name to append_reference, while unescaped skips the copy when
 * there is nothing to replace.
 */
#include "xml/text.h"

#include <cstring>

#include "base/text.h"

namespace qx::xml {

namespace {

// XML 1.0 Char production.
bool is_xml_char(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

bool append_reference(std::string_view name, std::string& out) {
  if (name.size() >= 2 && name[0] == '#') {
    bool hex = name[1] == 'x';
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    uint32_t cp = 0;
    for (char c : digits) {
      uint32_t d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      // For #x41 this gives 4, then 4 * 16 + 1 = 65, the letter A. Checking the limit after each
      // digit keeps the next product within 32 bits, however many digits follow.
      cp = cp * (hex ? 16 : 10) + d;
      if (cp > 0x10FFFF) return false;
    }
    if (!is_xml_char(cp)) return false;
    text::append_utf8(out, cp);
    return true;
  }
  char c;
  if (name == "lt") c = '<';
  else if (name == "gt") c = '>';
  else if (name == "amp") c = '&';
  else if (name == "apos") c = '\'';
  else if (name == "quot") c = '"';
  else return false;
  out.push_back(c);
  return true;
}

// Error offsets count from the start of raw, not of the document. On failure, out keeps the text
// appended so far.
Result<void, Error> unescape(std::string_view raw, std::string& out) {
  size_t pos = 0;
  while (pos < raw.size()) {
    const void* amp = std::memchr(raw.data() + pos, '&', raw.size() - pos);
    if (!amp) {
      out.append(raw.substr(pos));
      break;
    }
    size_t at = static_cast<const char*>(amp) - raw.data();
    out.append(raw.substr(pos, at - pos));
    size_t semi = raw.find(';', at + 1);
    if (semi == std::string_view::npos || semi == at + 1)
      return Err{Error{ErrorKind::BadReference, at, std::string(raw.substr(at, 16))}};
    std::string_view name = raw.substr(at + 1, semi - at - 1);
    // Such a byte means the semicolon found belongs to later text, as in "a & b;", so this is a
    // bad reference, not an unknown entity.
    for (char c : name)
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '&' || c == '<' || c == '"' || c == '\'')
        return Err{Error{ErrorKind::BadReference, at, std::string(raw.substr(at, 16))}};
    if (!append_reference(name, out))
      return Err{Error{ErrorKind::UnknownEntity, at, text::shown(name)}};
    pos = semi + 1;
  }
  return {};
}

Result<std::string_view, Error> unescaped(std::string_view raw, std::string& scratch) {
  // An empty view may have a null data pointer, which memchr must not get. A result in scratch
  // lasts only until scratch changes.
  if (raw.empty() || std::memchr(raw.data(), '&', raw.size()) == nullptr) return raw;
  scratch.clear();
  QX_CHECK(unescape(raw, scratch));
  return std::string_view(scratch);
}

}  // namespace qx::xml

#include "xml/writer.h"

#include <array>
#include <charconv>

namespace qx::xml {

namespace {

// 1 for a byte that needs a look: the five markup characters, control characters, and 0xEF,
// the lead byte of U+FFFE and U+FFFF. Tab and line feed are 0 in the text table.
constexpr std::array<uint8_t, 256> make_table(bool attribute) {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  if (!attribute) t['\t'] = t['\n'] = 0;
  for (unsigned char c : std::string_view("&<>\"'")) t[c] = 1;
  t[0xEF] = 1;
  return t;
}

constexpr auto kText = make_table(false);
constexpr auto kAttribute = make_table(true);

void append_x_escape(std::string& out, uint32_t cp) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char e[7] = {'_', 'x', kHex[(cp >> 12) & 15], kHex[(cp >> 8) & 15], kHex[(cp >> 4) & 15], kHex[cp & 15], '_'};
  out.append(e, sizeof e);
}

template <const std::array<uint8_t, 256>& Table>
void append_escaped(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    if (!Table[c]) continue;
    if (c == 0xEF) {
      // U+FFFE and U+FFFF are EF BF BE and EF BF BF; every other EF sequence is a plain character.
      if (i + 2 >= n || p[i + 1] != 0xBF || (p[i + 2] != 0xBE && p[i + 2] != 0xBF)) continue;
      out.append(s.data() + run, i - run);
      append_x_escape(out, p[i + 2] == 0xBE ? 0xFFFE : 0xFFFF);
      i += 2;
      run = i + 1;
      continue;
    }
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: append_x_escape(out, c);
    }
  }
  out.append(s.data() + run, n - run);
}

}  // namespace

void append_text(std::string& out, std::string_view text) { append_escaped<kText>(out, text); }

void append_attribute(std::string& out, std::string_view value) { append_escaped<kAttribute>(out, value); }

namespace {

// `append` over the pieces of `text`, with "_x005F_" written for the underscore of each literal
// "_xHHHH_".
template <class Append>
void append_protected(std::string& out, std::string_view text, Append append) {
  auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  size_t run = 0;
  for (size_t at = text.find("_x"); at != std::string_view::npos; at = text.find("_x", at + 1)) {
    if (at + 6 >= text.size() || text[at + 6] != '_' || !is_hex(text[at + 2]) || !is_hex(text[at + 3]) ||
        !is_hex(text[at + 4]) || !is_hex(text[at + 5]))
      continue;
    append(out, text.substr(run, at - run));
    out += "_x005F_";
    run = at + 1;
  }
  append(out, text.substr(run));
}

}  // namespace

void append_cell_text(std::string& out, std::string_view text) { append_protected(out, text, append_text); }

void append_cell_attribute(std::string& out, std::string_view text) { append_protected(out, text, append_attribute); }

void Writer::attr(std::string_view name, uint64_t value) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, value);
  buf_ += ' ';
  buf_ += name;
  buf_ += "=\"";
  buf_.append(digits, r.ptr);
  buf_ += '"';
}

}  // namespace qx::xml

// Small byte-level text helpers shared by the readers, the formula language and the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::text {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// `s` with ASCII letters lowered; other bytes as they stand.
inline std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline std::string ascii_uppered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// Equal when the lengths match and the bytes match with ASCII letters folded; other bytes exactly.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Appends the UTF-8 form of a code point (callers pass valid scalar values).
inline void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

inline bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Length of the valid UTF-8 sequence at s[i]: positive when valid, otherwise minus the length
// of the invalid prefix (Unicode's maximal subpart), 0 when the text ends inside a sequence.
inline int utf8_sequence_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  int len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) len = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) len = 3;
  else if (c == 0xED) len = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) len = 3;
  else if (c == 0xF0) len = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) len = 4, hi = 0x8F;
  else return -1;
  for (int k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char x = b(i + k);
    if (x < (k == 1 ? lo : 0x80) || x > (k == 1 ? hi : 0xBF)) return -k;
  }
  return len;
}

inline bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const int n = utf8_sequence_at(s, i);
    if (n <= 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

// `s` with every invalid UTF-8 sequence (each maximal subpart) replaced by one U+FFFD.
inline std::string lossy_utf8(std::string_view s) {
  if (is_ascii(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const int n = utf8_sequence_at(s, i);
    if (n > 0) {
      out.append(s.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      i += n == 0 ? s.size() - i : static_cast<size_t>(-n);
    }
  }
  return out;
}

// Messages show at most this many characters of an input, so that a hostile text of any
// length gives a short message.
inline constexpr size_t kShownChars = 200;

// The length of the character at s[i]: a valid UTF-8 sequence, or an invalid subpart of one.
inline size_t char_bytes_at(std::string_view s, size_t i) {
  const int n = utf8_sequence_at(s, i);
  return n > 0 ? static_cast<size_t>(n) : n == 0 ? s.size() - i : static_cast<size_t>(-n);
}

// The bytes of `s` a message shows: all of it when it has at most kShownChars characters,
// otherwise its first kShownChars characters.
inline size_t shown_bytes(std::string_view s) {
  size_t i = 0;
  for (size_t chars = 0; i < s.size() && chars < kShownChars; ++chars) i += char_bytes_at(s, i);
  return i;
}

// What follows the shown part of `s`: nothing when `s` is shown whole, otherwise a mark that
// it was cut and how long it was.
inline std::string cut_mark(std::string_view s) {
  if (shown_bytes(s) == s.size()) return {};
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++chars) i += char_bytes_at(s, i);
  return "\xE2\x80\xA6 (cut from " + std::to_string(chars) + " characters)";
}

// `s` as a message shows it unquoted: whole, or cut with the mark.
inline std::string shown(std::string_view s) {
  return std::string(s.substr(0, shown_bytes(s))) + cut_mark(s);
}

}  // namespace qx::text

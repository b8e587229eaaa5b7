/*
 * Decodes UTF-8 text character by character and estimates how wide it will be drawn. next_scalar
 * is the base: counting, trimming, cutting, measuring and wrapping step through the text with it,
 * so they agree on what a character is and do not split a valid one. The three width functions
 * differ in their source of advances but share one formula for spacing. Functions that return
 * pieces of text return views into the caller's string, which must outlive them.
 */
#include "geometry/text.h"

#include <algorithm>
#include <cmath>

#include "font/face.h"

namespace qx::geometry {

namespace {

// Advances of the code points 32 to 126 in thousandths of an em.
constexpr uint16_t kAdvances[95] = {
    226, 326, 401, 498, 507, 715, 682, 220, 303, 303, 498, 498, 250, 306, 252, 386,  //
    507, 507, 507, 507, 507, 507, 507, 507, 507, 507, 268, 268, 498, 498, 498, 464,  //
    894, 578, 544, 533, 615, 488, 460, 631, 623, 252, 319, 520, 420, 855, 646, 662,  //
    516, 673, 543, 460, 488, 642, 568, 890, 519, 488, 468, 306, 386, 306, 498, 498,  //
    291, 479, 526, 423, 526, 498, 305, 470, 526, 230, 240, 454, 230, 799, 526, 528,  //
    526, 526, 348, 391, 335, 526, 452, 715, 433, 452, 395, 314, 460, 314, 498};

bool is_wide(uint32_t c) {
  static constexpr uint32_t kRanges[][2] = {{0x1100, 0x115F}, {0x2E80, 0xA4CF}, {0xAC00, 0xD7A3},
                                            {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
                                            {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD}};
  for (const auto& r : kRanges)
    if (c >= r[0] && c <= r[1]) return true;
  return false;
}

double advance_em(uint32_t c) {
  // Narrow glyphs are raised to half an em: "i" has 230 in the table but counts as 0.5, while "W"
  // with 890 counts as 0.89.
  if (c >= 32 && c <= 126) return std::max(kAdvances[c - 32] / 1000.0, 0.5);
  return is_wide(c) ? 1.0 : 0.5;
}

double spaced(size_t n, double spacing, double glyphs) {
  // Spacing falls between characters, so n of them have n - 1 gaps. The test on n keeps the
  // unsigned subtraction from wrapping for an empty text, and strongly negative spacing stops at
  // 0.
  return std::max(0.0, static_cast<double>(n > 0 ? n - 1 : 0) * spacing + glyphs);
}

}  // namespace

// The caller must keep i below the text's size, as the first byte is read unchecked. Each call
// moves i by at least one, so loops over a text end.
uint32_t next_scalar(std::string_view s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return ++i, c;
  const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  // A stray continuation byte or a sequence cut off by the end of the text uses up one byte only.
  if (len == 0 || i + len > s.size()) return ++i, 0xFFFD;
  // Keeps the payload bits of the lead byte: 5, 4 or 3 for lengths 2, 3 and 4. The bytes C3 A9
  // give 3, then 3 * 64 + 0x29 = 0xE9.
  uint32_t cp = c & (0x3Fu >> (len - 1));
  for (size_t k = 1; k < len; ++k) {
    // Only the lead byte is skipped, so the byte that broke the sequence is read afresh by the
    // next call.
    if ((b(i + k) & 0xC0) != 0x80) return ++i, 0xFFFD;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  i += len;
  return cp;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) next_scalar(s, i);
  return n;
}

// No-break spaces such as 0xA0 are included, so trimming removes them and wrapping may break after
// them.
bool is_white_space(uint32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t i = start;
    if (!is_white_space(next_scalar(s, i))) break;
    start = i;
  }
  size_t end = start;  // one past the last character that is not white space
  // Scans forwards to the end, because characters differ in length and next_scalar cannot step
  // back.
  for (size_t i = start; i < s.size();)
    if (!is_white_space(next_scalar(s, i))) end = i;
  return s.substr(start, end - start);
}

std::string_view cut_text(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) next_scalar(s, i);
  return s.substr(0, i);
}

// A trailing line feed yields a last empty piece, and an empty text yields one empty piece.
// Carriage returns stay in the pieces.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t at = s.find('\n');
    if (at == std::string_view::npos) break;
    out.push_back(s.substr(0, at));
    s.remove_prefix(at + 1);
  }
  out.push_back(s);
  return out;
}

double uniform_width(std::string_view s, double size, double spacing) {
  const size_t n = char_count(s);
  return spaced(n, spacing, 0.5 * static_cast<double>(n) * size);
}

double advance_width(std::string_view s, double size, double spacing) {
  size_t n = 0;
  double em = 0;
  for (size_t i = 0; i < s.size(); ++n) em += advance_em(next_scalar(s, i));
  return spaced(n, spacing, size * em);
}

double label_width(std::string_view s, double size, double spacing) {
  // The face's advance is in font units; dividing by units_per_em turns it into ems, which size
  // then scales.
  const double em = static_cast<double>(font::nominal_advance(s)) / font::metrics().units_per_em;
  return spaced(char_count(s), spacing, size * em);
}

// Breaks greedily: each line takes as many characters as fit, then retreats to just after the last
// white space among them. At size 10 without spacing a width of 30 holds 6 characters, so "abcd
// efgh" first takes "abcd e", retreats to "abcd " and leaves "efgh" for the second line. Text
// beyond the cut is dropped.
std::vector<std::string_view> wrap_text(std::string_view text, double max_width, double size, double spacing) {
  const std::string_view t = cut_text(text);
  // Byte offset of every character of t, and one past the end.
  std::vector<size_t> at;
  // Runs parallel to the offsets, one flag per character, so the search for a break needs no
  // second decoding.
  std::vector<bool> space;
  for (size_t i = 0; i < t.size();) {
    at.push_back(i);
    space.push_back(is_white_space(next_scalar(t, i)));
  }
  const size_t n = at.size();
  at.push_back(t.size());
  auto width = [&](size_t chars) {
    return spaced(chars, spacing, 0.5 * static_cast<double>(chars) * size);
  };
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < n) {
    const size_t left = n - start;
    if (!(width(left) > max_width)) {
      lines.push_back(t.substr(at[start]));
      return lines;
    }
    // Starts at 1, so a line takes a character even when none fits and the outer loop ends.
    size_t k = 1;
    while (k < left && !(width(k + 1) > max_width)) ++k;
    // Without white space in reach the word is split at k. Otherwise the white space stays at the
    // end of its line, and the lines together still cover all of t.
    size_t len = k;
    for (size_t j = k; j-- > 0;)
      if (space[start + j]) {
        len = j + 1;
        break;
      }
    lines.push_back(t.substr(at[start], at[start + len] - at[start]));
    start += len;
  }
  if (lines.empty()) lines.push_back(t.substr(0, 0));
  return lines;
}

}  // namespace qx::geometry

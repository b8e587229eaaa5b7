/*
 * Turns attribute text from spreadsheet XML into typed values: flags, numbers, cell references,
 * error codes, unescaped strings and hyperlinks. Unusable scalar text does not fail the read; it
 * becomes none, false, zero or the caller's fallback. The functions that return a Result pass on
 * errors from fetching an attribute, and read_hyperlink adds one of its own for a bad range.
 * parse_f64 sits under the floating-point readers, and one escape decoder serves both text
 * functions.
 */
#include "read/attrs.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "read/stream.h"
#include "read/theme.h"
#include "read/worksheet.h"
#include "base/text.h"

namespace qx::read {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The match is exact, so "TRUE" and an absent attribute are both false.
bool take_bool(std::optional<std::string> text) {
  return text && (*text == "1" || *text == "on" || *text == "true");
}

std::optional<double> attribute_f64(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return parse_f64(*text);
}

// Checks the whole grammar by hand before converting, so surrounding spaces or trailing characters
// give none. The sign is taken off first because std::from_chars accepts no leading plus, and it
// is put back at the end.
std::optional<double> parse_f64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (text::ascii_iequals(s, "inf") || text::ascii_iequals(s, "infinity"))
    return negative ? -HUGE_VAL : HUGE_VAL;
  if (text::ascii_iequals(s, "nan")) return negative ? -std::nan("") : std::nan("");
  // digits [. digits] | . digits, then an optional exponent.
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i])) ++i, ++frac_digits;
  }
  // At least one digit on either side of the point: "5." and ".5" pass, "." and "e5" do not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const bool exponent = i < s.size() && (s[i] == 'e' || s[i] == 'E');
  if (exponent) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_start = i;
    while (i < s.size() && digit(s[i])) ++i;
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
    if (i == exp_start) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  if (!exponent && int_digits + frac_digits <= 15) {
    // Fewer than 2^53 in the digits and an exact power of ten: one division rounds correctly.
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // "12.5" gives m = 125 with one fraction digit, and 125 / 10 = 12.5. Leading zeros count
    // towards the 15 digits too, which merely sends some short values down the slower path.
    uint64_t m = 0;
    for (char c : s)
      if (c != '.') m = m * 10 + static_cast<uint64_t>(c - '0');
    double v = static_cast<double>(m) / kPow10[frac_digits];
    return negative ? -v : v;
  }
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: infinity or zero by the decimal magnitude, as a correctly
    // rounded parse gives.
    size_t e = s.find_first_of("eE");
    std::string_view mantissa = s.substr(0, e);
    int64_t exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view digits = s.substr(e + 1);
      bool neg = !digits.empty() && digits[0] == '-';
      if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
      // The cap keeps a very long exponent from overflowing int64_t; by then only its sign still
      // matters against the mantissa's length.
      for (char c : digits) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t{1} << 40);
      if (neg) exponent = -exponent;
    }
    size_t dot = std::min(mantissa.find('.'), mantissa.size());
    size_t first = mantissa.find_first_of("123456789");
    // Place of the first nonzero digit relative to the point. "12e400" gives 2, and 2 + 400 is
    // positive, so infinity; "0.001e-400" gives -(4 - 1 - 1) = -2, and the sum of -402 means zero.
    // A mantissa of zeros alone is in range and does not get here.
    int64_t magnitude = first < dot ? static_cast<int64_t>(dot - first) : -static_cast<int64_t>(first - dot - 1);
    v = magnitude + exponent > 0 ? HUGE_VAL : 0.0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

uint32_t attribute_clamped_u32(std::optional<std::string> text, uint32_t limit) {
  auto v = attribute_f64(std::move(text));
  // Not a whole number, negative, NaN or infinite: all give 0, so infinity is not clamped to the
  // limit. "1e2" is accepted as 100.
  if (!v || std::isnan(*v) || std::isinf(*v) || *v < 0 || std::trunc(*v) != *v) return 0;
  double capped = std::min({*v, static_cast<double>(limit), 4294967295.0});
  return static_cast<uint32_t>(capped);
}

std::optional<CellRef> attribute_cell_ref(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  auto r = CellRef::parse_a1(*text);
  if (!r.ok()) return std::nullopt;
  return *r;
}

std::optional<uint32_t> parse_trimmed_u32(std::string_view text) { return parse_u32(trim_unicode_space(text)); }

Result<uint32_t, PackageError> attribute_u32_or(const xml::Event& tag, std::string_view name, uint32_t fallback) {
  auto text = QX_TRY(attribute(tag, name));
  if (!text) return fallback;
  // Text that is no number gives the fallback just as a missing attribute does; only a failure to
  // read the attribute is passed up.
  return parse_trimmed_u32(*text).value_or(fallback);
}

std::optional<std::string> empty_text_is_none(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<ErrorCode> error_code_from_text(std::string_view text) {
  // The cast relies on the codes being numbered from 0 to kErrorCodeCount - 1 without gaps.
  for (int i = 0; i < kErrorCodeCount; ++i)
    if (text == error_text(static_cast<ErrorCode>(i))) return static_cast<ErrorCode>(i);
  return std::nullopt;
}

namespace {

// The code unit of an escape "_xHHHH_" at `i` (an upper-case X as well when `either_case`).
std::optional<uint32_t> escape_at(std::string_view text, size_t i, bool either_case) {
  // An escape takes seven characters, `i` to `i + 6`. The length test comes first, which also lets
  // the caller ask about a position past the end.
  if (i + 6 >= text.size() || text[i] != '_' || text[i + 6] != '_') return std::nullopt;
  if (text[i + 1] != 'x' && !(either_case && text[i + 1] == 'X')) return std::nullopt;
  uint32_t cp = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int h = hex_value(text[i + k]);
    if (h < 0) return std::nullopt;
    cp = cp * 16 + static_cast<uint32_t>(h);
  }
  return cp;
}

// A quick test that spares ordinary text the decoding pass; a hit does not prove that a full
// escape is there.
bool may_hold_escape(std::string_view text, bool either_case) {
  return text.find("_x") != std::string_view::npos || (either_case && text.find("_X") != std::string_view::npos);
}

void decode_escapes_into(std::string& out, std::string_view text, bool either_case) {
  for (size_t i = 0; i < text.size();) {
    if (auto cp = escape_at(text, i, either_case)) {
      if (*cp >= 0xD800 && *cp <= 0xDBFF) {
        // A pair of escaped surrogates is one character; a lone surrogate stays as written.
        if (auto low = escape_at(text, i + 7, either_case); low && *low >= 0xDC00 && *low <= 0xDFFF) {
          // "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Both escapes, 14
          // characters, are consumed.
          text::append_utf8(out, 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00));
          i += 14;
          continue;
        }
      } else if (*cp < 0xDC00 || *cp > 0xDFFF) {
        text::append_utf8(out, *cp);
        // Decoded output is not scanned again, so an escaped underscore protects what follows:
        // "_x005F_x000D_" becomes the literal text "_x000D_".
        i += 7;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
}

}  // namespace

std::string decode_escaped_text(std::string_view text) {
  if (!may_hold_escape(text, true)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  decode_escapes_into(out, text, true);
  return out;
}

void decode_cell_text_escapes(std::string& text, size_t from) {
  // Text before `from` stays untouched. Running this twice over the same part would be wrong, as a
  // literal "_x000D_" left by the first pass would become a carriage return.
  const std::string_view tail = std::string_view(text).substr(from);
  if (!may_hold_escape(tail, false)) return;
  std::string decoded;
  decoded.reserve(tail.size());
  decode_escapes_into(decoded, tail, false);
  // `tail` views the string being replaced, so the result is built apart and the view is not used
  // after this.
  text.replace(from, std::string::npos, decoded);
}

Result<std::optional<Hyperlink>, PackageError> read_hyperlink(const xml::Event& tag, const RelationshipMap& rels) {
  auto ref = QX_TRY(attribute(tag, "ref"));
  if (!ref) return std::optional<Hyperlink>();
  auto range = CellRange::parse_a1(*ref);
  if (!range.ok()) return Err{PackageError::malformed("bad hyperlink ref", *ref)};
  Hyperlink link{*range, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  if (auto id = QX_TRY(attribute(tag, "id"))) {
    auto it = rels.find(*id);
    // The id counts only if it leads to an external relationship of hyperlink type; otherwise it
    // is ignored, and the link can still stand on its location.
    if (it != rels.end() && it->second.external && it->second.type && it->second.type->ends_with("/hyperlink"))
      link.external_target = it->second.target;
  }
  link.location = empty_text_is_none(QX_TRY(attribute(tag, "location")));
  // With neither an outside target nor a place in the workbook there is nothing to link to, so the
  // element is dropped without an error.
  if (!link.external_target && !link.location) return std::optional<Hyperlink>();
  link.tooltip = QX_TRY(attribute(tag, "tooltip"));
  link.display = QX_TRY(attribute(tag, "display"));
  return std::optional<Hyperlink>(std::move(link));
}

void push_hyperlink(std::vector<Hyperlink>& list, Hyperlink link) { list.push_back(std::move(link)); }

}  // namespace qx::read

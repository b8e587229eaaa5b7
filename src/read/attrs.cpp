#include "read/attrs.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "read/stream.h"
#include "base/text.h"

namespace qx::read {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

bool equals_nocase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Unicode White_Space.
bool is_unicode_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Decodes the UTF-8 sequence starting at s[i]; returns its length. A byte that does not begin a
// complete sequence is one U+FFFD.
size_t decode_at(std::string_view s, size_t i, uint32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  cp = c;
  if (c < 0x80) return 1;
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  cp = 0xFFFD;
  if (len == 0 || i + len > s.size()) return 1;
  uint32_t v = c & (0x3F >> (len - 1));
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 1;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  cp = v;
  return len;
}

std::string_view trim_unicode(std::string_view s) {
  for (;;) {
    if (s.empty()) return s;
    uint32_t cp;
    size_t n = decode_at(s, 0, cp);
    if (!is_unicode_space(cp)) break;
    s.remove_prefix(n);
  }
  for (;;) {
    if (s.empty()) return s;
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    uint32_t cp;
    size_t n = decode_at(s, start, cp);
    if (start + n != s.size() || !is_unicode_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool take_bool(std::optional<std::string> text) {
  return text && (*text == "1" || *text == "on" || *text == "true");
}

std::optional<double> attribute_f64(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (equals_nocase(s, "inf") || equals_nocase(s, "infinity"))
    return negative ? -HUGE_VAL : HUGE_VAL;
  if (equals_nocase(s, "nan")) return negative ? -std::nan("") : std::nan("");
  // digits [. digits] | . digits, then an optional exponent.
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_start = i;
    while (i < s.size() && digit(s[i])) ++i;
    if (i == exp_start) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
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
      for (char c : digits) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t{1} << 40);
      if (neg) exponent = -exponent;
    }
    size_t dot = std::min(mantissa.find('.'), mantissa.size());
    size_t first = mantissa.find_first_of("123456789");
    int64_t magnitude = first < dot ? static_cast<int64_t>(dot - first) : -static_cast<int64_t>(first - dot - 1);
    v = magnitude + exponent > 0 ? HUGE_VAL : 0.0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

uint32_t attribute_clamped_u32(std::optional<std::string> text, uint32_t limit) {
  auto v = attribute_f64(std::move(text));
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

std::optional<uint32_t> parse_trimmed_u32(std::string_view text) {
  std::string_view s = trim_unicode(text);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (!digit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

Result<uint32_t, PackageError> attribute_u32_or(const xml::Event& tag, std::string_view name, uint32_t fallback) {
  auto text = QX_TRY(attribute(tag, name));
  if (!text) return fallback;
  return parse_trimmed_u32(*text).value_or(fallback);
}

std::optional<std::string> empty_text_is_none(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<ErrorCode> error_code_from_text(std::string_view text) {
  for (int i = 0; i < kErrorCodeCount; ++i)
    if (text == error_text(static_cast<ErrorCode>(i))) return static_cast<ErrorCode>(i);
  return std::nullopt;
}

std::string decode_escaped_text(std::string_view text) {
  if (text.find("_x") == std::string_view::npos && text.find("_X") == std::string_view::npos)
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '_' && i + 6 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') && text[i + 6] == '_') {
      int cp = 0;
      bool hex = true;
      for (size_t k = 2; k < 6 && hex; ++k) {
        int h = hex_value(text[i + k]);
        hex = h >= 0;
        cp = cp * 16 + h;
      }
      if (hex && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        text::append_utf8(out, static_cast<uint32_t>(cp));
        i += 7;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

Result<std::optional<Hyperlink>, PackageError> read_hyperlink(const xml::Event& tag, const RelationshipMap& rels) {
  auto ref = QX_TRY(attribute(tag, "ref"));
  if (!ref) return std::optional<Hyperlink>();
  auto range = CellRange::parse_a1(*ref);
  if (!range.ok()) return Err{PackageError::malformed("bad hyperlink ref", *ref)};
  Hyperlink link{*range, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  if (auto id = QX_TRY(attribute(tag, "id"))) {
    auto it = rels.find(*id);
    if (it != rels.end() && it->second.external && it->second.type && it->second.type->ends_with("/hyperlink"))
      link.external_target = it->second.target;
  }
  link.location = empty_text_is_none(QX_TRY(attribute(tag, "location")));
  if (!link.external_target && !link.location) return std::optional<Hyperlink>();
  link.tooltip = QX_TRY(attribute(tag, "tooltip"));
  link.display = QX_TRY(attribute(tag, "display"));
  return std::optional<Hyperlink>(std::move(link));
}

void push_hyperlink(std::vector<Hyperlink>& list, Hyperlink link) { list.push_back(std::move(link)); }

}  // namespace qx::read

/*
 * Turns numbers into label text, either by a number format code or by a plain short form. A code
 * is split into sections, one is chosen by the value's sign, its brackets are resolved, and its
 * literals are separated from its digit placeholders before the digits are rounded and padded. A
 * code that cannot be drawn yields no value, which the callers take as the signal to use the plain
 * form. Label fields go through the same two routes, with percentages formatted from a share of
 * the total.
 */
#include "geometry/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/text.h"
#include "geometry/points.h"
#include "geometry/text.h"

namespace qx::geometry {

namespace {

constexpr int kMaxDecimals = 9;
// Bounds the zero padding that a long run of '0' placeholders can ask for.
constexpr size_t kMaxIntegerWidth = 65535;

// Fixed notation rounded from the exact value, ties to even; "-" for every negative value.
std::string fixed(double v, int decimals) {
  // The largest double has 309 integer digits, so sign, point and up to 9 decimals fit.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

// The byte length of the character at s[i].
size_t char_len(std::string_view s, size_t i) {
  size_t j = i;
  next_scalar(s, j);
  return j - i;
}

// A semicolon inside quotes or right after '\\', '_' or '*' does not split, so 0;"a;b" has two
// sections. At least one section is always returned, even for an empty code, so the first may be
// indexed without a check.
std::vector<std::string_view> split_sections(std::string_view code) {
  std::vector<std::string_view> out;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < code.size();) {
    const char c = code[i];
    if (c == '"') {
      quoted = !quoted;
      ++i;
    } else if (!quoted && (c == '\\' || c == '_' || c == '*')) {
      ++i;
      if (i < code.size()) i += char_len(code, i);
    } else if (!quoted && c == ';') {
      out.push_back(code.substr(start, i - start));
      start = ++i;
    } else {
      i += char_len(code, i);
    }
  }
  out.push_back(code.substr(start));
  return out;
}

bool is_colour_word(std::string_view s) {
  for (std::string_view w : {"black", "blue", "cyan", "green", "magenta", "red", "white", "yellow"})
    if (text::ascii_iequals(s, w)) return true;
  // Any word that starts with "color" passes, such as Color3. Colour brackets are dropped from the
  // text.
  return s.size() >= 5 && text::ascii_iequals(s.substr(0, 5), "color");
}

// The section with its brackets resolved; none for a bracket that cannot be drawn.
std::optional<std::string> resolve_brackets(std::string_view section) {
  std::string out;
  for (;;) {
    const size_t open = section.find('[');
    if (open == std::string_view::npos) break;
    out += section.substr(0, open);
    const size_t close = section.find(']', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view content = section.substr(open + 1, close - open - 1);
    if (content.starts_with('$')) {
      std::string_view symbol = content.substr(1);
      // Only the part before the '-' is shown: [$€-407] becomes an escaped €. The escape on each
      // character makes the later passes treat it as a literal.
      symbol = symbol.substr(0, symbol.find('-'));
      for (size_t i = 0; i < symbol.size();) {
        const size_t n = char_len(symbol, i);
        out += '\\';
        out += symbol.substr(i, n);
        i += n;
      }
    } else if (!is_colour_word(content)) {
      return std::nullopt;
    }
    section.remove_prefix(close + 1);
  }
  out += section;
  return out;
}

// Letters of date, time and exponent codes make the whole section undrawable, and the caller falls
// back.
bool refused(std::string_view s) {
  for (char c : s)
    if (c == 'E' || c == 'e' || c == 'd' || c == 'h' || c == 's' || c == 'y') return true;
  return s.find("m/") != std::string_view::npos;
}

// The digit placeholders of the section and its first point.
std::string digit_pattern(std::string_view s) {
  std::string out;
  bool point = false;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '"') {
      const size_t close = s.find('"', i + 1);
      i = close == std::string_view::npos ? s.size() : close + 1;
      continue;
    }
    if (c == '\\' || c == '*' || c == '_') {
      ++i;
      if (i < s.size()) i += char_len(s, i);
      continue;
    }
    if (c == '#' || c == '0' || c == '?') out += c;
    if (c == '.' && !point) out += c, point = true;
    i += char_len(s, i);
  }
  return out;
}

}  // namespace

std::string number_text(double value) {
  // 123.7 gives 124, 12.345 gives 12.3 and 12.005 gives 12.
  const bool whole = std::fabs(value) >= 100 || std::fabs(value - std::trunc(value)) < 0.01;
  return fixed(value, whole ? 0 : 1);
}

std::string formatted_number(double value, std::optional<std::string_view> code) {
  if (code)
    if (auto text = format_with_code(value, *code)) return std::move(*text);
  return number_text(value);
}

std::string percent_text(double fraction) {
  double y = fraction * 100;
  // Removes floating-point noise: 0.29 * 100 comes out just below 29 and would print as 29.0%.
  if (std::fabs(y - std::round(y)) < 1e-6) y = std::round(y);
  return number_text(y) + "%";
}

// Literals before the first placeholder go in front of the number and all later ones behind it,
// even those between digits. A percent sign also ends the front part but is not copied, as
// format_with_code appends it.
std::pair<std::string, std::string> split_literals(std::string_view s) {
  std::string before, after;
  std::string* current = &before;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '"') {
      const size_t close = s.find('"', i + 1);
      const size_t end = close == std::string_view::npos ? s.size() : close;
      *current += s.substr(i + 1, end - i - 1);
      i = close == std::string_view::npos ? s.size() : close + 1;
    } else if (c == '#' || c == '%' || c == ',' || c == '.' || c == '0' || c == '?') {
      current = &after;
      ++i;
    } else if (c == '*' || c == '_') {
      // The character after '*' or '_' only directs filling or spacing, so it is skipped with it.
      ++i;
      if (i < s.size()) i += char_len(s, i);
    } else if (c == '\\') {
      ++i;
      if (i < s.size()) {
        const size_t n = char_len(s, i);
        *current += s.substr(i, n);
        i += n;
      }
    } else {
      const size_t n = char_len(s, i);
      *current += s.substr(i, n);
      i += n;
    }
  }
  return {std::move(before), std::move(after)};
}

// Expects a number without a sign: in "-123" the minus would count as a digit and give "-,123".
// 1234567.5 becomes 1,234,567.5.
std::string group_thousands(std::string_view number) {
  const size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  std::string out;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  if (point != std::string_view::npos) out += number.substr(point);
  return out;
}

std::optional<std::string> format_with_code(double value, std::string_view code) {
  if (!std::isfinite(value) || code.empty()) return std::nullopt;
  const std::vector<std::string_view> sections = split_sections(code);
  size_t chosen = 0;
  bool auto_minus = true;
  if (sections.size() >= 2 && value < 0) {
    chosen = 1;
    // A section of its own for negatives shows the sign in its own way, such as by parentheses, so
    // no minus is added.
    auto_minus = false;
  } else if (sections.size() >= 3 && value == 0) {
    chosen = 2;
  }
  const std::string_view section = sections[chosen];
  if (section.size() == 7 && text::ascii_iequals(section, "general")) return number_text(value);
  const std::optional<std::string> resolved = resolve_brackets(section);
  if (!resolved || refused(*resolved)) return std::nullopt;
  const std::string& s = *resolved;
  auto [before, after] = split_literals(s);
  // Without placeholders the value itself is not shown, only the section's text.
  if (s.find_first_of("#0?") == std::string::npos) return before + after;

  const std::string pattern = digit_pattern(s);
  const size_t pattern_point = pattern.find('.');
  const size_t after_point = pattern_point == std::string::npos ? 0 : pattern.size() - pattern_point - 1;
  const int decimals = static_cast<int>(std::min<size_t>(after_point, kMaxDecimals));
  const bool percent = s.find('%') != std::string::npos;
  const double scaled = percent ? value * 100 : value;
  const double p10 = std::pow(10.0, decimals);
  // std::round takes ties away from zero, so 0.125 at two decimals gives 0.13. Printing it
  // directly would round to even and give 0.12.
  const std::string digits = fixed(std::round(std::fabs(scaled) * p10) / p10, decimals);
  const size_t digits_point = digits.find('.');
  std::string whole = digits.substr(0, digits_point);
  std::string fraction = digits_point == std::string::npos ? std::string() : digits.substr(digits_point + 1);

  const std::string_view integer_pattern = std::string_view(pattern).substr(0, pattern_point);
  const size_t zeros = std::min<size_t>(std::count(integer_pattern.begin(), integer_pattern.end(), '0'),
                                        kMaxIntegerWidth);
  // 0.5 under #.00 loses its leading zero and gives .50, while 7 under 000 is padded to 007.
  if (whole == "0" && zeros == 0) whole.clear();
  else if (whole.size() < zeros) whole.insert(0, zeros - whole.size(), '0');

  std::string number = whole;
  if (pattern_point != std::string::npos) {
    // Walks back over trailing zeros until a nonzero digit or a '0' place: 1.500 under 0.0##
    // becomes 1.5. A '?' place leaves a space to keep the width.
    for (size_t k = fraction.size(); k-- > 0 && fraction[k] == '0';) {
      const char place = pattern[pattern_point + 1 + k];
      if (place == '0') break;
      if (place == '?') fraction[k] = ' ';
      else fraction.erase(k, 1);
    }
    // The point stays even when no decimals are left, so 3 under 0.# gives "3.".
    number += '.';
    number += fraction;
  }
  if (s.find(',') != std::string::npos) number = group_thousands(number);
  // A negative value that rounds to zero gets no minus: -0.001 under 0.00 gives 0.00.
  const bool sign = value < 0 && auto_minus && number.find_first_not_of("0.,") != std::string::npos;
  std::string out = sign ? "-" : "";
  // The minus goes ahead of the leading text, so -5 under "$"0 gives -$5.
  out += before;
  out += number;
  out += after;
  if (percent) out += '%';
  return out;
}

// A missing value counts as 0, and an unknown field gives empty text.
std::string label_field_text(std::string_view field, std::span<const PointLookup> lookups, const PointLookup& lookup,
                             uint64_t point, double total, std::optional<std::string_view> code) {
  if (field == "VALUE") return formatted_number(point_value(lookup, point).value_or(0), code);
  if (field == "CATEGORYNAME") return category_text(lookups, point);
  if (field == "SERIESNAME") return lookup.series->name ? std::string(*lookup.series->name) : std::string();
  if (field == "PERCENTAGE") {
    // 30 out of a total of 120 gives 0.25, shown as 25% without a code. A total of 0 or less gives
    // 0 instead of a division by zero.
    const double share = total > 0 ? std::fabs(point_value(lookup, point).value_or(0)) / total : 0;
    if (code)
      if (auto text = format_with_code(share, *code)) return std::move(*text);
    return percent_text(share);
  }
  return {};
}

}  // namespace qx::geometry

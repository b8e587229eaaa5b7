/*
 * Converts cell values between numbers, text and logicals, and compares them under spreadsheet
 * rules. Text becomes a number by trying one notation after another, with a final check that the
 * result is finite; numbers become text with at most fifteen significant digits. Case-insensitive
 * comparison reads both texts one folded character at a time through a shared decoder, and value
 * comparison builds on it, ranking different kinds without converting them.
 */
#include "calc/eval/coerce.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calc/parser/printer.h"
#include "base/text.h"

namespace qx::eval {
namespace {

// `i` must lie inside the text. It is moved past what was read, and a malformed sequence gives a
// negative character.
UChar32 decode_at(std::string_view s, size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(pos);
  return c;
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    const UChar32 c = decode_at(s, next);
    // A malformed byte ends the trimming and stays in the text.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    i = next;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  int32_t end = static_cast<int32_t>(s.size());
  while (end > 0) {
    int32_t pos = end;
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, pos, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = pos;
  }
  return s.substr(0, static_cast<size_t>(end));
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number with optional sign and exponent, or inf / infinity / nan; may be non-finite.
std::optional<double> read_decimal(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  // The sign is taken off here and applied at the end, because `from_chars` does not accept a
  // leading plus.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string_view body = s.substr(i);
  // The words give non-finite values instead of none, so the caller can tell them apart and refuse
  // them without trying further notations.
  if (equal_ignore_ascii_case(body, "inf") || equal_ignore_ascii_case(body, "infinity"))
    return negative ? -HUGE_VAL : HUGE_VAL;
  if (equal_ignore_ascii_case(body, "nan")) return std::nan("");
  // The shape is checked by hand first: ".5" and "5." pass, while a lone "." has no digit and
  // fails.
  size_t digits = 0;
  bool point = false;
  size_t j = 0;
  for (; j < body.size(); ++j) {
    if (is_digit(body[j])) {
      ++digits;
    } else if (body[j] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  if (j < body.size()) {
    if (body[j] != 'e' && body[j] != 'E') return std::nullopt;
    size_t k = j + 1;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
    // Refuses an exponent without digits, such as "1e" or "1e+".
    if (k == body.size()) return std::nullopt;
    for (; k < body.size(); ++k)
      if (!is_digit(body[k])) return std::nullopt;
  }
  double x = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), x);
  // `from_chars` leaves `x` untouched when out of range; `strtod` tells the two cases apart,
  // giving infinity for a huge number and zero or a tiny value for a very small one.
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: decide by the magnitude of the exponent's direction.
    x = std::strtod(std::string(body).c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -x : x;
}

// "1.50000" to "1.5", "2.000" to "2".
void trim_fraction(std::string& s) {
  // Without a point the trailing zeros belong to the whole number: "100" must stay "100".
  if (s.find('.') == std::string::npos) return;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// Reads "2 1/4" as 2 + 1 / 4 = 2.25. The whole part is required, so "1/4" alone is no number here.
std::optional<double> mixed_fraction(std::string_view t) {
  const size_t space = t.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view whole = t.substr(0, space);
  const std::string_view rest = t.substr(space + 1);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view num = rest.substr(0, slash);
  const std::string_view den = rest.substr(slash + 1);
  double sign = 1;
  if (!whole.empty() && (whole[0] == '+' || whole[0] == '-')) {
    sign = whole[0] == '-' ? -1 : 1;
    whole.remove_prefix(1);
  }
  if (!all_digits(whole) || !all_digits(num) || !all_digits(den)) return std::nullopt;
  // The dereferences hold because each part is known to be digits only, which `read_decimal`
  // accepts.
  const double w = *read_decimal(whole), n = *read_decimal(num), d = *read_decimal(den);
  if (d == 0) return std::nullopt;
  // The sign covers the fraction as well: "-2 1/2" is -2.5, not -1.5.
  return sign * (w + n / d);
}

// Digits grouped by thousands ("1,234,567.5"): the number without its commas, or none.
std::optional<double> grouped_decimal(std::string_view t) {
  std::string plain;
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) plain.push_back(t[i++]);
  size_t run = 0, groups = 0;
  for (; i < t.size() && t[i] != '.' && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == ',') {
      // The first group has one to three digits and later ones exactly three, so "1234,567" and
      // "1,23,456" are refused.
      if (run == 0 || (groups > 0 ? run != 3 : run > 3)) return std::nullopt;
      ++groups;
      run = 0;
      continue;
    }
    if (!is_digit(t[i])) return std::nullopt;
    plain.push_back(t[i]);
    ++run;
  }
  // At least one comma is needed, and the last group must be full: "12,34" ends with a run of 2
  // and fails.
  if (groups == 0 || run != 3) return std::nullopt;
  // The fraction or exponent is copied unchecked, as `read_decimal` refuses anything malformed in
  // it.
  plain.append(t.substr(i));
  return read_decimal(plain);
}

constexpr std::string_view kCurrencySigns[] = {"$", "\xE2\x82\xAC", "\xC2\xA3", "\xC2\xA5"};  // $ € £ ¥

// The text with one currency sign taken off its start (after a sign) or its end, or none.
std::optional<std::string> without_currency(std::string_view t) {
  for (const std::string_view c : kCurrencySigns) {
    // A sign before the currency mark is kept, so "-$5" becomes "-5".
    const size_t sign = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (t.substr(sign).starts_with(c)) return std::string(t.substr(0, sign)) + std::string(trim(t.substr(sign + c.size())));
    if (t.size() > c.size() && t.ends_with(c)) return std::string(trim(t.substr(0, t.size() - c.size())));
  }
  return std::nullopt;
}

// `signs` counts what is left to take off: a currency sign (1) and negative parentheses (2).
std::optional<double> text_to_number_unchecked(std::string_view text, int signs = 3) {
  const std::string_view t = trim(text);
  if (const auto x = read_decimal(t)) {
    // "inf", "nan" or an overflowing number ends the attempt here.
    if (!std::isfinite(*x)) return std::nullopt;
    return x;
  }
  if (!t.empty() && t.back() == '%') {
    // Each percent sign divides once more: "50%" gives 0.5 and "5%%" gives 0.0005.
    const auto x = text_to_number_unchecked(t.substr(0, t.size() - 1), signs);
    if (!x) return std::nullopt;
    return *x / 100;
  }
  if (const auto x = grouped_decimal(t)) return x;
  // A currency sign and negative parentheses, as the application reads them: "$23", "100€", "(5)".
  if (signs & 1)
    if (const auto rest = without_currency(t)) return text_to_number_unchecked(*rest, signs & ~1);
  // The inner number must not be negative itself, so "(5)" is -5 but "(-5)" is no number. Clearing
  // the bit allows one pair only, while a currency sign may still stand inside or outside: "($5)"
  // and "$(5)" both give -5.
  if ((signs & 2) && t.size() > 2 && t.front() == '(' && t.back() == ')') {
    const auto x = text_to_number_unchecked(t.substr(1, t.size() - 2), signs & ~2);
    if (x && *x >= 0) return -*x;
    return std::nullopt;
  }
  if (const auto x = mixed_fraction(t)) return x;
  return parse_time_text(t);
}

// Sort class of a character: other signs, then numbers, then letters. The alphabetic test comes
// first, so letter-like numerals such as Roman numeral characters count as letters.
int char_class(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return 2;
  const int8_t t = u_charType(c);
  if (t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER) return 1;
  return 0;
}

}  // namespace

bool equal_ignore_ascii_case(std::string_view a, std::string_view b) { return text::ascii_iequals(a, b); }

std::string_view trim_white_space(std::string_view text) { return trim(text); }

// An empty cell counts as 0, text must read as a number in full, and a stored number that is not
// finite becomes a Num error.
Result<double, ErrorCode> value_to_number(const CellValue& v) {
  switch (v.kind()) {
    case CellValue::Kind::Empty: return 0.0;
    case CellValue::Kind::Number:
      if (!std::isfinite(v.as_number())) return Err{ErrorCode::Num};
      return v.as_number();
    case CellValue::Kind::Text:
      if (const auto x = text_to_number(v.as_text())) return *x;
      return Err{ErrorCode::Value};
    case CellValue::Kind::Bool: return v.as_bool() ? 1.0 : 0.0;
    case CellValue::Kind::Error: break;
  }
  return Err{v.as_error()};
}

Result<std::string, ErrorCode> value_to_text(const CellValue& v) {
  switch (v.kind()) {
    case CellValue::Kind::Empty: return std::string();
    case CellValue::Kind::Number: return number_to_text(v.as_number());
    case CellValue::Kind::Text: return v.as_text();
    case CellValue::Kind::Bool: return std::string(v.as_bool() ? "TRUE" : "FALSE");
    case CellValue::Kind::Error: break;
  }
  return Err{v.as_error()};
}

// Text counts only as the words TRUE and FALSE in any ASCII case; "1" is a Value error although
// the number 1 is true.
Result<bool, ErrorCode> value_to_bool(const CellValue& v) {
  switch (v.kind()) {
    case CellValue::Kind::Empty: return false;
    case CellValue::Kind::Number: return v.as_number() != 0;
    case CellValue::Kind::Text:
      if (equal_ignore_ascii_case(v.as_text(), "TRUE")) return true;
      if (equal_ignore_ascii_case(v.as_text(), "FALSE")) return false;
      return Err{ErrorCode::Value};
    case CellValue::Kind::Bool: return v.as_bool();
    case CellValue::Kind::Error: break;
  }
  return Err{v.as_error()};
}

std::optional<double> text_to_number(std::string_view text) {
  // Every path must end finite: a time such as 1e308:00 would otherwise overflow.
  const auto x = text_to_number_unchecked(text);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

std::optional<double> parse_time_text(std::string_view text) {
  std::string_view t = text;
  int suffix = 0;  // 1 AM, 2 PM
  if (t.size() >= 2) {
    // Clearing bit 0x20 turns an ASCII lower-case letter into upper case, so "pm" and "PM" both
    // match.
    const char a = static_cast<char>(t[t.size() - 2] & ~0x20), m = static_cast<char>(t[t.size() - 1] & ~0x20);
    if ((a == 'A' || a == 'P') && m == 'M') {
      suffix = a == 'A' ? 1 : 2;
      t = trim_end(t.substr(0, t.size() - 2));
    }
  }
  double parts[3] = {0, 0, 0};
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t colon = t.find(':', start);
    const std::string_view piece = t.substr(start, colon == std::string_view::npos ? t.npos : colon - start);
    // A fourth piece, as in "1:2:3:4", is refused before it could be written past the array.
    if (count == 3) return std::nullopt;
    const auto x = read_decimal(trim(piece));
    if (!x) return std::nullopt;
    parts[count++] = *x;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Hours and minutes are the least a time needs, so a bare number does not pass as one.
  if (count < 2) return std::nullopt;
  double h = parts[0];
  const double m = parts[1], s = parts[2];
  // The negated test also catches NaN, for which each comparison is false. Hours have no upper
  // limit without a suffix: "36:00" gives 1.5 days.
  if (!(h >= 0) || std::floor(h) != h) return std::nullopt;
  if (!(m >= 0 && m < 60) || std::floor(m) != m) return std::nullopt;
  if (!(s >= 0 && s < 60)) return std::nullopt;
  if (suffix != 0) {
    // With AM or PM the hour runs from 1 to 12; 12 PM stays 12 and 12 AM becomes 0.
    if (h < 1 || h > 12) return std::nullopt;
    if (suffix == 2 && h < 12) h += 12;
    if (suffix == 1 && h == 12) h = 0;
  }
  // The result is a fraction of a day: 6:30 PM is (18 * 3600 + 30 * 60) / 86400, about 0.7708.
  const double r = (s + h * 3600 + m * 60) / 86400;
  if (!std::isfinite(r)) return std::nullopt;
  return r;
}

std::string shortest_number_text(double x) {
  std::string out;
  // Negative zero also compares equal to 0 and so loses its sign.
  if (x == 0) return "0";
  parser::append_number(out, x);
  return out;
}

// Significant digits of a shortest text: its digits without the leading and trailing zeros.
size_t significant_digits(std::string_view s) {
  // Counts from the first to the last nonzero digit, zeros between them included: "1050.5" has 5
  // and "1200" has 2.
  const size_t first = s.find_first_of("123456789");
  if (first == std::string_view::npos) return 0;
  const size_t last = s.find_last_of("123456789");
  size_t n = 0;
  for (size_t i = first; i <= last; ++i) n += is_digit(s[i]);
  return n;
}

std::string number_to_text(double x) {
  if (x == 0 || !std::isfinite(x)) return shortest_number_text(x);
  const double a = std::fabs(x);
  // Most numbers need no rounding: their shortest text has fifteen digits or fewer.
  if (a < 1e15 && a >= 1e-9) {
    std::string s = shortest_number_text(x);
    if (significant_digits(s) <= 15) return s;
  }
  // Fifteen significant digits, as the application turns a number into text.
  char buf[40];
  // One digit before the point and fourteen after make fifteen. The sum 0.1 + 0.2, whose shortest
  // text has seventeen digits, becomes "3.00000000000000e-01" and is then printed as 0.3.
  std::snprintf(buf, sizeof buf, "%.14e", x);
  const char* e = std::strchr(buf, 'e');
  const int exponent = std::atoi(e + 1);
  // The exponent is read after rounding, which may have raised it: 999999999999999.9 rounds up to
  // exponent 15 and comes out as "1E+15".
  if (exponent < 15 && exponent > -10) return shortest_number_text(std::strtod(buf, nullptr));
  std::string mantissa(buf, static_cast<size_t>(e - buf));
  trim_fraction(mantissa);
  char tail[16];
  // The exponent has a sign and at least two digits, as in "1.5E-10" or "1E+300".
  std::snprintf(tail, sizeof tail, "E%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  return mantissa + tail;
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes, which is one for each character in
  // well-formed text.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

CellValue capped_text_value(std::string text) {
  // A text never has more characters than bytes, so the count is needed only when the byte length
  // is over the limit.
  if (text.size() > kMaxTextChars && char_count(text) > kMaxTextChars) return CellValue::error(ErrorCode::Value);
  return CellValue::text(std::move(text));
}

std::string lower_unicode(std::string_view text) {
  if (text::is_ascii(text)) return text::ascii_lowered(text);
  std::string out;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the system language; under Turkish rules, for
  // one, "I" would lower to a dotless i.
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

uint32_t fold_char(uint32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  // Simple folding maps one character to one character, so "ß" is not widened to "ss".
  return static_cast<uint32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

// `i` must be inside the text and moves past the character read.
uint32_t next_folded_char(std::string_view s, size_t& i) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b >= 'A' && b <= 'Z' ? b + 32u : b;
  }
  const size_t at = i;
  const UChar32 c = decode_at(s, i);
  if (c < 0) {
    // Exactly one malformed byte is consumed, and it gets a value above the Unicode range. It can
    // therefore equal only the same bad byte and no real character.
    i = at + 1;
    return 0x110000u + b;
  }
  return fold_char(static_cast<uint32_t>(c));
}

std::string fold_case(std::string_view text) {
  std::string out(text);
  if (text::is_ascii(text)) {
    for (char& c : out) c = text::ascii_lower(c);
    return out;
  }
  out.clear();
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const uint32_t c = next_folded_char(text, i);
    // Malformed bytes have no code point to encode, so they are copied unchanged.
    if (c >= 0x110000u) out.append(text.substr(at, i - at));
    else text::append_utf8(out, c);
  }
  return out;
}

// Byte lengths are no shortcut here: the three-byte Kelvin sign folds to the one-byte "k". Both
// texts must run out together to be equal.
bool equal_ignore_case(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (next_folded_char(a, i) != next_folded_char(b, j)) return false;
  return i == a.size() && j == b.size();
}

Ordering compare_text_ignore_case(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const uint32_t x = next_folded_char(a, i), y = next_folded_char(b, j);
    if (x == y) continue;
    // The first difference decides, by class before code point: "_" sorts before "1" although its
    // code is higher. If one text is the start of the other, the shorter comes first.
    const int cx = char_class(static_cast<UChar32>(x)), cy = char_class(static_cast<UChar32>(y));
    if (cx != cy) return cx < cy ? Ordering::Less : Ordering::Greater;
    return x < y ? Ordering::Less : Ordering::Greater;
  }
  if (i < a.size()) return Ordering::Greater;
  if (j < b.size()) return Ordering::Less;
  return Ordering::Equal;
}

namespace {

// Numbers sort before text, text before logicals and errors last. Empty values are dealt with
// before this is asked.
int rank(CellValue::Kind k) {
  switch (k) {
    case CellValue::Kind::Number: return 0;
    case CellValue::Kind::Text: return 1;
    case CellValue::Kind::Bool: return 2;
    default: return 3;
  }
}

// Depends on Less and Greater being opposite numbers and Equal being zero.
Ordering reverse(Ordering o) { return static_cast<Ordering>(-static_cast<int>(o)); }

// An empty value takes the neutral value of the other side's kind: 0, empty text or false. It is
// thus greater than -1 and equal to false. The calls back into `compare_values` pass two non-empty
// values, so they cannot return here.
Ordering empty_against(const CellValue& b) {
  switch (b.kind()) {
    case CellValue::Kind::Empty: return Ordering::Equal;
    case CellValue::Kind::Number: return compare_values(CellValue::number(0), b);
    case CellValue::Kind::Text: return compare_text_ignore_case("", b.as_text());
    case CellValue::Kind::Bool: return compare_values(CellValue::boolean(false), b);
    case CellValue::Kind::Error: break;
  }
  return Ordering::Less;
}

}  // namespace

Ordering compare_values(const CellValue& a, const CellValue& b) {
  if (a.is_empty()) return empty_against(b);
  if (b.is_empty()) return reverse(empty_against(a));
  if (a.kind() == b.kind()) {
    switch (a.kind()) {
      case CellValue::Kind::Number:
        if (a.as_number() < b.as_number()) return Ordering::Less;
        if (a.as_number() > b.as_number()) return Ordering::Greater;
        return Ordering::Equal;
      case CellValue::Kind::Text: return compare_text_ignore_case(a.as_text(), b.as_text());
      case CellValue::Kind::Bool:
        return a.as_bool() == b.as_bool() ? Ordering::Equal : (a.as_bool() ? Ordering::Greater : Ordering::Less);
      // Two errors compare equal whatever their codes.
      default: return Ordering::Equal;
    }
  }
  // Kinds differ here and nothing is converted, so the text "1" is greater than the number 10.
  return rank(a.kind()) < rank(b.kind()) ? Ordering::Less : Ordering::Greater;
}

}  // namespace qx::eval

// The value formatter: General, fixed, scientific, date and time layouts and text sections.
#include <charconv>
#include <cmath>
#include <limits>

#include "model/decimal15.h"
#include "model/numfmt.h"
#include "model/numfmt_text.h"

namespace qx::numfmt {

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

// Index 0 is Sunday, in step with the weekday number date_layout computes.
constexpr std::string_view kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kHashes = "#######";

// Without a point the text is left alone, so "100" keeps its zeros. With one, "1.500" becomes
// "1.5" and "2.000" loses the point as well and becomes "2".
void trim_fraction_zeros(std::string& s) {
  if (s.find('.') == std::string::npos) return;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
}

// Pads with zeros on the left up to the width and never shortens: 7 at width 2 is "07", 123 at
// width 2 is "123". The buffer holds the 20 digits a 64-bit value can need.
void append_padded(std::string& out, uint64_t v, size_t width) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  size_t len = static_cast<size_t>(r.ptr - buf);
  if (width > 65535) width = 65535;
  if (len < width) out.append(width - len, '0');
  out.append(buf, len);
}

// to_chars is not relied on for 128 bits, so digits are peeled off from the right and copied out
// backwards. The loop runs at least once, which gives zero its "0"; the largest value has 39
// digits and fits the buffer.
void append_u128(std::string& out, u128 v, size_t width) {
  char buf[40];
  size_t n = 0;
  do {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v);
  if (width > 65535) width = 65535;
  if (n < width) out.append(width - n, '0');
  while (n) out.push_back(buf[--n]);
}

// ---- fixed layout ----

struct Digits {
  // Digit characters as decimal15::split fills them. The fraction part is read one character per
  // fraction placeholder, so it must be asked for with that many places.
  std::string int_digits, frac_digits;
};

// The integer digits laid right-aligned over the placeholders: the first takes every surplus
// digit, one left without a digit shows "0", a space or nothing. `ends`, when asked for, gets
// where each placeholder's piece ends in the text.
std::string place_integer_digits(const std::string& digits, std::string_view ph, std::vector<size_t>* ends) {
  // Both strings are aligned at their right ends: placeholder j owns digit j + e - c. "5" over
  // "000" gives "005"; "1234" over "00" gives "123" from the first placeholder and "4" from the
  // second.
  const size_t c = ph.size(), e = digits.size();
  if (c == 0) return digits;
  std::string out;
  out.reserve(e > c ? e : c);
  for (size_t j = 0; j < c; ++j) {
    if (j + e >= c) {
      const size_t at = j + e - c;
      if (j == 0) out.append(digits, 0, at + 1);
      else out.push_back(digits[at]);
    } else if (ph[j] == '0') {
      out.push_back('0');
    } else if (ph[j] == '?') {
      out.push_back(' ');
    }
    // An end is recorded even for a placeholder that wrote nothing, so the vector keeps one entry
    // per placeholder and piece k runs from end k-1 to end k.
    if (ends) ends->push_back(out.size());
  }
  return out;
}

// "," before every character with a multiple of three characters from it to the end, not
// before the first, leading spaces left outside; `ends` are moved past the commas before them.
void group_thousands(std::string& s, std::vector<size_t>* ends) {
  size_t lead = 0;
  while (lead < s.size() && s[lead] == ' ') ++lead;
  const size_t len = s.size() - lead;
  // Three characters or fewer take no comma, so the text and the recorded ends are already right.
  if (len <= 3) return;
  std::string out(s, 0, lead);
  out.reserve(s.size() + len / 3);
  size_t next_end = 0;
  for (size_t i = 0; i < len; ++i) {
    // An end is moved before the comma and character at this position are written, so a comma
    // belongs to the piece that follows it. For "1234" with ends 1, 2, 3, 4 the text becomes
    // "1,234" and the ends 1, 3, 4, 5.
    if (ends)
      for (; next_end < ends->size() && (*ends)[next_end] == lead + i; ++next_end) (*ends)[next_end] = out.size();
    if (i != 0 && (len - i) % 3 == 0) out.push_back(',');
    out.push_back(s[lead + i]);
  }
  if (ends)
    for (; next_end < ends->size(); ++next_end) (*ends)[next_end] = out.size();
  s = std::move(out);
}

// Whether a literal stands between two integer placeholders ("000-00-0000").
bool literal_between_integer_digits(std::span<const NumberFormatToken> toks) {
  // A literal counts once a digit placeholder has come before it and another comes after it, so
  // "$0" and "0 kg" answer false and "000-00" answers true. The search stops at the decimal point.
  bool digit = false, literal = false;
  for (const auto& t : toks) {
    if (t.kind == TokenKind::DecimalPoint) break;
    if (t.kind == TokenKind::Digit) {
      if (literal) return true;
      digit = true;
    } else if (digit && (t.kind == TokenKind::Literal || t.kind == TokenKind::Skip)) {
      literal = true;
    }
  }
  return false;
}

// What each fraction placeholder writes: its digit, or past the last digit that shows, a space
// for "?" and nothing ('\0') for "#".
std::string fraction_pieces(const std::string& digits, std::string_view ph) {
  // From position i on, is there a non-zero digit or a "0" placeholder?
  size_t last_needed = 0;  // one past the last position that must be written
  for (size_t i = ph.size(); i > 0; --i) {
    if (digits[i - 1] != '0' || ph[i - 1] == '0') {
      last_needed = i;
      break;
    }
  }
  std::string out(ph.size(), '\0');
  for (size_t i = 0; i < ph.size(); ++i) {
    if (i < last_needed) out[i] = digits[i];
    else if (ph[i] == '?') out[i] = ' ';
  }
  return out;
}


struct Placeholders {
  std::string int_ph, frac_ph;
};

// The placeholder characters of the Digit tokens, split at the first decimal point.
Placeholders digit_placeholders(std::span<const NumberFormatToken> toks) {
  // Later points do not switch back, so in "0.0.0" the last two placeholders both belong to the
  // fraction.
  Placeholders p;
  bool point = false;
  for (const auto& t : toks) {
    if (t.kind == TokenKind::DecimalPoint) point = true;
    else if (t.kind == TokenKind::Digit) (point ? p.frac_ph : p.int_ph).push_back(t.ch);
  }
  return p;
}

// Whether the number shows any digit other than zero.
bool fixed_layout(double a, const NumberFormatSection& sec, std::string& out) {
  const auto& toks = sec.tokens;
  // format_number passes an absolute value and has already written any minus; returning true keeps
  // that minus in front of "INF".
  if (!std::isfinite(a)) {
    out += format_general(a);
    return true;
  }
  // Commas of the integer part group or scale; commas right after the last fraction
  // placeholder scale too, unless that placeholder is "#".
  bool grouping = false;
  int scale_commas = 0, percents = 0;
  // Commas before every placeholder, or after a last "#" of the fraction, are written as they stand.
  size_t first_any = toks.size(), literal_tail = toks.size();
  {
    // Without a decimal point this index stays at the token count, so the whole section is treated
    // as integer part.
    size_t point = toks.size();
    for (size_t i = 0; i < toks.size(); ++i) {
      if (toks[i].kind == TokenKind::DecimalPoint) {
        point = i;
        break;
      }
    }
    // An integer placeholder has an index below the point, so first_digit still equal to point
    // means there is none. last_any covers the fraction too and keeps the token count when the
    // section has no placeholder.
    size_t first_digit = point, last_digit = point, last_any = toks.size();
    for (size_t i = 0; i < toks.size(); ++i) {
      if (toks[i].kind != TokenKind::Digit) continue;
      last_any = i;
      if (first_any == toks.size()) first_any = i;
      if (i > point) continue;
      if (first_digit == point) first_digit = i;
      last_digit = i;
    }
    for (size_t i = 0; i < point; ++i) {
      // A comma needs an integer placeholder before it to count here. In "#,##0," the first comma
      // has placeholders on both sides and groups, while the last one has none after it and
      // divides by a thousand.
      if (toks[i].kind != TokenKind::Comma || first_digit == point || first_digit > i) continue;
      if (last_digit > i) grouping = true;
      else ++scale_commas;
    }
    // Holds only if the last placeholder lies in the fraction. "0.0," therefore scales by its
    // trailing comma, whereas in "0.#," the comma is output as text.
    if (last_any != toks.size() && last_any > point) {
      if (toks[last_any].ch == '#') literal_tail = last_any;
      else
        for (size_t i = last_any + 1; i < toks.size() && toks[i].kind == TokenKind::Comma; ++i) ++scale_commas;
    }
    for (const auto& t : toks) percents += t.kind == TokenKind::Percent;
  }
  Placeholders ph = digit_placeholders(toks);
  Digits d;
  // The shift is a power of ten, two up for a percent sign and three down for a scaling comma.
  // "0%" lays out 0.25 as 25, and "0.0,," with a shift of -6 lays out 12300000 as 12.3.
  decimal15::split(a, 2 * percents - 3 * scale_commas, ph.frac_ph.size(), d.int_digits, d.frac_digits);
  // Judged on the rounded digits, not on the number: 0.001 under "0.00" counts as zero, and the
  // caller then takes its minus back.
  const bool nonzero = d.int_digits.find_first_not_of('0') != std::string::npos ||
                       d.frac_digits.find_first_not_of('0') != std::string::npos;
  // With literals between integer placeholders each placeholder writes its own piece, so the
  // literals keep their places; otherwise the first writes the whole integer text.
  std::vector<size_t> ends;
  const bool pieces = literal_between_integer_digits(toks);
  std::string int_text = place_integer_digits(d.int_digits, ph.int_ph, pieces ? &ends : nullptr);
  if (grouping) group_thousands(int_text, pieces ? &ends : nullptr);
  // Each fraction placeholder writes its own digit, so literals between them keep their places.
  const std::string frac_pieces = fraction_pieces(d.frac_digits, ph.frac_ph);

  size_t next_piece = 0, next_frac = 0;
  bool point_seen = false;
  for (size_t i = 0; i < toks.size(); ++i) {
    const auto& t = toks[i];
    switch (t.kind) {
      case TokenKind::Comma:
        // A comma between these two bounds has already acted as grouping or scaling and must not
        // be printed again. With no placeholder in the section, first_any is the token count and
        // the commas are text.
        if (i < first_any || i > literal_tail) out.push_back(',');
        break;
      case TokenKind::Digit:
        if (point_seen) {
          // The counter moves on even when the placeholder shows nothing, otherwise the following
          // ones would write their neighbour's digit.
          if (next_frac < frac_pieces.size() && frac_pieces[next_frac] != '\0') out.push_back(frac_pieces[next_frac]);
          ++next_frac;
          break;
        }
        if (next_piece >= ph.int_ph.size()) break;
        // The first placeholder writes the whole integer text and the counter jumps to the end, so
        // the remaining ones write nothing. With pieces, 123456789 under "000-00-0000" comes out
        // as "123-45-6789".
        if (!pieces) {
          out += int_text;
          next_piece = ph.int_ph.size();
        } else {
          const size_t from = next_piece == 0 ? 0 : ends[next_piece - 1];
          out.append(int_text, from, ends[next_piece] - from);
          ++next_piece;
        }
        break;
      case TokenKind::DecimalPoint:
        // Only the first point follows the integer text; later ones are plain dots.
        if (!point_seen && ph.int_ph.empty()) out += d.int_digits;
        out.push_back('.');
        // From here on Digit tokens draw from the fraction pieces. digit_placeholders splits at
        // the same first point, so the counters and strings stay in step.
        point_seen = true;
        break;
      case TokenKind::Percent: out.push_back('%'); break;
      case TokenKind::TextPlaceholder: out += format_general(a); break;
      case TokenKind::Literal: out += t.text; break;
      case TokenKind::Skip: out.push_back(' '); break;
      default: break;
    }
  }
  return nonzero;
}

// ---- scientific layout ----

// Whether a comma stands between two integer placeholders of the tokens.
bool groups_thousands(std::span<const NumberFormatToken> toks) {
  // A trailing comma does not count, as no placeholder follows it: "#,##0" groups and "0," does
  // not.
  bool digit = false, comma = false;
  for (const auto& t : toks) {
    if (t.kind == TokenKind::DecimalPoint) break;
    if (t.kind == TokenKind::Digit) {
      if (comma) return true;
      digit = true;
    } else if (t.kind == TokenKind::Comma && digit) {
      comma = true;
    }
  }
  return false;
}

// Literals, "%" and skips stay where the code puts them, in the mantissa and in the exponent;
// "%" does not scale here. A zero shows "0" at every integer placeholder.
void scientific_layout(double a, const NumberFormatSection& sec, std::string& out) {
  const auto& toks = sec.tokens;
  // The section must contain an Exponent token, which format_number checks before calling; the
  // search has no other end.
  size_t exp_at = 0;
  while (toks[exp_at].kind != TokenKind::Exponent) ++exp_at;
  std::span<const NumberFormatToken> mant(toks.data(), exp_at);
  Placeholders ph = digit_placeholders(mant);
  if (!std::isfinite(a)) {
    out += format_general(a);
    return;
  }
  // The integer placeholders set the step of the exponent. With "##0.0E+0" the step is 3, so 12345
  // gets exponent 3 and mantissa 12.3. A step of at least one keeps the division below defined.
  const int64_t k = ph.int_ph.empty() ? 1 : static_cast<int64_t>(ph.int_ph.size());
  int64_t power = 0;
  Digits d;
  auto split = [&](int64_t shift) {
    decimal15::split(a, static_cast<int32_t>(shift), ph.frac_ph.size(), d.int_digits, d.frac_digits);
  };
  // Zero has no logarithm, so it takes its own path with exponent 0.
  if (a == 0) {
    split(0);
    std::fill(ph.int_ph.begin(), ph.int_ph.end(), '0');
  } else {
    // The exponent of the binary value; a mantissa its fifteen digits round up to ten moves on.
    int64_t e = static_cast<int64_t>(std::floor(std::log10(a)));
    // log10 may round across a power of ten, so the exponent is checked against its neighbours.
    // The range limit keeps those powers well inside what a double can hold.
    if (e > -300 && e < 300) {
      if (a < std::pow(10.0, static_cast<double>(e))) --e;
      else if (a >= std::pow(10.0, static_cast<double>(e + 1))) ++e;
    }
    // Division truncates towards zero, but the exponent must be a multiple of the step at or below
    // e. For 0.00012 with a step of 3, e is -4 and q goes from -1 to -2, giving 120 with exponent
    // -6.
    int64_t q = e / k;
    if (e % k != 0 && e < 0) --q;
    power = k * q;
    split(-power);
    // Rounding can add a digit: 9.996 with two decimals splits as 10.00, so the exponent goes up
    // one step and the second split gives 1.00.
    if (d.int_digits.size() > static_cast<size_t>(k)) {
      power += k;
      split(-power);
    }
  }
  std::string int_text = place_integer_digits(d.int_digits, ph.int_ph, nullptr);
  if (groups_thousands(mant)) {
    // Blank positions count in the grouping; a comma after a blank is a blank too.
    size_t lead = 0;
    while (lead < int_text.size() && int_text[lead] == ' ') int_text[lead++] = '0';
    group_thousands(int_text, nullptr);
    // Turns the zeros that stood in for blanks, and the commas among or right after them, back
    // into spaces. "   5" became "0005", then "0,005", and ends as four spaces and "5", so the
    // columns stay aligned.
    size_t digits = 0;
    for (char& c : int_text) {
      if (c == ',' ? digits > lead || digits == 0 : digits++ >= lead) break;
      c = ' ';
    }
  }
  const std::string frac_pieces = fraction_pieces(d.frac_digits, ph.frac_ph);
  size_t width = 0, blanks = 0;
  for (size_t i = exp_at + 1; i < toks.size(); ++i) {
    width += toks[i].kind == TokenKind::Digit && toks[i].ch == '0';
    blanks += toks[i].kind == TokenKind::Digit && toks[i].ch == '?';
  }
  const size_t target = std::max<size_t>(width + blanks, 1);
  if (width == 0) width = 1;
  std::string exp_text;
  append_padded(exp_text, static_cast<uint64_t>(power < 0 ? -power : power), width);
  // "?" exponent placeholders pad with spaces.
  if (exp_text.size() < target) exp_text.insert(0, target - exp_text.size(), ' ');
  // The sign goes in front of the padding. A positive exponent shows one only if the Exponent
  // token asks for it.
  exp_text.insert(0, power < 0 ? "-" : toks[exp_at].plus ? "+" : "");

  bool int_written = false, point_seen = false, exp_written = false;
  size_t next_frac = 0;
  for (size_t i = 0; i < toks.size(); ++i) {
    const auto& t = toks[i];
    switch (t.kind) {
      case TokenKind::Digit:
        // The exponent is written whole at its first placeholder, and the later ones only
        // contributed to its width.
        if (i > exp_at) {
          if (!exp_written) out += exp_text;
          exp_written = true;
        } else if (point_seen) {
          if (next_frac < frac_pieces.size() && frac_pieces[next_frac] != '\0') out.push_back(frac_pieces[next_frac]);
          ++next_frac;
        } else if (!int_written) {
          out += int_text;
          int_written = true;
        }
        break;
      case TokenKind::DecimalPoint:
        if (i < exp_at && !point_seen) {
          out.push_back('.');
          point_seen = true;
        }
        break;
      case TokenKind::Exponent:
        if (i == exp_at) out.push_back(t.ch == 'e' ? 'e' : 'E');
        break;
      case TokenKind::Literal: out += t.text; break;
      case TokenKind::Percent: out.push_back('%'); break;
      case TokenKind::Skip: out.push_back(' '); break;
      default: break;
    }
  }
  // A code with no placeholder after the exponent letter still gets its exponent, at the end of
  // the text.
  if (!exp_written) out += exp_text;
}

// ---- fraction layout ----

bool is_digit_literal(const NumberFormatToken& t) {
  return t.kind == TokenKind::Literal && t.text.size() == 1 && t.text[0] >= '0' && t.text[0] <= '9';
}

// The closest fraction p/q to x in [0, 1) with q at most max_q, by continued fractions.
std::pair<uint64_t, uint64_t> closest_fraction(double x, uint64_t max_q) {
  // p1/q1 is the latest convergent and p0/q0 the one before it. The starting values 0/1 and 1/0
  // are the usual seeds that make the first step produce floor(x)/1.
  uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double v = x;
  for (int steps = 0; steps < 64; ++steps) {
    const double fl = std::floor(v);
    if (fl > 1e18) break;
    const auto a = static_cast<uint64_t>(fl);
    const uint64_t q2 = q0 + a * q1;
    if (q2 > max_q) break;
    const uint64_t p2 = p0 + a * p1;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    if (v == fl) break;
    v = 1 / (v - fl);
  }
  // Reached without a convergent when max_q is 0; returning 0/1 avoids dividing by zero below.
  if (q1 == 0) return {0, 1};
  // Between the last convergent that fits and the next that does not, the largest in-between
  // fraction may be closer. For 0.08 with max_q 9 the convergent is 0/1, k is 9, and 1/9 wins. A
  // tie stays with the convergent.
  const uint64_t k = (max_q - q0) / q1;
  const uint64_t ps = p0 + k * p1, qs = q0 + k * q1;
  if (k > 0 && std::fabs(x - static_cast<double>(ps) / static_cast<double>(qs)) <
                   std::fabs(x - static_cast<double>(p1) / static_cast<double>(q1)))
    return {ps, qs};
  return {p1, q1};
}

std::string decimal_text(uint64_t v) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// "# ?/?", "?/8", "0 #/100": a whole part when the code has integer placeholders, then the
// nearest fraction within the denominator's digits or over the fixed denominator. False when
// the section is no fraction (no placeholders on either side of the slash).
bool fraction_layout(double a, const NumberFormatSection& sec, std::string& out) {
  const auto& toks = sec.tokens;
  // The section must contain a Slash token, which the caller has checked. The numerator is the
  // unbroken run of placeholders before it, so in "# ?/?" the "#" is left over as the whole part.
  size_t slash = 0;
  while (toks[slash].kind != TokenKind::Slash) ++slash;
  size_t num_from = slash;
  while (num_from > 0 && toks[num_from - 1].kind == TokenKind::Digit) --num_from;
  size_t den_end = slash + 1;
  while (den_end < toks.size() && (toks[den_end].kind == TokenKind::Digit || is_digit_literal(toks[den_end]))) ++den_end;
  // Both this refusal and the one for a decimal point come before anything is appended to out, so
  // the caller can go on to another layout with the text intact.
  if (num_from == slash || den_end == slash + 1 || !std::isfinite(a) || a >= 1e15) return false;
  std::string int_ph, num_ph, den_ph;
  size_t last_int = toks.size();
  for (size_t i = 0; i < num_from; ++i) {
    if (toks[i].kind == TokenKind::Digit) int_ph.push_back(toks[i].ch), last_int = i;
    if (toks[i].kind == TokenKind::DecimalPoint) return false;
  }
  for (size_t i = num_from; i < slash; ++i) num_ph.push_back(toks[i].ch);
  uint64_t fixed_den = 0;
  // A denominator that begins with a digit from 1 to 9 is fixed. Its zeros may be Digit tokens, so
  // "100" is read from a literal and two placeholders. The limit in the loop keeps the value below
  // ten thousand million.
  if (is_digit_literal(toks[slash + 1]) && toks[slash + 1].text[0] != '0') {
    for (size_t i = slash + 1; i < den_end && fixed_den < 1000000000; ++i)
      fixed_den = fixed_den * 10 + static_cast<uint64_t>((toks[i].kind == TokenKind::Digit ? '0' : toks[i].text[0]) - '0');
  } else {
    for (size_t i = slash + 1; i < den_end; ++i)
      if (toks[i].kind == TokenKind::Digit) den_ph.push_back(toks[i].ch);
    if (den_ph.size() > 9) den_ph.resize(9);
  }
  const bool mixed = !int_ph.empty();
  // Without integer placeholders the whole part stays in the numerator: 2.5 under "?/?" finds 1/2
  // for the fraction, adds 2 * 2 and shows 5/2.
  const double whole_part = mixed ? std::floor(a) : 0;
  const double rest = a - whole_part;
  uint64_t whole = static_cast<uint64_t>(whole_part), num = 0, den = 1;
  if (fixed_den) {
    den = fixed_den;
    // A fixed denominator is not reduced: 2.5 under "# ?/8" has the numerator 4 and shows 4/8.
    num = static_cast<uint64_t>(std::round(rest * static_cast<double>(den)));
  } else {
    uint64_t max_q = 1;
    for (size_t i = 0; i < den_ph.size(); ++i) max_q *= 10;
    const double frac = rest - std::floor(rest);
    // One denominator placeholder allows up to 9 and two allow up to 99, hence the minus one.
    auto [p, q] = closest_fraction(frac, max_q - 1);
    num = p + static_cast<uint64_t>(std::floor(rest)) * q;
    den = q;
  }
  // Rounding can fill the fraction: 2.99 under "# ?/8" rounds to 8/8, which becomes 3 with an
  // empty fraction.
  if (mixed && num == den) ++whole, num = 0;
  // A whole number under a mixed code shows blanks where the fraction stands.
  const bool blank = mixed && num == 0;
  std::string whole_text;
  // A whole part of zero beside a real fraction is passed as no digits, so "#" shows nothing and
  // "0" still shows "0". When the fraction is blank the zero must show, or the number would
  // vanish.
  if (mixed) whole_text = place_integer_digits(whole || blank ? decimal_text(whole) : "", int_ph, nullptr);
  const std::string num_text = place_integer_digits(decimal_text(num), num_ph, nullptr);
  std::string den_text = decimal_text(den);
  // The denominator is padded on the right and the numerator on the left, so that slashes line up
  // in a column.
  for (size_t i = den_text.size(); i < den_ph.size(); ++i)
    if (den_ph[i] == '?') den_text.push_back(' ');
  bool int_written = false;
  for (size_t i = 0; i < toks.size(); ++i) {
    const auto& t = toks[i];
    // Replaces what follows the last integer placeholder, through the denominator, by spaces of
    // the same width, so whole numbers align with those that have a fraction.
    if (blank && (last_int == toks.size() || i > last_int) && i < den_end) {
      if (t.kind == TokenKind::Literal) out.append(t.text.size(), ' ');
      else if (t.kind != TokenKind::Fill) out.push_back(' ');
      continue;
    }
    if (i >= num_from && i < slash) {
      if (i == num_from) out += num_text;
    } else if (i == slash) {
      out.push_back('/');
    } else if (i > slash && i < den_end) {
      if (i == slash + 1) out += den_text;
    } else if (t.kind == TokenKind::Digit) {
      if (!int_written) out += whole_text;
      int_written = true;
    } else if (t.kind == TokenKind::Literal) {
      out += t.text;
    } else if (t.kind == TokenKind::Skip) {
      out.push_back(' ');
    } else if (t.kind == TokenKind::Percent) {
      out.push_back('%');
    }
  }
  return true;
}

// ---- date and time layout ----

struct Civil {
  // The month runs from 1 to 12; the day can be 0, for day 0 of the 1900 system.
  int64_t y;
  unsigned m, d;
};

// Day number counted from 0000-03-01 to a proleptic Gregorian date.
Civil civil_from_day_number(i128 z) {
  // The calendar repeats every 400 years, or 146097 days. The adjustment makes the division round
  // down for negative day numbers, so the day within the cycle is never negative.
  const i128 era = (z >= 0 ? z : z - 146096) / 146097;
  const i128 doe = z - era * 146097;
  const i128 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const i128 y = yoe + era * 400;
  const i128 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Counts months from March, which puts the leap day at the end of the year; five such months
  // from March have 153 days. January and February therefore belong to the following calendar
  // year, which the return line adds.
  const i128 mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int64_t>(y + (m <= 2)), m, d};
}

// Days since 1970-01-01; day 0 and Feb 29 of any year count on from the day before / after.
i128 days_from_civil(i128 y, unsigned m, unsigned d) {
  y -= m <= 2;
  const i128 era = (y >= 0 ? y : y - 399) / 400;
  const i128 yoe = y - era * 400;
  const i128 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<i128>(d) - 1;
  const i128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01.
  return era * 146097 + doe - 719468;
}

// The constants place serial day 0 in days from 0000-03-01: 1904-01-01, or 1899-12-31 in the 1900
// system. From day 61 on one day is taken off for the 29 February that did not exist, so day 61 is
// 1 March 1900.
Civil serial_date(i128 days, bool date1904) {
  if (date1904) return civil_from_day_number(695361 + days);
  if (days == 0) return {1900, 1, 0};
  if (days == 60) return {1900, 2, 29};
  return civil_from_day_number(693900 + (days < 61 ? days : days - 1));
}

}  // namespace

CalendarDate calendar_date(int64_t serial_day, bool date1904) {
  const Civil c = serial_date(serial_day, date1904);
  return {c.y, c.m, c.d};
}

int64_t serial_day(int64_t year, unsigned month, unsigned day, bool date1904) {
  const i128 d = days_from_civil(year, month, day);
  if (date1904) return static_cast<int64_t>(d - days_from_civil(1904, 1, 1));
  // Dates from 1 March 1900 get one more, leaving number 60 free: that day lies 60 days after
  // 1899-12-31 and has serial 61.
  return static_cast<int64_t>(d - days_from_civil(1899, 12, 31) + (d >= days_from_civil(1900, 3, 1) ? 1 : 0));
}

namespace {

// Turns the whole value into one integer count of the smallest unit shown and derives day, hour,
// minute and second from it. Rounding once at the start is what keeps the parts consistent with
// each other.
void date_layout(double x, const NumberFormatSection& sec, bool date1904, std::string& out) {
  const auto& toks = sec.tokens;
  // Written as a negation so that NaN is caught along with negative values.
  if (!(x >= 0)) {
    out += kHashes;
    return;
  }
  // Number of fraction digits of a second, taken from the first point that has placeholders: 2 for
  // "ss.00", 0 if there is none.
  size_t q = 0;
  for (size_t i = 0; i < toks.size(); ++i) {
    if (toks[i].kind != TokenKind::DecimalPoint) continue;
    size_t j = i + 1;
    while (j < toks.size() && toks[j].kind == TokenKind::Digit) ++j;
    if (j > i + 1) {
      q = j - i - 1;
      break;
    }
  }
  // Ten to the 38th is the largest power of ten the 128-bit types hold.
  if (q > 38) {
    out += kHashes;
    return;
  }
  u128 scale = 1;
  for (size_t i = 0; i < q; ++i) scale *= 10;
  // 0.999999 of a day is 86399.91 seconds; without fraction digits it rounds to 86400, which then
  // shows as midnight of the next day rather than as second 60.
  double units_f = std::round(static_cast<double>(scale) * (x * 86400));
  // 2^127: beyond it the count of units has no 128-bit form.
  if (!(units_f < 1.7014118346046923e38)) {
    out += kHashes;
    return;
  }
  const i128 units = static_cast<i128>(units_f);
  const i128 iscale = static_cast<i128>(scale);
  i128 days = 0, rest = units;
  // With 34 or more digits a day's units would overflow 128 bits. A count that passed the limit
  // above is then shorter than one day, so zero days is right.
  if (q <= 33) {
    const i128 per_day = 86400 * iscale;
    days = units / per_day;
    rest = units - days * per_day;
  }
  const i128 s = rest / iscale;
  const i128 f = rest - s * iscale;
  // Whole seconds since day 0, days included, for the elapsed tokens: 1.5 gives 129600, which is
  // 36 hours.
  const i128 total = units / iscale;
  // Day counts past the 64-bit range have no calendar date here.
  if (days > static_cast<i128>(std::numeric_limits<int64_t>::max() / 2)) {
    out += kHashes;
    return;
  }

  const Civil date = serial_date(days, date1904);
  const i128 since_epoch = days_from_civil(date.y, date.m, date.d);
  // 1970-01-01 was a Thursday, index 4. The second remainder brings dates before it into 0 to 6.
  const int weekday = static_cast<int>((((since_epoch + 4) % 7) + 7) % 7);
  const int64_t sec_of_day = static_cast<int64_t>(s);
  const int64_t hour = sec_of_day / 3600, minute = (sec_of_day % 3600) / 60, second = sec_of_day % 60;
  const bool ampm = sec.has(TokenKind::AmPm);
  // Maps 0 to 12, 12 to 12 and 13 to 1.
  const int64_t shown_hour = ampm ? ((hour + 11) % 12) + 1 : hour;

  // Letters of the month/hour/second/elapsed tokens, to tell minutes from months.
  auto letter = [](const NumberFormatToken& t) -> char {
    switch (t.kind) {
      case TokenKind::Month: return 'm';
      case TokenKind::Hour: return 'h';
      case TokenKind::Second: return 's';
      case TokenKind::Elapsed: return t.ch;
      default: return 0;
    }
  };
  // The last month, hour, second or elapsed letter met. Tokens without a letter, such as literals,
  // years and days, leave it unchanged, so the colon in "h:mm" does not hide the hour.
  char prev_letter = 0;

  for (size_t i = 0; i < toks.size(); ++i) {
    const auto& t = toks[i];
    char own = letter(t);
    switch (t.kind) {
      case TokenKind::Year:
        if (t.count <= 2) append_padded(out, static_cast<uint64_t>(date.y % 100), 2);
        else append_padded(out, static_cast<uint64_t>(date.y), 4);
        break;
      case TokenKind::Month: {
        char next_letter = 0;
        // In "yyyy-mm-dd hh:mm" the first "mm" has no letter before it and an hour after it, so it
        // is the month; the second follows an hour and is minutes. In "mm:ss" the seconds ahead
        // decide.
        for (size_t j = i + 1; j < toks.size() && !next_letter; ++j) next_letter = letter(toks[j]);
        bool minutes = prev_letter == 'h' || prev_letter == 's' || next_letter == 's';
        if (minutes) {
          append_padded(out, static_cast<uint64_t>(minute), t.count >= 2 ? 2 : 1);
        } else if (t.count <= 2) {
          append_padded(out, date.m, t.count);
        } else {
          std::string_view name = kMonthNames[date.m - 1];
          // Three letters give the short name, four the full one, and longer runs the initial.
          out += t.count == 3 ? name.substr(0, 3) : t.count == 4 ? name : name.substr(0, 1);
        }
        break;
      }
      case TokenKind::Day:
        if (t.count <= 2) append_padded(out, date.d, t.count);
        else out += t.count == 3 ? kDayNames[weekday].substr(0, 3) : kDayNames[weekday];
        break;
      case TokenKind::Hour: append_padded(out, static_cast<uint64_t>(shown_hour), t.count >= 2 ? 2 : 1); break;
      case TokenKind::Second: append_padded(out, static_cast<uint64_t>(second), t.count >= 2 ? 2 : 1); break;
      case TokenKind::Elapsed: {
        u128 v = t.ch == 'h' ? total / 3600 : t.ch == 'm' ? total / 60 : total;
        append_u128(out, v, t.count);
        break;
      }
      case TokenKind::AmPm: out += sec_of_day < 43200 ? t.text : t.text2; break;
      case TokenKind::DecimalPoint: {
        size_t j = i + 1;
        while (j < toks.size() && toks[j].kind == TokenKind::Digit) ++j;
        size_t c = j - i - 1;
        out.push_back('.');
        // The fraction is written with q digits and then cut to this point's own run, which may be
        // shorter or longer than q. The index skips the placeholders just used.
        if (c) {
          std::string fr;
          append_u128(fr, static_cast<u128>(f), q);
          out.append(fr, 0, c < q ? c : q);
          i = j - 1;
        }
        break;
      }
      case TokenKind::Comma: out.push_back(','); break;
      case TokenKind::Slash: out.push_back('/'); break;
      case TokenKind::Literal: out += t.text; break;
      case TokenKind::Skip: out.push_back(' '); break;
      default: break;
    }
    if (own) prev_letter = own;
  }
}

// A null general pointer makes General tokens write nothing.
void literal_layout(const NumberFormatSection& sec, const std::string* general, std::string& out) {
  for (const auto& t : sec.tokens) {
    if (t.kind == TokenKind::Literal) out += t.text;
    else if (t.kind == TokenKind::Skip) out.push_back(' ');
    else if (t.kind == TokenKind::General && general) out += *general;
  }
}

}  // namespace

SectionChoice select_section(std::span<const NumberFormatSection> sections, double x) {
  const size_t k = sections.size();
  // A fourth section is for text, so a number looks at three at most.
  const size_t look = k < 3 ? k : 3;
  bool conditional = false;
  for (size_t i = 0; i < look; ++i) conditional |= sections[i].condition.has_value();
  if (conditional) {
    for (size_t i = 0; i < look; ++i) {
      const auto& c = sections[i].condition;
      // Among conditional sections, one without a condition takes whatever number gets this far.
      if (!c) return {i, x < 0};
      // The first section keeps the minus; a later one is the code's own negative form.
      if (c->holds(x)) return {i, i == 0 && x < 0};
    }
    // Nothing matched; index 0 is a placeholder answer, and format_number tests the condition
    // again to recognise this case.
    return {0, x < 0};
  }
  if (x > 0) return {0, false};
  if (x == 0) return {k >= 3 ? size_t{2} : size_t{0}, false};
  // A second section is the negative form and supplies its own sign, so no minus is added; a
  // single section needs one.
  if (k >= 2) return {1, false};
  return {0, true};
}

// What fits in eleven characters, the sign, the point and the exponent counted: fixed from
// 1E-04 up to eleven integer digits, otherwise a mantissa and a two- or three-digit exponent.
std::string format_general(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "INF" : "-INF";
  if (x == 0) return "0";
  const double a = std::fabs(x);
  std::string out;
  if (x < 0) out.push_back('-');
  // The minus uses one of the eleven characters.
  const size_t width = x < 0 ? 10 : 11;
  char buf[24];
  // Whole numbers below ten digits' limit fit with or without a sign and convert exactly, so
  // rounding is not involved.
  if (a < 1e10 && a == std::floor(a)) {
    out.append(buf, std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(a)).ptr);
    return out;
  }
  std::string whole, frac;
  if (a >= 1e-5 && a < 1e11) {
    static constexpr double kPow[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
    // The table starts at 1E-04 for p = -5, so p ends as the decimal exponent: 123.45 stops at 2.
    // Comparing with constants avoids the rounding of a logarithm.
    int32_t p = -5;
    while (p < 10 && a >= kPow[p + 5]) ++p;
    const size_t int_len = p >= 0 ? static_cast<size_t>(p) + 1 : 1;
    if (int_len <= width) {
      decimal15::split(a, 0, int_len + 1 < width ? width - int_len - 1 : 0, whole, frac);
      // Rounding may lengthen the integer part, and a value just under 1E-04 qualifies only if it
      // rounds up to it: 0.00009999999999 becomes 0.0001, while 0.00005 goes on to the exponent
      // form.
      if (whole.size() <= width && (p >= -4 || frac.find_first_not_of('0') < 4)) {
        out += whole.empty() ? "0" : whole;
        if (!frac.empty()) {
          out.push_back('.');
          out += frac;
          trim_fraction_zeros(out);
        }
        return out;
      }
    }
  }
  const decimal15::Form f = decimal15::of(a);
  int32_t p = f.exponent;
  for (;;) {
    // The exponent takes four characters as in "E+11", or five with three digits. One digit and
    // the point take two more, so 123456789012 keeps five decimals and shows 1.23457E+11. If
    // rounding makes the mantissa 10, the exponent is raised and the split repeated.
    const size_t exp_len = p <= -100 || p >= 100 ? 5 : 4;
    decimal15::split(f, -p, width > exp_len + 2 ? width - exp_len - 2 : 0, whole, frac);
    if (whole.size() <= 1) break;
    ++p;
  }
  out += whole;
  if (!frac.empty()) {
    out.push_back('.');
    out += frac;
    trim_fraction_zeros(out);
  }
  out.push_back('E');
  out.push_back(p < 0 ? '-' : '+');
  append_padded(out, static_cast<uint64_t>(p < 0 ? -static_cast<int64_t>(p) : p), 2);
  return out;
}

FormattedValue format_number(double x, std::string_view code, bool date1904) {
  std::string_view trimmed = trim_ws(code);
  if (trimmed.empty() || (trimmed.size() == 7 && starts_with_general(trimmed))) return {format_general(x), {}};
  // Declared in the same scope as the reference below, so whatever borrow_format puts in it lives
  // as long as parsed is used.
  SharedFormat keep;
  const ParsedNumberFormat& parsed = borrow_format(code, keep);
  SectionChoice choice = select_section(parsed.sections, x);
  const NumberFormatSection& sec = parsed.sections[choice.index];
  // No section takes the number when every one has a condition and none holds.
  if (sec.condition && !sec.condition->holds(x)) return {format_general(x), {}};
  FormattedValue r;
  r.color = sec.color;
  // A date section gets the signed number, because date_layout must see a negative one to write
  // hashes; a minus is not added here.
  if (sec.has_date_time()) {
    date_layout(x, sec, date1904, r.text);
    return r;
  }
  const double a = std::fabs(x);
  bool digits = false, exponent = false, slash = false, general = false, text = false;
  for (const auto& t : sec.tokens) {
    switch (t.kind) {
      case TokenKind::Digit: digits = true; break;
      case TokenKind::Exponent: exponent = true; break;
      case TokenKind::Slash: slash = true; break;
      case TokenKind::General: general = true; break;
      case TokenKind::TextPlaceholder: text = true; break;
      default: break;
    }
  }
  std::string& out = r.text;
  // The minus must be the first character, as the fixed layout's branch removes it by position
  // when the number rounds to zero.
  if (choice.show_minus) out.push_back('-');
  // The order of these branches is the priority: General, then a fraction, then an exponent, then
  // plain digits. A slash that forms no fraction falls through to the later ones.
  if (general) {
    std::string g = format_general(a);
    literal_layout(sec, &g, out);
  } else if (slash && fraction_layout(a, sec, out)) {
    // laid out as a fraction
  } else if (exponent) {
    scientific_layout(a, sec, out);
  } else if (digits || text) {
    // A number that rounds to zero shows no minus.
    if (!fixed_layout(a, sec, out) && choice.show_minus && !text) out.erase(0, 1);
  } else {
    literal_layout(sec, nullptr, out);
  }
  return r;
}

FormattedValue format_value(const CellValue& v, std::string_view code, bool date1904) {
  std::string_view text;
  switch (v.kind()) {
    // Empty cells and errors are settled before the code is parsed, so they take neither text nor
    // colour from it.
    case CellValue::Kind::Empty: return {};
    case CellValue::Kind::Bool: text = v.as_bool() ? "TRUE" : "FALSE"; break;
    case CellValue::Kind::Error: return {std::string(error_text(v.as_error())), {}};
    case CellValue::Kind::Number: return format_number(v.as_number(), code, date1904);
    case CellValue::Kind::Text: text = v.as_text(); break;
  }
  // A boolean goes through the text section as its word.
  SharedFormat keep;
  const ParsedNumberFormat& parsed = borrow_format(code, keep);
  const NumberFormatSection* sec = nullptr;
  // A fourth section is the text section even without "@". With fewer, the first section holding
  // "@" serves, and if there is none the text is returned unchanged and without colour.
  if (parsed.size() == 4) {
    sec = &parsed.sections[3];
  } else {
    for (const auto& s : parsed.sections) {
      if (s.has(TokenKind::TextPlaceholder)) {
        sec = &s;
        break;
      }
    }
  }
  if (!sec) return {std::string(text), {}};
  FormattedValue r;
  for (const auto& t : sec->tokens) {
    if (t.kind == TokenKind::TextPlaceholder) r.text += text;
    else if (t.kind == TokenKind::Literal) r.text += t.text;
    else if (t.kind == TokenKind::Skip) r.text.push_back(' ');
  }
  r.color = sec->color;
  return r;
}

namespace {

// Digit placeholders in a date or time section other than fractions of a second ("mm###").
bool refused_section(const NumberFormatSection& sec) {
  if (!sec.has_date_time()) return false;
  bool fraction = false;
  for (const auto& t : sec.tokens) {
    if (t.kind == TokenKind::Digit && !fraction) return true;
    // A placeholder is accepted directly after a point or after another accepted one, so "ss.00"
    // passes and any other token in between ends the run.
    fraction = t.kind == TokenKind::DecimalPoint || (fraction && t.kind == TokenKind::Digit);
  }
  return false;
}

}  // namespace

std::optional<std::string> text_function(const CellValue& v, std::string_view code, bool date1904) {
  std::string_view trimmed = trim_ws(code);
  if (v.is_number() && !trimmed.empty() && !(trimmed.size() == 7 && starts_with_general(trimmed))) {
    SharedFormat keep;
    const ParsedNumberFormat& parsed = borrow_format(code, keep);
    // Checks every section, so a refused one rules out the code even if this number would select
    // another.
    for (const auto& sec : parsed.sections)
      if (refused_section(sec)) return std::nullopt;
    const double x = v.as_number();
    const NumberFormatSection& sec = parsed.sections[select_section(parsed.sections, x).index];
    // Sections with a condition skip the date limits below and go through format_value.
    if (sec.has_date_time() && !sec.condition) {
      if (x < 0 || std::isnan(x)) {
        if (!sec.has(TokenKind::Elapsed) || std::isnan(x)) return std::nullopt;
        std::string out = "-";
        // date_layout writes hashes for a negative number, so the sign is written here and the
        // magnitude passed: -1.5 under "[h]" gives "-36".
        date_layout(-x, sec, date1904, out);
        return out;
      }
      // The comparison with 4e9 comes first so that the cast to an integer is in range. Codes
      // showing neither a year nor a day are not held to the year limit.
      if ((sec.has(TokenKind::Year) || sec.has(TokenKind::Day)) &&
          !(x < 4e9 && calendar_date(static_cast<int64_t>(x), date1904).year <= 9999))
        return std::nullopt;
    }
  }
  return format_value(v, code, date1904).text;
}

}  // namespace qx::numfmt

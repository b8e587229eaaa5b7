// The value formatter: General, fixed, scientific, date and time layouts and text sections.
#include <charconv>
#include <cmath>
#include <limits>

#include "model/numfmt.h"
#include "model/numfmt_text.h"

namespace qx::numfmt {

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

constexpr std::string_view kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kHashes = "#######";

// v written with `decimals` places, exactly rounded, no exponent.
void append_fixed(std::string& out, double v, int decimals) {
  char buf[700];
  if (decimals > 300) decimals = 300;
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.append(buf, r.ptr);
}

// The whole number n written with `decimals` places: the text of n / 10^decimals.
void append_scaled(std::string& out, uint64_t n, int decimals) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  size_t len = static_cast<size_t>(r.ptr - buf), k = static_cast<size_t>(decimals);
  if (len <= k) {
    out.append("0.");
    out.append(k - len, '0');
    out.append(buf, len);
  } else {
    out.append(buf, len - k);
    if (k) {
      out.push_back('.');
      out.append(buf + len - k, k);
    }
  }
}

// round(x * scale) / scale written with `decimals` places. A quotient of a whole number below
// 2^53 by a power of ten up to 10^22 is the double nearest to that decimal, so its text with
// `decimals` places is the whole number's digits with the point set in.
void append_rounded(std::string& out, double x, double scale, int decimals) {
  double n = std::round(x * scale);
  if (n < 9007199254740992.0 && decimals <= 22) {
    append_scaled(out, static_cast<uint64_t>(n), decimals);
  } else {
    append_fixed(out, n / scale, decimals);
  }
}

void trim_fraction_zeros(std::string& s) {
  if (s.find('.') == std::string::npos) return;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
}

// 10^p (correctly rounded, as pow gives it), from a table for the common exponents.
double pow10(int p) {
  static constexpr double kPow[] = {1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12,
                                    1e-11, 1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,
                                    1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,
                                    1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,
                                    1e22};
  if (p >= -22 && p <= 22) return kPow[p + 22];
  return std::pow(10.0, static_cast<double>(p));
}

// x / 10^p, splitting the power when 10^p alone would leave the double range.
double div_pow10(double x, int p) {
  double d = pow10(p);
  if (d != 0 && std::isfinite(d)) return x / d;
  int h = p / 2;
  return x / pow10(h) / pow10(p - h);
}

int32_t floor_log10(double a) {
  double l = std::floor(std::log10(a));
  if (!(l == l)) return 0;
  if (l > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (l < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(l);
}

void append_padded(std::string& out, uint64_t v, size_t width) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  size_t len = static_cast<size_t>(r.ptr - buf);
  if (width > 65535) width = 65535;
  if (len < width) out.append(width - len, '0');
  out.append(buf, len);
}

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
  std::string int_digits, frac_digits;
};

Digits split_digits(double v, size_t n) {
  double r = std::round(pow10(static_cast<int>(n)) * v);
  Digits d;
  std::string text;
  std::string_view t;
  char buf[24];
  if (r < 1.8e19) {
    t = std::string_view(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(r)).ptr - buf));
  } else {
    if (std::isfinite(r)) {
      append_fixed(text, r, 0);
    } else {
      append_fixed(text, std::round(v), 0);
      text.append(n, '0');
    }
    t = text;
  }
  // Left-padded with zeros to more than n characters: the last n are the fraction digits.
  if (t.size() <= n) {
    d.frac_digits.assign(n - t.size(), '0');
    d.frac_digits.append(t);
    return d;
  }
  size_t cut = t.size() - n, lead = 0;
  while (lead < cut && t[lead] == '0') ++lead;
  d.int_digits.assign(t.substr(lead, cut - lead));
  d.frac_digits.assign(t.substr(cut));
  return d;
}

// The integer digits laid right-aligned over the placeholders: the first takes every surplus
// digit, one left without a digit shows "0", a space or nothing. `ends`, when asked for, gets
// where each placeholder's piece ends in the text.
std::string place_integer_digits(const std::string& digits, std::string_view ph, std::vector<size_t>* ends) {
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
  if (len <= 3) return;
  std::string out(s, 0, lead);
  out.reserve(s.size() + len / 3);
  size_t next_end = 0;
  for (size_t i = 0; i < len; ++i) {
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

std::string place_fraction_digits(const std::string& digits, std::string_view ph) {
  std::string out = fraction_pieces(digits, ph);
  std::erase(out, '\0');
  return out;
}

struct Placeholders {
  std::string int_ph, frac_ph;
};

// The placeholder characters of the Digit tokens, split at the first decimal point.
Placeholders digit_placeholders(std::span<const NumberFormatToken> toks) {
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
  if (!std::isfinite(a)) {
    out += format_general(a);
    return true;
  }
  // Commas of the integer part: grouping or scaling.
  bool grouping = false;
  int scale_commas = 0, percents = 0;
  {
    size_t point = toks.size();
    for (size_t i = 0; i < toks.size(); ++i) {
      if (toks[i].kind == TokenKind::DecimalPoint) {
        point = i;
        break;
      }
    }
    size_t first_digit = point, last_digit = point;
    for (size_t i = 0; i < point; ++i) {
      if (toks[i].kind == TokenKind::Digit) {
        if (first_digit == point) first_digit = i;
        last_digit = i;
      }
    }
    for (size_t i = 0; i < point; ++i) {
      if (toks[i].kind != TokenKind::Comma || first_digit == point || first_digit > i) continue;
      if (last_digit > i) grouping = true;
      else ++scale_commas;
    }
    for (const auto& t : toks) percents += t.kind == TokenKind::Percent;
  }
  double v = a;
  for (int i = 0; i < percents; ++i) v *= 100;
  for (int i = 0; i < scale_commas; ++i) v /= 1000;
  Placeholders ph = digit_placeholders(toks);
  Digits d = split_digits(v, ph.frac_ph.size());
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
  for (const auto& t : toks) {
    switch (t.kind) {
      case TokenKind::Digit:
        if (point_seen) {
          if (next_frac < frac_pieces.size() && frac_pieces[next_frac] != '\0') out.push_back(frac_pieces[next_frac]);
          ++next_frac;
          break;
        }
        if (next_piece >= ph.int_ph.size()) break;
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

std::string format_mantissa(double m, const Placeholders& ph, size_t* int_digit_count) {
  Digits d = split_digits(m, ph.frac_ph.size());
  if (int_digit_count) *int_digit_count = d.int_digits.size();
  std::string out = place_integer_digits(d.int_digits, ph.int_ph, nullptr);
  if (!ph.frac_ph.empty()) {
    out.push_back('.');
    out += place_fraction_digits(d.frac_digits, ph.frac_ph);
  }
  return out;
}

void scientific_layout(double a, const NumberFormatSection& sec, std::string& out) {
  const auto& toks = sec.tokens;
  size_t exp_at = 0;
  while (toks[exp_at].kind != TokenKind::Exponent) ++exp_at;
  std::span<const NumberFormatToken> mant(toks.data(), exp_at);
  Placeholders ph = digit_placeholders(mant);
  double x = a;
  for (const auto& t : toks)
    if (t.kind == TokenKind::Percent) x *= 100;
  if (!std::isfinite(x)) {
    out += format_general(x);
    return;
  }
  const int64_t k = ph.int_ph.empty() ? 1 : static_cast<int64_t>(ph.int_ph.size());
  int64_t power = 0;
  std::string mtext;
  if (x == 0) {
    mtext = format_mantissa(0, ph, nullptr);
  } else {
    int64_t e = floor_log10(x);
    int64_t q = e / k;
    if (e % k != 0 && e < 0) --q;
    power = k * q;
    size_t int_count = 0;
    mtext = format_mantissa(div_pow10(x, static_cast<int>(power)), ph, &int_count);
    if (int_count > static_cast<size_t>(k)) {
      power += k;
      mtext = format_mantissa(div_pow10(x, static_cast<int>(power)), ph, nullptr);
    }
  }
  size_t width = 0;
  for (size_t i = exp_at + 1; i < toks.size(); ++i)
    width += toks[i].kind == TokenKind::Digit && toks[i].ch == '0';
  if (width == 0) width = 1;

  for (const auto& t : mant) {
    if (t.kind == TokenKind::Digit || t.kind == TokenKind::DecimalPoint) break;
    if (t.kind == TokenKind::Literal) out += t.text;
  }
  out += mtext;
  out.push_back('E');
  if (power < 0) out.push_back('-');
  else if (toks[exp_at].plus) out.push_back('+');
  append_padded(out, static_cast<uint64_t>(power < 0 ? -power : power), width);
  for (size_t i = exp_at + 1; i < toks.size(); ++i)
    if (toks[i].kind == TokenKind::Literal) out += toks[i].text;
}

// ---- date and time layout ----

struct Civil {
  int64_t y;
  unsigned m, d;
};

// Day number counted from 0000-03-01 to a proleptic Gregorian date.
Civil civil_from_day_number(i128 z) {
  const i128 era = (z >= 0 ? z : z - 146096) / 146097;
  const i128 doe = z - era * 146097;
  const i128 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const i128 y = yoe + era * 400;
  const i128 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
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
  return era * 146097 + doe - 719468;
}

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
  return static_cast<int64_t>(d - days_from_civil(1899, 12, 31) + (d >= days_from_civil(1900, 3, 1) ? 1 : 0));
}

namespace {

void date_layout(double x, const NumberFormatSection& sec, bool date1904, std::string& out) {
  const auto& toks = sec.tokens;
  if (!(x >= 0)) {
    out += kHashes;
    return;
  }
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
  if (q > 38) {
    out += kHashes;
    return;
  }
  u128 scale = 1;
  for (size_t i = 0; i < q; ++i) scale *= 10;
  double units_f = std::round(static_cast<double>(scale) * (x * 86400));
  // 2^127: beyond it the count of units has no 128-bit form.
  if (!(units_f < 1.7014118346046923e38)) {
    out += kHashes;
    return;
  }
  const i128 units = static_cast<i128>(units_f);
  const i128 iscale = static_cast<i128>(scale);
  i128 days = 0, rest = units;
  if (q <= 33) {
    const i128 per_day = 86400 * iscale;
    days = units / per_day;
    rest = units - days * per_day;
  }
  const i128 s = rest / iscale;
  const i128 f = rest - s * iscale;
  const i128 total = units / iscale;
  // Day counts past the 64-bit range have no calendar date here.
  if (days > static_cast<i128>(std::numeric_limits<int64_t>::max() / 2)) {
    out += kHashes;
    return;
  }

  const Civil date = serial_date(days, date1904);
  const i128 since_epoch = days_from_civil(date.y, date.m, date.d);
  const int weekday = static_cast<int>((((since_epoch + 4) % 7) + 7) % 7);
  const int64_t sec_of_day = static_cast<int64_t>(s);
  const int64_t hour = sec_of_day / 3600, minute = (sec_of_day % 3600) / 60, second = sec_of_day % 60;
  const bool ampm = sec.has(TokenKind::AmPm);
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
        for (size_t j = i + 1; j < toks.size() && !next_letter; ++j) next_letter = letter(toks[j]);
        bool minutes = prev_letter == 'h' || next_letter == 's';
        if (minutes) {
          append_padded(out, static_cast<uint64_t>(minute), t.count >= 2 ? 2 : 1);
        } else if (t.count <= 2) {
          append_padded(out, date.m, t.count);
        } else {
          std::string_view name = kMonthNames[date.m - 1];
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
  const size_t look = k < 3 ? k : 3;
  bool conditional = false;
  for (size_t i = 0; i < look; ++i) conditional |= sections[i].condition.has_value();
  if (conditional) {
    for (size_t i = 0; i < look; ++i) {
      const auto& c = sections[i].condition;
      if (!c) return {i, x < 0};
      if (c->holds(x)) return {i, false};
    }
    return {0, x < 0};
  }
  if (x > 0) return {0, false};
  if (x == 0) return {k >= 3 ? size_t{2} : size_t{0}, false};
  if (k >= 2) return {1, false};
  return {0, true};
}

std::string format_general(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "INF" : "-INF";
  if (x == 0) return "0";
  const double a = std::fabs(x);
  int32_t p = floor_log10(a);
  // Eleven significant digits: a value that rounds up to the next power of ten is shown in it
  // (9999999999999 is 1E+13, not 10E+12).
  if (p < std::numeric_limits<int32_t>::max() && p > -300 && p < 300) {
    const double rounded = p > 10 || p < -4 ? std::round(div_pow10(a, p) * 100000) / 100000
                                            : std::round(a * pow10(10 - p)) / pow10(10 - p);
    if (p > 10 || p < -4 ? rounded >= 10 : rounded >= pow10(p + 1)) ++p;
  }
  std::string out;
  if (x < 0) out.push_back('-');
  if (p > 10 || p < -4) {
    std::string ms;
    append_rounded(ms, div_pow10(a, p), 100000, 5);
    trim_fraction_zeros(ms);
    out += ms;
    out.push_back('E');
    out.push_back(p < 0 ? '-' : '+');
    append_padded(out, static_cast<uint64_t>(p < 0 ? -static_cast<int64_t>(p) : p), 2);
  } else {
    std::string ms;
    append_rounded(ms, a, pow10(10 - p), 10 - p);
    trim_fraction_zeros(ms);
    out += ms;
  }
  return out;
}

FormattedValue format_number(double x, std::string_view code, bool date1904) {
  std::string_view trimmed = trim_ws(code);
  if (trimmed.empty() || (trimmed.size() == 7 && starts_with_general(trimmed))) return {format_general(x), {}};
  SharedFormat keep;
  const ParsedNumberFormat& parsed = borrow_format(code, keep);
  SectionChoice choice = select_section(parsed.sections, x);
  const NumberFormatSection& sec = parsed.sections[choice.index];
  FormattedValue r;
  r.color = sec.color;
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
  if (choice.show_minus) out.push_back('-');
  if (general) {
    std::string g = format_general(a);
    literal_layout(sec, &g, out);
  } else if (slash) {
    out += format_general(a);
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
  switch (v.kind()) {
    case CellValue::Kind::Empty: return {};
    case CellValue::Kind::Bool: return {v.as_bool() ? "TRUE" : "FALSE", {}};
    case CellValue::Kind::Error: return {std::string(error_text(v.as_error())), {}};
    case CellValue::Kind::Number: return format_number(v.as_number(), code, date1904);
    case CellValue::Kind::Text: break;
  }
  SharedFormat keep;
  const ParsedNumberFormat& parsed = borrow_format(code, keep);
  const NumberFormatSection* sec = nullptr;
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
  if (!sec) return {std::string(v.as_text()), {}};
  FormattedValue r;
  for (const auto& t : sec->tokens) {
    if (t.kind == TokenKind::TextPlaceholder) r.text += v.as_text();
    else if (t.kind == TokenKind::Literal) r.text += t.text;
    else if (t.kind == TokenKind::Skip) r.text.push_back(' ');
  }
  r.color = sec->color;
  return r;
}

}  // namespace qx::numfmt

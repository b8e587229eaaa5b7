/*
 * Converts between calendar dates and serials of the 1900 system, and reads date texts into
 * serials. Both directions go through a day count from 1970-01-01 shifted by kEpoch, with a
 * correction for early 1900, where the serials hold a February 29 that the Gregorian calendar
 * lacks. For a text, tokens_of splits it, parse_date_text decides which token is year, month or
 * day and checks them before it builds the serial, and parse_date_time_text adds the time of day.
 * The plain conversions do not limit their result to the date system; checked_serial and
 * checked_date do.
 */
#include "functions/datetime.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/text.h"
#include "functions/args.h"

namespace qx::datetime {
namespace {

using Wide = __int128;

// Division truncates toward zero, so 1 is taken off when there is a remainder and the signs
// differ: floor_div(-1, 12) is -1.
template <typename T>
T floor_div(T a, T b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The result takes the sign of the divisor: floor_mod(-1, 12) is 11.
template <typename T>
T floor_mod(T a, T b) {
  return a - floor_div(a, b) * b;
}

// Days from 1970-01-01 to a proleptic Gregorian date; wide so that no year overflows.
Wide days_from_civil(Wide y, Wide m, Wide d) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // therefore belong to the year before.
  y -= m <= 2;
  const Wide era = floor_div<Wide>(y, 400);
  const Wide yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 31 for
  // April, 61 for May.
  const Wide doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const Wide doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 Gregorian years have 146097 days, and 719468 days lie between March 1 of year 0 and
  // 1970-01-01.
  return era * 146097 + doe - 719468;
}

Ymd civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div<int64_t>(z, 146097);
  const int64_t doe = z - era * 146097;
  // Taking out the leap days first keeps the last day of a leap year, of a century or of the era
  // from being counted as a 366th day that starts the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // Undoes the March-based year: January and February go to the following calendar year.
  return Ymd{yoe + era * 400 + (m <= 2), m, d};
}

constexpr int64_t kEpoch = -25569;  // 1899-12-30 counted from 1970-01-01

int64_t saturate(Wide x) {
  if (x > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (x < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

std::optional<int64_t> integer(std::string_view token) {
  // 18 digits stay below 10^18, so the sum in the loop cannot overflow 64 bits.
  if (token.empty() || token.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (const char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::optional<int64_t> current_year(std::optional<double> now) {
  if (!now || !std::isfinite(*now)) return std::nullopt;
  const double f = std::floor(*now);
  // The bounds keep the cast to an integer valid and the serial at 0 or above, as date_from_serial
  // requires.
  if (f < 0 || f > 1e15) return std::nullopt;
  return date_from_serial(static_cast<int64_t>(f)).year;
}

enum class TokenClass { None, AsciiDigit, Other };

// Splits the text into date tokens; none when a character cannot be part of a date.
std::optional<std::vector<std::string>> tokens_of(std::string_view text) {
  // Works in two passes: white space first cuts the text into words, then each word is cut at
  // separators and wherever digits meet letters.
  std::vector<std::string> words;
  std::string word;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));

  std::vector<std::string> tokens;
  for (const std::string& w : words) {
    // The first word with a colon starts the time of day, so it and all words after it are left
    // out: "3/15/2023 10:30 AM" gives 3, 15 and 2023.
    if (w.find(':') != std::string::npos) break;
    if (qx::text::ascii_iequals(w, "am") || qx::text::ascii_iequals(w, "pm") || qx::text::ascii_iequals(w, "a.m.") ||
        qx::text::ascii_iequals(w, "p.m."))
      continue;
    std::string token;
    TokenClass cls = TokenClass::None;
    auto flush = [&] {
      if (!token.empty()) tokens.push_back(std::move(token));
      // A moved-from string has an unspecified value, so it is cleared before it is used again.
      token.clear();
      cls = TokenClass::None;
    };
    const auto* wb = reinterpret_cast<const uint8_t*>(w.data());
    const int32_t wn = static_cast<int32_t>(w.size());
    for (int32_t i = 0; i < wn;) {
      const int32_t start = i;
      UChar32 c;
      U8_NEXT(wb, i, wn, c);
      // Separators end a token and are not kept. Several in a row add no empty token, as flush
      // skips those.
      if (c == ',' || c == '-' || c == '.' || c == '/') {
        flush();
        continue;
      }
      TokenClass k;
      if (c >= '0' && c <= '9') {
        k = TokenClass::AsciiDigit;
      } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 (c >= 0x80 && (u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0))) {
        k = TokenClass::Other;
      } else {
        return std::nullopt;
      }
      // A change between digits and letters ends the token too, so "5Jan2024" gives 5, Jan and
      // 2024.
      if (cls != TokenClass::None && cls != k) flush();
      cls = k;
      token.append(w, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
    flush();
  }
  return tokens;
}

}  // namespace

bool is_leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 ... 12, as it indexes the table unchecked.
int64_t days_in_month(int64_t y, int64_t m) {
  static constexpr std::array<int64_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[static_cast<size_t>(m - 1)];
}

int64_t serial_from_ymd(int64_t year, int64_t month, int64_t day) {
  if (year == 1900 && month == 2 && day == 29) return 60;
  const Wide y = Wide{year} + floor_div<Wide>(Wide{month} - 1, 12);
  const Wide m = floor_mod<Wide>(Wide{month} - 1, 12) + 1;
  // Starts from the first of the month and adds the days, so an excess day rolls over: (2023, 2,
  // 30) is March 2.
  const Wide d = days_from_civil(y, m, 1) + day - 1 - kEpoch;
  // Real days before March 1900 lie one serial lower, because the extra leap day is not yet behind
  // them: 1900-01-01 goes from 2 to 1 and 1900-02-28 from 60 to 59, while 1900-03-01 stays 61.
  return saturate(d >= 1 && d <= 60 ? d - 1 : d);
}

Ymd date_from_serial(int64_t serial) {
  if (serial == 0) return Ymd{1900, 1, 0};
  if (serial == 60) return Ymd{1900, 2, 29};
  // Reverses the shift of serial_from_ymd: serial 1 becomes -25567, which is 1900-01-01. Serials 0
  // and 60 are answered above, since no Gregorian date stands for them.
  return civil_from_days(kEpoch + serial + (serial < 60 ? 1 : 0));
}

Result<int64_t, ErrorCode> checked_serial(int64_t serial) {
  if (serial < 0 || serial > kLastSerial) return Err{ErrorCode::Num};
  return serial;
}

Result<Ymd, ErrorCode> checked_date(int64_t serial) {
  if (serial < 0 || serial > kLastSerial) return Err{ErrorCode::Num};
  return date_from_serial(serial);
}

int64_t whole_day(double x) {
  const double f = std::floor(x);
  // Casting a double outside the 64-bit range is undefined, so both ends are caught before the
  // cast.
  if (f >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (f <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

// Serial 1 counts as a Sunday although 1900-01-01 was a Monday; from serial 61 on, the result
// agrees with the real calendar.
int64_t weekday_index(int64_t serial) { return floor_mod<int64_t>(serial, 7); }

int64_t days360(const Ymd& a, const Ymd& b, bool european) {
  int64_t d1 = a.day, d2 = b.day;
  if (european) {
    d1 = std::min<int64_t>(d1, 30);
    d2 = std::min<int64_t>(d2, 30);
  } else if (a.month == 2 && d1 == days_in_month(a.year, 2)) {
    // A start on the last day of February counts as the 30th. The end becomes the 30th only if it
    // also closes February or is a 31st: 2023-02-28 to 2023-03-31 is 30 days.
    if ((b.month == 2 && d2 == days_in_month(b.year, 2)) || d2 == 31) d2 = 30;
    d1 = 30;
  } else if (d1 == 31) {
    d1 = 30;
    if (d2 == 31) d2 = 30;
  } else if (d2 == 31 && d1 == 30) {
    // With a start before the 30th, an end on the 31st is kept, so January 15 to January 31 is 16
    // days.
    d2 = 30;
  }
  return (b.month - a.month) * 30 + (b.year - a.year) * 360 + d2 - d1;
}

Result<int64_t, ErrorCode> date_arg(std::span<const Expr> args, EvalContext& ctx, size_t i) {
  const auto x = functions::number_arg(args, ctx, i);
  if (!x) return Err{x.error()};
  return whole_day(*x);
}

std::optional<int64_t> month_from_name(std::string_view token) {
  static constexpr std::array<std::string_view, 12> kMonths = {"january", "february", "march",     "april",
                                                                "may",     "june",     "july",      "august",
                                                                "september", "october", "november", "december"};
  // Three letters are the least that tell all months apart: "ma" and "ju" fit more than one.
  // Longer prefixes such as "sept" match as well.
  if (token.size() < 3) return std::nullopt;
  std::string lower;
  for (const char c : token) lower += qx::text::ascii_lower(c);
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (kMonths[i].substr(0, lower.size()) == lower) return static_cast<int64_t>(i + 1);
  return std::nullopt;
}

std::optional<int64_t> expand_year(std::string_view token) {
  const auto v = integer(token);
  if (!v) return std::nullopt;
  // 0 ... 29 fall in the 2000s and 30 ... 99 in the 1900s. The length decides, not the value, so
  // "007" stays 7.
  if (token.size() <= 2) return *v < 30 ? 2000 + *v : 1900 + *v;
  return *v;
}

std::optional<int64_t> year_like(std::string_view token) {
  const auto v = integer(token);
  // Tells "Jan 2024" from "Jan 5": four digits, or a value too large for a day, make a year.
  if (!v || (token.size() != 4 && *v < 32)) return std::nullopt;
  return *v;
}

std::optional<int64_t> parse_date_text(std::string_view text, std::optional<double> now) {
  const auto tokens = tokens_of(text);
  if (!tokens || tokens->size() < 2 || tokens->size() > 3) return std::nullopt;
  const auto& t = *tokens;
  std::optional<int64_t> y, m, d;
  if (t.size() == 2) {
    if (const auto mt = month_from_name(t[0])) {
      m = mt;
      if (const auto yl = year_like(t[1])) y = yl, d = 1;
      else y = current_year(now), d = integer(t[1]);
    } else if (const auto mt1 = month_from_name(t[1])) {
      m = mt1;
      if (const auto yl = year_like(t[0])) y = yl, d = 1;
      else y = current_year(now), d = integer(t[0]);
    } else {
      // Two numbers are read month first: "3/15" is March 15 of the current year, and "1/2024" is
      // January 1, 2024.
      m = integer(t[0]);
      if (const auto yl = year_like(t[1])) y = yl, d = 1;
      else y = current_year(now), d = integer(t[1]);
    }
  } else if (const auto mt = month_from_name(t[0])) {
    y = expand_year(t[2]), m = mt, d = integer(t[1]);
  } else if (const auto mt1 = month_from_name(t[1])) {
    y = expand_year(t[2]), m = mt1, d = integer(t[0]);
  } else if (t[0].size() == 4 && integer(t[0])) {
    y = integer(t[0]), m = integer(t[1]), d = integer(t[2]);
  } else {
    y = expand_year(t[2]), m = integer(t[0]), d = integer(t[1]);
  }
  // Missing parts come from tokens that are not numbers, or from a text without a year when there
  // is no clock.
  if (!y || !m || !d) return std::nullopt;
  if (*y < 1900 || *y > 9999 || *m < 1 || *m > 12) return std::nullopt;
  // Accepted by hand, because days_in_month gives February 1900 only 28 days and the next test
  // would refuse it.
  if (*y == 1900 && *m == 2 && *d == 29) return 60;
  if (*d < 1 || *d > days_in_month(*y, *m)) return std::nullopt;
  return serial_from_ymd(*y, *m, *d);
}

std::optional<double> parse_date_time_text(std::string_view text, std::optional<double> now) {
  const auto day = parse_date_text(text, now);
  if (!day) return std::nullopt;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return static_cast<double>(*day);
  // The time starts after the last space or tab before the colon. "3/15/2023 10:30 AM" gives 45000
  // + 0.4375.
  const size_t space = text.find_last_of(" \t", colon);
  const auto time = eval::parse_time_text(eval::trim_white_space(text.substr(space == text.npos ? 0 : space + 1)));
  if (!time) return std::nullopt;
  return static_cast<double>(*day) + *time;
}

}  // namespace qx::datetime

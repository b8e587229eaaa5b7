// Date serials of the 1900 system, their calendar dates and the reader of date texts, shared by
// every function that takes or gives a date.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "model/value.h"

namespace qx {
struct EvalContext;
struct Expr;
}  // namespace qx

namespace qx::datetime {

// 9999-12-31, the last day the date system holds; 0 is the first serial.
inline constexpr int64_t kLastSerial = 2958465;

struct Ymd {
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
  bool operator==(const Ymd&) const = default;
};

bool is_leap_year(int64_t year);
// Gregorian lengths, so February 1900 has 28 days.
int64_t days_in_month(int64_t year, int64_t month);

// The serial of a date; months and days outside their ranges roll over. (1900, 2, 29) is 60.
// Exact for every argument, saturating at the ends of the 64-bit range.
int64_t serial_from_ymd(int64_t year, int64_t month, int64_t day);
// The date of a serial >= 0; 0 is (1900, 1, 0) and 60 the leap day 1900 never had.
Ymd date_from_serial(int64_t serial);
// The date of a serial inside the date system, or #NUM!.
Result<Ymd, ErrorCode> checked_date(int64_t serial);
// The serial when it lies in 0 ... kLastSerial, else #NUM!: no date computation leaves the system.
Result<int64_t, ErrorCode> checked_serial(int64_t serial);

// floor(x) of a finite number as a whole-day serial, saturating.
int64_t whole_day(double x);
// 0 Saturday, 1 Sunday, ... 6 Friday, for any serial.
int64_t weekday_index(int64_t serial);
// The 30/360 day count from the date `a` to the later date `b` (US rules unless `european`).
int64_t days360(const Ymd& a, const Ymd& b, bool european);

// A date argument: the number of argument i (date and time texts read) as a whole-day serial.
Result<int64_t, ErrorCode> date_arg(std::span<const Expr> args, EvalContext& ctx, size_t i);

// A whole-day serial for a date text such as 2024-01-05, 5 Jan 2024 or Jan 5; `now` gives the
// year when the text has none.
std::optional<int64_t> parse_date_text(std::string_view text, std::optional<double> now);
// A date text with the time of day it may end with ("3/15/2023 10:30 AM"): serial and fraction.
std::optional<double> parse_date_time_text(std::string_view text, std::optional<double> now);

std::optional<int64_t> month_from_name(std::string_view token);
std::optional<int64_t> expand_year(std::string_view token);
std::optional<int64_t> year_like(std::string_view token);

}  // namespace qx::datetime

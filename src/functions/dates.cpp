// DATE, TIME and the parts of serials, DAYS, EDATE and EOMONTH, the week numbers, DATEVALUE and
// TIMEVALUE, DATEDIF and YEARFRAC, TODAY and NOW. A serial that has to be read as a calendar date,
// and every serial a function gives, lies in 0 ... 9999-12-31: outside it the result is #NUM!.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>

#include "functions/args.h"
#include "functions/dates.h"
#include "functions/datetime.h"
#include "functions/text.h"

namespace qx::functions {
namespace {

using datetime::Ymd;

CellValue whole(int64_t n) { return CellValue::number(static_cast<double>(n)); }

// C++'s % takes the sign of the dividend, so a negative remainder is lifted by b: floor_mod(-1, 7)
// is 6, not -1. This holds for a positive b only.
int64_t floor_mod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// The first error among arguments already evaluated, in argument order.
template <typename... R>
std::optional<ErrorCode> first_error(const R&... results) {
  std::optional<ErrorCode> e;
  auto note = [&](const auto& r) {
    // The comma fold runs left to right, so the first failed result sets e and the later ones
    // leave it alone.
    if (!e && !r) e = r.error();
  };
  (note(results), ...);
  return e;
}

// A date that must decode: the whole-day serial of argument i, its error, or #NUM! outside the system.
Result<Ymd, ErrorCode> date_parts(std::span<const Expr> args, EvalContext& ctx, size_t i) {
  const auto s = datetime::date_arg(args, ctx, i);
  if (!s) return Err{s.error()};
  return datetime::checked_date(*s);
}

// YEAR, MONTH and DAY.
template <int64_t Ymd::*Part>
CellResult date_part(std::span<const Expr> args, EvalContext& ctx) {
  const Ymd d = QX_TRY(date_parts(args, ctx, 0));
  return whole(d.*Part);
}

// The time of day of argument 0 in whole seconds, 0 ... 86399.
Result<int64_t, ErrorCode> seconds_of_day(std::span<const Expr> args, EvalContext& ctx) {
  // Only the fraction of the number counts. Subtracting the floor keeps it in 0 ... 1 for negative
  // numbers too.
  const auto x = number_arg(args, ctx, 0);
  if (!x) return Err{x.error()};
  // Binary fractions seldom hit a whole second exactly, so the product is rounded rather than cut:
  // 0.5 gives 43200.
  const double t = std::round((*x - std::floor(*x)) * 86400);
  // Rounding can reach 86400 within half a second of midnight; the modulus turns that into 0, so
  // such a time reads as 0:00:00 and never as hour 24.
  return floor_mod(static_cast<int64_t>(t), 86400);
}

// Part is applied to the seconds after rounding, so HOUR, MINUTE and SECOND agree with each other:
// 10:59:59.7 gives 11, 0 and 0.
template <int64_t (*Part)(int64_t)>
CellResult time_part(std::span<const Expr> args, EvalContext& ctx) {
  const int64_t t = QX_TRY(seconds_of_day(args, ctx));
  return whole(Part(t));
}

int64_t hours_of(int64_t t) { return t / 3600; }
// 3661 seconds are 61 whole minutes, which leaves minute 1 of its hour.
int64_t minutes_of(int64_t t) { return t / 60 % 60; }
int64_t seconds_of(int64_t t) { return t % 60; }

// EDATE keeps the day (clipped to the target month), EOMONTH takes the target month's last day.
CellResult move_months(std::span<const Expr> args, EvalContext& ctx, bool month_end) {
  // The start is read and checked before the month count is evaluated, so its error, #NUM!
  // included, wins over one in the second argument.
  const double start_number = QX_TRY(number_arg_no_bool(args, ctx, 0));
  const Ymd start = QX_TRY(datetime::checked_date(datetime::whole_day(start_number)));
  const double month_number = QX_TRY(number_arg_no_bool(args, ctx, 1));
  const int64_t months = truncate_saturating(month_number);
  // Any count that moves more than 10,000 years away leaves the date system.
  if (months > 120000 || months < -120000) return Err{ErrorCode::Num};
  // Months are counted from January of year 0, with January as 0, so the move is a plain addition.
  // January 2024 moved by -1 gives 24287, which splits into year 2023 and month 12.
  const int64_t count = start.year * 12 + start.month - 1 + months;
  // Division truncates toward zero, so negative counts need the rounded-up form to get the floor:
  // -1 gives year -1 and month 12. The month therefore stays in 1 ... 12, which days_in_month
  // needs for its table index.
  const int64_t year = count >= 0 ? count / 12 : -((-count + 11) / 12);
  const int64_t month = count - year * 12 + 1;
  const int64_t length = datetime::days_in_month(year, month);
  // The day is clipped, not rolled over: January 31, 2023 moved by one month becomes February 28.
  const int64_t day = month_end ? length : std::min(start.day, length);
  const int64_t s = QX_TRY(datetime::checked_serial(datetime::serial_from_ymd(year, month, day)));
  return whole(s);
}

// The first day of the week a WEEKDAY or WEEKNUM type names, as a weekday index (0 Saturday).
std::optional<int64_t> week_start(int64_t type, bool weeknum) {
  switch (type) {
    case 1: return 1;
    case 2: case 11: return 2;
    case 12: return 3;
    case 13: return 4;
    case 14: return 5;
    case 15: return 6;
    case 16: return 0;
    case 17: return 1;
    // Type 3 exists for WEEKDAY alone. Its week starts on Monday like that of type 2, but
    // weekday() numbers the days from 0. For WEEKNUM it ends as nullopt, which the caller turns
    // into #NUM!.
    case 3:
      if (!weeknum) return 2;
      break;
    default: break;
  }
  return std::nullopt;
}

// WEEKDAY's and WEEKNUM's return type: 1 unless given.
Result<int64_t, ErrorCode> type_arg(std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() < 2) return int64_t{1};
  return truncated_arg(args, ctx, 1);
}

// The ISO week of a serial, #NUM! when its Thursday falls before serial 0.
Result<int64_t, ErrorCode> iso_week(int64_t s) {
  if (s < 0 || s > datetime::kLastSerial) return Err{ErrorCode::Num};
  // Monday becomes 1 and Sunday 7, since s - 1 is a multiple of 7 on Sundays.
  int64_t iso_day = floor_mod(s - 1, 7);
  if (iso_day == 0) iso_day = 7;
  // Back to the Monday of the week, then on to its Thursday. An ISO week belongs to the year that
  // holds its Thursday, so the year is taken from there and not from s. Serial 44197 (2021-01-01,
  // a Friday) has Thursday 44196 in 2020, whose January 1 is 43831: 365 / 7 + 1 is week 53.
  const int64_t thursday = s - (iso_day - 1) + 3;
  // Serials 0 and 1 both lead to Thursday -2 and stop here; 2, a Monday, is the first serial with
  // a week.
  if (thursday < 0) return Err{ErrorCode::Num};
  const int64_t jan1 = datetime::serial_from_ymd(datetime::date_from_serial(thursday).year, 1, 1);
  return (thursday - jan1) / 7 + 1;
}

}  // namespace

CellResult date(std::span<const Expr> args, EvalContext& ctx) {
  // All three arguments are evaluated before any error is looked at, so the leftmost error is the
  // one returned.
  const auto y = number_arg(args, ctx, 0), m = number_arg(args, ctx, 1), d = number_arg(args, ctx, 2);
  if (const auto e = first_error(y, m, d)) return Err{*e};
  int64_t year = truncate_saturating(*y);
  const int64_t month = truncate_saturating(*m), day = truncate_saturating(*d);
  // Years 0 ... 1899 count from 1900, so 24 means 1924 and 1899 means 3799. Negative years stay as
  // given.
  if (year >= 0 && year <= 1899) year += 1900;
  // The year the months bring it to must lie in the date system (DATE(9999,13,-1) is #NUM!).
  const double moved = static_cast<double>(year) + std::floor((static_cast<double>(month) - 1) / 12);
  // The year is worked out in floating point because year and month may be huge, and integer
  // arithmetic on them could overflow.
  if (moved > 9999) return Err{ErrorCode::Num};
  // The days count on from the month's first in serials, through the leap day the date system
  // holds: DATE(1900,1,60) is 60 and DATE(1900,3,0) too.
  int64_t serial = 0;
  // Days past the month's end run into the next month: DATE(2024,2,30) is 45323 + 29 = 45352,
  // March 1. A sum beyond 64 bits becomes #NUM! instead of wrapping.
  if (__builtin_add_overflow(datetime::serial_from_ymd(year, month, 1), day - 1, &serial)) return Err{ErrorCode::Num};
  const int64_t s = QX_TRY(datetime::checked_serial(serial));
  return whole(s);
}

CellResult time(std::span<const Expr> args, EvalContext& ctx) {
  const auto h = number_arg(args, ctx, 0), m = number_arg(args, ctx, 1), s = number_arg(args, ctx, 2);
  if (const auto e = first_error(h, m, s)) return Err{*e};
  // Whole hours, minutes and seconds; beyond their ranges they carry over, within one day; a
  // time before midnight is #NUM!.
  const double total = std::trunc(*h) * 3600 + std::trunc(*m) * 60 + std::trunc(*s);
  // Only the total is tested, so a negative part is fine while the others outweigh it:
  // TIME(1,-30,0) is 1800 seconds, half past midnight.
  if (total < 0) return Err{ErrorCode::Num};
  // TIME(25,0,0) is 90000 seconds; the remainder 3600 gives 1/24, one in the morning.
  return number_result(std::fmod(total, 86400) / 86400);
}

CellResult year(std::span<const Expr> args, EvalContext& ctx) { return date_part<&Ymd::year>(args, ctx); }
CellResult month(std::span<const Expr> args, EvalContext& ctx) { return date_part<&Ymd::month>(args, ctx); }
CellResult day(std::span<const Expr> args, EvalContext& ctx) { return date_part<&Ymd::day>(args, ctx); }
CellResult hour(std::span<const Expr> args, EvalContext& ctx) { return time_part<hours_of>(args, ctx); }
CellResult minute(std::span<const Expr> args, EvalContext& ctx) { return time_part<minutes_of>(args, ctx); }
CellResult second(std::span<const Expr> args, EvalContext& ctx) { return time_part<seconds_of>(args, ctx); }

CellResult days(std::span<const Expr> args, EvalContext& ctx) {
  // Reads one operand as a day number. Unlike date_arg it turns a text into its date alone,
  // dropping any time of day, and it refuses negative numbers itself.
  auto day_count = [&](const Expr& e) -> Result<int64_t, ErrorCode> {
    const CellValue v = eval::eval_scalar(e, ctx);
    switch (v.kind()) {
      case CellValue::Kind::Empty: return int64_t{0};
      case CellValue::Kind::Bool: return int64_t{v.as_bool() ? 1 : 0};
      case CellValue::Kind::Error: return Err{v.as_error()};
      case CellValue::Kind::Text:
        if (const auto s = datetime::parse_date_text(v.as_text(), ctx.now_serial)) return *s;
        return Err{ErrorCode::Value};
      case CellValue::Kind::Number: {
        if (!std::isfinite(v.as_number())) return Err{ErrorCode::Num};
        const int64_t n = truncate_saturating(v.as_number());
        // There is no upper bound: a serial past 9999-12-31 still counts, because only a
        // difference is formed and no calendar date is read from it.
        if (n < 0) return Err{ErrorCode::Num};
        return n;
      }
    }
    return Err{ErrorCode::Value};
  };
  // The end date is the first argument, so its error comes before that of the start.
  const auto end = day_count(args[0]), start = day_count(args[1]);
  if (const auto e = first_error(end, start)) return Err{*e};
  return number_result(static_cast<double>(*end) - static_cast<double>(*start));
}

CellResult edate(std::span<const Expr> args, EvalContext& ctx) { return move_months(args, ctx, false); }
CellResult eomonth(std::span<const Expr> args, EvalContext& ctx) { return move_months(args, ctx, true); }

CellResult weekday(std::span<const Expr> args, EvalContext& ctx) {
  const auto s = datetime::date_arg(args, ctx, 0);
  if (!s) return Err{s.error()};
  const auto type = type_arg(args, ctx);
  if (!type) return Err{type.error()};
  const auto first = week_start(*type, false);
  if (!first) return Err{ErrorCode::Num};
  const int64_t base = *type == 3 ? 0 : 1;
  // The distance from the week's first day, folded into 0 ... 6. For a Sunday (index 1) under type
  // 2 it is 1 - 2 = -1, folded to 6, which gives day 7; type 3 gives 6.
  return whole(floor_mod(datetime::weekday_index(*s) - *first, 7) + base);
}

CellResult weeknum(std::span<const Expr> args, EvalContext& ctx) {
  const auto s = datetime::date_arg(args, ctx, 0);
  if (!s) return Err{s.error()};
  const auto type = type_arg(args, ctx);
  if (!type) return Err{type.error()};
  // Type 21 asks for the ISO week. It has to be handled before week_start, which has no case for
  // it and would lead to #NUM!.
  if (*type == 21) {
    const int64_t w = QX_TRY(iso_week(*s));
    return whole(w);
  }
  const auto first = week_start(*type, true);
  if (!first) return Err{ErrorCode::Num};
  const auto d = datetime::checked_date(*s);
  if (!d) return Err{d.error()};
  const int64_t jan1 = datetime::serial_from_ymd(d->year, 1, 1);
  const int64_t k = floor_mod(*first - 1, 7);  // Sunday 0 ... Saturday 6
  // o is how many days into its week January 1 falls. Counting from the start of that week makes
  // week 1 the one that holds January 1, even when it is only a part of a week.
  const int64_t o = floor_mod(floor_mod(jan1 - 1, 7) - k, 7);
  // For 2024-01-07, a Sunday, with type 1: January 1 is a Monday, so o is 1, n is 6 + 1 = 7 and
  // the week is 2. With type 2, o is 0, n is 6 and the week is 1.
  const int64_t n = *s - jan1 + o;
  // n is negative only for serial 0, which lies one day before January 1, 1900. The floor then
  // gives week 0 under type 1, where plain division would give 1.
  return whole((n >= 0 ? n / 7 : -((-n + 6) / 7)) + 1);
}

CellResult isoweeknum(std::span<const Expr> args, EvalContext& ctx) {
  const int64_t s = QX_TRY(datetime::date_arg(args, ctx, 0));
  // The count is tested after the date is read, so an error in the argument wins over #VALUE!.
  if (args.size() != 1) return Err{ErrorCode::Value};
  const int64_t w = QX_TRY(iso_week(s));
  return whole(w);
}

CellResult datevalue(std::span<const Expr> args, EvalContext& ctx) {
  const CellValue v = eval::eval_scalar(args[0], ctx);
  // An error passes through unchanged; numbers, booleans and blanks are refused, since only texts
  // are read here.
  if (v.is_error()) return v;
  if (!v.is_text()) return Err{ErrorCode::Value};
  const auto s = datetime::parse_date_text(v.as_text(), ctx.now_serial);
  if (!s) return Err{ErrorCode::Value};
  return whole(*s);
}

CellResult timevalue(std::span<const Expr> args, EvalContext& ctx) {
  const CellValue v = eval::eval_scalar(args[0], ctx);
  if (v.is_error()) return v;
  if (!v.is_text()) return Err{ErrorCode::Value};
  const std::string_view t = eval::trim_white_space(v.as_text());
  const size_t colon = t.find(':');
  if (colon == std::string_view::npos) return Err{ErrorCode::Value};
  // Back from the colon to the start of its word.
  size_t start = 0;
  // U8_NEXT decodes one character and moves pos past it, so start ends up just after the last
  // white space before the colon. "3/15/2023 10:30 AM" leaves "10:30 AM". Malformed bytes give a
  // negative c and count as part of the word.
  for (size_t i = 0; i < colon;) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(t.data()), pos, static_cast<int32_t>(colon), c);
    i = static_cast<size_t>(pos);
    if (c >= 0 && u_isUWhiteSpace(c)) start = i;
  }
  const auto x = eval::parse_time_text(t.substr(start));
  if (!x) return Err{ErrorCode::Value};
  // Whole days in the parsed time are dropped, so the result stays below 1.
  return number_result(*x - std::floor(*x));
}

CellResult datedif(std::span<const Expr> args, EvalContext& ctx) {
  const auto start = datetime::date_arg(args, ctx, 0);
  if (!start) return Err{start.error()};
  const auto end = datetime::date_arg(args, ctx, 1);
  if (!end) return Err{end.error()};
  const auto unit_text = eval::value_to_text(eval::eval_scalar(args[2], ctx));
  if (!unit_text) return Err{unit_text.error()};
  const std::string unit = text::upper_unicode(*unit_text);
  // Tested after the unit is read, so an error in the unit argument wins over #NUM!.
  if (*end < *start || *start < 0) return Err{ErrorCode::Num};
  const auto b = datetime::checked_date(*end);
  if (!b) return Err{b.error()};
  // No check is needed for the start: it is at least 0 and not after the end, which has just
  // passed checked_date.
  const Ymd a = datetime::date_from_serial(*start);
  // 1 when the end has not yet reached the start's month and day in its own year, so that the last
  // year is not complete.
  const int64_t before = (b->month < a.month || (b->month == a.month && b->day < a.day)) ? 1 : 0;
  // Complete months only: from January 31 to February 28 it is 1 - 1 = 0.
  const int64_t months = (b->year - a.year) * 12 + (b->month - a.month) - (b->day < a.day ? 1 : 0);
  if (unit == "Y") return whole(b->year - a.year - before);
  if (unit == "M") return whole(months);
  if (unit == "D") return whole(*end - *start);
  if (unit == "YM") return whole(floor_mod(months, 12));
  if (unit == "MD") {
    if (b->day >= a.day) return whole(b->day - a.day);
    // The days are borrowed from the month before the end's. From January 20 to March 10, 2023
    // this gives 10 - 20 + 28 = 18. The end's year also serves when that month is December, which
    // has 31 days in every year.
    const int64_t prev_month = b->month == 1 ? 12 : b->month - 1;
    return whole(b->day - a.day + datetime::days_in_month(b->year, prev_month));
  }
  // Counts from the start's last anniversary: from 2022-11-15 to 2023-02-10, before is 1 and the
  // count from 2022-11-15 is 87. A February 29 start rolls to March 1 in a common year such as
  // 2023.
  if (unit == "YD") return whole(*end - datetime::serial_from_ymd(b->year - before, a.month, a.day));
  return Err{ErrorCode::Value};
}

CellResult yearfrac(std::span<const Expr> args, EvalContext& ctx) {
  const auto start = datetime::date_arg(args, ctx, 0), end = datetime::date_arg(args, ctx, 1);
  if (const auto e = first_error(start, end)) return Err{*e};
  int64_t basis = 0;
  if (!omitted(args, 2)) {
    const auto b = truncated_arg(args, ctx, 2);
    if (!b) return Err{b.error()};
    basis = *b;
  }
  // The dates may come in either order; sorting them keeps the result from being negative.
  const int64_t lo = std::min(*start, *end), hi = std::max(*start, *end);
  if (lo < 0 || basis < 0 || basis > 4 || hi > datetime::kLastSerial) return Err{ErrorCode::Num};
  // Serial 0 counts as 1900-01-01 here.
  const Ymd a = datetime::date_from_serial(lo == 0 ? 1 : lo), b = datetime::date_from_serial(hi == 0 ? 1 : hi);
  const double days = static_cast<double>(hi - lo);
  // Bases 0, 2, 3 and 4 return from here. Basis 1, actual days over the actual year length, goes
  // on below.
  switch (basis) {
    case 0: return number_result(static_cast<double>(datetime::days360(a, b, false)) / 360);
    case 2: return number_result(days / 360);
    case 3: return number_result(days / 365);
    case 4: return number_result(static_cast<double>(datetime::days360(a, b, true)) / 360);
    default: break;
  }
  // Whether February 29 of year y exists and lies between the two dates, both ends included.
  auto leap_day_within = [&](int64_t y) {
    if (!datetime::is_leap_year(y)) return false;
    const int64_t s = datetime::serial_from_ymd(y, 2, 29);
    return lo <= s && s <= hi;
  };
  double year_length;
  if (a.year == b.year) {
    year_length = datetime::is_leap_year(a.year) ? 366 : 365;
  } else if (b.year == a.year + 1 && (b.month < a.month || (b.month == a.month && b.day <= a.day))) {
    // Spans of at most one year that cross a year end: 366 only if a leap day lies inside. From
    // 2023-03-01 to 2024-03-01 it is 366 / 366 = 1.
    year_length = leap_day_within(a.year) || leap_day_within(b.year) ? 366 : 365;
  } else {
    // Longer spans divide by the mean length of all calendar years touched. From 2020-01-01 to
    // 2022-01-01 that is 1096 / 3, so 731 days give about 2.0009.
    double total = 0;
    for (int64_t y = a.year; y <= b.year; ++y) total += datetime::is_leap_year(y) ? 366 : 365;
    year_length = total / static_cast<double>(b.year - a.year + 1);
  }
  return number_result(days / year_length);
}

// Without a clock the value the cell holds is kept where it holds one.
CellResult today(std::span<const Expr>, EvalContext& ctx) {
  if (!ctx.now_serial) {
    ctx.note_unvouched();
    return Err{ErrorCode::Value};
  }
  // The fraction of now_serial is the time of day, which floor removes.
  return number_result(std::floor(*ctx.now_serial));
}

CellResult now(std::span<const Expr>, EvalContext& ctx) {
  if (!ctx.now_serial) {
    ctx.note_unvouched();
    return Err{ErrorCode::Value};
  }
  return number_result(*ctx.now_serial);
}

}  // namespace qx::functions

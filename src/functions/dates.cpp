// DATE, TIME and the parts of serials, DAYS, EDATE and EOMONTH, the week numbers, DATEVALUE and
// TIMEVALUE, DATEDIF and YEARFRAC. A serial that has to be read as a calendar date, and every
// serial a function gives, lies in 0 ... 9999-12-31: outside it the result is #NUM!.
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

CellValue error(ErrorCode e) { return CellValue::error(e); }
CellValue whole(int64_t n) { return CellValue::number(static_cast<double>(n)); }

int64_t floor_mod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// The first error among arguments already evaluated, in argument order.
template <typename... R>
std::optional<ErrorCode> first_error(const R&... results) {
  std::optional<ErrorCode> e;
  auto note = [&](const auto& r) {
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
void date_part(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 1) return void(out = error(ErrorCode::Value));
  const auto d = date_parts(args, ctx, 0);
  out = d ? whole((*d).*Part) : error(d.error());
}

// The time of day of argument 0 in whole seconds, 0 ... 86399.
Result<int64_t, ErrorCode> seconds_of_day(std::span<const Expr> args, EvalContext& ctx) {
  const auto x = number_arg(args, ctx, 0);
  if (!x) return Err{x.error()};
  const double t = std::round((*x - std::floor(*x)) * 86400);
  return floor_mod(static_cast<int64_t>(t), 86400);
}

template <int64_t (*Part)(int64_t)>
void time_part(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 1) return void(out = error(ErrorCode::Value));
  const auto t = seconds_of_day(args, ctx);
  out = t ? whole(Part(*t)) : error(t.error());
}

int64_t hours_of(int64_t t) { return t / 3600; }
int64_t minutes_of(int64_t t) { return t / 60 % 60; }
int64_t seconds_of(int64_t t) { return t % 60; }

// EDATE keeps the day (clipped to the target month), EOMONTH takes the target month's last day.
void move_months(CellValue& out, std::span<const Expr> args, EvalContext& ctx, bool month_end) {
  if (args.size() != 2) return void(out = error(ErrorCode::Value));
  const auto start_number = number_arg_no_bool(args, ctx, 0);
  if (!start_number) return void(out = error(start_number.error()));
  const auto start = datetime::checked_date(datetime::whole_day(*start_number));
  if (!start) return void(out = error(start.error()));
  const auto month_number = number_arg_no_bool(args, ctx, 1);
  if (!month_number) return void(out = error(month_number.error()));
  const auto months = std::optional<int64_t>(truncate_saturating(*month_number));
  // Any count that moves more than 10,000 years away leaves the date system.
  if (*months > 120000 || *months < -120000) return void(out = error(ErrorCode::Num));
  const int64_t count = start->year * 12 + start->month - 1 + *months;
  const int64_t year = count >= 0 ? count / 12 : -((-count + 11) / 12);
  const int64_t month = count - year * 12 + 1;
  const int64_t length = datetime::days_in_month(year, month);
  const int64_t day = month_end ? length : std::min(start->day, length);
  const auto s = datetime::checked_serial(datetime::serial_from_ymd(year, month, day));
  out = s ? whole(*s) : error(s.error());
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
  int64_t iso_day = floor_mod(s - 1, 7);
  if (iso_day == 0) iso_day = 7;
  const int64_t thursday = s - (iso_day - 1) + 3;
  if (thursday < 0) return Err{ErrorCode::Num};
  const int64_t jan1 = datetime::serial_from_ymd(datetime::date_from_serial(thursday).year, 1, 1);
  return (thursday - jan1) / 7 + 1;
}

}  // namespace

void date(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 3) return void(out = error(ErrorCode::Value));
  const auto y = number_arg(args, ctx, 0), m = number_arg(args, ctx, 1), d = number_arg(args, ctx, 2);
  if (const auto e = first_error(y, m, d)) return void(out = error(*e));
  int64_t year = truncate_saturating(*y);
  const int64_t month = truncate_saturating(*m), day = truncate_saturating(*d);
  if (year >= 0 && year <= 1899) year += 1900;
  // The year the months bring it to must lie in the date system (DATE(9999,13,-1) is #NUM!).
  const double moved = static_cast<double>(year) + std::floor((static_cast<double>(month) - 1) / 12);
  if (moved > 9999) return void(out = error(ErrorCode::Num));
  const auto s = datetime::checked_serial(datetime::serial_from_ymd(year, month, day));
  out = s ? whole(*s) : error(s.error());
}

void time(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 3) return void(out = error(ErrorCode::Value));
  const auto h = number_arg(args, ctx, 0), m = number_arg(args, ctx, 1), s = number_arg(args, ctx, 2);
  if (const auto e = first_error(h, m, s)) return void(out = error(*e));
  // Whole hours, minutes and seconds; beyond their ranges they carry over, within one day; a
  // time before midnight is #NUM!.
  const double total = std::trunc(*h) * 3600 + std::trunc(*m) * 60 + std::trunc(*s);
  if (total < 0) return void(out = error(ErrorCode::Num));
  out = number_result(std::fmod(total, 86400) / 86400);
}

void year(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { date_part<&Ymd::year>(out, args, ctx); }
void month(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { date_part<&Ymd::month>(out, args, ctx); }
void day(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { date_part<&Ymd::day>(out, args, ctx); }
void hour(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { time_part<hours_of>(out, args, ctx); }
void minute(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { time_part<minutes_of>(out, args, ctx); }
void second(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { time_part<seconds_of>(out, args, ctx); }

void days(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 2) return void(out = error(ErrorCode::Value));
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
        if (n < 0) return Err{ErrorCode::Num};
        return n;
      }
    }
    return Err{ErrorCode::Value};
  };
  const auto end = day_count(args[0]), start = day_count(args[1]);
  if (const auto e = first_error(end, start)) return void(out = error(*e));
  out = number_result(static_cast<double>(*end) - static_cast<double>(*start));
}

void edate(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { move_months(out, args, ctx, false); }
void eomonth(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { move_months(out, args, ctx, true); }

void weekday(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.empty() || args.size() > 2) return void(out = error(ErrorCode::Value));
  const auto s = datetime::date_arg(args, ctx, 0);
  if (!s) return void(out = error(s.error()));
  const auto type = type_arg(args, ctx);
  if (!type) return void(out = error(type.error()));
  const auto first = week_start(*type, false);
  if (!first) return void(out = error(ErrorCode::Num));
  const int64_t base = *type == 3 ? 0 : 1;
  out = whole(floor_mod(datetime::weekday_index(*s) - *first, 7) + base);
}

void weeknum(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.empty() || args.size() > 2) return void(out = error(ErrorCode::Value));
  const auto s = datetime::date_arg(args, ctx, 0);
  if (!s) return void(out = error(s.error()));
  const auto type = type_arg(args, ctx);
  if (!type) return void(out = error(type.error()));
  if (*type == 21) {
    const auto w = iso_week(*s);
    out = w ? whole(*w) : error(w.error());
    return;
  }
  const auto first = week_start(*type, true);
  if (!first) return void(out = error(ErrorCode::Num));
  const auto d = datetime::checked_date(*s);
  if (!d) return void(out = error(d.error()));
  const int64_t jan1 = datetime::serial_from_ymd(d->year, 1, 1);
  const int64_t k = floor_mod(*first - 1, 7);  // Sunday 0 ... Saturday 6
  const int64_t o = floor_mod(floor_mod(jan1 - 1, 7) - k, 7);
  const int64_t n = *s - jan1 + o;
  out = whole((n >= 0 ? n / 7 : -((-n + 6) / 7)) + 1);
}

void isoweeknum(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.empty()) return void(out = error(ErrorCode::Value));
  const auto s = datetime::date_arg(args, ctx, 0);
  if (!s) return void(out = error(s.error()));
  if (args.size() != 1) return void(out = error(ErrorCode::Value));
  const auto w = iso_week(*s);
  out = w ? whole(*w) : error(w.error());
}

void datevalue(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 1) return void(out = error(ErrorCode::Value));
  const CellValue v = eval::eval_scalar(args[0], ctx);
  if (v.is_error()) return void(out = v);
  if (!v.is_text()) return void(out = error(ErrorCode::Value));
  const auto s = datetime::parse_date_text(v.as_text(), ctx.now_serial);
  out = s ? whole(*s) : error(ErrorCode::Value);
}

void timevalue(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 1) return void(out = error(ErrorCode::Value));
  const CellValue v = eval::eval_scalar(args[0], ctx);
  if (v.is_error()) return void(out = v);
  if (!v.is_text()) return void(out = error(ErrorCode::Value));
  const std::string_view t = eval::trim_white_space(v.as_text());
  const size_t colon = t.find(':');
  if (colon == std::string_view::npos) return void(out = error(ErrorCode::Value));
  // Back from the colon to the start of its word.
  size_t start = 0;
  for (size_t i = 0; i < colon;) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(t.data()), pos, static_cast<int32_t>(colon), c);
    i = static_cast<size_t>(pos);
    if (c >= 0 && u_isUWhiteSpace(c)) start = i;
  }
  const auto x = eval::parse_time_text(t.substr(start));
  if (!x) return void(out = error(ErrorCode::Value));
  out = number_result(*x - std::floor(*x));
}

void datedif(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 3) return void(out = error(ErrorCode::Value));
  const auto start = datetime::date_arg(args, ctx, 0);
  if (!start) return void(out = error(start.error()));
  const auto end = datetime::date_arg(args, ctx, 1);
  if (!end) return void(out = error(end.error()));
  const auto unit_text = eval::value_to_text(eval::eval_scalar(args[2], ctx));
  if (!unit_text) return void(out = error(unit_text.error()));
  const std::string unit = text::upper_unicode(*unit_text);
  if (*end < *start || *start < 0) return void(out = error(ErrorCode::Num));
  const auto b = datetime::checked_date(*end);
  if (!b) return void(out = error(b.error()));
  const Ymd a = datetime::date_from_serial(*start);
  const int64_t before = (b->month < a.month || (b->month == a.month && b->day < a.day)) ? 1 : 0;
  const int64_t months = (b->year - a.year) * 12 + (b->month - a.month) - (b->day < a.day ? 1 : 0);
  if (unit == "Y") return void(out = whole(b->year - a.year - before));
  if (unit == "M") return void(out = whole(months));
  if (unit == "D") return void(out = whole(*end - *start));
  if (unit == "YM") return void(out = whole(floor_mod(months, 12)));
  if (unit == "MD") {
    if (b->day >= a.day) return void(out = whole(b->day - a.day));
    const int64_t prev_month = b->month == 1 ? 12 : b->month - 1;
    return void(out = whole(b->day - a.day + datetime::days_in_month(b->year, prev_month)));
  }
  if (unit == "YD") return void(out = whole(*end - datetime::serial_from_ymd(b->year - before, a.month, a.day)));
  out = error(ErrorCode::Value);
}

void yearfrac(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 3) return void(out = error(ErrorCode::Value));
  const auto start = datetime::date_arg(args, ctx, 0), end = datetime::date_arg(args, ctx, 1);
  if (const auto e = first_error(start, end)) return void(out = error(*e));
  int64_t basis = 0;
  if (!omitted(args, 2)) {
    const auto b = truncated_arg(args, ctx, 2);
    if (!b) return void(out = error(b.error()));
    basis = *b;
  }
  const int64_t lo = std::min(*start, *end), hi = std::max(*start, *end);
  if (lo < 0 || basis < 0 || basis > 4 || hi > datetime::kLastSerial) return void(out = error(ErrorCode::Num));
  // Serial 0 counts as 1900-01-01 here.
  const Ymd a = datetime::date_from_serial(lo == 0 ? 1 : lo), b = datetime::date_from_serial(hi == 0 ? 1 : hi);
  const double days = static_cast<double>(hi - lo);
  switch (basis) {
    case 0: return void(out = number_result(static_cast<double>(datetime::days360(a, b, false)) / 360));
    case 2: return void(out = number_result(days / 360));
    case 3: return void(out = number_result(days / 365));
    case 4: return void(out = number_result(static_cast<double>(datetime::days360(a, b, true)) / 360));
    default: break;
  }
  auto leap_day_within = [&](int64_t y) {
    if (!datetime::is_leap_year(y)) return false;
    const int64_t s = datetime::serial_from_ymd(y, 2, 29);
    return lo <= s && s <= hi;
  };
  double year_length;
  if (a.year == b.year) {
    year_length = datetime::is_leap_year(a.year) ? 366 : 365;
  } else if (b.year == a.year + 1 && (b.month < a.month || (b.month == a.month && b.day <= a.day))) {
    year_length = leap_day_within(a.year) || leap_day_within(b.year) ? 366 : 365;
  } else {
    double total = 0;
    for (int64_t y = a.year; y <= b.year; ++y) total += datetime::is_leap_year(y) ? 366 : 365;
    year_length = total / static_cast<double>(b.year - a.year + 1);
  }
  out = number_result(days / year_length);
}

}  // namespace qx::functions

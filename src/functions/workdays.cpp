// NETWORKDAYS, NETWORKDAYS.INTL, WORKDAY and WORKDAY.INTL: working days between dates and the date a
// number of working days away, under a weekend mask (Monday first) and a holiday list.
#include <array>
#include <cmath>
#include <vector>

#include "functions/args.h"
#include "functions/dates.h"
#include "functions/datetime.h"

namespace qx::functions {
namespace {

using Mask = std::array<bool, 7>;  // Monday ... Sunday; set marks a weekend day

constexpr Mask kSaturdaySunday = {false, false, false, false, false, true, true};

// Serial 2 is a Monday and gives index 0; serial 7 gives 5, Saturday. The remainder is negative
// for serials 0 and 1, so 7 is added: serial 1 gives -1, then 6, Sunday.
bool is_weekend(const Mask& m, int64_t serial) {
  const int64_t i = (serial - 2) % 7;
  return m[static_cast<size_t>(i < 0 ? i + 7 : i)];
}

int64_t weekend_days(const Mask& m) {
  int64_t n = 0;
  for (const bool b : m) n += b;
  return n;
}

// A text is read as a mask and never as a code, so "1" is #VALUE! while the number 1 is Saturday
// and Sunday. "1111111" is accepted here; workday_core refuses it, while networkdays_core counts
// no days.
Result<Mask, ErrorCode> weekend_mask(const CellValue& v) {
  switch (v.kind()) {
    case CellValue::Kind::Error: return Err{v.as_error()};
    case CellValue::Kind::Text: {
      const std::string_view t = v.as_text();
      if (t.size() != 7) return Err{ErrorCode::Value};
      Mask m{};
      for (size_t i = 0; i < 7; ++i) {
        if (t[i] != '0' && t[i] != '1') return Err{ErrorCode::Value};
        m[i] = t[i] == '1';
      }
      return m;
    }
    default: break;
  }
  // FALSE and the kinds not handled below leave the code at 0, which ends in #NUM!.
  int64_t code = 0;
  if (v.is_bool()) {
    code = v.as_bool() ? 1 : 0;
  } else if (v.is_number()) {
    if (!std::isfinite(v.as_number())) return Err{ErrorCode::Num};
    code = truncate_saturating(v.as_number());
  }
  Mask m{};
  if (code >= 1 && code <= 7) {
    // Code 1 is Saturday and Sunday, each next code one day later.
    m[static_cast<size_t>((4 + code) % 7)] = true;
    m[static_cast<size_t>((5 + code) % 7)] = true;
  } else if (code >= 11 && code <= 17) {
    // Codes 11 to 17 mark a single day, starting at Sunday: 11 gives index 6, 12 gives 7 % 7 = 0,
    // Monday, and 17 gives 5, Saturday.
    m[static_cast<size_t>((code - 5) % 7)] = true;
  } else {
    return Err{ErrorCode::Num};
  }
  return m;
}

// The .INTL weekend argument at index 2: Saturday and Sunday when missing, omitted or empty.
Result<Mask, ErrorCode> weekend_arg(std::span<const Expr> args, EvalContext& ctx) {
  if (omitted(args, 2)) return kSaturdaySunday;
  const CellValue v = eval::eval_scalar(args[2], ctx);
  if (v.is_empty()) return kSaturdaySunday;
  return weekend_mask(v);
}

// Serials stay in cell order with duplicates and weekend dates included, so the callers have to
// allow for both. Cells that are neither number, text nor error are skipped.
Result<std::vector<int64_t>, ErrorCode> holiday_serials(std::span<const Expr> args, EvalContext& ctx, size_t i) {
  std::vector<int64_t> out;
  if (omitted(args, i)) return out;
  const Array a = eval::eval_value(args[i], ctx).into_array();
  for (const CellValue& c : a.cells) {
    switch (c.kind()) {
      case CellValue::Kind::Number: out.push_back(datetime::whole_day(c.as_number())); break;
      case CellValue::Kind::Text: {
        const auto x = eval::text_to_number(c.as_text());
        if (!x) return Err{ErrorCode::Value};
        out.push_back(datetime::whole_day(*x));
        break;
      }
      case CellValue::Kind::Error: return Err{c.as_error()};
      default: break;
    }
  }
  return out;
}

// Looks at the first `end` entries only, which must not exceed the list's size. With its own index
// as `end`, networkdays_core finds out whether a holiday was listed earlier.
bool contains(const std::vector<int64_t>& list, int64_t s, size_t end) {
  for (size_t i = 0; i < end; ++i)
    if (list[i] == s) return true;
  return false;
}

// Both dates evaluated before either is looked at; the first error wins.
Result<std::pair<double, double>, ErrorCode> two_numbers(std::span<const Expr> args, EvalContext& ctx) {
  const auto a = number_arg(args, ctx, 0), b = number_arg(args, ctx, 1);
  if (!a) return Err{a.error()};
  if (!b) return Err{b.error()};
  return std::pair{*a, *b};
}

CellResult networkdays_core(std::span<const Expr> args, EvalContext& ctx, const Mask& mask, size_t holidays_at) {
  const auto dates = two_numbers(args, ctx);
  if (!dates) return Err{dates.error()};
  const int64_t start = datetime::whole_day(dates->first), end = datetime::whole_day(dates->second);
  const auto holidays = holiday_serials(args, ctx, holidays_at);
  if (!holidays) return Err{holidays.error()};
  // Tested after the holidays are read, so an error in the list wins over this #NUM!.
  if (start < 0 || end < 0) return Err{ErrorCode::Num};
  const int64_t lo = std::min(start, end), hi = std::max(start, end);
  // Both ends count, hence the + 1. The wider type holds the difference even when a date is near
  // the limits of 64 bits.
  const __int128 n = __int128{hi} - lo + 1;
  // Seven days in a row hold each weekday once, so whole weeks need no walk. From serial 2 to 11
  // there are 10 days: one week gives 5, and the rest, serials 9 to 11, adds 3, making 8.
  __int128 count = n / 7 * (7 - weekend_days(mask));
  for (int64_t i = 0, rest = static_cast<int64_t>(n % 7); i < rest; ++i)
    count += !is_weekend(mask, static_cast<int64_t>(lo + n / 7 * 7 + i));
  for (size_t i = 0; i < holidays->size(); ++i) {
    const int64_t h = (*holidays)[i];
    // A holiday is taken off once, and only if it was counted as a working day: a weekend date or
    // a repeated entry would otherwise lower the count wrongly.
    if (h >= lo && h <= hi && !is_weekend(mask, h) && !contains(*holidays, h, i)) --count;
  }
  const double result = static_cast<double>(count);
  return number_result(end < start ? -result : result);
}

CellResult workday_core(std::span<const Expr> args, EvalContext& ctx, const Mask& mask, size_t holidays_at) {
  const auto numbers = two_numbers(args, ctx);
  if (!numbers) return Err{numbers.error()};
  const int64_t start = datetime::whole_day(numbers->first), days = truncate_saturating(numbers->second);
  const auto holidays = holiday_serials(args, ctx, holidays_at);
  if (!holidays) return Err{holidays.error()};
  // A start past the last date could only give a date outside the system.
  if (start < 0 || start > datetime::kLastSerial) return Err{ErrorCode::Num};
  const int64_t working = 7 - weekend_days(mask);
  // With no working day in the week the walk below could never count one, and the division by
  // `working` would be by zero. It precedes the test for 0 days, so such a mask fails there too.
  if (working == 0) return Err{ErrorCode::Value};
  // Zero days returns the start itself, even on a weekend or a holiday.
  if (days == 0) return CellValue::number(static_cast<double>(start));
  const int64_t g = days > 0 ? 1 : -1;
  // Negating as unsigned gives the right magnitude even for the smallest int64_t, whose positive
  // value does not fit the signed type.
  uint64_t n = days > 0 ? static_cast<uint64_t>(days) : 0 - static_cast<uint64_t>(days);
  int64_t u = start;
  auto outside = [](__int128 x) { return x < 0 || x > datetime::kLastSerial; };
  // Without holidays each full set of working days spans 7 calendar days. Twelve days from serial
  // 2 jump two weeks to 16 and leave 2, which the loop walks to 18.
  if (holidays->empty() && n >= static_cast<uint64_t>(working)) {
    const __int128 moved = __int128{u} + __int128(n / static_cast<uint64_t>(working)) * 7 * g;
    if (outside(moved)) return Err{ErrorCode::Num};
    u = static_cast<int64_t>(moved);
    n %= static_cast<uint64_t>(working);
    if (n == 0) {
      // A jump from a weekend day lands on the same weekday, past the last working day counted, so
      // it steps back. Five days from Saturday 7 reach 14 and return to Friday 13.
      if (is_weekend(mask, start))
        while (is_weekend(mask, u)) u -= g;
      return CellValue::number(static_cast<double>(u));
    }
  }
  while (n > 0) {
    // One cell is charged per calendar day, so the evaluation's budget bounds a long walk.
    if (auto c = ctx.charge_cells(1); !c) return Err{c.error()};
    u += g;
    if (outside(u)) return Err{ErrorCode::Num};
    if (!is_weekend(mask, u) && !contains(*holidays, u, holidays->size())) --n;
  }
  return CellValue::number(static_cast<double>(u));
}

}  // namespace

CellResult networkdays(std::span<const Expr> args, EvalContext& ctx) {
  return networkdays_core(args, ctx, kSaturdaySunday, 2);
}

CellResult networkdays_intl(std::span<const Expr> args, EvalContext& ctx) {
  // Evaluated ahead of the dates, so an error in the weekend argument wins over one in a date.
  const Mask mask = QX_TRY(weekend_arg(args, ctx));
  return networkdays_core(args, ctx, mask, 3);
}

CellResult workday(std::span<const Expr> args, EvalContext& ctx) { return workday_core(args, ctx, kSaturdaySunday, 2); }

CellResult workday_intl(std::span<const Expr> args, EvalContext& ctx) {
  const Mask mask = QX_TRY(weekend_arg(args, ctx));
  return workday_core(args, ctx, mask, 3);
}

}  // namespace qx::functions

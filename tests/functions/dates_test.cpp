/*
 * Pins the day serials and the worksheet functions built on them. The first tests call the
 * datetime functions directly; the others evaluate formulas against a small Book and compare the
 * printed results. Serial 60 is 29 February 1900, a day the real calendar lacks, so cases around
 * serials 0 to 61 guard the seam between the two. The last serial is 2958465, 31 December 9999,
 * and dates beyond it give #NUM!.
 */
#include <gtest/gtest.h>

#include <string>

#include "../calc/eval_fixture.h"
#include "functions/datetime.h"

namespace qx {
namespace {

using namespace qx::fixture;

TEST(DateSerials, EveryDayOfTheSystemRoundTrips) {
  // Consecutive serials are consecutive days, and each date reads back to its serial.
  datetime::Ymd prev = datetime::date_from_serial(61);
  // The walk starts just after serial 60, the day with no counterpart in the real calendar.
  EXPECT_EQ(prev, (datetime::Ymd{1900, 3, 1}));
  // Asserts rather than expects inside the loop: one early slip would otherwise be reported for
  // nearly three million days.
  for (int64_t s = 62; s <= datetime::kLastSerial; ++s) {
    const datetime::Ymd d = datetime::date_from_serial(s);
    ASSERT_EQ(datetime::serial_from_ymd(d.year, d.month, d.day), s);
    const bool next_day = d.year == prev.year && d.month == prev.month && d.day == prev.day + 1;
    const bool next_month = d.day == 1 && prev.day == datetime::days_in_month(prev.year, prev.month);
    ASSERT_TRUE(next_day || next_month) << s;
    prev = d;
  }
  EXPECT_EQ(prev, (datetime::Ymd{9999, 12, 31}));
}

// A wrapped sum could land among the valid serials and pass for a date. Held at the limit, it
// stays out of range, and one extreme part is enough to get there, as the month in the last call
// shows.
TEST(DateSerials, ExtremesSaturateInsteadOfWrapping) {
  EXPECT_EQ(datetime::serial_from_ymd(INT64_MAX, INT64_MAX, INT64_MAX), INT64_MAX);
  EXPECT_EQ(datetime::serial_from_ymd(INT64_MIN, INT64_MIN, INT64_MIN), INT64_MIN);
  EXPECT_EQ(datetime::serial_from_ymd(2024, INT64_MIN, 1), INT64_MIN);
}

// Both functions take text only: the number 45296 and TRUE give #VALUE!, while an error passes
// through. Each drops the half it does not want, the time or the date. "25:00" wraps to one hour,
// and its last digits differ from those of TIME(25,0,0) because 1 is taken from 25/24 after the
// division. A word before the time is skipped, but a broken time is refused.
TEST(DateText, DatevalueAndTimevalue) {
  Book b;
  expect_scalars(b, {
      {"DATEVALUE(\"2024-01-05\")", "45296"}, {"DATEVALUE(\"2024-01-05 10:30 PM\")", "45296"},
      {"DATEVALUE(\"10:30\")", "#VALUE!"}, {"DATEVALUE(\"Jan 5\")", "#VALUE!"},
      {"DATEVALUE(45296)", "#VALUE!"},
      {"DATEVALUE(TRUE)", "#VALUE!"}, {"DATEVALUE(#N/A)", "#N/A"}, {"DATEVALUE()", "#VALUE!"},
      {"TIMEVALUE(\"10:30\")", "0.4375"}, {"TIMEVALUE(\"2024-01-05 6:00 PM\")", "0.75"},
      {"TIMEVALUE(\"  25:00 \")", "0.04166666666666674"}, {"TIMEVALUE(\"noon\")", "#VALUE!"},
      {"TIMEVALUE(0.5)", "#VALUE!"}, {"TIMEVALUE(\"x 10:30\")", "0.4375"}, {"TIMEVALUE(\"10:3x\")", "#VALUE!"},
  });
  // A date without a year takes it from the clock. Serial 45400 falls in April 2024, so "Jan 5" is
  // 45296; the table above has the same text giving #VALUE! when no clock is passed.
  expect_scalars(b, {{"DATEVALUE(\"Jan 5\")", "45296"}, {"YEAR(\"Mar 1\")", "2024"}},
                 EvalAt{.now_serial = 45400.25});
}

// Years below 1900 have 1900 added: 24 means 1924 and 1899 means 3799. Parts lose their fraction,
// then months and days run over into their neighbours, so month 14 of 2024 is February 2025,
// serial 45689, and day 0 is the last day of the month before. Early 1900 counts serial 60: 1
// February is 32, so day 60 of that month is 32 + 59 = 91.
TEST(DateParts, BuildAndTakeApart) {
  Book b;
  b.set("A1", txt("2024-01-05")).set("A2", txt("6:30 PM")).set("A3", boolean(true));
  // TIME adds its parts into one total before judging it: (1,-1,0) is 59 minutes, while a total
  // below zero is #NUM!. Whole days drop out, leaving one second of 86401. Reading a time back
  // rounds to the nearest second, so 0.999999 becomes midnight with minute 0, and a second and a
  // half reads as 2. DAYS takes text as a date only, which is why "45000" fails.
  expect_scalars(b, {
      {"DATE(2024,1,5)", "45296"}, {"DATE(24,1,5)", "8771"}, {"DATE(1899,1,1)", "693598"},
      {"DATE(2024,14,1)", "45689"}, {"DATE(2024,1,0)", "45291"}, {"DATE(1900,2,29)", "60"},
      {"DATE(1900,1,22222)", "22222"}, {"DATE(1900,3,0)", "60"}, {"DATE(1900,3,-1)", "59"}, {"DATE(1900,1,0)", "0"},
      {"DATE(1900,1,-1)", "#NUM!"}, {"DATE(1900,2,60)", "91"},
      {"DATE(0,2,29)", "60"}, {"DATE(-1,1,1)", "#NUM!"}, {"DATE(2024.9,1.9,5.9)", "45296"},
      {"DATE(#N/A,1,1/0)", "#N/A"}, {"DATE(9999,12,31)", "2958465"},
      // Past the last day: #NUM!.
      {"DATE(10000,1,1)", "#NUM!"}, {"DATE(9999,12,32)", "#NUM!"}, {"DATE(9999,13,-1)", "#NUM!"},
      {"DATE(1E300,1E300,1E300)", "#NUM!"}, {"DATE(2024,-1E300,1)", "#NUM!"},
      {"TIME(12,0,0)", "0.5"}, {"TIME(25,0,0)", "0.041666666666666664"}, {"TIME(24,0,0)", "0"},
      {"TIME(0,0,0.5)", "0"}, {"TIME(0,-1,0)", "#NUM!"}, {"TIME(0,0,-1)", "#NUM!"},
      {"TIME(1,-1,0)", "0.04097222222222222"}, {"TIME(0,90,0)", "0.0625"}, {"TIME(0,0,86401)", "0.000011574074074074073"},
      {"TIME(1.9,30.9,0)", "0.0625"},
      {"YEAR(0)", "1900"}, {"MONTH(0)", "1"}, {"DAY(0)", "0"}, {"DAY(60)", "29"}, {"MONTH(60)", "2"},
      {"DAY(61)", "1"}, {"YEAR(-1)", "#NUM!"}, {"DAY(45296.9)", "5"}, {"YEAR(A1)", "2024"},
      {"YEAR(2958465)", "9999"}, {"YEAR(2958466)", "#NUM!"}, {"MONTH(TRUE)", "1"},
      {"HOUR(0.75)", "18"}, {"HOUR(A2)", "18"}, {"MINUTE(0.999999)", "0"},
      {"SECOND(1.5/86400)", "2"}, {"HOUR(-0.25)", "18"}, {"MINUTE(\"x\")", "#VALUE!"},
      {"DAYS(\"2024-03-01\",\"2024-02-01\")", "29"}, {"DAYS(10.9,1.9)", "9"}, {"DAYS(-1,0)", "#NUM!"},
      {"DAYS(\"45000\",1)", "#VALUE!"}, {"DAYS(TRUE,FALSE)", "1"}, {"DAYS(1/0,#N/A)", "#DIV/0!"},
      {"DAYS(1)", "#VALUE!"},
  });
}

// The day is cut to the length of the target month: 31 January 2024 plus one month is 29 February,
// 45351. February 1900 has 28 days for this, so EDATE(60,0) moves to 59. The start is checked as
// well as the result: EOMONTH(2958466,-1) fails although it would land in range. Booleans are
// refused in both places, but the text "2" counts as a number.
TEST(DateParts, MonthsAway) {
  Book b;
  b.set("A1", boolean(true));
  expect_scalars(b, {
      {"EDATE(45322,1)", "45351"}, {"EDATE(45382,-1)", "45351"}, {"EOMONTH(45296,1)", "45351"},
      {"EDATE(45296,1.9)", "45327"}, {"EOMONTH(0,0)", "31"}, {"EDATE(60,0)", "59"},
      {"EDATE(1,-1)", "#NUM!"}, {"EOMONTH(1,-1)", "0"}, {"EDATE(-1,1)", "#NUM!"},
      {"EDATE(#N/A,1/0)", "#N/A"}, {"EOMONTH(2958465,0)", "2958465"}, {"EDATE(2958465,1)", "#NUM!"},
      {"EOMONTH(45296,1E300)", "#NUM!"}, {"EOMONTH(2958466,-1)", "#NUM!"},
      {"EOMONTH(45296,A1)", "#VALUE!"}, {"EDATE(TRUE,1)", "#VALUE!"}, {"EOMONTH(45296,\"2\")", "45382"}, {"EDATE(\"2024-01-31\",1)", "45351"},
  });
}

// Serial 45296 is a Friday: 6 counting from Sunday, 5 from Monday, 4 from Monday as zero, 7 from
// Saturday. Default week numbers change on Sunday, so 45298 opens week 2, yet is still in week 1
// when weeks begin on Monday. Serial 1 counts as a Sunday, which puts its ISO week in the year
// before the serials begin, hence #NUM!; serial 2 opens week 1.
TEST(DateParts, Weeks) {
  Book b;
  expect_scalars(b, {
      {"WEEKDAY(45296)", "6"}, {"WEEKDAY(45296,2)", "5"}, {"WEEKDAY(45296,3)", "4"},
      {"WEEKDAY(45296,16)", "7"}, {"WEEKDAY(45296,4)", "#NUM!"}, {"WEEKDAY(1)", "1"}, {"WEEKDAY(0)", "7"},
      {"WEEKDAY(-1)", "6"}, {"WEEKDAY(45296,11)", "5"}, {"WEEKDAY(45296,17)", "6"},
      {"WEEKDAY(45296,1,1)", "#VALUE!"},
      {"WEEKNUM(45296)", "1"}, {"WEEKNUM(45298)", "2"}, {"WEEKNUM(45298,2)", "1"},
      {"WEEKNUM(DATE(2024,12,31))", "53"}, {"WEEKNUM(45296,3)", "#NUM!"}, {"WEEKNUM(0)", "0"},
      {"WEEKNUM(DATE(2021,1,1),21)", "53"}, {"WEEKNUM(-1)", "#NUM!"}, {"WEEKNUM(2958466)", "#NUM!"},
      {"ISOWEEKNUM(DATE(2021,1,1))", "53"}, {"ISOWEEKNUM(DATE(2024,1,1))", "1"},
      {"ISOWEEKNUM(DATE(2026,12,31))", "53"}, {"ISOWEEKNUM(1)", "#NUM!"}, {"ISOWEEKNUM(2)", "1"},
      {"ISOWEEKNUM()", "#VALUE!"}, {"ISOWEEKNUM(#N/A,1)", "#N/A"}, {"ISOWEEKNUM(45296,1)", "#VALUE!"},
      {"ISOWEEKNUM(2958465)", "52"},
  });
}

// From 29 February 2020 to 28 February 2024 the fourth year and the 48th month are one day short,
// giving 3 and 47. "MD" borrows the length of the month before the end date: 31 January to 1 March
// is 1 - 31 + 29 = -1. The order of the dates is checked before the unit, so reversed dates with
// "x" give #NUM!, not #VALUE!.
TEST(DateDifferences, Datedif) {
  Book b;
  expect_scalars(b, {
      {"DATEDIF(43890,45350,\"Y\")", "3"}, {"DATEDIF(43890,45350,\"M\")", "47"},
      {"DATEDIF(43890,45350,\"D\")", "1460"}, {"DATEDIF(45292,45351,\"M\")", "1"},
      {"DATEDIF(45322,45352,\"MD\")", "-1"}, {"DATEDIF(45000,45361,\"YD\")", "361"},
      {"DATEDIF(45292,45296,\"d\")", "4"}, {"DATEDIF(45292,45296,\"x\")", "#VALUE!"},
      {"DATEDIF(45296,45292,\"x\")", "#NUM!"}, {"DATEDIF(-1,5,\"D\")", "#NUM!"},
      {"DATEDIF(#N/A,1/0,\"D\")", "#N/A"}, {"DATEDIF(45292,45661,\"YM\")", "0"},
      {"DATEDIF(45000,45400,\"ym\")", "1"}, {"DATEDIF(0,31,\"MD\")", "31"},
      {"DATEDIF(1,2958466,\"D\")", "#NUM!"}, {"DATEDIF(1,2,#DIV/0!)", "#DIV/0!"},
  });
}

// Basis 1 divides by 366 when a span of up to a year holds a 29 February, and by the mean length
// of the years touched for a longer one: 2022 to 2024 is 1096/3. From 29 February to 31 March
// basis 0 counts 30 days, since it treats the end of February as a 30th, while basis 4 counts 31.
// Reversed dates give the same positive fraction.
TEST(DateDifferences, Yearfrac) {
  Book b;
  // Prints the quotient as the results are printed, so these cases compare exactly and not within
  // a tolerance.
  auto ratio = [](double a, double c) { return eval::shortest_number_text(a / c); };
  expect_scalars(b, {
      {"YEARFRAC(45292,45474,1)", ratio(182, 366)}, {"YEARFRAC(44927,45108,1)", ratio(181, 365)},
      {"YEARFRAC(DATE(2023,7,1),DATE(2024,3,1),1)", ratio(244, 366)},
      {"YEARFRAC(DATE(2022,1,1),DATE(2024,1,1),1)", ratio(730, 1096.0 / 3)},
      {"YEARFRAC(45322,45351)", ratio(29, 360)}, {"YEARFRAC(45351,45382,0)", ratio(30, 360)},
      {"YEARFRAC(45351,45382,4)", ratio(31, 360)}, {"YEARFRAC(45296,45292)", ratio(4, 360)},
      {"YEARFRAC(45292,45296,5)", "#NUM!"}, {"YEARFRAC(45292,45296,-1)", "#NUM!"},
      {"YEARFRAC(-1,5)", "#NUM!"}, {"YEARFRAC(45292,45296,2.9)", ratio(4, 360)},
      {"YEARFRAC(45292,45296,3)", ratio(4, 365)}, {"YEARFRAC(45292,45296,)", ratio(4, 360)},
      {"YEARFRAC(0,1,1)", ratio(1, 365)}, {"YEARFRAC(#N/A,1/0)", "#N/A"}, {"YEARFRAC(1,2958466)", "#NUM!"},
  });
}

// January 2024 starts on a Monday and has 23 weekdays, both ends counted; reversed dates negate
// the count. A weekend mask starts on Monday and marks free days with 1, so all ones leave 0.
// Holidays are counted once each, and not at all on a weekend or outside the span: A1:A3 repeats
// 45292 and still takes only two days off. An invalid weekend code is reported even ahead of an
// error in the start date.
TEST(WorkingDays, Networkdays) {
  Book b;
  b.set("A1", num(45292)).set("A2", num(45292)).set("A3", num(45293));
  b.set("C1", txt("0000011")).set("C2", txt("1111111")).set("C3", txt("000001"));
  b.set("D1", txt("2024-01-01")).set("D2", txt("45292"));
  expect_scalars(b, {
      {"NETWORKDAYS(45292,45322)", "23"}, {"NETWORKDAYS(45322,45292)", "-23"},
      {"NETWORKDAYS.INTL(45292,45322,11)", "27"}, {"NETWORKDAYS.INTL(45292,45322,C1)", "23"},
      {"NETWORKDAYS.INTL(45292,45322,C2)", "0"}, {"NETWORKDAYS(45292,45322,A1:A3)", "21"},
      {"NETWORKDAYS(45292,45322,{45292,45292,45293})", "21"}, {"NETWORKDAYS(45292,45322,45297)", "23"},
      {"NETWORKDAYS(45292,45322,45400)", "23"}, {"NETWORKDAYS(45292,45322,D1)", "#VALUE!"},
      {"NETWORKDAYS(45292,45322,D2)", "22"}, {"NETWORKDAYS.INTL(45292,45322,8)", "#NUM!"},
      {"NETWORKDAYS.INTL(45292,45322,0)", "#NUM!"}, {"NETWORKDAYS.INTL(45292,45322,C3)", "#VALUE!"},
      {"NETWORKDAYS.INTL(#N/A,45322,99)", "#NUM!"}, {"NETWORKDAYS.INTL(45292,45322,,A1:A3)", "21"},
      {"NETWORKDAYS.INTL(45292,45322,7)", "23"}, {"NETWORKDAYS.INTL(45292,45322,2)", "22"},
      {"NETWORKDAYS.INTL(45292,45322,TRUE)", "23"}, {"NETWORKDAYS(-1,5)", "#NUM!"},
      {"NETWORKDAYS(45292)", "#VALUE!"}, {"NETWORKDAYS(1/0,#N/A)", "#DIV/0!"},
  });
}

// From Saturday 45297, five working days reach the next Friday, 45303, and zero days return the
// Saturday itself. Two million days are 400000 weeks, 2800000 days past the start. A mask with no
// working day is #VALUE! here, where NETWORKDAYS.INTL counts 0.
TEST(WorkingDays, Workday) {
  Book b;
  b.set("C2", txt("1111111"));
  expect_scalars(b, {
      {"WORKDAY(45296,1)", "45299"}, {"WORKDAY(45296,-1)", "45295"}, {"WORKDAY(45297,5)", "45303"},
      {"WORKDAY(45297,6)", "45306"}, {"WORKDAY(45297,0)", "45297"}, {"WORKDAY(45297,-5)", "45292"},
      {"WORKDAY(45296,1,45299)", "45300"}, {"WORKDAY.INTL(45292,1,C2)", "#VALUE!"},
      {"WORKDAY.INTL(45292,1,99)", "#NUM!"}, {"WORKDAY(2958465,1)", "#NUM!"}, {"WORKDAY(5,-10)", "#NUM!"},
      {"WORKDAY(45292,2000000)", "2845292"}, {"WORKDAY(45292,2200000)", "#NUM!"},
      {"WORKDAY.INTL(45296,1,7)", "45298"}, {"WORKDAY.INTL(45296,1,\"0000011\")", "45299"},
      {"WORKDAY(2958466,0)", "#NUM!"}, {"WORKDAY(45292,-1E300)", "#NUM!"},
  });
  // With holidays every day is stepped and charged: the cell budget runs out.
  Evaluator r(b);
  EXPECT_EQ(show(r.scalar("WORKDAY(45292,2000000,45300)")), "#NUM!");
  // An ordinary date past the end also gives #NUM!; the limited flag is what shows that the budget
  // ran out.
  EXPECT_TRUE(r.ctx.limited());
}

}  // namespace
}  // namespace qx

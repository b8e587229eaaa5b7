// The reference faces of INDEX, OFFSET and INDIRECT, and date texts read as numbers.
#include <gtest/gtest.h>

#include <string>

#include "../calc/eval_fixture.h"
#include "functions/args.h"
#include "functions/datetime.h"
#include "functions/lookups.h"

namespace qx {
namespace {

using namespace qx::fixture;

// Renders an area as sheet index, "!" and A1 text, or as the error's text, so one string
// comparison covers both outcomes of an operation.
std::string area_text(const Result<ReferenceArea, ErrorCode>& a) {
  if (!a) return std::string(error_text(a.error()));
  CellRange r;
  r.start = CellRef{a->first.row, a->first.col};
  // The end cell is inclusive, hence the minus one: first row 1, first column 0, one row and three
  // columns end at row 1, column 2, which prints as A2:C2. An area needs at least one row and one
  // column for this to hold.
  r.end = CellRef{static_cast<uint32_t>(a->first.row + a->rows - 1), static_cast<uint32_t>(a->first.col + a->cols - 1)};
  return std::to_string(a->sheet) + "!" + r.to_a1();
}

TEST(Lookups, ReferenceOperations) {
  // The sheet order fixes the prefixes expected below: Sheet1 is 0 and Other is 1.
  Book b({"Sheet1", "Other"});
  using Op = Result<ReferenceArea, ErrorCode> (*)(std::span<const Expr>, EvalContext&);
  // A zero or omitted index takes the whole row or column, and on a single-row range a lone index
  // counts columns, so INDEX(A1:C1,3) is C1. The fourth INDEX argument accepts only area 1 or an
  // omission. OFFSET cuts fractions toward zero: 1.9 and -0.9 become 1 and 0, taking B2 to B3,
  // where rounding down would have moved a column left.
  const std::tuple<Op, std::string, std::string> cases[] = {
      {lookups::index_reference, "INDEX(A1:C3,2)", "0!A2:C2"},
      {lookups::index_reference, "INDEX(A1:C3,0,2)", "0!B1:B3"},
      {lookups::index_reference, "INDEX(A1:C3,,2)", "0!B1:B3"},
      {lookups::index_reference, "INDEX(A1:C3,-1,1)", "#VALUE!"},
      {lookups::index_reference, "INDEX(A1:C3,1,-1)", "#VALUE!"},
      {lookups::index_reference, "INDEX(A1:C3,4,1)", "#REF!"},
      {lookups::index_reference, "INDEX(A1:C1,3)", "0!C1"},
      {lookups::index_reference, "INDEX(A1:C1,0)", "0!A1:C1"},
      {lookups::index_reference, "INDEX(A1:C1,1,3)", "0!C1"},
      {lookups::index_reference, "INDEX($A$1:$C$3,0,0)", "0!A1:C3"},
      {lookups::index_reference, "INDEX(A:A,5)", "0!A5"},
      {lookups::index_reference, "INDEX(A1:C3)", "#VALUE!"},
      {lookups::index_reference, "INDEX(A1:C3,2,3,1)", "0!C2"}, {lookups::index_reference, "INDEX(A1:C3,0,2,)", "0!B1:B3"},
      {lookups::index_reference, "INDEX(A1:C3,1,1,2)", "#REF!"}, {lookups::index_reference, "INDEX(A1:C3,1,1,0)", "#VALUE!"},
      {lookups::index_reference, "INDEX(\"x\",1)", "#VALUE!"},
      {lookups::offset_reference, "OFFSET(A5,0,0,-2)", "0!A4:A5"},
      {lookups::offset_reference, "OFFSET(A1:B2,1,1)", "0!B2:C3"},
      {lookups::offset_reference, "OFFSET(A1,0,0,,3)", "0!A1:C1"},
      {lookups::offset_reference, "OFFSET(Other!B2,1.9,-0.9)", "1!B3"},
      {lookups::offset_reference, "OFFSET(A:A,0,1)", "0!B1:B1048576"},
      {lookups::offset_reference, "OFFSET(A1,0,0,1048577)", "#REF!"},
      {lookups::offset_reference, "OFFSET(A1,\"x\",0)", "#VALUE!"},
      {lookups::indirect_reference, "INDIRECT(\"Other!B2:C3\")", "1!B2:C3"},
      {lookups::indirect_reference, "INDIRECT(\"3:4\")", "0!A3:XFD4"},
      {lookups::indirect_reference, "INDIRECT(\"R1C1\")", "#REF!"},
      {lookups::indirect_reference, "INDIRECT(\"A1\",TRUE,1)", "#VALUE!"},
      {lookups::indirect_reference, "INDIRECT(\"A1\",\"x\")", "#VALUE!"},
  };
  for (const auto& [op, formula, expected] : cases) {
    const auto e = lexer::parse_formula(formula);
    ASSERT_TRUE(e.ok()) << formula;
    // A new evaluator for each case starts with a full budget, which the check that no cell was
    // read depends on.
    Evaluator r(b);
    // The operation gets the call's unevaluated argument expressions, so it can see a reference
    // itself and not the value behind it. This needs a formula whose outermost node is a call.
    EXPECT_EQ(area_text(op(e->get<expr::Call>()->args, r.ctx)), expected) << formula;
    // The reference operations read no cell.
    EXPECT_EQ(r.ctx.shared->cell_budget, kCellReadBudget) << formula;
  }
}

TEST(Lookups, OffsetArea) {
  const CellRange a1 = *CellRange::parse_a1("A1"), a5 = *CellRange::parse_a1("A5:B6");
  // An area that would leave the sheet or have no size comes back as nullopt, shown here as
  // "none".
  auto text = [](std::optional<CellRange> r) { return r ? r->to_a1() : std::string("none"); };
  // The arguments are row shift, column shift, height and width; a nullopt size keeps that of the
  // base range, as A5:B6 below shows.
  EXPECT_EQ(text(lookups::offset_area(a1, 2, 3, std::nullopt, std::nullopt)), "D3");
  EXPECT_EQ(text(lookups::offset_area(a1, 2, 3, -2, -2)), "C2:D3");
  EXPECT_EQ(text(lookups::offset_area(a5, 0, 0, std::nullopt, std::nullopt)), "A5:B6");
  // A negative size counts back from the shifted corner and includes it: height -5 at row 5 covers
  // rows 1 to 5, while -6 would need a row 0.
  EXPECT_EQ(text(lookups::offset_area(a5, 0, 0, -5, 1)), "A1:A5");
  EXPECT_EQ(text(lookups::offset_area(a5, 0, 0, -6, 1)), "none");
  EXPECT_EQ(text(lookups::offset_area(a1, -1, 0, std::nullopt, std::nullopt)), "none");
  EXPECT_EQ(text(lookups::offset_area(a1, 0, 0, 0, std::nullopt)), "none");
  // Shifts are zero-based, so 1048575 and 16383 land exactly on the last cell. One more row, as in
  // the next case, leaves the sheet.
  EXPECT_EQ(text(lookups::offset_area(a1, 1048575, 16383, 1, 1)), "XFD1048576");
  EXPECT_EQ(text(lookups::offset_area(a1, 1048575, 0, 2, 1)), "none");
  // The extremes of int64_t must be refused before plain arithmetic on them: adding a size to
  // INT64_MAX or negating INT64_MIN overflows.
  EXPECT_EQ(text(lookups::offset_area(a1, INT64_MAX, 0, 1, 1)), "none");
  EXPECT_EQ(text(lookups::offset_area(a1, 0, 0, INT64_MIN, 1)), "none");
}

TEST(DateText, Serials) {
  // Serial 60 belongs to 29 February 1900, a day the real calendar lacks, so 1 March is 61 and day
  // 0 of March skips back to 59. Months out of range roll over: month 13 of 2024 is January 2025.
  // The same rolling takes month 14 of 1899, day 29, to 61 and not 60. Both 30 and 31 December
  // 1899 give 0.
  const std::tuple<int64_t, int64_t, int64_t, int64_t> ymd[] = {
      {1900, 1, 1, 1},     {1900, 2, 28, 59},  {1900, 2, 29, 60},    {1900, 3, 1, 61},   {1900, 3, 0, 59},
      {2024, 13, 1, 45658}, {2024, 0, 1, 45261}, {1899, 14, 29, 61}, {9999, 12, 31, 2958465}, {1899, 12, 30, 0},
      {1899, 12, 31, 0},   {1899, 12, 29, -1},
  };
  for (const auto& [y, m, d, serial] : ymd) EXPECT_EQ(datetime::serial_from_ymd(y, m, d), serial) << y << "-" << m << "-" << d;
  // The round trip takes in 59, 60 and 61, the serials on each side of the extra day and the day
  // itself.
  for (int64_t s : {1, 59, 60, 61, 45296, 2958465}) {
    const auto date = datetime::date_from_serial(s);
    EXPECT_EQ(datetime::serial_from_ymd(date.year, date.month, date.day), s);
  }
  // Serial 0 reads back as day 0 of January 1900, not as a December date.
  EXPECT_EQ(datetime::date_from_serial(0), (datetime::Ymd{1900, 1, 0}));
  EXPECT_EQ(datetime::date_from_serial(45296), (datetime::Ymd{2024, 1, 5}));
}

TEST(DateText, Reads) {
  const double now = 45296.5;  // 2024-01-05 noon
  // Numeric dates are month first, with dots too, so 5.1.2024 is 1 May. Two-digit years up to 29
  // fall in the 2000s and 30 falls in 1930. A month and year alone mean the first of the month,
  // and a missing year comes from now. A time beside a date is dropped, while a time alone is no
  // date.
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {"2024-01-05", 45296}, {"1/5/2024", 45296}, {"5.1.2024", 45413}, {"5 Jan 2024", 45296},
      {"Jan 5, 2024", 45296}, {"5-jan-24", 45296}, {"January 2024", 45292}, {"Jan 5", 45296},
      {"Mar 2", 45353}, {"2024-01-05 10:30 PM", 45296}, {"10:30", std::nullopt}, {"1/5/30", 10963},
      {"1/5/29", 47123}, {"1/5/123", std::nullopt}, {"2/29/1900", 60}, {"2/29/2023", std::nullopt},
      {"2024+01+05", std::nullopt}, {"5 Jan 2024 extra", std::nullopt}, {"5mar2024", 45356},
      {"ma 2024", std::nullopt}, {"sept 1 2024", 45536}, {"13/1/2024", std::nullopt}, {"0/1/2024", std::nullopt},
      {"1/0/2024", std::nullopt}, {"2024", std::nullopt}, {"", std::nullopt}, {"1899-12-31", std::nullopt},
      {"5 pm jan 2024", 45296}, {"5 \xC3\xA9t\xC3\xA9", std::nullopt},
  };
  for (const auto& [text, serial] : cases) EXPECT_EQ(datetime::parse_date_text(text, now), serial) << text;
  // Without a current date a text lacking its year cannot be read, but one that names the year
  // still can.
  EXPECT_EQ(datetime::parse_date_text("Jan 5", std::nullopt), std::nullopt);
  EXPECT_EQ(datetime::parse_date_text("Jan 2024", std::nullopt), 45292);
}

TEST(DateText, NumberArgumentsReadDates) {
  Book b;
  b.set("A1", txt("1/5/2024")).set("A2", txt("1 1/2")).set("A3", txt("soon"));
  // With power 1, step 0 and coefficient 1, SERIESSUM returns its first argument, so each result
  // shows how that text became a number. 18:00 adds 0.75 to the date's serial. A leading space is
  // accepted before a plain number but not before a date. SUM skips the text in a referenced cell,
  // leaving 1.
  const std::pair<std::string, std::string> cases[] = {
      {"SERIESSUM(A1,1,0,1)", "45296"}, {"SERIESSUM(A2,1,0,1)", "1.5"}, {"SERIESSUM(A3,1,0,1)", "#VALUE!"},
      {"SERIESSUM(A4,1,0,1)", "0"}, {"SERIESSUM(\"2024-01-05 18:00\",1,0,1)", "45296.75"},
      {"SERIESSUM(\" 2024-01-05\",1,0,1)", "#VALUE!"}, {"SERIESSUM(\" 12 \",1,0,1)", "12"},
      // Operators convert texts without the date reader.
      {"A1+0", "#VALUE!"}, {"SUM(A1,1)", "1"},
  };
  for (const auto& [formula, expected] : cases) {
    Evaluator r(b);
    EXPECT_EQ(show(r.scalar(formula)), expected) << formula;
  }
}

}  // namespace
}  // namespace qx

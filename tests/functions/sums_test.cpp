/*
 * Evaluates summing, matrix and series formulas from their text, then calls the argument helpers
 * directly on parsed argument lists. Most formula cases turn on how a value arrives: directly,
 * from a cell or in an array constant. The budget cases read or lower counters in the evaluator's
 * shared context, so each uses an evaluator of its own to keep one test's spending out of
 * another's.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../calc/eval_fixture.h"
#include "functions/args.h"

namespace qx {
namespace {

using namespace qx::fixture;

// SUM(1,"2",TRUE) converts its direct arguments and gives 4, but the same text and boolean in A2
// and A3 are skipped, leaving 1. An omitted argument adds nothing.
TEST(Sums, Sum) {
  Book b;
  b.set("A1", num(1)).set("A2", txt("2")).set("A3", boolean(true)).set("B1", err(ErrorCode::NA));
  b.set("C1", num(1e308)).set("C2", num(1e308));
  expect_scalars(b, {
      {"SUM()", "0"}, {"SUM(A1:A4)", "1"}, {"SUM(1,\"2\",TRUE)", "4"}, {"SUM(1E308,1E308)", "#NUM!"},
      {"SUM(C1:C2)", "#NUM!"}, {"SUM(A1,\"x\")", "#VALUE!"}, {"SUM(A1:B1)", "#N/A"},
      {"SUM(A:A)", "1"}, {"SUM({1,\"2\",TRUE})", "1"}, {"SUM(1/0,\"x\")", "#DIV/0!"},
      {"SUM(A1,,2)", "3"},
  });
}

TEST(Sums, SumStopsAtFirstError) {
  Book b;
  b.set("A1", num(1));
  Evaluator r(b);
  const uint64_t before = r.ctx.shared->cell_budget;
  EXPECT_EQ(show(r.scalar("SUM(#N/A,A1:A3)")), "#N/A");
  // An unchanged budget shows that A1:A3 was not read after the error.
  EXPECT_EQ(r.ctx.shared->cell_budget, before);
}

TEST(Sums, SumOfEmptyIsNegativeZero) {
  Book b;
  Evaluator r(b);
  const CellValue v = r.scalar("SUM(A1:A3)");
  ASSERT_TRUE(v.is_number());
  // The sign bit is tested because -0 compares equal to 0.
  EXPECT_TRUE(std::signbit(v.as_number()));
}

// A product without any numbers is 0, not the neutral 1.
TEST(Sums, ProductAndSumsq) {
  Book b;
  b.set("A1", txt("a")).set("A2", txt("b"));
  expect_scalars(b, {
      {"PRODUCT(A1:A2)", "0"}, {"PRODUCT(2,3)", "6"}, {"PRODUCT()", "0"}, {"SUMSQ(3,4)", "25"},
      {"SUMSQ(\"a\")", "#VALUE!"}, {"SUMSQ(A1:A2,2)", "4"}, {"PRODUCT(1E200,1E200)", "#NUM!"},
  });
}

// Text counts as 0, so the first case is 1·2 + 0 + 3·2 = 8 and the whole columns give 2·55 - 4 =
// 106. Areas must agree in their written size, however few cells are filled. D1:D2 against B1:B3
// still gives #N/A, so an error in a cell outranks the size mismatch.
TEST(Sums, Sumproduct) {
  Book b;
  for (int i = 1; i <= 10; ++i) {
    b.set("A" + std::to_string(i), num(i));
    b.set("B" + std::to_string(i), num(2));
  }
  b.set("B2", txt("t")).set("D1", num(1)).set("D2", err(ErrorCode::NA));
  expect_scalars(b, {
      {"SUMPRODUCT(A1:A3,B1:B3)", "8"}, {"SUMPRODUCT(A1:A3,B1:B4)", "#VALUE!"},
      {"SUMPRODUCT(A1:A3,2)", "#VALUE!"}, {"SUMPRODUCT(5)", "5"}, {"SUMPRODUCT(\"3\")", "3"},
      {"SUMPRODUCT(\"x\")", "#VALUE!"}, {"SUMPRODUCT(A:A,B:B)", "106"},
      {"SUMPRODUCT(A:A,B1:B10)", "#VALUE!"}, {"SUMPRODUCT(D1:D2,B1:B3)", "#N/A"},
      {"SUMPRODUCT()", "#VALUE!"}, {"SUMPRODUCT({1,2},{3,4})", "11"},
  });
}

// The scalar form shows the product's top left element, 1·5 + 2·6 = 17. Blank cells and text, even
// numeric text, are refused instead of being read as numbers.
TEST(Sums, Mmult) {
  Book b;
  b.set("A1", num(1)).set("B1", num(2)).set("A2", num(3)).set("B2", num(4)).set("C1", num(5)).set("C2", num(6));
  b.set("D1", num(1));
  expect_scalars(b, {
      {"MMULT(A1:B2,C1:C2)", "17"}, {"MMULT(A1:B2,C1:C3)", "#VALUE!"}, {"MMULT(A1:B2,D1:D2)", "#VALUE!"},
      {"MMULT(2,3)", "6"}, {"MMULT(2)", "#VALUE!"}, {"MMULT(\"2\",3)", "#VALUE!"},
  });
}

// Blank coefficients are skipped without using up a power: B1:B3 gives 1 + 3·2 = 7, not 1 + 3·4 =
// 13. Starting at power 1, {1,2,3} gives 2 + 8 + 24 = 34.
TEST(Sums, Seriessum) {
  Book b;
  b.set("A1", num(1)).set("A2", num(2)).set("A3", num(3)).set("B1", num(1)).set("B3", num(3));
  b.set("C1", txt("x"));
  expect_scalars(b, {
      {"SERIESSUM(2,0,1,A1:A3)", "17"}, {"SERIESSUM(2,0,1,B1:B3)", "7"}, {"SERIESSUM(0,-1,1,A1)", "#NUM!"},
      {"SERIESSUM(2,0,1,C1)", "#VALUE!"}, {"SERIESSUM(2,0,1)", "#VALUE!"}, {"SERIESSUM(2,0,1,5)", "5"},
      {"SERIESSUM(\"x\",1/0,1,5)", "#VALUE!"}, {"SERIESSUM(2,1,1,{1,2,3})", "34"}, {"SERIESSUM(2,0,1,{1;\"a\"})", "#VALUE!"},
  });
}

TEST(Arguments, Collectors) {
  Book b;
  b.set("A1", num(1)).set("A2", txt("2")).set("A3", boolean(true));
  const auto range = lexer::parse_formula("SUM(A1:A4)");
  const auto direct = lexer::parse_formula("SUM(1,\"2\",TRUE)");
  // Runs one collector with a fresh evaluator and joins the numbers, each followed by a space, or
  // returns the error's text. The expression must be a function call, as its argument list is
  // taken without a check.
  auto numbers = [&](auto collect, const Expr& call) {
    Evaluator r(b);
    const auto got = collect(call.get<expr::Call>()->args, r.ctx);
    std::string out;
    if (!got) return std::string(error_text(got.error()));
    for (double x : *got) out += eval::shortest_number_text(x) + " ";
    return out;
  };
  EXPECT_EQ(numbers(functions::collect_aggregate_numbers, *range), "1 ");
  EXPECT_EQ(numbers(functions::collect_aggregate_numbers, *direct), "1 2 1 ");
  // This collector takes the text in A2 as 0 and TRUE as 1; the blank A4 still adds no entry.
  EXPECT_EQ(numbers(functions::collect_numbers_a, *range), "1 0 1 ");
  EXPECT_EQ(numbers(functions::collect_numbers, *range), "1 ");
}

// Cell text may be a mixed fraction, so "1 1/2" is 1.5, and a blank cell is 0. Integers truncate
// towards zero, -2.9 to -2, and a number beyond the range is held at INT64_MAX instead of
// overflowing.
TEST(Arguments, NumbersAndIntegers) {
  Book b;
  b.set("A1", txt("1 1/2"));
  const auto call = lexer::parse_formula("F(A1,B1,2.9,-2.9,1e300,\"x\")");
  const auto& args = call->get<expr::Call>()->args;
  Evaluator r(b);
  EXPECT_EQ(*functions::number_arg(args, r.ctx, 0), 1.5);
  EXPECT_EQ(*functions::number_arg(args, r.ctx, 1), 0);
  EXPECT_EQ(*functions::integer_arg(args, r.ctx, 2), 2);
  EXPECT_EQ(*functions::integer_arg(args, r.ctx, 3), -2);
  EXPECT_EQ(*functions::integer_arg(args, r.ctx, 4), INT64_MAX);
  EXPECT_EQ(functions::integer_arg(args, r.ctx, 5).error(), ErrorCode::Value);
}

// Two limits with different errors: a text over 32767 characters is #VALUE!, while one that
// exceeds the remaining budget is #NUM! and marks the context as limited.
TEST(Arguments, TextResultAndBudget) {
  Book b;
  Evaluator r(b);
  EXPECT_TRUE(functions::text_result(r.ctx, std::string(32767, 'a')).is_text());
  EXPECT_EQ(show(functions::text_result(r.ctx, std::string(32768, 'a'))), "#VALUE!");
  r.ctx.shared->text_budget = 5;
  EXPECT_EQ(show(functions::text_result(r.ctx, "0123456789")), "#NUM!");
  EXPECT_TRUE(r.ctx.limited());
}

TEST(Arguments, AreaReadingIsChargedUpFront) {
  Book b;
  b.set("A1", num(1));
  Evaluator r(b);
  // One less than the 2000 × 1000 = 2,000,000 cells of the area. The charge is refused as a whole,
  // so the budget stays as it was.
  r.ctx.shared->cell_budget = 1999999;
  const ReferenceArea area{2000, 1000, 0, CellRef{}};
  EXPECT_EQ(functions::reference_to_array(area, r.ctx).error(), ErrorCode::Num);
  EXPECT_EQ(r.ctx.shared->cell_budget, 1999999u);
  // A2:A1048576 is not a whole column and keeps its size; A1:A1048576 is clipped.
  const ReferenceArea tall{1048575, 1, 0, CellRef{1, 0}}, whole{1048576, 1, 0, CellRef{0, 0}};
  EXPECT_EQ(functions::clip_area(tall, r.ctx).rows, 1048575u);
  // Only A1 is filled, so the clipped column shrinks to one row.
  EXPECT_EQ(functions::clip_area(whole, r.ctx).rows, 1u);
}

// A wrong number of arguments gives #VALUE! both above and below what is allowed, and TRUE takes
// none at all.
TEST(Dispatch, CountifArgumentCount) {
  Book b;
  expect_scalars(b, {{"COUNTIF(A1)", "#VALUE!"}, {"COUNTIF(A1,1,2)", "#VALUE!"}, {"FALSE()", "FALSE"}, {"TRUE(1)", "#VALUE!"}});
}

}  // namespace
}  // namespace qx

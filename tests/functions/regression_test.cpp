// LINEST, LOGEST, TREND and FREQUENCY as array forms, and the least-squares fit beneath them.
#include <gtest/gtest.h>

#include <string>

#include "../calc/eval_fixture.h"
#include "functions/array/regression.h"

namespace qx {
namespace {

using namespace qx::fixture;

TEST(Regression, Linest) {
  Book b;
  // A2 stays empty. It is read as 0 and the text "2" as 2, so A1:A4 gives the y's 1, 0, 2, 4 with
  // slope 1.1 and intercept -1.
  b.set("A1", num(1)).set("A3", txt("2")).set("A4", num(4)).set("B1", txt("x")).set("B2", err(ErrorCode::NA));
  // Long decimals such as 1.9999999999999996 pin the exact rounding, so reordering the arithmetic
  // of the fit can fail these cases even when the result is mathematically equal.
  expect_values(b, {
      {"LINEST({1;2;3;4})", "{1,0}"},
      {"LINEST({1;2;3;4},{1;2;3;4},TRUE,TRUE)", "{1,0;0,0;1,0;#NUM!,2;5,0}"},
      {"LINEST({3;5;7},{1;2;3})", "{1.9999999999999996,1.000000000000001}"},
      {"LINEST({1;2},{1;2})", "#NUM!"},
      {"LINEST({1;2},{1;2},FALSE)", "{1,0}"},
      {"LINEST({1;2;3},{1;2;3},FALSE,TRUE)", "{1,0;0,#N/A;1,0;#NUM!,2;14,0}"},
      {"LINEST({1;2;3;4},{1,1;2,2;3,3;4,4})", "#NUM!"},
      {"LINEST({1;2;3;4},{1,1;1,2;1,3;1,4})", "#NUM!"},
      {"LINEST({1,2,3},{1,2,3})", "{0.9999999999999994,0.0000000000000014430967688835192}"},
      {"LINEST({1;2;3},{1,2,3})", "#REF!"},
      {"LINEST({1;2;3;4},,,TRUE)", "{1,0;0,0;1,0;#NUM!,2;5,0}"},
      {"LINEST({1;2;3;4},{1;2;3;4},,TRUE)", "{1,0;0,0;1,0;#NUM!,2;5,0}"},
      {"LINEST({1;2},{1;2},FALSE,)", "{1,0}"},
      {"LINEST(A1:A4)", "{1.0999999999999999,-0.9999999999999989}"},
      {"LINEST(B1:B2)", "#VALUE!"},
      {"LINEST({1;2},B2:B3)", "#N/A"},
      {"LINEST({2;2;2},{1;2;3},TRUE,TRUE)", "{0,2;0,0;1,0;#NUM!,1;0,0}"},
      {"LINEST()", "#VALUE!"},
      {"LINEST({1;2},{1;2},1,2,3)", "#VALUE!"},
      {"LINEST({1;2;3},{1;2;3},\"maybe\")", "#VALUE!"},
      {"LINEST(#DIV/0!)", "#DIV/0!"},
  });
  // Two variables: the second one's slope first, the intercept last; rows 3 to 5 padded with #N/A.
  Evaluator r(b);
  // The points satisfy y = 2·x1 + 1.5·x2 + 1 exactly; the third, for example, is 6 + 1.5 + 1 =
  // 8.5.
  const Value v = r.value("LINEST({3;5;8.5;10.5;14},{1,0;2,0;3,1;4,1;5,2},TRUE,TRUE)");
  ASSERT_TRUE(v.is_array());
  ASSERT_EQ(v.array().rows, 5u);
  ASSERT_EQ(v.array().cols, 3u);
  EXPECT_NEAR(v.array().get(0, 0).as_number(), 1.5, 1e-12);
  EXPECT_NEAR(v.array().get(0, 1).as_number(), 2.0, 1e-12);
  EXPECT_NEAR(v.array().get(0, 2).as_number(), 1.0, 1e-12);
  EXPECT_EQ(show(v.array().get(2, 2)), "#N/A");
  EXPECT_EQ(show(v.array().get(4, 2)), "#N/A");
  // Five observations less three parameters leave 2 degrees of freedom.
  EXPECT_EQ(show(v.array().get(3, 1)), "2");
}

// LOGEST fits the logarithms of the y's: bases and the factor where LINEST gives slopes and the
// intercept, the statistics of that logarithmic fit unchanged.
TEST(Regression, Logest) {
  Book b;
  // The zero in A4 has no logarithm, so A1:A4 fails while A1:A3 fits.
  b.set("A1", num(2)).set("A2", num(4)).set("A3", num(8)).set("A4", num(0));
  expect_values(b, {
      {"LOGEST(A1:A4)", "#NUM!"},
      {"LOGEST({1;-2;3})", "#NUM!"},
      {"LOGEST({1;\"x\"})", "#VALUE!"},
      {"LOGEST()", "#VALUE!"},
  });
  Evaluator r(b);
  // 2, 4, 8 is 1·2^x for x = 1, 2, 3, so base 2 and factor 1 come out whether or not the factor is
  // fixed at 1.
  for (const char* f : {"LOGEST(A1:A3)", "LOGEST(A1:A3,{1;2;3},FALSE)", "LOGEST(A1:A3,,,TRUE)"}) {
    const Value v = r.value(f);
    ASSERT_TRUE(v.is_array()) << f;
    EXPECT_NEAR(v.array().get(0, 0).as_number(), 2, 1e-12) << f;
    EXPECT_NEAR(v.array().get(0, 1).as_number(), 1, 1e-12) << f;
  }
  const Value stats = r.value("LOGEST(A1:A3,,FALSE,TRUE)");
  ASSERT_TRUE(stats.is_array());
  EXPECT_EQ(stats.array().rows, 5u);
  // The factor is fixed here and not estimated, so it has no standard error.
  EXPECT_EQ(show(stats.array().get(1, 1)), "#N/A");
  EXPECT_NEAR(stats.array().get(2, 0).as_number(), 1, 1e-12);
}

// The result takes the shape of the new x's, not of the y's. A blank cell among them is 0, so
// A1:A3 gives {5;0;3}, but a lone blank such as B1 counts as omitted and the known x's are used.
TEST(Regression, Trend) {
  Book b;
  b.set("A1", num(5)).set("A3", txt("3"));
  expect_values(b, {
      {"TREND({1;2;3;4})", "{1;2;3;4}"},
      {"TREND({1;2;3;4},,{5;6})", "{5;6}"},
      {"TREND({1;2;3;4},,5)", "5"},
      {"TREND({1;2;3;4},,{5,6;7,8})", "{5,6;7,8}"},
      {"TREND({1,2,3,4},,{5;6})", "{5;6}"},
      {"TREND({1;2;3;4},{1;2;3;4},)", "{1;2;3;4}"},
      {"TREND({1;2},{1;2},{3})", "#NUM!"},
      {"TREND({1;2},{1;2},{3},FALSE)", "3"},
      {"TREND({1;2;3},{1;2;3},{4},\"maybe\")", "#VALUE!"},
      {"TREND({2;4;6},{1;2;3},{4},0)", "8"},
      {"TREND({1;2;3;4},,A1:A3)", "{5;0;3}"},
      {"TREND({1;2;3;4},,B1)", "{1;2;3;4}"},
      {"TREND({1;2;3;4},,{\"x\"})", "#VALUE!"},
      {"TREND({1;2;3;4},{1;2;3})", "#REF!"},
      {"TREND({1;2;3;4},,#N/A)", "#N/A"},
      {"TREND()", "#VALUE!"},
  });
  // Two x columns beside a column of y's: each row of new_x's is one point.
  Evaluator r(b);
  // With the same plane as in the LINEST test, (1,2) gives 2 + 3 + 1 = 6 and (3,4) gives 6 + 6 + 1
  // = 13. Three columns do not fit two variables, hence the #REF! further down.
  const Value two = r.value("TREND({3;5;8.5;10.5;14},{1,0;2,0;3,1;4,1;5,2},{1,2;3,4})");
  ASSERT_TRUE(two.is_array());
  EXPECT_EQ(two.array().rows, 2u);
  EXPECT_EQ(two.array().cols, 1u);
  EXPECT_NEAR(two.array().get(0, 0).as_number(), 6, 1e-12);
  EXPECT_NEAR(two.array().get(1, 0).as_number(), 13, 1e-12);
  EXPECT_EQ(show(r.value("TREND({3;5;8.5;10.5;14},{1,0;2,0;3,1;4,1;5,2},{1,2,3})")), "#REF!");
}

// A value falls in the smallest bin that is not below it, and one extra count takes those above
// all bins. For bins 2 and 4 the data 1, 2, 2, 3, 5 gives 3, 1, 1; writing the bins as {4;2}
// reorders the counts to match. A repeated bin gets 0 after its first occurrence. Text and
// booleans are ignored, and an error in the data is reported before one in the bins.
TEST(Regression, Frequency) {
  Book b;
  expect_values(b, {
      {"FREQUENCY({1;2;2;3;5},{2;4})", "{3;1;1}"},
      {"FREQUENCY({1;2;2;3;5},{4;2})", "{1;3;1}"},
      {"FREQUENCY({2},{2;2})", "{1;0;0}"},
      {"FREQUENCY({\"a\";1},{\"b\"})", "1"},
      {"FREQUENCY({1;\"3\";TRUE;3},{2,\"x\"})", "{1;1}"},
      {"FREQUENCY({1;#N/A},{#DIV/0!})", "#N/A"},
      {"FREQUENCY({1;2},{#DIV/0!})", "#DIV/0!"},
      {"FREQUENCY(5,4)", "{0;1}"},
      {"FREQUENCY(5)", "#VALUE!"},
  });
}

TEST(Regression, Budgets) {
  Book b;
  // The fit's n·p²/16 cells are charged before it runs: 100 observations, 2 parameters, 25 cells.
  Evaluator r(b);
  std::vector<double> ys(100), xs(100);
  for (int i = 0; i < 100; ++i) ys[i] = xs[i] = i;
  const auto fit = array::least_squares(r.ctx, ys, {xs}, true);
  ASSERT_TRUE(fit);
  EXPECT_EQ(kCellReadBudget - r.ctx.shared->cell_budget, 25u);
  Evaluator poor(b);
  // One cell short of the 25 needed. The refused charge must leave the budget at 24 and mark the
  // context as limited.
  poor.ctx.shared->cell_budget = 24;
  EXPECT_EQ(array::least_squares(poor.ctx, ys, {xs}, true).error(), ErrorCode::Num);
  EXPECT_TRUE(poor.ctx.limited());
  EXPECT_EQ(poor.ctx.shared->cell_budget, 24u);
  // The counts are charged after both arrays are read: 5 cells for the constants, then 4.
  Evaluator bins(b);
  // Reading the two and three constants leaves 8 - 5 = 3 cells, one too few for the four counts.
  bins.ctx.shared->cell_budget = 8;
  EXPECT_EQ(show(bins.value("FREQUENCY({1;2},{1;2;3})")), "#NUM!");
  EXPECT_TRUE(bins.ctx.limited());
}

}  // namespace
}  // namespace qx

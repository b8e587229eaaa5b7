// Dispersion, moments, order statistics, paired statistics and the normal distribution.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../calc/eval_fixture.h"
#include "functions/stats.h"

namespace qx {
namespace {

using namespace qx::fixture;

// Within a few units in the last place of the expected number.
constexpr double kFewUlps = 4e-15;

// Text given directly is converted, text in a cell is skipped: DEVSQ("3",5) has mean 4 and gives 1
// + 1 = 2, while DEVSQ(B1:B2) sees only the 5. The same skipping leaves STDEV(A1:A3) one number
// and so #DIV/0!. STDEVA counts the text as 0 and TRUE as 1, and the values 1, 0, 1 have variance
// 1/3.
TEST(Stats, DispersionAndMoments) {
  Book b;
  b.set("A1", num(1)).set("A2", txt("x")).set("A3", boolean(true)).set("B1", txt("3")).set("B2", num(5));
  expect_scalars(b, {
      {"VAR(5)", "#DIV/0!"}, {"STDEV(5)", "#DIV/0!"}, {"VARP(5)", "0"}, {"STDEVP(5)", "0"},
      {"VARP(2,4,4,4,5,5,7,9)", "4"}, {"STDEVP(2,4,4,4,5,5,7,9)", "2"}, {"DEVSQ()", "#NUM!"},
      {"VARP()", "#DIV/0!"}, {"KURT(1,2,3)", "#DIV/0!"}, {"KURT(3,3,3,3)", "#DIV/0!"},
      {"SKEW(1,2)", "#DIV/0!"}, {"SKEW(1,2,3)", "0"}, {"GEOMEAN(2,8)", "4"}, {"GEOMEAN(2,0,8)", "#NUM!"},
      {"HARMEAN(-1,2)", "#NUM!"}, {"AVEDEV(1,2,3,4)", "1"}, {"AVEDEV()", "#NUM!"},
      {"STDEV(A1:A3)", "#DIV/0!"}, {"DEVSQ(\"3\",5)", "2"}, {"DEVSQ(B1:B2)", "0"}, {"VAR(1,\"x\")", "#VALUE!"},
      {"VAR(A1,#N/A,1/0)", "#N/A"}, {"VAR(1E308,-1E308)", "#NUM!"},
  });
  expect_near(b, kFewUlps, {
      {"VAR(2,4,4,4,5,5,7,9)", 32.0 / 7}, {"KURT(1,2,3,4)", -1.2}, {"SKEW(1,2,10)", 1.6523167403329906},
      {"HARMEAN(1,2,4)", 12.0 / 7}, {"STDEVA(A1:A3)", std::sqrt(1.0 / 3)},
  });
  // Deviations come from the mean, so a large offset leaves the spread intact.
  expect_near(b, kFewUlps, {{"VAR(1E9+4,1E9+7,1E9+13,1E9+16)", 30}, {"DEVSQ(1E9+4,1E9+7,1E9+13,1E9+16)", 90}});
}

// Percentiles interpolate at fraction × (n - 1): 0.25 × 3 = 0.75 puts the first quartile of 1 to 4
// at 1.75. TRIMMEAN drops the same whole number of points at each end, so 0.49 × 4 = 1.96 drops
// none. The order of checks differs: PERCENTILE(A1:A6,2) reports the data's #N/A, whereas
// TRIMMEAN(A1:A6,1) rejects the fraction first. RANK passes over the error in A6, and MODE settles
// a tie by first appearance.
TEST(Stats, OrderStatistics) {
  Book b;
  b.set("A1", num(1)).set("A2", num(3)).set("A3", num(3)).set("A4", num(5)).set("A5", txt("3"));
  b.set("A6", err(ErrorCode::NA)).set("B1", num(1)).set("B2", num(2)).set("B3", num(3)).set("B4", num(4));
  expect_scalars(b, {
      {"PERCENTILE({1,2,3,4},0.5)", "2.5"}, {"PERCENTILE(B1:B4,1.01)", "#NUM!"},
      {"PERCENTILE(B1:B4,-0.1)", "#NUM!"}, {"PERCENTILE(A1:A6,2)", "#N/A"}, {"PERCENTILE(B1:B4,0)", "1"},
      {"QUARTILE({1,2,3,4},1)", "1.75"}, {"QUARTILE(B1:B4,4.9)", "4"}, {"QUARTILE(B1:B4,-0.5)", "1"},
      {"QUARTILE(B1:B4,-1)", "#NUM!"}, {"QUARTILE(C1:C3,1)", "#NUM!"}, {"LARGE({3,1,2},1)", "3"},
      {"LARGE(B1:B4,1.9)", "4"}, {"SMALL(B1:B4,0.5)", "#NUM!"}, {"LARGE(B1:B4,5)", "#NUM!"},
      {"SMALL(B1:B4,2)", "2"}, {"LARGE(A1:A6,1)", "#N/A"}, {"LARGE(B1:B4)", "#VALUE!"},
      {"MODE(1,2,2,3,3)", "2"}, {"MODE(3,3,2,2)", "3"}, {"MODE(1,2,3)", "#N/A"}, {"MODE(0,-0)", "0"},
      {"MODE()", "#N/A"}, {"MODE(A1:A5)", "3"}, {"RANK(3,A1:A6)", "2"}, {"RANK(3,A1:A4,1)", "2"},
      {"RANK(5,A1:A4,1)", "4"}, {"RANK(1,A1:A4)", "4"}, {"RANK(4,A1:A4)", "#N/A"}, {"RANK(3,{1,3})", "#VALUE!"},
      {"RANK(3)", "#VALUE!"}, {"RANK(\"x\",A1:A4)", "#VALUE!"}, {"TRIMMEAN(B1:B4,0.49)", "2.5"},
      {"TRIMMEAN({1,2,3,4,5,6,7,8,9,100},0.2)", "5.5"}, {"TRIMMEAN(B1:B4,1)", "#NUM!"},
      {"TRIMMEAN(A1:A6,1)", "#NUM!"}, {"TRIMMEAN(A1:A6,0.5)", "#N/A"}, {"TRIMMEAN(C1:C2,0.5)", "#NUM!"},
  });
  // Lifted over k when evaluated with arrays kept.
  Evaluator r(b);
  EXPECT_EQ(show(r.value("LARGE(B1:B4,{1,2,3})")), "{4,3,2}");
  EXPECT_EQ(show(r.value("RANK({5,1},A1:A4)")), "{1,4}");
}

TEST(Stats, NegativeZeroSortsFirst) {
  Book b;
  // The positive zero comes first in the range, so a sort that treats both zeros as equal could
  // leave it in front.
  b.set("A1", num(0)).set("A2", num(-0.0));
  Evaluator r(b);
  const CellValue v = r.scalar("SMALL(A1:A2,1)");
  ASSERT_TRUE(v.is_number());
  // Comparing with == cannot tell -0 from 0; only the sign bit can.
  EXPECT_TRUE(std::signbit(v.as_number()));
}

// A pair is dropped when either side is not a number: CORREL({1,"x",3},{2,5,6}) uses (1,2) and
// (3,6). That also removes B4 from the whole-column cases, as A4 is empty. With no pairs left,
// SLOPE and INTERCEPT give #N/A but CORREL and the covariances #DIV/0!. SLOPE and INTERCEPT take
// the y's first.
TEST(Stats, PairedStatistics) {
  Book b;
  for (int i = 1; i <= 3; ++i) b.set("A" + std::to_string(i), num(i)).set("B" + std::to_string(i), num(2 * i));
  b.set("B4", num(9)).set("C2", err(ErrorCode::Div0)).set("D1", txt("x"));
  expect_scalars(b, {
      {"COVAR({1,2,3},{1,2,3})", eval::shortest_number_text(2.0 / 3)}, {"COVARIANCE.S({1,2,3},{1,2,3})", "1"},
      {"COVAR(5,6)", "0"}, {"COVARIANCE.S(5,6)", "#DIV/0!"}, {"CORREL(5,6)", "#DIV/0!"},
      {"CORREL(A1:A3,B1:B4)", "#N/A"}, {"CORREL(A1:A3,{1,2,3})", "1"}, {"CORREL({1,\"x\",3},{2,5,6})", "1"},
      {"COVAR(\"5\",6)", "#DIV/0!"}, {"COVARIANCE.S({\"a\",\"b\"},{1,2})", "#DIV/0!"}, {"SLOPE({\"a\"},{1})", "#N/A"}, {"INTERCEPT({\"a\"},{1})", "#N/A"}, {"CORREL({\"a\"},{1})", "#DIV/0!"}, {"CORREL(A1:A3,C1:C3)", "#DIV/0!"}, {"CORREL(D1:D3,C1:C3)", "#DIV/0!"},
      {"SLOPE({1,2,3},{2,2,2})", "#DIV/0!"}, {"SLOPE({2,4,6},{1,2,3})", "2"}, {"INTERCEPT({2,4,6},{1,2,3})", "0"},
      {"SLOPE(B1:B3,A1:A3)", "2"}, {"CORREL({1,2},{1,2,3})", "#N/A"}, {"CORREL(A1)", "#VALUE!"},
      {"CORREL(A:A,B:B)", "1"}, {"INTERCEPT(B:B,A:A)", "0"}, {"COVAR({1,#N/A},A1:A2)", "#N/A"},
  });
}

// The first bad argument decides the error, so "a" wins over the 1/0 after it. The last argument
// accepts the text "true" but not "yes". NORM.DIST(7,5,2,TRUE) standardises to (7 - 5) / 2 = 1 and
// so matches NORMDIST(1,0,1,TRUE).
TEST(Stats, NormalDistribution) {
  Book b;
  expect_scalars(b, {
      {"NORMDIST(0,0,1,TRUE)", "0.5"}, {"NORMDIST(40,0,1,TRUE)", "1"}, {"NORMDIST(-40,0,1,TRUE)", "0"},
      {"NORMDIST(1,0,0,TRUE)", "#NUM!"}, {"NORMDIST(1,0,-2,FALSE)", "#NUM!"}, {"NORMDIST(1,0,1)", "#VALUE!"},
      {"NORMDIST(1,0,1,\"yes\")", "#VALUE!"}, {"NORMDIST(\"a\",0,1/0,TRUE)", "#VALUE!"},
      {"NORM.DIST(1,0,1,#N/A)", "#N/A"},
  });
  expect_near(b, kFewUlps, {
      {"NORMDIST(0,0,1,FALSE)", 0.3989422804014327}, {"NORMDIST(1,0,1,TRUE)", 0.8413447460685429},
      {"NORMDIST(-1,0,1,\"true\")", 0.15865525393145707}, {"NORM.DIST(7,5,2,TRUE)", 0.8413447460685429},
  });
  // Each of Cody's ranges, both signs, against the platform's erfc.
  for (double x : {0.0, 1e-10, 0.3, 0.46875, 0.47, 1.0, 2.5, 4.0, 4.01, 10.0, 26.0}) {
    for (double s : {1.0, -1.0}) {
      const double want = std::erfc(s * x);
      // The tolerance scales with the expected value. At 26 that value is so small that a fixed
      // tolerance would also accept 0.
      EXPECT_NEAR(functions::erfc(s * x), want, 2e-15 * want) << s * x;
    }
  }
  // The true value here is below the smallest normal double, and exactly zero is expected. At -30
  // the result is too close to 2 to be any other double.
  EXPECT_EQ(functions::erfc(26.6), 0.0);
  EXPECT_EQ(functions::erfc(-30), 2.0);
}

}  // namespace
}  // namespace qx

// Elementary math, rounding and RANDBETWEEN.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../calc/eval_fixture.h"

namespace qx {
namespace {

using namespace qx::fixture;

TEST(Math, Elementary) {
  Book b;
  // The cells hold a numeric text, a boolean and a date text, to show that a math argument
  // converts each of them; A9 stays empty and counts as 0.
  b.set("A1", txt("-2")).set("A2", boolean(true)).set("A3", txt("2024-01-05"));
  // Which error wins depends on the function: LOG reports its base's error before the number's,
  // POWER its first argument's. LOG(8,1) divides by ln 1, which is 0. MOD takes the divisor's
  // sign, -1 - 3 * floor(-1/3) = 2, while QUOTIENT cuts -3.5 to -3. POWER(0,0) fails although 0^0
  // is 1. Overflow gives #NUM!, but results too small for a normal double, such as 1E-317, become
  // 0.
  expect_scalars(b, {
      {"ABS(A1)", "2"}, {"ABS(A2)", "1"}, {"ABS()", "#VALUE!"}, {"ABS(1,2)", "#VALUE!"}, {"ABS(A3)", "45296"},
      {"SIGN(-0.0)", "0"}, {"SIGN(-4)", "-1"}, {"SIGN(A9)", "0"}, {"SQRT(-1)", "#NUM!"}, {"SQRT(16)", "4"},
      {"LN(0)", "#NUM!"}, {"LN(1)", "0"}, {"LOG(8,1)", "#DIV/0!"}, {"LOG(8,-2)", "#NUM!"},
      {"LOG(#N/A,#DIV/0!)", "#DIV/0!"}, {"LOG(8,2)", "3"}, {"LOG(100)", "2"}, {"LOG(0,10)", "#NUM!"},
      {"LOG10(1000)", "3"}, {"LOG10(-1)", "#NUM!"}, {"POWER(0,-1)", "#NUM!"}, {"POWER(-8,1/3)", "#NUM!"},
      {"POWER(2,1024)", "#NUM!"}, {"POWER(0,0)", "#NUM!"}, {"0^0", "1"}, {"POWER(#N/A,1/0)", "#N/A"}, {"POWER(2)", "#VALUE!"},
      {"MOD(5,0)", "#DIV/0!"}, {"MOD(-1,3)", "2"}, {"MOD(#N/A,0)", "#N/A"}, {"MOD(-3,2)", "1"},
      {"MOD(3,-2)", "-1"}, {"QUOTIENT(1,0)", "#DIV/0!"}, {"QUOTIENT(-1,2)", "0"}, {"QUOTIENT(-7,2)", "-3"},
      {"ATAN2(0,0)", "#DIV/0!"}, {"ATAN2(-1,0)", "3.141592653589793"}, {"ATAN2(1,1)", "0.7853981633974483"},
      {"EXP(710)", "#NUM!"}, {"EXP(-745)", "0"}, {"1E-307/1E10", "0"}, {"ASIN(1.0000001)", "#NUM!"}, {"ACOS(2)", "#NUM!"}, {"ACOS(1)", "0"},
      {"COSH(1000)", "#NUM!"}, {"SINH(-1000)", "#NUM!"}, {"TANH(1000)", "1"}, {"DEGREES(PI())", "180"},
      {"RADIANS(180)", "3.141592653589793"}, {"DEGREES(1E308)", "#NUM!"}, {"SIN(\"x\")", "#VALUE!"},
      {"COS(0)", "1"}, {"TAN(0)", "0"}, {"ATAN(1E308)", "1.5707963267948966"},
  });
}

TEST(Math, Rounding) {
  Book b;
  // Halves go away from zero, judged on the decimal number as written: the double for 1.005 lies
  // slightly below it, yet rounds to 1.01. A digit count is cut to a whole number, so 0.9 means 0.
  // CEILING and FLOOR move a negative number up and down when the significance is positive, but
  // away from and toward zero when both are negative: -2.5 by 2 gives -2 and -4, by -2 gives -4
  // and -2.
  expect_scalars(b, {
      {"ROUND(2.5,0)", "3"}, {"ROUND(-2.5,0)", "-3"}, {"ROUND(1234.5678,-2)", "1200"}, {"ROUND(1.5,0.9)", "2"},
      {"ROUND(1.5)", "#VALUE!"}, {"ROUND(1,2,3)", "#VALUE!"}, 
      {"ROUND(1,-400)", "#NUM!"}, {"ROUND(5,-310)", "0"}, {"ROUND(#N/A,#DIV/0!)", "#N/A"},
      {"ROUND(1.005,2)", "1.01"}, {"ROUND(1.05*(0.0284+0.0046)-0.0284,4)", "0.0063"},
      {"ROUNDUP(0.1+0.2,16)", "0.30000000000000004"}, {"ROUNDDOWN(-10444599.9999999992,0)", "-10444600"},
      {"MROUND(1.005,0.01)", "1.01"}, {"TRUNC(2.675,2)", "2.67"}, {"ROUND(2.675,2)", "2.68"}, {"ROUNDUP(3.2)", "4"}, {"ROUNDUP(-3.2,0)", "-4"}, {"ROUNDUP(3.14159,3)", "3.142"},
      {"ROUNDDOWN(-3.9)", "-3"}, {"TRUNC(8.9)", "8"}, {"TRUNC(-8.9)", "-8"}, {"TRUNC(1,2,3)", "#VALUE!"},
      {"TRUNC(1234.567,-2)", "1200"}, {"ROUNDDOWN(1/0,1)", "#DIV/0!"}, {"ROUNDUP(1,1/0)", "#DIV/0!"},
      {"INT(-8.9)", "-9"}, {"INT(\"x\")", "#VALUE!"}, {"MROUND(10,0)", "0"}, {"MROUND(10,-3)", "#NUM!"},
      {"MROUND(0,-3)", "0"}, {"MROUND(1.3,0.2)", "1.4000000000000001"}, {"MROUND(5,2)", "6"},
      {"MROUND(-5,-2)", "-6"}, {"MROUND(1/0,#N/A)", "#DIV/0!"}, {"CEILING(2.5,0)", "0"}, {"FLOOR(2.5,0)", "#DIV/0!"}, {"FLOOR(0,0)", "0"},
      {"CEILING(2.5,-1)", "#NUM!"}, {"CEILING(-2.5,2)", "-2"}, {"FLOOR(-2.5,2)", "-4"},
      {"CEILING(-2.5,-2)", "-4"}, {"FLOOR(-2.5,-2)", "-2"}, {"FLOOR(5)", "#VALUE!"}, {"FLOOR(7,2)", "6"},
      {"CEILING(7,2)", "8"}, {"FLOOR(2.5,-1)", "#NUM!"},
  });
}

// Rounding to more digits than a double holds leaves the number as it is: its product with the
// power of ten would overflow, and that is no reason for #NUM!.
TEST(Math, DigitsPastADoublesReach) {
  Book b;
  // A count of 1E50 fits no integer type, so it has to be bounded before any conversion to one.
  // The 1E308 case compares inside the formula, since scaling it by 100 would overflow. Far too
  // negative a count is still #NUM!.
  expect_scalars(b, {
      {"ROUNDUP(-2.5,1E50)", "-2.5"}, {"ROUNDDOWN(123456789,1000)", "123456789"}, {"ROUND(1,-400)", "#NUM!"},
      {"ROUND(1E308,2)=1E308", "TRUE"}, {"ROUND(2.5,308)", "2.5"}});
}

// SplitMix64 from the counter, a fresh state per cell evaluation, continued within one.
TEST(Math, RandbetweenDrawsOneSequencePerCell) {
  Book b;
  // Expects a state that has already been advanced. The top 53 bits of the mixed value, scaled by
  // 2^-53, give a double from 0 up to but not including 1.
  auto mix = [](uint64_t s) {
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
  };
  Evaluator r(b);
  r.ctx.seed = 42;
  // Multiplying the first draw by 1000 keeps both readable in one number: 37 and 5 would give
  // 37005. It also fixes the order, the left call drawing first.
  const CellValue v = r.scalar("RANDBETWEEN(1,100)*1000+RANDBETWEEN(1,100)");
  // The state is advanced before each draw, so the seed itself is never mixed; unsigned addition
  // wraps by definition.
  const uint64_t s1 = 42 + 0x9E3779B97F4A7C15ULL, s2 = s1 + 0x9E3779B97F4A7C15ULL;
  // A draw is the lower bound plus floor(100 * u). As u stays below 1 the floor is at most 99, and
  // 100 is the highest answer.
  EXPECT_EQ(v.as_number(), (1 + std::floor(100 * mix(s1))) * 1000 + 1 + std::floor(100 * mix(s2)));

  // No whole number lies between 1.2 and 1.8, yet the answer is the lower bound rounded up, 2, and
  // not the #NUM! of reversed bounds.
  expect_scalars(b, {{"RANDBETWEEN(1,1)", "1"}, {"RANDBETWEEN(5,1)", "#NUM!"}, {"RANDBETWEEN(1.2,1.8)", "2"},
      {"RANDBETWEEN(1)", "#VALUE!"}, {"RANDBETWEEN(1,2,3)", "#VALUE!"}, {"RANDBETWEEN(#N/A,#DIV/0!)", "#N/A"},
      {"RANDBETWEEN(\"3\",\"3\")", "3"}, {"RANDBETWEEN(TRUE,1)", "1"}});
  // Fractional bounds must shrink inward to -3 and 3; repeated unseeded draws give a value outside
  // them a chance to show.
  for (int i = 0; i < 200; ++i) {
    Evaluator e(b);
    const double x = e.scalar("RANDBETWEEN(-3.5,3.5)").as_number();
    EXPECT_TRUE(x >= -3 && x <= 3 && x == std::floor(x)) << x;
  }
  // Without a seed each evaluation starts a new sequence from the process counter.
  Evaluator first(b), second(b);
  // The range is wide so that two separate sequences hardly ever agree by chance, about once in a
  // billion.
  const double a = first.scalar("RANDBETWEEN(1,1000000000)").as_number();
  const double c = second.scalar("RANDBETWEEN(1,1000000000)").as_number();
  EXPECT_NE(a, c);
}

}  // namespace
}  // namespace qx

/*
 * Checks that Result carries a value or an error through QX_TRY and QX_CHECK, using small
 * functions that call each other, and that it can hold move-only values.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qx {
namespace {

Result<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return Err{std::string("not a digit: ") + c};
  return c - '0';
}

Result<int, std::string> sum_digits(const char* s) {
  int total = 0;
  // QX_TRY yields the digit or returns the error from sum_digits: in "1x3" the x ends the loop and
  // 3 is not read.
  for (; *s; ++s) total += QX_TRY(parse_digit(*s));
  return total;
}

Result<void, std::string> check_even(int n) {
  if (n % 2) return Err{std::string("odd")};
  return {};
}

Result<int, std::string> halve(int n) {
  QX_CHECK(check_even(n));
  return n / 2;
}

TEST(Result, ValueAndErrorPropagate) {
  EXPECT_EQ(sum_digits("123").value(), 6);
  auto bad = sum_digits("1x3");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "not a digit: x");
  EXPECT_EQ(halve(8).value(), 4);
  EXPECT_EQ(halve(7).error(), "odd");
}

TEST(Result, HoldsMoveOnlyValues) {
  Result<std::unique_ptr<int>, int> r = std::make_unique<int>(5);
  ASSERT_TRUE(r);
  // A unique_ptr cannot be copied, so the Result must be moved from.
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 5);
  Result<std::unique_ptr<int>, int> e = Err{3};
  EXPECT_EQ(e.error(), 3);
  EXPECT_EQ(std::move(e).value_or(nullptr), nullptr);
}

}  // namespace
}  // namespace qx

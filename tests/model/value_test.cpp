/*
 * Checks that cell values, optional texts and whole cells behave as independent values: the bytes
 * that go in come out again, copies do not share later changes, and a moved-from value is empty
 * and can be assigned again. Text lengths are picked on both sides of the inline limit, so short
 * and long texts alike go through copy, move and assignment. Two comparisons are kept apart: ==
 * follows numeric rules, while identical asks whether the stored content is the same.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/cell_map.h"

namespace qx {
namespace {

TEST(CellValue, TextsAroundTheInlineLimitKeepTheirBytes) {
  // Lengths on both sides of the inline limit, with a NUL and bytes above 0x7F inside.
  for (size_t n : {0, 1, 14, 15, 16, 17, 100, 70000}) {
    // Every seventh byte is replaced by its index modulo 256. Index 0 puts a NUL first, so a
    // length found by scanning for NUL would be wrong, and index 133, reached in the 70000-byte
    // text, gives 0x85.
    std::string text(n, 'x');
    for (size_t i = 0; i < n; i += 7) text[i] = static_cast<char>(i % 256);
    const CellValue v = CellValue::text(text);
    EXPECT_TRUE(v.is_text()) << n;
    EXPECT_EQ(v.kind(), CellValue::Kind::Text);
    EXPECT_EQ(v.as_text(), text) << n;
    CellValue copy = v;
    EXPECT_EQ(copy.as_text(), text);
    EXPECT_TRUE(copy == v && copy.identical(v));
    CellValue moved = std::move(copy);
    EXPECT_EQ(moved.as_text(), text);
    EXPECT_TRUE(copy.is_empty());  // a moved-from value is Empty
    copy = moved;                  // and takes a new value
    // Overwriting moved must leave copy alone, although copy was assigned from it just before.
    moved = CellValue::number(n);
    EXPECT_EQ(copy.as_text(), text);
    EXPECT_EQ(moved.as_number(), double(n));
  }
  // Survives the moves of a growing vector, short and long alike.
  std::vector<CellValue> many;
  // Lengths run from 0 to 39 and repeat, and the letter changes with i, so entries mixed up by a
  // reallocation would show: i = 41 gives a single 'p'.
  for (int i = 0; i < 300; ++i) many.push_back(CellValue::text(std::string(i % 40, char('a' + i % 26))));
  for (int i = 0; i < 300; ++i) EXPECT_EQ(many[i].as_text(), std::string(i % 40, char('a' + i % 26)));
}

TEST(CellValue, EqualityAndIdentityByKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string long_text(40, 'q');
  // The two expected results differ in two rows: 0.0 and -0.0 are equal but not identical, and NaN
  // is identical to NaN but not equal to it.
  struct Case {
    CellValue a, b;
    bool equal, identical;
  } cases[] = {
      {CellValue(), CellValue(), true, true},
      {CellValue::number(1), CellValue::number(1), true, true},
      {CellValue::number(0.0), CellValue::number(-0.0), true, false},
      {CellValue::number(nan), CellValue::number(nan), false, true},
      {CellValue::number(1), CellValue::boolean(true), false, false},
      {CellValue::text(""), CellValue(), false, false},
      {CellValue::text("a"), CellValue::text("a"), true, true},
      {CellValue::text("a"), CellValue::text("A"), false, false},
      {CellValue::text(long_text), CellValue::text(long_text), true, true},
      {CellValue::text(long_text), CellValue::text(long_text + "r"), false, false},
      {CellValue::text("#N/A"), CellValue::error(ErrorCode::NA), false, false},
      {CellValue::boolean(false), CellValue::boolean(false), true, true},
      {CellValue::boolean(false), CellValue::boolean(true), false, false},
      {CellValue::error(ErrorCode::Div0), CellValue::error(ErrorCode::Div0), true, true},
      {CellValue::error(ErrorCode::Div0), CellValue::error(ErrorCode::Ref), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << int(c.a.kind()) << " " << int(c.b.kind());
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a.identical(c.b), c.identical) << int(c.a.kind()) << " " << int(c.b.kind());
    EXPECT_TRUE(c.a.identical(c.a));
  }
  EXPECT_EQ(CellValue::error(ErrorCode::Calc).as_error(), ErrorCode::Calc);
  // -0.0 == 0.0 holds, so the sign bit is what proves the number was stored unchanged.
  EXPECT_TRUE(std::signbit(CellValue::number(-0.0).as_number()));
}

TEST(OptionalText, AbsentEmptyAndPresentAreThreeStates) {
  // A default string_view has a null data pointer, yet it must count as present text; presence
  // cannot be read off that pointer.
  OptionalText absent, empty = std::string_view(), text = std::string("SUM(A1:B2)");
  EXPECT_FALSE(absent);
  EXPECT_FALSE(absent.has_value());
  EXPECT_TRUE(absent == std::nullopt);
  EXPECT_TRUE(empty && empty->empty());
  EXPECT_EQ(*text, "SUM(A1:B2)");
  EXPECT_EQ(text->size(), 10u);
  EXPECT_FALSE(absent == empty);
  EXPECT_FALSE(absent == "");
  EXPECT_TRUE(empty == "");
  EXPECT_TRUE(text == std::string("SUM(A1:B2)"));
  EXPECT_EQ(absent.value_or("-"), "-");
  EXPECT_EQ(text.value_or("-"), "SUM(A1:B2)");

  OptionalText copy = text;
  EXPECT_TRUE(copy == text);
  OptionalText moved = std::move(copy);
  // This differs from std::optional, which still has a value after being moved from.
  EXPECT_FALSE(copy);
  EXPECT_TRUE(moved == text);
  moved = std::optional<std::string>("A1");
  EXPECT_EQ(*moved, "A1");
  // An empty std::optional assigns absence, not an empty text.
  moved = std::optional<std::string>();
  EXPECT_FALSE(moved);
  moved = std::string(5000, 'z');
  EXPECT_EQ(moved->size(), 5000u);
  const OptionalText& same = moved;
  moved = same;  // self-assignment keeps the text
  EXPECT_EQ(moved->size(), 5000u);
  moved.reset();
  EXPECT_FALSE(moved);
  moved = std::nullopt;
  EXPECT_FALSE(moved);
}

TEST(Cell, StaysSmallAndCopiesDeeply) {
  EXPECT_LE(sizeof(Cell), 40u);
  Cell a{"A1*2", CellValue::text(std::string(30, 't')), 3};
  Cell b = a;
  EXPECT_TRUE(a.identical(b));
  // Both the formula and the value of b change, so storage shared with a would show in either of
  // the next checks.
  b.formula = "A1*3";
  b.value = CellValue::text("short");
  EXPECT_EQ(*a.formula, "A1*2");
  EXPECT_EQ(a.value.as_text(), std::string(30, 't'));
  EXPECT_FALSE(a.identical(b));
  EXPECT_FALSE(a.is_blank());
  EXPECT_TRUE(Cell{}.is_blank());
  EXPECT_FALSE((Cell{std::string_view(), CellValue(), std::nullopt}.is_blank()));  // an empty formula is one
}

}  // namespace
}  // namespace qx

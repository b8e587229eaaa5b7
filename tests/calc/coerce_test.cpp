/*
 * Pins down how cell values turn into numbers, texts and booleans, and how they compare. Most
 * tests walk a table of inputs with exact results, so a change in one rule shows up as a named
 * row. Number reading and writing come first, then coercion with its error codes, then ordering,
 * and last the case folding that makes texts equal regardless of case.
 */
#include "calc/eval/coerce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qx {
namespace {

using eval::Ordering;

TEST(TextToNumber, Reads) {
  struct Case {
    std::string text;
    // Empty means that the text must be refused, not read as 0.
    std::optional<double> expected;
  };
  // A percent sign divides by 100 each time, so "5%%" is 0.0005. Times are fractions of a day:
  // "1:30 pm" is 13.5 / 24 = 0.5625, and "1:30:30.5" is 3600 + 1800 + 30.5 = 5430.5 seconds out of
  // 86400. Hours may pass 24 without am or pm, but 60 minutes are refused. A fraction needs a
  // whole number before it, and each comma needs three digits after it.
  const Case cases[] = {
      {" 42 ", 42}, {"4.2e1", 42}, {".5", 0.5}, {"5.", 5}, {"+3", 3}, {"-7", -7},
      {"inf", std::nullopt}, {"NaN", std::nullopt}, {"1e400", std::nullopt},
      {"1e", std::nullopt}, {"0x10", std::nullopt}, {"", std::nullopt},
      // Thousands separators, currency signs and negative parentheses, as the application reads them.
      {"1,000", 1000}, {"-1,234,567.5", -1234567.5}, {"12,34", std::nullopt}, {"1,2345", std::nullopt},
      {",123", std::nullopt}, {"1,000,", std::nullopt}, {"$5", 5}, {"$ 1,200.50", 1200.5}, {"-$5", -5},
      {"$-5", -5}, {"100\xE2\x82\xAC", 100}, {" \xE2\x82\xAC" "100 ", 100}, {"\xC2\xA3" "7", 7}, {"$$5", std::nullopt},
      {"$", std::nullopt}, {"(5)", -5}, {"($1,000)", -1000}, {"(-5)", std::nullopt}, {"((5))", std::nullopt},
      {"$50%", 0.5}, {"5$5", std::nullopt},
      {"50%", 0.5}, {"50 %", 0.5}, {"5%%", 0.0005}, {"%", std::nullopt},
      {"1 1/2", 1.5}, {"-2 3/4", -2.75}, {"- 1/2", std::nullopt}, {"1 1/0", std::nullopt},
      {"1 2/3/4", std::nullopt}, {"1/2", std::nullopt}, {"2024-01-15", std::nullopt},
      {"12:30", 12.5 / 24}, {"24:00", 1}, {"25:00", 25.0 / 24}, {"1:30 pm", 0.5625}, {"1:30PM", 0.5625},
      {"12:00 AM", 0}, {"1:30:30.5", 5430.5 / 86400}, {"12 PM", std::nullopt}, {"1:60", std::nullopt},
      {"1:30:00:00", std::nullopt}, {"13:00 PM", std::nullopt}, {"0:00 AM", std::nullopt},
      // Hours so large that the day fraction overflows must not give an infinite number.
      {"1e308:00", std::nullopt}, {"1e308:00%", std::nullopt},
      {std::string(400, '9') + " 1/2", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = eval::text_to_number(c.text);
    // Stops the test on a mismatch, so below, a value in got means that expected has one too.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      EXPECT_TRUE(std::isfinite(*got)) << c.text;
      EXPECT_DOUBLE_EQ(*got, *c.expected) << c.text;
    }
  }
}

// As the application writes a number into a text: fifteen significant digits.
TEST(NumberToText, Forms) {
  // Plain digits end at 1e15: 999999999999999 has fifteen digits and stays as it is, while 1e15
  // takes an exponent. Small numbers stay plain at 1.5e-7 but not at 1.5e-10. The last literal is
  // already 1e15 once stored as a double.
  const std::pair<double, std::string> cases[] = {
      {-0.0, "0"}, {1e15, "1E+15"}, {999999999999999, "999999999999999"}, {2.5, "2.5"},
      {0.1 + 0.2, "0.3"}, {1.0 / 3, "0.333333333333333"}, {2.0 / 3, "0.666666666666667"},
      {1e21, "1E+21"}, {1125899906842624, "1.12589990684262E+15"}, {-123456789012345678.0, "-1.23456789012346E+17"},
      {1.5e-7, "0.00000015"}, {-1e-5, "-0.00001"}, {1.5e-10, "1.5E-10"}, {-42, "-42"}, {123456.7891, "123456.7891"},
      {9.99999999999999999e14, "1E+15"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(eval::number_to_text(x), text) << x;
  // The shortest form that reads back to the same double needs seventeen digits here, where the
  // fifteen above give "0.3".
  EXPECT_EQ(eval::shortest_number_text(0.1 + 0.2), "0.30000000000000004");
}

TEST(Coercions, ToBoolAndNumber) {
  EXPECT_TRUE(*eval::value_to_bool(CellValue::text("true")));
  // Spaces are not trimmed here, unlike in text_to_number, which reads " 42 ".
  EXPECT_EQ(eval::value_to_bool(CellValue::text(" TRUE")).error(), ErrorCode::Value);
  EXPECT_EQ(eval::value_to_bool(CellValue::text("1")).error(), ErrorCode::Value);
  EXPECT_FALSE(*eval::value_to_bool(CellValue()));
  EXPECT_EQ(eval::value_to_number(CellValue::number(INFINITY)).error(), ErrorCode::Num);
  // An error value passes on its own code instead of becoming Value.
  EXPECT_EQ(eval::value_to_number(CellValue::error(ErrorCode::NA)).error(), ErrorCode::NA);
  EXPECT_EQ(*eval::value_to_text(CellValue::boolean(true)), "TRUE");
}

TEST(Coercions, CappedText) {
  // 32767 characters are the most a text may have; one more turns the result into an error.
  EXPECT_TRUE(eval::capped_text_value(std::string(32767, 'a')).is_text());
  EXPECT_TRUE(eval::capped_text_value(std::string(32768, 'a')).is_error());
  // Characters are counted, not bytes: 20,000 two-byte characters fit.
  std::string wide;
  // These are 40,000 bytes, which a limit counted in bytes would reject.
  for (int i = 0; i < 20000; ++i) wide += "\xC3\xA9";
  EXPECT_TRUE(eval::capped_text_value(wide).is_text());
}

TEST(Compare, Values) {
  const CellValue e, zero = CellValue::number(0), one = CellValue::number(1), t1 = CellValue::text("1"),
                     empty_text = CellValue::text(""), f = CellValue::boolean(false), t = CellValue::boolean(true),
                     na = CellValue::error(ErrorCode::NA), div0 = CellValue::error(ErrorCode::Div0);
  // An empty cell takes the blank form of the other side's type, so it equals 0, "" and FALSE
  // alike. Against an error it has no such form and comes first.
  EXPECT_EQ(eval::compare_values(e, zero), Ordering::Equal);
  EXPECT_EQ(eval::compare_values(e, empty_text), Ordering::Equal);
  EXPECT_EQ(eval::compare_values(e, f), Ordering::Equal);
  EXPECT_EQ(eval::compare_values(e, na), Ordering::Less);
  EXPECT_EQ(eval::compare_values(na, e), Ordering::Greater);
  // Different types are ordered by type and not by content: number, text, boolean, error. So 1 is
  // less than the text "1".
  EXPECT_EQ(eval::compare_values(one, t1), Ordering::Less);
  EXPECT_EQ(eval::compare_values(t1, t), Ordering::Less);
  EXPECT_EQ(eval::compare_values(t, na), Ordering::Less);
  // Errors rank equal whatever their codes.
  EXPECT_EQ(eval::compare_values(div0, na), Ordering::Equal);
}

TEST(Compare, TextIgnoringCase) {
  EXPECT_EQ(eval::compare_text_ignore_case("ABC", "abc"), Ordering::Equal);
  // Not byte order: "_" is 0x5F and "1" is 0x31, yet the underscore comes first, as "{" does
  // before "a".
  EXPECT_EQ(eval::compare_text_ignore_case("_", "1"), Ordering::Less);
  EXPECT_EQ(eval::compare_text_ignore_case("1", "a"), Ordering::Less);
  EXPECT_EQ(eval::compare_text_ignore_case("{", "a"), Ordering::Less);
  EXPECT_EQ(eval::compare_text_ignore_case("\xC3\xA9", "z"), Ordering::Greater);
  EXPECT_EQ(eval::compare_text_ignore_case("\xC3\x89", "\xC3\xA9"), Ordering::Equal);
  EXPECT_EQ(eval::compare_text_ignore_case("ab", "abc"), Ordering::Less);
  EXPECT_EQ(eval::compare_text_ignore_case("", "a"), Ordering::Less);
}

// Lower-casing makes a word-final capital sigma a final sigma and any other one a plain sigma,
// so equal words compared apart would differ; folding gives both one form.
TEST(CaseFolding, SigmaFoldsToOneForm) {
  const std::string upper = "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3";       // ΟΔΟΣ
  const std::string final_form = "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82";  // οδος, final sigma
  const std::string plain_form = "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83";  // οδοσ
  EXPECT_EQ(eval::fold_case(upper), plain_form);
  EXPECT_EQ(eval::fold_case(final_form), plain_form);
  EXPECT_TRUE(eval::equal_ignore_case(upper, final_form));
  // Six bytes are the first three letters. The sigma now stands inside a word, where lower-casing
  // alone would give the plain form and not match the final sigma on the other side.
  EXPECT_TRUE(eval::equal_ignore_case(upper.substr(0, 6) + "\xCE\xA3X", final_form.substr(0, 6) + "\xCF\x82x"));
  EXPECT_EQ(eval::compare_text_ignore_case(upper, final_form), Ordering::Equal);
  EXPECT_EQ(eval::compare_text_ignore_case(upper + "A", final_form + "a"), Ordering::Equal);
}

TEST(CaseFolding, KeepsCharacterCountsAndStrayBytes) {
  struct Case {
    std::string in, folded;
  } cases[] = {
      {"ABC xyz", "abc xyz"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},      // ÉTÉ
      {"\xC3\x9F", "\xC3\x9F"},                          // ß stays one character
      {"\xE1\xBA\x9E", "\xC3\x9F"},                     // capital sharp s
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                // full-width A
      {"A\xFF" "B\xC3", "a\xFF" "b\xC3"},                  // bytes that are not UTF-8
      {"", ""},
  };
  // Each input must fold to the listed text, equal it when case is ignored, and keep its number of
  // characters. Bytes may change: the capital sharp s shrinks from three bytes to two but stays
  // one character.
  for (const auto& c : cases) {
    EXPECT_EQ(eval::fold_case(c.in), c.folded) << c.in;
    EXPECT_TRUE(eval::equal_ignore_case(c.in, c.folded)) << c.in;
    EXPECT_EQ(eval::char_count(eval::fold_case(c.in)), eval::char_count(c.in)) << c.in;
  }
  EXPECT_FALSE(eval::equal_ignore_case("ab", "abc"));
  // Stray bytes compare by value; they are not merged into one replacement character.
  EXPECT_FALSE(eval::equal_ignore_case("\xFF", "\xFE"));
  // Treating these as equal would need one character to become two.
  EXPECT_FALSE(eval::equal_ignore_case("\xC3\x9F", "ss"));
}

}  // namespace
}  // namespace qx

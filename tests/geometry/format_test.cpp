// Chart value formatting: the codes the formatter reads, those it refuses, and the fallbacks.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/format.h"

namespace qx::geometry {
namespace {

TEST(Format, Codes) {
  struct Case {
    const char* code;
    double value;
    std::optional<std::string> text;
  };
  // Stands for a code the formatter refuses, which differs from a code that yields an empty text,
  // such as ";;;".
  const std::optional<std::string> none;
  // A section for negative numbers replaces the minus sign, while a single section keeps it.
  // Quoting does not admit every literal: "nil" passes, "zero" and "days" are refused. A trailing
  // comma groups digits and does not scale, and decimals stop at nine.
  const Case cases[] = {
      {"0.00", 3.14159, "3.14"},
      {"#,##0", 1234567.891, "1,234,568"},
      {"#,##0.00;(#,##0.00)", -1234.5, "(1,234.50)"},
      {"0%", 0.256, "26%"},
      {"0.0%", 0.256, "25.6%"},
      {"%0", 0.5, "50%"},
      {"0.###", 2.5, "2.5"},
      {"0.###", 2, "2."},
      {"0.0?", 1.5, "1.5 "},
      {"#.00", 0.5, ".50"},
      {"#", 0.4, ""},
      {"0", -0.4, "0"},
      {"0", -0.6, "-1"},
      {"000", 7, "007"},
      {"0;-0;\"nil\"", 0, "nil"},
      {"0;-0", 0, "0"},
      {"0;-0;\"zero\"", 0, none},
      {"[Red]0.0", -2, "-2.0"},
      {"[$\xE2\x82\xAC-407]#,##0.00", 1234.5, "\xE2\x82\xAC" "1,234.50"},
      {"\"$\"#,##0", 5, "$5"},
      {"[Color10]0", 3, "3"},
      {"General", 3.14159, "3.1"},
      {"General", 150.7, "151"},
      {"general", 2.004, "2"},
      {"General;General", -5, "-5"},
      {"[Red]General", 1, none},
      {"mm/dd/yyyy", 1, none},
      {"h:mm", 1, none},
      {"0.00E+00", 1, none},
      {"[h]:mm", 1, none},
      {"[<100]0", 1, none},
      {"0\" days\"", 1, none},
      {"[Red0", 1, none},
      {"mmm", 1, "mmm"},
      {"DD/MM/YYYY", 1, "DD/MM/YYYY"},
      {"@", 1, "@"},
      {"", 1, none},
      {";;;", 1, ""},
      {"0.000000000000", 1.5, "1.500000000"},
      {"0_);(0)", -3, "(3)"},
      {"0,", 1234, "1,234"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_with_code(c.value, c.code), c.text) << c.code << " " << c.value;
  EXPECT_FALSE(format_with_code(NAN, "0"));
}

TEST(Format, Fallbacks) {
  // Below 100 one decimal is kept and a whole result loses its ".0"; from the values here, 150.7
  // and 1234.6 are rounded to whole numbers. 0.25 is an exact tie and goes to the even digit.
  EXPECT_EQ(number_text(0.25), "0.2");
  EXPECT_EQ(number_text(150.7), "151");
  EXPECT_EQ(number_text(-0.004), "-0");
  EXPECT_EQ(number_text(2.0), "2");
  EXPECT_EQ(number_text(42.5), "42.5");
  EXPECT_EQ(number_text(1234.6), "1235");
  EXPECT_EQ(number_text(12.004), "12");
  EXPECT_EQ(percent_text(0.2), "20%");
  EXPECT_EQ(percent_text(0.125), "12.5%");
  EXPECT_EQ(percent_text(0.30000000000000004), "30%");
  EXPECT_EQ(percent_text(1.5), "150%");
  EXPECT_EQ(group_thousands("1234567.891"), "1,234,567.891");
  EXPECT_EQ(group_thousands("123"), "123");
  // Literals are split into those before the digits and those after. Quotes and the backslash are
  // removed, and * and _ disappear together with the character that follows them.
  EXPECT_EQ(split_literals("\"a\"0\\b.0 c*x_y"), (std::pair<std::string, std::string>{"a", "b c"}));
}

}  // namespace
}  // namespace qx::geometry

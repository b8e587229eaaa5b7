/*
 * Runs tables of values and format codes through format_value and compares the resulting text, and
 * in places the colour. Other tests take the stages apart: parse_format turns a code into sections
 * of tokens, select_section picks the section for a number, and parsed_format hands out shared
 * parsed formats. The helpers lit and tk build the expected tokens, so that whole token lists can
 * be compared. text_function is checked next to format_value where the two differ. The cache test
 * depends on how many codes were parsed before, so each of its blocks runs in a new thread.
 */
#include "model/numfmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>

namespace qx::numfmt {
namespace {

// One row: value under code has to give text. Only FormatsNumbers reads color and date1904; the
// two later tables compare the text alone and pass false for the date system.
struct FormatCase {
  double value;
  const char* code;
  const char* text;
  // A row that leaves this null states that no colour may come back, not that the colour is
  // ignored.
  const char* color = nullptr;
  // Moves day zero: serial 0 is 1904-01-01 when set, while serial 0 otherwise shows as 1/0/00.
  bool date1904 = false;
};

TEST(NumFmt, FormatsNumbers) {
  // Some rows worked through: 1234567 under "#,##0," is divided by 1000 and 1234.567 rounds to
  // 1,235. 123456 under "##0.0E+0" keeps its exponent a multiple of three, giving 123.5E+3. 2.75
  // days under "[mm]" are 2.75 * 1440 = 3960 minutes. 0.0123456 days are 1066.66 seconds, so
  // "mm:ss.00" gives 17:46.66. 0.999999 is less than a second short of midnight and rounds up to
  // 0:00.
  const FormatCase cases[] = {
      {1234567.891, "#,##0.00", "1,234,567.89"},
      {-1234.5, "#,##0.00", "-1,234.50"},
      {-1234.5, "$#,##0.00_);($#,##0.00)", "($1,234.50)"},
      {1234.5, "$#,##0.00_);($#,##0.00)", "$1,234.50 "},
      {0.123456, "0.00%", "12.35%"},
      {1234567, "#,##0,", "1,235"},
      {1234567, "#,##0,,\"M\"", "1M"},
      {1234567, "0.0,,\"M\"", "1.2M"},
      {2.5, "0", "3"},
      {1.005, "0.00", "1.01"},
      {0.5, ".00", ".50"},
      {3.14159, "??.???", " 3.142"},
      {1.5, "00.0?", "01.5 "},
      {0, "#,##0;-#,##0;\"-\"", "-"},
      {-5, "0", "-5"},
      {-0.001, "0.00", "0.00"},
      {-5, "\"text only\"", "-text only"},
      {5, "0 @", "5 5"},
      {1.5, "# ?/?", "1 1/2"},
      {50, "[>=100]0;[<0]-0;0.00", "50.00"},
      {-5, "[>=100]0;[<0]-0;0.00", "-5"},
      {-1.5, "[Blue]General;[Red]-General", "-1.5", "#FF0000"},
      {98764, "0.00E+00", "9.88E+04"},
      {0.001234, "##0.00E+0", "1.23E-3"},
      {123456, "##0.0E+0", "123.5E+3"},
      {0, "0.00E+00", "0.00E+00"},
      {9.96, "0.0E+0", "1.0E+1"},
      {1.0 / 3, "General", "0.333333333"},
      {0.1 + 0.2, "General", "0.3"},
      {1e11, "General", "1E+11"},
      {12345678901, "General", "12345678901"},
      {0.00001, "General", "1E-05"},
      {999999999999.99, "General", "1E+12"},
      {99999999999, "General", "99999999999"},
      {1e100, "general", "1E+100"},
      {-2.5, "  ", "-2.5"},
      {5, "0,000,000", "0,000,005"},
      {7, "000-00-0000", "000-00-0007"},
      {5, "0.##", "5."},
      {-5, "0;(0)", "(5)"},
      {-0.0, "0;(0)", "0"},
      {-7, "0;;0", ""},
      {5, ";;;", ""},
      {0, "#", ""},
      {0.5, "0%%", "5000%%"},
      {5, "[Red]0;0", "5", "#FF0000"},
      {-5, "[Red]0;0", "5"},
      {5, "[Blue]General", "5", "#0000FF"},
      {5, "[Color9]0", "5"},
      {1234, "[$\xE2\x82\xAC-407]#,##0", "\xE2\x82\xAC" "1,234"},
      {1, "0.0e-0", "1.0e0"},
      {0.05, "0.0e-0", "5.0e-2"},
      {12, "\"a;b\";x", "a;b"},
      {-12, "\"a;b\";x", "x"},
      {-12, "0\\;0;x", "x"},
      {1.25, "0.0.0", "1.2.5"},
      {1.5, "0.00.", "1.50."},
      // Dates and times.
      {45000, "dddd, mmmm d, yyyy", "Wednesday, March 15, 2023"},
      {45000.75, "h:mm AM/PM", "6:00 PM"},
      {45000, "h:mm:ss AM/PM", "12:00:00 AM"},
      {0, "m/d/yy", "1/0/00"},
      {0, "dddd", "Sunday"},
      {60, "yyyy-mm-dd dddd", "1900-02-29 Thursday"},
      {61, "yyyy-mm-dd dddd", "1900-03-01 Thursday"},
      {59, "yyyy-mm-dd", "1900-02-28"},
      {0, "yyyy-mm-dd", "1904-01-01", nullptr, true},
      {60, "yyyy-mm-dd", "1904-03-01", nullptr, true},
      {1.5, "[h]:mm:ss", "36:00:00"},
      {0.0123456, "mm:ss.00", "17:46.66"},
      {45000, "mmmmm", "M"},
      {-1, "yyyy-mm-dd", "#######"},
      {45000, "yy", "23"},
      {45000, "yyy", "2023"},
      {45000, "ddd", "Wed"},
      {45000, "mmm-yy", "Mar-23"},
      {45000, "m", "3"},
      {0.5 + 1.0 / 1440 * 7 + 9.0 / 86400, "mm:ss", "07:09"},
      {0.5 + 1.0 / 1440 * 7 + 9.0 / 86400, "mmss.0", "0709.0"},
      {45000.5 + 1.0 / 1440 * 7, "m/d/yy h:mm", "3/15/23 12:07"},
      {0.999999, "h:mm", "0:00"},
      {0.75, "hh A/P", "06 P"},
      {0.75, "hh a/p", "06 p"},
      {2.75, "[mm]", "3960"},
      {2.75, "[hh]", "66"},
      {0.5, "[Red]hh", "12", "#FF0000"},
      {-0.5, "hh;[Blue]hh", "#######", "#0000FF"},
  };
  // Code and value are streamed into each message because a failure inside the loop would
  // otherwise not tell which row it came from.
  for (const auto& c : cases) {
    auto r = format_value(CellValue::number(c.value), c.code, c.date1904);
    EXPECT_EQ(r.text, c.text) << c.code << " value " << c.value;
    EXPECT_EQ(r.color, c.color ? std::optional<std::string>(c.color) : std::nullopt) << c.code << " " << c.value;
  }
}

// What the application shows (and TEXT gives) where a plain reading of the code would not.
TEST(NumFmt, LaysOutCodesAsTheApplicationDoes) {
  // 12345.6789 under "00-00-00-00" is first rounded to 12346, then padded to eight digits and cut
  // in pairs: 00-01-23-46. 123456789012 has four digits more than the code has places, and they
  // all go before the first pair. The section is chosen from the value before rounding, so -0.3
  // under "0;(0)" still takes the negative section and gives (0), while under "0" it loses its
  // minus.
  const FormatCase cases[] = {
      // Literals between integer placeholders stay where the code puts them; surplus digits go first.
      {12, "00-00-00-00", "00-00-00-12"},
      {12345.6789, "00-00-00-00", "00-01-23-46"},
      {-12, "00-00-00-00", "-00-00-00-12"},
      {123456789012, "00-00-00-00", "123456-78-90-12"},
      {123456789, "000-00-0000", "123-45-6789"},
      {5551234567, "(000) 000-0000", "(555) 123-4567"},
      {1234567, "(###) ###-####", "() 123-4567"},
      {1.2345, "0.00-00", "1.23-45"},
      {1.5, "0.0\" m \"0", "1.5 m 0"},
      {1.5, "0.0-#", "1.5-"},
      // A number that rounds to zero shows no minus; a section of its own still shows its literals.
      {-0.3, "0", "0"},
      {-2.5e-10, "0.00%", "0.00%"},
      {-0.001, "$#,##0.00", "$0.00"},
      {-0.3, "0;(0)", "(0)"},
      {-0.6, "0", "-1"},
      // The decimal point stays without fraction digits.
      {12, "#.#", "12."},
      {0, "#.#", "."},
      {1234, "#,##0.##", "1,234."},
      {1000, "0.##E+0", "1.E+3"},
      // General fits eleven characters and renormalises a mantissa that reaches ten.
      {9999999999999, "General", "1E+13"},
      {-9999999999999, "General", "-1E+13"},
      {0.0000999999999999, "General", "0.0001"},
      {99999999999.9, "General", "1E+11"},
  };
  for (const auto& c : cases) {
    auto r = format_value(CellValue::number(c.value), c.code, false);
    EXPECT_EQ(r.text, c.text) << c.code << " value " << c.value;
  }
}

// The application's own texts for codes and values a plain reading gets wrong.
TEST(NumFmt, ShowsWhatTheApplicationShows) {
  // 1.005 has no exact binary form and is stored slightly below that, so rounding the stored value
  // would give 1.00; on fifteen significant digits it is a true half and becomes 1.01. With "?/8"
  // the denominator is fixed: 0.3 * 8 = 2.4, hence 2/8. With two places 0.14159 is nearer to 14/99
  // than to 1/7. -12345678901 needs twelve characters with its sign, so General turns to
  // -1.2346E+10, which is eleven.
  const FormatCase cases[] = {
      // A comma right after the last placeholder scales, after the fraction digits too.
      {1234567.89, "#,##0.00,", "1,234.57"},
      {123456789, "0.0,,\"M\"", "123.5M"},
      {1021.02, "#.000,\"K\"", "1.021K"},
      {1234567, ",0", ",1234567"},
      {1234567, "?,???", "1,234,567"},
      // Fifteen significant digits, zeros after them; halves decided on those digits.
      {-10444600, "0.000000000000000", "-10444600.000000000000000"},
      {0.1, "0.00000000000000000000", "0.10000000000000000000"},
      {1e20, "#,##0", "100,000,000,000,000,000,000"},
      {9.075, "#,##0.00", "9.08"},
      {1.005, "0.00", "1.01"},
      {0.0115, "0.0%", "1.2%"},
      {123456789012345680.0, "0.00E+00", "1.23E+17"},
      {9.9999999999999996, "0", "10"},
      // Fractions.
      {0.75, "# ?/?", " 3/4"},
      {-2.375, "# ?/?", "-2 3/8"},
      {0.5, "# ?\?/?\?", "  1/2 "},
      {3.14159, "# ?\?/?\?", "3 14/99"},
      {0.3, "?/8", "2/8"},
      {2.37, "# #/100", "2 37/100"},
      {5, "0 ?/?", "5    "},
      {2.5, "?/?", "5/2"},
      {0.99, "# ?/?", "1    "},
      // General in eleven characters, the sign counted.
      {-1.0 / 3, "General", "-0.33333333"},
      {123456789012, "General", "1.23457E+11"},
      {-12345678901, "General", "-1.2346E+10"},
      {0.000123456789, "General", "0.000123457"},
      {1.5e300, "General", "1.5E+300"},
      // Conditions that take no value fall back to General; exponents keep their letter's case.
      {10, "[<10]#\" Wow\"", "10"},
      {5, "[<10]#\" Wow\"", "5 Wow"},
      {12345, "0.0e+00", "1.2e+04"},
      // "m" after seconds is minutes; AM/PM is written in capitals, a/p as the code has it.
      {0.01, "ss:mm", "24:14"},
      {0.75, "h:mm am/pm", "6:00 PM"},
      {0.75, "h:mm a/p", "6:00 p"},
  };
  for (const auto& c : cases) {
    auto r = format_value(CellValue::number(c.value), c.code, false);
    EXPECT_EQ(r.text, c.text) << c.code << " value " << c.value;
  }
  // TEXT: a negative elapsed time keeps its sign where a cell shows hashes; refused codes and
  // dates past 9999 have no text.
  EXPECT_EQ(format_value(CellValue::number(-(2 + 3.0 / 60 + 4.0 / 3600) / 24), "[h]:mm:ss", false).text, "#######");
  // The value is two hours, three minutes and four seconds as a fraction of a day, hence the
  // division by 24.
  EXPECT_EQ(text_function(CellValue::number(-(2 + 3.0 / 60 + 4.0 / 3600) / 24), "[h]:mm:ss", false), "-2:03:04");
  // A month run together with digit placeholders is a code that text_function refuses; it answers
  // nullopt instead of an empty string, so callers can tell the two apart.
  EXPECT_EQ(text_function(CellValue::number(45000), "mm###", false), std::nullopt);
  // The last day of the year 9999 is serial 2958465, and three million lies beyond it.
  EXPECT_EQ(text_function(CellValue::number(3e6), "yyyy", false), std::nullopt);
  // A negative number has no calendar date, so unlike the elapsed code above there is no text to
  // put a minus in front of.
  EXPECT_EQ(text_function(CellValue::number(-1), "yyyy", false), std::nullopt);
  EXPECT_EQ(text_function(CellValue::number(45000.5), "hh:mm:ss.00", false), "12:00:00.00");
  EXPECT_EQ(text_function(CellValue::number(1.0 / 3), "General", false), "0.333333333");
  // A boolean goes through the text section.
  EXPECT_EQ(format_value(CellValue::boolean(true), ";;;@", false).text, "TRUE");
  // The "@" stands for the word FALSE, and the literal before it is kept.
  EXPECT_EQ(format_value(CellValue::boolean(false), ";;;\"x\"@", false).text, "xFALSE");
  // Without an "@" the section's literal replaces the word altogether.
  EXPECT_EQ(format_value(CellValue::boolean(true), ";;;\"hi\"", false).text, "hi");
}

// Text takes the fourth section if there is one, and a last section with "@" also serves when
// there are fewer, as in "0;@". Codes without a text section pass the text through unchanged. A
// fourth section that has neither "@" nor a literal hides it, so "0;0;0;0" gives an empty string.
TEST(NumFmt, FormatsOtherValues) {
  struct TextCase {
    const char* code;
    const char* text;
    const char* color;
  } cases[] = {
      {"0;0;0;[Red]\"<\"@\">\"", "<abc>", "#FF0000"},
      {"0;@\" x\"", "abc x", nullptr},
      {"0.00", "abc", nullptr},
      {"0;0;0;0", "", nullptr},
      {"_(@_)", " abc ", nullptr},
      {";;;", "", nullptr},
      {"", "abc", nullptr},
      {"General", "abc", nullptr},
  };
  for (const auto& c : cases) {
    auto r = format_value(CellValue::text("abc"), c.code, false);
    EXPECT_EQ(r.text, c.text) << c.code;
    EXPECT_EQ(r.color, c.color ? std::optional<std::string>(c.color) : std::nullopt) << c.code;
  }
  // Errors and empty cells are compared as whole FormattedValue objects, so "[Red]@" must not
  // leave its colour on them. The boolean checks look at the text only.
  for (const char* code : {"0", "[Red]@", "General"}) {
    EXPECT_EQ(format_value(CellValue::boolean(true), code, false).text, "TRUE");
    EXPECT_EQ(format_value(CellValue::boolean(false), code, false).text, "FALSE");
    EXPECT_EQ(format_value(CellValue::error(ErrorCode::Div0), code, false), (FormattedValue{"#DIV/0!", {}}));
    EXPECT_EQ(format_value(CellValue(), code, false), (FormattedValue{"", {}}));
  }
}

// Infinities and NaN have texts of their own under number codes, but under a date code they show
// hashes like any serial outside the calendar.
TEST(NumFmt, NonFiniteNumbers) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  EXPECT_EQ(format_general(nan), "NaN");
  EXPECT_EQ(format_general(inf), "INF");
  EXPECT_EQ(format_general(-inf), "-INF");
  EXPECT_EQ(format_value(CellValue::number(inf), "0.00", false).text, "INF");
  EXPECT_EQ(format_value(CellValue::number(-inf), "0.00E+00", false).text, "-INF");
  EXPECT_EQ(format_value(CellValue::number(inf), "yyyy", false).text, "#######");
  EXPECT_EQ(format_value(CellValue::number(nan), "yyyy", false).text, "#######");
  // A finite serial can be out of range too: 1e300 days has no date, even when the code asks for
  // seconds only.
  EXPECT_EQ(format_value(CellValue::number(1e300), "ss.0000000000", false).text, "#######");
  // 5e-324 is the smallest positive double, and its stored value is about 4.9407E-324, which is
  // why the digits shown are not a 5.
  EXPECT_EQ(format_value(CellValue::number(5e-324), "0.00E+00", false).text, "4.94E-324");
  EXPECT_EQ(format_value(CellValue::number(5e-324), "General", false).text, "4.9407E-324");
}

TEST(NumFmt, BuiltinCodes) {
  // Id 0 is General itself; the other ids listed here, up to the largest uint16_t, give the same
  // code instead of an empty one.
  for (uint16_t id : {0, 5, 23, 36, 41, 44, 50, 65535}) EXPECT_EQ(builtin_format_code(id), "General") << id;
  EXPECT_EQ(builtin_format_code(47), "mmss.0");
  EXPECT_EQ(builtin_format_code(13), "# ?\?/?\?");
  // The space before the semicolon is part of the expected code for 37, while 39 has none, so the
  // two cannot be built from one pattern.
  EXPECT_EQ(builtin_format_code(37), "#,##0 ;(#,##0)");
  EXPECT_EQ(builtin_format_code(39), "#,##0.00;(#,##0.00)");
  EXPECT_EQ(builtin_format_code(49), "@");
}

// Sets the kind and the text only; the remaining fields keep the defaults of NumberFormatToken.
NumberFormatToken lit(const char* s) {
  NumberFormatToken t;
  t.kind = TokenKind::Literal;
  t.text = s;
  return t;
}
// ch carries the placeholder or letter, such as '0', 'h' or 'E', and count the length of a run:
// "mm" is tk(TokenKind::Month, 0, 2). Tokens that use neither leave both at zero.
NumberFormatToken tk(TokenKind k, char ch = 0, uint8_t count = 0) {
  NumberFormatToken t;
  t.kind = k;
  t.ch = ch;
  t.count = count;
  return t;
}

// Goes from brackets (colours, conditions, elapsed units, currency) through the AM/PM and exponent
// tokens to section splitting and incomplete codes. Sizes are asserted before indexing where a
// wrong count would make the access invalid.
TEST(NumFmt, ParsesSections) {
  auto f = parse_format("[Red]0.00;[Blue]-0.00");
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f.sections[0].color, "#FF0000");
  EXPECT_EQ(f.sections[1].color, "#0000FF");
  // Names match in any case and with spaces around them, and an index may have a space, a plus or
  // a leading zero. With two colours in one section the later one wins, so "[Blue][Red]0" is red.
  for (const char* code : {"[red]0", "[ Red ]0", "[Color3]0", "[COLOR 03]0", "[color+3]0", "[Blue][Red]0"}) {
    auto g = parse_format(code);
    EXPECT_EQ(g.sections[0].color, "#FF0000") << code;
    EXPECT_EQ(g.sections[0].tokens, std::vector{tk(TokenKind::Digit, '0')}) << code;
  }
  // Brackets that give no colour, condition, elapsed unit or currency text vanish: they set
  // nothing and add no token, and the digit after them is still parsed. "[$-409]" has a locale
  // part but no symbol, so it leaves no literal either.
  for (const char* code : {"[Color9]0", "[Color0]0", "[Color]0", "[]0", "[>]0", "[hm]0", "[$-409]0"}) {
    auto g = parse_format(code);
    EXPECT_FALSE(g.sections[0].color) << code;
    EXPECT_FALSE(g.sections[0].condition) << code;
    EXPECT_EQ(g.sections[0].tokens, std::vector{tk(TokenKind::Digit, '0')}) << code;
  }
  EXPECT_EQ(parse_format("[Green]0").sections[0].color, "#00FF00");
  EXPECT_EQ(parse_format("[Color4]0").sections[0].color, "#00FF00");

  auto c = parse_format("[>=100]0;[<0]-0;0");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c.sections[0].condition->op, ConditionOp::GreaterEqual);
  EXPECT_EQ(c.sections[0].condition->threshold, 100);
  EXPECT_EQ(c.sections[1].condition->op, ConditionOp::Less);
  EXPECT_EQ(c.sections[1].condition->threshold, 0);
  EXPECT_FALSE(c.sections[2].condition);
  struct Cond {
    const char* code;
    ConditionOp op;
    double threshold;
  } conds[] = {{"[<=-1.5e2]0", ConditionOp::LessEqual, -150}, {"[<> 3]0", ConditionOp::NotEqual, 3},
               {"[=.5]0", ConditionOp::Equal, 0.5},           {"[>1.]0", ConditionOp::Greater, 1},
               {"[<+inf]0", ConditionOp::Less, INFINITY},     {"[>1e999]0", ConditionOp::Greater, INFINITY}};
  // The threshold may have a sign, a leading space or a bare dot on either side, and a number too
  // large for a double becomes infinity, as 1e999 does.
  for (const auto& k : conds) {
    auto g = parse_format(k.code);
    ASSERT_TRUE(g.sections[0].condition) << k.code;
    EXPECT_EQ(g.sections[0].condition->op, k.op) << k.code;
    EXPECT_EQ(g.sections[0].condition->threshold, k.threshold) << k.code;
  }
  // A threshold has to be one complete decimal number. A dangling exponent, hexadecimal, two
  // numbers or a lone dot drops the whole condition rather than keeping the part that could be
  // read.
  for (const char* code : {"[>1e]0", "[>0x10]0", "[>1 2]0", "[=.]0"}) EXPECT_FALSE(parse_format(code).sections[0].condition) << code;

  // "mm" is a Month token even between hours and seconds. Whether it shows a month or minutes is
  // settled after parsing, from the tokens around it.
  EXPECT_EQ(parse_format("[h]:mm:ss").sections[0].tokens,
            (std::vector{tk(TokenKind::Elapsed, 'h', 1), lit(":"), tk(TokenKind::Month, 0, 2), lit(":"),
                         tk(TokenKind::Second, 0, 2)}));
  EXPECT_EQ(parse_format("[MM]").sections[0].tokens, (std::vector{tk(TokenKind::Elapsed, 'm', 2)}));
  // The symbol between "$" and the dash becomes a literal; the locale after the dash leaves no
  // token.
  EXPECT_EQ(parse_format("[$\xE2\x82\xAC-407]#").sections[0].tokens,
            (std::vector{lit("\xE2\x82\xAC"), tk(TokenKind::Digit, '#')}));
  EXPECT_EQ(parse_format("[$USD]").sections[0].tokens, (std::vector{lit("USD")}));
  EXPECT_EQ(parse_format("[$-409]m/d/yy").sections[0].tokens.front(), tk(TokenKind::Month, 0, 1));

  // The marker matches in any case but is stored in capitals, whereas the short a/p form below
  // keeps the letters as typed.
  auto ampm = parse_format("hh:mm Am/pM").sections[0].tokens.back();
  EXPECT_EQ(ampm.kind, TokenKind::AmPm);
  EXPECT_EQ(ampm.text, "AM");
  EXPECT_EQ(ampm.text2, "PM");
  auto ap = parse_format("a/p").sections[0].tokens;
  ASSERT_EQ(ap.size(), 1u);
  EXPECT_EQ(ap[0].text, "a");
  EXPECT_EQ(ap[0].text2, "p");
  // This is neither marker, so it falls apart into a literal, a month, a slash and another
  // literal.
  EXPECT_EQ(parse_format("am/p").sections[0].tokens,
            (std::vector{lit("a"), tk(TokenKind::Month, 0, 1), tk(TokenKind::Slash), lit("p")}));

  // plus records that the code had "E+". With "e-" it stays false, which is why 1 under "0.0e-0"
  // shows e0 without a sign.
  NumberFormatToken eplus = tk(TokenKind::Exponent, 'E');
  eplus.plus = true;
  EXPECT_EQ(parse_format("0.00E+00").sections[0].tokens,
            (std::vector{tk(TokenKind::Digit, '0'), tk(TokenKind::DecimalPoint), tk(TokenKind::Digit, '0'),
                         tk(TokenKind::Digit, '0'), eplus, tk(TokenKind::Digit, '0'), tk(TokenKind::Digit, '0')}));
  EXPECT_FALSE(parse_format("0.0e-0").sections[0].tokens[3].plus);
  EXPECT_EQ(parse_format("0.0e-0").sections[0].tokens[3].ch, 'e');
  // An E with no sign after it is no exponent but an ordinary letter, and the 5 is plain text as
  // well, since it is not a placeholder.
  EXPECT_EQ(parse_format("E5").sections[0].tokens, (std::vector{lit("E"), lit("5")}));

  // A semicolon inside quotes, after a backslash or inside brackets does not split, so each of
  // these three codes has one real separator and two sections.
  EXPECT_EQ(parse_format("\"a;b\";x").size(), 2u);
  EXPECT_EQ(parse_format("a\\;b;x").size(), 2u);
  EXPECT_EQ(parse_format("[;];x").size(), 2u);
  // A trailing semicolon opens one more, empty section; an empty code still has one, so
  // sections[0] exists for both.
  EXPECT_EQ(parse_format("a;b;").size(), 3u);
  EXPECT_EQ(parse_format("").size(), 1u);
  // The fifth section is dropped, as a format has at most four.
  EXPECT_EQ(parse_format("0;0;0;@;0").size(), 4u);
  // An unclosed quote runs to the end of the code and yields the same empty literal as a closed
  // pair.
  EXPECT_EQ(parse_format("\"").sections[0].tokens, (std::vector{lit("")}));
  EXPECT_EQ(parse_format("\"\"").sections[0].tokens, (std::vector{lit("")}));
  // A backslash with nothing to escape adds no token, while a lone "*" in the next check still
  // adds its Fill.
  EXPECT_EQ(parse_format("0\\").sections[0].tokens, (std::vector{tk(TokenKind::Digit, '0')}));
  EXPECT_EQ(parse_format("*").sections[0].tokens, (std::vector{tk(TokenKind::Fill)}));
  // Skip takes one whole UTF-8 character, here two bytes. Taking a single byte would leave half a
  // character in front of the x.
  EXPECT_EQ(parse_format("_\xC3\xA9x").sections[0].tokens, (std::vector{tk(TokenKind::Skip), lit("x")}));
  EXPECT_EQ(parse_format("\xC3\xA9").sections[0].tokens, (std::vector{lit("\xC3\xA9")}));

  EXPECT_EQ(parse_format("[Blue]General").sections[0].tokens, (std::vector{tk(TokenKind::General)}));
  EXPECT_EQ(parse_format("Gen").sections[0].tokens, (std::vector{lit("G"), lit("e"), lit("n")}));
  // Run lengths saturate at 255.
  EXPECT_EQ(parse_format(std::string(300, 'y')).sections[0].tokens, (std::vector{tk(TokenKind::Year, 0, 255)}));
}

TEST(NumFmt, SelectsSections) {
  struct Case {
    const char* code;
    double x;
    // The section's index, then a flag that is true where a negative number still needs a minus of
    // its own: -1 under "0" gives {0, true}, but under "0;0" the second section stands for
    // negatives and the flag is false.
    SectionChoice want;
  } cases[] = {
      {"0", -1, {0, true}},         {"0;0", -1, {1, false}},        {"0;0", 0, {0, false}},
      {"0;0;0", -0.0, {2, false}},  {"0;0;0", std::nan(""), {1, false}}, {"0", std::nan(""), {0, true}},
      {"[<0]0;0", 5, {1, false}},   {"[<0]0;0", -5, {0, true}},     {"[>5]0;[>3]0", 1, {0, false}},
      {"[>5]0;[>3]0", 4, {1, false}}, {"[>5]0", -1, {0, true}},      {"[<>1]0;0", std::nan(""), {0, false}},
      {"0;0;0;[>1]0", 2, {0, false}}, {"[=1]0;[=2]0;[=3]0;0", 9, {0, false}},
  };
  // Negative zero counts as zero and takes the third section. A value that no condition accepts
  // falls back to index 0, as 1 does under "[>5]0;[>3]0". A fourth section is for text and is not
  // chosen for a number, even if its condition would hold.
  for (const auto& c : cases) {
    auto f = parse_format(c.code);
    EXPECT_EQ(select_section(f.sections, c.x), c.want) << c.code << " " << c.x;
  }
}

TEST(NumFmt, CacheSharesAndRotates) {
  // The counts below hold only if this code is the first one cached, so the block needs a cache
  // that nothing else has filled.
  std::thread([] {
    const std::string code = "0.000\"cached\"";
    // Holding first keeps the parsed format alive. Without it a later parse could be placed at the
    // same address, and the EXPECT_NE further down could fail by chance.
    SharedFormat first = parsed_format(code);
    EXPECT_EQ(parsed_format(code).get(), first.get());
    // The numbered literals make 255 different codes. With the first one that is 256, which fits
    // two generations of 128 filled to the brim.
    for (int i = 0; i < 255; ++i) parsed_format("0.0\"" + std::to_string(i) + "\"");
    EXPECT_EQ(parsed_format(code).get(), first.get());  // served from the previous generation

    // After the promotion the code is the oldest of a fresh generation: 256 more push it out.
    for (int i = 0; i < 256; ++i) parsed_format("#.0\"" + std::to_string(i) + "\"");
    EXPECT_NE(parsed_format(code).get(), first.get());
  }).join();
  // The same without a lookup in between: one code and 256 others are 257, one too many, so the
  // first has to be parsed again.
  std::thread([] {
    const std::string code = "0.000\"cached\"";
    SharedFormat first = parsed_format(code);
    for (int i = 0; i < 256; ++i) parsed_format("0.0\"" + std::to_string(i) + "\"");
    EXPECT_NE(parsed_format(code).get(), first.get());
  }).join();
  std::thread([] {
    std::string at_limit(256, '0'), over(257, '0');
    EXPECT_EQ(parsed_format(at_limit).get(), parsed_format(at_limit).get());
    // Codes longer than 256 bytes are not cached, so each call parses anew. Both temporaries live
    // until the comparison is over, so their addresses cannot coincide.
    EXPECT_NE(parsed_format(over).get(), parsed_format(over).get());
  }).join();
}

// Arbitrary codes and values: every call gives some text, and never more than four sections.
TEST(NumFmt, AnyCodeAndValueFormat) {
  // Characters are drawn byte by byte, so the two bytes of the accented letter can be separated.
  // Together with the lone \x80 and \xFF this also produces codes that are not valid UTF-8.
  const std::string alphabet = "0#?.,%/@Ee+-_*\\\"[]$;:ymdhsAMP/ampGgeneral<>=123 \xC3\xA9\x80\xFF";
  // Includes both zeros, a subnormal, huge values, the non-finite ones and 2958465.5, noon on the
  // last day of the year 9999.
  const double values[] = {0, -0.0, 1, -1, 0.5, 1e-300, 5e-324, 1e300, -1e300, 2958465.5, 1e20, 123.456,
                           std::numeric_limits<double>::infinity(), std::nan("")};
  // The fixed seed makes a failing code come up again on the next run.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string code;
    // Lengths run from 0 to 23, so the empty code is covered as well.
    size_t len = rng() % 24;
    for (size_t k = 0; k < len; ++k) code.push_back(alphabet[rng() % alphabet.size()]);
    auto f = parse_format(code);
    ASSERT_GE(f.size(), 1u);
    ASSERT_LE(f.size(), 4u);
    double v = values[rng() % std::size(values)];
    (void)format_value(CellValue::number(v), code, rng() % 2);
    (void)format_value(CellValue::text("t"), code, false);
  }
}

}  // namespace
}  // namespace qx::numfmt

/*
 * Pins down how attribute texts become booleans, numbers, error codes, unescaped text and
 * hyperlinks. Most tests are tables of input and expected result, where an unfit text gives an
 * empty optional, false or 0 rather than an error. Tests that need a real tag take the first event
 * of a tokenizer run over a short piece of XML. The last test feeds random decimals to the double
 * parser and holds it to strtod.
 */
#include "read/attrs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace qx::read {
namespace {

std::optional<std::string> text(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

TEST(TakeBool, ExactTexts) {
  for (const char* t : {"1", "on", "true"}) EXPECT_TRUE(take_bool(text(t))) << t;
  // Case and blanks count: whatever is not one of the three exact texts is false, as is a missing
  // attribute.
  for (const char* t : {"TRUE", "True", "yes", " 1", "0", "", "false"}) EXPECT_FALSE(take_bool(text(t))) << t;
  EXPECT_FALSE(take_bool(std::nullopt));
}

TEST(AttributeF64, Syntax) {
  // Out-of-range numbers are no failure: too large becomes infinity and too small becomes zero,
  // while the smallest subnormal, 4.9e-324, survives.
  const std::pair<const char*, double> ok[] = {
      {"1", 1}, {"-2.5", -2.5}, {"+3", 3}, {".5", 0.5}, {"5.", 5}, {"1e3", 1000}, {"1E-2", 0.01},
      {"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL}, {"1e-400", 0},
      {"4.9e-324", 4.9e-324}, {"inf", HUGE_VAL}, {"-Infinity", -HUGE_VAL}};
  for (auto [t, want] : ok) {
    auto got = attribute_f64(text(t));
    ASSERT_TRUE(got.has_value()) << t;
    EXPECT_EQ(*got, want) << t;
  }
  // The same limits reached by sheer length, without an exponent: about 1e-401 here and 1e400
  // below.
  EXPECT_EQ(*attribute_f64("0." + std::string(400, '0') + "1"), 0.0);
  EXPECT_EQ(*attribute_f64("1" + std::string(400, '0') + ".5"), HUGE_VAL);
  // NaN never equals itself, so it cannot sit in the table above.
  EXPECT_TRUE(std::isnan(*attribute_f64(text("NaN"))));
  for (const char* t : {"", " 1", "1 ", "e5", "1e", "1e+", ".", "+", "0x10", "1,5", "infinit"})
    EXPECT_EQ(attribute_f64(text(t)), std::nullopt) << t;
}

TEST(AttributeClampedU32, WholeNonNegativeNumbersCapped) {
  // Infinity gives 0 like the other unfit texts; it is not capped to the limit.
  for (const char* t : {"-1", "2.5", "NaN", "inf", "abc", ""}) EXPECT_EQ(attribute_clamped_u32(text(t), 16384), 0u) << t;
  EXPECT_EQ(attribute_clamped_u32(text("3.0"), 16384), 3u);
  EXPECT_EQ(attribute_clamped_u32(text("3e0"), 16384), 3u);
  EXPECT_EQ(attribute_clamped_u32(text("1e9"), 16384), 16384u);
  EXPECT_EQ(attribute_clamped_u32(text("-0"), 16384), 0u);
  // The cap has to apply before the conversion to an integer, since converting a double beyond the
  // target's range is undefined.
  EXPECT_EQ(attribute_clamped_u32(text("1e20"), 4294967295u), 4294967295u);
  EXPECT_EQ(attribute_clamped_u32(std::nullopt, 5), 0u);
}

TEST(ParseTrimmedU32, DigitsWithOptionalPlus) {
  // Trimming covers Unicode blanks too, here U+00A0 and U+3000. One past the 32-bit maximum is
  // refused, not capped.
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"0", 0u}, {"+7", 7u}, {" 12\t", 12u}, {"\xC2\xA0" "5\xE3\x80\x80", 5u}, {"4294967295", 4294967295u},
      {"4294967296", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt},
      {"1 2", std::nullopt}, {"++1", std::nullopt}, {"1.0", std::nullopt},
      {"\x85" "1", std::nullopt}, {"1\x85", std::nullopt}};  // a stray byte is no U+0085
  for (auto [t, want] : cases) EXPECT_EQ(parse_trimmed_u32(t), want) << t;

  xml::Tokenizer tok("<table headerRowCount=' 5 ' totalsRowCount='x'/>");
  xml::Event tag = *tok.next();
  EXPECT_EQ(*attribute_u32_or(tag, "headerRowCount", 1), 5u);
  EXPECT_EQ(*attribute_u32_or(tag, "totalsRowCount", 0), 0u);
  EXPECT_EQ(*attribute_u32_or(tag, "missing", 9), 9u);
}

TEST(ErrorCodeFromText, ExactLiterals) {
  EXPECT_EQ(error_code_from_text("#DIV/0!"), ErrorCode::Div0);
  EXPECT_EQ(error_code_from_text("#CALC!"), ErrorCode::Calc);
  EXPECT_EQ(error_code_from_text("#N/A"), ErrorCode::NA);
  // Neither case nor a trailing blank is forgiven.
  EXPECT_EQ(error_code_from_text("#n/a"), std::nullopt);
  EXPECT_EQ(error_code_from_text("#N/A "), std::nullopt);
}

TEST(DecodeEscapedText, OnePass) {
  // An escape needs exactly four hex digits and the closing underscore, and a surrogate such as
  // D800 stays as written. _x005F_ is an escaped underscore: the result _x0041_ must not be
  // decoded again into A.
  const std::pair<const char*, const char*> cases[] = {
      {"a_x0020_b", "a b"},
      {"_x00e9_", "\xC3\xA9"},
      {"_X0041_", "A"},
      {"_xD800_", "_xD800_"},
      {"_x41_", "_x41_"},
      {"_x00G1_", "_x00G1_"},
      {"_x005F_x0041_", "_x0041_"},
      {"plain", "plain"},
      {"_x0041", "_x0041"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(decode_escaped_text(in), want) << in;
}

TEST(ReadHyperlink, TargetsAndLocations) {
  RelationshipMap rels;
  rels["rId1"] = {"https://example.com/", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink", true};
  // Differs from rId1 only in the last flag, so the flag alone decides that no link comes out.
  rels["rId2"] = {"https://example.com/", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink", false};
  rels["rId3"] = {"x.xml", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image", true};
  auto read = [&](std::string_view xml) {
    xml::Tokenizer t(xml);
    return read_hyperlink(*t.next(), rels);
  };
  auto a1 = *CellRange::parse_a1("A1");
  auto external = read("<hyperlink ref='A1' r:id='rId1' tooltip='' display='Go'/>");
  ASSERT_TRUE(external.ok());
  // An empty tooltip is kept as an empty text, while the missing location stays nullopt.
  EXPECT_EQ(*external, (Hyperlink{a1, "https://example.com/", std::nullopt, "", "Go"}));
  EXPECT_EQ(*read("<hyperlink ref='A1' r:id='rId2'/>"), std::nullopt);
  EXPECT_EQ(*read("<hyperlink ref='A1' r:id='rId3'/>"), std::nullopt);
  EXPECT_EQ(*read("<hyperlink ref='A1' location=''/>"), std::nullopt);
  EXPECT_EQ(*read("<hyperlink ref='A1' location='Sheet2!A1'/>"),
            (Hyperlink{a1, std::nullopt, "Sheet2!A1", std::nullopt, std::nullopt}));
  // A missing ref drops the link quietly; a ref that is present but malformed is an error.
  EXPECT_EQ(*read("<hyperlink location='Sheet2!A1'/>"), std::nullopt);
  EXPECT_EQ(read("<hyperlink ref='A0' location='x'/>").error().message(), "malformed spreadsheetml: bad hyperlink ref A0");

  std::vector<Hyperlink> list;
  push_hyperlink(list, **external);
  EXPECT_EQ(list.size(), 1u);
}

// Short plain decimals take a quicker road than the general parse; both round as strtod does.
TEST(AttributeF64, RoundsAsStrtod) {
  // The fixed seed makes a failing text come up again on the next run.
  std::mt19937_64 gen(5);
  for (int round = 0; round < 200000; ++round) {
    std::string t;
    if (gen() % 4 == 0) t += '-';
    size_t int_digits = gen() % 12, frac_digits = gen() % 12;
    for (size_t i = 0; i < int_digits; ++i) t += static_cast<char>('0' + gen() % 10);
    // Without integer digits a point and at least one fraction digit are forced, giving .7 but
    // never a bare point, which the parser refuses.
    if (frac_digits || int_digits == 0) t += '.';
    for (size_t i = 0; i < frac_digits || (int_digits == 0 && i == 0); ++i) t += static_cast<char>('0' + gen() % 10);
    if (gen() % 8 == 0) t += "e" + std::to_string(static_cast<int>(gen() % 40) - 20);
    auto got = attribute_f64(t);
    ASSERT_TRUE(got.has_value()) << t;
    double want = std::strtod(t.c_str(), nullptr);
    // Compared apart because -0.0 == 0.0 would hide a lost sign.
    ASSERT_EQ(std::signbit(*got), std::signbit(want)) << t;
    ASSERT_EQ(*got, want) << t;
  }
}

}  // namespace
}  // namespace qx::read

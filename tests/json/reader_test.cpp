/*
 * Drives the pull-style Reader and parse() over short in-memory texts and pins down the wording
 * and position of what they report. The failure tests are tables whose loop names the row that
 * went wrong. A caller opens an array or record, calls next() to step to an element and reads that
 * element from the same Reader, so both objects move one shared position forward. Syntax faults
 * are checked through parse() and again through skip() and finish(), which must agree.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "json/value.h"

namespace qx::json {
namespace {

struct Failure {
  std::string text;
  const char* message;
  uint32_t line;
  uint32_t column;
};

void expect_failure(const Error& e, const Failure& f) {
  EXPECT_EQ(e.text(), f.message) << f.text;
  EXPECT_EQ(e.line, f.line) << f.text;
  EXPECT_EQ(e.column, f.column) << f.text;
}

TEST(JsonReader, SyntaxFailuresWithPositions) {
  const Failure cases[] = {
      {"", "EOF while parsing a value", 1, 0},
      {"   ", "EOF while parsing a value", 1, 3},
      {"[", "EOF while parsing a list", 1, 1},
      {"[1", "EOF while parsing a list", 1, 2},
      {"[1,", "EOF while parsing a value", 1, 3},
      {"{", "EOF while parsing an object", 1, 1},
      {"{\"a\"", "EOF while parsing an object", 1, 4},
      {"{\"a\":", "EOF while parsing a value", 1, 5},
      {"{\"a\":1", "EOF while parsing an object", 1, 6},
      {"{\"a\":1,", "EOF while parsing a value", 1, 7},
      {"\"abc", "EOF while parsing a string", 1, 4},
      {"\"a\\", "EOF while parsing a string", 1, 3},
      {"\"\\u12", "EOF while parsing a string", 1, 5},
      {"\"\\ud800", "EOF while parsing a string", 1, 7},
      {"{\"a\" 1}", "expected `:`", 1, 6},
      {"[1 2]", "expected `,` or `]`", 1, 4},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
      {"{1:2}", "key must be a string", 1, 2},
      {"{,}", "key must be a string", 1, 2},
      {"[1,]", "trailing comma", 1, 4},
      {"{\"a\":1,}", "trailing comma", 1, 8},
      {"[\n1,\n]", "trailing comma", 3, 1},
      {"1 x", "trailing characters", 1, 3},
      {"[]]", "trailing characters", 1, 3},
      {"{}\n\n  {}", "trailing characters", 3, 3},
      {"x", "expected value", 1, 1},
      {"[,1]", "expected value", 1, 2},
      {"+1", "expected value", 1, 1},
      {".5", "expected value", 1, 1},
      {"{\n  \"a\": x\n}", "expected value", 2, 8},
      {"nul", "EOF while parsing a value", 1, 3},
      {"nulx", "expected ident", 1, 4},
      {"tru e", "expected ident", 1, 4},
      {"[fals]", "expected ident", 1, 6},
      {"01", "invalid number", 1, 2},
      {"-", "EOF while parsing a value", 1, 1},
      {"-a", "invalid number", 1, 2},
      {"1.", "EOF while parsing a value", 1, 2},
      {"1.x", "invalid number", 1, 3},
      {"[1.]", "invalid number", 1, 4},
      {"1e", "EOF while parsing a value", 1, 2},
      {"1e+", "EOF while parsing a value", 1, 3},
      {"1ex", "invalid number", 1, 3},
      {"1e400", "number out of range", 1, 5},
      {"[-1.5e308e]", "expected `,` or `]`", 1, 10},
      {"-1e400", "number out of range", 1, 6},
      {"1" + std::string(400, '0'), "number out of range", 1, 401},
      {"0." + std::string(400, '0') + "1e800", "number out of range", 1, 407},
      {"\"\\x\"", "invalid escape", 1, 3},
      {"\"\\u12G4\"", "invalid escape", 1, 6},
      {"\"\\u123", "EOF while parsing a string", 1, 6},
      {"\"\\ud800\"", "unexpected end of hex escape", 1, 8},
      {"\"\\ud800\\n\"", "unexpected end of hex escape", 1, 9},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
      {"\"\\ud800\\ud800\"", "lone leading surrogate in hex escape", 1, 13},
      {"\"\\udc00\"", "lone leading surrogate in hex escape", 1, 7},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string", 2, 0},
  };
  for (const Failure& f : cases) {
    auto v = parse(f.text);
    ASSERT_FALSE(v.ok()) << f.text;
    expect_failure(v.error(), f);
    // Passing over a value finds the same syntax faults (surrogates aside).
    if (f.text.find("\\ud") == std::string::npos && f.text.find("e400") == std::string::npos &&
        f.text.find("e800") == std::string::npos && f.text.size() < 400) {
      // Skipping neither sizes numbers nor pairs surrogates, so the filter above drops rows that
      // hold those; the length limit removes the two rows built from 400 zeros.
      Reader r(f.text);
      auto s = r.skip();
      // skip() stops after one value, so rows such as `1 x` fail in finish(). It runs only after a
      // successful skip, which keeps the first error for the comparison.
      if (s.ok()) s = r.finish();
      ASSERT_FALSE(s.ok()) << f.text;
      expect_failure(s.error(), f);
    }
  }
}

TEST(JsonReader, LocatedText) {
  auto v = parse("[1,\n  2 x]");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().located(), "expected `,` or `]` at line 2 column 5");
  // An error made without a reader has no position, and located() then returns the bare text.
  EXPECT_EQ(invalid_length(0, "x").located(), "invalid length 0, expected x");
}

TEST(JsonReader, NestingBudget) {
  for (char open : {'[', '{'}) {
    // Wraps a 1 in depth arrays or objects. Level n opens at column n for arrays and at 5 * (n -
    // 1) + 1 for objects, because `{"k":` is five characters long.
    auto nest = [&](int depth) {
      std::string s;
      for (int k = 0; k < depth; ++k) s += open == '[' ? "[" : "{\"k\":";
      s += "1";
      for (int k = 0; k < depth; ++k) s += open == '[' ? ']' : '}';
      return s;
    };
    // 127 open levels are allowed and the 128th opening bracket is refused, at column 128 for
    // arrays and 636 for objects.
    EXPECT_TRUE(parse(nest(127)).ok());
    auto deep = parse(nest(128));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().text(), "recursion limit exceeded");
    EXPECT_EQ(deep.error().column, open == '[' ? 128u : 127u * 5 + 1);
    std::string text = nest(128);
    Reader r(text);
    EXPECT_EQ(r.skip().error().text(), "recursion limit exceeded");
  }
  // The budget is given back as arrays close: many shallow arrays in a row are fine.
  std::string wide = "[";
  // This opens 2001 arrays in total but at most three at a time; a budget that was not returned on
  // closing would run out early.
  for (int k = 0; k < 1000; ++k) wide += k ? ",[[]]" : "[[]]";
  wide += "]";
  EXPECT_TRUE(parse(wide).ok());
  // Mixed nesting through records and arrays shares one budget.
  std::string mixed(126, '[');
  // The 126 arrays and the object use up the 127 levels, so the inner array is the one refused.
  // Its bracket follows 126 brackets and the five characters `{"a":`, in column 132.
  mixed += "{\"a\":[]}";
  mixed += std::string(126, ']');
  EXPECT_EQ(parse(mixed).error().column, 126u + 5 + 1);
}

TEST(JsonReader, WhiteSpaceIsOnlyFourCharacters) {
  EXPECT_TRUE(parse(" \t\r\n[ 1 ,\t2\r,\n3 ] \n").ok());
  EXPECT_EQ(parse("\f1").error().text(), "expected value");
  EXPECT_EQ(parse("1\v").error().text(), "trailing characters");
  // The literal is split because a hex escape takes in the hex digits that follow it, and the 1
  // would join \xa0. The two bytes are a no-break space in UTF-8.
  EXPECT_EQ(parse("\xc2\xa0" "1").error().text(), "expected value");
}

TEST(JsonReader, StringEscapesAreResolved) {
  Reader r(R"(["plain", "q\"b\\s\/\b\f\n\r\t", "\u00e9\u20AC\ud83d\ude00", "\u0000"])");
  auto seq = r.begin_array();
  ASSERT_TRUE(seq.ok());
  std::vector<std::string> got;
  while (*seq->next()) got.push_back(*r.read_string());
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "plain");
  EXPECT_EQ(got[1], "q\"b\\s/\b\f\n\r\t");
  EXPECT_EQ(got[2], "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  // A plain "\0" literal would compare as an empty string; the count of 1 keeps the NUL.
  EXPECT_EQ(got[3], std::string(1, '\0'));
  // Raw non-ASCII and 0x7F pass unchanged.
  EXPECT_EQ(*Reader("\"\x7f\xc3\xa9/\"").read_string(), "\x7f\xc3\xa9/");
}

TEST(JsonReader, SkippedStringsTolerateLoneSurrogates) {
  static constexpr std::string_view kFields[] = {"a"};
  // The mask 1 makes field 0 required, and the final true lets names outside kFields be skipped
  // instead of reported.
  static constexpr RecordSpec kSpec{"struct S", "", kFields, 1, 0, true};
  Reader r(R"({"x":"\ud800","y":[1e999999],"a":1})");
  auto rec = r.begin_record(kSpec);
  ASSERT_TRUE(rec.ok());
  // A single next() passes over x and y, including the unpaired surrogate and a number no double
  // can hold, and returns 0, the index of a in kFields.
  auto f = rec->next();
  ASSERT_TRUE(f.ok()) << f.error().located();
  EXPECT_EQ(*f, 0);
}

struct TypedFailure {
  const char* text;
  std::function<Res<void>(Reader&)> read;
  const char* message;
  uint32_t column;
};

// The typed reads return different Res types, which one table column cannot hold. The wrapper
// drops the value and passes on the error, and it captures f by value so that it stays valid after
// as_void returns.
template <class F>
std::function<Res<void>(Reader&)> as_void(F f) {
  return [f](Reader& r) -> Res<void> {
    auto v = f(r);
    if (!v.ok()) return Err{std::move(v).error()};
    return {};
  };
}

TEST(JsonReader, TypedReadFailures) {
  auto u8 = as_void([](Reader& r) { return r.read_u8(); });
  auto u16 = as_void([](Reader& r) { return r.read_u16(); });
  auto u32 = as_void([](Reader& r) { return r.read_u32(); });
  auto u64 = as_void([](Reader& r) { return r.read_u64(); });
  auto usize = as_void([](Reader& r) { return r.read_usize(); });
  auto i64 = as_void([](Reader& r) { return r.read_i64(); });
  auto f64 = as_void([](Reader& r) { return r.read_f64(); });
  auto str = as_void([](Reader& r) { return r.read_string(); });
  auto boolean = as_void([](Reader& r) { return r.read_bool(); });
  auto seq = as_void([](Reader& r) { return r.begin_array(); });
  // A scalar of the wrong type or range is consumed before it is reported, so `256` gives column
  // 3, while an array or object is refused at its opening bracket: ` {}` gives 1, the blank alone.
  // Integers too big for 64 bits keep their own digits, cut after 24 when there are 30. Floats are
  // printed again from their value, so `1e2` appears as 100.0.
  const TypedFailure cases[] = {
      {"256", u8, "invalid value: integer `256`, expected u8", 3},
      {"1.0", u8, "invalid type: floating point `1.0`, expected u8", 3},
      {" -1", u8, "invalid value: integer `-1`, expected u8", 3},
      {"65536", u16, "invalid value: integer `65536`, expected u16", 5},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32", 10},
      {"18446744073709551616", u32, "invalid value: integer `18446744073709551616`, expected u32", 20},
      {"18446744073709551617 ", u64, "invalid value: integer `18446744073709551617`, expected u64", 20},
      {"123456789012345678901234567890", u32,
       "invalid value: integer `123456789012345678901234\xE2\x80\xA6 (cut from 30 characters)`, expected u32", 30},
      {"1.8446744073709551616e19", u64, "invalid type: floating point `1.8446744073709552e+19`, expected u64", 24},
      {"1e2", u32, "invalid type: floating point `100.0`, expected u32", 3},
      {"-1", u64, "invalid value: integer `-1`, expected u64", 2},
      {"-5", usize, "invalid value: integer `-5`, expected usize", 2},
      {"true", usize, "invalid type: boolean `true`, expected usize", 4},
      {"9223372036854775808", i64, "invalid value: integer `9223372036854775808`, expected i64", 19},
      {"-9223372036854775809", i64, "invalid value: integer `-9223372036854775809`, expected i64", 20},
      {"\"x\"", f64, "invalid type: string \"x\", expected f64", 3},
      {"null", f64, "invalid type: null, expected f64", 4},
      {"1e400", f64, "number out of range", 5},
      {"null", str, "invalid type: null, expected a string", 4},
      {"  12", str, "invalid type: integer `12`, expected a string", 4},
      {"-0.5e-7", str, "invalid type: floating point `-5e-8`, expected a string", 7},
      {"[1]", str, "invalid type: sequence, expected a string", 0},
      {" {}", str, "invalid type: map, expected a string", 1},
      {"false", str, "invalid type: boolean `false`, expected a string", 5},
      {"\"yes\"", boolean, "invalid type: string \"yes\", expected a boolean", 5},
      {"\"a\\\"b\\\\c\"", u8, "invalid type: string \"a\\\"b\\\\c\", expected u8", 9},
      {"\"tab\\t\"", u8, "invalid type: string \"tab\\t\", expected u8", 7},
      {"nul", boolean, "EOF while parsing a value", 3},
      {"nule", str, "expected ident", 4},
      {"}", str, "expected value", 1},
      {"", u8, "EOF while parsing a value", 0},
      {"{}", seq, "invalid type: map, expected a sequence", 0},
      {"\"ab\"", seq, "invalid type: string \"ab\", expected a sequence", 4},
  };
  for (const TypedFailure& c : cases) {
    Reader r(c.text);
    auto res = c.read(r);
    ASSERT_FALSE(res.ok()) << c.text;
    EXPECT_EQ(res.error().text(), c.message) << c.text;
    EXPECT_EQ(res.error().line, 1u) << c.text;
    EXPECT_EQ(res.error().column, c.column) << c.text;
  }
}

TEST(JsonReader, TypedReadsInRange) {
  EXPECT_EQ(*Reader("255").read_u8(), 255);
  EXPECT_EQ(*Reader("65535").read_u16(), 65535);
  EXPECT_EQ(*Reader("4294967295").read_u32(), 4294967295u);
  EXPECT_EQ(*Reader("18446744073709551615").read_u64(), 18446744073709551615u);
  EXPECT_EQ(*Reader("18446744073709551615").read_usize(), 18446744073709551615u);
  EXPECT_EQ(*Reader("-9223372036854775808").read_i64(), INT64_MIN);
  EXPECT_EQ(*Reader("9223372036854775807").read_i64(), INT64_MAX);
  EXPECT_EQ(*Reader("-0").read_u8(), 0);
  EXPECT_EQ(*Reader("3").read_f64(), 3.0);
  EXPECT_EQ(*Reader("-7").read_f64(), -7.0);
  EXPECT_EQ(*Reader("18446744073709551617").read_f64(), 18446744073709551616.0);
  // signbit is needed because -0.0 == 0.0 would let a lost sign pass.
  EXPECT_TRUE(std::signbit(*Reader("-0").read_f64()));
  // Underflow is not a range failure, unlike overflow: the result is a zero that keeps its sign.
  EXPECT_TRUE(std::signbit(*Reader("-1e-400").read_f64()));
  EXPECT_EQ(*Reader("1e-400").read_f64(), 0.0);
  // The exponent does not fit a 64-bit integer, yet a zero mantissa makes the value 0 rather than
  // out of range.
  EXPECT_EQ(*Reader("0e999999999999999999999").read_f64(), 0.0);
  EXPECT_EQ(*Reader("1.7976931348623157e308").read_f64(), 1.7976931348623157e308);
  EXPECT_EQ(*Reader("2.2250738585072011e-308").read_f64(), 2.2250738585072011e-308);
  EXPECT_EQ(*Reader(" true").read_bool(), true);
  EXPECT_TRUE(Reader("null").read_null().ok());
}

TEST(JsonReader, OptionalReadsNullByItsLetters) {
  Reader r("[null, 5, nul]");
  auto seq = *r.begin_array();
  ASSERT_TRUE(*seq.next());
  // read_null_if consumes a null and returns true. For the 5 below it returns false and consumes
  // nothing, so read_u8 can still read it.
  EXPECT_TRUE(*r.read_null_if());
  ASSERT_TRUE(*seq.next());
  EXPECT_FALSE(*r.read_null_if());
  EXPECT_EQ(*r.read_u8(), 5);
  ASSERT_TRUE(*seq.next());
  // Once the n is seen the rest must spell null, so the bracket standing in for the last l is the
  // fault, in column 14.
  auto bad = r.read_null_if();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "expected ident");
  EXPECT_EQ(bad.error().column, 14u);
}

}  // namespace
}  // namespace qx::json

/*
 * Checks the text that Writer builds up and the size functions that predict its length. Calls are
 * made in document order and the Writer places commas and colons itself; take() hands over the
 * finished buffer, while view() looks at it in place. Number forms are compared with fixed
 * strings, and string escapes also with the output of Python's json.dumps.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/number.h"
#include "python_oracle.h"

namespace qx::json {
namespace {

TEST(JsonWriter, CompactStructureWithCommas) {
  Writer w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.u64(1);
  w.i64(-2);
  w.null();
  w.boolean(true);
  w.boolean(false);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("b");
  // Raw text is copied as it stands but counts as one value, so the comma before c still appears.
  w.raw("{\"x\":[1]}");
  w.key("c");
  w.string("");
  w.end_object();
  EXPECT_EQ(w.take(), R"({"a":[1,-2,null,true,false,{},[]],"b":{"x":[1]},"c":""})");
}

TEST(JsonWriter, AppendsToGivenBufferAndGrowsFromNothing) {
  Writer w(std::string("prefix:"));
  w.begin_array();
  for (int k = 0; k < 1000; ++k) w.string("0123456789");
  w.end_array();
  std::string out = w.take();
  EXPECT_EQ(out.substr(0, 8), "prefix:[");
  // The prefix has 7 bytes and the brackets 2. Each string takes 13 with its quotes and comma, and
  // the last has no comma, which makes 13008.
  EXPECT_EQ(out.size(), 7 + 2 + 1000 * 13 - 1);
}

TEST(JsonWriter, Integers) {
  Writer w;
  w.begin_array();
  w.u64(0);
  w.u64(std::numeric_limits<uint64_t>::max());
  w.i64(0);
  w.i64(std::numeric_limits<int64_t>::min());
  w.i64(std::numeric_limits<int64_t>::max());
  w.end_array();
  EXPECT_EQ(w.take(), "[0,18446744073709551615,0,-9223372036854775808,9223372036854775807]");
  for (uint64_t v : {uint64_t{0}, uint64_t{9}, uint64_t{10}, uint64_t{99999}, std::numeric_limits<uint64_t>::max()})
    EXPECT_EQ(u64_size(v), std::to_string(v).size());
  // The sizes include the minus sign. The smallest int64_t has no positive counterpart in its
  // type, so its digits cannot be counted by plain negation.
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{-10}, std::numeric_limits<int64_t>::min()})
    EXPECT_EQ(i64_size(v), std::to_string(v).size());
}

TEST(JsonWriter, FloatForms) {
  // Nonzero magnitudes from 1e-5 up to just below 1e16 are written as plain decimals, others with
  // an exponent. Whole values keep `.0`, which makes them read back as floats, and infinities and
  // NaN become null.
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {3, "3.0"},          {11, "11.0"},       {0.0, "0.0"},         {-0.0, "-0.0"},
      {0.1, "0.1"},        {0.25, "0.25"},     {0.00001, "0.00001"}, {0.000001, "1e-6"},
      {1e15, "1000000000000000.0"},            {1e16, "1e+16"},      {1.5e17, "1.5e+17"},
      {-1.5, "-1.5"},      {123.456, "123.456"}, {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1.2345e-5, "0.000012345"},              {9999999999999998.0, "9999999999999998.0"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const Case& c : cases) {
    Writer w;
    w.f64(c.v);
    std::string out = w.take();
    EXPECT_EQ(out, c.text) << c.text;
    EXPECT_EQ(f64_size(c.v), out.size()) << c.text;
  }
}

TEST(JsonWriter, StringEscapes) {
  Writer w;
  w.string(std::string("q\"b\\t\tc\x01/\x7f\xc3\xa9\b\f\n\r\x1f", 17));
  EXPECT_EQ(w.take(), "\"q\\\"b\\\\t\\tc\\u0001/\x7f\xc3\xa9\\b\\f\\n\\r\\u001f\"");
}

// Python's json.dumps with ensure_ascii=False escapes exactly the same seven characters
// and writes other control bytes as lower-case \u00XX.
TEST(JsonWriter, StringsMatchPythonJson) {
  std::string all;
  for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
  all += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 tail";
  std::string oracle = testing::run_python(
      "import sys, json\n"
      "s = sys.stdin.buffer.read().decode('utf-8')\n"
      "sys.stdout.buffer.write(json.dumps(s, ensure_ascii=False).encode('utf-8'))\n",
      all);
  // A JSON string has at least its two quotes, so an empty oracle is no valid answer and the test
  // stops before comparing.
  ASSERT_FALSE(oracle.empty());
  Writer w;
  w.string(all);
  EXPECT_EQ(w.view(), oracle);
  // string_size counts the surrounding quotes as well, since they are part of the oracle.
  EXPECT_EQ(string_size(all), oracle.size());
  // The key form uses the same escapes.
  Writer k;
  k.begin_object();
  k.key(all);
  k.null();
  k.end_object();
  EXPECT_EQ(k.take(), "{" + oracle + ":null}");
}

}  // namespace
}  // namespace qx::json

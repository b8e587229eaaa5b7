/*
 * Exercises the Value tree: how parse() classifies numbers, how objects store their members and
 * how the get_ functions convert a node. to_string prints the tree in stored order, while map_view
 * goes by key. The conversions word their errors as the Reader does but carry no position. The
 * last test hands one document to Python's json module as well and compares the printed results.
 */
#include "json/value.h"

#include <gtest/gtest.h>

#include <cmath>

#include "python_oracle.h"

namespace qx::json {
namespace {

TEST(JsonValue, NumbersKeepTheirClassification) {
  // Integers from 0 up to 2^64 - 1 are Unsigned and negative ones down to -2^63 are Signed. Beyond
  // that, or with a fraction or exponent, the kind is Float, so `1e2` is not an integer. The
  // member f is filled for the integer kinds too.
  struct Case {
    const char* text;
    Number::Kind kind;
    double f;
  } cases[] = {
      {"0", Number::Kind::Unsigned, 0},
      {"18446744073709551615", Number::Kind::Unsigned, 18446744073709551615.0},
      {"-1", Number::Kind::Signed, -1},
      {"-9223372036854775808", Number::Kind::Signed, -9223372036854775808.0},
      {"-9223372036854775809", Number::Kind::Float, -9223372036854775808.0},
      {"18446744073709551616", Number::Kind::Float, 18446744073709551616.0},
      {"1.0", Number::Kind::Float, 1},
      {"1e2", Number::Kind::Float, 100},
      {"-2.5E-3", Number::Kind::Float, -0.0025},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    ASSERT_TRUE(v->is_number());
    EXPECT_EQ(v->as_number().kind, c.kind) << c.text;
    EXPECT_EQ(v->as_number().f, c.f) << c.text;
  }
  // f rounds this value to 2^64, so the exact integer has to come from u.
  EXPECT_EQ(parse("18446744073709551615")->as_number().u, 18446744073709551615u);
  EXPECT_EQ(parse("-9223372036854775808")->as_number().i, INT64_MIN);
  auto negzero = parse("-0");
  EXPECT_EQ(negzero->as_number().kind, Number::Kind::Signed);
  EXPECT_EQ(negzero->as_number().i, 0);
  EXPECT_TRUE(std::signbit(negzero->as_number().f));
}

TEST(JsonValue, ObjectsKeepOrderAndDuplicates) {
  auto v = parse(R"({"b":1,"a":[true,null,"x"],"b":{"c":-2.5}})");
  ASSERT_TRUE(v.ok());
  const auto& o = v->as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].key, "b");
  EXPECT_EQ(o[2].key, "b");
  ASSERT_NE(v->find("b"), nullptr);
  // The later of the two b members is found, since the first holds 1.
  EXPECT_TRUE(v->find("b")->is_object());
  EXPECT_EQ(v->find("zz"), nullptr);
  EXPECT_EQ(to_string(*v), R"({"b":1,"a":[true,null,"x"],"b":{"c":-2.5}})");
  // Minus zero prints as 0 because it is kept as an integer, while 1E2 is a float and gains `.0`.
  EXPECT_EQ(to_string(*parse(" [ 1.50 , -0 , 1E2 , \"\\u00e9\" ] ")), "[1.5,0,100.0,\"\xc3\xa9\"]");
}

TEST(JsonValue, MapViewOrdersByKeyBytesAndKeepsTheLastValue) {
  auto v = parse(R"({"b":1,"a":2,"ab":3,"B":4,"a":5,"\u00e9":6,"":7})");
  ASSERT_TRUE(v.ok());
  std::string seen;
  for (const Member* m : map_view(v->as_object())) seen += m->key + "=" + to_string(m->value) + ";";
  // Bytes decide the order, so B (0x42) comes before a (0x61) and the two-byte é after ASCII. The
  // seven members give six entries, as a=5 replaces a=2.
  EXPECT_EQ(seen, "=7;B=4;a=5;ab=3;b=1;\xc3\xa9=6;");
}

TEST(JsonValue, ConversionsShareTheReaderWording) {
  Value big = *parse("256");
  EXPECT_EQ(get_u8(big).error().located(), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(*get_u16(big), 256);
  EXPECT_EQ(get_u32(*parse("1.0")).error().text(), "invalid type: floating point `1.0`, expected u32");
  // The value is stored as a Float, yet the message shows it as the integer that was written.
  EXPECT_EQ(get_u32(*parse("18446744073709551616")).error().text(),
            "invalid value: integer `18446744073709551616`, expected u32");
  EXPECT_EQ(get_f64(*parse("18446744073709551616")).value(), 18446744073709551616.0);
  EXPECT_EQ(get_i64(*parse("-3")).value(), -3);
  EXPECT_EQ(get_u64(*parse("-3")).error().text(), "invalid value: integer `-3`, expected u64");
  EXPECT_EQ(get_str(Value()).error().text(), "invalid type: null, expected a string");
  EXPECT_EQ(get_bool(Value(std::string("a\"\\"))).error().text(), "invalid type: string \"a\\\"\\\\\", expected a boolean");
  EXPECT_EQ(get_f64(Value(Value::Array{})).error().text(), "invalid type: sequence, expected f64");
  EXPECT_EQ(get_f64(Value(Value::Object{})).error().text(), "invalid type: map, expected f64");
  EXPECT_EQ(*get_f64(*parse("7")), 7.0);
  EXPECT_EQ(get_str(Value(true)).error().line, 0u);
}

// Python's json module accepts what we accept and the trees print back the same.
TEST(JsonValue, AgreesWithPythonJson) {
  const char* doc = R"( {"s":"a\u00e9\ud83d\ude00\t\"","n":[0,-1,1.5,1e300,-2.5e-300,18446744073709551615],)"
                    R"("o":{"":null,"k":[true,false,{}]},"deep":[[[[]]]]} )";
  auto v = parse(doc);
  ASSERT_TRUE(v.ok()) << v.error().located();
  // The compact separators and ensure_ascii=False make Python print in the form of to_string, and
  // the buffer streams keep the bytes clear of the platform's text encoding.
  std::string oracle = testing::run_python(
      "import sys, json\n"
      "v = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
      "sys.stdout.buffer.write(json.dumps(v, ensure_ascii=False, separators=(',', ':')).encode('utf-8'))\n",
      doc);
  // Python prints floats with repr (1e+300, -2.5e-300), ours share digits and exponent here.
  EXPECT_EQ(to_string(*v), oracle);
}

}  // namespace
}  // namespace qx::json

/*
 * Checks how a RecordSpec steers Reader::begin_record, and how enums and nested arrays are read.
 * Point is the sample type: read_point loops on next(), which returns the index of the field to
 * read, and read_root then calls finish() so that leftover text is an error. Variants follow a
 * similar order, with the head first, then the payload, then the end. Typed reads report their own
 * position, whereas a conversion from a Value has none and gets it from the sequence or record
 * through locate().
 */
#include <gtest/gtest.h>

#include <optional>

#include "json/reader.h"
#include "json/value.h"

namespace qx::json {
namespace {

struct Point {
  uint32_t x = 0;
  uint32_t y = 0;
  std::optional<std::string> label;
};

// A name's place here is the index next() returns, its bit in the spec masks and its position in
// the array form, so this list, the masks and the cases in read_point change together.
constexpr std::string_view kPointFields[] = {"x", "y", "label"};
// The mask 0b011 requires x and y in the object form. The array form still needs three elements:
// `[1,2]` fails with invalid length 2.
constexpr RecordSpec kPoint{"struct Point", "struct Point with 3 elements", kPointFields, 0b011};
// The second mask, 0b100, lets an array end before label, so `[3,4]` is accepted while `[]` is
// not.
constexpr RecordSpec kPointShort{"struct Point", "struct Point with 3 elements", kPointFields, 0b011, 0b100};
// Unknown names are skipped under this spec, and the array form is refused.
constexpr RecordSpec kPointLenient{"struct Point", "", kPointFields, 0b011, 0, true};

// Duplicate, unknown and missing fields are left to next(); the loop itself only ends on a
// negative index. QX_TRY returns a failure from here at once.
Res<Point> read_point(Reader& r, const RecordSpec& spec) {
  Point p;
  auto rec = QX_TRY(r.begin_record(spec));
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    switch (f) {
      case 0: p.x = QX_TRY(r.read_u32()); break;
      case 1: p.y = QX_TRY(r.read_u32()); break;
      case 2:
        // read_null_if consumes the null, which leaves label empty; otherwise the string is still
        // unread.
        if (!QX_TRY(r.read_null_if())) p.label = QX_TRY(r.read_string());
        break;
    }
  }
  return p;
}

Res<Point> read_root(std::string_view text, const RecordSpec& spec = kPoint) {
  Reader r(text);
  Point p = QX_TRY(read_point(r, spec));
  QX_CHECK(r.finish());
  return p;
}

TEST(JsonRecord, ObjectAndArrayForms) {
  auto a = read_root(R"( { "label" : "p", "y":2, "x":1 } )");
  ASSERT_TRUE(a.ok()) << a.error().located();
  EXPECT_EQ(a->x, 1u);
  EXPECT_EQ(a->y, 2u);
  EXPECT_EQ(a->label, "p");
  auto b = read_root(R"({"x":1,"y":2,"label":null})");
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE(b->label);
  auto c = read_root(R"([3, 4, "q"])");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->x, 3u);
  EXPECT_EQ(c->label, "q");
  auto d = read_root(R"([3,4])", kPointShort);
  ASSERT_TRUE(d.ok());
  EXPECT_FALSE(d->label);
  auto e = read_root(R"({"x":1,"z":{"deep":[1,{"k":"\ud800"},2e999]},"y":2,"w":null})", kPointLenient);
  ASSERT_TRUE(e.ok()) << e.error().located();
  EXPECT_EQ(e->y, 2u);
}

TEST(JsonRecord, Failures) {
  // A rejected key is placed after the blanks behind it and before the colon, so `{"x":1,"x":2}`
  // gives 10 and `{"x":1,"z" :2}` gives 11. A missing field is noticed at the closing brace, and
  // the first one in kPointFields order is named: `{ }` reports x in column 3. Skipped values must
  // still be well formed, hence the failure at the stray brace, column 15, in the last row.
  struct Case {
    const char* text;
    const RecordSpec* spec;
    const char* message;
    uint32_t column;
  } cases[] = {
      {R"({"x":1,"x":2})", &kPoint, "duplicate field `x`", 10},
      {R"({"x":null,"x" :2})", &kPointShort, "invalid type: null, expected u32", 9},
      {R"({"label":null,"label" :"a"})", &kPoint, "duplicate field `label`", 22},
      {R"({"x":1,"z" :2})", &kPoint, "unknown field `z`, expected one of `x`, `y`, `label`", 11},
      {R"({"X":1})", &kPoint, "unknown field `X`, expected one of `x`, `y`, `label`", 4},
      {R"({"x":1})", &kPoint, "missing field `y`", 7},
      {R"({ })", &kPoint, "missing field `x`", 3},
      {R"({"y":1 , "label":"a" })", &kPoint, "missing field `x`", 22},
      {R"([1,2])", &kPoint, "invalid length 2, expected struct Point with 3 elements", 5},
      {R"([ ])", &kPoint, "invalid length 0, expected struct Point with 3 elements", 3},
      {R"([])", &kPointShort, "invalid length 0, expected struct Point with 3 elements", 2},
      {R"([1,2,"a",4])", &kPoint, "trailing characters", 10},
      {R"([1,2,"a" 4])", &kPoint, "trailing characters", 10},
      {R"([1,2,"a",])", &kPoint, "trailing comma", 10},
      {R"([1,2,"a")", &kPoint, "EOF while parsing a list", 8},
      {R"([1,2,)", &kPoint, "EOF while parsing a value", 5},
      {R"([1 2])", &kPoint, "expected `,` or `]`", 4},
      {R"([1,])", &kPoint, "trailing comma", 4},
      {R"([1,2])", &kPointLenient, "invalid type: sequence, expected struct Point", 0},
      {R"(5)", &kPoint, "invalid type: integer `5`, expected struct Point", 1},
      {R"("s")", &kPoint, "invalid type: string \"s\", expected struct Point", 3},
      {R"(null)", &kPoint, "invalid type: null, expected struct Point", 4},
      {R"({"x":1,"y":2}x)", &kPoint, "trailing characters", 14},
      {R"({"x":1,"y":2,})", &kPoint, "trailing comma", 14},
      {R"({"x":1 "y":2})", &kPoint, "expected `,` or `}`", 8},
      {R"({"x"})", &kPoint, "expected `:`", 5},
      {R"({"x":-1,"y":1})", &kPoint, "invalid value: integer `-1`, expected u32", 7},
      {R"({"x":4294967296,"y":1})", &kPoint, "invalid value: integer `4294967296`, expected u32", 15},
      {R"({"x":1,"y":2,"label":3})", &kPoint, "invalid type: integer `3`, expected a string", 22},
      {R"({"x":1,"z":[1,}]})", &kPointLenient, "expected value", 15},
  };
  for (const auto& c : cases) {
    auto p = read_root(c.text, *c.spec);
    ASSERT_FALSE(p.ok()) << c.text;
    EXPECT_EQ(p.error().text(), c.message) << c.text;
    EXPECT_EQ(p.error().line, 1u) << c.text;
    EXPECT_EQ(p.error().column, c.column) << c.text;
  }
}

TEST(JsonRecord, NameLists) {
  constexpr std::string_view one[] = {"a"};
  constexpr std::string_view two[] = {"host", "agent"};
  // One name is given bare and two are joined by `or`; the Failures test covers the `one of` list
  // for three.
  EXPECT_EQ(unknown_field("z", one).text(), "unknown field `z`, expected `a`");
  EXPECT_EQ(unknown_variant("x", two).text(), "unknown variant `x`, expected `host` or `agent`");
  EXPECT_EQ(unknown_field("z", {}).text(), "unknown field `z`, there are no fields");
}

constexpr std::string_view kColours[] = {"red", "green", "blue"};

TEST(JsonEnum, UnitVariantsInBothForms) {
  EXPECT_EQ(*Reader(R"("green")").read_unit_variant(kColours), 1u);
  EXPECT_EQ(*Reader(R"( { "blue" : null } )").read_unit_variant(kColours), 2u);
  // In the object form the name must be the only key and its payload null: `{"red":null,"x":1}`
  // fails at the comma in column 12, where the closing brace was due. A value of another kind,
  // such as 5, gets the plain `expected value` and not an invalid type message.
  struct Case {
    const char* text;
    const char* message;
    uint32_t column;
  } cases[] = {
      {R"("pink")", "unknown variant `pink`, expected one of `red`, `green`, `blue`", 6},
      {R"({"pink":null})", "unknown variant `pink`, expected one of `red`, `green`, `blue`", 7},
      {R"({"red":1})", "invalid type: integer `1`, expected unit", 8},
      {R"({"red":[]})", "invalid type: sequence, expected unit", 7},
      {R"({ })", "expected value", 3},
      {R"({1:null})", "key must be a string", 2},
      {R"({"red" null})", "expected `:`", 8},
      {R"({"red":null,"x":1})", "expected value", 12},
      {R"({"red":null)", "EOF while parsing an object", 11},
      {R"({)", "EOF while parsing a value", 1},
      {R"(5)", "expected value", 1},
      {R"(null)", "expected value", 1},
      {R"([)", "expected value", 1},
      {R"()", "EOF while parsing a value", 0},
      {R"("re)", "EOF while parsing a string", 3},
  };
  for (const auto& c : cases) {
    Reader r(c.text);
    auto v = r.read_unit_variant(kColours);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error().text(), c.message) << c.text;
    EXPECT_EQ(v.error().column, c.column) << c.text;
  }
}

TEST(JsonEnum, DataVariants) {
  // "fixed" carries a number, "none" carries nothing.
  constexpr std::string_view kWidth[] = {"none", "fixed"};
  auto read = [&](std::string_view text) -> Res<double> {
    Reader r(text);
    VariantHead h = QX_TRY(r.begin_variant(kWidth));
    double w = 0;
    if (h.index == 1) {
      // The name alone cannot supply the number. The reader builds the error because it knows the
      // position, which is the end of the name: column 8 after one leading blank.
      if (h.bare) return Err{r.bare_data_variant(false)};
      w = QX_TRY(r.read_f64());
    } else if (!h.bare) {
      QX_CHECK(r.read_unit());
    }
    // Only the object form has a closing brace left to consume.
    if (!h.bare) QX_CHECK(r.end_variant());
    QX_CHECK(r.finish());
    return w;
  };
  EXPECT_EQ(*read(R"({"fixed":2.5})"), 2.5);
  EXPECT_EQ(*read(R"("none")"), 0.0);
  auto bare = read(R"( "fixed" )");
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().located(), "invalid type: unit variant, expected newtype variant at line 1 column 8");
  EXPECT_EQ(read(R"({"fixed":"2"})").error().text(), "invalid type: string \"2\", expected f64");
}

TEST(JsonArray, ListsOfValues) {
  Reader r(R"([[1,2],[],[3]])");
  std::vector<std::vector<uint8_t>> rows;
  auto res = r.read_array([&]() -> Res<void> {
    // The row is added before its elements are read, so an empty inner array still leaves an empty
    // row.
    rows.emplace_back();
    return r.read_array([&]() -> Res<void> {
      rows.back().push_back(QX_TRY(r.read_u8()));
      return {};
    });
  });
  ASSERT_TRUE(res.ok());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(rows[1].empty());
  Reader bad(R"([[1],2])");
  auto e = bad.read_array([&]() -> Res<void> { return bad.read_array([&] { return bad.skip(); }); });
  EXPECT_EQ(e.error().located(), "invalid type: integer `2`, expected a sequence at line 1 column 6");
}

// A failure found after an element was read whole (here: converting a Value) is placed
// where the sequence reader stops.
TEST(JsonArray, LocatingFailuresOfElementsReadWhole) {
  struct Case {
    const char* text;
    uint32_t line;
    uint32_t column;
  } cases[] = {
      {"[1, \"x\" ,\n  3]", 2, 2},
      {"[1, \"x\"  ]", 1, 10},
      {"[\"x\"", 1, 4},
  };
  for (const auto& c : cases) {
    Reader r(c.text);
    auto seq = *r.begin_array();
    Error e;
    while (*seq.next()) {
      Value v = *read_value(r);
      if (auto n = get_u8(v); !n.ok()) {
        // get_u8 works on the tree and knows no position. locate() adds the place where the
        // sequence comes to rest: past blanks and a comma, just before the next element, or at the
        // closing bracket, so `[1, "x"  ]` gives 10.
        e = seq.locate(std::move(n).error());
        break;
      }
    }
    EXPECT_EQ(e.text(), "invalid type: string \"x\", expected u8") << c.text;
    EXPECT_EQ(e.line, c.line) << c.text;
    EXPECT_EQ(e.column, c.column) << c.text;
  }
  Reader r(R"({"x":"a"  } )");
  auto rec = *r.begin_record(kPoint);
  ASSERT_EQ(*rec.next(), 0);
  Value v = *read_value(r);
  // y is missing as well, but the conversion failure keeps its own message and takes the position
  // of the closing brace.
  Error e = rec.locate(get_u32(v).error());
  EXPECT_EQ(e.located(), "invalid type: string \"a\", expected u32 at line 1 column 11");
}

}  // namespace
}  // namespace qx::json

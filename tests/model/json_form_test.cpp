/*
 * Checks the JSON text of cell references, ranges, hyperlinks and stylesheets by writing values to
 * strings and reading strings back. Two small templates carry the traffic: to_json runs a value
 * through a fresh writer, and from_json runs text through a fresh reader and a given read
 * function. Written text is compared character by character, so key order, spacing and the choice
 * between a null and an omitted key are all part of what is fixed here. Error messages are
 * compared just as exactly. Stylesheets are only written, while the other types go in both
 * directions.
 */
#include "model/json_form.h"

#include <gtest/gtest.h>

#include <limits>

namespace qx {
namespace {

template <class T>
std::string to_json(const T& v) {
  json::Writer w;
  write_json(w, v);
  return w.take();
}

// T has to be named by the caller, while F is deduced from the read function, as in
// from_json<CellRef>(text, read_cell_ref). The value is handed back only after the reader's
// finish() has been checked too, so a successful read_* call alone is not enough.
template <class T, class F>
json::Res<T> from_json(std::string_view text, F read) {
  json::Reader r(text);
  T v = QX_TRY(read(r));
  QX_CHECK(r.finish());
  return v;
}

TEST(JsonForm, CellRefWritesFlagsOnlyWhenSet) {
  EXPECT_EQ(to_json(CellRef{0, 0, false, false}), R"({"row":0,"col":0})");
  EXPECT_EQ(to_json(CellRef{4, 2, true, false}), R"({"row":4,"col":2,"abs_row":true})");
  EXPECT_EQ(to_json(CellRef{4, 2, false, true}), R"({"row":4,"col":2,"abs_col":true})");
  // In "$A$1:B2" the dollar signs belong to the first corner only, so start carries both flags and
  // end carries none. Rows and columns count from 0, which makes B2 row 1, column 1.
  EXPECT_EQ(to_json(*CellRange::parse_a1("$A$1:B2")),
            R"({"start":{"row":0,"col":0,"abs_row":true,"abs_col":true},"end":{"row":1,"col":1}})");
}

TEST(JsonForm, CellRefReading) {
  const struct {
    const char* text;
    CellRef expect;
  } good[] = {
      {R"({"row":3,"col":7})", {3, 7, false, false}},
      {R"({"col":7,"row":3,"abs_col":true})", {3, 7, false, true}},
      {R"({"row":3,"col":7,"abs_row":false,"abs_col":true})", {3, 7, false, true}},
      {R"({"row":4294967295,"col":0,"extra":[1,{"a":null}]})", {4294967295u, 0, false, false}},
  };
  // These inputs show what reading tolerates: keys in a different order, a flag spelled out as
  // false, and an unknown key whose nested value has to be skipped whole. 4294967295 is the
  // largest u32 and must still fit.
  for (const auto& c : good) {
    auto r = from_json<CellRef>(c.text, read_cell_ref);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().located();
    EXPECT_EQ(*r, c.expect) << c.text;
  }
  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {R"({"col":1})", "missing field `row`"},
      {R"({"row":1})", "missing field `col`"},
      {R"({"row":1,"col":2,"row":3})", "duplicate field `row`"},
      {R"({"row":-1,"col":0})", "invalid value: integer `-1`, expected u32"},
      {R"({"row":4294967296,"col":0})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"row":1,"col":0,"abs_row":1})", "invalid type: integer `1`, expected a boolean"},
      {R"([1,2])", "invalid type: sequence, expected struct CellRef"},
  };
  // 4294967296 is one past the u32 range and must be refused, not wrapped to 0. A number is not
  // taken as a boolean either, and a repeated key is an error even though the first value was
  // valid.
  for (const auto& c : bad) {
    auto r = from_json<CellRef>(c.text, read_cell_ref);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.message) << c.text;
  }
}

TEST(JsonForm, RangesAndHyperlinksRoundTrip) {
  // The links cover a quote that needs escaping, non-ASCII text, and the difference between absent
  // and empty: the empty strings of the last link must come back as empty strings, not as nullopt.
  const Hyperlink links[] = {
      {*CellRange::parse_a1("B2:$C$5"), "https://example.com/a?b=\"c\"", std::nullopt, "tip", std::nullopt},
      {*CellRange::parse_a1("A1"), std::nullopt, "Sheet 2!A1", std::nullopt, "café ✓"},
      {CellRange{}, "", "", "", ""},
  };
  for (const Hyperlink& h : links) {
    const std::string text = to_json(h);
    auto back = from_json<Hyperlink>(text, read_hyperlink);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().located();
    EXPECT_EQ(*back, h) << text;
  }
  // Absent strings are written as null here, unlike the flags of a cell reference, which are left
  // out when false.
  EXPECT_EQ(to_json(links[0]),
            R"({"range":{"start":{"row":1,"col":1},"end":{"row":4,"col":2,"abs_row":true,"abs_col":true}},)"
            R"("external_target":"https://example.com/a?b=\"c\"","location":null,"tooltip":"tip","display":null})");

  auto sparse = from_json<Hyperlink>(R"({"range":{"start":{"row":0,"col":0},"end":{"row":0,"col":0}},"x":1})",
                                     read_hyperlink);
  ASSERT_TRUE(sparse.ok());
  // Each optional is tested for presence, so a missing key read as an empty string would fail here
  // too.
  EXPECT_FALSE(sparse->external_target || sparse->location || sparse->tooltip || sparse->display);

  auto no_range = from_json<Hyperlink>(R"({"tooltip":"t"})", read_hyperlink);
  ASSERT_FALSE(no_range.ok());
  EXPECT_EQ(no_range.error().text(), "missing field `range`");
  auto half = from_json<CellRange>(R"({"start":{"row":0,"col":0}})", read_cell_range);
  ASSERT_FALSE(half.ok());
  EXPECT_EQ(half.error().text(), "missing field `end`");
}

TEST(JsonForm, StylesheetForm) {
  Stylesheet s = Stylesheet::empty();
  s.fonts.push_back(Font{"Calibri", 11.0, true, false, false, false, Color::theme(1, -0.25), {}});
  // JSON has no infinity, so this size is expected as null, the same as the missing font name.
  s.fonts.push_back(Font{std::nullopt, std::numeric_limits<double>::infinity(), false, true, true, true, Color::automatic(), {}});
  s.fills = {Fill::none(), Fill::solid_color(Color::rgb("#ff0000")), Fill::solid_color(Color::indexed(64))};
  Border b;
  b.left = BorderEdge{BorderStyle::Thin, std::nullopt, {}};
  b.bottom = BorderEdge{BorderStyle::Hair, Color::theme(4, 0), {}};
  s.borders = {Border{}, b};
  s.cell_xfs = {CellFormat{},
                CellFormat{0, 1, std::nullopt, 164, Alignment{HorizontalAlignment::CenterContinuous, VerticalAlignment::Top, true, false, {}}, {}}};
  s.num_fmts = {{164, "0.0%"}};

  const std::string theme =
      R"("theme":{"colors":["#000000","#ffffff","#44546a","#e7e6e6","#4472c4","#ed7d31","#a5a5a5","#ffc000",)"
      R"("#5b9bd5","#70ad47","#0563c1","#954f72"]})";
  // Whole doubles keep their decimal (11.0, 0.0), and a number format becomes a two-element array.
  // The trailing {} members given to the fonts, edges, alignment and cell format above have no key
  // in this text.
  const std::string expect =
      R"({"fonts":[{"name":"Calibri","size_pt":11.0,"bold":true,"italic":false,"underline":false,"strike":false,)"
      R"("color":{"Theme":{"idx":1,"tint":-0.25}}},)"
      R"({"name":null,"size_pt":null,"bold":false,"italic":true,"underline":true,"strike":true,"color":"Auto"}],)"
      R"("fills":["None",{"Solid":{"Rgb":"#ff0000"}},{"Solid":{"Indexed":64}}],)"
      R"("borders":[{"left":null,"right":null,"top":null,"bottom":null},)"
      R"({"left":{"style":"Thin","color":null},"right":null,"top":null,)"
      R"("bottom":{"style":"Hair","color":{"Theme":{"idx":4,"tint":0.0}}}}],)"
      R"("cell_xfs":[{"font":null,"fill":null,"border":null,"num_fmt_id":null,"alignment":null},)"
      R"({"font":0,"fill":1,"border":null,"num_fmt_id":164,)"
      R"("alignment":{"h":"CenterContinuous","v":"Top","wrap_text":true,"shrink_to_fit":false}}],)"
      R"("num_fmts":[[164,"0.0%"]],)" +
      theme + "}";
  EXPECT_EQ(to_json(s), expect);

  // The palette key appears, last, only when the palette holds something.
  EXPECT_EQ(to_json(Stylesheet::empty()),
            R"({"fonts":[],"fills":[],"borders":[],"cell_xfs":[],"num_fmts":[],)" + theme + "}");
  Stylesheet p = Stylesheet::empty();
  p.indexed_colors = {"#010203"};
  EXPECT_EQ(to_json(p), R"({"fonts":[],"fills":[],"borders":[],"cell_xfs":[],"num_fmts":[],)" + theme +
                            R"(,"indexed_colors":["#010203"]})");
}

}  // namespace
}  // namespace qx

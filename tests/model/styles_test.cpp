/*
 * Tests how style records and whole stylesheets are compared, and how a stylesheet is cut back to
 * earlier list lengths. Single colors, fonts, fills, borders and cell formats are compared first,
 * by changing one field of a copy at a time. Whole stylesheets are then compared in two ways: by
 * value, where NaN differs from itself, and by the bits of their floats, where a copy always
 * matches. The last test records the list lengths, grows some lists and cuts them back.
 */
#include "model/styles.h"

#include <gtest/gtest.h>

#include <limits>

namespace qx {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Stylesheet, EmptyIsDefaultUntilAnythingIsAdded) {
  EXPECT_TRUE(Stylesheet::empty().is_default());
  EXPECT_EQ(styles::default_theme().colors[0], "#000000");
  EXPECT_EQ(styles::default_theme().colors[4], "#4472c4");
  EXPECT_EQ(styles::default_theme().colors[11], "#954f72");

  using Mutate = void (*)(Stylesheet&);
  // Each entry makes one change. A record with default contents still counts as an addition, and
  // the theme entry differs from the default "#954f72" only in letter case. The array index in a
  // failure message names the change.
  const Mutate mutations[] = {
      [](Stylesheet& s) { s.fonts.emplace_back(); },
      [](Stylesheet& s) { s.fills.push_back(Fill::none()); },
      [](Stylesheet& s) { s.borders.emplace_back(); },
      [](Stylesheet& s) { s.cell_xfs.emplace_back(); },
      [](Stylesheet& s) { s.num_fmts.push_back({164, "0.0"}); },
      [](Stylesheet& s) { s.theme.colors[11] = "#954F72"; },
      [](Stylesheet& s) { s.indexed_colors.push_back("#000000"); },
  };
  for (size_t i = 0; i < std::size(mutations); ++i) {
    Stylesheet s = Stylesheet::empty();
    mutations[i](s);
    EXPECT_FALSE(s.is_default()) << i;
    EXPECT_FALSE(s.eq(Stylesheet::empty())) << i;
  }
  EXPECT_FALSE(Stylesheet{}.is_default());  // a blank theme is not the default one
}

TEST(Color, EqualityByCaseAndPayload) {
  // Colors of different kinds are unequal even with the same number inside. Rgb text is compared
  // with its letter case, and tints follow ordinary float rules: 0.0 equals -0.0, and NaN equals
  // nothing.
  const struct {
    Color a, b;
    bool eq;
  } cases[] = {
      {Color::rgb("#ff0000"), Color::rgb("#ff0000"), true},
      {Color::rgb("#FF0000"), Color::rgb("#ff0000"), false},
      {Color::theme(4, 0.0), Color::theme(4, -0.0), true},
      {Color::theme(4, 0.5), Color::theme(5, 0.5), false},
      {Color::theme(4, kNaN), Color::theme(4, kNaN), false},
      {Color::indexed(8), Color::indexed(8), true},
      {Color::indexed(8), Color::theme(8, 0), false},
      {Color::automatic(), Color::automatic(), true},
      {Color::automatic(), Color::indexed(64), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a.eq(c.b), c.eq) << static_cast<int>(c.a.kind());
}

TEST(Styles, RecordEqualities) {
  Font f{"Calibri", 11.0, false, false, false, false, Color::theme(1, 0), {}};
  Font g = f;
  EXPECT_TRUE(f.eq(g));
  g.size_pt = 11.5;
  EXPECT_FALSE(f.eq(g));
  // Resetting g before each change keeps the checks apart, so each failure points to one field.
  g = f;
  g.color.reset();
  EXPECT_FALSE(f.eq(g));
  g = f;
  g.strike = true;
  EXPECT_FALSE(f.eq(g));
  g = f;
  g.size_pt = kNaN;
  EXPECT_FALSE(g.eq(g));
  EXPECT_TRUE(Font{}.is_default());
  EXPECT_FALSE(f.is_default());

  EXPECT_TRUE(Fill::none().eq(Fill::none()));
  // A solid fill with the automatic color is still a fill and differs from none.
  EXPECT_FALSE(Fill::none().eq(Fill::solid_color(Color::automatic())));
  EXPECT_TRUE(Fill::solid_color(Color::rgb("#00ff00")).eq(Fill::solid_color(Color::rgb("#00ff00"))));

  Border b;
  b.left = BorderEdge{BorderStyle::Thin, std::nullopt, {}};
  // Changing the clone's left edge below must leave b as it was; if they shared the edge, the two
  // would still compare equal.
  Border c = b.clone();
  EXPECT_TRUE(b.eq(c));
  // An edge without a color differs from one whose color is automatic.
  c.left->color = Color::automatic();
  EXPECT_FALSE(b.eq(c));
  c = b;
  c.left->style = BorderStyle::Hair;
  EXPECT_FALSE(b.eq(c));
  c = b;
  c.right = c.left;
  EXPECT_FALSE(b.eq(c));

  CellFormat x{0, std::nullopt, 1, 164, Alignment{HorizontalAlignment::Center, std::nullopt, true, false, {}}, {}};
  CellFormat y = x;
  EXPECT_TRUE(x.eq(y));
  y.alignment->wrap_text = false;
  EXPECT_FALSE(x.eq(y));
  y = x;
  y.alignment.reset();
  EXPECT_FALSE(x.eq(y));
  y = x;
  // An explicit index 0 is not the same as no index.
  y.fill = 0;
  EXPECT_FALSE(x.eq(y));
}

TEST(Stylesheet, IdenticalComparesFloatsByBits) {
  Stylesheet s = Stylesheet::empty();
  // NaN in both the font size and a color tint, and below in a border color, so the bitwise
  // comparison has to reach nested values as well.
  s.fonts.push_back(Font{std::nullopt, kNaN, false, false, false, false, Color::theme(2, kNaN), {}});
  s.borders.emplace_back();
  s.borders[0].top = BorderEdge{BorderStyle::Thick, Color::theme(3, kNaN), {}};
  // By value the sheet is not even equal to itself, so eq cannot tell whether a stylesheet with
  // NaN has changed; identical can.
  EXPECT_FALSE(s.eq(s));
  EXPECT_TRUE(s.identical(s));
  Stylesheet t = s;
  EXPECT_TRUE(t.identical(s));

  // The reverse situation: 0.0 and -0.0 are equal as numbers but differ in the sign bit.
  Stylesheet zero = Stylesheet::empty(), negative = Stylesheet::empty();
  zero.fonts.push_back(Font{std::nullopt, 0.0, false, false, false, false, std::nullopt, {}});
  negative.fonts.push_back(Font{std::nullopt, -0.0, false, false, false, false, std::nullopt, {}});
  EXPECT_TRUE(zero.eq(negative));
  EXPECT_FALSE(zero.identical(negative));

  t.fonts[0].bold = true;
  EXPECT_FALSE(t.identical(s));
}

TEST(Stylesheet, TruncateCutsOnlyLongerLists) {
  Stylesheet s = Stylesheet::empty();
  s.fonts.resize(3);
  s.fills.resize(2);
  s.borders.resize(1);
  s.cell_xfs.resize(4);
  s.num_fmts = {{164, "0.0"}, {165, "0.00"}};
  // Taken before the lists grow; truncate later uses it to drop whatever was added after this
  // point.
  const StyleLengths saved = s.lengths();
  EXPECT_EQ(saved.fonts, 3u);
  EXPECT_EQ(saved.num_fmts, 2u);

  s.fonts.resize(5);
  s.cell_xfs.resize(6);
  s.num_fmts.push_back({166, "0.000"});
  // Fonts go from 5 back to 3 and cell formats from 6 to 4. Entries are cut from the end, so code
  // "0.00" is still the last number format.
  s.truncate(saved);
  EXPECT_EQ(s.fonts.size(), 3u);
  EXPECT_EQ(s.cell_xfs.size(), 4u);
  ASSERT_EQ(s.num_fmts.size(), 2u);
  EXPECT_EQ(s.num_fmts[1].code, "0.00");

  // Lengths above the current ones must not grow a list or fill it with default records.
  s.truncate(StyleLengths{10, 10, 10, 10, 10});
  EXPECT_EQ(s.lengths().fonts, 3u);
  EXPECT_EQ(s.lengths().fills, 2u);
  EXPECT_EQ(s.lengths().borders, 1u);
  // Zero lengths empty the lists. The sheet then counts as default because its theme and indexed
  // colors were never changed, and truncate is given no lengths for those.
  s.truncate(StyleLengths{});
  EXPECT_TRUE(s.is_default());
}

}  // namespace
}  // namespace qx

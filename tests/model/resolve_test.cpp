/*
 * Checks how colors and cell format indexes turn into final values when looked up in a stylesheet.
 * One table runs the color kinds against a default and a customized stylesheet, and a Python
 * script then supplies many more tint and palette results, which are parsed line by line and
 * compared. The lightness test and the script comparison both read hex digits through the same
 * channel helper. The remaining tests resolve cell formats from small hand-filled lists and check
 * when two resolved formats count as equal.
 */
#include "model/resolve.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "numfmt_oracle.h"

namespace qx {
namespace {

using styles::resolve_cell_format;
using styles::resolve_color;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Lets the table below write "no color" as nullptr, which becomes nullopt here.
std::optional<std::string> some(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

TEST(Resolve, Colors) {
  Stylesheet s = Stylesheet::empty();
  Stylesheet custom = Stylesheet::empty();
  // Slot 4 must come back in lower case and slot 8 must gain its "#". Slots 5 to 7 are not six hex
  // digits, so they must come back as written, and a tint of 0.3 on slots 5 and 6 must not change
  // that.
  custom.theme.colors[4] = "#FF0000";
  custom.theme.colors[5] = "red";
  custom.theme.colors[6] = "#12345";
  custom.theme.colors[7] = "#12345g";
  custom.theme.colors[8] = "abcdef";
  custom.indexed_colors.assign(12, "");
  // Not a hex color, yet it must come back unchanged.
  custom.indexed_colors[10] = "my red";
  // Theme index 0 is expected to be white and 1 black, although entry 0 of the default theme's
  // color list is black, so the first indexes do not map straight onto the list; index 4 does.
  // Theme 12 is past the last slot and gives no color. A tint of 1 ends at white, while -1 and NaN
  // both end at black.
  struct Case {
    const Stylesheet* sheet;
    Color color;
    const char* want;
  } cases[] = {
      {&s, Color::theme(0, 0), "#ffffff"},
      {&s, Color::theme(1, 0), "#000000"},
      {&s, Color::theme(2, 0), "#e7e6e6"},
      {&s, Color::theme(3, 0), "#44546a"},
      {&s, Color::theme(4, 0), "#4472c4"},
      {&s, Color::theme(11, -0.0), "#954f72"},
      {&s, Color::theme(12, 0), nullptr},
      {&s, Color::theme(255, 0.5), nullptr},
      {&s, Color::theme(4, 1), "#ffffff"},
      {&s, Color::theme(4, -1), "#000000"},
      {&s, Color::theme(4, kNaN), "#000000"},
      {&custom, Color::theme(4, 0), "#ff0000"},
      {&custom, Color::theme(5, 0.3), "red"},
      {&custom, Color::theme(6, 0.3), "#12345"},
      {&custom, Color::theme(7, 0), "#12345g"},
      {&custom, Color::theme(8, 0), "#abcdef"},
      {&s, Color::indexed(8), "#000000"},
      {&s, Color::indexed(10), "#ff0000"},
      {&s, Color::indexed(16), "#800000"},
      {&s, Color::indexed(22), "#c0c0c0"},
      {&s, Color::indexed(63), "#333333"},
      {&s, Color::indexed(64), nullptr},
      {&s, Color::indexed(65), nullptr},
      {&custom, Color::indexed(10), "my red"},
      {&custom, Color::indexed(9), "#ffffff"},
      {&custom, Color::indexed(11), "#00ff00"},
      {&s, Color::rgb("#FF00AA"), "#FF00AA"},
      {&s, Color::rgb("anything"), "anything"},
      {&s, Color::automatic(), nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_color(*c.sheet, c.color), some(c.want)) << static_cast<int>(c.color.kind()) << " " << c.want;

  // Palette entries from 64 on are never used, even when the workbook has them.
  Stylesheet big = Stylesheet::empty();
  // Seventy entries cover indexes 0 to 69, so 64 has an entry here and is still refused, while 63
  // shows that the same list is being read.
  big.indexed_colors.assign(70, "#123456");
  EXPECT_EQ(resolve_color(big, Color::indexed(64)), std::nullopt);
  EXPECT_EQ(resolve_color(big, Color::indexed(63)), "#123456");
}

// Reads one channel of a "#rrggbb" string, with i from 0 to 2. For "#4472c4" and i = 1 it takes
// the two characters at offset 3, "72", and returns 114. A shorter string or a non-hex digit can
// make substr or stoi throw, so callers check the form first.
int channel(std::string_view hex, int i) { return std::stoi(std::string(hex.substr(1 + 2 * i, 2)), nullptr, 16); }

TEST(Resolve, TintsAndPaletteAgreeWithPython) {
  bool ok = false;
  // The single quotes keep a source directory with spaces in one shell word.
  std::string out = test::run_command(std::string("'") + QX_SOURCE_DIR + "/.venv/bin/python' '" + QX_SOURCE_DIR +
                                          "/tests/model/resolve_oracle.py'",
                                      ok);
  ASSERT_TRUE(ok) << "python or openpyxl missing (run scripts/setup)";
  size_t tints = 0, palette = 0;
  for (auto line : test::split(out, '\n')) {
    // Two line forms count: "tint", base color, tint, expected color; and "palette", index,
    // expected color. Other lines are skipped silently, which is why both kinds are counted.
    auto f = test::split(line, ' ');
    if (f.size() == 4 && f[0] == "tint") {
      Stylesheet s = Stylesheet::empty();
      s.theme.colors[4] = "#" + std::string(f[1]);
      double tint = std::strtod(std::string(f[2]).c_str(), nullptr);
      auto got = resolve_color(s, Color::theme(4, tint));
      // Stops before channel would read past a missing or short color.
      ASSERT_TRUE(got && got->size() == 7) << line;
      std::string want = "#" + std::string(f[3]);
      // Each channel may differ by one step, which leaves room for different rounding; the palette
      // colors below must match exactly.
      for (int i = 0; i < 3; ++i)
        EXPECT_LE(std::abs(channel(*got, i) - channel(want, i)), 1) << line << " got " << *got;
      ++tints;
    } else if (f.size() == 3 && f[0] == "palette") {
      int i = std::stoi(std::string(f[1]));
      EXPECT_EQ(resolve_color(Stylesheet::empty(), Color::indexed(static_cast<uint8_t>(i))), "#" + std::string(f[2]))
          << "index " << i;
      ++palette;
    }
  }
  // Without these counts, a script that printed nothing useful would let the test pass with no
  // comparison made.
  EXPECT_GT(tints, 1000u);
  EXPECT_EQ(palette, 64u);
}

TEST(Resolve, TintMovesLightness) {
  // #4472c4: lightness 0.5176; +0.5 goes halfway to 1, -0.25 keeps three quarters.
  Stylesheet s = Stylesheet::empty();
  // HSL lightness, the mean of the largest and smallest channel. For "#4472c4" these are 196 and
  // 68, so (196 + 68) / 510 = 0.5176.
  auto lightness = [](const std::string& hex) {
    double mx = 0, mn = 1;
    for (int i = 0; i < 3; ++i) {
      double v = channel(hex, i) / 255.0;
      mx = std::max(mx, v), mn = std::min(mn, v);
    }
    return (mx + mn) / 2;
  };
  double l = lightness("#4472c4");
  // Expected values are about 0.7588 and 0.3882. The tolerance is one channel step, since a
  // resolved color holds whole channel values.
  EXPECT_NEAR(lightness(*resolve_color(s, Color::theme(4, 0.5))), (l + 1) / 2, 1.0 / 255);
  EXPECT_NEAR(lightness(*resolve_color(s, Color::theme(4, -0.25))), l * 0.75, 1.0 / 255);
}

TEST(Resolve, CellFormats) {
  Stylesheet s = Stylesheet::empty();
  Font bold;
  bold.bold = true;
  bold.color = Color::theme(1, 0.25);
  s.fonts = {Font{}, bold};
  s.fills = {Fill::none(), Fill::solid_color(Color::rgb("#ff0000"))};
  Border b;
  b.left = BorderEdge{BorderStyle::Thick, Color::indexed(3), {}};
  s.borders = {Border{}, b};
  // Id 200 appears twice on purpose: the first entry, "0.000", must win.
  s.num_fmts = {{200, "0.000"}, {200, "0.0"}, {170, "#,##0"}};
  Alignment al;
  al.h = HorizontalAlignment::Center;
  al.wrap_text = true;
  // In order: nothing set, everything set, indexes past the end of every list, a number format id
  // with no entry in num_fmts, and explicit zeros.
  s.cell_xfs = {
      CellFormat{},
      CellFormat{1, 1, 1, 200, al, {}},
      CellFormat{9, 9, 9, 14, std::nullopt, {}},
      CellFormat{std::nullopt, 0, std::nullopt, 201, std::nullopt, {}},
      CellFormat{0, std::nullopt, 0, 0, Alignment{}, {}},
  };

  EXPECT_TRUE(resolve_cell_format(s, std::nullopt).is_default());
  // The list holds entries 0 to 4, so 5 is the first index past the end and must give defaults.
  EXPECT_TRUE(resolve_cell_format(s, 5).is_default());
  EXPECT_TRUE(resolve_cell_format(s, 0).is_default());
  EXPECT_TRUE(resolve_cell_format(s, 4).is_default());  // explicit defaults resolve as defaults

  CapturedFormat full = resolve_cell_format(s, 1);
  EXPECT_TRUE(full.font.eq(bold));
  ASSERT_TRUE(full.fill);
  EXPECT_TRUE(full.fill->eq(Color::rgb("#ff0000")));
  EXPECT_TRUE(full.border.eq(b));
  EXPECT_TRUE(full.numberFormat.eq(NumberFormat::custom("0.000")));
  EXPECT_TRUE(full.alignment.eq(al));
  s.fonts[1].bold = false;  // a capture holds copies
  EXPECT_TRUE(full.font.bold);

  // Font, fill and border index 9 lie outside lists of two, so those parts fall back to defaults
  // while number format 14 is still honored.
  CapturedFormat outside = resolve_cell_format(s, 2);
  EXPECT_TRUE(outside.font.is_default());
  EXPECT_FALSE(outside.fill);
  EXPECT_FALSE(outside.border.has_edges());
  EXPECT_TRUE(outside.numberFormat.eq(NumberFormat::builtin(14)));

  CapturedFormat missing = resolve_cell_format(s, 3);
  EXPECT_FALSE(missing.fill);  // a None fill and no fill resolve alike
  EXPECT_TRUE(missing.numberFormat.eq(NumberFormat::builtin(201)));
}

TEST(Resolve, CapturedFormatEquality) {
  CapturedFormat a, b;
  EXPECT_TRUE(a.eq(b));
  EXPECT_TRUE(a.is_default());
  // A custom "General" differs from the default number format, so equality does not look at how a
  // value would display.
  b.numberFormat = NumberFormat::custom("General");
  EXPECT_FALSE(a.eq(b));
  EXPECT_FALSE(b.is_default());
  b.numberFormat = NumberFormat::builtin(1);
  EXPECT_FALSE(a.eq(b));
  // Starting again from a each time ties every check to a single changed field.
  b = a;
  b.fill = Color::automatic();
  EXPECT_FALSE(a.eq(b));
  EXPECT_FALSE(b.eq(a));
  b = a;
  // NaN is unequal to itself, so a capture holding it is not even equal to itself.
  b.font.size_pt = kNaN;
  EXPECT_FALSE(b.eq(b));
  EXPECT_FALSE(b.is_default());
  b = a;
  b.alignment.shrink_to_fit = true;
  EXPECT_FALSE(a.eq(b));
  b = a;
  // An edge with default contents still differs from having no edge.
  b.border.top = BorderEdge{};
  EXPECT_FALSE(a.eq(b));
  EXPECT_FALSE(b.is_default());
  EXPECT_TRUE(NumberFormat::custom("0").eq(NumberFormat::custom("0")));
  EXPECT_FALSE(NumberFormat::custom("0").eq(NumberFormat::custom("0 ")));
}

}  // namespace
}  // namespace qx

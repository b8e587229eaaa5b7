// Text measurement, legend line breaking, text styles and colours.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/style.h"
#include "geometry/text.h"

namespace qx::geometry {
namespace {

using chart::TriState;

// Checks text handling from raw strings up to finished styles: line breaking, width estimates,
// measured label widths, text properties turned into styles, and colour parsing. The wrap helper
// copies each line into its own string so that results compare directly with literals. Style tests
// change one TextProps step by step, so later expectations build on the fields set before them.
std::vector<std::string> wrap(std::string_view text, double max, double size = 10, double spacing = 0) {
  std::vector<std::string> out;
  for (std::string_view line : wrap_text(text, max, size, spacing)) out.emplace_back(line);
  return out;
}

TEST(Text, WrapBreaksAfterTheLastSpaceThatFits) {
  EXPECT_EQ(wrap("", 30), std::vector<std::string>{""});
  EXPECT_EQ(wrap("aaaa bbbb", 30), (std::vector<std::string>{"aaaa ", "bbbb"}));
  // Six characters of 5 units fill the width of 30 exactly, so an exact fit is allowed; a word
  // without spaces is cut in the middle.
  EXPECT_EQ(wrap("abcdefghij", 30), (std::vector<std::string>{"abcdef", "ghij"}));
  // Each line takes at least one character even when none fits, so a zero width still makes
  // progress through the text.
  EXPECT_EQ(wrap("abc", 0), (std::vector<std::string>{"a", "b", "c"}));
  // At size 0 the text has no width, so it fits even into 0.
  EXPECT_EQ(wrap("abc def", 0, 0), std::vector<std::string>{"abc def"});
  EXPECT_EQ(wrap("ab", NAN), std::vector<std::string>{"ab"});
  // A remainder keeps its leading space.
  EXPECT_EQ(wrap("aa  bb", 15), (std::vector<std::string>{"aa ", " bb"}));
  const std::string long_text(200, 'x');
  // The width would hold all 200 characters, but the result stops at 120 and the rest is dropped.
  EXPECT_EQ(wrap(long_text, 1e9), std::vector<std::string>{std::string(120, 'x')});
}

TEST(Text, Estimates) {
  // Three characters of 6 units plus two gaps of 1 give 20; spacing counts between characters, not
  // after the last.
  EXPECT_DOUBLE_EQ(uniform_width("abc", 12, 1), 20);
  EXPECT_DOUBLE_EQ(uniform_width("", 12, 1), 0);
  // Two characters of 5 with a gap of -50 would come to -40; widths do not go below 0.
  EXPECT_DOUBLE_EQ(uniform_width("ab", 10, -50), 0);
  EXPECT_NEAR(advance_width("mW", 10, 0), 16.89, 1e-9);
  EXPECT_DOUBLE_EQ(advance_width("il", 10, 0), 10);
  // Two characters of three bytes each take a full em apiece, so the width follows characters, not
  // bytes.
  EXPECT_DOUBLE_EQ(advance_width("\xE4\xB8\xAD\xE6\x96\x87", 10, 0), 20);
  EXPECT_DOUBLE_EQ(advance_width("\xC3\xA9", 10, 0), 5);
  EXPECT_EQ(char_count("a\xC3\xA9\xE4\xB8\xAD"), 3u);
  EXPECT_EQ(cut_text("a\xC3\xA9\xE4\xB8\xAD", 2), "a\xC3\xA9");
  // The no-break space and the ideographic space are trimmed like ASCII white space, while the
  // inner space stays.
  EXPECT_EQ(trim_white_space("\xC2\xA0 a b\r\n\xE3\x80\x80"), "a b");
  EXPECT_EQ(split_lines("a\nb\n"), (std::vector<std::string_view>{"a", "b", ""}));
}

TEST(Text, LabelsAreMeasuredWithTheEmbeddedFace) {
  // Digits are 0.507 em and the percent sign 0.715 em in the face: wider than half an em each,
  // which a label box sized by half an em a character would cut.
  EXPECT_GT(label_width("100%", 10, 0), uniform_width("100%", 10, 0) + 2);
  EXPECT_LT(label_width("1.1", 10, 0), uniform_width("1.1", 10, 0));
  EXPECT_DOUBLE_EQ(label_width("88", 10, 2), label_width("8", 10, 0) * 2 + 2);
  EXPECT_DOUBLE_EQ(label_width("", 10, 2), 0);
}

TEST(Text, StylesFromTextProperties) {
  TextProps p;
  EXPECT_EQ(text_style(p, 13, 600).size, 13);
  EXPECT_EQ(text_style(p, 13, 600).weight, 600);
  EXPECT_EQ(text_style(p, 10, 400).family, "Calibri, sans-serif");
  EXPECT_EQ(text_style(p, 10, 400).colour, "#222222");
  EXPECT_EQ(text_style(p, 10, 400).spacing, 0);
  struct Size {
    double points;
    double pixels;
  };
  // Points become pixels by 4/3, held between 1 and 400: 12 gives 16, 0.5 is raised to 1, and 450
  // would give 600. Zero, negative and non-finite sizes take the default of 10.
  for (Size s : {Size{12, 16}, {0.5, 1}, {450, 400}, {0, 10}, {-2, 10}, {INFINITY, 10}, {NAN, 10}}) {
    p.size = s.points;
    EXPECT_DOUBLE_EQ(text_style(p, 10, 400).size, s.pixels) << s.points;
  }
  p.bold = TriState::False;
  EXPECT_EQ(text_style(p, 13, 600).weight, 400);
  p.spacing = -350;
  // -350 points would be -466.67 pixels, which is held at -400.
  EXPECT_EQ(text_style(p, 10, 400).spacing, -400);
  p.spacing = NAN;
  EXPECT_EQ(text_style(p, 10, 400).spacing, 0);
  p.colour = "ff0000";
  EXPECT_EQ(text_style(p, 10, 400).colour, "#ff0000");
  p.colour = "#zz";
  EXPECT_EQ(text_style(p, 10, 400).colour, "#zz");
  p.colour = "";
  EXPECT_EQ(text_style(p, 10, 400).colour, "#222222");
  p.typeface = "";
  EXPECT_EQ(text_style(p, 10, 400).family, "Calibri, sans-serif");
  p.italic = TriState::Unset;
  EXPECT_FALSE(text_style(p, 10, 400).italic);
}

TEST(Text, ElementPropertiesOverTheChart) {
  TextProps chart, axis;
  chart.bold = TriState::True;
  chart.colour = "FF0000";
  chart.size = 14;
  axis.colour = "00B050";
  axis.typeface = "";
  const TextProps m = merge_props(axis, chart);
  EXPECT_EQ(text_style(m, 10, 400).weight, 700);
  EXPECT_EQ(text_style(m, 10, 400).colour, "#00B050");
  // An empty typeface that is present survives the merge; it is text_style that replaces it with
  // the default family.
  EXPECT_EQ(m.typeface, "");
  EXPECT_EQ(m.size, 14);
}

TEST(Text, Colours) {
  EXPECT_EQ(parse_hex_color("#1F77B4"), (std::array<uint8_t, 3>{31, 119, 180}));
  EXPECT_EQ(parse_hex_color("1F77B4"), (std::array<uint8_t, 3>{31, 119, 180}));
  for (const char* bad : {"#1F77B", "#1F77B4FF", "#1F77G4", "1F77B4 ", "#1F7\xC3\xA9"})
    EXPECT_FALSE(parse_hex_color(bad)) << bad;
  EXPECT_EQ(series_color(std::nullopt, 9), "#ED7D31");
  EXPECT_EQ(series_color("", 0), "#4472C4");
  EXPECT_EQ(series_color("abcdef", 0), "#abcdef");
  const std::array<uint8_t, 4> stops[] = {{10, 0, 0, 0}, {15, 0, 0, 0}};
  EXPECT_EQ(channel_mean(stops, 0, 2), 12u);
}

}  // namespace
}  // namespace qx::geometry

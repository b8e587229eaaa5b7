// What the chart loader's readers share: searches by local name, values, numbers, display
// texts, text styles, and colours and fills against the chart theme.
#include <gtest/gtest.h>

#include "chart/element.h"
#include "fixture.h"

namespace qx::chart {
namespace {

using testing::Parsed;

// Begins with a blank because it is pasted straight after a tag name. The address is made up,
// which works since the readers search by local name.
const std::string kA = " xmlns:a=\"urn:a\"";

// Takes the XML that goes inside a solid fill and resolves it against the given theme, or the
// default one. The parsed part is a named local so that the tree outlives the call that reads it.
std::optional<std::string> colour(const std::string& inner, ChartTheme theme = {}) {
  Parsed p("<a:solidFill" + kA + ">" + inner + "</a:solidFill>", std::move(theme));
  return resolve_color(p.root());
}

TEST(ChartColours, RgbAndSchemeColours) {
  // An RGB element settles the answer even when its value is bad or missing: auto followed by a
  // good 000001 gives nothing, and so does an empty one before accent1. A system colour is passed
  // over instead, so the 010203 after it counts. Scheme names are case-sensitive, and an unknown
  // one such as phClr or Accent1 gives black. Modifiers like lumMod leave the theme colour as it
  // is.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"<a:srgbClr val=\"4472c4\"/>", "#4472C4"},
      {"<a:srgbClr val=\"#ed7d31\"/>", "#ED7D31"},
      {"<a:srgbClr val=\"FF4472C4\"/>", std::nullopt},
      {"<a:srgbClr val=\"4472C\"/>", std::nullopt},
      {"<a:srgbClr val=\"44G2C4\"/>", std::nullopt},
      {"<a:srgbClr val=\"+abcde\"/>", "#0ABCDE"},
      {"<a:srgbClr val=\"auto\"/><a:srgbClr val=\"000001\"/>", std::nullopt},
      {"<a:sysClr val=\"window\" lastClr=\"FFFFFF\"/><a:srgbClr val=\"010203\"/>", "#010203"},
      {"<a:sysClr val=\"window\" lastClr=\"FFFFFF\"/>", std::nullopt},
      {"<a:srgbClr/><a:schemeClr val=\"accent1\"/>", std::nullopt},
      {"<a:schemeClr val=\"accent1\"/>", "#4472C4"},
      {"<a:schemeClr val=\"tx1\"/>", "#000000"},
      {"<a:schemeClr val=\"bg1\"/>", "#FFFFFF"},
      {"<a:schemeClr val=\"tx2\"/>", "#44546A"},
      {"<a:schemeClr val=\"background2\"/>", "#E7E6E6"},
      {"<a:schemeClr val=\"phClr\"/>", "#000000"},
      {"<a:schemeClr val=\"Accent1\"/>", "#000000"},
      {"<a:schemeClr val=\"accent2\"><a:lumMod val=\"75000\"/></a:schemeClr>", "#ED7D31"},
  };
  for (const auto& [xml, want] : cases) EXPECT_EQ(colour(xml), want) << xml;
  ChartTheme theme;
  // Slot 4 is the one accent1 reads. An emptied slot yields no colour, unlike an unknown scheme
  // name, which yields black.
  theme.slots[4] = "";
  EXPECT_EQ(colour("<a:schemeClr val=\"accent1\"/>", theme), std::nullopt);
}

// Flattens the fill variant into one line of text so that the cases can be compared as strings.
// Having no fill element (absent) is kept apart from an explicit noFill (none).
std::string fill_text(const std::string& sp_pr) {
  Parsed p("<c:spPr xmlns:c=\"urn:c\"" + kA + ">" + sp_pr + "</c:spPr>");
  auto f = read_fill(&p.root());
  if (!f) return "absent";
  if (std::holds_alternative<FillNone>(*f)) return "none";
  if (auto* s = std::get_if<FillSolid>(&*f)) return "solid " + s->color;
  if (auto* g = std::get_if<FillGradient>(&*f)) {
    std::string out = "gradient";
    for (const std::string& c : g->stops) out += " " + c;
    return out;
  }
  if (auto* pt = std::get_if<FillPattern>(&*f))
    return "pattern " + pt->foreground.value_or("-") + " " + pt->background.value_or("-");
  return "unsupported";
}

// Builds n gradient stops whose colours end in the digits 0 to 9, repeating after ten so that the
// value stays six digits long. The stop at bad_at has no colour; the default of -1 matches no
// index.
std::string stops(int n, int bad_at = -1) {
  std::string out = "<a:gsLst>";
  for (int i = 0; i < n; ++i)
    out += i == bad_at ? "<a:gs pos=\"0\"/>" : "<a:gs pos=\"0\"><a:srgbClr val=\"00000" + std::to_string(i % 10) + "\"/></a:gs>";
  return out + "</a:gsLst>";
}

TEST(ChartFills, ShapeFillsAndTheSolidColourOfShapeProperties) {
  const std::string solid = "<a:solidFill><a:srgbClr val=\"112233\"/></a:solidFill>";
  // Only the first ten gradient stops are read: of twelve, a stop without a colour at index 4
  // spoils the whole fill, while one at index 11 goes unnoticed. An explicit noFill wins even
  // after a solid fill. A gradient without stops is unsupported, yet a pattern without colours is
  // still a pattern.
  const std::pair<std::string, std::string> cases[] = {
      {"", "absent"},
      {solid + "<a:noFill/>", "none"},
      {solid, "solid #112233"},
      {"<a:solidFill><a:sysClr val=\"x\"/></a:solidFill>", "unsupported"},
      {"<a:gradFill>" + stops(12) + "</a:gradFill>",
       "gradient #000000 #000001 #000002 #000003 #000004 #000005 #000006 #000007 #000008 #000009"},
      {"<a:gradFill>" + stops(12, 4) + "</a:gradFill>", "unsupported"},
      {"<a:gradFill>" + stops(12, 11) + "</a:gradFill>",
       "gradient #000000 #000001 #000002 #000003 #000004 #000005 #000006 #000007 #000008 #000009"},
      {"<a:gradFill/>", "unsupported"},
      {"<a:pattFill><a:fgClr><a:srgbClr val=\"aabbcc\"/></a:fgClr></a:pattFill>", "pattern #AABBCC -"},
      {"<a:pattFill/>", "pattern - -"},
      {"<a:blipFill/>", "unsupported"},
      {"<a:ln>" + solid + "</a:ln>", "absent"},
  };
  for (const auto& [xml, want] : cases) EXPECT_EQ(fill_text(xml), want) << xml;

  // The outline's colour counts when no area colour comes before it.
  Parsed gradient("<c:ser xmlns:c=\"urn:c\"" + kA + "><c:spPr><a:gradFill/><a:ln>" + solid + "</a:ln></c:spPr></c:ser>");
  EXPECT_EQ(read_fill_color(gradient.root()), "#112233");
  // Here the outline stands before the area fill, so its 445566 is found first. Both area fills,
  // the one beside it and the one in the second spPr, carry 112233 and would show up if the order
  // were ignored.
  Parsed later("<c:ser xmlns:c=\"urn:c\"" + kA + "><c:spPr><a:ln><a:solidFill><a:srgbClr val=\"445566\"/></a:solidFill>"
               "</a:ln>" + solid + "</c:spPr><c:spPr>" + solid + "</c:spPr></c:ser>");
  EXPECT_EQ(read_fill_color(later.root()), "#445566");
}

TEST(ChartValues, FlagsIntegersAndNumbers) {
  // The elements i, j and k test the namespace of val: one in the c namespace counts, one in
  // another does not, and a plain val of 0 wins over c:val of 1. The blank in g is not trimmed, so
  // that flag is unset.
  Parsed p("<x xmlns:c=\"urn:c\" xmlns:o=\"urn:o\"><a val=\"1\"/><b val=\"true\"/><d val=\"0\"/><e val=\"false\"/>"
           "<f val=\"TRUE\"/><g val=\" 1\"/><h/><i c:val=\"1\"/><j o:val=\"1\"/><k val=\"0\" c:val=\"1\"/></x>");
  std::string flags;
  for (std::string_view n : {"a", "b", "d", "e", "f", "g", "h", "i", "j", "k", "z"})
    flags += "FTU"[static_cast<int>(read_bool_child(p.root(), n))];
  EXPECT_EQ(flags, "TTFFUUUTUFU");  // the byte's order: false, true, unset

  // Outer blanks are trimmed, but signs and decimal points are refused. The largest value accepted
  // is 4294967295, the top of 32 unsigned bits; one more gives nothing.
  const std::pair<const char*, std::optional<double>> ints[] = {
      {" 42 ", 42},      {"+42", {}},          {"-1", {}}, {"4.0", {}}, {"4294967296", {}},
      {"4294967295", 4294967295.0}, {"", {}}, {"007", 7}};
  for (auto [text, want] : ints) EXPECT_EQ(parse_int_attribute(std::string_view(text)), want) << text;
  EXPECT_EQ(parse_int_attribute(std::nullopt), std::nullopt);

  // Hexadecimal, binary and octal prefixes are read beside ordinary decimals. After a prefix a
  // plus sign is allowed and a minus is not, so 0X+ff is 255 and 0x-1 gives nothing. The value
  // 1e400 is too large for a double and is dropped, as are inf and NaN.
  const std::pair<const char*, std::optional<double>> numbers[] = {
      {"0x1F", 31}, {"0X+ff", 255}, {"0b101", 5}, {"0o17", 15}, {"0x", {}}, {"0x-1", {}}, {"0x+", {}},
      {"1e3", 1000}, {"-2.5", -2.5}, {" .5 ", 0.5}, {"7", 7}, {"inf", {}}, {"NaN", {}}, {"", {}}, {"1e400", {}},
      {"0b2", {}}, {"12abc", {}}};
  for (auto [text, want] : numbers) EXPECT_EQ(parse_number_attribute(std::string_view(text)), want) << text;
}

TEST(ChartTexts, DisplayTextsFormulasAndSearchDepth) {
  // The temporary Parsed lives until the end of the return expression, long enough for the text to
  // be read out of it.
  auto display = [](const std::string& xml) { return read_display_text(&Parsed(xml).root()); };
  // Runs and fields from all paragraphs are joined without a separator.
  EXPECT_EQ(display("<title><tx><rich><p><r><t>Sales</t></r></p><p><r><t>2024</t></r><fld><t>!</t></fld></p></rich>"
                    "</tx></title>"),
            "Sales2024!");
  // Rich text holding nothing but blanks does not count, so the cached reference value is used,
  // trimmed.
  EXPECT_EQ(display("<title><tx><rich><p><r><t> </t></r></p></rich><strRef><strCache><pt><v> Cached </v></pt>"
                    "</strCache></strRef></tx></title>"),
            "Cached");
  EXPECT_EQ(display("<title><tx><rich><p/></rich></tx></title>"), std::nullopt);
  EXPECT_EQ(read_display_text(nullptr), std::nullopt);
  EXPECT_EQ(read_formula_text(&Parsed("<cat><numRef><f> S!A1 </f></numRef></cat>").root()), "S!A1");
  EXPECT_EQ(read_formula_text(&Parsed("<cat><f> </f></cat>").root()), std::nullopt);

  std::string deep = "<target/>";
  for (int i = 0; i < 63; ++i) deep = "<x>" + deep + "</x>";
  EXPECT_NE(find_element(Parsed(deep).root(), "target"), nullptr);  // 63 levels below: parsed parts go no deeper
  std::string many;
  // One run more than the limit of 100000, so the count below shows that collecting stops there.
  for (int i = 0; i < 100001; ++i) many += "<t>x</t>";
  std::vector<const ChartElement*> found;
  // The parsed part is destroyed when this statement ends, which leaves dangling pointers in
  // found. Only its size may be used afterwards.
  collect_text_runs(Parsed("<rich>" + many + "</rich>").root(), 0, found);
  EXPECT_EQ(found.size(), 100000u);
}

std::optional<ChartTextStyle> style(const std::string& xml) {
  Parsed p("<txPr" + kA + ">" + xml + "</txPr>");
  return read_text_style(&p.root());
}

TEST(ChartTextStyles, RunPropertiesAndMerging) {
  // Sizes and spacings are stored in hundredths: 1050 becomes 10.5 and -400000 becomes -4000. That
  // spacing is still accepted, while 400001 below is dropped.
  auto s = style("<a:p><a:pPr><a:defRPr sz=\"1050\" b=\"true\" i=\"0\" spc=\"-400000\"><a:solidFill><a:srgbClr "
                 "val=\"ff0000\"/></a:solidFill><a:latin typeface=\" Arial \"/></a:defRPr></a:pPr></a:p>");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->typeface, "Arial");
  EXPECT_EQ(s->size, 10.5);
  EXPECT_EQ(s->bold, TriState::True);
  EXPECT_EQ(s->italic, TriState::False);
  EXPECT_EQ(s->color, "#FF0000");
  EXPECT_EQ(s->spacing, -4000);
  // Both values are out of range and get dropped, and a style with nothing set comes back as no
  // style.
  EXPECT_FALSE(style("<a:defRPr sz=\"0\" spc=\"400001\"/>"));
  EXPECT_FALSE(style("<a:defRPr sz=\"-5\"/><a:rPr sz=\"1200\"/>"));  // a defRPr that sets nothing hides the rPr
  EXPECT_EQ(style("<a:rPr sz=\"1200\"/>")->size, 12);
  EXPECT_FALSE(style(""));

  // Merging works field by field: bold is set in the primary style and stays True against the
  // fallback's False, while the unset typeface and size are filled in.
  ChartTextStyle primary;
  primary.bold = TriState::True;
  ChartTextStyle fallback;
  fallback.typeface = "Calibri";
  fallback.size = 14;
  fallback.bold = TriState::False;
  ChartTextStyle merged = merge_text_style(primary, fallback);
  EXPECT_EQ(merged.bold, TriState::True);
  EXPECT_EQ(merged.typeface, "Calibri");
  EXPECT_EQ(merged.size, 14);
  EXPECT_TRUE(text_style_is_unset(ChartTextStyle{}));
}

}  // namespace
}  // namespace qx::chart

/*
 * Checks how a styles part becomes a Stylesheet, and what is kept beside it so that nothing
 * written is lost. Each test wraps a small body in a styleSheet root and compares the records
 * read, by index, with what the XML says. Two views of cell formats matter: the formats as shown,
 * which ignore the apply attributes, and the ones that follow those attributes. read_styles gives
 * the separate results, while read_theme_and_styles keeps a second stylesheet only where the two
 * views differ. The last test fixes the failures.
 */
#include <gtest/gtest.h>

#include <string>

#include "read/styles.h"

namespace qx {
namespace {

// The root binds the default namespace to "s", which a later case binds to a prefix as well.
std::string part(const std::string& body) { return "<styleSheet xmlns=\"s\">" + body + "</styleSheet>"; }

TEST(Styles, FontsFillsBordersAndFormats) {
  auto r = read::read_styles(part(R"(
    <numFmts><numFmt numFmtId="164" formatCode="0.0%"/><numFmt numFmtId="165"/></numFmts>
    <fonts><font><b val="0"/><u val="double"/><i/><sz val="11"/><name val="Calibri"/><color theme="1" tint="-0.5"/></font>
           <font><u/><strike val="true"/><color rgb="zz"/></font></fonts>
    <fills><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>
           <fill><patternFill><fgColor rgb="FFFF0000"/></patternFill></fill>
           <fill><patternFill patternType="none"><fgColor indexed="64"/></patternFill></fill></fills>
    <borders><border><left style="thick"><color rgb="FF0000FF"/></left><right style="mediumDashDotDot"/>
             <top style="odd"/><bottom><color rgb="FF0000FF"/></bottom></border></borders>
    <cellStyleXfs><xf fontId="1"/></cellStyleXfs>
    <cellXfs><xf fontId="3"/><xf fontId="3" applyFont="0"/><xf fontId="3" applyFont="1" numFmtId="70000" fillId="-1">
             <alignment horizontal="Center"/></xf><xf borderId="0" applyBorder="1"><alignment vertical="top" wrapText="1"/></xf></cellXfs>
    <dxfs><dxf><numFmt numFmtId="166" formatCode="x"/><font><b/></font></dxf></dxfs>
    <colors><indexedColors><rgbColor rgb="FF123456"/><rgbColor/></indexedColors></colors>)"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Stylesheet& s = r->styles;
  // Format 165 has no formatCode and is dropped, leaving only 164.
  ASSERT_EQ(s.num_fmts.size(), 1u);  // the dxf's numFmt is no entry of the list
  // This list holds 164 and also the dxf's 166, in document order.
  ASSERT_EQ(r->earlier_num_fmts.size(), 2u);
  EXPECT_EQ(r->earlier_num_fmts[1], (CustomNumberFormat{166, "x"}));
  ASSERT_EQ(s.fonts.size(), 2u);
  // The element is present, but val="0" turns it off, so presence alone does not decide.
  EXPECT_FALSE(s.fonts[0].bold);
  EXPECT_TRUE(s.fonts[0].underline);  // a double underline, kept as written
  EXPECT_EQ(s.fonts[0].extra.child("u")->raw, "<u val=\"double\"/>");
  EXPECT_TRUE(s.fonts[0].italic);
  EXPECT_EQ(s.fonts[0].size_pt, 11.0);
  EXPECT_EQ(s.fonts[0].name, "Calibri");
  EXPECT_TRUE(s.fonts[0].color->eq(Color::theme(1, -0.5)));
  EXPECT_TRUE(s.fonts[1].underline);
  EXPECT_TRUE(s.fonts[1].strike);
  // A color that cannot be read leaves the font without one and does not fail the part.
  EXPECT_FALSE(s.fonts[1].color);
  ASSERT_EQ(s.fills.size(), 4u);
  EXPECT_TRUE(s.fills[0].is_none());
  // The model knows only solid fills, so a gray125 pattern is shown as a solid automatic color
  // while its XML is kept in the extras.
  EXPECT_TRUE(s.fills[1].solid->eq(Color::automatic()));
  EXPECT_EQ(s.fills[1].extra.child("patternFill")->raw, "<patternFill patternType=\"gray125\"/>");
  // A foreground color makes a solid fill with no patternType given, and in the next fill even
  // with patternType none. The leading alpha pair is dropped, so FFFF0000 becomes #ff0000.
  EXPECT_TRUE(s.fills[2].eq(Fill::solid_color(Color::rgb("#ff0000"))));
  EXPECT_TRUE(s.fills[3].eq(Fill::solid_color(Color::indexed(64))));
  ASSERT_EQ(s.borders.size(), 1u);
  EXPECT_TRUE(s.borders[0].left->eq(BorderEdge{BorderStyle::Thick, Color::rgb("#0000ff"), {}}));
  // Styles without a counterpart in the model fall to a near one: mediumDashDotDot to Medium, and
  // an unknown word to Thin.
  EXPECT_EQ(s.borders[0].right->style, BorderStyle::Medium);
  EXPECT_EQ(s.borders[0].top->style, BorderStyle::Thin);
  // An edge needs a style; a color alone gives no edge.
  EXPECT_FALSE(s.borders[0].bottom);
  // Only cellXfs entries count, not the xf under cellStyleXfs.
  ASSERT_EQ(s.cell_xfs.size(), 4u);
  // Font 3 is kept as written although only two fonts exist, so an index from here must be checked
  // before use.
  EXPECT_EQ(s.cell_xfs[0].font, 3u);
  // Without an applyFont attribute the explicit view leaves the font unset; only applyFont="1"
  // sets it, as in the third format.
  EXPECT_FALSE(r->explicit_apply[0].font);
  EXPECT_EQ(s.cell_xfs[1].font, 3u);  // shown whatever applyFont says
  EXPECT_FALSE(r->earlier[1].font);
  EXPECT_EQ(s.cell_xfs[2].font, 3u);
  EXPECT_EQ(r->explicit_apply[2].font, 3u);
  // The numbers 70000 and -1 are out of range, and each leaves its field unset instead of failing
  // the part.
  EXPECT_FALSE(s.cell_xfs[2].num_fmt_id);
  EXPECT_FALSE(s.cell_xfs[2].fill);
  // Alignment words are matched with their case, so "Center" is unknown and no alignment remains.
  EXPECT_FALSE(s.cell_xfs[2].alignment);
  ASSERT_TRUE(s.cell_xfs[3].alignment);
  EXPECT_EQ(s.cell_xfs[3].alignment->v, VerticalAlignment::Top);
  EXPECT_TRUE(s.cell_xfs[3].alignment->wrap_text);
  // A color without rgb keeps its place as an empty string, because palette entries are found by
  // position.
  EXPECT_EQ(s.indexed_colors, (std::vector<std::string>{"#123456", ""}));
}

// What the model does not read of a record is kept as written; what it reads in full is not.
TEST(Styles, ExtrasKeepWhatTheModelDoesNotRead) {
  auto r = read::read_styles(part(R"(
    <fonts><font><b/><vertAlign val="superscript"/><sz val="11"/><x:family xmlns:x="s" val="2"/><u/></font>
           <font><u val="single"/><name val="A"/></font></fonts>
    <fills><fill><patternFill patternType="solid"><fgColor rgb="FFFF0000"/></patternFill></fill>
           <fill><patternFill patternType="lightGray"><bgColor indexed="64"/></patternFill></fill>
           <fill><patternFill patternType="solid"><fgColor rgb="FFFF0000"/><bgColor indexed="64"/></patternFill></fill>
           <fill><gradientFill degree="90"><stop position="0"><color theme="0"/></stop></gradientFill></fill></fills>
    <borders><border diagonalUp="1"><left style="mediumDashDot"><color auto="1"/></left><right style="thin"/><top/><bottom/>
             <diagonal style="thin"><color rgb="FF00FF00"/></diagonal></border>
             <border><left/><right/><top/><bottom/><diagonal/></border></borders>
    <cellXfs><xf numFmtId="0" fontId="0" xfId="3" quotePrefix="1" applyProtection="1">
             <alignment horizontal="left" textRotation="90" indent="2"/><protection locked="0"/></xf>
             <xf numFmtId="0" fontId="0" applyAlignment="1"><alignment horizontal="left"/></xf></cellXfs>)"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Stylesheet& s = r->styles;
  // Flattens extras into one string for comparison: the attributes as kept, leading space
  // included, then each child as |name:xml.
  auto raw = [](const StyleExtras& e) {
    std::string out(e.attributes());
    for (const auto& c : e.children()) out += "|" + c.name + ":" + c.raw;
    return out;
  };
  EXPECT_TRUE(s.fonts[0].bold && s.fonts[0].underline);
  // The name has its prefix removed, but the kept XML still carries both the prefix and its
  // namespace declaration, so it can stand alone.
  EXPECT_EQ(raw(s.fonts[0].extra), "|vertAlign:<vertAlign val=\"superscript\"/>|family:<x:family xmlns:x=\"s\" val=\"2\"/>");
  // A single underline and a name are fully read, so nothing remains to keep.
  EXPECT_TRUE(s.fonts[1].extra.empty());
  EXPECT_TRUE(s.fills[0].extra.empty());
  EXPECT_EQ(raw(s.fills[1].extra), "|patternFill:<patternFill patternType=\"lightGray\"><bgColor indexed=\"64\"/></patternFill>");
  EXPECT_TRUE(s.fills[1].solid->eq(Color::automatic()));
  // The fill is solid and its foreground is read, but the bgColor has no place in the model, so
  // the extras hold it.
  EXPECT_FALSE(s.fills[2].extra.empty());
  EXPECT_EQ(s.fills[3].extra.children()[0].name, "gradientFill");
  // A gradient shows as no fill, and only its extras tell it apart from an empty one.
  EXPECT_TRUE(s.fills[3].is_none());
  const Border& b = s.borders[0];
  EXPECT_EQ(raw(b.extra), " diagonalUp=\"1\"|diagonal:<diagonal style=\"thin\"><color rgb=\"FF00FF00\"/></diagonal>");
  EXPECT_EQ(b.left->style, BorderStyle::Medium);
  // Reading mediumDashDot as Medium loses the dashes, so the original style attribute is kept; the
  // plain thin edge below needs nothing.
  EXPECT_EQ(raw(b.left->extra), " style=\"mediumDashDot\"");
  EXPECT_TRUE(b.left->color->eq(Color::automatic()));
  EXPECT_TRUE(b.right->extra.empty());
  EXPECT_TRUE(s.borders[1].extra.empty());  // an empty diagonal is what the model writes
  const CellFormat& xf = s.cell_xfs[0];
  // The number format and font ids are read into fields and so are missing here, as is the
  // alignment, which has extras of its own.
  EXPECT_EQ(raw(xf.extra), " xfId=\"3\" quotePrefix=\"1\" applyProtection=\"1\"|protection:<protection locked=\"0\"/>");
  EXPECT_EQ(xf.alignment->h, HorizontalAlignment::Left);
  EXPECT_EQ(raw(xf.alignment->extra), " textRotation=\"90\" indent=\"2\"");
  EXPECT_TRUE(s.cell_xfs[1].extra.empty());
}

// source_styles is filled only when honoring the apply attributes would give other formats than
// the ones shown.
TEST(Styles, SourceStylesOnlyWhenApplyAttributesDiffer) {
  // All four apply attributes are on, so both views agree and no second stylesheet is kept.
  auto all = read::read_theme_and_styles(
      part(R"(<cellXfs><xf fontId="0" fillId="0" borderId="0" numFmtId="0" applyFont="1" applyFill="1"
               applyBorder="1" applyNumberFormat="1"/></cellXfs>)"),
      std::nullopt);
  ASSERT_TRUE(all.ok());
  EXPECT_FALSE(all->source_styles);
  // With no apply attribute the shown format has font 0 and the source format has none, which is
  // enough to keep the second one.
  auto implicit = read::read_theme_and_styles(part(R"(<cellXfs><xf fontId="0"/></cellXfs>)"), std::nullopt);
  ASSERT_TRUE(implicit.ok());
  ASSERT_TRUE(implicit->source_styles);
  EXPECT_FALSE(implicit->source_styles->cell_xfs[0].font);
  auto off = read::read_theme_and_styles(
      part(R"(<cellXfs><xf fontId="0" fillId="0" borderId="0" numFmtId="14" applyFont="false" applyFill="1"
               applyBorder="1" applyNumberFormat="0"/></cellXfs>)"),
      std::nullopt);
  ASSERT_TRUE(off.ok());
  // The shown format has number format 14 although applyNumberFormat is 0; the source format below
  // leaves it unset.
  EXPECT_EQ(off->styles.cell_xfs[0].num_fmt_id, 14u);
  ASSERT_TRUE(off->source_styles);
  EXPECT_FALSE(off->source_styles->cell_xfs[0].font);
  EXPECT_FALSE(off->source_styles->cell_xfs[0].num_fmt_id);
  // Two absent parts are not a failure and give the default stylesheet.
  auto none = read::read_theme_and_styles(std::nullopt, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->styles.is_default());
  EXPECT_FALSE(none->source_styles);
}

TEST(Styles, Failures) {
  // A bad palette color fails the whole part, unlike a bad font color, which is just left out.
  auto bad = read::read_styles(part(R"(<colors><indexedColors><rgbColor rgb="zz"/></indexedColors></colors>)"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "xml error: invalid indexed palette color");
  std::string fonts;
  // 65536 fonts are exactly the cap and still read; one more fails.
  for (int i = 0; i < 65536; ++i) fonts += "<font/>";
  EXPECT_TRUE(read::read_styles(part("<fonts>" + fonts + "</fonts>")).ok());
  auto over = read::read_styles(part("<fonts>" + fonts + "<font/></fonts>"));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "style pool count exceeded cap");
}

}  // namespace
}  // namespace qx

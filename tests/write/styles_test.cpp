// Style elements, the fresh styles part, the styles part re-emitted from its authored form, and
// the theme part.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "package/template.h"
#include "read/styles.h"
#include "write/namespaces.h"
#include "write/style_elements.h"
#include "write/styles.h"
#include "write/theme.h"

namespace qx::write {
namespace {

// Each call gets its own writer and takes the finished text out of it, so nothing carries over
// from one expectation to the next.
template <class F>
std::string written(F write) {
  xml::Writer w;
  write(w);
  return w.take();
}

// A field that is not set writes no element. The apostrophe in the name is escaped because the
// name is written as an attribute value.
TEST(StyleElements, FontsColorsAndSizes) {
  Font f;
  f.bold = true;
  f.name = "O'Brien";
  EXPECT_EQ(written([&](auto& w) { write_font(w, f); }), "<font><b/><name val=\"O&apos;Brien\"/></font>");
  // The elements come in a fixed order, flags, size, colour, name, which is not the order of the
  // fields in Font, where the name is first.
  Font all{"Calibri", 10.5, true, true, true, true, Color::theme(1, -0.249977111117893), {}};
  EXPECT_EQ(written([&](auto& w) { write_font(w, all); }),
            "<font><b/><i/><u/><strike/><sz val=\"10.5\"/><color theme=\"1\" tint=\"-0.249977111117893\"/>"
            "<name val=\"Calibri\"/></font>");
  // A font with nothing set is still written. Formats refer to fonts by position, so leaving it
  // out would shift every later font.
  EXPECT_EQ(written([&](auto& w) { write_font(w, Font{}); }), "<font></font>");
  // A zero tint is left out, and -0.0 counts as zero; NaN is not equal to zero, so it is written.
  // For rgb, leading # signs are dropped, the digits are put in upper case and the opaque alpha FF
  // goes in front: "##ab12cd" becomes FFAB12CD.
  const std::pair<Color, std::string_view> colors[] = {
      {Color::theme(4, 0.0), "<c theme=\"4\"/>"},
      {Color::theme(4, -0.0), "<c theme=\"4\"/>"},
      {Color::theme(4, std::numeric_limits<double>::quiet_NaN()), "<c theme=\"4\" tint=\"NaN\"/>"},
      {Color::rgb("##ab12cd"), "<c rgb=\"FFAB12CD\"/>"},
      {Color::rgb("4472C4"), "<c rgb=\"FF4472C4\"/>"},
      {Color::indexed(64), "<c indexed=\"64\"/>"},
      {Color::automatic(), "<c auto=\"1\"/>"},
  };
  for (const auto& [c, text] : colors) EXPECT_EQ(written([&](auto& w) { write_color(w, "c", c); }), text);
  // Whole sizes lose their decimal part, and negative zero loses its sign: 11.0 is "11" and -0.0
  // is "0".
  for (auto [size, text] : {std::pair{11.0, "11"}, {-0.0, "0"}}) {
    Font s;
    s.size_pt = size;
    EXPECT_EQ(written([&](auto& w) { write_font(w, s); }), "<font><sz val=\"" + std::string(text) + "\"/></font>");
  }
}

TEST(StyleElements, FillsBordersAndFormats) {
  EXPECT_EQ(written([](auto& w) { write_fill(w, Fill::none()); }), "<fill><patternFill patternType=\"none\"/></fill>");
  EXPECT_EQ(written([](auto& w) { write_fill(w, Fill::solid_color(Color::automatic())); }),
            "<fill><patternFill patternType=\"solid\"><fgColor auto=\"1\"/></patternFill></fill>");
  EXPECT_EQ(written([](auto& w) { write_border(w, Border{}); }),
            "<border><left/><right/><top/><bottom/><diagonal/></border>");
  // An edge that is set is written as an open and a close tag even without a colour, as the hair
  // edge shows, while an unset edge is a single closed tag. The expected strings depend on that
  // difference.
  Border b;
  b.left = BorderEdge{BorderStyle::Hair, std::nullopt, {}};
  b.bottom = BorderEdge{BorderStyle::Double, Color::indexed(8), {}};
  EXPECT_EQ(written([&](auto& w) { write_border(w, b); }),
            "<border><left style=\"hair\"></left><right/><top/><bottom style=\"double\"><color indexed=\"8\"/>"
            "</bottom><diagonal/></border>");
  // Ids that are not set are written as 0, with no apply flag beside them.
  EXPECT_EQ(written([](auto& w) { write_xf(w, CellFormat{}); }),
            "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>");
  CellFormat xf;
  // Setting the id to 0 is not the same as leaving it unset. The attribute reads 0 either way, but
  // only a set id brings applyNumberFormat. The flags follow whether a value is present, not what
  // it is: the font stays unset, so fontId is 0 without applyFont.
  xf.num_fmt_id = 0;
  xf.border = 3;
  xf.alignment = Alignment{};
  xf.alignment->wrap_text = true;
  EXPECT_EQ(written([&](auto& w) { write_xf(w, xf); }),
            "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"3\" applyNumberFormat=\"1\" applyBorder=\"1\" "
            "applyAlignment=\"1\"><alignment wrapText=\"1\"/></xf>");
  // The two booleans are wrap and shrink. The wrap set to false writes nothing, so only
  // shrinkToFit appears. Only the text from the alignment element on is compared.
  xf.alignment = Alignment{HorizontalAlignment::CenterContinuous, VerticalAlignment::Distributed, false, true, {}};
  const std::string aligned = written([&](auto& w) { write_xf(w, xf); });
  EXPECT_EQ(aligned.substr(aligned.find("<alignment")),
            "<alignment horizontal=\"centerContinuous\" vertical=\"distributed\" shrinkToFit=\"1\"/></xf>");
  // The formats keep the order of the list, 170 before 164; they are not sorted by id. Quotes,
  // apostrophes and ampersands in a code are escaped for the attribute.
  const CustomNumberFormat fmts[] = {{170, "\"a&b\"0"}, {164, "0'x'"}};
  EXPECT_EQ(written([&](auto& w) { write_num_fmts(w, fmts); }),
            "<numFmts count=\"2\"><numFmt numFmtId=\"170\" formatCode=\"&quot;a&amp;b&quot;0\"/>"
            "<numFmt numFmtId=\"164\" formatCode=\"0&apos;x&apos;\"/></numFmts>");
  // An empty list writes nothing at all, not an element with a count of 0.
  EXPECT_EQ(written([](auto& w) { write_fonts(w, {}); }), "");
}

// A record changed from a read one writes back what the model does not read, and reads again
// as the record it was written from.
TEST(StyleElements, ChangedRecordsWriteTheirExtrasBack) {
  // Each list holds one record, so index 0 below is the record read here. The cell format has no
  // apply flags of its own, which matters for the output further down.
  auto read = read::read_styles(R"(<styleSheet>
    <fonts><font><u val="double"/><vertAlign val="subscript"/><sz val="9"/><name val="A"/><scheme val="minor"/></font></fonts>
    <fills><fill><patternFill patternType="gray0625"><fgColor rgb="FF00FF00"/></patternFill></fill></fills>
    <borders><border diagonalDown="1"><left style="slantDashDot"/><right/><top/><bottom/>
             <diagonal style="thick"/></border></borders>
    <cellXfs><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"><alignment vertical="top" indent="1"/><protection hidden="1"/></xf></cellXfs>
    </styleSheet>)");
  ASSERT_TRUE(read.ok());
  Stylesheet s = read->styles;
  // One change each to the font, the border and the cell format; the fill is left as read. The
  // changes have to fit in among the extras without pushing any out.
  s.fonts[0].bold = true;
  s.borders[0].top = BorderEdge{BorderStyle::Thin, std::nullopt, {}};
  s.cell_xfs[0].num_fmt_id = 14;
  // The new bold element goes first. The double underline keeps its value, although the model's
  // own underline field only says yes or no, and the other elements keep their authored order.
  const std::string fonts = written([&](auto& w) { write_fonts(w, s.fonts); });
  EXPECT_EQ(fonts, "<fonts count=\"1\"><font><b/><u val=\"double\"/><vertAlign val=\"subscript\"/><sz val=\"9\"/>"
                   "<name val=\"A\"/><scheme val=\"minor\"/></font></fonts>");
  EXPECT_EQ(written([&](auto& w) { write_fill(w, s.fills[0]); }),
            "<fill><patternFill patternType=\"gray0625\"><fgColor rgb=\"FF00FF00\"/></patternFill></fill>");
  EXPECT_EQ(written([&](auto& w) { write_border(w, s.borders[0]); }),
            "<border diagonalDown=\"1\"><left style=\"slantDashDot\"></left><right/><top style=\"thin\"></top><bottom/>"
            "<diagonal style=\"thick\"/></border>");
  // All five flags appear although the authored format had none: the four ids and the alignment
  // were present when read, so they count as set. The protection element and xfId come back from
  // the extras.
  const std::string xfs = written([&](auto& w) { write_cell_xfs(w, s.cell_xfs); });
  EXPECT_EQ(xfs, "<cellXfs count=\"1\"><xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
                 "applyNumberFormat=\"1\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\" "
                 "xfId=\"0\"><alignment vertical=\"top\" "
                 "indent=\"1\"/><protection hidden=\"1\"/></xf></cellXfs>");
  // The generated lists are put together into one stylesheet and read again. This also runs
  // write_fills and write_borders, whose list output is not compared as text above.
  auto again = read::read_styles("<styleSheet>" + fonts + written([&](auto& w) { write_fills(w, s.fills); }) +
                                 written([&](auto& w) { write_borders(w, s.borders); }) + xfs + "</styleSheet>");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->styles.fonts[0].eq(s.fonts[0]));
  EXPECT_TRUE(again->styles.fills[0].eq(s.fills[0]));
  EXPECT_TRUE(again->styles.borders[0].eq(s.borders[0]));
  EXPECT_TRUE(again->styles.cell_xfs[0].eq(s.cell_xfs[0]));
}

TEST(StyleElements, PaletteEntriesKeepTheirIndexes) {
  // With 71 entries the palette runs past the end of the default one, so both ways of writing an
  // empty entry occur: a default colour near the start and a bare element at the end.
  std::vector<std::string> palette(71);
  palette[0] = "#ab12cd";
  palette[1] = "00FF00";
  // Entry 2 is empty: it stands for the default palette's colour 2, written out so that later
  // entries keep their places; past the default palette an entry has no colour at all.
  const std::string out = written([&](auto& w) { write_colors(w, palette); });
  EXPECT_TRUE(out.starts_with("<colors><indexedColors><rgbColor rgb=\"FFAB12CD\"/><rgbColor rgb=\"FF00FF00\"/>"
                              "<rgbColor rgb=\"FFFF0000\"/>"))
      << out;
  EXPECT_TRUE(out.ends_with("<rgbColor/><rgbColor/></indexedColors></colors>")) << out;
  // An empty entry must not go through the usual step that puts FF in front, which would leave an
  // alpha with no colour behind it.
  EXPECT_EQ(out.find("rgb=\"FF\""), std::string::npos);
}

// The empty stylesheet gives only the root. Once there is a cell format, the output also has a
// base format and the Normal style, neither of which was put into the model here.
TEST(FreshStylesheet, EmptyAndExample) {
  EXPECT_EQ(write_fresh_stylesheet(Stylesheet::empty(), kMainNs),
            std::string(xml::kDeclaration) + "<styleSheet xmlns=\"" + std::string(kMainNs) + "\"></styleSheet>");
  Stylesheet s = Stylesheet::empty();
  s.fonts.push_back(Font{"Calibri", 11.0, false, false, false, false, Color::theme(1, 0), {}});
  s.fills = {Fill::none(), Fill::solid_color(Color::rgb("#ff0000"))};
  s.borders.push_back(Border{});
  // The first two values are the font and the fill. The font is set to 0, so applyFont is written
  // even though 0 is also what an unset font would show.
  s.cell_xfs.push_back(CellFormat{0, 1, std::nullopt, std::nullopt, std::nullopt, {}});
  EXPECT_EQ(write_fresh_stylesheet(s, kMainNs),
            std::string(xml::kDeclaration) + "<styleSheet xmlns=\"" + std::string(kMainNs) +
                "\"><fonts count=\"1\"><font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/></font></fonts>"
                "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
                "patternType=\"solid\"><fgColor rgb=\"FFFF0000\"/></patternFill></fill></fills>"
                "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
                "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
                "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"1\" borderId=\"0\" applyFont=\"1\" "
                "applyFill=\"1\"/></cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
                "builtinId=\"0\"/></cellStyles></styleSheet>");
}

const std::string kNs = std::string(kMainNs);

// The two halves of one authored part: the template supplies the original text, and the records
// read from it are what an edited stylesheet is compared with. The tests copy read, change the
// copy and pass all three to the writer.
struct Authored {
  package::PartTemplate part;
  Stylesheet read;
};

// Both halves come from the same text, so they describe the same document. Keep it that way: a
// template paired with records from other text would make the comparison meaningless.
Authored authored(const std::string& body) {
  std::string text = std::string(xml::kDeclaration) + "\n<styleSheet xmlns=\"" + kNs + "\">" + body + "</styleSheet>";
  auto part = package::scan_part_template(text);
  EXPECT_TRUE(part.ok());
  auto read = read::read_styles(text);
  EXPECT_TRUE(read.ok());
  return {std::move(*part), std::move(read->styles)};
}

// The search for the closing bracket starts at the root tag, because the XML declaration before it
// has a bracket of its own. The result is everything between the root's start tag and its last end
// tag.
std::string body_of(const std::string& part) {
  size_t start = part.find('>', part.find("<styleSheet")) + 1;
  return part.substr(start, part.rfind("</styleSheet>") - start);
}

// The knownFonts attribute and the family element are not fields the tests set on Font. Seeing
// them in the output shows that the authored text was carried over.
const std::string kFonts = "<fonts count=\"2\" x14ac:knownFonts=\"1\"><font><b/><family val=\"2\"/></font>"
                           "<font><sz val=\"9\"/></font></fonts>";
const std::string kFills = "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
                           "<fill><patternFill patternType=\"gray125\"/></fill></fills>";
// This text differs from what the writer generates: a generated border lists its edges, and a
// generated format with a set font has applyFont. If it comes back unchanged, these lists were
// copied and not written anew.
const std::string kRest = "<borders count=\"1\"><border/></borders><cellStyleXfs count=\"1\"><xf/></cellStyleXfs>"
                          "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"1\" xfId=\"0\"/></cellXfs>"
                          "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\"/></cellStyles>";

TEST(StylesheetFromTemplate, OnlyWhatChangedIsGenerated) {
  Authored a = authored(kFonts + kFills + kRest);
  Stylesheet s = a.read;
  // Only the font list is rewritten. Its count goes from 2 to 3, its other attribute stays, the
  // two authored fonts are copied as they were and the new one follows them.
  s.fonts.push_back(Font{"Arial", std::nullopt, false, true, false, false, std::nullopt, {}});
  auto out = write_stylesheet_from_template(s, a.read, a.part);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_TRUE(out->starts_with(std::string(xml::kDeclaration) + "\n<styleSheet"));
  EXPECT_EQ(body_of(*out), "<fonts count=\"3\" x14ac:knownFonts=\"1\"><font><b/><family val=\"2\"/></font>"
                           "<font><sz val=\"9\"/></font><font><i/><name val=\"Arial\"/></font></fonts>" +
                               kFills + kRest);

  // An entry that changed is written anew, with what the model does not read written back.
  s = a.read;
  // Font 0 is changed and font 1 dropped, so the count falls to 1. The new italic element lands
  // between the authored bold and family elements.
  s.fonts[0].italic = true;
  s.fonts.pop_back();
  out = write_stylesheet_from_template(s, a.read, a.part);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(body_of(*out), "<fonts count=\"1\" x14ac:knownFonts=\"1\"><font><b/><i/><family val=\"2\"/></font></fonts>" +
                               kFills + kRest);
}

TEST(StylesheetFromTemplate, ListsAppearAndDisappear) {
  Authored a = authored(kFonts + kFills + kRest);
  Stylesheet s = a.read;
  // The authored part has no numFmts list, so there is nothing to replace. The new list has to go
  // in front of fonts, since the stylesheet schema fixes the order of its children.
  s.num_fmts.push_back({164, "0.0%"});
  auto out = write_stylesheet_from_template(s, a.read, a.part);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(body_of(*out), "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0%\"/></numFmts>" + kFonts +
                               kFills + kRest);

  // The opposite cases: a list whose last record is removed disappears with its element, and the
  // closed, empty fonts tag opens up to take its first entry.
  Authored b = authored("<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0%\"/></numFmts><fonts/>" + kFills);
  s = b.read;
  s.num_fmts.clear();
  s.fonts.push_back(Font{});
  out = write_stylesheet_from_template(s, b.read, b.part);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(body_of(*out), "<fonts count=\"1\"><font></font></fonts>" + kFills);
}

TEST(StylesheetFromTemplate, AuthoredItemsAreKeptOnlyWhereTheyAreWhatWasRead) {
  // The reader counts the fonts inside the AlternateContent, the template sees one font: the
  // authored item at position 0 is the underlined font, not the bold one read first.
  const std::string alternate =
      "<fonts count=\"3\"><mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
      "<mc:Choice Requires=\"x\"><font><b/></font></mc:Choice><mc:Fallback><font><i/></font></mc:Fallback>"
      "</mc:AlternateContent><font><u/></font></fonts>";
  Authored a = authored(alternate + kFills);
  ASSERT_EQ(a.read.fonts.size(), 3u);
  Stylesheet s = a.read;
  // Only a fill is added, yet the font list is written anew, because its one template item does
  // not match the three records read. All three fonts are written from their records, after the
  // AlternateContent, which stays in place.
  s.fills.push_back(Fill::solid_color(Color::automatic()));
  auto out = write_stylesheet_from_template(s, a.read, a.part);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_NE(out->find("</mc:AlternateContent><font><b/></font><font><i/></font><font><u/></font></fonts>"),
            std::string::npos)
      << *out;

  // numFmt items are found by id: the reader skipped the first authored one.
  Authored b = authored("<numFmts count=\"2\"><numFmt numFmtId=\"x\" formatCode=\"0.0\"/>"
                        "<numFmt numFmtId=\"165\" formatCode=\"0.000\" extra=\"kept\"/></numFmts>" + kFills);
  ASSERT_EQ(b.read.num_fmts.size(), 1u);
  s = b.read;
  // The edit is to the fills; the number formats are as read. Record 0 is the second authored
  // item. Matching by position would pair it with the item whose id is "x", while matching by id
  // 165 finds the right one and keeps its extra attribute. The count drops from 2 to 1.
  s.fills.pop_back();
  out = write_stylesheet_from_template(s, b.read, b.part);
  ASSERT_TRUE(out.ok());
  EXPECT_NE(out->find("<numFmts count=\"1\"><numFmt numFmtId=\"165\" formatCode=\"0.000\" extra=\"kept\"/></numFmts>"),
            std::string::npos)
      << *out;
}

TEST(StylesheetFromTemplate, Palette) {
  const std::string colors = "<colors><indexedColors><rgbColor rgb=\"FF000000\"/></indexedColors><mruColors>"
                             "<color rgb=\"FF123456\"/></mruColors></colors>";
  Authored a = authored(kFills + colors);
  Stylesheet s = a.read;
  // A change elsewhere in the stylesheet, so that a rewrite takes place while the palette stays
  // the same.
  s.fills.push_back(Fill::none());
  auto out = write_stylesheet_from_template(s, a.read, a.part);
  ASSERT_TRUE(out.ok());
  EXPECT_NE(out->find(colors), std::string::npos);  // unchanged palette: as authored
  // Both entries come out as FFFFFFFF for different reasons: the first is the given white, and the
  // second is empty and so takes the default palette's colour 1, which is also white. The recent
  // colours beside the palette are not touched.
  s.indexed_colors = {"#ffffff", ""};
  out = write_stylesheet_from_template(s, a.read, a.part);
  ASSERT_TRUE(out.ok());
  EXPECT_NE(out->find("<colors><indexedColors><rgbColor rgb=\"FFFFFFFF\"/><rgbColor rgb=\"FFFFFFFF\"/></indexedColors>"
                      "<mruColors><color rgb=\"FF123456\"/></mruColors></colors>"),
            std::string::npos)
      << *out;
  // Clearing the palette removes only indexedColors. The colors element stays because it still
  // holds the recent colours.
  s.indexed_colors.clear();
  out = write_stylesheet_from_template(s, a.read, a.part);
  ASSERT_TRUE(out.ok());
  EXPECT_NE(out->find("<colors><mruColors>"), std::string::npos) << *out;
}

// The same records are passed as new and as read, so nothing has been edited, and the call still
// fails. The fonts sit inside a branch instead of directly under the root, and the error names the
// list concerned.
TEST(StylesheetFromTemplate, ListsInsideAlternateContentCannotBeRewritten) {
  Authored a = authored(
      "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><mc:Choice "
      "Requires=\"x\">" + kFonts + "</mc:Choice></mc:AlternateContent>" + kFills);
  auto out = write_stylesheet_from_template(a.read, a.read, a.part);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "unsupported edit: fonts lives inside an mc:AlternateContent branch");
}

// The twelve theme colours are addressed by position: 0 is dk1 and 11 is folHlink. Theme values
// are six digits in upper case with no alpha in front, unlike the rgb values in the styles part.
// The lt1 colour was not set here, so FFFFFF comes from the empty stylesheet.
TEST(ThemePart, TheModelsColoursInAMinimalTheme) {
  Stylesheet s = Stylesheet::empty();
  s.theme.colors[0] = "##ab12cd";
  s.theme.colors[11] = "7f7F7f";
  const std::string theme = write_theme_part(s, kDrawingNs);
  EXPECT_TRUE(theme.starts_with(std::string(xml::kDeclaration) + "<a:theme xmlns:a=\"" + std::string(kDrawingNs) +
                                "\" name=\"Office Theme\"><a:themeElements><a:clrScheme name=\"Office\"><a:dk1>"
                                "<a:srgbClr val=\"AB12CD\"/></a:dk1><a:lt1><a:srgbClr val=\"FFFFFF\"/></a:lt1>"));
  EXPECT_NE(theme.find("<a:folHlink><a:srgbClr val=\"7F7F7F\"/></a:folHlink></a:clrScheme>"), std::string::npos);
  // The lines are empty elements, but there must be three: the DrawingML schema asks for at least
  // three entries in this list.
  EXPECT_NE(theme.find("<a:lnStyleLst><a:ln/><a:ln/><a:ln/></a:lnStyleLst>"), std::string::npos);
  EXPECT_TRUE(theme.ends_with("</a:fmtScheme></a:themeElements></a:theme>"));
  // A second call with the same stylesheet gives the same text, so the output depends on the
  // arguments alone.
  EXPECT_EQ(write_theme_part(s, kDrawingNs), theme);
}

}  // namespace
}  // namespace qx::write

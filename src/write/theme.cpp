/*
 * Writes a small but complete theme whose colours come from the stylesheet, while the fonts and
 * format lists are fixed. The sections follow one another in the order DrawingML demands: colours,
 * fonts, formats.
 */
#include "write/theme.h"

#include "base/text.h"
#include "xml/writer.h"

namespace qx::write {

std::string write_theme_part(const Stylesheet& styles, std::string_view drawing_ns) {
  // The order must match the model's colour array: index 0 goes to a:dk1 and index 11 to
  // a:folHlink.
  static constexpr std::string_view kSlots[12] = {"a:dk1",     "a:lt1",     "a:dk2",     "a:lt2",
                                                  "a:accent1", "a:accent2", "a:accent3", "a:accent4",
                                                  "a:accent5", "a:accent6", "a:hlink",   "a:folHlink"};
  xml::Writer w;
  w.declaration();
  w.open("a:theme");
  w.attr("xmlns:a", drawing_ns);
  w.attr("name", "Office Theme");
  w.close();
  w.start("a:themeElements");

  w.open("a:clrScheme");
  w.attr("name", "Office");
  w.close();
  for (size_t i = 0; i < 12; ++i) {
    // The attribute takes bare hex digits, so a colour held as #1f497d is written as 1F497D.
    std::string_view text = styles.theme.colors[i];
    while (text.starts_with('#')) text.remove_prefix(1);
    std::string val;
    for (char c : text) val += text::ascii_upper(c);
    w.start(kSlots[i]);
    w.open("a:srgbClr");
    w.attr("val", val);
    w.close_empty();
    w.end(kSlots[i]);
  }
  w.end("a:clrScheme");

  w.open("a:fontScheme");
  w.attr("name", "Office");
  w.close();
  for (std::string_view font : {"a:majorFont", "a:minorFont"}) {
    w.start(font);
    w.open("a:latin");
    w.attr("typeface", "Calibri");
    w.close_empty();
    // The East Asian and complex script elements are required beside a:latin; an empty typeface
    // names no particular font.
    for (std::string_view script : {"a:ea", "a:cs"}) {
      w.open(script);
      w.attr("typeface", "");
      w.close_empty();
    }
    w.end(font);
  }
  w.end("a:fontScheme");

  w.open("a:fmtScheme");
  w.attr("name", "Office");
  w.close();
  // Shared by the fill and background fill lists. The schema asks for at least three entries in
  // each format list, and phClr stands for the colour of whatever uses the style.
  auto solid_fills = [&](std::string_view list) {
    w.start(list);
    for (int i = 0; i < 3; ++i) {
      w.start("a:solidFill");
      w.open("a:schemeClr");
      w.attr("val", "phClr");
      w.close_empty();
      w.end("a:solidFill");
    }
    w.end(list);
  };
  solid_fills("a:fillStyleLst");
  w.start("a:lnStyleLst");
  for (int i = 0; i < 3; ++i) w.empty("a:ln");
  w.end("a:lnStyleLst");
  w.start("a:effectStyleLst");
  for (int i = 0; i < 3; ++i) {
    w.start("a:effectStyle");
    w.empty("a:effectLst");
    w.end("a:effectStyle");
  }
  w.end("a:effectStyleLst");
  solid_fills("a:bgFillStyleLst");
  w.end("a:fmtScheme");

  w.end("a:themeElements");
  w.end("a:theme");
  return w.take();
}

}  // namespace qx::write

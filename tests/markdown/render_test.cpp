/*
 * Builds small export documents by hand, renders them with render_markdown and compares the
 * Markdown, anchors and diagnostics. Helpers attach cells and merges using the sheet's own
 * identity, and render() or fault() then runs the document for the passing or the failing side.
 * Markers are numbered from 0 in output order over sheet headings, grids and list entries, and
 * anchors[i] belongs to marker i. Limits are passed in the options in the order rows, columns,
 * cells, bytes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "markdown/markdown.h"

namespace qx::markdown {
namespace {

// Records on a sheet must carry the same identity as its anchor, so the defaults here match those
// of sheet().
XlsxSheetIdentity ident(uint32_t index = 0, std::string name = "Data") {
  return {"sheet:" + std::to_string(index), index, std::move(name)};
}

// With no selected range the sheet gets no grid, and marker 1 then goes to the first list entry.
XlsxExportSheet sheet(std::optional<std::string> selected, uint32_t index = 0, std::string name = "Data") {
  XlsxExportSheet s;
  s.id = "s" + std::to_string(index);
  s.anchor = XlsxAnchor::sheet(ident(index, name));
  s.selectedRange = std::move(selected);
  return s;
}

// Call it in row-major order, as the renderer rejects other orders. The sheet's anchor must still
// hold a Sheet, or std::get throws.
void add_cell(XlsxExportSheet& s, std::string a1, std::string text) {
  XlsxExportCell c;
  c.id = s.id + "!" + a1;
  c.anchor = XlsxAnchor::cell(std::get<XlsxAnchor::Sheet>(s.anchor.v).sheet, a1);
  // text is still needed here, so this has to come before the move on the next line.
  c.value = XlsxExportValue::of_text(text);
  c.displayText = std::move(text);
  c.numberFormat = "General";
  s.cells.push_back(std::move(c));
}

XlsxExportMerge merge(const XlsxExportSheet& s, std::string a1) {
  return {s.id + ":m", XlsxAnchor::range(std::get<XlsxAnchor::Sheet>(s.anchor.v).sheet, std::move(a1)), false};
}

// A failure is recorded with its message and an empty export returned, so the calling test goes on
// to its own checks instead of dereferencing an error.
MarkdownExport render(const XlsxStructuredContent& c, XlsxMarkdownOptions o = {}) {
  auto r = render_markdown(c, o);
  EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
  return r ? std::move(*r) : MarkdownExport{};
}

std::string fault(const XlsxStructuredContent& c) {
  auto r = render_markdown(c, {});
  return r ? std::string("rendered") : r.error();
}

TEST(Markdown, Escaping) {
  EXPECT_EQ(escape_text(""), "");
  EXPECT_EQ(escape_text("a|b*c\\d"), "a\\|b\\*c\\\\d");
  EXPECT_EQ(escape_text("<&>"), "&lt;&amp;&gt;");
  EXPECT_EQ(escape_html("<&>"), "&lt;&amp;&gt;");
  EXPECT_EQ(escape_text("\r\n\t"), "   ");
  // U+2028, U+2029 and U+0085 break lines and turn into spaces, while the no-break space U+00A0
  // stays. The literal is split where the next letter would be read as a hex digit.
  EXPECT_EQ(escape_text("a\xe2\x80\xa8" "b\xe2\x80\xa9" "c\xc2\x85" "d\xc2\xa0"), "a b c d\xc2\xa0");
  EXPECT_EQ(escape_text("\"it's\" 1. - x"), "\"it's\" 1. - x");
  // Both escapers handle `<`, `&` and `>`. Beyond that, the HTML one escapes quotes and leaves
  // Markdown marks alone, and the text one does the reverse.
  EXPECT_EQ(escape_html("\"it's\" *_|"), "&quot;it&#39;s&quot; *_|");
  EXPECT_EQ(escape_text("#!$()[]_`{}~"), "\\#\\!\\$\\(\\)\\[\\]\\_\\`\\{\\}\\~");
  EXPECT_EQ(escape_text("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80");
}

TEST(Markdown, LinkSafety) {
  struct Case {
    std::string_view target;
    bool safe;
  };
  // The scheme is judged after character references and percent codes are decoded and blanks
  // inside it dropped: `%68ttp` and `ht&Tab;tp` both count as http. The accepted rows use http,
  // https and mailto; a target without a scheme is refused, even the bare word http, which has no
  // colon.
  const Case cases[] = {
      {"https://example.com/a b", true},     {"HTTP://x", true},          {"ht tp://x", true},
      {"ht&Tab;tp://x", true},               {"%68ttp://x", true},        {"mailto:a@b", true},
      {"javascript:alert(1)", false},        {"JaVaScRiPt:alert(1)", false}, {"java\tscript:x", false},
      {"java&#115;cript:x", false},          {"&#x6A;avascript:x", false}, {"%6Aavascript:x", false},
      {"data:text/html;base64,xx", false},   {"vbscript:msgbox", false},  {"file&colon;///etc", false},
      {"fi&#108;e:///x", false},             {"fil%65:///x", false},      {"relative/path", false},
      {"#Sheet1!A1", false},                 {"%ff%fe:x", false},         {"\x01javascript:x", false},
      {"&#0;javascript:x", false},           {"http", false},             {"ftp://x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(link_scheme_is_safe(c.target), c.safe) << c.target;
  // `&amp` is decoded without its semicolon, while forms that name no character stay as written.
  EXPECT_EQ(decode_character_references("&lt;&amp&gt;&#65;&#x42;&#X43;&#;&bogus;&"), "<&>ABC&#;&bogus;&");
  EXPECT_EQ(decode_character_references("&#99999999999;&#xD800;"), "\xef\xbf\xbd\xef\xbf\xbd");
  // Outer blanks are trimmed and inner ones encoded. The ampersand becomes `&amp;` and not %26,
  // which keeps its meaning as a separator in the URL.
  EXPECT_EQ(encode_link_destination("  https://x/a b(c)<d>[e]\\f`g'h\"i&j\nk\xc2\x85l  "),
            "https://x/a%20b%28c%29%3Cd%3E%5Be%5D%5Cf%60g%27h%22i&amp;j%0Ak%C2%85l");
}

XlsxStructuredContent links_document(std::vector<XlsxExportHyperlink> links) {
  XlsxStructuredContent c;
  XlsxExportSheet s = sheet(std::nullopt);
  for (auto& h : links) {
    h.anchor = XlsxAnchor::range(ident(), "A1");
    s.hyperlinks.push_back(std::move(h));
  }
  c.sheets.push_back(std::move(s));
  return c;
}

TEST(Markdown, HostileLinksNeverBecomeLiveLinks) {
  struct Case {
    std::optional<std::string> target, location, display;
    std::string description;
  };
  // An accepted target becomes a link whose text is the display string or, without one, the
  // target. Other targets are printed as escaped text with `(not linked)`. In the row with `)](`,
  // the closing parenthesis is encoded as %29, so the target cannot end the link early and start a
  // second one.
  const Case cases[] = {
      {"https://x.org/a b", std::nullopt, std::nullopt, "[https://x.org/a b](https://x.org/a%20b)"},
      {"javascript:alert(1)", std::nullopt, std::nullopt, "javascript:alert\\(1\\) (not linked)"},
      {"javascript:alert(1)", std::nullopt, "Click", "Click: javascript:alert\\(1\\) (not linked)"},
      {"data:text/html,<script>", std::nullopt, "](javascript:x)", "\\]\\(javascript:x\\): data:text/html,&lt;script&gt; (not linked)"},
      {"https://x/)](javascript:y)", std::nullopt, "a\nb",
       "[a b](https://x/%29%5D%28javascript:y%29)"},
      {std::nullopt, "Sheet2!A1", std::nullopt, "in-workbook location Sheet2\\!A1"},
      {"https://x", "'S'!B2", "x", "[x](https://x); in-workbook location 'S'\\!B2"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const Case& k : cases) {
    XlsxExportHyperlink h;
    h.id = "s0:h0";
    h.externalTarget = k.target;
    h.location = k.location;
    h.display = k.display;
    MarkdownExport m = render(links_document({h}));
    // The sheet heading holds marker 0. The search string runs through the line break, so extra
    // text after the description would fail.
    const std::string line = "- <!-- xlsx-export:1 --> Link at A1: " + k.description + "\n";
    EXPECT_NE(m.markdown.find(line), std::string::npos) << m.markdown;
  }
}

TEST(Markdown, APipeTable) {
  XlsxStructuredContent c;
  XlsxExportSheet s = sheet("A1:B2");
  add_cell(s, "A1", "x");
  add_cell(s, "B2", "y");
  c.sheets.push_back(s);
  MarkdownExport m = render(c);
  EXPECT_EQ(m.markdown,
            "<!-- xlsx-export:0 -->\n## Data\n\n<!-- xlsx-export:1 -->\n|  | A | B |\n| ---: | --- | --- |\n"
            "| 1 | x |  |\n| 2 |  | y |\n\n");
  ASSERT_EQ(m.anchors.size(), 2u);
  EXPECT_EQ(m.anchors[1].marker, "<!-- xlsx-export:1 -->");
  EXPECT_EQ(m.anchors[1].anchor, XlsxAnchor::range(ident(), "A1:B2"));
  EXPECT_FALSE(m.truncated);
  EXPECT_TRUE(m.diagnostics.empty());  // text values without formulas need no note

  json::Writer w;
  write_result(w, m, structured::JsonForm::Compact);
  EXPECT_EQ(w.take().substr(0, 12), "{\"markdown\":");
  // The writer is used again after take(). The Sorted form puts anchors before markdown, and an
  // entry starts with its anchor.
  write_result(w, m, structured::JsonForm::Sorted);
  const std::string sorted = w.take();
  EXPECT_EQ(sorted.substr(0, 22), "{\"anchors\":[{\"anchor\":");
}

TEST(Markdown, MergedRangesBecomeHtmlTables) {
  XlsxStructuredContent c;
  XlsxExportSheet s = sheet("A1:C2");
  add_cell(s, "A1", "<top>");
  // B1 lies under the merge, so its text is missing from the table and a diagnostic reports it.
  add_cell(s, "B1", "covered");
  add_cell(s, "C1", "c");
  s.merges.push_back(merge(s, "A1:B1"));
  c.sheets.push_back(s);
  MarkdownExport m = render(c);
  EXPECT_EQ(m.markdown,
            "<!-- xlsx-export:0 -->\n## Data\n\n<!-- xlsx-export:1 -->\n<table>\n<thead><tr><th></th><th>A</th>"
            "<th>B</th><th>C</th></tr></thead>\n<tbody>\n<tr><th>1</th><td rowspan=\"1\" colspan=\"2\" "
            "data-merge=\"A1:B1\">&lt;top&gt;</td><td>c</td></tr>\n<tr><th>2</th><td></td><td></td><td></td></tr>\n"
            "</tbody>\n</table>\n\n");
  ASSERT_EQ(m.diagnostics.size(), 1u);
  EXPECT_EQ(m.diagnostics[0].message,
            "Values stored in cells a merge covers are not shown in Markdown; the structured export keeps them.");

  // The top-left row hidden: the first rendered position names it, and the range shows only in part.
  XlsxStructuredContent h;
  XlsxExportSheet t = sheet("A1:B5");
  t.hiddenRows = {"2:2"};
  // Row 2 is hidden, so of A2:A5 three rows remain and the cell spans 3. The merge's own top-left
  // cell is not shown, which is why the text points back to A2.
  t.merges.push_back(merge(t, "A2:A5"));
  h.sheets.push_back(t);
  MarkdownExport hm = render(h);
  EXPECT_NE(hm.markdown.find("<td rowspan=\"3\" colspan=\"1\" data-merge=\"A2:A5\">[merged from A2]</td>"),
            std::string::npos)
      << hm.markdown;
  ASSERT_EQ(hm.diagnostics.size(), 1u);
  EXPECT_EQ(hm.diagnostics[0].message.substr(0, 34), "Some merged ranges extend past the");

  XlsxStructuredContent o;
  XlsxExportSheet u = sheet("A1:C3");
  u.merges = {merge(u, "A1:B2"), merge(u, "B2:C3")};
  o.sheets.push_back(u);
  EXPECT_EQ(fault(o), "merges on sheet 0 overlap");
  // With column B hidden the merges shrink to A1:A2 and C2:C3, which share nothing, so the overlap
  // at B2 no longer counts.
  o.sheets[0].hiddenColumns = {"B:B"};
  EXPECT_NE(render(o).markdown.find("<table>"), std::string::npos);
}

TEST(Markdown, ContentFaults) {
  struct Case {
    std::function<void(XlsxStructuredContent&)> spoil;
    std::string message;
  };
  // Ranges have to be in their canonical spelling: a single cell is `A1` and not `A1:A1`, with no
  // dollar signs, no leading zeros, capital letters and the top-left corner first. Hidden spans
  // name both ends, so `5` is refused. Adding A1 a second time counts as an order fault, since a
  // cell must come after the one before it.
  const Case cases[] = {
      {[](auto& c) { c.sheets[0].anchor = XlsxAnchor::range(ident(), "A1"); }, "sheet s0 has no sheet anchor"},
      {[](auto& c) { c.sheets.push_back(sheet("A1", 0)); }, "sheets must be in increasing index order"},
      {[](auto& c) { c.sheets[0].anchor = XlsxAnchor::sheet(ident(0, "")); }, "sheet 0 has no name"},
      {[](auto& c) { c.sheets[0].truncated = true; }, "sheet 0 is truncated but the content is not"},
      {[](auto& c) { c.sheets[0].selectedRange = "A1:A1"; }, "sheet 0 has an invalid selectedRange"},
      {[](auto& c) { c.sheets[0].selectedRange = "$A$1:B2"; }, "sheet 0 has an invalid selectedRange"},
      {[](auto& c) { c.sheets[0].usedRange = "B2:A1"; }, "sheet 0 has an invalid usedRange"},
      {[](auto& c) { c.sheets[0].hiddenRows = {"05:7"}; }, "sheet 0 has an invalid hidden span"},
      {[](auto& c) { c.sheets[0].hiddenRows = {"5"}; }, "sheet 0 has an invalid hidden span"},
      {[](auto& c) { c.sheets[0].hiddenColumns = {"c:e"}; }, "sheet 0 has an invalid hidden span"},
      {[](auto& c) { c.sheets[0].merges.push_back({"m", XlsxAnchor::range(ident(1, "Other"), "A1:B2"), false}); },
       "sheet 0 has a range record anchored elsewhere"},
      {[](auto& c) {
         XlsxExportObject o;
         o.id = "s0:o0";
         o.anchor = XlsxAnchor::sheet(ident());
         c.sheets[0].objects.push_back(o);
       },
       "object s0:o0 is not anchored on its sheet"},
      {[](auto& c) {
         XlsxExportObject o;
         // The id is quoted in the message up to 200 characters, so a long one cannot swell the
         // error text.
         o.id = std::string(300, 'o');
         o.anchor = XlsxAnchor::sheet(ident());
         c.sheets[0].objects.push_back(o);
       },
       "object " + std::string(200, 'o') + "\u2026 (cut from 300 characters) is not anchored on its sheet"},
      {[](auto& c) { add_cell(c.sheets[0], "$B$2", "x"); }, "cell s0!$B$2 has no cell anchor on its sheet"},
      {[](auto& c) { add_cell(c.sheets[0], "A1", "again"); }, "cells of sheet 0 are not in row-major order"},
      {[](auto& c) { add_cell(c.sheets[0], "Z9", "far"); }, "cell s0!Z9 lies outside the selected range"},
      {[](auto& c) {
         c.sheets[0].selectedRange.reset();
         c.sheets[0].usedRange.reset();
       },
       "cell s0!A1 lies outside the selected range"},
      {[](auto& c) { c.sheets[0].cells[0].merge = XlsxCellMerge{"a1:b2", true}; }, "cell s0!A1 has an invalid merge range"},
      {[](auto& c) { c.definedNames.push_back({"n0", XlsxAnchor::sheet(ident()), "N", "1", false, std::nullopt}); },
       "defined name n0 has no defined-name anchor"},
  };
  for (const Case& k : cases) {
    XlsxStructuredContent c;
    XlsxExportSheet s = sheet("A1:B2");
    s.usedRange = "A1:B2";
    add_cell(s, "A1", "x");
    c.sheets.push_back(s);
    // The unspoiled document must render, which shows that the fault comes from the one change
    // made by spoil.
    EXPECT_EQ(fault(c), "rendered");
    k.spoil(c);
    EXPECT_EQ(fault(c), k.message);
  }
}

TEST(Markdown, LimitsCutAndOmitGrids) {
  XlsxStructuredContent c;
  c.sheets.push_back(sheet("A1:E5", 0, "One"));
  c.sheets.push_back(sheet("A1:E5", 1, "Two"));
  // Ten cells cover two rows of five columns on the first sheet and leave none for the second,
  // whose grid is replaced by a notice.
  MarkdownExport m = render(c, {std::nullopt, std::nullopt, 10, std::nullopt});
  EXPECT_TRUE(m.truncated);
  EXPECT_NE(m.markdown.find("| 2 |"), std::string::npos);
  EXPECT_EQ(m.markdown.find("| 3 |"), std::string::npos);
  EXPECT_NE(m.markdown.find("_Grid omitted: the Markdown cell limit was reached._\n\n"), std::string::npos);
  ASSERT_EQ(m.diagnostics.size(), 2u);
  EXPECT_EQ(m.diagnostics[0].message,
            "Markdown shows only part of this sheet's selected range; the rest stays in the structured export.");

  // Columns: B hidden and excluded, then maxColumns.
  XlsxStructuredContent h;
  h.sheets.push_back(sheet("A1:E3"));
  h.sheets[0].hiddenColumns = {"B:B"};
  EXPECT_NE(render(h).markdown.find("|  | A | C | D | E |"), std::string::npos);
  h.included.hiddenColumns = true;
  EXPECT_NE(render(h).markdown.find("|  | A | B | C | D | E |"), std::string::npos);
  // Hidden columns are still included at this point, so B takes up one of the two places.
  EXPECT_NE(render(h, {std::nullopt, 2, std::nullopt, std::nullopt}).markdown.find("|  | A | B |\n"),
            std::string::npos);

  // A truncated sheet keeps the rows up to its last exported cell.
  XlsxStructuredContent t;
  // A truncated sheet inside content not marked as truncated is itself a fault, so both flags are
  // set.
  t.truncated = true;
  t.sheets.push_back(sheet("A1:E9"));
  t.sheets[0].truncated = true;
  // C7 is not in the last column, so row 7 may be incomplete and the grid ends at row 6. Moving
  // the last cell to E7 completes the row and brings it back.
  add_cell(t.sheets[0], "C7", "last");
  MarkdownExport tm = render(t);
  EXPECT_NE(tm.markdown.find("| 6 |"), std::string::npos);
  EXPECT_EQ(tm.markdown.find("| 7 |"), std::string::npos);
  t.sheets[0].cells[0].anchor = XlsxAnchor::cell(ident(), "E7");
  t.sheets[0].cells[0].id = "s0!E7";
  EXPECT_NE(render(t).markdown.find("| 7 |"), std::string::npos);
  t.sheets[0].cells.clear();
  EXPECT_NE(render(t).markdown.find("_Export stopped before this sheet's cells._\n\n"), std::string::npos);

  // The byte limit: never past maxBytes, and the stop notice ends the text.
  XlsxStructuredContent big;
  big.sheets.push_back(sheet("A1:B400"));
  for (int r = 1; r <= 400; ++r) add_cell(big.sheets[0], "A" + std::to_string(r), std::string(20, 'v'));
  // 400 rows of over 30 bytes need more than 12000, and the row and cell limits are far above what
  // is used, so the byte limit is the one that stops.
  MarkdownExport bm = render(big, {1000, std::nullopt, 1000000, 4096});
  EXPECT_LE(bm.markdown.size(), 4096u);
  EXPECT_TRUE(bm.truncated);
  const std::string notice = "\n_Markdown stopped at its maxBytes limit._\n";
  EXPECT_EQ(bm.markdown.substr(bm.markdown.size() - notice.size()), notice);
  EXPECT_EQ(bm.diagnostics.back().code, XlsxDiagnosticCode::Truncated);
}

TEST(Markdown, ListsAndDefinedNames) {
  XlsxStructuredContent c;
  XlsxExportSheet s = sheet(std::nullopt, 0, "Inputs");
  s.kind = XlsxSheetKind::Chartsheet;
  s.visibility = XlsxSheetVisibility::Hidden;
  s.tables.push_back({"s0:t0", XlsxAnchor::range(ident(0, "Inputs"), "A1:C9"), "Sales|2024", 1, 1, {"a", "b*"}, true});
  XlsxExportObject pic;
  pic.id = "s0:o0";
  pic.kind = XlsxObjectKind::Picture;
  pic.name = "Logo";
  pic.altText = "A [logo]";
  pic.hidden = true;
  pic.anchor = XlsxAnchor::cell(ident(0, "Inputs"), "B2");
  s.objects.push_back(pic);
  // This object has no anchor set, so its position prints as unknown and its source part serves as
  // the anchor, as the last check confirms.
  XlsxExportObject lost;
  lost.id = "s0:o1";
  lost.kind = XlsxObjectKind::ContentPart;
  lost.source = XlsxSourcePart{"xl/drawings/drawing1.xml", "ab", {2}};
  s.objects.push_back(lost);
  c.sheets.push_back(s);
  c.definedNames.push_back({"n0", XlsxAnchor{XlsxAnchor::DefinedName{"Rate", ident(0, "Inputs"), 0}}, "Rate",
                            "Inputs!$B$2", true, ident(0, "Inputs")});
  c.definedNames.push_back({"n1", XlsxAnchor{XlsxAnchor::DefinedName{"Rate", std::nullopt, 1}}, "Rate", "0.05", false,
                            std::nullopt});
  MarkdownExport m = render(c);
  EXPECT_EQ(m.markdown,
            "<!-- xlsx-export:0 -->\n## Inputs (chartsheet) (hidden)\n\n"
            "- <!-- xlsx-export:1 --> Table Sales\\|2024 at A1:C9, clipped: 1 header rows, 1 totals rows; columns a, b\\*\n"
            "- <!-- xlsx-export:2 --> Picture Logo at B2 (hidden); alt text: A \\[logo\\]\n"
            "- <!-- xlsx-export:3 --> Ink (position unknown)\n\n"
            "## Defined names\n\n"
            "- <!-- xlsx-export:4 --> Rate (Inputs) (hidden): Inputs\\!\\$B\\$2\n"
            "- <!-- xlsx-export:5 --> Rate: 0.05\n");
  EXPECT_EQ(m.anchors[3].anchor, (XlsxAnchor{XlsxSourcePart{"xl/drawings/drawing1.xml", "ab", {2}}}));
}

}  // namespace
}  // namespace qx::markdown

/*
 * Pins the exact JSON text the structured export writes and the byte counts that measure predicts
 * for it. Helpers run one writer over one record and take the text; the tests compare that text
 * with literals, or its size with measure. Sizes are checked against the Compact form, key order
 * in both Compact and Sorted. A final round trip sends a filled document through both forms and
 * read_content and wants an equal document back, so the writers, measure and the reader have to
 * change together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "structured/forms.h"
#include "structured/read.h"

namespace qx::structured {
namespace {

// With the default name this identity takes 40 bytes in Compact form; the merge totals and the
// JSON literals below depend on these values.
XlsxSheetIdentity id(std::string name = "Data") { return {"s0", 0, std::move(name)}; }

template <class T>
std::string compact(const T& x, void (*w)(json::Writer&, const T&, JsonForm)) {
  json::Writer out;
  w(out, x, JsonForm::Compact);
  return out.take();
}

std::string text_of(const XlsxExportCell& c) { return compact(c, write_cell); }
std::string text_of(const XlsxAnchor& a) { return compact(a, write_anchor); }
std::string text_of(const XlsxExportDiagnostic& d) { return compact(d, write_diagnostic); }
std::string text_of(const XlsxExportSheet& s) { return compact(s, write_sheet); }

std::string sorted_of(const XlsxAnchor& a) {
  json::Writer out;
  write_anchor(out, a, JsonForm::Sorted);
  return out.take();
}

XlsxExportCell cell_with(XlsxExportValue v) {
  XlsxExportCell c;
  c.id = "s0!A1";
  c.anchor = XlsxAnchor::cell(id(), "A1");
  c.value = std::move(v);
  c.displayText = "x";
  c.numberFormat = "General";
  return c;
}

TEST(ExportForms, SizesAgreeWithTheWrittenTextForEveryKindOfValue) {
  const double inf = std::numeric_limits<double>::infinity();
  // Mixes characters that JSON must escape (quote, backslash, tab, newline, control bytes) with
  // ones it may leave alone (slash, 0x7f) and with two- and four-byte UTF-8 sequences. Counting
  // characters instead of output bytes, or missing an escape, would make measure disagree.
  const std::string hostile = std::string("q\"b\\t\tn\nu\x01\x1f/\x7f") + "\xc3\xa9\xf0\x9f\x98\x80";
  // JSON has no literal for infinity or NaN, so those entries check that measure and the writer
  // agree on how they come out.
  std::vector<XlsxExportValue> values = {
      XlsxExportValue::empty(),           XlsxExportValue::of_number(3.0),     XlsxExportValue::of_number(0.00001),
      XlsxExportValue::of_number(1e-6),   XlsxExportValue::of_number(1e16),    XlsxExportValue::of_number(-0.0),
      XlsxExportValue::of_number(inf),    XlsxExportValue::of_number(NAN),     XlsxExportValue::of_text(hostile),
      XlsxExportValue::of_text(""),       XlsxExportValue::of_bool(false),     XlsxExportValue::of_error(ErrorCode::NA),
      XlsxExportValue::unavailable("non-finite number")};
  for (const XlsxExportValue& v : values) {
    XlsxExportCell c = cell_with(v);
    // Each value is measured twice, first with the three optional members filled, then with them
    // reset, because measure has to count both real content and null.
    c.formula = hostile;
    c.formulaResult = XlsxFormulaResult::Cycle;
    c.merge = XlsxCellMerge{"A1:B2", true};
    EXPECT_EQ(measure(c), text_of(c).size()) << text_of(c);
    c.formula.reset();
    c.formulaResult.reset();
    c.merge.reset();
    EXPECT_EQ(measure(c), text_of(c).size()) << text_of(c);
  }
  XlsxExportDiagnostic d{XlsxDiagnosticCode::HiddenContentExcluded, XlsxDiagnosticSeverity::Info, std::nullopt, hostile};
  EXPECT_EQ(measure(d), text_of(d).size());
  // 4294967295 is the largest u32, so the ordinal is written with ten digits, the widest it can
  // be.
  d.anchor = XlsxAnchor{XlsxAnchor::DefinedName{"Rate", std::nullopt, 4294967295u}};
  EXPECT_EQ(measure(d), text_of(d).size());
  for (const XlsxAnchor& a : {XlsxAnchor::sheet(id()), XlsxAnchor::range(id("é\"x"), "A1:B2"),
                              XlsxAnchor{XlsxAnchor::DefinedName{"n", id(), 0}},
                              XlsxAnchor{XlsxSourcePart{"xl/drawings/drawing1.xml", std::string(64, 'a'), {0, 7}}}})
    EXPECT_EQ(measure(a), text_of(a).size()) << text_of(a);
}

TEST(ExportForms, FixedBytesOfTheRecords) {
  // The worked example: a 5-character id, a range anchor with a 2-character sheetId, index 0,
  // a 4-character name and a 5-character range, clipped false.
  XlsxExportMerge m{"s0:m0", XlsxAnchor::range(id(), "A1:B2"), false};
  EXPECT_EQ(measure(m), 118u);
  // The word true is one letter shorter than false, hence 117 after 118.
  m.clipped = true;
  EXPECT_EQ(measure(m), 117u);
  // Without its anchor the cell has 94 bytes for eight keys and their punctuation, 7 for the
  // quoted id, 16 for the empty value record, 3 for the display text, 9 for the number format, and
  // 4 for each null: formula, formulaResult and merge.
  EXPECT_EQ(measure(cell_with(XlsxExportValue::empty())) - text_of(XlsxAnchor::cell(id(), "A1")).size(),
            94u + 7 + 16 + 4 + 3 + 9 + 4 + 4);

  XlsxExportObject o;
  o.id = "s0:o0";
  // 81 is the keys and punctuation of nine members, 7 the quoted id, 9 the quoted default kind and
  // 5 the word false.
  EXPECT_EQ(measure(o), 81u + 7 + 9 + 6 * 4 + 5);  // six nulls

  XlsxExportSheet s;
  s.id = "s0";
  s.anchor = XlsxAnchor::sheet(id());
  // 177 covers fifteen keys and their punctuation. The rest is id, anchor, kind, visibility, two
  // null ranges, two empty hidden lists, five empty record lists at 2 bytes apiece, a null source
  // and false for truncated.
  EXPECT_EQ(measure(s), 177u + 4 + measure(s.anchor) + 11 + 9 + 4 + 4 + 2 + 2 + 5 * 2 + 4 + 5);
  EXPECT_EQ(measure(s), text_of(s).size());
}

TEST(ExportForms, CompactAndSortedOrders) {
  EXPECT_EQ(text_of(XlsxAnchor::range(id(), "B2")),
            R"({"kind":"range","sheet":{"sheetId":"s0","index":0,"name":"Data"},"a1":"B2"})");
  // Sorted orders keys by name at each level, so kind loses its first place and the nested sheet
  // starts with index.
  EXPECT_EQ(sorted_of(XlsxAnchor::range(id(), "B2")),
            R"({"a1":"B2","kind":"range","sheet":{"index":0,"name":"Data","sheetId":"s0"}})");
  EXPECT_EQ(sorted_of(XlsxAnchor{XlsxAnchor::DefinedName{"Rate", std::nullopt, 2}}),
            R"({"kind":"definedName","localSheet":null,"name":"Rate","ordinal":2})");

  XlsxExportCell c = cell_with(XlsxExportValue::of_error(ErrorCode::NA));
  json::Writer w;
  write_cell(w, c, JsonForm::Sorted);
  EXPECT_EQ(w.take(),
            R"({"anchor":{"a1":"A1","kind":"cell","sheet":{"index":0,"name":"Data","sheetId":"s0"}},)"
            R"("displayText":"x","formula":null,"formulaResult":null,"id":"s0!A1","merge":null,)"
            R"("numberFormat":"General","value":{"kind":"error","value":"#N/A"}})");

  XlsxStructuredContent doc;
  // A default document also fixes the defaults themselves, such as the 1900 date system and
  // definedNames as the one inclusion switched on.
  EXPECT_EQ(compact_text(doc),
            R"({"schemaVersion":1,"anchorScope":"snapshot","dateSystem":"1900","calculation":)"
            R"({"policy":"asStored","freshness":"unverified"},"included":{"hiddenSheets":false,)"
            R"("hiddenRows":false,"hiddenColumns":false,"definedNames":true,"hiddenNames":false},)"
            R"("sheets":[],"definedNames":[],"diagnostics":[],"truncated":false})");
  EXPECT_EQ(measure(doc), compact_text(doc).size());
  json::Writer sw;
  write_content(sw, doc, JsonForm::Sorted);
  EXPECT_EQ(sw.take(),
            R"({"anchorScope":"snapshot","calculation":{"freshness":"unverified","policy":"asStored"},)"
            R"("dateSystem":"1900","definedNames":[],"diagnostics":[],"included":{"definedNames":true,)"
            R"("hiddenColumns":false,"hiddenNames":false,"hiddenRows":false,"hiddenSheets":false},)"
            R"("schemaVersion":1,"sheets":[],"truncated":false})");
}

// A document with one of everything, both forms read back to the same records.
XlsxStructuredContent full_document() {
  XlsxStructuredContent doc;
  doc.anchorScope = XlsxAnchorScope::Session;
  doc.dateSystem = XlsxDateSystem::D1904;
  XlsxExportSheet s;
  s.id = "s0";
  s.anchor = XlsxAnchor::sheet(id());
  s.visibility = XlsxSheetVisibility::VeryHidden;
  s.usedRange = "A1:B2";
  s.hiddenRows = {"2:3"};
  s.merges.push_back({"s0:m0", XlsxAnchor::range(id(), "A1:B1"), true});
  s.tables.push_back({"s0:t0", XlsxAnchor::range(id(), "A1:B2"), "T", 1, 0, {"a", "b\"c"}, false});
  s.hyperlinks.push_back({"s0:h0", XlsxAnchor::range(id(), "A2"), "https://x", std::nullopt, "tip", std::nullopt, false});
  XlsxExportObject o;
  o.id = "s0:o0";
  o.kind = XlsxObjectKind::Picture;
  // Across the object, the sheet and the diagnostic, the paths hold one, zero and two numbers.
  o.source = XlsxSourcePart{"xl/drawings/drawing1.xml", "ab", {3}};
  o.hidden = true;
  s.objects.push_back(o);
  XlsxExportCell c = cell_with(XlsxExportValue::of_number(-2.5));
  c.formula = "SUM(A1:A2)";
  c.formulaResult = XlsxFormulaResult::Missing;
  c.merge = XlsxCellMerge{"A1:B1", true};
  s.cells.push_back(c);
  // Has the same id and anchor as the cell before it. Both must come back, so the reader may not
  // merge or reject repeated ids.
  s.cells.push_back(cell_with(XlsxExportValue::unavailable("")));
  s.source = XlsxSourcePart{"xl/worksheets/sheet1.xml", "cd", {}};
  s.truncated = true;
  doc.sheets.push_back(s);
  doc.definedNames.push_back({"n0", XlsxAnchor{XlsxAnchor::DefinedName{"Rate", id(), 0}}, "Rate", "Data!$A$1", true, id()});
  doc.diagnostics.push_back({XlsxDiagnosticCode::MarkdownLossy, XlsxDiagnosticSeverity::Error,
                             XlsxAnchor{XlsxSourcePart{"p", "d", {1, 2}}}, "m"});
  doc.truncated = true;
  return doc;
}

TEST(ExportForms, BothFormsReadBackToTheSameDocument) {
  const XlsxStructuredContent doc = full_document();
  EXPECT_EQ(measure(doc), compact_text(doc).size());
  auto back = read_content(compact_text(doc));
  ASSERT_TRUE(back.ok()) << back.error().located();
  EXPECT_EQ(*back, doc);
  json::Writer w;
  write_content(w, doc, JsonForm::Sorted);
  // Keys now arrive in another order, with kind no longer first, so reading must not rely on the
  // Compact order.
  auto sorted = read_content(w.take());
  ASSERT_TRUE(sorted.ok()) << sorted.error().located();
  EXPECT_EQ(*sorted, doc);
}

}  // namespace
}  // namespace qx::structured

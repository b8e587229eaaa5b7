/*
 * Runs walk_workbook on small workbooks built in memory and checks which records come out, in what
 * order, and which diagnostics account for what was left out. A test fills a Book through add and
 * set, changes the model or the sheet origins directly where needed, then calls walk to look at a
 * refusal or content to get the export. Since the Book keeps its state between calls, one workbook
 * can be exported several times under different options. Expected ids and anchors follow from the
 * sheet's position in the model.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "workbook/outcome.h"
#include "workbook/sheet_origins.h"
#include "structured/forms.h"
#include "model/numfmt.h"
#include "model/workbook.h"
#include "walk/state.h"
#include "walk/walk.h"

namespace qx::walk {
namespace {

// A workbook held only in memory: every sheet added since opening, so known visible.
struct Book {
  WorkbookModel model;
  SheetOriginState origins;
  LastCalculation last;
  std::mutex mutex;
  std::map<std::string, std::string> digests;

  // Adds the sheet and its origin together, since the two lists are matched by index. The
  // reference points to the element inside model.sheets; the tests here finish with it before they
  // add another sheet.
  Sheet& add(std::string name) {
    model.sheets.push_back(Sheet::empty(std::move(name)));
    origins.insert_sheet(origins.origins.size());
    return model.sheets.back();
  }

  // Session ids are made from the sheet's index on each call, so the sheet at index 0 is "sheet:0"
  // in the anchors the tests expect.
  Result<XlsxStructuredContent, XlsxExportRefusal> walk(const XlsxExportOptions& o = {},
                                                        XlsxAnchorScope scope = XlsxAnchorScope::Session) {
    std::vector<std::string> ids;
    for (size_t i = 0; i < model.sheets.size(); ++i) ids.push_back("sheet:" + std::to_string(i));
    ExportSource src{ids, model, origins, last, {mutex, digests}, nullptr, false};
    return walk_workbook(src, o, scope);
  }

  // A refusal is reported as a failure and replaced by empty content, so check the size before
  // indexing into the result.
  XlsxStructuredContent content(const XlsxExportOptions& o = {}) {
    auto r = walk(o);
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error().message);
    return r ? std::move(*r) : XlsxStructuredContent{};
  }
};

// The address is parsed without a check, so it must be a valid A1 reference. Replaces the whole
// cell, style included.
void set(Sheet& s, std::string_view a1, CellValue v, std::optional<std::string> formula = std::nullopt) {
  CellRef r = *CellRef::parse_a1(a1);
  Cell c;
  c.value = std::move(v);
  if (formula) c.formula = *formula;
  s.set_cell(r.row, r.col, std::move(c));
}

CellRange range(std::string_view a1) { return *CellRange::parse_a1(a1); }

// Keeps the order of the diagnostics, so comparing the list checks their sequence as well as their
// wording.
std::vector<std::string> messages(const XlsxStructuredContent& c) {
  std::vector<std::string> out;
  for (const auto& d : c.diagnostics) out.push_back(d.message);
  return out;
}

// The empty export takes 304 bytes and the reserve for a truncation notice 200. Their sum, 504, is
// below 1024, the smallest budget allowed, so a workbook without sheets is never refused for size.
TEST(ExportWalk, FixedRecordsAndReserve) {
  XlsxStructuredContent empty;
  empty.anchorScope = XlsxAnchorScope::Session;
  EXPECT_EQ(structured::measure(empty), 304u);
  EXPECT_EQ(truncation_reserve(std::nullopt), 200u);
  Book b;
  XlsxExportOptions o;
  o.maxBytes = 1024;
  auto r = b.walk(o);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->sheets.empty());
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->anchorScope, XlsxAnchorScope::Session);
}

TEST(ExportWalk, Refusals) {
  Book b;
  b.add("A");
  b.add("B");
  auto refused = [&](XlsxExportOptions o) { return b.walk(o).error(); };
  using C = XlsxRefusalCode;
  struct Case {
    XlsxExportOptions options;
    std::string message;
    C code;
    bool target;
  };
  auto scoped = [](std::vector<XlsxExportScope> s) {
    XlsxExportOptions o;
    o.scope = std::move(s);
    return o;
  };
  XlsxExportOptions zero, huge, over, under;
  // This one breaks two rules at once, and the expected message shows that maxCells is checked
  // before maxBytes.
  zero.maxCells = 0;
  zero.maxBytes = 0;
  // Each of these is one step past its limit: a million cells, 16777216 bytes at the top and 1024
  // at the bottom.
  huge.maxCells = 1000001;
  over.maxBytes = 16777217;
  under.maxBytes = 1023;
  const Case cases[] = {
      {zero, "maxCells must be positive", C::InvalidOptions, false},
      {huge, "maxCells is at most 1000000", C::LimitExceeded, false},
      {over, "maxBytes is at most 16777216", C::LimitExceeded, false},
      {under, "maxBytes must be at least 1024", C::LimitExceeded, false},
      {scoped({}), "scope must name at least one sheet", C::InvalidScope, false},
      {scoped({{2, std::nullopt}}), "sheet 2 does not exist; the workbook has 2 sheets", C::InvalidScope, false},
      {scoped({{0, "B2:A1"}}), "a range must run from its top-left to its bottom-right corner", C::InvalidScope, true},
      {scoped({{0, ""}}),
       "\"\" is not a cell or rectangular range; sheet-qualified, union, whole-row, whole-column and named "
       "references are not accepted",
       C::InvalidScope, true},
      {scoped({{0, "Sheet1!A1"}}),
       "\"Sheet1!A1\" is not a cell or rectangular range; sheet-qualified, union, whole-row, whole-column and named "
       "references are not accepted",
       C::InvalidScope, true},
      {scoped({{0, "B2"}, {0, std::nullopt}}), "sheet 0 appears more than once in scope", C::InvalidScope, true},
  };
  for (const Case& c : cases) {
    XlsxExportRefusal r = refused(c.options);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.code, c.code);
    // A refusal carries a target only once the scope has named an existing sheet. Sheet 2 of a
    // two-sheet workbook does not qualify, so it has none.
    EXPECT_EQ(r.target.has_value(), c.target) << c.message;
    if (c.target) {
      // The cases with a target all concern sheet 0, and the target is the whole sheet even when
      // the fault lies in the range.
      EXPECT_EQ(*r.target, XlsxAnchor::sheet({"sheet:0", 0, "A"}));
    }
  }
  // Long sheet names make the fixed records and the reserve exceed a small budget, whatever the scope.
  b.add(std::string(600, 'x'));
  XlsxExportOptions small = scoped({{0, std::nullopt}});
  // 1024 passes the fixed minimum, so the refusal has to come from the size of this workbook's own
  // records.
  small.maxBytes = 1024;
  XlsxExportRefusal r = refused(small);
  EXPECT_EQ(r.code, C::LimitExceeded);
  // The start of the message and its ending are checked but not the number between them, which
  // depends on record sizes.
  EXPECT_EQ(r.message.substr(0, 21), "maxBytes must be at l");
  EXPECT_NE(r.message.find("for this workbook"), std::string::npos);
}

TEST(ExportWalk, ScopeOrderAndRanges) {
  Book b;
  Sheet& a = b.add("A");
  set(a, "A1", CellValue::number(1));
  set(a, "C3", CellValue::number(2));
  a.merges = {range("B2:D4"), range("F6:G7")};
  Sheet& s1 = b.add("B");
  set(s1, "A1", CellValue::text("x"));
  XlsxExportOptions o;
  // Sheet 1 is named first, yet the export lists sheets in workbook order, so s0 still comes
  // before s1.
  o.scope = std::vector<XlsxExportScope>{{1, std::nullopt}, {0, "A1:C3"}};
  XlsxStructuredContent c = b.content(o);
  ASSERT_EQ(c.sheets.size(), 2u);
  EXPECT_EQ(c.sheets[0].id, "s0");
  EXPECT_EQ(c.sheets[0].selectedRange, "A1:C3");
  EXPECT_EQ(c.sheets[0].usedRange, "A1:C3");
  ASSERT_EQ(c.sheets[0].merges.size(), 1u);  // F6:G7 lies outside and takes no id
  EXPECT_EQ(c.sheets[0].merges[0].id, "s0:m0");
  // B2:D4 reaches beyond C3, so it is marked clipped, while its anchor keeps the full merged
  // range.
  EXPECT_TRUE(c.sheets[0].merges[0].clipped);
  EXPECT_EQ(c.sheets[0].merges[0].anchor, XlsxAnchor::range({"sheet:0", 0, "A"}, "B2:D4"));
  EXPECT_EQ(c.sheets[1].id, "s1");
  // A scope range larger than the used range stays as given.
  o.scope = std::vector<XlsxExportScope>{{0, "A1:Z99"}};
  EXPECT_EQ(b.content(o).sheets[0].selectedRange, "A1:Z99");
}

// The used range comes from stored cells alone and is just A1 here. A whole-sheet export must not
// filter by it, or these records would vanish without a notice; they are not marked clipped
// either.
TEST(ExportWalk, MergesAndTablesOutsideTheUsedRangeStayInAWholeSheetExport) {
  Book b;
  Sheet& a = b.add("A");
  set(a, "A1", CellValue::number(1));
  a.merges = {range("D10:E12")};
  b.model.tables.push_back({"Empty", {"x", "y"}, range("H20:I25"), 0, 1, 0});
  XlsxStructuredContent c = b.content();
  const XlsxExportSheet& s = c.sheets[0];
  EXPECT_EQ(s.usedRange, "A1");
  EXPECT_EQ(s.selectedRange, "A1");
  ASSERT_EQ(s.merges.size(), 1u);
  EXPECT_FALSE(s.merges[0].clipped);
  ASSERT_EQ(s.tables.size(), 1u);
  EXPECT_EQ(s.tables[0].name, "Empty");
  EXPECT_FALSE(s.tables[0].clipped);
  // An empty sheet keeps them too, with no ranges at all.
  Book e;
  e.add("E").merges = {range("B2:C3")};
  EXPECT_EQ(e.content().sheets[0].merges.size(), 1u);
  EXPECT_FALSE(e.content().sheets[0].selectedRange);
}

TEST(ExportWalk, HiddenSpansAndTheRecordsInsideThem) {
  Book b;
  Sheet& a = b.add("A");
  set(a, "A1", CellValue::number(1));
  set(a, "A21", CellValue::number(2));
  // Keys count from zero and a height of zero or less hides the row: 4 and 5 become the span 5:6,
  // and 9 becomes 10:10. A height that is not a number does not hide row 13.
  a.row_heights = {{4, 0.0}, {5, 0.0}, {6, 15.0}, {9, -1.0}, {12, NAN}};
  // Column 27 counted from zero is AB, since Z is 25 and AA is 26.
  a.column_widths = {{27, 0.0}};
  set(a, "AB5", CellValue::number(3));
  a.merges = {range("A5:A6")};
  b.model.tables.push_back({"InHidden", {"x"}, range("B5:B6"), 0, 1, 0});
  a.hyperlinks.push_back({range("C10"), std::string("https://x"), std::nullopt, std::nullopt, std::nullopt});
  XlsxStructuredContent c = b.content();
  const XlsxExportSheet& s = c.sheets[0];
  EXPECT_EQ(s.hiddenRows, (std::vector<std::string>{"5:6", "10:10"}));
  EXPECT_EQ(s.hiddenColumns, (std::vector<std::string>{"AB:AB"}));
  EXPECT_EQ(s.merges.size(), 1u);  // merges are never left out for hidden rows
  // The table B5:B6 and the link on C10 lie wholly in hidden rows, so they go with the cells.
  EXPECT_TRUE(s.tables.empty());
  EXPECT_TRUE(s.hyperlinks.empty());
  EXPECT_EQ(s.cells.size(), 2u);  // A1, A21
  EXPECT_EQ(messages(c),
            (std::vector<std::string>{
                "Cells in hidden rows, and links and tables wholly inside them, are excluded; set includeHiddenRows to "
                "export them.",
                "Cells in hidden columns, and links and tables wholly inside them, are excluded; set "
                "includeHiddenColumns to export them."}));
  XlsxExportOptions all;
  all.includeHiddenRows = true;
  all.includeHiddenColumns = true;
  XlsxStructuredContent d = b.content(all);
  // The hidden spans are still listed when their contents are exported, so a reader can tell which
  // rows were hidden. With nothing left out there are no diagnostics.
  EXPECT_EQ(d.sheets[0].hiddenRows.size(), 2u);
  EXPECT_EQ(d.sheets[0].tables.size(), 1u);
  EXPECT_EQ(d.sheets[0].cells.size(), 3u);
  EXPECT_TRUE(d.diagnostics.empty());

  Book h;
  Sheet& z = h.add("Z");
  // Rows are now hidden unless they have a height of their own. Only row 4 has one, which splits
  // the hidden rows into 1:3 and 5:10, the last span ending with the used range at row 10.
  z.format.zero_height = true;
  z.row_heights = {{3, 15.0}};
  set(z, "A1", CellValue::number(1));
  set(z, "A10", CellValue::number(1));
  set(z, "A4", CellValue::number(1));
  XlsxStructuredContent e = h.content();
  EXPECT_EQ(e.sheets[0].hiddenRows, (std::vector<std::string>{"1:3", "5:10"}));
  EXPECT_EQ(e.sheets[0].cells.size(), 1u);
}

TEST(ExportWalk, DefinedNames) {
  Book b;
  b.add("A");
  b.add("Hidden");
  b.origins.inserted[1] = 0;  // visibility unknown: excluded as hidden
  // The fields are name, formula, scope sheet and hidden flag. Local belongs to sheet 1, which is
  // excluded, and Far to a sheet index that does not exist.
  b.model.defined_names = {{"One", "1", std::nullopt, false},
                           {"Secret", "2", std::nullopt, true},
                           {"Local", "3", 1, false},
                           {"Far", "4", 7, false}};
  XlsxStructuredContent c = b.content();
  ASSERT_EQ(c.definedNames.size(), 2u);
  EXPECT_EQ(c.definedNames[0].id, "n0");
  // An id is the name's position in the full list, so names that are left out leave gaps and the
  // ids do not depend on the options.
  EXPECT_EQ(c.definedNames[1].id, "n3");
  EXPECT_FALSE(c.definedNames[1].localSheet);  // its scope sheet lies outside the workbook
  // Secret and Local are each counted under their own reason, and the notices on names come before
  // those on sheets.
  EXPECT_EQ(messages(c),
            (std::vector<std::string>{
                "Hidden defined names are excluded (1); set includeHiddenNames to list them.",
                "Defined names scoped to excluded hidden sheets are excluded (1).",
                "The sheet's visibility is unavailable or not a known state, so it is excluded as hidden; set "
                "includeHiddenSheets to export it."}));
  EXPECT_EQ(c.diagnostics[2].severity, XlsxDiagnosticSeverity::Warning);
  XlsxExportOptions o;
  o.includeHiddenSheets = true;
  o.includeHiddenNames = true;
  XlsxStructuredContent all = b.content(o);
  EXPECT_EQ(all.definedNames.size(), 4u);
  EXPECT_EQ(all.definedNames[2].localSheet, (XlsxSheetIdentity{"sheet:1", 1, "Hidden"}));
  EXPECT_EQ(all.sheets[1].visibility, XlsxSheetVisibility::Unknown);
  o.includeDefinedNames = false;
  // Switching names off replaces the separate reasons with one count of all four.
  EXPECT_EQ(messages(b.content(o)),
            (std::vector<std::string>{"Defined names are excluded (4); set includeDefinedNames to list them."}));
}

TEST(ExportWalk, CellValuesStatesAndMerges) {
  Book b;
  Sheet& a = b.add("A");
  set(a, "A1", CellValue::number(INFINITY));
  set(a, "B1", CellValue::number(NAN));
  set(a, "C1", CellValue::number(0.5), "1/2");
  set(a, "D1", CellValue::error(ErrorCode::NA), "NA()");
  set(a, "B3", CellValue::text("in merge"));
  set(a, "C4", CellValue::text("below"));
  set(a, "E5", CellValue::boolean(true));
  a.merges = {range("A3:B4")};
  // Row 0, column 3 is D1. The cycle from the last calculation takes precedence over the stored
  // error value, while C1, which has no such entry, is only unverified.
  b.last.cycles.push_back({0, CellRef{0, 3, false, false}});
  XlsxStructuredContent c = b.content();
  const auto& cells = c.sheets[0].cells;
  // Cells come out row by row and left to right: A1 to D1 are 0 to 3, then B3, C4 and E5.
  ASSERT_EQ(cells.size(), 7u);
  EXPECT_EQ(cells[0].value, XlsxExportValue::unavailable("non-finite number"));
  EXPECT_EQ(cells[1].value, XlsxExportValue::unavailable("non-finite number"));
  EXPECT_EQ(cells[2].formulaResult, XlsxFormulaResult::Unverified);
  EXPECT_EQ(cells[2].formula, "1/2");
  EXPECT_EQ(cells[3].formulaResult, XlsxFormulaResult::Cycle);
  EXPECT_EQ(cells[4].merge, (XlsxCellMerge{"A3:B4", false}));  // the origin A3 is not stored
  // C4 shares a row with the merge A3:B4 but lies one column to its right.
  EXPECT_FALSE(cells[5].merge);
  EXPECT_EQ(cells[6].displayText, "TRUE");
  EXPECT_EQ(cells[6].id, "s0!E5");
  // Each notice appears once per sheet: A1 and B1 both hold values that are not finite, yet there
  // is a single message, anchored at the first of them.
  EXPECT_EQ(messages(c), (std::vector<std::string>{
                             "This cell holds a value JSON cannot carry.",
                             "Formula results on this sheet are the stored values; the export does not recalculate "
                             "or verify them.",
                             "The last calculation left this formula in a circular reference or at an evaluation "
                             "limit; each cell's formulaResult says which."}));
  EXPECT_EQ(c.diagnostics[0].anchor, cells[0].anchor);

  Book f;
  Sheet& s = f.add("F");
  f.model.styles.num_fmts.push_back({164, "# ?/?"});
  // A cell's style is an index into cell_xfs. Entry 0 has no number format, entry 1 uses the
  // custom code 164 defined above, and entry 2 uses the built-in code 14, which has to be looked
  // up because the workbook does not store it.
  f.model.styles.cell_xfs.push_back(CellFormat{});
  f.model.styles.cell_xfs.push_back(CellFormat{std::nullopt, std::nullopt, std::nullopt, uint16_t{164}, std::nullopt, {}});
  f.model.styles.cell_xfs.push_back(CellFormat{std::nullopt, std::nullopt, std::nullopt, uint16_t{14}, std::nullopt, {}});
  Cell frac;
  frac.value = CellValue::number(0.25);
  frac.style = 1;
  s.set_cell(0, 0, frac);
  Cell date = frac;
  date.style = 2;
  s.set_cell(0, 1, date);
  XlsxStructuredContent d = f.content();
  EXPECT_EQ(d.sheets[0].cells[0].numberFormat, "# ?/?");
  EXPECT_EQ(d.sheets[0].cells[1].numberFormat, numfmt::builtin_format_code(14));
  // The # prints nothing for a whole part of zero, but the space after it stays, so 0.25 shows as
  // a space and 1/4.
  EXPECT_EQ(d.sheets[0].cells[0].displayText, " 1/4");
  EXPECT_EQ(messages(d), std::vector<std::string>{});
}

TEST(ExportWalk, CellBudgetsStopExactly) {
  Book b;
  Sheet& a = b.add("A");
  for (std::string_view at : {"A1", "B1", "A2"}) set(a, at, CellValue::number(1));
  XlsxExportOptions o;
  // A limit equal to the number of cells is not a truncation; the export is marked only when a
  // cell had to be left out.
  o.maxCells = 3;
  XlsxStructuredContent all = b.content(o);
  EXPECT_FALSE(all.truncated);
  EXPECT_EQ(all.sheets[0].cells.size(), 3u);
  o.maxCells = 1;
  XlsxStructuredContent one = b.content(o);
  EXPECT_TRUE(one.truncated);
  // Both the sheet where the export stopped and the content as a whole are marked, and the last
  // diagnostic names the last cell that was written.
  EXPECT_TRUE(one.sheets[0].truncated);
  EXPECT_EQ(one.sheets[0].cells.size(), 1u);
  EXPECT_EQ(one.diagnostics.back().message,
            "Export stopped at the maxCells limit after cell A1; nothing after that point, including later sheets, is "
            "covered.");

  // Byte budgets: whatever the budget, the text fits it and the next record would not have.
  for (int i = 0; i < 200; ++i) set(a, "C" + std::to_string(i + 1), CellValue::text(std::string(i % 7, 'y')));
  b.add("Second");
  // Steps of 97 bytes try 114 budgets from 1024 to 11985, and the texts in column C vary from 0 to
  // 6 characters, so the cut falls at many different points within a record. A measure that is
  // short by one byte would show up as text over its budget.
  for (uint32_t budget = 1024; budget < 12000; budget += 97) {
    XlsxExportOptions bo;
    bo.maxBytes = budget;
    auto r = b.walk(bo);
    ASSERT_TRUE(r.ok()) << budget;
    const std::string text = structured::compact_text(*r);
    EXPECT_LE(text.size(), budget);
    // Once the budget holds the whole workbook there is no truncation notice to look for.
    if (!r->truncated) continue;
    EXPECT_EQ(r->diagnostics.back().code, XlsxDiagnosticCode::Truncated);
    // Only the start is compared, since the rest names the place where the export stopped.
    EXPECT_EQ(r->diagnostics.back().message.substr(0, 34), "Export stopped at the maxBytes lim");
  }
}

TEST(ExportWalk, TheDiagnosticLimit) {
  Book b;
  // Each sheet has an unknown visibility and so yields one diagnostic, one sheet more than the
  // limit of 10000 allows.
  for (int i = 0; i < 10001; ++i) {
    b.add("S" + std::to_string(i));
    b.origins.inserted[i] = 0;
  }
  XlsxExportOptions o;
  // The byte budget is raised to its maximum so that the diagnostic limit is reached first.
  o.maxBytes = 16777216;
  XlsxStructuredContent c = b.content(o);
  EXPECT_TRUE(c.sheets.empty());
  // 10000 notices plus the final one saying the export stopped, which is added on top of the
  // limit.
  ASSERT_EQ(c.diagnostics.size(), 10001u);
  EXPECT_EQ(c.diagnostics.back().message,
            "Export stopped at the diagnostic limit at this sheet; nothing after that point, including later sheets, "
            "is covered.");
}

TEST(ExportWalk, ObjectsFromChartFramesWithoutAPackage) {
  Book b;
  Sheet& a = b.add("A");
  set(a, "A1", CellValue::number(1));
  ChartFrame f;
  f.part = "xl/charts/chart1.xml";
  f.drawing = "xl/drawings/drawing1.xml";
  // The first and third numbers of a corner are its column and row, counted from zero: 2 and 3
  // give C4, 5 and 9 give F10.
  f.anchor = ChartAnchor::two_cell({5, 0, 9, 0}, {2, 0, 3, 0}, AnchorEditAs::TwoCell);
  a.chart_frames.push_back(f);
  // The same frame is added again with a position in absolute units, which has no cells to anchor
  // to; the object is still listed, only without an anchor.
  f.anchor = ChartAnchor::absolute({0, 0}, {10, 10});
  a.chart_frames.push_back(f);
  XlsxStructuredContent c = b.content();
  const auto& objects = c.sheets[0].objects;
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].id, "s0:o0");
  EXPECT_EQ(objects[0].kind, XlsxObjectKind::Chart);
  EXPECT_EQ(objects[0].anchor, XlsxAnchor::range({"sheet:0", 0, "A"}, "C4:F10"));
  EXPECT_EQ(objects[0].part, "xl/charts/chart1.xml");
  EXPECT_FALSE(objects[0].source);
  EXPECT_FALSE(objects[1].anchor);
  EXPECT_EQ(messages(c)[0],
            "Drawing objects on this sheet are exported as placeholders without chart data, image bytes or shape "
            "text.");
  XlsxExportOptions o;
  // The chart at C4:F10 does not touch A1, so the narrower scope drops it.
  o.scope = std::vector<XlsxExportScope>{{0, "A1"}};
  EXPECT_EQ(b.content(o).sheets[0].objects.size(), 1u);  // the absolute one has no anchor and passes
}

// White space around the word is ignored but case is not: capitals, on and yes are refused, as is
// any number other than 0 and 1.
TEST(ExportWalk, XmlBooleans) {
  for (std::string_view t : {"true", "1", " true ", "\t1\n"}) EXPECT_EQ(xml_boolean(t), true) << t;
  for (std::string_view t : {"false", "0"}) EXPECT_EQ(xml_boolean(t), false) << t;
  for (std::string_view t : {"", "TRUE", "on", "yes", "2"}) EXPECT_FALSE(xml_boolean(t)) << t;
}

}  // namespace
}  // namespace qx::walk

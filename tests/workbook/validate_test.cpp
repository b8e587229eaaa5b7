/*
 * Runs the workbook validator on small models built in memory and compares its answer with an
 * expected message, error kind or second opinion. Cases start from a fresh valid model, change it
 * at the spot under test, and turn the result into a string that is empty for a pass. One table
 * covers limits and the order in which faults are reported; further tests cover error kinds, chart
 * paths and a bare hyperlink list. The last two need no expected texts: random merge lists are
 * judged by a plain pairwise rule, and the check of written places is held against the check of
 * the whole model.
 */
#include "workbook/validate.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "model/workbook.h"

namespace qx {
namespace {

// Takes the value without looking at the parse result, so pass only literals known to be good A1
// text. Ranges that are inverted or off the grid are built from numbers instead.
CellRange range(const char* a1) { return CellRange::parse_a1(a1).value(); }

// Drawing and anchor index are parameters because that pair must be unique within a sheet. The
// part path is the same for all charts made here, and models with several such charts still pass,
// so a shared part is no fault.
ChartFrame frame(std::string drawing, uint64_t anchor_index) {
  ChartFrame f;
  f.part = "xl/charts/chart1.xml";
  f.drawing = std::move(drawing);
  f.anchorIndex = anchor_index;
  // In an anchor corner the first number is the column and the third the row: the off-grid cases
  // put 16384 in the first place and 1048576 in the third. This chart runs from column 1, row 1 to
  // column 5, row 10, counted from zero.
  f.anchor = ChartAnchor::two_cell({1, 0, 1, 0}, {5, 0, 10, 0}, AnchorEditAs::TwoCell);
  // One reference has to be present, since cases overwrite refs[0] or copy it up to the limit of
  // 16384.
  f.refs = {{ChartRefKind::Values, "Sheet1!$A$1:$A$3"}};
  return f;
}

// Two sheets that pass every check, each with the records the checks look at.
WorkbookModel valid_model() {
  WorkbookModel m;
  for (const char* name : {"Sheet1", "Data"}) {
    Sheet s = Sheet::empty(name);
    // Cells are addressed by row, then column, from zero. The three calls fill A1, B1 and A2, and
    // later cases reach A1 as {0, 0} and the formula cell B1 as {0, 1}.
    s.set_cell(0, 0, Cell{std::nullopt, CellValue::number(1), std::nullopt});
    s.set_cell(0, 1, Cell{std::string("A1*2"), CellValue::number(2), std::nullopt});
    s.set_cell(1, 0, Cell{std::nullopt, CellValue::text("x"), std::nullopt});
    // The link has an external target and no location, so resetting external_target alone leaves
    // it without a destination. The case that puts a freeze pane fault before a hyperlink fault
    // depends on this.
    s.hyperlinks.push_back({range("C1"), "https://example.com", std::nullopt, std::nullopt, std::nullopt});
    // Cases that append a merge rely on this one: adding F2 overlaps E1:F2 and gives a fault on
    // the first sheet.
    s.merges = {range("E1:F2")};
    // Both sheets use the same drawing path and anchor index 0. As the unchanged model passes, the
    // anchor must be unique per sheet and not per workbook.
    s.chart_frames = {frame("xl/drawings/drawing1.xml", 0)};
    // Size keys count from zero, so these are column C and row 4. Messages count from one: a bad
    // width under key 0 is reported as column 1.
    s.column_widths[2] = 12;
    s.row_heights[3] = 20;
    m.sheets.push_back(std::move(s));
  }
  // The name has no sheet scope. With two sheets a scope of 1 is the last valid one, and 2 is
  // refused.
  m.defined_names.push_back({"Total", "Sheet1!$A$1", std::nullopt, false});
  return m;
}

// The reference points into the sheets vector, so it holds only while no sheet is added or
// removed.
Sheet& first(WorkbookModel& m) { return m.sheets[0]; }
// Without formula and style, the text itself is the only thing in the cell that can fail.
Cell text_cell(std::string t) { return Cell{std::nullopt, CellValue::text(std::move(t)), std::nullopt}; }
// Builds texts whose byte length exceeds their character count. The euro sign takes 3 bytes, so
// 32767 of them make 98301 bytes and still pass, which shows that the text limit counts
// characters; 31 two-byte letters do the same for sheet names.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The message of validate_model, "" when the model passes.
std::string outcome(const WorkbookModel& m) {
  // A passing model and an error with an empty text would look alike here, so the method relies on
  // errors having a message.
  auto r = workbook::validate_model(m);
  return r ? std::string() : engine_error::display(r.error());
}

struct Case {
  const char* what;
  // A std::function rather than a plain function pointer, because some cases capture the NaN or
  // infinity defined in the test.
  std::function<void(WorkbookModel&)> change;
  std::string message;  // "" for a model that passes
};

// Limits mostly come in pairs, the last accepted value and the first refused one. Some cases plant
// two faults to pin the order of the checks: missing sheets before names, an empty drawing before
// the size of its chart, the freeze pane before hyperlinks, charts before the sheet name, the name
// before cells, and the first sheet before the second. Moving a check in the validator can
// therefore break a case although each check still works alone.
TEST(ValidateModel, OneFaultPerModel) {
  // NaN compares false with both bounds, so a size check that only asks for below zero or above
  // the limit would let it through. The NaN width case guards against that.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The grid has 1048576 rows and 16384 columns, so the last indices are 1048575 and 16383; cell
  // errors print the index plus one, as in row 1048577 for index 1048576. An invalid sheet name is
  // printed in quotes with escapes, a duplicate one raw. Style 0 passes even with no formats,
  // while with three formats 2 is the last valid index. A height of -0.0 passes because it is not
  // below zero.
  const std::vector<Case> cases = {
      {"valid, the same drawing anchor on two sheets", [](WorkbookModel&) {}, ""},
      {"no sheets, faulty names", [](WorkbookModel& m) { m.sheets.clear(); m.defined_names[0].local_sheet = 9; },
       "workbook has no sheets"},
      {"name scope past the sheets", [](WorkbookModel& m) { m.defined_names[0].local_sheet = 2; },
       "defined name Total has an invalid sheet scope"},
      {"name scope last sheet", [](WorkbookModel& m) { m.defined_names[0].local_sheet = 1; }, ""},
      {"name formula at limit", [](WorkbookModel& m) { m.defined_names[0].formula = std::string(32768, '1'); }, ""},
      {"name formula over limit", [](WorkbookModel& m) { m.defined_names[0].formula = std::string(32769, '1'); },
       "defined name Total has a formula above the length limit"},
      // Freeze panes.
      {"all rows frozen", [](WorkbookModel& m) { first(m).freeze_pane = FreezePane{1048576, 16384, {0, 0}}; }, ""},
      {"freeze top row off grid", [](WorkbookModel& m) { first(m).freeze_pane = FreezePane{1, 0, {1048576, 0}}; },
       "sheet Sheet1 has an invalid freeze pane"},
      {"freeze columns over grid", [](WorkbookModel& m) { first(m).freeze_pane = FreezePane{0, 16385, {0, 0}}; },
       "sheet Sheet1 has an invalid freeze pane"},
      // Hyperlinks.
      {"link with location only",
       [](WorkbookModel& m) { first(m).hyperlinks[0] = {range("A1"), std::nullopt, "Data!A1", std::nullopt, std::nullopt}; }, ""},
      {"link without destination",
       [](WorkbookModel& m) { first(m).hyperlinks[0] = {range("A1"), "", std::nullopt, "tip", std::nullopt}; },
       "hyperlink must have a destination"},
      {"link tooltip too long", [](WorkbookModel& m) { first(m).hyperlinks[0].tooltip = std::string(32768, 't'); },
       "hyperlink field exceeds its length limit"},
      {"link display at limit", [](WorkbookModel& m) { first(m).hyperlinks[0].display = std::string(32767, 't'); }, ""},
      {"link inverted", [](WorkbookModel& m) { first(m).hyperlinks[0].range = {{3, 3}, {1, 1}}; },
       "range start must be above and left of range end"},
      {"link end off grid", [](WorkbookModel& m) { first(m).hyperlinks[0].range = {{0, 0}, {1048576, 0}}; },
       "cell row 1048577, column 1 is out of range"},
      {"too many links",
       [](WorkbookModel& m) { first(m).hyperlinks.assign(65537, first(m).hyperlinks[0]); },
       "sheet contains too many hyperlinks"},
      {"most links", [](WorkbookModel& m) { first(m).hyperlinks.assign(65536, first(m).hyperlinks[0]); }, ""},
      // Charts.
      {"too many charts",
       [](WorkbookModel& m) {
         // The sheet already has one chart with anchor index 0, so the 4096 added ones bring it to
         // 4097.
         auto& f = first(m).chart_frames;
         // The modulo keeps indices at 4095 or less, so none is out of range. The last round gives
         // 4096 % 4096 = 0, which repeats the first chart's anchor; the expected message thus also
         // shows that the count is checked before duplicates.
         for (uint64_t i = 1; i <= 4096; ++i) f.push_back(frame("xl/drawings/drawing1.xml", i % 4096));
       },
       "sheet contains too many charts"},
      {"empty drawing before size",
       [](WorkbookModel& m) { auto& f = first(m).chart_frames[0]; f.drawing = ""; f.part = std::string(40000, 'p'); },
       "chart must name its part and drawing"},
      {"most refs", [](WorkbookModel& m) { auto& f = first(m).chart_frames[0]; f.refs.assign(16384, f.refs[0]); }, ""},
      {"too many refs", [](WorkbookModel& m) { auto& f = first(m).chart_frames[0]; f.refs.assign(16385, f.refs[0]); },
       "chart exceeds the supported size"},
      {"path too long", [](WorkbookModel& m) { first(m).chart_frames[0].part = "xl/" + std::string(32765, 'c'); },
       "chart exceeds the supported size"},
      {"longest path", [](WorkbookModel& m) { first(m).chart_frames[0].part = "xl/" + std::string(32764, 'c'); }, ""},
      {"anchor index limit", [](WorkbookModel& m) { first(m).chart_frames[0].anchorIndex = 4095; }, ""},
      {"anchor index over", [](WorkbookModel& m) { first(m).chart_frames[0].anchorIndex = 4096; },
       "chart anchor index is out of range"},
      {"same anchor twice",
       [](WorkbookModel& m) { first(m).chart_frames.push_back(frame("xl/drawings/drawing1.xml", 0)); },
       "two charts claim the same drawing anchor"},
      {"same anchor on another drawing",
       [](WorkbookModel& m) { first(m).chart_frames.push_back(frame("xl/drawings/drawing2.xml", 0)); }, ""},
      {"two-cell anchor off grid",
       [](WorkbookModel& m) { first(m).chart_frames[0].anchor = ChartAnchor::two_cell({0, 0, 0, 0}, {1, 0, 1048576, 0}, AnchorEditAs::OneCell); },
       "chart anchor is off the sheet grid"},
      {"one-cell anchor off grid",
       [](WorkbookModel& m) { first(m).chart_frames[0].anchor = ChartAnchor::one_cell({16384, 0, 0, 0}, {10, 10}); },
       "chart anchor is off the sheet grid"},
      {"absolute anchor", [](WorkbookModel& m) { first(m).chart_frames[0].anchor = ChartAnchor::absolute({-5, 1 << 30}, {0, 0}); }, ""},
      {"ref with tab and line ends", [](WorkbookModel& m) { first(m).chart_frames[0].refs[0].formula = "A1\t\n\r"; }, ""},
      {"ref with U+0001", [](WorkbookModel& m) { first(m).chart_frames[0].refs[0].formula = "A\x01"; },
       "chart reference contains a character xml cannot carry"},
      {"ref with U+FFFF", [](WorkbookModel& m) { first(m).chart_frames[0].refs[0].formula = "A\xEF\xBF\xBF"; },
       "chart reference contains a character xml cannot carry"},
      {"ref with U+FFFD", [](WorkbookModel& m) { first(m).chart_frames[0].refs[0].formula = "A\xEF\xBF\xBD"; }, ""},
      {"ref too long", [](WorkbookModel& m) { first(m).chart_frames[0].refs[0].formula = std::string(32768, 'A'); },
       "chart reference exceeds the supported length"},
      // Sheet names.
      {"31 characters", [](WorkbookModel& m) { first(m).name = std::string(31, 'n'); }, ""},
      {"32 characters", [](WorkbookModel& m) { first(m).name = std::string(32, 'n'); },
       "invalid sheet name: \"" + std::string(32, 'n') + "\""},
      {"31 two-byte characters", [](WorkbookModel& m) { first(m).name = repeat("\xC3\xA9", 31); }, ""},
      {"apostrophe inside", [](WorkbookModel& m) { first(m).name = "Bob's"; }, ""},
      {"apostrophe first", [](WorkbookModel& m) { first(m).name = "'Bob"; }, "invalid sheet name: \"'Bob\""},
      {"apostrophe last", [](WorkbookModel& m) { first(m).name = "Bob'"; }, "invalid sheet name: \"Bob'\""},
      {"empty name", [](WorkbookModel& m) { first(m).name = ""; }, "invalid sheet name: \"\""},
      {"bracket and quote", [](WorkbookModel& m) { first(m).name = "a\"[b"; }, "invalid sheet name: \"a\\\"[b\""},
      {"tab", [](WorkbookModel& m) { first(m).name = "a\tb/"; }, "invalid sheet name: \"a\\tb/\""},
      {"duplicate after folding", [](WorkbookModel& m) { m.sheets[1].name = "SHEET1"; }, "duplicate sheet name: SHEET1"},
      {"duplicate non-ASCII", [](WorkbookModel& m) { first(m).name = "\xC3\x84rger"; m.sheets[1].name = "\xC3\xA4RGER"; },
       "duplicate sheet name: \xC3\xA4RGER"},
      // KELVIN SIGN lower-cases to an ASCII k.
      {"Kelvin sign folds to k", [](WorkbookModel& m) { first(m).name = "k1"; m.sheets[1].name = "\xE2\x84\xAA" "1"; },
       "duplicate sheet name: \xE2\x84\xAA" "1"},
      // Cells.
      {"cell row off grid", [](WorkbookModel& m) { first(m).cells[{1048576, 0}] = text_cell("x"); },
       "cell row 1048577, column 1 is out of range"},
      {"cell column off grid", [](WorkbookModel& m) { first(m).cells[{0, 16384}] = text_cell("x"); },
       "cell row 1, column 16385 is out of range"},
      {"NaN", [nan](WorkbookModel& m) { first(m).cells[{0, 0}].value = CellValue::number(nan); },
       "workbook contains a non-finite cell number"},
      {"infinity", [inf](WorkbookModel& m) { first(m).cells[{0, 0}].value = CellValue::number(-inf); },
       "workbook contains a non-finite cell number"},
      {"text of 32767 characters", [](WorkbookModel& m) { first(m).cells[{0, 0}] = text_cell(repeat("\xE2\x82\xAC", 32767)); }, ""},
      {"text of 32768 characters", [](WorkbookModel& m) { first(m).cells[{0, 0}] = text_cell(std::string(32768, 'a')); },
       "workbook contains cell text above Excel's length limit"},
      {"formula at limit", [](WorkbookModel& m) { first(m).cells[{0, 1}].formula = std::string(32768, '1'); }, ""},
      {"formula over limit", [](WorkbookModel& m) { first(m).cells[{0, 1}].formula = std::string(32769, '1'); },
       "workbook contains a formula above the length limit"},
      {"style 0 without formats", [](WorkbookModel& m) { first(m).cells[{0, 0}].style = 0; }, ""},
      {"style 1 without formats", [](WorkbookModel& m) { first(m).cells[{0, 0}].style = 1; },
       "workbook contains an invalid cell style index"},
      {"style within formats",
       [](WorkbookModel& m) { m.styles.cell_xfs.resize(3); first(m).cells[{0, 0}].style = 2; }, ""},
      {"style past formats",
       [](WorkbookModel& m) { m.styles.cell_xfs.resize(3); first(m).cells[{0, 0}].style = 3; },
       "workbook contains an invalid cell style index"},
      // Sizes.
      {"widest and tallest",
       [](WorkbookModel& m) { first(m).column_widths[16383] = 255; first(m).row_heights[1048575] = 409.5; first(m).row_heights[0] = -0.0; }, ""},
      {"width over", [](WorkbookModel& m) { first(m).column_widths[0] = 255.0001; }, "workbook contains an invalid column width: column 1 of sheet \"Sheet1\""},
      {"width negative", [](WorkbookModel& m) { first(m).column_widths[0] = -1; }, "workbook contains an invalid column width: column 1 of sheet \"Sheet1\""},
      {"width NaN", [nan](WorkbookModel& m) { first(m).column_widths[0] = nan; }, "workbook contains an invalid column width: column 1 of sheet \"Sheet1\""},
      {"width column off grid", [](WorkbookModel& m) { first(m).column_widths[16384] = 1; }, "workbook contains an invalid column width: column 16385 of sheet \"Sheet1\""},
      {"height over", [](WorkbookModel& m) { first(m).row_heights[0] = 409.6; }, "workbook contains an invalid row height: row 1 of sheet \"Sheet1\""},
      {"height infinite", [inf](WorkbookModel& m) { first(m).row_heights[0] = inf; }, "workbook contains an invalid row height: row 1 of sheet \"Sheet1\""},
      // Merges.
      {"merges overlap", [](WorkbookModel& m) { first(m).merges = {range("A1:B2"), range("B2:C3")}; },
       "workbook contains overlapping merged ranges"},
      {"merges side by side", [](WorkbookModel& m) { first(m).merges = {range("A1:B2"), range("C1:D2")}; }, ""},
      {"merge inverted", [](WorkbookModel& m) { first(m).merges = {{{1, 1}, {0, 0}}}; },
       "range start must be above and left of range end"},
      {"merge start off grid", [](WorkbookModel& m) { first(m).merges = {{{1048576, 0}, {1048577, 0}}}; },
       "cell row 1048577, column 1 is out of range"},
      {"merge end off grid", [](WorkbookModel& m) { first(m).merges = {{{0, 0}, {0, 16384}}}; },
       "cell row 1, column 16385 is out of range"},
      {"overlap before the later merge's fault", [](WorkbookModel& m) { first(m).merges = {range("A1:B2"), {{0, 0}, {0, 16384}}}; },
       "workbook contains overlapping merged ranges"},
      {"fault of a merge before the overlap", [](WorkbookModel& m) { first(m).merges = {{{2, 2}, {0, 0}}, range("A1:B2"), range("B1")}; },
       "range start must be above and left of range end"},
      // Order within a sheet and across sheets.
      {"freeze before hyperlinks",
       [](WorkbookModel& m) { first(m).hyperlinks[0].external_target.reset(); first(m).freeze_pane = FreezePane{0, 0, {0, 16384}}; },
       "sheet Sheet1 has an invalid freeze pane"},
      {"charts before the name", [](WorkbookModel& m) { first(m).name = "a:b"; first(m).chart_frames[0].anchorIndex = 5000; },
       "chart anchor index is out of range"},
      {"name before cells", [](WorkbookModel& m) { first(m).name = "a:b"; first(m).cells[{0, 0}].style = 7; },
       "invalid sheet name: \"a:b\""},
      {"first sheet's fault first",
       [](WorkbookModel& m) { m.sheets[1].name = "?"; first(m).merges.push_back(range("F2")); },
       "workbook contains overlapping merged ranges"},
  };
  for (const Case& c : cases) {
    // A new model per case keeps one change from reaching the next case.
    WorkbookModel m = valid_model();
    c.change(m);
    // The whole message must match, and a mismatch does not stop the loop, so one run lists all
    // failing cases by their description.
    EXPECT_EQ(outcome(m), c.message) << c.what;
  }
}

// The table above compares texts only; code that branches on the error kind needs the kind itself
// pinned.
TEST(ValidateModel, KindsOfTheFaults) {
  WorkbookModel m = valid_model();
  m.sheets.clear();
  EXPECT_EQ(workbook::validate_model(m).error().kind(), EngineErrorKind::NoSheets);
  m = valid_model();
  // The list is replaced, so this is the sheet's only merge and no overlap can be reported first.
  // Its start is on the grid and its end is not.
  m.sheets[1].merges = {{{0, 0}, {2000000, 3}}};
  auto r = workbook::validate_model(m);
  ASSERT_FALSE(r);
  // Must stop the test on another kind, because std::get throws when the variant holds a different
  // alternative.
  ASSERT_EQ(r.error().kind(), EngineErrorKind::CellOutOfRange);
  // The error keeps the address counted from zero, row 2000000 and column 3; only the displayed
  // text adds one.
  EXPECT_EQ(std::get<EngineError::CellOutOfRange>(r.error().v).cell, (CellRef{2000000, 3, false, false}));
  m = valid_model();
  m.sheets[1].name = "Sheet1";
  EXPECT_EQ(workbook::validate_model(m).error().kind(), EngineErrorKind::InvalidOperation);
}

// Part and drawing follow the same path rule, so the refused paths are tried in both fields.
TEST(ValidateModel, ChartPartPaths) {
  // Refused are a leading slash, backslashes, empty segments (a double or trailing slash),
  // segments that are exactly one or two dots, control characters including U+007F and U+0085, and
  // the characters < > and the double quote.
  const char* refused[] = {"/xl/charts/chart1.xml", "xl\\charts\\chart1.xml", "xl//charts/chart1.xml", "xl/charts/",
                           "xl/charts/../chart1.xml", "./chart1.xml", "xl/charts/a\tb.xml", "xl/\x7F.xml",
                           "xl/\xC2\x85.xml", "xl/charts/<1>.xml", "xl/\"c\".xml", "xl/c>.xml", ".."};
  for (const char* path : refused) {
    for (bool drawing : {false, true}) {
      WorkbookModel m = valid_model();
      (drawing ? first(m).chart_frames[0].drawing : first(m).chart_frames[0].part) = path;
      // The path appears in the message as it is, without escapes, so the tab and control
      // characters can be compared by plain concatenation.
      EXPECT_EQ(outcome(m), std::string("chart names ") + path + ", which is not a package part path") << path;
    }
  }
  // Near misses that must pass: no folder, a space, a folder name starting with a dot, U+00A0,
  // which lies just past the control characters, and a file name starting with three dots. Dots
  // are refused only when they make up the whole segment.
  for (const char* path : {"chart1.xml", "xl/charts/chart 1.xml", "xl/.hidden/c.xml", "xl/\xC2\xA0.xml", "xl/...xml"}) {
    WorkbookModel m = valid_model();
    first(m).chart_frames[0].part = path;
    EXPECT_EQ(outcome(m), "") << path;
  }
}

TEST(CheckHyperlinks, FirstFaultOfTheList) {
  // The first link passes on its location alone. The second has an empty location, which counts as
  // none. The third has an over-long field, whose message would show up if lengths were checked
  // over the whole list first.
  std::vector<Hyperlink> links = {{range("A1:B2"), std::nullopt, "Sheet1!A1", std::nullopt, std::nullopt},
                                  {range("C3"), std::nullopt, "", std::nullopt, std::nullopt},
                                  {range("D4"), std::nullopt, std::nullopt, std::string(40000, 'x'), std::nullopt}};
  auto r = workbook::check_hyperlinks(links);
  ASSERT_FALSE(r);
  EXPECT_EQ(engine_error::display(r.error()), "hyperlink must have a destination");
  // An empty list is valid.
  EXPECT_TRUE(workbook::check_hyperlinks({}));
}

// The merge rule as stated: every merge's own checks, then a comparison with every later merge.
std::string pairwise_merge_outcome(const std::vector<CellRange>& merges) {
  // List order decides which fault is returned. A merge is checked by itself and then against all
  // later ones before the next merge gets its own check, so an overlap of merges 0 and 5 wins over
  // an inverted merge 3.
  for (size_t i = 0; i < merges.size(); ++i) {
    const CellRange& a = merges[i];
    // This text is not the validator's wording. The generated merges stay on the grid, so the
    // branch is not reached there; lists that leave the grid would need the real message.
    if (a.start.row > 1048575 || a.start.col > 16383 || a.end.row > 1048575 || a.end.col > 16383) return "off grid";
    if (a.start.row > a.end.row || a.start.col > a.end.col) return "range start must be above and left of range end";
    for (size_t j = i + 1; j < merges.size(); ++j) {
      const CellRange& b = merges[j];
      // Ends are inclusive, so A1:B2 and B2:C3 overlap in B2. The later merge has not had its own
      // check yet and may be inverted: with start row 5 and end row 4 it still counts as
      // overlapping a merge over rows 4 to 6 if the columns meet too.
      if (a.end.row >= b.start.row && a.start.row <= b.end.row && a.start.col <= b.end.col && a.end.col >= b.start.col)
        return "workbook contains overlapping merged ranges";
    }
  }
  return "";
}

// Takes rows and columns in alternation, from zero and with inclusive ends. It does not sort the
// corners, which is how the test makes inverted merges.
CellRange rect(uint32_t r0, uint32_t c0, uint32_t r1, uint32_t c1) { return {{r0, c0}, {r1, c1}}; }

TEST(ValidateModel, ManyMergesAgreeWithThePairwiseRule) {
  // The fixed seed makes a failing run come back with the same lists in the same build.
  std::mt19937 rng(99);
  // Gives 0 to n - 1, so n must not be zero.
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int run = 0; run < 400; ++run) {
    // Disjoint merges on a coarse lattice, then maybe one fault: an overlap or an inverted merge.
    std::vector<CellRange> merges;
    const uint32_t count = 40 + pick(200);
    for (uint32_t k = 0; k < count; ++k) {
      // Twenty merges fill one band of the lattice: k = 43 gives r = 43 / 20 * 4 = 8 and c = 3 * 4
      // = 12.
      const uint32_t r = k / 20 * 4, c = k % 20 * 4;
      // A merge spans one to three rows and columns of its four-by-four field, so at least one
      // free row and column remains between neighbours and the lattice has no overlap.
      merges.push_back(rect(r, c, r + pick(3), c + pick(3)));
    }
    // Without the shuffle the list would be sorted by position, and a validator depending on that
    // order would go unnoticed.
    std::shuffle(merges.begin(), merges.end(), rng);
    // Chooses any insertion point, the end included. It is called anew for each insert, because an
    // insert changes the size and can invalidate earlier iterators.
    const auto at = [&] { return merges.begin() + pick(static_cast<uint32_t>(merges.size()) + 1); };
    switch (pick(4)) {
      case 0: {
        // The extra merge may hit a lattice merge or land in free space, so both answers occur.
        const uint32_t r = pick(40), c = pick(80);
        merges.insert(at(), rect(r, c, r + pick(3), c + pick(3)));
        break;
      }
      case 1: {
        // Adding 2 keeps the unsigned subtraction below from wrapping: the smallest r is 2, and 2
        // - 1 - 1 = 0.
        const uint32_t r = pick(40) + 2, c = pick(80) + 2;
        merges.insert(at(), rect(r, c, r - 1 - pick(2), c));
        break;
      }
      case 2: {
        const uint32_t r = pick(40) + 2, c = pick(80) + 2;
        // Inverted by columns this time: the end lies two columns left of the start.
        merges.insert(at(), rect(r, c, r, c - 2));
        // A well-formed merge just below the inverted one, which shares no row with it but may
        // overlap the lattice. The list can then hold two faults, and their order decides the
        // message.
        merges.insert(at(), rect(r + 1, c, r + 2, c + 1));
        break;
      }
      default: break;
    }
    WorkbookModel m = valid_model();
    // Replaces the model's own E1:F2, which would otherwise collide with the lattice.
    first(m).merges = merges;
    EXPECT_EQ(outcome(m), pairwise_merge_outcome(merges)) << "run " << run;
  }
}

// A valid model written at one cell and one size: the check of what was written answers as the
// check of the whole model does.
TEST(ValidateModel, WrittenCellsAndSizesAnswerAsTheWholeCheck) {
  const double inf = std::numeric_limits<double>::infinity();
  // Has no expected message, since the check of the whole model supplies it.
  struct Write {
    const char* what;
    std::function<void(WorkbookModel&)> change;
  };
  const std::vector<Write> writes = {
      {"valid number", [](WorkbookModel& m) { m.sheets[1].set_cell(4, 3, Cell{std::nullopt, CellValue::number(7), std::nullopt}); }},
      {"non-finite number", [&](WorkbookModel& m) { m.sheets[1].set_cell(4, 3, Cell{std::nullopt, CellValue::number(inf), std::nullopt}); }},
      {"text over the limit", [](WorkbookModel& m) { m.sheets[1].set_cell(4, 3, text_cell(std::string(32768, 'x'))); }},
      {"text at the limit", [](WorkbookModel& m) { m.sheets[1].set_cell(4, 3, text_cell(repeat("\xC3\xA9", 32767))); }},
      {"formula over the limit",
       [](WorkbookModel& m) { m.sheets[1].set_cell(4, 3, Cell{std::string(32769, '1'), CellValue::number(1), std::nullopt}); }},
      {"style past the formats", [](WorkbookModel& m) { m.sheets[1].set_cell(4, 3, Cell{std::nullopt, CellValue::number(1), 1}); }},
      {"width over the limit", [](WorkbookModel& m) { m.sheets[1].column_widths[9] = 255.5; }},
      {"width at the limit", [](WorkbookModel& m) { m.sheets[1].column_widths[9] = 255; }},
      {"negative height", [](WorkbookModel& m) { m.sheets[1].row_heights[9] = -1; }},
      {"height over the limit", [](WorkbookModel& m) { m.sheets[1].row_heights[9] = 410; }},
      {"height removed", [](WorkbookModel& m) { m.sheets[1].row_heights.erase(9); }},
  };
  // The one written cell is D5 on the second sheet, matching set_cell(4, 3) above. Using sheet 1
  // rather than 0 shows that the sheet in the address is respected.
  const std::vector<CellAddress> cells = {{1, CellRef{4, 3}}};
  // The flag tells columns from rows, so both sizes at index 9 are listed. All places are passed
  // for all writes, so the check must also accept places where the model holds nothing, as when
  // the height is removed.
  const std::vector<workbook::SizeAt> sizes = {{1, false, 9}, {1, true, 9}};
  for (const Write& w : writes) {
    WorkbookModel m = valid_model();
    w.change(m);
    // The two checks can agree only because everything outside the listed places comes from a
    // valid model; a fault elsewhere is not something the listed places lead to.
    auto r = workbook::validate_model_writing(m, cells, sizes);
    EXPECT_EQ(r ? std::string() : engine_error::display(r.error()), outcome(m)) << w.what;
  }
}

}  // namespace
}  // namespace qx

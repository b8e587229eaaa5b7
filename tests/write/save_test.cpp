// The source-preserving save: the sheetData and cols patchers over hand-made sheets, content types, and
// whole saves of hand-made packages.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "model/position_map.h"
#include "source.h"
#include "write/cells.h"
#include "write/prune.h"
#include "write/save.h"
#include "write/patch/sheet_data_patch.h"
#include "zip/deflate.h"

namespace qx::write {
namespace {

using testing::kMain;
using testing::open_source;
using testing::package_of;

// A cell with no formula and no style, which is written as a bare c element holding only its v.
Cell number(double v) { return Cell{{}, CellValue::number(v), std::nullopt}; }

// Opens a one-sheet package whose sheet holds `body`, applies the case's edit and patches the
// case's source element with `patch`.
template <class Case, class Patch>
void expect_patched(const Case& c, const std::string& body, Patch patch) {
  // In these packages the workbook comes first, then its relationships, then the sheets, so index
  // 2 is the first sheet.
  std::vector<PackageEntry> parts = package_of(1);
  parts[2].data = "<worksheet xmlns=\"" + kMain + "\">" + body + "</worksheet>";
  package::SourcePackage source = open_source(parts);
  // This refers into source and is the baseline the patcher compares with. Edits go to the shared
  // copy, so the two differ by just what the case did.
  const Sheet& as_read = source.model.sheets[0];
  Sheet current = as_read.share();
  // The maps start as the unedited grid, rows in first and columns in second. A case that moves
  // rows or columns has to record the move here as well as in the sheet, because the patcher
  // matches source positions to present ones through them.
  PositionMaps maps = PositionMap::sheet_grid();
  c.edit(current, maps);
  // The string table is empty because none of these cases writes a text cell.
  const std::vector<std::string> strings;
  const TextIndex index(strings);
  const read::SharedStringCells cells;
  const StringContext context{strings, index, cells, nullptr};
  auto patched = patch(patch::PatchContext{current, as_read, maps, context}, c.source);
  ASSERT_TRUE(patched.ok()) << patched.error().message();
  EXPECT_EQ(*patched, c.expected);
}

struct PatchCase {
  std::string name;
  std::string source;  // the sheetData element
  // Receives the sheet and the maps together, since a structural edit must change both in step.
  std::function<void(Sheet&, PositionMaps&)> edit;
  std::optional<std::string> expected;  // none: not patchable
};

class SheetDataPatch : public ::testing::TestWithParam<PatchCase> {};

TEST_P(SheetDataPatch, KeepsWhatDidNotChange) {
  const PatchCase& c = GetParam();
  // The same text is read into the baseline sheet and then patched, so the model and the source
  // describe the same rows.
  expect_patched(c, c.source, patch::patch_sheet_data);
}

// Holds things a rewrite from the model would lose: an extension attribute, a comment between
// cells, an extLst inside a cell and the whitespace before rows. Row 2 is missing, so a case can
// add a row between two existing ones.
const std::string kRows =
    "<sheetData>\n <row r=\"1\" spans=\"1:2\" x14ac:dyDescent=\"0.25\"><c r=\"A1\" s=\"0\"><v>1</v></c>"
    "<!-- kept --><c r=\"B1\"><v>2</v><extLst/></c></row>\n <row r=\"3\"><c r=\"A3\"><f>A1+1</f><v>2</v></c></row>"
    "</sheetData>";

// A changed cell is written anew and loses its extLst, while the comment before it stays; a
// cleared cell takes that comment with it. Spans that still cover the row's cells are kept, as 1:2
// is after B1 is cleared; otherwise they are worked out from the cells, so 2:2 over A1 alone
// becomes 1:1. Replacing the master of a shared formula gives the follower its own text: C4+1
// moved down one row is C5+1. Row 5 before row 3 yields no patch, which is a successful result
// without a value.
INSTANTIATE_TEST_SUITE_P(
    Cases, SheetDataPatch,
    ::testing::Values(
        PatchCase{"NothingChanged", kRows, [](Sheet&, PositionMaps&) {}, kRows},
        PatchCase{"ChangedCellAloneWrittenAnew", kRows, [](Sheet& s, PositionMaps&) { s.set_cell(0, 1, number(5)); },
                  "<sheetData>\n <row r=\"1\" spans=\"1:2\" x14ac:dyDescent=\"0.25\"><c r=\"A1\" s=\"0\"><v>1</v></c>"
                  "<!-- kept --><c r=\"B1\"><v>5</v></c></row>\n <row r=\"3\"><c r=\"A3\"><f>A1+1</f><v>2</v></c>"
                  "</row></sheetData>"},
        PatchCase{"ClearedCellLeaves", kRows, [](Sheet& s, PositionMaps&) { s.set_cell(0, 1, Cell{}); },
                  "<sheetData>\n <row r=\"1\" spans=\"1:2\" x14ac:dyDescent=\"0.25\"><c r=\"A1\" s=\"0\"><v>1</v></c>"
                  "</row>\n <row r=\"3\"><c r=\"A3\"><f>A1+1</f><v>2</v></c></row></sheetData>"},
        PatchCase{"NewCellWidensSpansAndNewRowComesFresh", kRows,
                  [](Sheet& s, PositionMaps&) {
                    // Column index 4 is E, outside the row's spans of 1:2, so they become 1:5.
                    s.set_cell(0, 4, number(7));
                    // The source has no row 2, so a fresh one goes right after row 1, ahead of the
                    // whitespace that leads row 3.
                    s.set_cell(1, 0, number(8));
                    // A height set on an existing row adds ht and customHeight to its tag and
                    // leaves its cell as it was.
                    s.row_heights[2] = 20;
                  },
                  "<sheetData>\n <row r=\"1\" spans=\"1:5\" x14ac:dyDescent=\"0.25\"><c r=\"A1\" s=\"0\"><v>1</v></c>"
                  "<!-- kept --><c r=\"B1\"><v>2</v><extLst/></c><c r=\"E1\"><v>7</v></c></row><row r=\"2\"><c "
                  "r=\"A2\"><v>8</v></c></row>\n <row r=\"3\" ht=\"20\" customHeight=\"1\"><c r=\"A3\"><f>A1+1</f>"
                  "<v>2</v></c></row></sheetData>"},
        PatchCase{"RowInsertedAboveMovesAddresses", kRows,
                  [](Sheet& s, PositionMaps& m) {
                    // The cells and the row map move by the same position and count. If only one
                    // moved, source rows would be matched to the wrong cells. Neither call touches
                    // formula text, so row 4 still reads A1+1.
                    s.shift_cells({StructuralEdit::Kind::InsertRows, 0, 1});
                    m.first.insert_positions(0, 1);
                  },
                  "<sheetData>\n <row r=\"2\" spans=\"1:2\" x14ac:dyDescent=\"0.25\"><c r=\"A2\" s=\"0\"><v>1</v></c>"
                  "<!-- kept --><c r=\"B2\"><v>2</v><extLst/></c></row>\n <row r=\"4\"><c r=\"A4\"><f>A1+1</f>"
                  "<v>2</v></c></row></sheetData>"},
        PatchCase{"UnchangedRowsKeptWholeOnlyWhereNothingInThemChanges",
                  "<sheetData><row r=\"1\" spans=\"2:2\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c "
                  "r=\"$A$2\"><v>2</v></c></row><row r=\"3\" spans=\"1:1\" x:spans=\"1:1\" xmlns:x=\"urn:x\"><c "
                  "r=\"B3\"><v>3</v></c></row><row r=\"4\"><c r=\"A4\"><f t=\"shared\" ref=\"A4:A5\" si=\"0\">"
                  "C4+1</f><v>1</v></c></row><row r=\"5\"><c r=\"A5\"><f t=\"shared\" si=\"0\"/><v>1</v></c></row>"
                  "</sheetData>",
                  [](Sheet& s, PositionMaps&) { s.set_cell(3, 0, Cell{"C4+2", CellValue::number(2), std::nullopt}); },
                  "<sheetData><row r=\"1\" spans=\"1:1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\"><c "
                  "r=\"A2\"><v>2</v></c></row><row r=\"3\" spans=\"2:2\" x:spans=\"2:2\" xmlns:x=\"urn:x\"><c "
                  "r=\"B3\"><v>3</v></c></row><row r=\"4\"><c r=\"A4\"><f>C4+2</f><v>2</v></c></row><row "
                  "r=\"5\"><c r=\"A5\"><f>C5+1</f><v>1</v></c></row></sheetData>"},
        PatchCase{"RowsOutOfOrderAreNotPatched", "<sheetData><row r=\"5\"/><row r=\"3\"/></sheetData>",
                  [](Sheet&, PositionMaps&) {}, std::nullopt},
        PatchCase{"SelfClosingSheetDataTakesRows", "<sheetData/>",
                  [](Sheet& s, PositionMaps&) { s.set_cell(1, 1, number(3)); },
                  "<sheetData><row r=\"2\"><c r=\"B2\"><v>3</v></c></row></sheetData>"}),
    [](const auto& info) { return info.param.name; });

// A body long enough to be scanned in stretches on several threads; a comment sends the scan
// through the whole text on one thread. Both give the source with the one edited cell changed.
TEST(SheetDataPatch, LongBodiesGiveTheSameTextInStretchesOrWhole) {
  // The prefixed round puts the main namespace on x: and not on the default, so both scans have to
  // recognise elements under either form.
  for (const std::string prefix : {"", "x:"}) {
    for (const bool comment : {false, true}) {
      std::string rows;
      for (int r = 1; r <= 60000; ++r) {
        const std::string n = std::to_string(r);
        if (comment && r == 30000) rows += "<!-- the middle -->";
        rows += "\n <" + prefix + "row r=\"" + n + "\" spans=\"1:3\"><" + prefix + "c r=\"A" + n + "\"><" + prefix +
                "v>" + n + "</" + prefix + "v></" + prefix + "c><" + prefix + "c r=\"B" + n + "\" s=\"1\"><" + prefix +
                "v>2.5</" + prefix + "v></" + prefix + "c></" + prefix + "row>";
      }
      const std::string data = "<" + prefix + "sheetData>" + rows + "</" + prefix + "sheetData>";
      std::vector<PackageEntry> parts = package_of(1);
      parts[2].data = "<" + prefix + "worksheet xmlns" + (prefix.empty() ? "" : ":x") + "=\"" + kMain + "\">" + data +
                      "</" + prefix + "worksheet>";
      package::SourcePackage source = open_source(parts);
      const Sheet& as_read = source.model.sheets[0];
      Sheet current = as_read.share();
      // Zero-based row 44999 and column 1 are cell B45000. The style is given as 1, as in the
      // source, so only the value differs.
      current.set_cell(44999, 1, Cell{{}, CellValue::number(7), 1});
      const PositionMaps maps = PositionMap::sheet_grid();
      const std::vector<std::string> strings;
      const TextIndex index(strings);
      const read::SharedStringCells cells;
      const StringContext context{strings, index, cells, nullptr};
      auto patched = patch::patch_sheet_data({current, as_read, maps, context}, data);
      ASSERT_TRUE(patched.ok()) << patched.error().message();
      ASSERT_TRUE(*patched);
      // The expected text is the source with one cell swapped, so any other byte the patcher
      // touched would show up as a difference.
      std::string expected = data;
      const std::string old = "<" + prefix + "c r=\"B45000\" s=\"1\"><" + prefix + "v>2.5</" + prefix + "v></" + prefix + "c>";
      // Written unprefixed: the worksheet's template writer brings it into the root's form.
      expected.replace(expected.find(old), old.size(), "<c r=\"B45000\" s=\"1\"><v>7</v></c>");
      // Compared inside EXPECT_TRUE so that a mismatch prints the prefix and the comment flag, not
      // megabytes of text.
      EXPECT_TRUE(**patched == expected) << prefix << comment;

      std::string swapped = data;  // rows out of order late in the body: not patched either way
      const std::string late = "r=\"50000\"";
      // The pattern matches the row's own number, since cell addresses have a letter after the
      // quote. Row 49999 is then followed by a row numbered 40000, which breaks the ascending
      // order patching depends on.
      swapped.replace(swapped.find(late), late.size(), "r=\"40000\"");
      EXPECT_EQ(*patch::patch_sheet_data({current, as_read, maps, context}, swapped), std::nullopt);
    }
  }
}

// Rows of many shapes, long enough to be scanned in stretches: the stretches read without the
// tokenizer give what the tokenizer's scan of the whole body gives (a leading comment sends the
// scan there), after edits that dissolve shared formulas, touch arrays and move spans.
TEST(SheetDataPatch, StretchesReadAsTheWholeScanReads) {
  // Builds seven rows starting at r: single-quoted and absolute addresses, a line break inside a
  // tag, rich inline text, a shared formula over two rows, an array formula, unreadable spans, a
  // row without cells and an escaped formula. Every formula group stays within its block, and its
  // si is the block's first row number, so no two blocks share one.
  auto block = [](int r) {
    auto n = [&](int k) { return std::to_string(r + k); };
    return "<row r=\"" + n(0) + "\" spans=\"1:4\"><c r=\"A" + n(0) + "\"><v>1</v></c><c r='B" + n(0) +
           "' s=\"2\" t=\"s\"><v>0</v></c><c r=\"C" + n(0) + "\"/></row>\n"
           "<row r=\"" + n(1) + "\" x14ac:dyDescent=\"0.25\" xmlns:x14ac=\"urn:x\">\n  <c r=\"$A$" + n(1) +
           "\"><v>2</v></c><c\n r=\"D" + n(1) + "\" t=\"inlineStr\"><is><r><t>a</t></r><r><t>b</t></r></is></c></row>"
           "<row r=\"" + n(2) + "\"><c r=\"A" + n(2) + "\"><f t=\"shared\" ref=\"A" + n(2) + ":A" + n(3) +
           "\" si=\"" + n(0) + "\">B" + n(2) + "*2</f><v>4</v></c><c r=\"B" + n(2) + "\"><v>9</v><extLst><ext "
           "uri=\"u\"><x/></ext></extLst></c></row>"
           "<row r=\"" + n(3) + "\" spans=\"1:1\" x:spans=\"2:2\" xmlns:x=\"urn:y\"><c r=\"A" + n(3) +
           "\"><f t=\"shared\" si=\"" + n(0) + "\"/><v>4</v></c><c r=\"C" + n(3) + "\"><f t=\"array\" ref=\"C" +
           n(3) + ":C" + n(4) + "\">B1:B2</f><v>1</v></c></row>"
           "<row r=\"" + n(4) + "\" spans=\"oops\" ht=\"20\" customHeight=\"1\"><c r=\"C" + n(4) +
           "\"><v>2</v></c><c r=\"E" + n(4) + "\"><f r1=\"A1\" dt2D=\"0\">TABLE(A1)</f><v>3</v></c></row>"
           "<row r=\"" + n(5) + "\"/><row r=\"" + n(6) + "\" spans=\"2:3\"><c r=\"B" + n(6) + "\" t=\"str\"><f>\"a&amp;b\""
           "</f><v>a&amp;b</v></c></row>";
  };
  std::string rows;
  // Blocks start ten rows apart, leaving three numbers unused after each, and are added until the
  // text reaches 5 MiB.
  for (int r = 1; rows.size() < (size_t{5} << 20); r += 10) rows += block(r);
  const std::vector<std::string> strings{"s"};
  const TextIndex index(strings);
  for (const bool amp : {false, true}) {
    // An attribute with a reference sends its stretch to the tokenizer too.
    const std::string body = amp ? rows + "<row r=\"999999\"><c r=\"A999999\" s=\"1&#48;\"/></row>" : rows;
    std::vector<PackageEntry> parts = package_of(1);
    parts[2].data = "<worksheet xmlns=\"" + kMain + "\"><sheetData>" + body + "</sheetData></worksheet>";
    // The t="s" cells in column B point at string 0, so the package needs a string table and a
    // relationship leading to it.
    parts.push_back({"xl/sharedStrings.xml", "<sst xmlns=\"" + kMain + "\"><si><t>s</t></si></sst>"});
    parts[1].data = testing::rels(testing::rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                                  testing::rel("rId2", "sharedStrings", "sharedStrings.xml"));
    package::SourcePackage source = open_source(parts);
    const Sheet& as_read = source.model.sheets[0];
    Sheet current = as_read.share();
    // Row 3 is the third row of the first block, where A3 is the master of a formula shared with
    // A4. Overwriting A3 leaves A4 in need of its own text, B4*2.
    for (uint32_t r : {3u, 40001u, 90003u, 120004u}) {  // in a shared group, an array, a data table
      current.set_cell(r - 1, 0, number(8));
      current.set_cell(r - 1, 2, number(5));
    }
    current.set_cell(60000, 6, number(1));  // spans widened
    current.row_heights[70004] = 12;
    const PositionMaps maps = PositionMap::sheet_grid();
    // The record of shared string cells comes from the opened sheet and not from an empty one,
    // because this body does contain such cells.
    const StringContext context{strings, index, source.sheets[0].shared_string_cells, nullptr};
    const std::string stretched = "<sheetData>" + body + "</sheetData>";
    // The two texts differ only in the leading comment, which is what chooses the scan. Its 12
    // characters are erased from the second result before the comparison.
    const std::string whole = "<sheetData><!--whole-->" + body + "</sheetData>";
    auto a = patch::patch_sheet_data({current, as_read, maps, context}, stretched);
    auto b = patch::patch_sheet_data({current, as_read, maps, context}, whole);
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(*a && *b);
    std::string expected = **b;
    expected.erase(expected.find("<!--whole-->"), 12);
    EXPECT_TRUE(**a == expected) << amp;
    // Guards against both scans agreeing merely because they returned their input unedited.
    EXPECT_NE(**a, stretched);
  }
}

struct ColsCase {
  std::string name;
  std::string source;  // the cols element
  std::function<void(Sheet&, PositionMaps&)> edit;
  // No value here is a proper outcome, the element being dropped, whereas in PatchCase it means
  // the patcher declined.
  std::optional<std::string> expected;  // none: no cols element
};

class ColsPatch : public ::testing::TestWithParam<ColsCase> {};

// Columns [at, at + count) inserted (count > 0) or deleted (count < 0) with their widths.
void shift_columns(Sheet& s, PositionMaps& m, uint32_t at, int count) {
  // Inserting one column at 1 turns widths at 0, 1, 2 into 0, 2, 3, and the new column has none.
  // Deleting one at 1 keeps 0, drops 1 and moves 2 to 1: a column inside the deleted range matches
  // no branch.
  SizeMap moved;
  for (const auto& [c, w] : s.column_widths) {
    if (c < at) moved[c] = w;
    else if (count > 0) moved[c + static_cast<uint32_t>(count)] = w;
    else if (c >= at + static_cast<uint32_t>(-count)) moved[c - static_cast<uint32_t>(-count)] = w;
  }
  s.column_widths = std::move(moved);
  // The column map gets the same move as the widths, otherwise the patcher would look up a source
  // span's columns at their old places.
  if (count > 0) m.second.insert_positions(at, static_cast<uint32_t>(count));
  else m.second.remove_positions(at, static_cast<uint32_t>(-count));
}

TEST_P(ColsPatch, KeepsAuthoredAttributes) {
  const ColsCase& c = GetParam();
  // The sheetData element completes the worksheet for the reader; the patcher is given the cols
  // element alone.
  expect_patched(c, c.source + "<sheetData/>", patch::patch_cols);
}

// One span over three columns, so an edit to a single column has to split it. Inserting at index 1
// leaves 1 to 1 and 3 to 4, with the new column uncovered. Deleting index 1 leaves 1 to 1 and 2 to
// 2, which stay two elements although they now touch.
const std::string kCols = "<cols>\n <col min=\"1\" max=\"3\" width=\"10\" style=\"2\" customWidth=\"1\"/></cols>";

// Where one width changes, that column loses width and bestFit and gets the new width at the end
// of its tag, while its neighbours keep theirs. Span limits are brought into 1 to 16384 before the
// map applies: 0 to 20000 with the first column removed gives 1 to 16383, and a reversed 5 to 2
// counts as column 5 and moves to 4. A min that is not a number makes the whole element be rebuilt
// from the widths, which drops its style.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColsPatch,
    ::testing::Values(
        ColsCase{"NothingChanged",
                 "<x:cols xmlns:x=\"" + kMain + "\"><x:col min=\"1\" max=\"3\" width=\"10\" style=\"2\"/><!-- a -->"
                 "<x:col min=\"5\" max=\"5\" hidden=\"1\" outlineLevel=\"1\"></x:col> </x:cols>",
                 [](Sheet&, PositionMaps&) {},
                 "<x:cols xmlns:x=\"" + kMain + "\"><x:col min=\"1\" max=\"3\" width=\"10\" style=\"2\"/><!-- a -->"
                 "<x:col min=\"5\" max=\"5\" hidden=\"1\" outlineLevel=\"1\"></x:col> </x:cols>"},
        ColsCase{"ColumnInsertedInFrontMovesTheSpan", kCols,
                 [](Sheet& s, PositionMaps& m) {
                   // The shift comes first. A width set at 0 before it would be moved to 1 along
                   // with the others.
                   shift_columns(s, m, 0, 1);
                   s.column_widths[0] = 8;
                 },
                 "<cols><col min=\"1\" max=\"1\" width=\"8\" customWidth=\"1\"/>\n <col min=\"2\" max=\"4\" "
                 "width=\"10\" style=\"2\" customWidth=\"1\"/></cols>"},
        ColsCase{"ColumnInsertedInsideSplitsTheSpan", kCols,
                 [](Sheet& s, PositionMaps& m) { shift_columns(s, m, 1, 1); },
                 "<cols>\n <col min=\"1\" max=\"1\" width=\"10\" style=\"2\" customWidth=\"1\"/><col min=\"3\" "
                 "max=\"4\" width=\"10\" style=\"2\" customWidth=\"1\"/></cols>"},
        ColsCase{"ColumnDeletedInsideKeepsTheRest", kCols,
                 [](Sheet& s, PositionMaps& m) { shift_columns(s, m, 1, -1); },
                 "<cols>\n <col min=\"1\" max=\"1\" width=\"10\" style=\"2\" customWidth=\"1\"/><col min=\"2\" "
                 "max=\"2\" width=\"10\" style=\"2\" customWidth=\"1\"/></cols>"},
        ColsCase{"MiddleWidthChanged",
                 "<cols>\n <col min=\"1\" max=\"3\" width=\"10\" bestFit=\"1\" style=\"2\" outlineLevel=\"1\" "
                 "collapsed=\"1\"/></cols>",
                 [](Sheet& s, PositionMaps&) { s.column_widths[1] = 20.5; },
                 "<cols>\n <col min=\"1\" max=\"1\" width=\"10\" bestFit=\"1\" style=\"2\" outlineLevel=\"1\" "
                 "collapsed=\"1\"/><col min=\"2\" max=\"2\" style=\"2\" outlineLevel=\"1\" collapsed=\"1\" "
                 "width=\"20.5\" customWidth=\"1\"/><col min=\"3\" max=\"3\" width=\"10\" bestFit=\"1\" style=\"2\" "
                 "outlineLevel=\"1\" collapsed=\"1\"/></cols>"},
        ColsCase{"WidthRemovedKeepsTheStyle", kCols,
                 [](Sheet& s, PositionMaps&) {
                   // With all three widths gone, width and customWidth leave the tag, but the
                   // element survives because its style is still needed.
                   s.column_widths.erase(0);
                   s.column_widths.erase(1);
                   s.column_widths.erase(2);
                 },
                 "<cols>\n <col min=\"1\" max=\"3\" style=\"2\"/></cols>"},
        ColsCase{"ZeroWidthHidesAndNewColumnsAscend", kCols,
                 [](Sheet& s, PositionMaps&) {
                   // A width of zero is written as width 0 with hidden set, split off from the two
                   // columns before it.
                   s.column_widths[2] = 0;
                   // Index 7 is set before index 5, yet the output lists column 6 before column 8:
                   // new elements follow column order, not the order of the edits.
                   s.column_widths[7] = 4;
                   s.column_widths[5] = 3;
                 },
                 "<cols>\n <col min=\"1\" max=\"2\" width=\"10\" style=\"2\" customWidth=\"1\"/><col min=\"3\" "
                 "max=\"3\" style=\"2\" width=\"0\" customWidth=\"1\" hidden=\"1\"/><col min=\"6\" max=\"6\" "
                 "width=\"3\" customWidth=\"1\"/><col min=\"8\" max=\"8\" width=\"4\" customWidth=\"1\"/></cols>"},
        ColsCase{"NewColumnGoesBeforeTheFirstLaterSpan",
                 "<cols><col min=\"5\" max=\"5\" width=\"9\"/><col min=\"1\" max=\"1\" width=\"7\"/></cols>",
                 [](Sheet& s, PositionMaps&) { s.column_widths[2] = 1; },
                 "<cols><col min=\"3\" max=\"3\" width=\"1\" customWidth=\"1\"/><col min=\"5\" max=\"5\" "
                 "width=\"9\"/><col min=\"1\" max=\"1\" width=\"7\"/></cols>"},
        ColsCase{"UnusableSpanRewritesFromWidths",
                 "<cols><col min=\"abc\" max=\"2\" width=\"5\" style=\"1\"/></cols>",
                 [](Sheet& s, PositionMaps&) { s.column_widths[3] = 6; },
                 "<cols><col min=\"1\" max=\"1\" width=\"5\" customWidth=\"1\"/><col min=\"2\" max=\"2\" width=\"5\" "
                 "customWidth=\"1\"/><col min=\"4\" max=\"4\" width=\"6\" customWidth=\"1\"/></cols>"},
        ColsCase{"SpansClamped", "<cols><col min=\"0\" max=\"20000\" style=\"1\"/><col min=\"5\" max=\"2\"/></cols>",
                 [](Sheet&, PositionMaps& m) { m.second.remove_positions(0, 1); },
                 "<cols><col min=\"1\" max=\"16383\" style=\"1\"/><col min=\"4\" max=\"4\"/></cols>"},
        ColsCase{"AllColumnsDeleted", kCols,
                 [](Sheet& s, PositionMaps& m) { shift_columns(s, m, 0, 3); shift_columns(s, m, 0, -6); },
                 std::nullopt},
        ColsCase{"SelfClosingColsTakesWidths", "<cols/>",
                 [](Sheet& s, PositionMaps&) { s.column_widths[1] = 2; },
                 "<cols><col min=\"2\" max=\"2\" width=\"2\" customWidth=\"1\"/></cols>"}),
    [](const auto& info) { return info.param.name; });

TEST(ColsPatchFailures, CutOffAndTooDeep) {
  // The package only supplies a sheet to build the context from; the cols text under test is
  // passed in separately.
  std::vector<PackageEntry> parts = package_of(1);
  package::SourcePackage source = open_source(parts);
  const Sheet& as_read = source.model.sheets[0];
  const PositionMaps maps = PositionMap::sheet_grid();
  const std::vector<std::string> strings;
  const TextIndex index(strings);
  const read::SharedStringCells cells;
  const StringContext context{strings, index, cells, nullptr};
  // The same sheet serves as current and as baseline, so there is no edit and a failure can only
  // come from the text.
  const patch::PatchContext patch{as_read, as_read, maps, context};
  // Text that ends before its closing tag is an error with a message, unlike the valueless success
  // that stands for a dropped element.
  auto cut = patch::patch_cols(patch, std::string_view("<cols><col min=\"1\" max=\"1\"/>"));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message(), "malformed spreadsheetml: cols is not closed");
  std::string deep = "<cols>";
  // Seventy nested elements, none of them closed. Only the failure is checked, not which message
  // it carries.
  for (int i = 0; i < 70; ++i) deep += "<a>";
  EXPECT_FALSE(patch::patch_cols(patch, deep).ok());
}

TEST(SourceSave, UnchangedWorkbookIsTheSourceParts) {
  package::SourcePackage source = open_source(package_of(2));
  // Origin i names the source sheet that present sheet i came from, so 0, 1 means nothing was
  // moved, added or deleted.
  const std::vector<std::optional<uint64_t>> origins = {0, 1};
  const std::vector<read::SharedStringCells> cells(2);
  auto saved = save_into_source_package({source.model, source, origins, cells, {}, false, false, 0});
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  ASSERT_EQ(saved->size(), source.parts.size());
  // Stronger than equal text: each saved part must share the source's bytes, in the same position,
  // so nothing was written again.
  for (size_t i = 0; i < saved->size(); ++i) EXPECT_TRUE((*saved)[i].data.shares(source.parts[i].data));
}

TEST(SourceSave, EditedSheetAloneIsWrittenAndNewPartsGetContentTypes) {
  package::SourcePackage source = open_source(package_of(2));
  // The edits go to a copy, because source.model has to stay as read for the save to tell which
  // sheets changed.
  WorkbookModel model = source.model;
  model.sheets[1].set_cell(0, 0, Cell{{}, CellValue::text("hello"), std::nullopt});
  // The new text is the table's first string, which is why the cell is expected as t="s" with the
  // value 0.
  model.shared_strings = SharedStrings({"hello"});
  const std::vector<std::optional<uint64_t>> origins = {0, 1};
  const std::vector<read::SharedStringCells> cells(2);
  auto saved = save_into_source_package({model, source, origins, cells, {}, true, false, 0});
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  // Returns a pointer into saved, or null when no part has the name.
  auto find = [&](std::string_view name) -> const PackageEntry* {
    for (const PackageEntry& e : *saved)
      if (e.name == name) return &e;
    return nullptr;
  };
  // New strings send every worksheet through the patcher; an unchanged one keeps its content.
  EXPECT_EQ(find("xl/worksheets/sheet1.xml")->data.view().find("<c "), std::string::npos);
  EXPECT_NE(find("xl/worksheets/sheet2.xml")->data.view().find("<c r=\"A1\" t=\"s\"><v>0</v></c>"), std::string::npos);
  ASSERT_TRUE(find("xl/sharedStrings.xml"));
  // The content type entry carries the part name in lower case, while the part itself is called
  // xl/sharedStrings.xml. Package part names are equivalent regardless of ASCII case, so the two
  // still belong together.
  const std::string types(find("[Content_Types].xml")->data.view());
  EXPECT_NE(types.find("PartName=\"/xl/sharedstrings.xml\" ContentType=\"application/"
                       "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\""),
            std::string::npos);
  // A new part also has to be reachable, so the workbook's relationships must name it.
  EXPECT_NE(find("xl/_rels/workbook.xml.rels")->data.view().find("sharedStrings.xml"), std::string::npos);
}

// A patched sheet goes out as its DEFLATE stream, the source's blocks kept where its rows are;
// one that comes out byte for byte as read is the source part itself.
TEST(SourceSave, PatchedSheetsStreamedAndUnchangedOnesGivenBack) {
  std::vector<PackageEntry> parts = package_of(2);
  std::string rows;
  // Row r holds r * 7, so row 10000 holds 70000. The cell replaced in the expected text is
  // therefore unique.
  for (int r = 1; r <= 20000; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r * 7) + "</v></c></row>";
  parts[2].data = "<worksheet xmlns=\"" + kMain + "\"><dimension ref=\"A1:A20000\"/><sheetData>" + rows +
                  "</sheetData></worksheet>";
  // Both sheets start out identical, so what differs after the save is due to the edit of the
  // second.
  parts[3].data = parts[2].data;
  // Written to an archive and read back so that the parts arrive as compressed entries. Parts set
  // from plain strings would have no DEFLATE blocks for the save to reuse.
  auto archive = package::write_entries(parts);
  ASSERT_TRUE(archive.ok());
  auto entries = opc::read_entries(share_bytes(std::move(*archive)));
  ASSERT_TRUE(entries.ok());
  package::SourcePackage source = open_source(std::move(*entries));
  package::release_read_parts(source);
  WorkbookModel model = source.model;
  // Zero-based row 9999 is A10000, in the middle of the sheet, with unchanged rows on both sides
  // of it.
  model.sheets[1].set_cell(9999, 0, Cell{{}, CellValue::text("hello"), std::nullopt});
  model.shared_strings = SharedStrings({"hello"});
  const std::vector<std::optional<uint64_t>> origins = {0, 1};
  const std::vector<read::SharedStringCells> cells(2);
  // One pair of maps per sheet, both the plain grid because no row or column moved.
  const std::vector<std::optional<PositionMaps>> maps(2, PositionMap::sheet_grid());
  auto saved = save_into_source_package({model, source, origins, cells, maps, true, false, 0});
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  auto find = [](const std::vector<PackageEntry>& list, std::string_view name) -> const PackageEntry& {
    return *std::find_if(list.begin(), list.end(), [&](const PackageEntry& e) { return e.name == name; });
  };
  const PartBytes& unchanged = find(*saved, "xl/worksheets/sheet1.xml").data;
  const PartBytes& edited = find(*saved, "xl/worksheets/sheet2.xml").data;
  // The new string table sends this sheet through the patcher as well. Since its text comes out
  // the same, the result must be the source's own bytes and not an equal copy.
  EXPECT_TRUE(unchanged.shares(find(source.parts, "xl/worksheets/sheet1.xml").data));
  ASSERT_TRUE(edited.deflated_stream());
  // The count of reused bytes has to exceed half the sheet's size: a single edited cell should
  // leave the greater part of the compressed data as it was.
  EXPECT_GT(edited.deflated_stream()->reused, edited.size() / 2);
  std::string expected = parts[3].data;
  const std::string old = "<c r=\"A10000\"><v>70000</v></c>";
  expected.replace(expected.find(old), old.size(), "<c r=\"A10000\" t=\"s\"><v>0</v></c>");
  EXPECT_TRUE(edited.view() == expected);
  for (const PackageEntry& p : source.parts) EXPECT_TRUE(p.data.held() || p.name.find("worksheets") != std::string::npos);
  // The save needed this sheet's text to patch it, but must not leave it behind in the source
  // part, which stays released as it was before.
  EXPECT_FALSE(find(source.parts, "xl/worksheets/sheet2.xml").data.held());
}

// A sheet of many megabytes whose source text the save inflated for itself: the pages the
// stream moved past go back to the system, and the part comes out right wherever the edits are.
TEST(SourceSave, LargePatchedSheetComesOutWholeWhereverItsEditsAre) {
  constexpr uint32_t kRows = 100000;
  // Builds a cell whose value depends on both row and column, for example 1 * 7 + 2 = 9 for C1.
  // The expected text uses the same function to find the cell it replaces.
  auto cell = [](char col, uint32_t r) {
    return "<c r=\"" + std::string(1, col) + std::to_string(r) + "\"><v>" + std::to_string(r * 7 + (col - 'A')) + "</v></c>";
  };
  std::string rows;
  for (uint32_t r = 1; r <= kRows; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    for (char col = 'A'; col <= 'E'; ++col) rows += cell(col, r);
    rows += "</row>";
  }
  std::vector<PackageEntry> parts = package_of(1);
  // The pageMargins element after sheetData checks that the text behind the last row still comes
  // out, also when the last row is the one edited.
  parts[2].data = "<worksheet xmlns=\"" + kMain + "\"><dimension ref=\"A1:E" + std::to_string(kRows) + "\"/><sheetData>" +
                  rows + "</sheetData><pageMargins left=\"0.7\"/></worksheet>";
  auto archive = package::write_entries(parts);
  ASSERT_TRUE(archive.ok());
  auto entries = opc::read_entries(share_bytes(std::move(*archive)));
  ASSERT_TRUE(entries.ok());
  package::SourcePackage source = open_source(std::move(*entries));
  package::release_read_parts(source);
  const std::vector<std::optional<uint64_t>> origins = {0};
  const std::vector<read::SharedStringCells> cells(1);
  const std::vector<std::optional<PositionMaps>> maps(1, PositionMap::sheet_grid());
  // 0-based rows, each given the number 0.5 in column C.
  const std::vector<std::vector<uint32_t>> edits = {{0}, {kRows / 2}, {kRows - 1}, {3, 40000, 90000}};
  // The rounds edit the first row, the middle, the last row, and three rows far apart. All use the
  // same opened source, so each save has to leave it fit for the next.
  for (const std::vector<uint32_t>& edit : edits) {
    // A fresh copy for each round, or the edits of earlier rounds would still be in the sheet
    // while the expected text starts from the unedited source.
    WorkbookModel model = source.model;
    std::string expected = parts[2].data;
    for (uint32_t r : edit) {
      model.sheets[0].set_cell(r, 2, Cell{{}, CellValue::number(0.5), std::nullopt});
      // The edit uses zero-based rows and the text one-based ones, hence r + 1. The match includes
      // the address, so no other cell can be hit.
      const std::string old = cell('C', r + 1);
      expected.replace(expected.find(old), old.size(), "<c r=\"C" + std::to_string(r + 1) + "\"><v>0.5</v></c>");
    }
    auto saved = save_into_source_package({model, source, origins, cells, maps, true, false, 0});
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    const auto sheet = std::find_if(saved->begin(), saved->end(),
                                    [](const PackageEntry& e) { return e.name == "xl/worksheets/sheet1.xml"; });
    // Stops here if the sheet is missing, since the lines below dereference the iterator.
    ASSERT_NE(sheet, saved->end());
    ASSERT_TRUE(sheet->data.deflated_stream());
    // Compares the whole text and, on a mismatch, prints just the first edited row of the round.
    EXPECT_TRUE(sheet->data.view() == expected) << edit.front();
  }
}

TEST(SourceSave, DeletedSheetTakesItsPartsAlong) {
  std::vector<PackageEntry> parts = package_of(2);
  // The second sheet refers to a drawing that nothing else uses, so deleting the sheet leaves both
  // its relationships part and the drawing without a user.
  parts.push_back({"xl/worksheets/_rels/sheet2.xml.rels", testing::rels(testing::rel("rId1", "drawing", "../drawings/d1.xml"))});
  parts.push_back({"xl/drawings/d1.xml", "<d/>"});
  parts.push_back({"_rels/.rels", testing::rels(testing::rel("rId1", "officeDocument", "xl/workbook.xml"))});
  // No relationship leads to this part even before the save. It must stay, because pruning removes
  // what the deletion cut off and not everything unreachable.
  parts.push_back({"xl/orphan.xml", "<o/>"});
  package::SourcePackage source = open_source(parts);
  WorkbookModel model = source.model;
  model.sheets.pop_back();
  // The origins and string cells shrink with the model: one remaining sheet, one entry in each.
  const std::vector<std::optional<uint64_t>> origins = {0};
  const std::vector<read::SharedStringCells> cells(1);
  auto saved = save_into_source_package({model, source, origins, cells, {}, true, false, 0});
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  std::vector<std::string> names;
  for (const PackageEntry& e : *saved) names.push_back(e.name);
  // The sheet, its relationships part and the drawing are gone. The other parts keep their order,
  // with the content types at the end.
  EXPECT_EQ(names, (std::vector<std::string>{"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml",
                                             "_rels/.rels", "xl/orphan.xml", "[Content_Types].xml"}));
}

TEST(SourceSave, OriginCountMustMatch) {
  package::SourcePackage source = open_source(package_of(1));
  // Two origins for a workbook of one sheet. The mismatch is reported as an error, and no parts
  // are returned.
  const std::vector<std::optional<uint64_t>> origins = {0, 1};
  const std::vector<read::SharedStringCells> cells(1);
  auto saved = save_into_source_package({source.model, source, origins, cells, {}, false, false, 0});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(), "malformed spreadsheetml: sheet origin count does not match workbook");
}

TEST(SheetUnchanged, ArrayRangesCount) {
  package::SourcePackage source = open_source(package_of(1));
  Sheet s = source.model.sheets[0].share();
  EXPECT_TRUE(sheet_unchanged(s, source.model.sheets[0]));
  // A sheet's name is stored in the workbook part and not in the worksheet, so renaming gives no
  // reason to rewrite the sheet.
  s.name = "renamed";
  EXPECT_TRUE(sheet_unchanged(s, source.model.sheets[0]));
  // Only the range anchored at A1 is added and no cell changes, so this fails if the comparison
  // looks at cells alone.
  s.array_ranges[{0, 0}] = *CellRange::parse_a1("A1:A3");
  EXPECT_FALSE(sheet_unchanged(s, source.model.sheets[0]));
}

}  // namespace
}  // namespace qx::write

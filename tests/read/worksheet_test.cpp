/*
 * Checks how worksheet XML becomes a sheet of cells, sizes, merges, links and formulas, along with
 * the side records the reader fills by reference. Fixed fragments go through read_part, which
 * wraps them in a worksheet element, and are checked against values spelled out in the tests.
 * Complete parts go through read_whole with a chosen chunking, and expect_same_read compares the
 * chunked or direct way of reading with the serial or event-driven one. Generated input comes from
 * seeded generators, so a failing round repeats exactly. The last two tests recompute the expected
 * result with a simple rule.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "read/worksheet.h"

namespace qx {
namespace {

// Holds the result together with the three records that read_worksheet fills by reference, so
// these can be checked even when the read fails. The sheet starts as an error until a helper
// assigns it.
struct Read {
  read::SharedStringCells strings;
  read::CellSourceNotes notes;
  read::SourceDimensions dims;
  Result<Sheet, PackageError> sheet = Err{PackageError::of(PackageErrorKind::Xml)};
};

Read read_part(const std::string& body, const read::RelationshipMap& rels = {}) {
  static const std::vector<std::string> kStrings = {"a", "b", "c", "d", "e"};
  Read r;
  std::string part = "<worksheet xmlns=\"s\" xmlns:r=\"r\">" + body + "</worksheet>";
  r.sheet = read::read_worksheet("S", part, kStrings, rels, r.strings, r.notes, r.dims);
  return r;
}

// Returns an empty string for a read that succeeds, so expecting an empty message means the input
// is accepted.
std::string failure(const std::string& body) {
  Read r = read_part(body);
  return r.sheet.ok() ? std::string() : r.sheet.error().message();
}

TEST(Worksheet, IsoDatesAndSizesPastTheLimits) {
  Read r = read_part(R"(<cols><col min="2" max="2" width="255.7109375"/></cols><sheetData>
    <row r="1" ht="627"><c r="A1" t="d"><v>1990-01-01</v></c><c r="B1" t="d"><v>1990-01-01T12:00:00Z</v></c>
      <c r="C1" t="d"><v>T06:00:00</v></c><c r="D1" t="d"><v>1900-02-28</v></c><c r="E1" t="d"/></row>
  </sheetData>)");
  ASSERT_TRUE(r.sheet.ok()) << r.sheet.error().message();
  const Sheet& s = *r.sheet;
  // Serial 1 is 1900-01-01. 1990 begins 32872 days later, which makes 32873, and one more for the
  // 29 February 1900 that spreadsheet serials count gives 32874.
  EXPECT_EQ(s.cell(0, 0)->value, CellValue::number(32874));
  EXPECT_EQ(s.cell(0, 1)->value, CellValue::number(32874.5));
  EXPECT_EQ(s.cell(0, 2)->value, CellValue::number(0.25));
  EXPECT_EQ(s.cell(0, 3)->value, CellValue::number(59));
  EXPECT_EQ(s.cell(0, 4), nullptr);
  // Shown at the application's limits; the written sizes are kept as they stand.
  EXPECT_EQ(s.row_heights.at(0), 409.5);
  EXPECT_EQ(s.column_widths.at(1), 255);
  EXPECT_EQ(r.dims.rows.at(0), 627);
  EXPECT_EQ(r.dims.columns.at(1), 255.7109375);
  EXPECT_EQ(failure(R"(<sheetData><row r="1"><c r="A1" t="d"><v>1990-13-01</v></c></row></sheetData>)"),
            "malformed spreadsheetml: bad date 1990-13-01");
}

TEST(Worksheet, RowStylesCountOnlyWhereTheRowSaysItsFormatIsItsOwn) {
  Read r = read_part(R"(<sheetData><row r="2" s="3" customFormat="1"/><row r="3" s="4"/>
    <row r="4" s="5" customFormat="0"/><row r="5" customFormat="true" s="+6"><c r="A5"><v>1</v></c></row>
    <row r="6" customFormat="1" s="x"/><row r="7" customFormat="1"/></sheetData>)");
  ASSERT_TRUE(r.sheet.ok()) << r.sheet.error().message();
  // Keys are zero-based, so rows 2 and 5 appear as 1 and 4. Rows 6 and 7 claim their own format
  // but have no readable style number, so they are left out, while +6 is accepted as 6.
  EXPECT_EQ(r.sheet->row_styles, (std::map<uint32_t, uint32_t>{{1, 3}, {4, 6}}));
  EXPECT_EQ(r.sheet->cell(4, 0)->style, std::nullopt);  // a cell's format is its own
}

TEST(Worksheet, CellsValuesAndPositions) {
  // The row without r follows row 5 and becomes row 6, index 5. Within a row, a cell without r
  // takes the column after the previous one: the cell after D6 is E6.
  Read r = read_part(R"(<sheetData>
    <row r="5"><c r="A5"><v>1</v></c></row>
    <row><c><v> 42 </v></c><c r="D6" t="b"><v>true</v></c><c t="e"><v>#N/A</v></c><c t="e"><v>odd</v></c></row>
    <row r="7"><c t="s"><v>1</v></c><c t="s"><v>7</v></c><c t="str"/><c/><c t="inlineStr"/><c s="3"/>
      <c><f>A1+1</f></c><c t="inlineStr"><is><r><t>x</t></r><r><t>y</t></r></is></c></row>
  </sheetData>)");
  ASSERT_TRUE(r.sheet.ok()) << r.sheet.error().message();
  const Sheet& s = *r.sheet;
  auto at = [&](uint32_t row, uint32_t col) { return s.cell(row, col); };
  EXPECT_EQ(at(5, 0)->value, CellValue::number(42));
  EXPECT_EQ(at(5, 3)->value, CellValue::boolean(false));
  EXPECT_EQ(at(5, 4)->value, CellValue::error(ErrorCode::NA));
  EXPECT_EQ(at(5, 5)->value, CellValue::text("odd"));
  EXPECT_EQ(at(6, 0)->value, CellValue::text("b"));
  // Index 7 is past the five strings, so no cell is stored, yet its column is used up and the next
  // cell still lands in C7.
  EXPECT_EQ(at(6, 1), nullptr);
  EXPECT_EQ(at(6, 2)->value, CellValue::text(""));
  EXPECT_EQ(at(6, 3), nullptr);
  EXPECT_EQ(at(6, 4), nullptr);
  EXPECT_EQ(at(6, 5)->style, 3u);
  EXPECT_EQ(at(6, 6)->formula, "A1+1");
  // A formula without a cached value leaves the value empty and is listed in uncached_formulas.
  EXPECT_TRUE(at(6, 6)->value.is_empty());
  EXPECT_EQ(at(6, 7)->value, CellValue::text("xy"));
  EXPECT_EQ(r.strings, (read::SharedStringCells{{{6, 0}, 1}}));
  EXPECT_EQ(r.notes.uncached_formulas, (std::set<CellPos>{{6, 6}}));
  EXPECT_EQ(r.notes.inline_strings, (std::map<CellPos, std::string>{{{6, 7}, "xy"}}));
}

TEST(Worksheet, Failures) {
  EXPECT_EQ(failure(R"(<row r="0"/>)"), "malformed spreadsheetml: index out of range 0");
  EXPECT_EQ(failure(R"(<row r="1048577"/>)"), "malformed spreadsheetml: index out of range 1048577");
  EXPECT_EQ(failure(R"(<row r="1x"/>)"), "malformed spreadsheetml: bad index 1x");
  EXPECT_EQ(failure(R"(<c r="a1"/>)"), "malformed spreadsheetml: bad cell ref a1");
  EXPECT_EQ(failure(R"(<c><v>abc</v></c>)"), "malformed spreadsheetml: bad number abc");
  EXPECT_EQ(failure(R"(<mergeCells><mergeCell ref="A1:"/></mergeCells>)"), "malformed spreadsheetml: bad merge ref A1:");
  EXPECT_EQ(failure(R"(<hyperlinks><hyperlink ref="?"/></hyperlinks>)"), "malformed spreadsheetml: bad hyperlink ref ?");
  EXPECT_EQ(failure("<row>" + std::string(16385 * 4, ' ') + "</row>"), "");
  std::string row = "<row>";
  for (int i = 0; i < 1000; ++i) row += "<c/>";
  row += "</row>";
  std::string rows;
  for (int i = 0; i < 10000; ++i) rows += row;
  // 10000 rows of 1000 cells make 10000000, the largest accepted count. Empty cells store nothing
  // yet still count.
  EXPECT_EQ(failure(rows), "");
  EXPECT_EQ(failure(rows + "<c/>"), "worksheet cell count exceeded cap");
  std::string wide = "<row>";
  for (int i = 0; i <= 16384; ++i) wide += "<c/>";
  // The loop writes 16385 cells, and column 16384 is XFD, so the last one lands in XFE.
  EXPECT_EQ(failure(wide + "</row>"), "malformed spreadsheetml: bad cell ref XFE1");
  // A formula's text fails before its attributes do.
  EXPECT_EQ(failure("<c><f x=\"1\" x=\"2\">\xFF</f></c>"),
            "xml error: cannot decode input using UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
  // The f tag starts at byte 36: 33 bytes of the wrapper that read_part adds and 3 of the c tag.
  // Changing that wrapper changes this message.
  EXPECT_EQ(failure("<c><f x=\"1\" x=\"2\">B1</f></c>"), "xml error: duplicate attribute x in the tag at byte 36");

  // The shared-string cells read before a failure are still handed back.
  Read r = read_part(R"(<c r="A1" t="s"><v>1</v></c><c r="B1" t="s"><v>3</v></c><c r="C1"><v>x</v></c>)");
  EXPECT_EQ(r.sheet.error().message(), "malformed spreadsheetml: bad number x");
  EXPECT_EQ(r.strings, (read::SharedStringCells{{{0, 0}, 1}, {{0, 1}, 3}}));
}

// Rows out of order and a position written twice: one record per cell, the one its value came from.
TEST(Worksheet, SharedStringCellsOutOfOrderAndRepeated) {
  Read r = read_part(R"(<sheetData><row r="3"><c r="B3" t="s"><v>0</v></c></row>
    <row r="1"><c r="A1" t="s"><v>1</v></c><c r="C1" t="s"><v>4</v></c><c r="A1" t="s"><v>2</v></c></row></sheetData>)");
  ASSERT_TRUE(r.sheet.ok()) << r.sheet.error().message();
  // The records come out ordered by row, then column, although row 3 was read first, and A1 keeps
  // index 2 from its second writing.
  EXPECT_EQ(r.strings, (read::SharedStringCells{{{0, 0}, 2}, {{0, 2}, 4}, {{2, 1}, 0}}));
  // Must match the table in read_part, or the lookup below compares with the wrong text.
  static const std::vector<std::string> kStrings = {"a", "b", "c", "d", "e"};
  for (const auto& [pos, index] : r.strings) EXPECT_EQ(r.sheet->cell(pos.row, pos.col)->value, CellValue::text(kStrings[index]));
}

TEST(Worksheet, SizesPaneFormatAndLinks) {
  read::RelationshipMap rels;
  rels["rId1"] = {"http://x/", "http://t/relationships/hyperlink", true};
  rels["rId2"] = {"sheet2.xml", "http://t/relationships/hyperlink", false};
  Read r = read_part(R"(<sheetViews><sheetView><pane state="split" ySplit="3"/><pane state="frozen" ySplit="1"/>
      <pane state="frozen" xSplit="2"/></sheetView></sheetViews>
    <sheetFormatPr defaultRowHeight="500" zeroHeight="1"/>
    <cols><col min="0" max="20000" width="-3"/><col min="5" max="2" style="4"/><col min="3" hidden="1"/></cols>
    <sheetData><row r="2" ht="30" hidden="1"/><row ht="12.5"/><row r="5"/><row r="6" hidden="0"/></sheetData>
    <mergeCells><mergeCell ref="A1:B2"/><mergeCell ref="B2:C3"/><mergeCell ref="D1"/><mergeCell ref="F1"/></mergeCells>
    <hyperlinks><hyperlink ref="A1" r:id="rId1"/><hyperlink ref="A2" r:id="rId2"/><hyperlink ref="A3" location=""/>
      <hyperlink ref="A4" location="Sheet2!A1" display=""/></hyperlinks>)",
                     rels);
  ASSERT_TRUE(r.sheet.ok()) << r.sheet.error().message();
  const Sheet& s = *r.sheet;
  ASSERT_TRUE(s.freeze_pane);
  // The split pane is passed over, the first frozen one is taken, and the later xSplit of 2
  // changes nothing. With one row frozen and no cell named, the reference becomes A2.
  EXPECT_EQ(*s.freeze_pane, (FreezePane{1, 0, CellRef{1, 0, false, false}}));
  // A default height of 500 is dropped, whereas a row's own height past the limit is cut to it.
  // Shown rows without a height then get 15.
  EXPECT_FALSE(s.format.default_row_height);
  EXPECT_TRUE(s.format.zero_height);
  // The range 0 to 20000 is cut to columns 1 to 16384. The width of -3 shows as 0 in the sheet and
  // stays -3 in the written sizes.
  EXPECT_EQ(s.column_widths.size(), 16384u);
  EXPECT_EQ(s.column_widths.at(0), 0.0);
  EXPECT_EQ(r.dims.columns.at(16383), -3.0);
  // A max below min is raised to min, so 5 to 2 covers column 5 alone, index 4.
  EXPECT_EQ(s.column_styles, (std::vector<ColumnStyle>{{4, 4, 4}}));
  // Rows hide by default: those with a record of their own stay shown.
  EXPECT_EQ(s.row_heights, (SizeMap{{1, 0.0}, {2, 12.5}, {4, 15.0}, {5, 15.0}}));
  // Only heights that were written appear here: row 2 keeps its 30 although it is hidden, and rows
  // 5 and 6 have none.
  EXPECT_EQ(r.dims.rows, (SizeMap{{1, 30.0}, {2, 12.5}}));
  // B2:C3 shares B2 with the merge before it and is dropped.
  ASSERT_EQ(s.merges.size(), 3u);
  EXPECT_EQ(s.merges[0].to_a1(), "A1:B2");
  EXPECT_EQ(s.merges[1].to_a1(), "D1");
  // A2 points at a relationship that is not external and A3 has an empty location, so neither
  // becomes a link. An empty display is kept as such.
  ASSERT_EQ(s.hyperlinks.size(), 2u);
  EXPECT_EQ(s.hyperlinks[0].external_target, "http://x/");
  EXPECT_EQ(s.hyperlinks[1].location, "Sheet2!A1");
  EXPECT_EQ(s.hyperlinks[1].display, "");
}

TEST(Worksheet, SharedAndArrayFormulas) {
  Read r = read_part(R"(<sheetData><row r="2">
    <c r="B2"><f t="shared" ref="B2:B4" si="0">A2*2</f><v>2</v></c>
    <c r="B3"><f t="shared" si="0"/><v>4</v></c>
    <c r="B4"><f t="shared" si="0"/></c><c r="B4"><f>9</f></c>
    <c r="D2"><f t="array" ref="D2:D3">A2:A3</f></c><c r="E2"><f t="array" ref="D5">1</f></c></row></sheetData>)");
  ASSERT_TRUE(r.sheet.ok()) << r.sheet.error().message();
  // The master's A2*2 is shifted by the follower's distance: one row down gives A3*2.
  EXPECT_EQ(r.sheet->cell(2, 1)->formula, "A3*2");
  EXPECT_EQ(r.sheet->cell(3, 1)->formula, "9");
  // E2's array range D5 does not contain E2, so it is not recorded.
  EXPECT_EQ(r.sheet->array_ranges.size(), 1u);
  EXPECT_EQ(r.sheet->array_ranges.at(CellPos{1, 3}).to_a1(), "D2:D3");
}

// Followers listed out of order, withdrawn and registered again expand as if in order, and the
// first fault in (row, col) order is the one reported.
TEST(Worksheet, SharedFormulaFollowersInAnyOrder) {
  Read r = read_part(R"(<sheetData>
    <row r="4"><c r="B4"><f t="shared" si="0"/></c></row>
    <row r="2"><c r="B2"><f t="shared" ref="B2:B6" si="0">A2*2</f></c></row>
    <row r="3"><c r="B3"><f t="shared" si="0"/></c><c r="B3"><f>7</f></c></row>
    <row r="5"><c r="B5"><f>8</f></c><c r="B5"><f t="shared" si="0"/></c></row>
    <row r="6"><c r="B6"><f t="shared" si="0"/></c></row></sheetData>)");
  ASSERT_TRUE(r.sheet.ok()) << r.sheet.error().message();
  EXPECT_EQ(r.sheet->cell(3, 1)->formula, "A4*2");
  EXPECT_EQ(r.sheet->cell(2, 1)->formula, "7");
  // The last writing decides: the plain 8 came first here, so the shared formula stands, while in
  // B3 the plain 7 came last.
  EXPECT_EQ(r.sheet->cell(4, 1)->formula, "A5*2");
  EXPECT_EQ(r.sheet->cell(5, 1)->formula, "A6*2");

  Read bad = read_part(R"(<sheetData>
    <row r="9"><c r="B9"><f t="shared" si="0"/></c></row>
    <row r="2"><c r="B2"><f t="shared" ref="B2:B6" si="0">A2*2</f></c></row>
    <row r="7"><c r="B7"><f t="shared" si="5"/></c></row></sheetData>)");
  ASSERT_FALSE(bad.sheet.ok());
  // B9 comes first in the text and lies outside B2:B6, but the message is about group 5, used by
  // B7, which is earlier in row order.
  EXPECT_EQ(bad.sheet.error().message(), "malformed spreadsheetml: shared formula group has no master");
}

// A sheetData body: rows from `first` of every kind of cell in turn (numbers, shared and inline
// strings, booleans, errors, plain, uncached and array formulas, styles), row heights, hidden
// rows, and a shared formula down column D, its group the seed. `numbered(i)`: row i has r.
template <class Numbered>
std::string rows_xml(uint32_t first, uint32_t count, uint32_t seed, Numbered numbered, std::string prefix = "") {
  // The same arguments give the same text, since the generator is seeded here. Adding, removing or
  // reordering a draw changes what follows it, and with it where chunks split.
  std::mt19937 rng(seed);
  auto tag = [&](const char* name) { return prefix + name; };
  std::string out;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string r = std::to_string(first + i);
    // Leaving out r affects the row alone; its cells still name their own positions.
    out += "<" + tag("row") + (numbered(i) ? " r=\"" + r + "\"" : "");
    if (rng() % 4 == 0) out += " ht=\"" + std::to_string(10 + rng() % 20) + ".5\"";
    if (rng() % 9 == 0) out += " hidden=\"1\"";
    out += ">";
    for (uint32_t col = 0; col < 8; ++col) {
      const std::string ref = std::string(1, static_cast<char>('A' + col)) + r;
      const std::string c = "<" + tag("c") + " r=\"" + ref + "\"" + (rng() % 5 == 0 ? " s=\"2\"" : "");
      const std::string v = "<" + tag("v") + ">", v_end = "</" + tag("v") + ">";
      const std::string f = "<" + tag("f"), f_end = "</" + tag("f") + ">";
      const std::string c_end = "</" + tag("c") + ">";
      // Column D is handled before the switch, so it makes no choice draw. The first row writes
      // the master with a ref down to D9999, and later rows write bare followers with the same si.
      // Blocks made with different seeds can therefore share a sheet without mixing groups.
      if (col == 3) {
        out += c + ">" + f + " t=\"shared\" si=\"" + std::to_string(seed) + "\"" + (i == 0 ? " ref=\"D" + r + ":D9999\">C" + r + "*2" + f_end : "/>") +
               c_end;
        continue;
      }
      switch (rng() % 10) {
        case 0: out += c + ">" + v + std::to_string(rng() % 1000) + ".25" + v_end + c_end; break;
        // Indexes run from 0 to 5, which is why read_whole has six strings.
        case 1: out += c + " t=\"s\">" + v + std::to_string(rng() % 6) + v_end + c_end; break;
        case 2: out += c + " t=\"inlineStr\"><" + tag("is") + "><" + tag("t") + ">in " + ref + "</" + tag("t") + "></" + tag("is") + ">" + c_end; break;
        case 3:
          out += c + " t=\"inlineStr\"><" + tag("is") + "><" + tag("r") + "><" + tag("t") + ">ri</" + tag("t") + "></" + tag("r") + "><" + tag("r") + "><" + tag("t") + ">ch</" +
                 tag("t") + "></" + tag("r") + "></" + tag("is") + ">" + c_end;
          break;
        case 4: out += c + " t=\"b\">" + v + "1" + v_end + c_end; break;
        case 5: out += c + " t=\"e\">" + v + "#DIV/0!" + v_end + c_end; break;
        case 6: out += c + ">" + f + ">A" + r + "+1" + f_end + v + "3" + v_end + c_end; break;
        case 7: out += c + ">" + f + ">B" + r + f_end + c_end; break;
        case 8: out += c + ">" + f + " t=\"array\" ref=\"" + ref + ":" + ref + "\">SUM(1)" + f_end + c_end; break;
        default: out += c + "/>"; break;
      }
    }
    out += "</" + tag("row") + ">";
  }
  return out;
}

std::string rows_xml(uint32_t first, uint32_t count, uint32_t seed) {
  return rows_xml(first, count, seed, [](uint32_t) { return true; });
}

// Takes a complete part, without the wrapper of read_part, and by reference: the body view checked
// later has to point into the caller's own string.
Read read_whole(const std::string& part, const read::ChunkedRead& chunking) {
  static const std::vector<std::string> kStrings = {"a", "b", "c", "d", "e", "f"};
  Read r;
  r.sheet = read::read_worksheet("S", part, kStrings, {}, r.strings, r.notes, r.dims, chunking);
  return r;
}

void expect_same_read(const Read& got, const Read& want) {
  // On a mismatch exactly one side has failed, and the message picks that side, as only it has an
  // error to show. The early return leaves this helper, not the test that called it.
  ASSERT_EQ(got.sheet.ok(), want.sheet.ok()) << (want.sheet.ok() ? got : want).sheet.error().message();
  if (want.sheet.ok()) EXPECT_TRUE(got.sheet->eq(*want.sheet));
  else EXPECT_EQ(got.sheet.error().message(), want.sheet.error().message());
  // Compared after failures too: both ways of reading must hand back the same partial records.
  EXPECT_EQ(got.strings, want.strings);
  EXPECT_EQ(got.notes, want.notes);
  EXPECT_EQ(got.dims.rows, want.dims.rows);
  EXPECT_EQ(got.dims.columns, want.dims.columns);
}

// Rows read in chunks on several threads give what the serial read gives, the first failure
// included; `chunked` says whether the chunks were taken or the serial read had to decide, and
// the body read in chunks is the part's own sheetData content through its end tag.
TEST(Worksheet, ChunkedRowsReadAsSerially) {
  // The prefix x is bound to the same namespace as the default, so prefixed elements mean the
  // same.
  const std::string head = "<worksheet xmlns=\"s\" xmlns:x=\"s\"><cols><col min=\"2\" max=\"3\" width=\"9\"/></cols>";
  // What follows sheetData must still be read after the chunks: a merge, and a stray cell far
  // below the rows.
  const std::string tail = "<mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells><c r=\"Z9000\"><v>7</v></c></worksheet>";
  auto part = [&](const std::string& body) { return head + "<sheetData>" + body + "</sheetData>" + tail; };
  const std::string rows = rows_xml(1, 90, 1);
  const size_t middle = rows.find("<row r=\"45\"");
  auto with_at = [&](size_t at, const std::string& insert) { return part(rows.substr(0, at) + insert + rows.substr(at)); };
  auto with_bad_number = [&](const char* row) {
    std::string body = rows;
    // Five characters are the tag's opening up to its first attribute. The inserted text completes
    // a new row of the same number holding a bad value, then reopens a tag for the original row,
    // so a bad row 45 is followed by the real row 45.
    body.insert(body.find("<row r=\"" + std::string(row) + "\"") + 5, "r=\"" + std::string(row) + "\"><c><v>x</v></c></row><row ");
    return part(body);
  };
  struct Case {
    const char* name;
    std::string part;
    std::optional<bool> chunked;  // nullopt: as the split points fall
  };
  // The flag tells which parts must fall back to the serial read. Rows 60 to 89 ahead of 30 to 59
  // are out of order, and a bad number leaves the choice of first error to the serial read. C3
  // ahead of rows from 1 on falls back, whereas A1 ahead of rows from 2 on is in order. A second
  // master for group 1 falls back as well, but a follower in Q1 whose master is far down in Q95
  // does not.
  const Case cases[] = {
      {"rows with r", part(rows), true},
      {"every third row without r", part(rows_xml(1, 90, 2, [](uint32_t i) { return i % 3 != 0; })), std::nullopt},
      {"no row with r", part(rows_xml(1, 90, 3, [](uint32_t) { return false; })), false},
      {"rows in descending blocks", part(rows_xml(60, 30, 4) + rows_xml(30, 30, 5) + rows_xml(1, 29, 6)), false},
      {"a row repeated far on", part(rows + rows_xml(20, 1, 7)), false},
      {"cells out of order in a row", with_at(middle, "<row r=\"46\"><c r=\"J46\"><v>1</v></c><c r=\"A46\"><v>2</v></c></row>"),
       std::nullopt},
      {"bad number in the first row", with_bad_number("1"), false},
      {"bad number in the middle", with_bad_number("45"), false},
      {"bad number in the last row", with_bad_number("90"), false},
      {"unknown entity", with_at(middle, "<row r=\"45\"><c t=\"str\"><v>&bad;</v></c></row>"), false},
      {"comment in sheetData", with_at(middle, "<!-- <row r=\"1\"> -->"), false},
      // Inside a value these are taken with its text: a split in them leaves its chunk unclosed.
      {"cdata value", with_at(middle, "<row r=\"45\"><c t=\"str\"><v><![CDATA[<row r=\"1\">]]></v></c></row>"),
       std::nullopt},
      {"comment in a value", with_at(middle, "<row r=\"45\"><c><v>1<!-- <row r=\"1\"> --></v></c></row>"), std::nullopt},
      {"col in sheetData", with_at(middle, "<col min=\"1\" max=\"1\" width=\"3\"/>"), false},
      {"row nested in a cell", with_at(middle, "<row r=\"45\"><c t=\"inlineStr\"><is><row r=\"80\"/><t>x</t></is></c></row>"),
       std::nullopt},
      {"prefixed elements", part(rows_xml(1, 90, 8, [](uint32_t) { return true; }, "x:")), false},
      {"cell before sheetData", head + "<c r=\"C3\"><v>5</v></c><sheetData>" + rows + "</sheetData>" + tail, false},
      {"rows after a cell before sheetData", head + "<c r=\"A1\"><v>5</v></c><sheetData>" + rows_xml(2, 90, 9) + "</sheetData>" + tail,
       true},
      {"second shared master",
       part(rows + "<row r=\"91\"><c r=\"E91\"><f t=\"shared\" si=\"1\" ref=\"E91:E92\">1</f></c></row>"), false},
      {"shared follower before its master",
       part("<row r=\"1\"><c r=\"Q1\"><f t=\"shared\" si=\"7\"/></c></row>" + rows_xml(2, 89, 10) +
            "<row r=\"95\"><c r=\"Q95\"><f t=\"shared\" si=\"7\" ref=\"Q1:Q95\">P95</f></c></row>"),
       true},
      {"no end of sheetData", head + "<sheetData>" + rows + "</worksheet>", false},
      {"rows hidden by default", head + "<sheetFormatPr defaultRowHeight=\"18\" zeroHeight=\"1\"/>" + part(rows).substr(head.size()),
       true},
  };
  const read::ChunkedRead configs[] = {{0, 1, 2}, {0, 1, 5}, {0, 700, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read serial = read_whole(c.part, {0, 1, 1});
    for (read::ChunkedRead config : configs) {
      bool chunked = false;
      // Starts with a value the reader must overwrite: a read that did not succeed in chunks has
      // to leave the view empty, not untouched.
      std::string_view body = "unset";
      // The loop copies each setting, so these pointers to locals do not outlive the round.
      config.chunked = &chunked;
      config.chunked_body = &body;
      const Read got = read_whole(c.part, config);
      expect_same_read(got, serial);
      if (c.chunked) {
        EXPECT_EQ(chunked, *c.chunked) << config.threads << " " << config.min_chunk;
      }
      if (chunked && got.sheet.ok()) {
        // 11 and 12 are the lengths of the opening and closing sheetData tags, so the range starts
        // after the first and includes the second. The checks below compare addresses, so an equal
        // copy of the text would fail.
        const size_t from = c.part.find("<sheetData>") + 11, to = c.part.find("</sheetData>") + 12;
        EXPECT_EQ(body.data(), c.part.data() + from);
        EXPECT_EQ(body.size(), to - from);
      } else {
        EXPECT_TRUE(body.empty());
      }
    }
  }
}

// Cells read straight from the bytes give what the events give, failures included, whatever
// shape the cells and the bytes around them have.
TEST(Worksheet, PlainCellsReadAsTheEvents) {
  // Cells in a plain form stand next to ones with odd quoting or spacing, repeated attributes, a
  // prefix, broken UTF-8 or a line break. Their references ignore the row they are put in, so
  // positions jump and repeat, and a shared follower may come without its master.
  const std::string cells[] = {
      "<c r=\"A1\" s=\"2\" t=\"s\"><v>1</v></c>",
      "<c r='B1' t='str'><f>A1&amp;\"x\"</f><v>x</v></c>",
      "<c r=\"C1\"><f t=\"shared\" ref=\"C1:C3\" si=\"0\">A1+1</f><v>2</v></c>",
      "<c r=\"C2\"><f t=\"shared\" si=\"0\"/><v>3</v></c>",
      "<c r=\"C3\" s=\"1\"><f t=\"shared\" si=\"0\"></f></c>",
      "<c r=\"D1\" s=\"x\"/>",
      "<c s=\"4\"/>",
      "<c/>",
      "<c ><v> 12 </v></c>",
      "<c r=\"E1\" r=\"E2\"><v>1</v></c>",
      "<c r=\"E1\"s=\"1\"><v>1</v></c>",
      "<c r=\"E3\" s = \"1\"><v>1</v></c>",
      "<c r=\"a1\"><v>1</v></c>",
      "<c r=\"XFE1\"><v>1</v></c>",
      "<c r=\"F1\"><v>abc</v></c>",
      "<c r=\"F2\" t=\"s\"><v>99</v></c>",
      "<c r=\"G1\" t=\"e\"><v>#N/A</v></c>",
      "<c r=\"G2\" t=\"b\"><v>1</v></c>",
      "<c r=\"H1\"><v>1</v><f>B1</f></c>",
      "<c r=\"H2\">\n <f>B1</f>\n <v>1</v>\n</c>",
      "<c r=\"I1\" t=\"inlineStr\"><is><t>x</t></is></c>",
      "<c r=\"J1\" cm=\"1\" x:r=\"K1\"><v>1</v></c>",
      "<c r=\"J2\"><v>1</v ></c>",
      "<c r=\"J3\"><v>1</v></c >",
      "<c r=\"J4\" t=\"str\"><v>caf\xC3\xA9</v></c>",
      "<c r=\"J5\" t=\"str\"><v>a\r\nb</v></c>",
      "<c r=\"J6\" t=\"str\"><v>\xC3</v></c>",
      "<c r=\"K1\"><f t=\"array\" ref=\"K1:K2\">A1:A2</f><v>1</v></c>",
      "<c r=\"L1\"><f t=\"shared\" si=\"x\"/></c>",
      "<c r=\"M1\"><f>1</f></c>",
      "<c r=\"A1\"><v>5</v></c>",
      "<x:c r=\"N1\"><v>1</v></x:c>",
      "<c r=\"O1\"><v>1</v></c><!-- c -->",
      "<c r=\"P1\" t=\"n\" vm=\"1\" ph=\"1\" s=\"3\"><v>1e3</v></c>",
      "<c r=\"Q1\"><v/></c>",
      "<c r=\"Q2\"><f/><v></v></c>",
  };
  std::mt19937 rng(45);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::string noise = "<>/=\"'& \r\nxcvfr1";
  for (int round = 0; round < 1500; ++round) {
    std::string body;
    const size_t rows = 1 + pick(4);
    for (size_t r = 0; r < rows; ++r) {
      body += pick(5) ? "<row r=\"" + std::to_string(r + 1) + "\">" : "<row>";
      for (size_t n = pick(6); n > 0; --n) body += cells[pick(std::size(cells))];
      body += "</row>";
    }
    // Every third round stays unedited; the others get up to two small edits, so undamaged and
    // damaged parts are both covered.
    for (size_t n = round % 3 ? pick(3) : 0; n > 0; --n) {
      // The body holds at least one row, so pick does not divide by zero here. The wrapper is
      // added afterwards and is not edited.
      const size_t at = pick(body.size());
      switch (pick(3)) {
        case 0: body.insert(at, 1, noise[pick(noise.size())]); break;
        case 1: body.erase(at, 1); break;
        default: body.insert(at, body.substr(at, pick(12))); break;
      }
    }
    const std::string part = "<worksheet xmlns=\"s\" xmlns:x=\"s\"><sheetData>" + body + "</sheetData></worksheet>";
    SCOPED_TRACE(part);
    read::ChunkedRead events{.threads = 1};
    // Both reads are serial and differ only in this switch, so a mismatch comes from the direct
    // reading of cells and not from chunking.
    events.plain_cells = false;
    expect_same_read(read_whole(part, {.threads = 1}), read_whole(part, events));
    if (HasFailure()) break;
  }
}

// Each chunk keeps under the cell cap on its own; their sum passing it fails as the serial
// read does.
TEST(Worksheet, ChunkedRowsKeepTheCellCap) {
  std::string row = "<row>";
  for (int i = 0; i < 1000; ++i) row += "<c/>";
  row += "</row>";
  std::string rows;
  // Dropping the first four characters of the row removes its tag's opening, so a new one with a
  // number can take its place.
  for (int i = 0; i < 10000; ++i) rows += "<row r=\"" + std::to_string(i + 1) + "\"" + row.substr(4);
  // Without the extra row the part has exactly 10000000 cells and stays chunked; with it the total
  // is one too many, and the serial read decides.
  for (const std::string& extra : {std::string(), std::string("<row r=\"10001\"><c/></row>")}) {
    const std::string part = "<worksheet><sheetData>" + rows + extra + "</sheetData></worksheet>";
    bool chunked = false;
    Read got = read_whole(part, {0, 1, 4, &chunked});
    expect_same_read(got, read_whole(part, {0, 1, 1}));
    EXPECT_EQ(chunked, extra.empty());
  }
}

// The clean-up keeps what comparing each merge with every earlier kept one keeps.
// Random col lists against the rule applied column by column: every col element sets each column
// it names, the last one standing, in the model and in the widths as written.
TEST(Worksheet, ColumnWidthsFollowTheLastColElement) {
  std::mt19937 gen(11);
  auto rng = [&](uint32_t n) { return static_cast<uint32_t>(gen() % n); };
  for (int round = 0; round < 300; ++round) {
    // Every third round reaches 100 columns past the grid; the narrow span of 40 makes the ranges
    // overlap often.
    const uint32_t span = round % 3 == 0 ? kMaxCols + 100 : 40;
    std::string cols;
    SizeMap widths, written;
    const int n = 1 + static_cast<int>(rng(30));
    for (int i = 0; i < n; ++i) {
      const uint32_t a = rng(span) + (round % 5 == 0 ? 0 : 1), b = a + rng(round % 2 ? 12 : span);
      const bool hidden = rng(4) == 0, has_width = rng(5) != 0;
      // Halves survive the six decimals of std::to_string exactly, so the widths can be compared
      // for equality.
      const double w = rng(6) == 0 ? -1.5 : static_cast<double>(rng(40)) / 2;
      cols += "<col min=\"" + std::to_string(a) + "\" max=\"" + std::to_string(b) + "\"" +
              (hidden ? " hidden=\"1\"" : "") + (has_width ? " width=\"" + std::to_string(w) + "\"" : "") +
              (rng(3) == 0 ? " style=\"1\"" : "") + "/>";
      // A col with neither a width nor the hidden flag leaves earlier widths alone, even if it has
      // a style.
      if (!hidden && !has_width) continue;
      // Bounds are cut to the grid, and last does not fall below first. A range of 0 to 0 sets
      // column 1, and one wholly past the end sets the last column.
      const uint32_t first = std::clamp<uint32_t>(a, 1, kMaxCols), last = std::max(std::min(b, kMaxCols), first);
      for (uint32_t c = first; c <= last; ++c) {
        widths[c - 1] = hidden ? 0.0 : std::max(w, 0.0);
        // The written width is kept even when hidden or negative. A hidden col without a width
        // leaves the earlier written one standing.
        if (has_width) written[c - 1] = w;
      }
    }
    Read r = read_part("<cols>" + cols + "</cols><sheetData/>");
    ASSERT_TRUE(r.sheet.ok()) << r.sheet.error().message();
    EXPECT_EQ(r.sheet->column_widths, widths) << cols;
    EXPECT_EQ(r.dims.columns, written) << cols;
  }
}

TEST(Worksheet, MergeCleanupMatchesPairwiseRule) {
  std::mt19937 gen(7);
  auto rng = [&] { return static_cast<uint32_t>(gen()); };
  for (int round = 0; round < 400; ++round) {
    std::vector<CellRange> merges;
    int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) {
      uint32_t r0 = rng() % 30, c0 = rng() % 30;
      // Now and then columns anywhere in the grid, so that the column tree grows deep.
      if (round % 4 == 1) c0 = rng() % kMaxCols;
      // Ends lie up to five rows and columns past the start, and the end column is capped at the
      // grid's last one.
      CellRef a{r0, c0, false, false}, b{r0 + rng() % 6, std::min<uint32_t>(c0 + rng() % 6, kMaxCols - 1), false, false};
      if (round % 3 == 0) b.col = std::min<uint32_t>(c0 + rng() % 20000, kMaxCols - 1);
      merges.push_back({a, b});
    }
    // Now and then in row order, as most parts list them.
    if (round % 5 == 2)
      std::stable_sort(merges.begin(), merges.end(),
                       [](const CellRange& x, const CellRange& y) { return x.start.row < y.start.row; });
    // Each range is tested against the kept ones only, so a dropped range blocks nothing: of
    // A1:B2, B2:C3 and C3:D4 the second falls and the third stays.
    std::vector<CellRange> want;
    for (const CellRange& m : merges) {
      bool meets = false;
      for (const CellRange& k : want)
        meets = meets || (m.start.row <= k.end.row && k.start.row <= m.end.row && m.start.col <= k.end.col &&
                          k.start.col <= m.end.col);
      if (!meets) want.push_back(m);
    }
    // Works in place, so the expected list has to be built first, from the untouched input.
    read::drop_overlapping_merges(merges);
    EXPECT_EQ(merges, want) << round;
  }
}

}  // namespace
}  // namespace qx

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "read/worksheet.h"

namespace qx {
namespace {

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

std::string failure(const std::string& body) {
  Read r = read_part(body);
  return r.sheet.ok() ? std::string() : r.sheet.error().message();
}

TEST(Worksheet, CellsValuesAndPositions) {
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
  EXPECT_EQ(at(6, 1), nullptr);
  EXPECT_EQ(at(6, 2)->value, CellValue::text(""));
  EXPECT_EQ(at(6, 3), nullptr);
  EXPECT_EQ(at(6, 4), nullptr);
  EXPECT_EQ(at(6, 5)->style, 3u);
  EXPECT_EQ(at(6, 6)->formula, "A1+1");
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
  EXPECT_EQ(failure(rows), "");
  EXPECT_EQ(failure(rows + "<c/>"), "worksheet cell count exceeded cap");
  std::string wide = "<row>";
  for (int i = 0; i <= 16384; ++i) wide += "<c/>";
  EXPECT_EQ(failure(wide + "</row>"), "malformed spreadsheetml: bad cell ref XFE1");
  // A formula's text fails before its attributes do.
  EXPECT_EQ(failure("<c><f x=\"1\" x=\"2\">\xFF</f></c>"),
            "xml error: cannot decode input using UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(failure("<c><f x=\"1\" x=\"2\">B1</f></c>"), "xml error: duplicate attribute x in the tag at byte 36");

  // The shared-string cells read before a failure are still handed back.
  Read r = read_part(R"(<c r="A1" t="s"><v>1</v></c><c r="B1" t="s"><v>3</v></c><c r="C1"><v>x</v></c>)");
  EXPECT_EQ(r.sheet.error().message(), "malformed spreadsheetml: bad number x");
  EXPECT_EQ(r.strings, (read::SharedStringCells{{{0, 0}, 1}, {{0, 1}, 3}}));
}

TEST(Worksheet, SizesPaneFormatAndLinks) {
  read::RelationshipMap rels;
  rels["rId1"] = {"http://x/", "http://t/relationships/hyperlink", true};
  rels["rId2"] = {"sheet2.xml", "http://t/relationships/hyperlink", false};
  Read r = read_part(R"(<sheetViews><sheetView><pane state="split" ySplit="3"/><pane state="frozen" ySplit="1"/>
      <pane state="frozen" xSplit="2"/></sheetView></sheetViews>
    <sheetFormatPr defaultRowHeight="500" zeroHeight="1"/>
    <cols><col min="0" max="20000" width="-3"/><col min="5" max="2" style="4"/><col min="3" hidden="1"/></cols>
    <sheetData><row r="2" ht="30" hidden="1"/><row ht="12.5"/></sheetData>
    <mergeCells><mergeCell ref="A1:B2"/><mergeCell ref="B2:C3"/><mergeCell ref="D1"/><mergeCell ref="F1"/></mergeCells>
    <hyperlinks><hyperlink ref="A1" r:id="rId1"/><hyperlink ref="A2" r:id="rId2"/><hyperlink ref="A3" location=""/>
      <hyperlink ref="A4" location="Sheet2!A1" display=""/></hyperlinks>)",
                     rels);
  ASSERT_TRUE(r.sheet.ok()) << r.sheet.error().message();
  const Sheet& s = *r.sheet;
  ASSERT_TRUE(s.freeze_pane);
  EXPECT_EQ(*s.freeze_pane, (FreezePane{1, 0, CellRef{1, 0, false, false}}));
  EXPECT_FALSE(s.format.default_row_height);
  EXPECT_TRUE(s.format.zero_height);
  EXPECT_EQ(s.column_widths.size(), 16384u);
  EXPECT_EQ(s.column_widths.at(0), 0.0);
  EXPECT_EQ(r.dims.columns.at(16383), -3.0);
  EXPECT_EQ(s.column_styles, (std::vector<ColumnStyle>{{4, 4, 4}}));
  EXPECT_EQ(s.row_heights, (SizeMap{{1, 0.0}, {2, 12.5}}));
  EXPECT_EQ(r.dims.rows, (SizeMap{{1, 30.0}, {2, 12.5}}));
  ASSERT_EQ(s.merges.size(), 3u);
  EXPECT_EQ(s.merges[0].to_a1(), "A1:B2");
  EXPECT_EQ(s.merges[1].to_a1(), "D1");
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
  EXPECT_EQ(r.sheet->cell(2, 1)->formula, "A3*2");
  EXPECT_EQ(r.sheet->cell(3, 1)->formula, "9");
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
  EXPECT_EQ(r.sheet->cell(4, 1)->formula, "A5*2");
  EXPECT_EQ(r.sheet->cell(5, 1)->formula, "A6*2");

  Read bad = read_part(R"(<sheetData>
    <row r="9"><c r="B9"><f t="shared" si="0"/></c></row>
    <row r="2"><c r="B2"><f t="shared" ref="B2:B6" si="0">A2*2</f></c></row>
    <row r="7"><c r="B7"><f t="shared" si="5"/></c></row></sheetData>)");
  ASSERT_FALSE(bad.sheet.ok());
  EXPECT_EQ(bad.sheet.error().message(), "malformed spreadsheetml: shared formula group has no master");
}

// The clean-up keeps what comparing each merge with every earlier kept one keeps.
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
      CellRef a{r0, c0, false, false}, b{r0 + rng() % 6, std::min<uint32_t>(c0 + rng() % 6, kMaxCols - 1), false, false};
      if (round % 3 == 0) b.col = std::min<uint32_t>(c0 + rng() % 20000, kMaxCols - 1);
      merges.push_back({a, b});
    }
    // Now and then in row order, as most parts list them.
    if (round % 5 == 2)
      std::stable_sort(merges.begin(), merges.end(),
                       [](const CellRange& x, const CellRange& y) { return x.start.row < y.start.row; });
    std::vector<CellRange> want;
    for (const CellRange& m : merges) {
      bool meets = false;
      for (const CellRange& k : want)
        meets = meets || (m.start.row <= k.end.row && k.start.row <= m.end.row && m.start.col <= k.end.col &&
                          k.start.col <= m.end.col);
      if (!meets) want.push_back(m);
    }
    read::drop_overlapping_merges(merges);
    EXPECT_EQ(merges, want) << round;
  }
}

}  // namespace
}  // namespace qx

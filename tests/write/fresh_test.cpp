// The fresh package: its parts, their order and content, and its refusals.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "opc/entries.h"
#include "read/workbook.h"
#include "write/fresh.h"
#include "write/metadata.h"
#include "write/namespaces.h"

namespace qx::write {
namespace {

// Builds workbook models in memory, writes them as new packages and checks which parts result, in
// what order and with what text. names and part reduce the entries to a list of names or the text
// of one part, which most tests compare with literals. The order is part of the expectation, so
// adding a part to the writer changes these lists. The archive test goes further: it unpacks the
// bytes, compares them with the entries and parses the workbook back into a model.
std::vector<std::string> names(const std::vector<PackageEntry>& entries) {
  std::vector<std::string> out;
  for (const PackageEntry& e : entries) out.push_back(e.name);
  return out;
}

// An absent part gives "<missing>", which no XML part would equal, so comparing with it asserts
// absence.
std::string part(const std::vector<PackageEntry>& entries, std::string_view name) {
  for (const PackageEntry& e : entries)
    if (e.name == name) return e.data;
  return "<missing>";
}

// The minimum on which other tests build: one empty sheet, with no strings, styles or links, so
// that an extra part can be traced to what the test added.
WorkbookModel one_sheet() {
  WorkbookModel m;
  m.sheets.push_back(Sheet::empty("Sheet1"));
  return m;
}

// With nothing to put in them, sharedStrings, styles and theme are left out altogether rather than
// written empty. Active sheet 0 writes no bookViews element.
TEST(FreshPackage, SmallestPackage) {
  auto entries = write_fresh_package(one_sheet(), 0);
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(names(*entries), (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                                       "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml"}));
  const std::string decl(xml::kDeclaration);
  EXPECT_EQ(part(*entries, "[Content_Types].xml"),
            decl + "<Types xmlns=\"" + std::string(kContentTypesNs) +
                "\"><Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
                "PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
                "spreadsheetml.worksheet+xml\"/></Types>");
  EXPECT_EQ(part(*entries, "_rels/.rels"),
            decl + "<Relationships xmlns=\"" + std::string(kPackageRelsNs) + "\"><Relationship Id=\"rId1\" Type=\"" +
                transitional_type("officeDocument") + "\" Target=\"xl/workbook.xml\"/></Relationships>");
  EXPECT_EQ(part(*entries, "xl/workbook.xml"),
            decl + "<workbook xmlns=\"" + std::string(kMainNs) + "\" xmlns:r=\"" + std::string(kOfficeRelsNs) +
                "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  EXPECT_EQ(part(*entries, "xl/worksheets/sheet1.xml"),
            decl + "<worksheet xmlns=\"" + std::string(kMainNs) + "\"><sheetData></sheetData></worksheet>");
}

TEST(FreshPackage, StylesAndThemeComeTogether) {
  // Each pass makes one change, to a font, a theme color or the indexed palette, and that alone
  // must bring both the styles and the theme part.
  for (int change = 0; change < 3; ++change) {
    WorkbookModel m = one_sheet();
    if (change == 0) m.styles.fonts.push_back(Font{});
    if (change == 1) m.styles.theme.colors[4] = "#123456";
    if (change == 2) m.styles.indexed_colors.push_back("#000000");
    // The shared strings take rId2, after the sheet's rId1, which puts styles at rId3 and theme at
    // rId4. A change in this numbering would also have to reach whatever refers to the ids.
    m.shared_strings = SharedStrings({"a"});
    auto entries = write_fresh_package(m, 0);
    ASSERT_TRUE(entries.ok());
    EXPECT_EQ(names(*entries),
              (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                        "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml", "xl/styles.xml",
                                        "xl/theme/theme1.xml", "xl/worksheets/sheet1.xml"}));
    const std::string rels = part(*entries, "xl/_rels/workbook.xml.rels");
    EXPECT_NE(rels.find("<Relationship Id=\"rId2\" Type=\"" + transitional_type("sharedStrings") +
                        "\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId3\" Type=\"" +
                        transitional_type("styles") + "\" Target=\"styles.xml\"/><Relationship Id=\"rId4\" Type=\"" +
                        transitional_type("theme") + "\" Target=\"theme/theme1.xml\"/>"),
              std::string::npos)
        << rels;
    EXPECT_NE(part(*entries, "[Content_Types].xml").find("/xl/theme/theme1.xml"), std::string::npos);
  }
}

// Two numberings meet here. sheetId and r:id count from 1, while activeTab and localSheetId count
// from 0, so the scope 2 of "x" means the third sheet, "c". Names and formulas are escaped,
// including apostrophes in element text. A defined name with empty text is still written, without
// the scope and hidden attributes it does not have.
TEST(FreshPackage, WorkbookPartContents) {
  WorkbookModel m;
  for (const char* n : {"A & B", "\"q\"", "c"}) m.sheets.push_back(Sheet::empty(n));
  m.date1904 = true;
  m.defined_names = {{"x", "'A & B'!$A$1", 2, true}, {"e", "", std::nullopt, false}};
  auto entries = write_fresh_package(m, 2);
  ASSERT_TRUE(entries.ok());
  const std::string wb = part(*entries, "xl/workbook.xml");
  EXPECT_NE(wb.find("<workbookPr date1904=\"1\"/><bookViews><workbookView activeTab=\"2\"/></bookViews><sheets>"
                    "<sheet name=\"A &amp; B\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"&quot;q&quot;\" sheetId=\"2\" "
                    "r:id=\"rId2\"/><sheet name=\"c\" sheetId=\"3\" r:id=\"rId3\"/></sheets><definedNames>"
                    "<definedName name=\"x\" localSheetId=\"2\" hidden=\"1\">&apos;A &amp; B&apos;!$A$1</definedName>"
                    "<definedName name=\"e\"></definedName></definedNames></workbook>"),
            std::string::npos)
      << wb;
  // A model without sheets is accepted and still gets its sheets element.
  auto none = write_fresh_package(WorkbookModel{}, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_NE(part(*none, "xl/workbook.xml").find("<sheets></sheets></workbook>"), std::string::npos);
}

// An external target is stored in a relationship, so the first sheet gets a .rels part, placed
// directly after the sheet. The second sheet links to a place inside the workbook, which needs no
// relationship, and therefore has no such part.
TEST(FreshPackage, HyperlinksBringASheetRelationshipsPart) {
  WorkbookModel m = one_sheet();
  m.sheets.push_back(Sheet::empty("Two"));
  m.sheets[0].hyperlinks.push_back({*CellRange::parse_a1("A1"), "https://x.test", std::nullopt, std::nullopt, std::nullopt});
  m.sheets[1].hyperlinks.push_back({*CellRange::parse_a1("A1"), std::nullopt, "Sheet1!A1", std::nullopt, std::nullopt});
  auto entries = write_fresh_package(m, 0);
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(names(*entries), (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                                       "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml",
                                                       "xl/worksheets/_rels/sheet1.xml.rels", "xl/worksheets/sheet2.xml"}));
  EXPECT_NE(part(*entries, "xl/worksheets/_rels/sheet1.xml.rels")
                .find("Target=\"https://x.test\" TargetMode=\"External\"/>"),
            std::string::npos);
}

TEST(FreshPackage, Refusals) {
  WorkbookModel m = one_sheet();
  // Three accepted forms: with '#', without it, and empty. They occupy indices 0 to 2, so the bad
  // entry added next is reported at index 3, counted from zero.
  for (const char* ok : {"#Ab12cD", "ab12cd", ""}) m.styles.indexed_colors.push_back(ok);
  EXPECT_TRUE(write_fresh_package(m, 0).ok());
  m.styles.indexed_colors.push_back("12345");
  EXPECT_EQ(write_fresh_package(m, 0).error().message(),
            "malformed spreadsheetml: indexed palette color at index 3 must be empty or six hexadecimal RGB digits "
            "with an optional '#'");
  // Removes the bad color, so that the next refusal can come from the chart alone.
  m.styles.indexed_colors.clear();
  m.sheets.push_back(Sheet::empty("Charted"));
  // A default chart frame is enough to be refused; a new package has no source chart part to carry
  // over.
  m.sheets[1].chart_frames.emplace_back();
  EXPECT_EQ(write_fresh_package(m, 0).error().message(),
            "unsupported edit: a chart can only be written back into the package it was read from");
  // The archive writer passes on the package's refusal. Its error can hold more than one type,
  // hence the check for PackageError.
  auto archive = write_fresh_archive(m, 0);
  ASSERT_FALSE(archive.ok());
  EXPECT_TRUE(std::holds_alternative<PackageError>(archive.error()));
}

TEST(FreshPackage, ArchiveHoldsTheEntriesAndReadsBack) {
  WorkbookModel m = one_sheet();
  // " b " has outer spaces, which must survive both writing and reading.
  m.shared_strings = SharedStrings({"a", " b "});
  // 40,000 rows of three cells make 120,000 cells, enough to test the archive with a large sheet.
  // Column A holds halves, column B alternates between the two shared strings, and column C holds
  // texts missing from the shared list, so both ways of storing text are covered.
  for (uint32_t r = 0; r < 40000; ++r) {
    m.sheets[0].set_cell(r, 0, Cell{{}, CellValue::number(r * 0.5), 0});
    m.sheets[0].set_cell(r, 1, Cell{{}, CellValue::text(r % 2 ? " b " : "a"), std::nullopt});
    m.sheets[0].set_cell(r, 2, Cell{{}, CellValue::text("inline " + std::to_string(r)), std::nullopt});
  }
  m.styles.fonts.push_back(Font{"Calibri", 11.0, false, false, false, false, std::nullopt, {}});
  // The cells in column A name style 0, so the model needs a cell format at that index.
  m.styles.cell_xfs.push_back(CellFormat{});
  auto archive = write_fresh_archive(m, 0);
  ASSERT_TRUE(archive.ok());
  // Writing the same model twice must give identical bytes.
  EXPECT_EQ(*write_fresh_archive(m, 0), *archive);
  auto entries = opc::read_entries(*archive);
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  // Compares unpacked entries with those written directly, which checks names, order and content
  // before any parsing.
  EXPECT_EQ(*entries, *write_fresh_package(m, 0));

  auto parsed = read::read_workbook(*entries);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  const CellMap &back = parsed->model.sheets[0].cells, &cells = m.sheets[0].cells;
  // The loop below tests just the end of back, so equal sizes are what keep b from running past
  // its own end.
  ASSERT_EQ(back.size(), cells.size());
  for (auto a = back.begin(), b = cells.begin(); a != back.end(); ++a, ++b) {
    // The walk pairs cells by iteration order; a differing key stops the test here, before two
    // unrelated cells are compared.
    ASSERT_EQ(a->first, b->first);
    ASSERT_TRUE(a->second.identical(b->second)) << a->first.row << "," << a->first.col;
  }
}

// A dynamic array carries the mark of the application's cell metadata, which the package then
// holds with its relationship and content type; a legacy one carries none, and a package with
// neither holds no metadata.
TEST(FreshPackage, DynamicArraysBringTheCellMetadata) {
  WorkbookModel m = one_sheet();
  // A reference into m, so the later insert through s changes the model that is written the second
  // time.
  Sheet& s = m.sheets[0];
  s.set_cell(0, 0, Cell{{"_xlfn.SEQUENCE(2)"}, CellValue::number(1), std::nullopt});
  // A2 is covered by the array but has no formula; the formula belongs to the anchor A1, and the
  // other cells hold just their values.
  s.set_cell(1, 0, Cell{{}, CellValue::number(2), std::nullopt});
  s.array_ranges[CellPos{0, 0}] = *CellRange::parse_a1("A1:A2");
  s.set_cell(0, 2, Cell{{"A1:A2*2"}, CellValue::number(2), std::nullopt});
  s.set_cell(1, 2, Cell{{}, CellValue::number(4), std::nullopt});
  s.array_ranges[CellPos{0, 2}] = *CellRange::parse_a1("C1:C2");
  // The set is keyed by the anchor, as array_ranges is. C1 is listed and A1 is not, which makes A1
  // the dynamic one.
  s.legacy_arrays.insert(CellPos{0, 2});
  auto entries = write_fresh_package(m, 0);
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(part(*entries, "xl/metadata.xml"), kDynamicArrayMetadata);
  EXPECT_NE(part(*entries, "[Content_Types].xml")
                .find("<Override PartName=\"/xl/metadata.xml\" ContentType=\"" + std::string(kMetadataContentType) + "\"/>"),
            std::string::npos);
  EXPECT_NE(part(*entries, "xl/_rels/workbook.xml.rels")
                .find("Type=\"" + std::string(kMetadataRelationshipType) + "\" Target=\"metadata.xml\"/>"),
            std::string::npos);
  const std::string sheet = part(*entries, "xl/worksheets/sheet1.xml");
  // cm="1" on the anchor is what tells the two arrays apart in the sheet; their f elements have
  // the same form.
  EXPECT_NE(sheet.find("<c r=\"A1\" cm=\"1\"><f t=\"array\" ref=\"A1:A2\">"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<c r=\"C1\"><f t=\"array\" ref=\"C1:C2\">"), std::string::npos) << sheet;
  auto parsed = read::read_workbook(*entries);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  // Reading back recovers the distinction: C1 is legacy again, and A1, which carried the mark, is
  // not.
  EXPECT_EQ(parsed->model.sheets[0].legacy_arrays, (std::set<CellPos>{CellPos{0, 2}}));

  // With both arrays legacy nothing refers to the metadata, so the part, its content type and the
  // cm attributes must all go together.
  s.legacy_arrays.insert(CellPos{0, 0});
  auto legacy = write_fresh_package(m, 0);
  ASSERT_TRUE(legacy.ok());
  EXPECT_EQ(part(*legacy, "xl/metadata.xml"), "<missing>");
  EXPECT_EQ(part(*legacy, "[Content_Types].xml").find("metadata"), std::string::npos);
  EXPECT_EQ(part(*legacy, "xl/worksheets/sheet1.xml").find("cm="), std::string::npos);
}

}  // namespace
}  // namespace qx::write

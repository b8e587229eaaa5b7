/*
 * Builds workbook packages in memory as lists of named parts and checks the model that
 * read_workbook makes of them. Small helpers wrap XML fragments into workbook and relationship
 * parts, and a relationship joins a sheet or table to its part. One test drives the sheet-list
 * tracking and the part lookup directly, and another pins the limit on defined names. Failures are
 * compared by message text, so rewording an error breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read/workbook.h"

namespace qx {
namespace {

const char* kWs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";

std::string rels(const std::string& body) { return "<Relationships xmlns=\"r\">" + body + "</Relationships>"; }
std::string rel(const std::string& id, const std::string& type, const std::string& target, const std::string& extra = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\" " + extra + "/>";
}
std::string book(const std::string& body) {
  return "<workbook xmlns=\"s\" xmlns:r=\"r\">" + body + "</workbook>";
}
const std::string kSheet = "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>";

// An empty string stands for success, so a comparison with an expected message also fails when the
// read goes through.
std::string message(const Result<read::ParsedWorkbook, PackageError>& r) { return r.ok() ? "" : r.error().message(); }

TEST(Workbook, SheetsByRelationshipOrPosition) {
  std::vector<PackageEntry> p = {
      {"xl/workbook.xml", book(R"(<workbookPr date1904="0"/><workbookPr date1904="true"/>
        <bookViews><workbookView/><workbookView activeTab="3"/></bookViews>
        <sheets><sheet name="A" r:id="rId1"/><sheet name="B"/><sheet name="C" r:id="rId3"/><sheet name="D" r:id="rId4"/>
          <x><sheet name="nested"/></x></sheets><sheet name="outside"/>
        <definedNames><definedName name="n" localSheetId="x" hidden="1">A!$A$1</definedName></definedNames>)")},
      {"xl/_rels/workbook.xml.rels",
       rels(rel("rId1", kWs, "worksheets/a.xml") + rel("rId3", kWs, "http://elsewhere/", "TargetMode=\"External\"") +
            rel("rId4", "http://x/relationships/chartsheet", "chartsheets/sheet1.xml"))},
      {"/xl/worksheets/a.xml", kSheet},
      {"xl/worksheets/sheet2.xml", kSheet},
      {"xl/worksheets/sheet3.xml", kSheet},
  };
  // A finds its part by relationship, B by position as it has no id, and C by position because its
  // target is external. D is a chartsheet: it stays in the list without cells, and its absent part
  // is no error.
  auto r = read::read_workbook(p);
  ASSERT_TRUE(r.ok()) << message(r);
  const WorkbookModel& m = r->model;
  ASSERT_EQ(m.sheets.size(), 4u);
  EXPECT_EQ(m.sheets[3].name, "D");
  EXPECT_TRUE(m.sheets[3].cells.empty());
  EXPECT_EQ(m.sheets[2].cells.size(), 1u);
  EXPECT_EQ(r->string_cells.size(), 4u);
  EXPECT_TRUE(m.date1904);
  // The first workbookView decides: it has no activeTab, so the 3 in the second is passed over.
  EXPECT_EQ(r->active_tab, 0u);
  EXPECT_EQ(m.defined_names, (std::vector<DefinedName>{{"n", "A!$A$1", std::nullopt, true}}));

  // Index 3 is sheet2.xml, the part B reaches by position; renaming it leaves B without one.
  p[3].name = "xl/worksheets/other.xml";
  EXPECT_EQ(message(read::read_workbook(p)), "missing part: xl/worksheets/sheet2.xml");
  EXPECT_EQ(message(read::read_workbook(std::vector<PackageEntry>{})), "missing part: xl/workbook.xml");
}

TEST(Workbook, SharedStringsStylesAndTables) {
  std::string table1 = R"(<table ref="A1:B2" displayName="T_x0031_" headerRowCount="5"><tableColumns>
      <tableColumn name="a_x0020_b"/><tableColumn/></tableColumns></table>)";
  std::vector<PackageEntry> p = {
      {"xl/workbook.xml", book(R"(<bookViews><workbookView activeTab="2"/></bookViews><sheets><sheet name="S"/></sheets>)")},
      {"xl/sharedStrings.xml", R"(<sst><si><t>x</t></si><si><r><t>y</t></r></si></sst>)"},
      {"xl/styles.xml", R"(<styleSheet><cellXfs><xf fontId="0"/></cellXfs></styleSheet>)"},
      {"xl/worksheets/sheet1.xml", R"(<worksheet><sheetData><row><c t="s"><v>1</v></c></row></sheetData></worksheet>)"},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       rels(rel("rId2", "http://x/relationships/table", "../tables/t2.xml") +
            rel("rId10", "http://x/relationships/table", "../tables/t1.xml") +
            rel("rId3", "http://x/relationships/table", "../tables/missing.xml") +
            rel("rId4", "http://x/relationships/table", "../tables/bad.xml"))},
      {"xl/tables/t1.xml", table1},
      {"xl/tables/t2.xml", R"(<table ref="C1:C3" name="Second" totalsRowCount="3"/>)"},
      {"xl/tables/bad.xml", R"(<table ref="C1:" name="Bad"/>)"},
  };
  auto r = read::read_workbook(p);
  ASSERT_TRUE(r.ok()) << message(r);
  const WorkbookModel& m = r->model;
  EXPECT_EQ(m.shared_strings, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(r->rich_strings, (std::set<uint64_t>{1}));
  EXPECT_EQ(r->active_tab, 2u);
  EXPECT_EQ(m.sheets[0].cell(0, 0)->value, CellValue::text("y"));
  EXPECT_EQ(m.styles.cell_xfs.size(), 1u);
  EXPECT_TRUE(r->source_styles);
  // Four relationships give two tables: the absent part and the malformed ref are dropped without
  // failing the read. rId10 comes out before rId2, so neither listing order nor numeric id order
  // holds.
  ASSERT_EQ(m.tables.size(), 2u);
  EXPECT_EQ(m.tables[0].name, "T1");
  EXPECT_EQ(m.tables[0].columns, (std::vector<std::string>{"a b", ""}));
  // A1:B2 has two rows, so a header count of 5 is cut to 2.
  EXPECT_EQ(m.tables[0].header_row_count, 2u);
  EXPECT_EQ(m.tables[0].totals_row_count, 0u);
  EXPECT_EQ(m.tables[1].name, "Second");
  EXPECT_EQ(m.tables[1].header_row_count, 1u);
  // Three rows less one header row leave two for totals, not the written 3.
  EXPECT_EQ(m.tables[1].totals_row_count, 2u);
}

TEST(Workbook, SheetListAndPartRules) {
  read::SheetListScope scope;
  EXPECT_FALSE(scope.start("sheet", 2));
  EXPECT_FALSE(scope.start("sheets", 2));
  EXPECT_TRUE(scope.start("sheet", 3));
  EXPECT_FALSE(scope.start("sheet", 4));
  // The end of sheets is reported at depth 1, one less than its start, and closes the list.
  scope.end("sheets", 1);
  EXPECT_FALSE(scope.start("sheet", 3));

  std::vector<PackageEntry> p = {{"xl/worksheets/sheet1.xml", ""}, {"xl/w/a.xml", ""}};
  read::RelationshipTarget internal{"w/a.xml", kWs, false}, external{"w/a.xml", kWs, true},
      missing{"w/b.xml", kWs, false};
  EXPECT_EQ(*read::sheet_part_name(p, &internal, 0), "xl/w/a.xml");
  EXPECT_EQ(*read::sheet_part_name(p, &external, 0), "xl/worksheets/sheet1.xml");
  EXPECT_EQ(*read::sheet_part_name(p, nullptr, 0), "xl/worksheets/sheet1.xml");
  // An internal target that is absent fails; there is no fallback to the positional sheet1.xml,
  // which does exist.
  EXPECT_EQ(read::sheet_part_name(p, &missing, 0).error().message(), "missing part: xl/w/b.xml");
}

TEST(Workbook, Caps) {
  std::string names;
  // 65536 names is the largest accepted count; one more fails.
  for (int i = 0; i < 65536; ++i) names += "<definedName name=\"n\">1</definedName>";
  std::vector<PackageEntry> p = {{"xl/workbook.xml", book(names)}};
  EXPECT_TRUE(read::read_workbook(p).ok());
  p[0].data = book(names + "<definedName name=\"n\">1</definedName>");
  EXPECT_EQ(message(read::read_workbook(p)), "defined name count exceeded cap");
}

}  // namespace
}  // namespace qx

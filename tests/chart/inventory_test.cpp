// The chart side of the package inventory: which chart parts are listed, the areas they read,
// untracked content and 3-D charts.
#include <gtest/gtest.h>

#include "chart/inventory.h"
#include "fixture.h"
#include "model/workbook.h"
#include "tree/tree.h"

namespace qx::chart {
namespace {

using testing::chart_space;

// Checks which chart parts the inventory lists, which cell areas a chart is said to read, and the
// searches for untracked content and 3-D charts. Chart parts are built from small XML bodies, with
// sheets whose frames name the parts they show. The inventory joins the two: it goes by the
// package for the parts and by the frames for the host sheet. The references in a part then decide
// whether it is listed.
std::string cached(const std::string& f, const std::string& cache = "<c:numCache/>") {
  return "<c:val><c:numRef><c:f>" + f + "</c:f>" + cache + "</c:numRef></c:val>";
}

// The frames get rising anchor indexes in one drawing, with default anchors and no references, as
// these tests turn on the part names.
Sheet sheet_with_frames(std::string name, std::vector<std::string> parts) {
  Sheet s = Sheet::empty(std::move(name));
  uint64_t i = 0;
  for (std::string& p : parts) s.chart_frames.push_back({std::move(p), "xl/drawings/drawing1.xml", i++, {}, {}});
  return s;
}

TEST(ChartInventory, ListsTheChartsASaveCannotKeepCurrent) {
  const std::string part = "xl/charts/chart1.xml";
  struct Case {
    const char* what;
    std::string body;
    bool listed;
  };
  // Up to 65,536 cells in a single line can be kept current, one more cannot, nor can a block such
  // as A1:B2 or a list of areas. That holds for references with a cache: the same A1:B2 without
  // one is not listed. A broken or blank reference does not count against the chart.
  const Case cases[] = {
      {"no references", "", false},
      {"a column of 65,536 cells", cached("Data!$A$1:$A$65536") + cached("#REF!") + cached(" "), false},
      {"a row of 65,537 cells", cached("'Q1 (draft)'!A1:A65537"), true},
      {"two rows and two columns", cached("A1:B2"), true},
      {"a multi-level category cache", cached("A1:A2", "<c:multiLvlStrCache/>"), true},
      {"a reference without a cache", "<c:val><c:numRef><c:f>A1:B2</c:f></c:numRef></c:val>", false},
      {"a list of areas", cached("(A1,A2)"), true},
      {"an extension formula", cached("A1") + "<c15:f xmlns:c15=\"urn:c15\">A1:B2</c15:f>", true},
      {"external data", "<c:externalData/>", true},
      {"a pivot source", "<c:pivotSource/>", true},
      {"a sqref", "<x:sqref xmlns:x=\"urn:x\"/>", true},
      {"chartex content", "<cx:x xmlns:cx=\"http://schemas.microsoft.com/office/drawing/2014/chartex\"/>", true},
  };
  for (const Case& c : cases) {
    std::vector<PackageEntry> p = {{part, chart_space(c.body)}};
    std::vector<Sheet> sheets = {sheet_with_frames("Data", {part})};
    // The empty content types leave the part's path as the only sign that it is a chart.
    auto entries = inventory_chart_part(p, {}, sheets);
    ASSERT_TRUE(entries.ok()) << c.what;
    EXPECT_EQ(entries->size(), c.listed ? 1u : 0u) << c.what;
    if (c.listed) {
      EXPECT_EQ((*entries)[0], (ChartPartEntry{part, "Data", true})) << c.what;
    }
  }
}

TEST(ChartInventory, HostSheetsNamesAndFailures) {
  // The extension matches in any case, but a relationships part and "xmlx" do not pass as charts.
  // The part under xl/other can only be found through its content type.
  std::vector<PackageEntry> p = {
      {"xl/charts/Chart1.XML", chart_space(cached("A1:B2"))},
      {"xl/charts/chart2.xml", chart_space(cached("A1:B2"))},
      {"xl/charts/chart3.xml", "not even xml"},
      {"xl/other/c.xml", chart_space(cached("A1:B2"))},
      {"xl/charts/_rels/chart1.xml.rels", "<x/>"},
      {"xl/charts/chart4.xmlx", "<x/>"},
  };
  // The leading slash of the first frame must not hide its part. A host is named only when it is
  // the single one: chart2 is on both sheets and chart3 on neither, so both get none.
  std::vector<Sheet> sheets = {sheet_with_frames("A", {"/xl/charts/Chart1.XML", "xl/charts/chart2.xml"}),
                               sheet_with_frames("B", {"xl/charts/chart2.xml", "xl/other/c.xml"})};
  package::PartContentTypes types = {
      {"xl/other/c.xml", "Application/VND.openxmlformats-officedocument.drawingml.chart+xml"}};
  auto entries = inventory_chart_part(p, types, sheets);
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  // The last field is false for chart3, which does not parse; with no frame showing it, it is
  // still listed.
  EXPECT_EQ(*entries, (std::vector<ChartPartEntry>{{"xl/charts/Chart1.XML", "A", true},
                                                   {"xl/charts/chart2.xml", std::nullopt, true},
                                                   {"xl/charts/chart3.xml", std::nullopt, false},
                                                   {"xl/other/c.xml", "B", true}}));
  EXPECT_EQ(inventory_chart_part(p, {}, sheets)->size(), 3u);  // without the override, c.xml is no chart part
  sheets[0].chart_frames[0].part = "xl/charts/chart3.xml";
  // The same broken part fails the inventory once a sheet's frame shows it.
  EXPECT_FALSE(inventory_chart_part(p, types, sheets).ok());
}

TEST(ChartSourceAreas, OnePerAreaOrUntrackable) {
  using Areas = std::optional<std::vector<ChartArea>>;
  // An empty optional means that the areas cannot be tracked, which differs from a failed read;
  // the helper expects the read itself to succeed.
  auto areas = [](const std::string& body, std::optional<std::string_view> sheet) {
    auto r = chart_source_areas(chart_space(body), sheet);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : Areas();
  };
  // Corners are zero-based, row first, and put in order: B9:A1 becomes rows 0 to 8 and columns 0
  // to 1. The quotes around the sheet name go, the broken reference adds nothing, and the
  // unqualified C3 takes the sheet passed in.
  EXPECT_EQ(areas(cached("'Q1 (draft)'!$B$9:A1") + cached("#REF!") + "<c:tx><c:f>C3</c:f></c:tx>", "Data"),
            (Areas{{{"Q1 (draft)", {{0, 0}, {8, 1}}}, {"Data", {{2, 2}, {2, 2}}}}}));
  // Without a sheet to fall back on, an unqualified reference makes the whole chart untrackable.
  EXPECT_EQ(areas(cached("C3"), std::nullopt), Areas());
  EXPECT_EQ(areas(cached("Data!A:A"), "Data"), Areas());
  EXPECT_EQ(areas(cached("Data!A1,Data!B1"), "Data"), Areas());
  EXPECT_EQ(areas("<c:externalData/>", "Data"), Areas());
  EXPECT_EQ(chart_source_areas("<c:chartSpace", "Data").error().kind, PackageErrorKind::Xml);
}

TEST(ChartContent, UntrackedAnd3dSearchesAreBounded) {
  // The tree is a temporary, so its root may be used only within the statement that parses it.
  auto parse = [](const std::string& xml) { return std::move(tree::parse_part(xml)).value(); };
  EXPECT_TRUE(has_untracked_content(parse("<chartSpace/>").root));
  EXPECT_FALSE(has_untracked_content(parse(chart_space("<c:f>A1</c:f>")).root));
  // The f element counts as tracked by its namespace, not by its local name alone.
  EXPECT_TRUE(has_untracked_content(parse(chart_space("<f>A1</f>")).root));

  std::string nested = "<c:bar3DChart/>";
  // The 62 wrappers put the 3-D chart at level 63, deep enough to show that the search does not
  // stop early.
  for (int i = 0; i < 62; ++i) nested = "<c:x>" + nested + "</c:x>";
  EXPECT_TRUE(holds_3d_chart(parse(chart_space(nested)).root));  // 63 levels below the root
  // Containing "3DChart" is not enough, since the first name goes on after it.
  EXPECT_FALSE(holds_3d_chart(parse(chart_space("<c:x3DChartx/><c:barChart/>")).root));
}

}  // namespace
}  // namespace qx::chart

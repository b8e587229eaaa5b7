// The part graph of hand-made pivot and chart packages: anchors, unknown reach, the
// conservative graph and the parts the drawing reader could not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "graph_fixture.h"
#include "chart/inventory.h"
#include "tree/decode.h"
#include "package/inventory.h"
#include "package/pivot.h"
#include "tree/tree.h"

namespace qx::package {
namespace {

using testing::cache_definition;
using testing::drop;
using testing::graph_package;
using testing::graph_rel;
using testing::graph_rels;
using testing::pivot_table;
using testing::put;

// In the same order as the sheets of the model: sheet1.xml is Data and sheet2.xml is Pivot.
// Anchors of pivot tables take their sheet name from this pairing, so a change of order here needs
// the same change in model_of's arguments.
const std::vector<std::string> kSheetPaths = {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"};
const std::string kDefinition = "xl/pivotCache/pivotCacheDefinition1.xml";
const std::string kRecords = "xl/pivotCache/pivotCacheRecords1.xml";
const std::string kTable = "xl/pivotTables/pivotTable1.xml";
const std::string kChart = "xl/charts/chart1.xml";

// Builds a model with named, empty sheets. Charts are tracked only once a test adds chart_frames
// to one of the sheets.
WorkbookModel model_of(std::vector<std::string> names) {
  WorkbookModel m;
  for (std::string& n : names) m.sheets.push_back(Sheet::empty(std::move(n)));
  return m;
}

// Builds the part graph for a package, by default with a model that fits kSheetPaths. Content
// types that cannot be read leave the map empty and are not an error here, so the tests can reach
// the conservative graph. The untracked argument lists the parts the drawing reader could not
// read.
Result<std::vector<PartDependency>, PackageError> graph_of(const std::vector<PackageEntry>& p,
                                                           const WorkbookModel& m = model_of({"Data", "Pivot"}),
                                                           std::vector<std::string> untracked = {}) {
  PartContentTypes types;
  if (auto bytes = read::find_part(p, "[Content_Types].xml"))
    if (auto ct = read_content_types(*bytes); ct.ok()) types = collect_part_content_types(p, *ct);
  return inventory_part_graph(p, types, m, kSheetPaths, untracked);
}

using Anchors = std::optional<std::vector<SheetAnchor>>;

// Returns the anchors by value, so it can be called on a temporary graph. A part without a record
// is reported as a test failure, because the std::nullopt returned after it would otherwise look
// like a record of unknown reach.
Anchors reach_of(const std::vector<PartDependency>& graph, const std::string& part) {
  for (const PartDependency& d : graph)
    if (d.part == part) return d.anchors;
  ADD_FAILURE() << "no record for " << part;
  return std::nullopt;
}

// One anchor at the far corner of an area, counted from zero: A1:D100 on Data is at("Data", 99,
// 3).
Anchors at(const std::string& sheet, uint32_t row, uint32_t col) { return std::vector<SheetAnchor>{{sheet, {row, col}}}; }

// The type argument is inserted as it is, so it must start with a space. An empty string leaves
// the attribute out, and other text can add a second one.
std::string worksheet_source(const std::string& attrs, const std::string& type = " type=\"worksheet\"") {
  return "<cacheSource" + type + "><worksheetSource " + attrs + "/></cacheSource>";
}

TEST(PartGraph, PivotCachesTablesAndCharts) {
  auto graph = graph_of(graph_package());
  ASSERT_TRUE(graph.ok()) << graph.error().message();
  // Record order is part of the expectation: definition, records, table, chart. The records take
  // the anchor of the definition that links to them. The chart has no frame in this model, so it
  // is listed with unknown reach.
  EXPECT_EQ(*graph, (std::vector<PartDependency>{{kDefinition, at("Data", 99, 3)},
                                                 {kRecords, at("Data", 99, 3)},
                                                 {kTable, at("Pivot", 21, 3)},
                                                 {kChart, std::nullopt}}));
}

// Follows the source range of a pivot cache into the anchors of its definition and its records.
// Anything the reader cannot pin down to cells of this workbook must end as unknown, never as a
// partial list.
TEST(PartGraph, CacheSources) {
  using Mutation = std::function<void(std::vector<PackageEntry>&)>;
  // Replaces the definition part. The default root attribute r:id is the link to the records part,
  // so a row that overrides it tests that link and not the source.
  auto source = [](const std::string& xml, const std::string& root_attrs = " r:id=\"rId1\"") {
    return [=](std::vector<PackageEntry>& p) { put(p, kDefinition, cache_definition(xml, root_attrs)); };
  };
  // The far corners of the two consolidated areas, in document order: B10 on Data is {9, 1} and E5
  // on Pivot is {4, 4}.
  auto two_anchors = std::vector<SheetAnchor>{{"Data", {9, 1}}, {"Pivot", {4, 4}}};
  // The two expectations are separate because a definition can have a known reach while its
  // records do not, as in the row with the unprefixed link and the one with two claimants.
  struct Case {
    const char* what;
    Mutation mutate;
    Anchors definition, records;
  };
  // Valid rows show that the anchor keeps the spelling of the source ("DATA"), that reversed
  // corners still give the far corner, and that a missing type is read as a worksheet source. A
  // name or an r:id on the source makes the reach unknown even when ref and sheet are present.
  const std::vector<Case> cases = {
      {"sheet in another case", source(worksheet_source("ref=\"A1:D100\" sheet=\"DATA\"")), at("DATA", 99, 3),
       at("DATA", 99, 3)},
      {"sheet missing from the workbook", source(worksheet_source("ref=\"A1:D100\" sheet=\"Missing\"")), std::nullopt,
       std::nullopt},
      {"named source", source(worksheet_source("ref=\"A1:D100\" sheet=\"Data\" name=\"n\"")), std::nullopt, std::nullopt},
      {"source in another workbook", source(worksheet_source("ref=\"A1:D100\" sheet=\"Data\" r:id=\"rId9\"")),
       std::nullopt, std::nullopt},
      {"corners reversed", source(worksheet_source("ref=\"D100:A1\" sheet=\"Data\"")), at("Data", 99, 3),
       at("Data", 99, 3)},
      {"no type attribute", source(worksheet_source("ref=\"B2\" sheet=\"Data\"", "")), at("Data", 1, 1), at("Data", 1, 1)},
      {"type twice", source(worksheet_source("ref=\"B2\" sheet=\"Data\"", " type=\"worksheet\" s:type=\"worksheet\" xmlns:s=\"" +
                                                                             testing::kMainNs + "\"")),
       std::nullopt, std::nullopt},
      {"external source", source(worksheet_source("ref=\"B2\" sheet=\"Data\"", " type=\"external\"")), std::nullopt,
       std::nullopt},
      {"consolidation of two areas",
       source("<cacheSource type=\"consolidation\"><consolidation><pages/><rangeSets><rangeSet ref=\"A1:B10\" sheet=\"Data\"/>"
              "<rangeSet ref=\"E5\" sheet=\"Pivot\"/></rangeSets></consolidation></cacheSource>"),
       two_anchors, two_anchors},
      {"consolidation without areas",
       source("<cacheSource type=\"consolidation\"><consolidation><rangeSets/></consolidation></cacheSource>"), std::nullopt,
       std::nullopt},
      {"range set without ref",
       source("<cacheSource type=\"consolidation\"><consolidation><rangeSets><rangeSet sheet=\"Data\"/></rangeSets>"
              "</consolidation></cacheSource>"),
       std::nullopt, std::nullopt},
      {"consolidation with another child",
       source("<cacheSource type=\"consolidation\"><consolidation><x/><rangeSets><rangeSet ref=\"A1\" sheet=\"Data\"/>"
              "</rangeSets></consolidation></cacheSource>"),
       std::nullopt, std::nullopt},
      {"two cache sources",
       source(worksheet_source("ref=\"B2\" sheet=\"Data\"") + worksheet_source("ref=\"B2\" sheet=\"Data\"")),
       std::nullopt, std::nullopt},
      {"source with two children",
       source("<cacheSource><worksheetSource ref=\"B2\" sheet=\"Data\"/><extLst/></cacheSource>"), std::nullopt,
       std::nullopt},
      {"alternate content anywhere",
       source(worksheet_source("ref=\"B2\" sheet=\"Data\"") +
              "<extLst><mc:AlternateContent xmlns:mc=\"urn:mc\"/></extLst>"),
       std::nullopt, std::nullopt},
      {"records link without prefix", source(worksheet_source("ref=\"B2\" sheet=\"Data\""), " id=\"rId1\""),
       at("Data", 1, 1), std::nullopt},
      {"definition unparsable", [](auto& p) { put(p, kDefinition, "<pivotCacheDefinition"); }, std::nullopt,
       std::nullopt},
      {"definition in UTF-16",
       [](auto& p) {
         // The definition is stored as UTF-16 and must be decoded before parsing. C3 then gives
         // {2, 2}, just as it would from UTF-8.
         put(p, kDefinition,
             tree::encode_part(cache_definition(worksheet_source("ref=\"C3\" sheet=\"Data\"")), tree::PartEncoding::Utf16Le,
                               true));
       },
       at("Data", 2, 2), at("Data", 2, 2)},
      {"definition root in another namespace",
       [](auto& p) {
         // The content would give B2 on Data if the root were in the right namespace. The
         // namespace alone makes the definition unreadable, and the records lose their anchor with
         // it.
         put(p, kDefinition,
             "<pivotCacheDefinition xmlns=\"urn:x\" xmlns:r=\"" + testing::kRelNs +
                 "\" r:id=\"rId1\"><cacheSource><worksheetSource ref=\"B2\" sheet=\"Data\"/></cacheSource></pivotCacheDefinition>");
       },
       std::nullopt, std::nullopt},
      {"records claimed by two definitions",
       [](auto& p) {
         // Both definitions now link to the same records part but read different areas. Each
         // definition still knows its own source, while the records cannot be assigned to one of
         // them and become unknown.
         put(p, "xl/pivotCache/pivotCacheDefinition2.xml", cache_definition(worksheet_source("ref=\"E5\" sheet=\"Pivot\"")));
         put(p, "xl/pivotCache/_rels/pivotCacheDefinition2.xml.rels",
             graph_rels(graph_rel("rId1", "pivotCacheRecords", "pivotCacheRecords1.xml")));
       },
       at("Data", 99, 3), std::nullopt},
  };
  // Starts from a fresh package for each case; the label tells which one failed.
  for (const Case& c : cases) {
    std::vector<PackageEntry> p = graph_package();
    c.mutate(p);
    auto graph = graph_of(p);
    ASSERT_TRUE(graph.ok()) << c.what;
    EXPECT_EQ(reach_of(*graph, kDefinition), c.definition) << c.what;
    EXPECT_EQ(reach_of(*graph, kRecords), c.records) << c.what;
  }
  // A second definition keeps its own anchors.
  std::vector<PackageEntry> p = graph_package();
  // Relies on the row with two definitions being the last in the table, so new cases must go
  // before it.
  cases.back().mutate(p);
  EXPECT_EQ(reach_of(*graph_of(p), "xl/pivotCache/pivotCacheDefinition2.xml"), at("Pivot", 4, 4));
}

// The anchor of a pivot table is the far corner of its location, moved down by rowPageCount and
// right by colPageCount, on the sheet that links to the table.
TEST(PartGraph, PivotTableLocations) {
  auto location = [](const std::string& attrs) { return pivot_table("<location " + attrs + "/>"); };
  // For A3:C20 the corner is row 19, column 2; adding 2 and 1 gives {21, 3}. Sums are capped at
  // the last cell, row 1048575 and column 16383, so a page count of 4294967295 must not wrap
  // around. Counts may have spaces around them or a plus sign, but a negative, fractional, empty,
  // oversized or doubled count makes the reach unknown.
  const std::pair<std::string, Anchors> cases[] = {
      {location("ref=\"A3:C20\" rowPageCount=\"2\" colPageCount=\"1\""), at("Pivot", 21, 3)},
      {location("ref=\"XFD1048576\" rowPageCount=\"5\""), at("Pivot", 1048575, 16383)},
      {location("ref=\"A1\" rowPageCount=\"4294967295\" colPageCount=\"4294967295\""), at("Pivot", 1048575, 16383)},
      {location("ref=\"A1\" rowPageCount=\" 7 \""), at("Pivot", 7, 0)},
      {location("ref=\"A1\" rowPageCount=\"+7\""), at("Pivot", 7, 0)},
      {location("ref=\"A1\" rowPageCount=\"-1\""), std::nullopt},
      {location("ref=\"A1\" rowPageCount=\"7.0\""), std::nullopt},
      {location("ref=\"A1\" rowPageCount=\"\""), std::nullopt},
      {location("ref=\"A1\" colPageCount=\"+\""), std::nullopt},
      {location("ref=\"A1\" colPageCount=\"4294967296\""), std::nullopt},
      {location("ref=\"A1\" rowPageCount=\"1\" s:rowPageCount=\"1\" xmlns:s=\"" + testing::kMainNs + "\""), std::nullopt},
      {location("ref=\"A1:\""), std::nullopt},
      {location("sheet=\"x\""), std::nullopt},
      {location("ref=\"A1\" s:ref=\"A2\" xmlns:s=\"" + testing::kMainNs + "\""), std::nullopt},
      {pivot_table("<location ref=\"A1\"/><location ref=\"A1\"/>"), std::nullopt},
      {pivot_table(""), std::nullopt},
      {pivot_table("<location ref=\"A1\"/><mc:AlternateContent xmlns:mc=\"urn:mc\"/>"), std::nullopt},
  };
  for (const auto& [xml, want] : cases) {
    std::vector<PackageEntry> p = graph_package();
    put(p, kTable, xml);
    auto graph = graph_of(p);
    ASSERT_TRUE(graph.ok());
    EXPECT_EQ(reach_of(*graph, kTable), want) << xml;
  }

  // Named by two sheets: one anchor each; by none: unknown.
  std::vector<PackageEntry> p = graph_package();
  // The first sheet now links to the table as well, through an absolute target in another case
  // that resolves to the same part.
  put(p, "xl/worksheets/_rels/sheet1.xml.rels",
      graph_rels(graph_rel("rId1", "drawing", "../drawings/drawing1.xml") +
                 graph_rel("rId2", "pivotTable", "/XL/pivotTables/pivotTable1.xml")));
  EXPECT_EQ(reach_of(*graph_of(p), kTable), (std::vector<SheetAnchor>{{"Data", {21, 3}}, {"Pivot", {21, 3}}}));
  // With both relationships parts gone no sheet leads to the table. Its location can still be
  // read, but there is no sheet to place it on.
  drop(p, "xl/worksheets/_rels/sheet1.xml.rels");
  drop(p, "xl/worksheets/_rels/sheet2.xml.rels");
  EXPECT_EQ(reach_of(*graph_of(p), kTable), std::nullopt);
}

// When the package fails the checks, its links cannot be relied on, so the graph lists entries
// without anchors. That is not an error: the call still succeeds.
TEST(PartGraph, ConservativeGraphAndUntrackedParts) {
  // A package that fails the checks: every entry, of unknown reach, when it has dependent parts.
  std::vector<PackageEntry> p = graph_package();
  drop(p, "[Content_Types].xml");
  auto graph = graph_of(p);
  ASSERT_TRUE(graph.ok());
  // Even the workbook and the relationships parts get a record here, in package order, which the
  // loop below depends on.
  ASSERT_EQ(graph->size(), p.size());
  for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ((*graph)[i], (PartDependency{p[i].name, std::nullopt}));

  // This package fails the checks too, but it holds nothing that depends on cells, so the graph
  // stays empty.
  std::vector<PackageEntry> plain = {{"xl/workbook.xml", "<workbook/>"}, {"xl/worksheets/sheet1.xml", "<worksheet/>"}};
  EXPECT_TRUE(graph_of(plain)->empty());
  // A part in a chart folder, matched without regard to case, is enough to bring in the whole
  // package: three entries, three records.
  plain.push_back({"xl/Charts/x.bin", ""});
  EXPECT_EQ(graph_of(plain)->size(), 3u);
  plain.pop_back();
  // The second trigger is a content type. No .bin entry exists in this package, so the declaration
  // alone counts, again in any case.
  plain.push_back({"[Content_Types].xml", "<Types><Default Extension=\"bin\" ContentType=\"APPLICATION/VND.MS-OFFICE.CHARTEX+XML\"/></Types>"});
  EXPECT_EQ(graph_of(plain)->size(), 3u);

  // Parts the drawing reader left without frames lose their anchors or are appended.
  graph = graph_of(graph_package(), model_of({"Data", "Pivot"}), {kTable, "xl/drawings/drawing9.xml", kTable});
  ASSERT_TRUE(graph.ok());
  // The four usual records plus drawing9.xml, which was not listed before. The table appears twice
  // among the untracked parts, but it already has a record, so it only loses its anchors and keeps
  // its place at index 2.
  ASSERT_EQ(graph->size(), 5u);
  EXPECT_EQ((*graph)[2], (PartDependency{kTable, std::nullopt}));
  EXPECT_EQ((*graph)[4], (PartDependency{"xl/drawings/drawing9.xml", std::nullopt}));
  EXPECT_EQ((*graph)[0].anchors, at("Data", 99, 3));
  // An untracked part is appended even when the conservative graph is empty and the package has no
  // entry of that name.
  graph = graph_of({{"xl/workbook.xml", "<workbook/>"}}, model_of({}), {"xl/drawings/d.xml"});
  EXPECT_EQ(*graph, (std::vector<PartDependency>{{"xl/drawings/d.xml", std::nullopt}}));
}

TEST(PartGraph, FramedChartsKeepTheAreasTheyReadWhenTheirCachesCannotBeRegenerated) {
  // The third sheet has no path in kSheetPaths. It is there so that a formula can name a sheet
  // whose name needs quotes.
  WorkbookModel m = model_of({"Data", "Pivot", "Q1 (draft)"});
  // The frame puts the chart on Data, which is the sheet that references without a sheet name
  // refer to. Its part name has a leading slash and must still match the key without one.
  m.sheets[0].chart_frames.push_back(ChartFrame{"/" + kChart, "xl/drawings/drawing1.xml", 0, {}, {}});
  std::vector<PackageEntry> p = graph_package();
  auto chart = [](const std::string& body) {
    return "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\">" + body +
           "</c:chartSpace>";
  };
  // A value series whose formula has an empty number cache beside it, which gives the chart a
  // cache to regenerate from the formula.
  auto cached = [](const std::string& f) { return "<c:val><c:numRef><c:f>" + f + "</c:f><c:numCache/></c:numRef></c:val>"; };
  // Tracked, with caches a save can regenerate: the frame keeps it, the graph does not list it.
  auto graph = graph_of(p, m);
  ASSERT_TRUE(graph.ok());
  EXPECT_TRUE(std::none_of(graph->begin(), graph->end(), [](const PartDependency& d) { return d.part == kChart; }));
  // In the first row Pivot!$B$2:$C$9 ends at {8, 2}, and $A$1:$A$70000 falls to the frame's sheet
  // Data and ends at {69999, 0}. A union in brackets, or a formula element in a foreign namespace,
  // makes the reach of the whole chart unknown, even beside a readable reference.
  const std::pair<std::string, Anchors> cases[] = {
      {cached("Pivot!$B$2:$C$9") + cached("$A$1:$A$70000"), std::vector<SheetAnchor>{{"Pivot", {8, 2}}, {"Data", {69999, 0}}}},
      {cached("'Q1 (draft)'!A1:B2"), at("Q1 (draft)", 1, 1)},
      {cached("(Data!A1,Data!B1)"), std::nullopt},
      {cached("Data!A1:B2") + "<x:f xmlns:x=\"urn:ext\">Data!C1</x:f>", std::nullopt},
  };
  // Each pass overwrites the chart part, so one package can serve all the rows.
  for (const auto& [body, reach] : cases) {
    put(p, kChart, chart(body));
    graph = graph_of(p, m);
    ASSERT_TRUE(graph.ok()) << body;
    EXPECT_EQ(reach_of(*graph, kChart), reach) << body;
  }
  // Held by frames on two sheets, the references that name no sheet have none to read.
  m.sheets[1].chart_frames.push_back(ChartFrame{kChart, "xl/drawings/drawing2.xml", 0, {}, {}});
  put(p, kChart, chart(cached("A1:B2")));
  EXPECT_EQ(reach_of(*graph_of(p, m), kChart), std::nullopt);

  // A framed chart that cannot be parsed is an error of kind Xml and not a record of unknown
  // reach. Without the content types the checks fail first and the conservative graph is returned,
  // so the same broken chart no longer causes an error.
  put(p, kChart, "<c:chartSpace");
  EXPECT_EQ(graph_of(p, m).error().kind, PackageErrorKind::Xml);
  drop(p, "[Content_Types].xml");
  EXPECT_TRUE(graph_of(p, m).ok());
}

// Tells apart three outcomes: a value, 0 for an attribute that is absent, and std::nullopt for one
// that is present but unusable.
TEST(PartGraph, UnsignedAttributes) {
  // The largest accepted value is 4294967295, and one more gives std::nullopt instead of wrapping
  // to 0. An attribute in a foreign namespace is ignored, so o:v counts as absent and gives 0,
  // while v together with s:v is two attributes of the same meaning and gives std::nullopt.
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"v=\"7\"", 7},   {"v=\" 7 \"", 7},     {"v=\"+7\"", 7},          {"", 0},
      {"v=\"-1\"", {}}, {"v=\"7.0\"", {}},    {"v=\"\"", {}},           {"v=\"+\"", {}},
      {"v=\"4294967295\"", 4294967295u},      {"v=\"4294967296\"", {}}, {"v=\"1\" s:v=\"1\"", {}},
      {"o:v=\"5\"", 0},
  };
  for (auto [attrs, want] : cases) {
    auto t = tree::parse_part("<x xmlns:s=\"" + testing::kMainNs + "\" xmlns:o=\"urn:o\" " + attrs + "/>");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(unsigned_attribute(t->root.attributes, "v"), want) << attrs;
  }
}

}  // namespace
}  // namespace qx::package

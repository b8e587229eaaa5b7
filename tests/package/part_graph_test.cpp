// Relationships of parts, part-graph records and the checks a package must pass.
#include <gtest/gtest.h>

#include <functional>

#include "graph_fixture.h"
#include "chart/inventory.h"
#include "chart/refs.h"
#include "package/inventory.h"
#include "package/part_graph.h"
#include "tree/query.h"
#include "tree/tree.h"

namespace qx::package {
namespace {

using testing::drop;
using testing::graph_package;
using testing::graph_rel;
using testing::graph_rels;
using testing::kType;
using testing::put;

// The paths of the two worksheets in the fixture package, passed to the checks so that they know
// which parts are sheets. Sheet order matters to callers that pair a path with a sheet by
// position.
const std::vector<std::string> kSheetPaths = {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"};

// Runs the checks as a caller would, building the content-type map first. A content-types part
// that is absent or cannot be read leaves the map empty and does not stop the run, so
// part_graph_checks_pass has to turn such a package down by itself. The first rows of the fault
// table rely on this.
bool checks_pass(const std::vector<PackageEntry>& p) {
  PartContentTypes types;
  if (auto bytes = read::find_part(p, "[Content_Types].xml"))
    if (auto ct = read_content_types(*bytes); ct.ok()) types = collect_part_content_types(p, *ct);
  return part_graph_checks_pass(p, types, kSheetPaths);
}

// Covers the lenient reader of relationships, which skips entries it cannot use and reports no
// error, and then the filters built on its result. The stricter rules for the same parts are
// tested in PartGraphChecks.
TEST(PartRelationships, ResolvedToPartKeys) {
  // Three relationships parts: one mixing usable and unusable entries, one whose root declares no
  // namespace, and one that is not well-formed. Each lies in a _rels folder beside the part it
  // belongs to, which is how the reader finds it from the part name.
  std::vector<PackageEntry> p = {
      {"xl/worksheets/_rels/sheet1.xml.rels",
       "<Relationships xmlns=\"" + testing::kPkgRelNs + "\" xmlns:x=\"urn:x\" xmlns:p=\"" + testing::kPkgRelNs + "\">" +
           graph_rel("rId1", "drawing", "../drawings/drawing1.xml") +
           graph_rel("rId2", "drawing", "/xl/Drawings/Drawing1.xml") +
           graph_rel("rId3", "hyperlink", "http://x/", " TargetMode=\"EXTERNAL\"") +
           graph_rel("rId4", "a", "kept4.xml", " TargetMode=\"Externals\"") +
           graph_rel("rId5", "a", "kept5.xml", " TargetMode=\"Ext\"") +
           "<Relationship Id=\"rId6\" Target=\"typeless.xml\" TargetMode=\"Internal\" x:TargetMode=\"External\"/>"
           "<Relationship Type=\"t\" Target=\"no-id.xml\"/><Relationship Id=\"rId7\" Type=\"t\"/>"
           "<x:Relationship Id=\"rId8\" Type=\"t\" Target=\"other-ns.xml\"/>"
           "<p:Relationship Id=\"rId9\" Type=\"t\" Target=\"Prefixed.xml\"/>"
           "<group><Relationship Id=\"rId10\" Type=\"t\" Target=\"nested.xml\"/></group></Relationships>"},
      {"_rels/book.xml.rels",
       "<Relationships><Relationship Id=\"a\" Type=\"t\" Target=\"sub/x.xml\"/></Relationships>"},
      {"bad/_rels/p.xml.rels", "<Relationships><Relationship Id=\"a\" Target=\"x\"></Relationships>"},
  };
  // Targets come back as part keys: lower-cased, without a leading slash and resolved against the
  // folder of the source part. From xl/worksheets, "../drawings/drawing1.xml" becomes
  // xl/drawings/drawing1.xml, and "/xl/Drawings/Drawing1.xml" gives the same key from the package
  // root.
  auto rels = read_part_relationships(p, "xl/worksheets/sheet1.xml");
  std::vector<std::string> targets;
  for (const Relationship& r : rels) targets.push_back(r.id + " " + r.target);
  // rId3 is gone because EXTERNAL matches without regard to case, while "Externals" and "Ext" stay
  // because the whole value must match. rId6 stays because its second TargetMode is in another
  // namespace. Entries lacking an Id or a Target, in a foreign namespace or nested below the
  // root's children are left out, but the p: prefix is fine since it names the package namespace.
  EXPECT_EQ(targets, (std::vector<std::string>{"rId1 xl/drawings/drawing1.xml", "rId2 xl/drawings/drawing1.xml",
                                               "rId4 xl/worksheets/kept4.xml", "rId5 xl/worksheets/kept5.xml",
                                               "rId6 xl/worksheets/typeless.xml", "rId9 xl/worksheets/prefixed.xml"}));
  // A missing Type does not drop the entry; it is read as an empty string, which no type filter
  // here matches.
  EXPECT_EQ(rels[4].type, "");
  EXPECT_EQ(rels[0].type, kType + "drawing");
  // The reader accepts a root without a namespace, although the package checks reject one. A part
  // at the package root has its relationships in the top-level _rels folder.
  EXPECT_EQ(read_part_relationships(p, "book.xml"), (std::vector<Relationship>{{"a", "t", "sub/x.xml"}}));
  // A relationships part that cannot be parsed gives the same empty list as one that does not
  // exist, so a caller cannot tell the two apart from this result.
  EXPECT_TRUE(read_part_relationships(p, "bad/p.xml").empty());
  EXPECT_TRUE(read_part_relationships(p, "missing.xml").empty());

  // Duplicates are kept: rId1 and rId2 lead to the same drawing and both are returned, in
  // relationship order. A caller that needs distinct parts has to remove repeats itself.
  EXPECT_EQ(filter_relationships(rels, kDrawingRelationshipTypes),
            (std::vector<std::string>{"xl/drawings/drawing1.xml", "xl/drawings/drawing1.xml"}));
  // Unlike part names, relationship types compare with regard to case, so the type ending in
  // "Drawing" is not a match. The type in the strict namespace counts as a drawing too.
  std::vector<Relationship> cased = {{"a", kType + "Drawing", "x"},
                                     {"b", "http://purl.oclc.org/ooxml/officeDocument/relationships/drawing", "y"}};
  EXPECT_EQ(filter_relationships(cased, kDrawingRelationshipTypes), (std::vector<std::string>{"y"}));
  // Both the id and the type must match. rId4 exists, but its type is not a drawing type, so
  // nothing is returned for it.
  EXPECT_EQ(take_matching_relationships(rels, "rId2", kDrawingRelationshipTypes)->target, "xl/drawings/drawing1.xml");
  EXPECT_FALSE(take_matching_relationships(rels, "rId4", kDrawingRelationshipTypes));
  // Joins the results of several source parts. The sheet gives its two drawing links, book.xml
  // gives nothing because its one relationship has type "t", and a part without relationships adds
  // nothing.
  EXPECT_EQ(collect_related_parts(std::vector<std::string>{"xl/worksheets/sheet1.xml", "book.xml", "missing.xml"}, p),
            (std::vector<std::string>{"xl/drawings/drawing1.xml", "xl/drawings/drawing1.xml"}));
}

// The anchors of a record stand or fall together: std::nullopt means the reach is unknown, and a
// partial list would understate which cells the part depends on.
TEST(PartDependency, AnchorsKeptOnlyWhenEachNamesOneSheet) {
  // "Twice" and "TWICE" are the same name once case is ignored, so an anchor naming either one
  // cannot be tied to a single sheet.
  std::vector<Sheet> sheets = {Sheet::empty("sheet1"), Sheet::empty("Data"), Sheet::empty("Twice"),
                               Sheet::empty("TWICE")};
  // Both names differ from the sheets' own spelling only by case. They still match, and the record
  // is expected to hold the anchors as they were given.
  std::vector<SheetAnchor> good = {{"Sheet1", {1, 2}}, {"DATA", {3, 4}}};
  EXPECT_EQ(make_part_dependency("p", good, sheets), (PartDependency{"p", good}));
  // "Sheet1" is found but "Other" is not, and that one unknown name makes the whole record
  // unknown.
  EXPECT_EQ(make_part_dependency("p", std::vector<SheetAnchor>{{"Sheet1", {}}, {"Other", {}}}, sheets).anchors,
            std::nullopt);
  EXPECT_EQ(make_part_dependency("p", std::vector<SheetAnchor>{{"twice", {}}}, sheets).anchors, std::nullopt);
  // An empty list stays an empty list and does not turn into std::nullopt: it says that the part
  // depends on no cells, which differs from not knowing. It needs no sheets to be valid.
  EXPECT_EQ(make_part_dependency("p", std::vector<SheetAnchor>{}, {}).anchors, std::vector<SheetAnchor>{});
  EXPECT_EQ(make_part_dependency("p", good, {}).anchors, std::nullopt);
  EXPECT_EQ(make_part_dependency("p", std::nullopt, sheets).anchors, std::nullopt);
}

// Each row applies one mutation to a fresh copy of the fixture package. To cover a new rule, add a
// row to faults and, where it helps, its nearest allowed neighbour to harmless.
TEST(PartGraphChecks, EachFaultTurnsTheChecksFalse) {
  // The unchanged package must pass first. Otherwise the rows below could come out false for a
  // reason that has nothing to do with their mutation.
  ASSERT_TRUE(checks_pass(graph_package()));
  using Mutation = std::function<void(std::vector<PackageEntry>&)>;
  // The body is added to what testing::content_types writes around it. The "Extensions equal" row
  // adds a single Default for XML, so the entry it clashes with comes from that helper.
  auto types = [](const std::string& body) {
    // The body is captured by value because the mutation runs in the loops further down, when the
    // temporary string passed to the helper is already gone.
    return [body](std::vector<PackageEntry>& p) { put(p, "[Content_Types].xml", testing::content_types(body)); };
  };
  // Replaces the whole relationships part of the first sheet. A row that still wants the sheet
  // linked to its drawing must therefore include drawing_rel in the body.
  auto sheet_rels = [](const std::string& body) {
    return [body](std::vector<PackageEntry>& p) { put(p, "xl/worksheets/_rels/sheet1.xml.rels", body); };
  };
  // Keeps the workbook root the same for these rows, with r bound to the relationships namespace
  // and x to a foreign one, so that only the sheets markup varies.
  auto book = [](const std::string& sheets) {
    return [sheets](std::vector<PackageEntry>& p) {
      put(p, "xl/workbook.xml",
          "<workbook xmlns=\"" + testing::kMainNs + "\" xmlns:r=\"" + testing::kRelNs + "\" xmlns:x=\"urn:x\">" +
              sheets + "</workbook>");
    };
  };
  // A sheets element that is acceptable as it stands, so a row that appends to it fails because of
  // the addition.
  const std::string ok_sheets = "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets>";
  const std::string drawing_rel = graph_rel("rId1", "drawing", "../drawings/drawing1.xml");
  // The label is printed when a row fails. Some rows are subtle: the blank ContentType holds
  // U+3000, so blank covers more than ASCII spaces; the mixed drawing type joins the strict host
  // to a path containing /2006/, matching neither known form; and lower-case "external" is a fault
  // here even though the relationship reader ignores case in TargetMode.
  const std::vector<std::pair<const char*, Mutation>> faults = {
      // The content-types part.
      {"no content types", [](auto& p) { drop(p, "[Content_Types].xml"); }},
      {"content types unparsable", [](auto& p) { put(p, "[Content_Types].xml", "<Types>"); }},
      {"root not Types", [](auto& p) { put(p, "[Content_Types].xml", "<Typez xmlns=\"" + testing::kCtNs + "\"/>"); }},
      {"root in another namespace", [](auto& p) { put(p, "[Content_Types].xml", "<Types xmlns=\"urn:x\"/>"); }},
      {"entry with an element child", types("<Default Extension=\"bin\" ContentType=\"x\"><a/></Default>")},
      {"ContentType twice", types("<Default Extension=\"bin\" ContentType=\"x\" p:ContentType=\"y\" xmlns:p=\"urn:p\"/>")},
      {"ContentType in another namespace", types("<Default Extension=\"bin\" p:ContentType=\"y\" xmlns:p=\"urn:p\"/>")},
      {"ContentType only spaces", types("<Default Extension=\"bin\" ContentType=\" \u3000 \"/>")},
      {"ContentType missing", types("<Default Extension=\"bin\"/>")},
      {"unknown element", types("<Other ContentType=\"x\"/>")},
      {"PartName without slash", types("<Override PartName=\"xl/a.xml\" ContentType=\"x\"/>")},
      {"PartName of one byte", types("<Override PartName=\"/\" ContentType=\"x\"/>")},
      {"PartName missing", types("<Override ContentType=\"x\"/>")},
      {"Override keys equal",
       types("<Override PartName=\"/xl/workbook.xml\" ContentType=\"x\"/><Override PartName=\"/XL/workbook.xml\" ContentType=\"x\"/>")},
      {"Extension empty", types("<Default Extension=\"\" ContentType=\"x\"/>")},
      {"Extension with slash", types("<Default Extension=\"a/b\" ContentType=\"x\"/>")},
      {"Extensions equal", types("<Default Extension=\"XML\" ContentType=\"x\"/>")},
      // The relationships parts.
      {"workbook rels unparsable", [](auto& p) { put(p, "xl/_rels/workbook.xml.rels", "<Relationships>"); }},
      {"rels root without namespace", sheet_rels("<Relationships>" + drawing_rel + "</Relationships>")},
      {"rels root misnamed", sheet_rels("<Relationship xmlns=\"" + testing::kPkgRelNs + "\"/>")},
      {"other element in rels", sheet_rels(graph_rels(drawing_rel + "<Other/>"))},
      {"relationship with an element child",
       sheet_rels(graph_rels("<Relationship Id=\"a\" Type=\"t\" Target=\"x\"><x/></Relationship>"))},
      {"Id twice", sheet_rels(graph_rels("<Relationship Id=\"a\" p:Id=\"b\" xmlns:p=\"urn:p\" Type=\"t\" Target=\"x\"/>"))},
      {"mixed drawing type",
       sheet_rels(graph_rels("<Relationship Id=\"a\" Type=\"http://purl.oclc.org/ooxml/officeDocument/2006/"
                             "relationships/drawing\" Target=\"x\"/>"))},
      {"bare chart type", sheet_rels(graph_rels("<Relationship Id=\"a\" Type=\"chart\" Target=\"x\"/>"))},
      {"Type missing", sheet_rels(graph_rels("<Relationship Id=\"a\" Target=\"x\"/>"))},
      {"Type empty", sheet_rels(graph_rels("<Relationship Id=\"a\" Type=\"\" Target=\"x\"/>"))},
      {"Target empty", sheet_rels(graph_rels(graph_rel("a", "image", "")))},
      {"Target missing", sheet_rels(graph_rels("<Relationship Id=\"a\" Type=\"t\"/>"))},
      {"TargetMode lower case", sheet_rels(graph_rels(graph_rel("a", "hyperlink", "http://x", " TargetMode=\"external\"")))},
      {"Id repeated", sheet_rels(graph_rels(drawing_rel + graph_rel("rId1", "image", "x.png")))},
      {"Id empty", sheet_rels(graph_rels(graph_rel("", "image", "x.png")))},
      {"Id missing", sheet_rels(graph_rels("<Relationship Type=\"t\" Target=\"x\"/>"))},
      {"drawing rels fault",
       [](auto& p) { put(p, "xl/drawings/_rels/drawing1.xml.rels", graph_rels(graph_rel("a", "chart", ""))); }},
      {"pivot rels fault",
       [](auto& p) { put(p, "xl/pivotCache/_rels/pivotCacheRecords1.xml.rels", graph_rels(graph_rel("", "t", "x"))); }},
      {"pivot rels fault by content type",
       [](auto& p) {
         // The three writes work together. p.xml lies outside the pivot folders, so only its
         // content type marks it as a pivot part, and only then is its relationships part, whose
         // root has no namespace, examined. The upper-case suffix also shows that the type matches
         // without regard to case.
         put(p, "xl/other/p.xml", "<pivotTableDefinition/>");
         put(p, "xl/other/_rels/p.xml.rels", "<Relationships/>");
         put(p, "[Content_Types].xml",
             testing::content_types(testing::override_of("/xl/other/p.xml", "spreadsheetml.pivotTable+XML")));
       }},
      // The drawings.
      {"drawing unparsable", [](auto& p) { put(p, "xl/drawings/drawing1.xml", "<xdr:wsDr"); }},
      {"drawing with an invalid name",
       [](auto& p) { put(p, "xl/drawings/drawing1.xml", testing::drawing("<a:b:c xmlns:a=\"urn:a\"/>")); }},
      {"anchor holding two charts",
       [](auto& p) {
         // One anchor may hold at most one chart. Two anchors with a chart each are allowed, as
         // the harmless table shows.
         put(p, "xl/drawings/drawing1.xml",
             testing::drawing(testing::chart_anchor("<c:chart r:id=\"rId1\"/><c:chart r:id=\"rId2\"/>")));
       }},
      // The workbook's sheets.
      {"no workbook", [](auto& p) { drop(p, "xl/workbook.xml"); }},
      {"workbook unparsable", [](auto& p) { put(p, "xl/workbook.xml", "<workbook>"); }},
      {"no sheets", book("")},
      {"sheets twice", book(ok_sheets + "<sheets/>")},
      {"sheet outside sheets", book(ok_sheets + "<extLst><ext><sheet name=\"x\"/></ext></extLst>")},
      {"sheet in another namespace", book("<sheets><x:sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets>")},
      {"sheet id in the strict namespace",
       book("<sheets><sheet name=\"Data\" sheetId=\"1\" s:id=\"rId1\" "
            "xmlns:s=\"http://purl.oclc.org/ooxml/officeDocument/relationships\"/></sheets>")},
      {"sheet with r:id and id", book("<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\" id=\"x\"/></sheets>")},
      {"sheet without id", book("<sheets><sheet name=\"Data\" sheetId=\"1\"/></sheets>")},
      {"sheet name twice", book("<sheets><sheet name=\"Data\" x:name=\"D\" sheetId=\"1\" r:id=\"rId1\"/></sheets>")},
  };
  // The package is rebuilt for each row, so mutations never add up and the order of the rows does
  // not matter.
  for (const auto& [what, mutate] : faults) {
    std::vector<PackageEntry> p = graph_package();
    mutate(p);
    EXPECT_FALSE(checks_pass(p)) << what;
  }

  // Packages close to the faults that must still pass, which keeps the checks from growing too
  // strict. The first row changes nothing: ids have to be unique within one relationships part,
  // not across the package.
  const std::vector<std::pair<const char*, Mutation>> harmless = {
      {"same Id in two parts", [](auto&) {}},
      {"TargetModes Internal and External",
       sheet_rels(graph_rels(drawing_rel + graph_rel("a", "image", "i.png", " TargetMode=\"Internal\"") +
                             graph_rel("b", "hyperlink", "http://x", " TargetMode=\"External\"")))},
      {"image type of any URI", sheet_rels(graph_rels(drawing_rel + "<Relationship Id=\"b\" Type=\"urn:odd\" Target=\"x\"/>"))},
      {"two anchors with one chart each",
       [](auto& p) {
         // The same two chart elements as in the fault row, now one per anchor, so the count for
         // each anchor is 1.
         put(p, "xl/drawings/drawing1.xml",
             testing::drawing(testing::chart_anchor() + testing::chart_anchor("<c:chart r:id=\"rId2\"/>")));
       }},
      {"no rels parts at all",
       [](auto& p) {
         // A relationships part that is absent is not a fault, whereas one that is present but
         // malformed is.
         for (const char* n : {"xl/_rels/workbook.xml.rels", "xl/worksheets/_rels/sheet1.xml.rels",
                               "xl/worksheets/_rels/sheet2.xml.rels"})
           drop(p, n);
       }},
      {"drawing stored under another case",  // part names compare without regard to case
       [](auto& p) {
         // The drawing and its relationships part are renamed together, while the sheet's
         // relationship still says drawing1.xml, so the link holds only if the lookup ignores
         // case.
         for (PackageEntry& e : p)
           if (e.name == "xl/drawings/drawing1.xml") e.name = "xl/drawings/Drawing1.xml";
           else if (e.name == "xl/drawings/_rels/drawing1.xml.rels") e.name = "xl/drawings/_rels/Drawing1.xml.rels";
       }},
      {"drawing with another root", [](auto& p) { put(p, "xl/drawings/drawing1.xml", "<other><c:chart xmlns:c=\"x\"/></other>"); }},
      {"unprefixed sheet id and prefixed rels root",
       [](auto& p) {
         // An id without a prefix is accepted when it stands alone; it is having both r:id and id
         // that fails. The relationships root is judged by its namespace, so the p prefix makes no
         // difference.
         put(p, "xl/workbook.xml",
             "<workbook xmlns=\"" + testing::kMainNs + "\"><sheets><sheet name=\"Data\" sheetId=\"1\" id=\"rId1\"/>"
             "<sheet name=\"Pivot\" sheetId=\"2\" id=\"rId2\"/></sheets></workbook>");
         put(p, "xl/_rels/workbook.xml.rels",
             "<p:Relationships xmlns:p=\"" + testing::kPkgRelNs + "\"><p:Relationship Id=\"a\" Type=\"t\" Target=\"x\"/></p:Relationships>");
       }},
  };
  for (const auto& [what, mutate] : harmless) {
    std::vector<PackageEntry> p = graph_package();
    mutate(p);
    EXPECT_TRUE(checks_pass(p)) << what;
  }
}

TEST(PartGraphChecks, NamesAndCounts) {
  auto parse = [](const std::string& xml) { return std::move(tree::parse_part(xml).value()); };
  // The attributes cover the possible cases: a occurs both plain and in a foreign namespace, b
  // only in the main namespace, c only in a foreign one, and d has a prefix that is never
  // declared.
  tree::XmlTree t = parse(
      "<r xmlns:s=\"" + testing::kMainNs + "\" xmlns:o=\"urn:o\" a=\"1\" s:b=\"2\" o:c=\"3\" o:a=\"4\" x:d=\"5\"/>");
  const auto& main = tree::kSpreadsheetNamespaces;
  // An attribute is unambiguous when nothing of that local name sits in a namespace outside the
  // accepted ones. The plain a is spoiled by o:a, and c and d fail even though they occur once. An
  // absent attribute passes, so callers must test for presence separately.
  EXPECT_FALSE(attribute_is_unambiguous(t.root.attributes, main, "a"));
  EXPECT_TRUE(attribute_is_unambiguous(t.root.attributes, main, "b"));
  EXPECT_FALSE(attribute_is_unambiguous(t.root.attributes, main, "c"));
  EXPECT_FALSE(attribute_is_unambiguous(t.root.attributes, main, "d"));
  EXPECT_TRUE(attribute_is_unambiguous(t.root.attributes, main, "absent"));

  // The count includes the root itself and ignores namespaces: the outer sheet, the nested one and
  // y:sheet make 3. The sheets element is not counted, since the local name must match in full.
  tree::XmlTree sheets = parse("<sheet><x><sheet/>text<y:sheet xmlns:y=\"urn:y\"/></x><sheets/></sheet>");
  EXPECT_EQ(count_sheet_elements(sheets.root), 3u);

  // A part is a pivot part by its folder or by its content type. The folder test ignores case and
  // a leading slash but leaves out the _rels subfolder; a matching content type decides the matter
  // even for a name inside _rels.
  const std::pair<const char*, bool> pivots[] = {
      {"xl/pivotTables/pivotTable1.xml", true},       {"/XL/PivotCache/x.xml", true},
      {"xl/pivotTables/_rels/pivotTable1.xml.rels", false}, {"xl/pivot/x.xml", false},
      {"xl/other/typed.xml", true},                   {"xl/pivotTables/_rels/typed.xml.rels", true},
  };
  // The map is keyed by lower-cased part names, so is_pivot_part has to convert the name before
  // looking it up. The content type itself may be in any case.
  PartContentTypes types = {
      {"xl/other/typed.xml", "Application/Vnd.Openxmlformats-Officedocument.Spreadsheetml.PivotCacheRecords+Xml"},
      {"xl/pivottables/_rels/typed.xml.rels", std::string(kPivotContentTypes[0])}};
  for (auto [name, want] : pivots) EXPECT_EQ(is_pivot_part(name, types), want) << name;
}

TEST(ChartParts, AnchorsAndChartCounts) {
  auto parse = [](const std::string& xml) { return std::move(tree::parse_part(xml).value()); };
  // Seven elements under the drawing root, matched in order by the expected pairs below. A chart
  // without r:id still counts, as the second anchor's 2 shows. Anchor names match with regard to
  // case and namespace, and a chart counts by its namespace, whatever its prefix.
  tree::XmlTree d = parse(testing::drawing(
      testing::chart_anchor() + testing::chart_anchor("<c:chart r:id=\"a\"/><c:chart/>") +
      "<xdr:oneCellAnchor/><xdr:absoluteAnchor/><xdr:TwoCellAnchor/><a:twoCellAnchor/>"
      "<xdr:twoCellAnchor><c:chart xmlns:c=\"urn:other\" r:id=\"a\"/><x:chart xmlns:x=\"" + std::string(chart::kChartNs) +
      "\" r:id=\"a\" r:Id=\"b\" id=\"c\"/></xdr:twoCellAnchor>"));
  std::vector<std::pair<bool, uint64_t>> got;
  // Children that are not elements, such as text, are skipped so that the positions line up with
  // the expected list.
  for (const tree::XmlNode& c : d.root.children)
    if (c.is_element()) got.push_back({chart::is_anchor_element(c), chart::count_chart_elements(c)});
  EXPECT_EQ(got, (std::vector<std::pair<bool, uint64_t>>{
                     {true, 1}, {true, 2}, {true, 0}, {true, 0}, {false, 0}, {false, 0}, {true, 1}}));

  // Deeper than a part may nest, so built by hand.
  tree::XmlNode deep;
  deep.name = "c:chart";
  // The namespace has to be set by hand because no parser resolves the prefix here, and the count
  // goes by namespace.
  deep.ns = std::make_shared<const std::string>(chart::kChartNs);
  // Each turn moves the current tree under a new g element and makes that the tree. After 64 turns
  // the chart lies 64 levels below deep, the last depth that is still counted.
  for (int i = 0; i < 64; ++i) {
    tree::XmlNode g;
    g.name = "g";
    g.children.push_back(std::move(deep));
    deep = std::move(g);
  }
  EXPECT_EQ(chart::count_chart_elements(deep), 1u);  // 64 levels below
  // Wrapping once more puts both charts 65 levels down. Each branch then yields UINT64_MAX, and
  // plain addition would wrap to UINT64_MAX - 1, so two branches are needed to show that the sum
  // saturates.
  tree::XmlNode top;
  top.name = "g";
  top.children.push_back(deep);
  top.children.push_back(deep);
  EXPECT_EQ(chart::count_chart_elements(top), UINT64_MAX);  // 65 levels below, saturated
}

}  // namespace
}  // namespace qx::package

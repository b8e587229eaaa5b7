// Chart frames of a sheet: drawing anchors, chart links, the parts left without frames, and the caps.
#include <gtest/gtest.h>

#include <functional>

#include "chart/frames.h"
#include "fixture.h"
#include "tree/tree.h"

namespace qx::chart {
namespace {

using testing::chart_space;
using testing::drawing;
using testing::graphic_chart;
using testing::marker;
using testing::put;
using testing::graph_rel;
using testing::graph_rels;
using testing::sheet_with_drawing;
using testing::two_cell;

// The anchor as text, or the message it fails with.
std::string anchor_text(const std::string& anchor) {
  // The anchor is wrapped in a full drawing before parsing, because read_anchor takes a parsed
  // node and not text.
  auto t = tree::parse_part(drawing(anchor));
  EXPECT_TRUE(t.ok());
  // The root's children may include text nodes, so only elements count, and the last one wins. The
  // pointer is dereferenced below without a check, so the anchor string must hold at least one
  // element.
  const tree::XmlNode* a = nullptr;
  for (const tree::XmlNode& c : t->root.children)
    if (c.is_element()) a = &c;
  auto r = read_anchor(*a);
  // Returning the message in place of the text lets one table hold both the anchors that read and
  // those that fail.
  if (!r) return r.error().message();
  // A cell prints as column, column offset, row, row offset, so "1,0,2,0" is column 1 and row 2,
  // both without an offset.
  auto cell = [](const AnchorCell& c) {
    return std::to_string(c.col) + "," + std::to_string(c.colOff) + "," + std::to_string(c.row) + "," +
           std::to_string(c.rowOff);
  };
  // The edit mode prints as its enum number: the table below expects 0 when the attribute is
  // absent, 1 for oneCell and 2 for absolute.
  if (auto* two = std::get_if<ChartAnchor::TwoCell>(&r->v))
    return "two " + cell(two->from) + " " + cell(two->to) + " " + std::to_string(static_cast<int>(two->edit_as));
  if (auto* one = std::get_if<ChartAnchor::OneCell>(&r->v))
    return "one " + cell(one->from) + " " + std::to_string(one->extent.cx) + "x" + std::to_string(one->extent.cy);
  // With the two other kinds ruled out, std::get would throw on anything but an absolute anchor,
  // which would fail the test.
  auto& abs = std::get<ChartAnchor::Absolute>(r->v);
  return "abs " + std::to_string(abs.pos.x) + "," + std::to_string(abs.pos.y) + " " + std::to_string(abs.extent.cx) +
         "x" + std::to_string(abs.extent.cy);
}

TEST(ChartAnchor, KindsMarkersAndTheirFaults) {
  // The negative height shows that extents are read as signed numbers and are not rejected for
  // their sign.
  const std::string ext = "<xdr:ext cx=\"100\" cy=\"-200\"/>";
  // Cells count from 0, so column 16383 and row 1048575 are the last that read, and one more of
  // either fails. Whole numbers may carry a plus sign and outer spaces (" +5 " reads as 5), but a
  // lone "+" or "1.5" fails. Offsets may be negative, columns may not. The editAs value is
  // case-sensitive, so "OneCell" is refused.
  const std::pair<std::string, std::string> cases[] = {
      {two_cell(), "two 1,0,2,0 8,0,20,0 0"},
      {two_cell("", " editAs=\"oneCell\""), "two 1,0,2,0 8,0,20,0 1"},
      {two_cell("", " editAs=\"absolute\""), "two 1,0,2,0 8,0,20,0 2"},
      {two_cell("", " editAs=\"OneCell\""), "malformed spreadsheetml: invalid chart editAs value OneCell"},
      {two_cell("", "", marker("from", " +5 ", "3", "<xdr:rowOff>-12</xdr:rowOff>")), "two 5,0,3,-12 8,0,20,0 0"},
      {two_cell("", "", marker("from", "16383", "1048575")), "two 16383,0,1048575,0 8,0,20,0 0"},
      {two_cell("", "", marker("from", "16384", "1")), "malformed spreadsheetml: invalid chart anchor col"},
      {two_cell("", "", marker("from", "1", "1048576")), "malformed spreadsheetml: invalid chart anchor row"},
      {two_cell("", "", marker("from", "-1", "1")), "malformed spreadsheetml: invalid chart anchor col"},
      {two_cell("", "", marker("from", "+", "1")), "malformed spreadsheetml: invalid chart anchor col"},
      {two_cell("", "", marker("from", "1", "1", "<xdr:colOff>1.5</xdr:colOff>")),
       "malformed spreadsheetml: invalid chart anchor colOff"},
      {two_cell("", "", "<xdr:from><xdr:row>1</xdr:row></xdr:from>"), "malformed spreadsheetml: invalid chart anchor col"},
      {"<xdr:twoCellAnchor>" + marker("to", "1", "1") + "</xdr:twoCellAnchor>",
       "malformed spreadsheetml: chart anchor has no cell"},
      {"<xdr:oneCellAnchor>" + marker("from", "2", "3") + ext + "</xdr:oneCellAnchor>", "one 2,0,3,0 100x-200"},
      {"<xdr:oneCellAnchor>" + marker("from", "2", "3") + "</xdr:oneCellAnchor>",
       "malformed spreadsheetml: chart anchor has no extent"},
      {"<xdr:oneCellAnchor>" + marker("from", "2", "3") + "<xdr:ext cx=\"x\" cy=\"1\"/></xdr:oneCellAnchor>",
       "malformed spreadsheetml: invalid chart anchor cx"},
      {"<xdr:absoluteAnchor><xdr:pos x=\" 7 \" y=\"-8\"/>" + ext + "</xdr:absoluteAnchor>", "abs 7,-8 100x-200"},
      {"<xdr:absoluteAnchor>" + ext + "</xdr:absoluteAnchor>",
       "malformed spreadsheetml: absolute chart anchor has no position"},
      {"<xdr:absoluteAnchor><xdr:pos x=\"1\"/>" + ext + "</xdr:absoluteAnchor>",
       "malformed spreadsheetml: invalid chart anchor y"},
  };
  for (const auto& [xml, want] : cases) EXPECT_EQ(anchor_text(xml), want) << xml;
}

// The outcome of one read in plain values. An empty failure means that the read succeeded;
// unreadable parts are listed apart from it, since they do not fail the read.
struct Read {
  std::vector<ChartFrame> frames;
  std::vector<std::string> unreadable;
  std::string failure;
};

// The host sheet is fixed to sheet1.xml, so a package under test has to hang its drawings on that
// sheet's relationships.
Read read(const std::vector<PackageEntry>& p) {
  Read out;
  auto r = read_sheet_drawings(p, "xl/worksheets/sheet1.xml", out.unreadable);
  if (r) out.frames = std::move(r).value();
  else out.failure = r.error().message();
  return out;
}

TEST(SheetDrawings, FramesWithTheirPartsAnchorsAndReferences) {
  // This anchor is well formed but holds a picture and no chart, so it takes an index without
  // giving a frame.
  const std::string picture = "<xdr:twoCellAnchor>" + marker("from", "0", "0") + marker("to", "1", "1") +
                              "<xdr:pic/><xdr:clientData/></xdr:twoCellAnchor>";
  // The two references lie in different places, the chart title and a series' values, and the
  // second has spaces around it that must be gone from the result.
  const std::string body =
      "<c:chart><c:title><c:tx><c:strRef><c:f>Sheet1!$A$1</c:f></c:strRef></c:tx></c:title><c:plotArea><c:barChart>"
      "<c:ser><c:val><c:numRef><c:f> Sheet1!$B$1:$B$3 </c:f></c:numRef></c:val></c:ser></c:barChart></c:plotArea></c:chart>";
  // The picture takes index 0, the anchor inside AlternateContent is passed over, and the last
  // anchor, which names rId2, takes index 1.
  auto p = sheet_with_drawing(picture + "<mc:AlternateContent xmlns:mc=\"urn:mc\">" + two_cell() + "</mc:AlternateContent>" +
                                  two_cell(graphic_chart("rId2")),
                              2, body);
  Read r = read(p);
  ASSERT_EQ(r.failure, "");
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].part, "xl/charts/chart2.xml");
  EXPECT_EQ(r.frames[0].drawing, "xl/drawings/drawing1.xml");
  EXPECT_EQ(r.frames[0].anchorIndex, 1u);  // the picture counts, the wrapped anchor does not
  EXPECT_EQ(r.frames[0].anchor, ChartAnchor::two_cell({1, 0, 2, 0}, {8, 0, 20, 0}, AnchorEditAs::TwoCell));
  // The title's reference is reported with the SeriesName kind and comes before the values, as in
  // the chart part.
  EXPECT_EQ(r.frames[0].refs, (std::vector<ChartRef>{{ChartRefKind::SeriesName, "Sheet1!$A$1"},
                                                     {ChartRefKind::Values, "Sheet1!$B$1:$B$3"}}));
  EXPECT_TRUE(r.unreadable.empty());

  // The same drawing twice reads once; a drawing the package lacks leaves no trace.
  put(p, "xl/worksheets/_rels/sheet1.xml.rels",
      graph_rels(graph_rel("rId1", "drawing", "../drawings/drawing1.xml") +
                 graph_rel("rId2", "drawing", "/xl/drawings/drawing1.xml") +
                 graph_rel("rId3", "drawing", "../drawings/none.xml")));
  // The relative and the absolute target differ as text but name the same part, so a repeat can
  // only be recognised once targets are resolved.
  r = read(p);
  EXPECT_EQ(r.frames.size(), 1u);
  EXPECT_TRUE(r.unreadable.empty());

  EXPECT_TRUE(read({}).frames.empty());
  // This leans on the order of the fixture's entries: the one erased must be an entry without
  // which no frame can be found.
  p.erase(p.begin());
  EXPECT_TRUE(read(p).frames.empty());
}

TEST(SheetDrawings, UnreadablePartsAreListedAndTheOtherAnchorsStillRead) {
  const std::string drawing_path = "xl/drawings/drawing1.xml";
  const std::string chart1 = "xl/charts/chart1.xml";
  using Mutation = std::function<void(std::vector<PackageEntry>&)>;
  // The mutation breaks an intact package in one way; the other fields are the number of frames
  // that survive and the exact list of parts reported.
  struct Case {
    const char* what;
    Mutation mutate;
    size_t frames;
    std::vector<std::string> unreadable;
  };
  // A bad anchor costs its whole drawing, including the good anchor before it, while a bad chart
  // costs just its own frame. A drawing root in the strict namespace gives no frames and is not
  // reported either.
  const Case cases[] = {
      {"drawing not well-formed", [&](auto& p) { put(p, drawing_path, "<xdr:wsDr"); }, 0, {drawing_path}},
      {"strict drawing root",
       [&](auto& p) { put(p, drawing_path, "<wsDr xmlns=\"http://purl.oclc.org/ooxml/drawingml/spreadsheetDrawing\"/>"); },
       0, {}},
      {"malformed anchor",
       [&](auto& p) { put(p, drawing_path, drawing(two_cell() + two_cell("", " editAs=\"x\""))); }, 0, {drawing_path}},
      {"chart without id",
       [&](auto& p) {
         // The first chart has no id and the second has one outside the relationship namespace.
         // Each adds the drawing's path, so it is listed twice, and the third anchor still gives
         // its frame.
         put(p, drawing_path,
             drawing(two_cell("<c:chart/>") + two_cell("<c:chart id=\"rId2\"/>") + two_cell(graphic_chart("rId2"))));
       },
       1, {drawing_path, drawing_path}},
      {"id of no chart relationship",
       [&](auto& p) { put(p, drawing_path, drawing(two_cell(graphic_chart("rId9")) + two_cell(graphic_chart("rId2")))); }, 1,
       {drawing_path}},
      {"chart part missing", [&](auto& p) { std::erase_if(p, [&](auto& e) { return e.name == chart1; }); }, 1, {chart1}},
      {"chart part not well-formed", [&](auto& p) { put(p, chart1, "<c:chartSpace"); }, 1, {chart1}},
      {"chart root not chartSpace", [&](auto& p) { put(p, chart1, "<c:chart xmlns:c=\"" + testing::kChartNsUri + "\"/>"); },
       1, {chart1}},
      {"chart root in no namespace", [&](auto& p) { put(p, chart1, "<chartSpace/>"); }, 1, {chart1}},
      {"chartex chart",
       [&](auto& p) {
         // The id here is a valid chart relationship, yet the anchor gives neither a frame nor a
         // report: the element's namespace keeps it from being taken for a chart.
         put(p, drawing_path,
             drawing(two_cell("<cx:chart xmlns:cx=\"http://schemas.microsoft.com/office/drawing/2014/chartex\" "
                              "r:id=\"rId1\"/>") +
                     two_cell(graphic_chart("rId2"))));
       },
       1, {}},
  };
  for (const Case& c : cases) {
    // Each case starts from a new package, because the mutation changes it in place. Two anchors
    // with different charts show that a fault in one leaves the other readable.
    auto p = sheet_with_drawing(two_cell() + two_cell(graphic_chart("rId2")), 2);
    c.mutate(p);
    Read r = read(p);
    EXPECT_EQ(r.failure, "") << c.what;
    EXPECT_EQ(r.frames.size(), c.frames) << c.what;
    // The comparison covers order and repeats, so a path reported once too often fails the case.
    EXPECT_EQ(r.unreadable, c.unreadable) << c.what;
  }
}

TEST(SheetDrawings, RelationshipFaultsAndCapsFailTheRead) {
  auto p = sheet_with_drawing(two_cell());
  put(p, "xl/worksheets/_rels/sheet1.xml.rels", "<Relationships");
  // Only the ten characters of the prefix are compared, as the rest of the message comes from the
  // parser.
  EXPECT_EQ(read(p).failure.substr(0, 10), "xml error:");
  p = sheet_with_drawing(two_cell());
  put(p, "xl/drawings/_rels/drawing1.xml.rels", "<Relationships");
  EXPECT_EQ(read(p).failure.substr(0, 10), "xml error:");

  // 4,096 anchors in a drawing read; one more makes the drawing unreadable.
  std::string anchors;
  // The anchors are identical and show the same chart, yet each must count as a frame of its own.
  for (int i = 0; i < 4096; ++i) anchors += two_cell();
  p = sheet_with_drawing(anchors);
  EXPECT_EQ(read(p).frames.size(), 4096u);
  // With 4,097 anchors nothing of the drawing is kept, not even the first 4,096, and its path is
  // reported instead of a failure.
  put(p, "xl/drawings/drawing1.xml", drawing(anchors + two_cell()));
  Read r = read(p);
  EXPECT_TRUE(r.frames.empty());
  EXPECT_EQ(r.unreadable, std::vector<std::string>{"xl/drawings/drawing1.xml"});

  // 4,096 frames on a sheet open; a 4,097th fails the open.
  p = sheet_with_drawing(anchors);
  put(p, "xl/worksheets/_rels/sheet1.xml.rels",
      graph_rels(graph_rel("rId1", "drawing", "../drawings/drawing1.xml") +
                 graph_rel("rId2", "drawing", "../drawings/drawing2.xml")));
  // Both drawings stay within the limit for one drawing, so only the sheet's total, 4,096 + 1, can
  // trip the cap.
  put(p, "xl/drawings/drawing2.xml", drawing(two_cell()));
  // Chart ids are looked up in the relationships of the drawing that uses them, so the second
  // drawing needs its own.
  put(p, "xl/drawings/_rels/drawing2.xml.rels", graph_rels(graph_rel("rId1", "chart", "../charts/chart1.xml")));
  EXPECT_EQ(read(p).failure, "chart reference or anchor count exceeded cap");
}

}  // namespace
}  // namespace qx::chart

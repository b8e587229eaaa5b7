// The references of a chart part, their caches, and the split of a reference into sheet and area.
#include <gtest/gtest.h>

#include "chart/refs.h"
#include "fixture.h"
#include "tree/tree.h"

namespace qx::chart {
namespace {

using testing::chart_space;

// Wraps the body in a chart space and collects its references. The text handed back is the whole
// wrapped document, since the spans in the sites are offsets into that and not into the body.
// Failures are only EXPECTed because ASSERT cannot be used in a function that returns a value.
std::vector<ChartRefSite> sites_of(const std::string& body, std::string* text = nullptr) {
  std::string xml = chart_space(body);
  auto t = tree::parse_part(xml);
  EXPECT_TRUE(t.ok());
  if (text) *text = xml;
  auto sites = collect_chart_refs(t->root);
  EXPECT_TRUE(sites.ok());
  return sites.ok() ? std::move(sites).value() : std::vector<ChartRefSite>{};
}

TEST(ChartRefs, KindsSeriesNumbersAndSpans) {
  std::string text;
  // Sites come back in document order. The f element in a foreign namespace gives no site, while
  // the empty c:f does, with an empty formula.
  auto sites = sites_of(
      "<c:chart><c:title><c:tx><c:strRef><c:f>S!$A$1</c:f></c:strRef></c:tx></c:title>"
      "<c:title><c:f>S!$A$2</c:f></c:title><c:plotArea>"
      "<c:scatterChart><c:ser><c:xVal><c:numRef><c:f> S!$A$3:$A$5 </c:f></c:numRef></c:xVal>"
      "<c:yVal><c:numRef><c:f>S!$B$3:$B$5</c:f></c:numRef></c:yVal></c:ser>"
      "<c:ser><c:bubbleSize><c:numLit/><x:f xmlns:x=\"urn:x\">S!C1</x:f><c:f/></c:bubbleSize></c:ser></c:scatterChart>"
      "<c:barChart><c:ser><c:dLbls><c:f>S!D1</c:f></c:dLbls><c:extLst><c:f>S!E1</c:f></c:extLst></c:ser></c:barChart>"
      "</c:plotArea></c:chart>",
      &text);
  struct Want {
    ChartRefKind kind;
    std::string formula;
    std::optional<uint64_t> series;
  };
  // The inner element decides the kind: a title whose text sits in a tx counts as SeriesName, and
  // only the f directly under the title counts as Title. Series are numbered through the whole
  // part, so the bar chart's first series is 2, after the scatter chart's 0 and 1.
  const Want want[] = {{ChartRefKind::SeriesName, "S!$A$1", {}},  {ChartRefKind::Title, "S!$A$2", {}},
                       {ChartRefKind::Categories, "S!$A$3:$A$5", 0}, {ChartRefKind::Values, "S!$B$3:$B$5", 0},
                       {ChartRefKind::BubbleSize, "", 1},           {ChartRefKind::DataLabels, "S!D1", 2},
                       {ChartRefKind::Other, "S!E1", 2}};
  // This must stop the test on a mismatch, because the loop uses the number of sites to index
  // want.
  ASSERT_EQ(sites.size(), std::size(want));
  for (size_t i = 0; i < sites.size(); ++i) {
    EXPECT_EQ(sites[i].kind, want[i].kind) << i;
    EXPECT_EQ(sites[i].formula, want[i].formula) << i;
    EXPECT_EQ(sites[i].series, want[i].series) << i;
  }
  // The formula is trimmed but the span is not: it covers everything between the tags, spaces
  // included, with its end one past the last character.
  EXPECT_EQ(text.substr(sites[2].value->start, sites[2].value->end - sites[2].value->start), " S!$A$3:$A$5 ");
  EXPECT_FALSE(sites[4].value);  // self-closing
}

TEST(ChartRefs, CachesAttachToTheReferenceTheyFollow) {
  std::string text;
  auto sites = sites_of(
      "<c:val><c:numRef><c:f>S!A1:A2</c:f><c:numCache><c:formatCode> 0.0 </c:formatCode><c:ptCount val=\"2\"/>"
      "<c:pt idx=\"0\"><c:v>1</c:v></c:pt><c:pt idx=\"1\"><c:v>2</c:v></c:pt></c:numCache></c:numRef></c:val>"
      "<c:cat><c:strRef><c:f>S!B1</c:f><c:strCache><c:pt idx=\"0\"><c:v>x</c:v></c:pt></c:strCache></c:strRef></c:cat>"
      "<c:cat><c:strRef><c:f>S!C1</c:f><c:strCache><c:ptCount val=\"1\"/><c:extLst/></c:strCache></c:strRef></c:cat>"
      "<c:cat><c:strRef><c:f>S!D1</c:f><c:strCache><c:pt idx=\"0\" x=\"1\"><c:v>x</c:v></c:pt></c:strCache>"
      "</c:strRef></c:cat>"
      "<c:cat><c:multiLvlStrRef><c:f>S!E1:F2</c:f><c:multiLvlStrCache/></c:multiLvlStrRef></c:cat>"
      "<c:val><c:numRef><c:f>S!G1</c:f><c:f>S!G2</c:f><c:numCache/></c:numRef></c:val>"
      "<c:val><c:numRef><c:f>S!H1</c:f></c:numRef><c:numCache/></c:val>",
      &text);
  // One body holds two f elements, so eight references come from seven bodies, and from index 6 on
  // the two run one apart.
  ASSERT_EQ(sites.size(), 8u);
  // The numCache, with a format code, a count and plain points, is the fully modelled form.
  const ChartCacheSite& num = *sites[0].cache;
  EXPECT_EQ(num.element, "numCache");
  // The prefix keeps its colon, so it can be written straight in front of an element name.
  EXPECT_EQ(num.prefix, "c:");
  EXPECT_EQ(num.format_code, " 0.0 ");
  EXPECT_EQ(num.point_count, 2u);
  EXPECT_FALSE(num.unmodelled);
  // The content begins right after the cache's opening tag, so the tag itself is not part of the
  // span.
  EXPECT_EQ(text.substr(num.content->start, 12), "<c:formatCod");
  EXPECT_FALSE(sites[1].cache->unmodelled);  // no ptCount is still modelled
  EXPECT_FALSE(sites[1].cache->format_code);
  EXPECT_TRUE(sites[2].cache->unmodelled);  // an extension list
  EXPECT_TRUE(sites[3].cache->unmodelled);  // an attribute of a point
  EXPECT_EQ(sites[4].cache->element, "multiLvlStrCache");
  // A self-closing cache is found and named, but there is no text between tags to give a span for.
  EXPECT_FALSE(sites[4].cache->content);
  EXPECT_FALSE(sites[5].cache || sites[6].cache);  // two references under one parent
  EXPECT_FALSE(sites[7].cache);  // a cache beside the f's parent is not its cache
}

TEST(ChartRefs, CapsOnNestingAndCount) {
  // Parsed parts stop at 64 open elements; a tree made by hand goes deeper.
  tree::XmlNode f;
  f.name = "c:f";
  // The namespace has to be set by hand, since an f outside the chart namespace is not collected.
  // The wrappers around it have none and are still searched.
  f.ns = std::make_shared<const std::string>(testing::kChartNsUri);
  tree::XmlNode deep = f;
  // Each round puts the tree so far under a new parent, so after 64 rounds the f lies 64 levels
  // down. The moves avoid copying the growing subtree each time.
  for (int i = 0; i < 64; ++i) {
    tree::XmlNode up;
    up.name = "x";
    up.children.push_back(std::move(deep));
    deep = std::move(up);
  }
  EXPECT_EQ(collect_chart_refs(deep)->size(), 1u);  // 64 levels below the start
  // One more parent puts the f at level 65, which fails the whole collection instead of leaving
  // that reference out.
  tree::XmlNode deeper;
  deeper.children.push_back(deep);
  EXPECT_EQ(collect_chart_refs(deeper).error().kind, PackageErrorKind::DepthExceeded);

  std::string many;
  // Exactly 16384 references are accepted. One more gives an error and not a shortened list, so a
  // caller never mistakes a partial result for a full one.
  for (int i = 0; i < 16384; ++i) many += "<c:f/>";
  auto t = tree::parse_part(chart_space(many));
  EXPECT_EQ(collect_chart_refs(t->root)->size(), 16384u);
  t = tree::parse_part(chart_space(many + "<c:f/>"));
  EXPECT_EQ(collect_chart_refs(t->root).error().kind, PackageErrorKind::TooManyCharts);
}

TEST(SplitReference, QuotedSheetsAndWhatIsNoSingleArea) {
  struct Case {
    std::string text;
    std::optional<std::string> sheet;
    std::string area;
    // Defaults to true, so only the refused rows spell it out.
    bool single = true;
  };
  // Inside quotes, commas and parentheses are part of the sheet name and a doubled quote stands
  // for one: 'a''' is an a, an escaped quote and the closing quote, giving a'. Outside quotes they
  // mean a union or a call and are refused. Square brackets and colons in the sheet part are
  // refused even when quoted.
  const Case cases[] = {
      {"Sheet1!$A$1:$A$5", "Sheet1", "$A$1:$A$5"},
      {"$A$1", std::nullopt, "$A$1"},
      {"'Q1 (draft)'!$A$1:$A$5", "Q1 (draft)", "$A$1:$A$5"},
      {"'Sales, 2024'!A1", "Sales, 2024", "A1"},
      {"'It''s'!B2", "It's", "B2"},
      {"'a'''!B2", "a'", "B2"},
      {"'Sheet 1'!", "Sheet 1", ""},
      {"(Sheet1!A1,Sheet1!B1)", {}, "", false},
      {"Sheet1!A1,Sheet1!B1", {}, "", false},
      {"'Q1 (draft)'!A1,B1", {}, "", false},
      {"SUM(A1)", {}, "", false},
      {"[1]Sheet1!A1", {}, "", false},
      {"'[1]Sheet 1'!A1", {}, "", false},
      {"!A1", {}, "", false},
      {"'Sheet1'A1", {}, "", false},
      {"'Sheet1'", {}, "", false},
      {"'Sheet1", {}, "", false},
      {"'a:b'!A1", {}, "", false},
      {"a:b!A1", {}, "", false},
  };
  for (const Case& c : cases) {
    auto s = split_reference(c.text);
    EXPECT_EQ(s.has_value(), c.single) << c.text;
    // Refused rows have no sheet or area to compare, and a wrong refusal was already reported
    // above, so s is not dereferenced when empty.
    if (!s || !c.single) continue;
    EXPECT_EQ(s->sheet, c.sheet) << c.text;
    EXPECT_EQ(s->area, c.area) << c.text;
  }
  auto area = single_area("'Q1 (draft)'!$C$9:A1");
  ASSERT_TRUE(area);
  // Corners may come in either order and with dollar signs. C9 is row 8, column 2 counted from
  // zero, and A1 is row 0, column 0, so the range is put in order as (0,0) to (8,2).
  EXPECT_EQ(area->range, (CellRange{{0, 0}, {8, 2}}));
  // A whole column has no row bounds, so it is no single area here.
  EXPECT_FALSE(single_area("Sheet1!A:A"));
}

}  // namespace
}  // namespace qx::chart

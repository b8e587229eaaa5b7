// A chart part into the chart model: what yields none, the family, groups and the chart budget,
// vary-colours points, the plot layout, primary axes, title, legend, styles and background.
#include <gtest/gtest.h>

#include "chart/load.h"
#include "fixture.h"
#include "model/styles.h"

namespace qx::chart {
namespace {

using testing::chart_space;

// Loads small chart parts and checks the model built from them: when there is none, how groups and
// series are counted and coloured, and how layout, axes, title, legend and blanks are read. The
// load helper wraps a plot area's content in a complete chart, while tests that need elements
// beside the plot area build the chart themselves. Load gives an empty optional when there is no
// model, so a test that dereferences the result relies on its input having a chart group. Limits
// are tested by repeating elements past them.
std::optional<ChartModel> load(const std::string& plot) {
  return load_chart(chart_space("<c:chart><c:plotArea>" + plot + "</c:plotArea></c:chart>"), styles::default_theme());
}

std::string repeat(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(LoadChart, WhatGivesNoModel) {
  // The three refusals are XML that does not parse, a chart without a plot area, and a plot area
  // holding a layout and an axis but no chart group. An empty barChart is already enough for a
  // model.
  EXPECT_FALSE(load_chart("<c:chartSpace", styles::default_theme()));
  EXPECT_FALSE(load_chart(chart_space("<c:chart/>"), styles::default_theme()));
  EXPECT_FALSE(load("<c:layout/><c:valAx/>"));
  ASSERT_TRUE(load("<c:barChart/>"));
  // 3-D charts are read as their flat families.
  EXPECT_EQ(load("<c:bar3DChart/>")->groups.at(0).family, "column");
  EXPECT_EQ(load("<c:pie3DChart/>")->family, "pie");
  // The plot area is found by local name, whatever the prefix.
  EXPECT_TRUE(
      load_chart("<chartSpace><chart><plotArea><lineChart/></plotArea></chart></chartSpace>", styles::default_theme()));
}

TEST(LoadChart, FamiliesGroupsAndTheSeriesBudget) {
  auto m = load("<c:areaChart/>");
  // The model's own family is coarser than the group's: an area chart is "line" for the model and
  // stays "area" in its group.
  EXPECT_EQ(m->family, "line");
  EXPECT_EQ(m->groups[0].family, "area");
  EXPECT_EQ(load("<c:ofPieChart/>")->family, "pie");
  EXPECT_EQ(load("<c:barChart><c:barDir val=\"bar\"/></c:barChart>")->family, "bar");
  // With several groups the first one decides the model's family.
  EXPECT_EQ(load("<c:doughnutChart/><c:barChart/>")->family, "doughnut");
  // Groups past the 64th are dropped and the chart still loads.
  EXPECT_EQ(load(repeat(70, "<c:lineChart/>"))->groups.size(), 64u);

  // The budget of 1,024 series is shared by the whole chart: the first group uses 800, which
  // leaves 1,024 - 800 = 224 for the second.
  m = load("<c:lineChart>" + repeat(800, "<c:ser/>") + "</c:lineChart><c:barChart>" + repeat(800, "<c:ser/>") +
           "</c:barChart>");
  EXPECT_EQ(m->groups[0].series.size(), 800u);
  EXPECT_EQ(m->groups[1].series.size(), 224u);
  EXPECT_EQ(m->series.size(), 1024u);

  m = load("<c:lineChart><c:ser><c:idx val=\"4\"/><c:tx><c:v>A</c:v></c:tx><c:smooth val=\"1\"/></c:ser></c:lineChart>");
  const ChartSeries& flat = m->series[0];
  EXPECT_EQ(flat.name, "A");
  // The colour follows the series' place in the chart, not its idx: with idx 4 it still gets the
  // first palette colour.
  EXPECT_EQ(flat.color, "#4472C4");
  EXPECT_FALSE(flat.idx || flat.smooth);  // only name, categories, values and colour are copied
  EXPECT_EQ(m->groups[0].series[0].idx, 4);
}

// Point 3 holds "x", which is not a number, so a list of more than three values has one point
// without a usable value.
std::string values(int n, const std::string& extra = "") {
  std::string pts;
  for (int i = 0; i < n; ++i)
    pts += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + (i == 3 ? "x" : "1") + "</c:v></c:pt>";
  return "<c:ser>" + extra + "<c:val><c:numLit>" + pts + "</c:numLit></c:val></c:ser>";
}

TEST(LoadChart, VaryColoursGivesPointsTheirPaletteColours) {
  // Joins index and colour so that one comparison covers both and the order of the points. The
  // index is dereferenced, so each point must have one.
  auto colours = [](const ChartSeries& s) {
    std::vector<std::string> out;
    for (const ChartDataPoint& p : s.points) out.push_back(std::to_string(static_cast<int>(*p.idx)) + p.color);
    return out;
  };
  const std::string exploded = "<c:dPt><c:idx val=\"2\"/><c:explosion val=\"5\"/></c:dPt>";
  auto m = load("<c:pieChart><c:varyColors val=\"1\"/>" + values(9, exploded) + "</c:pieChart>");
  // The point already in the file stays first and gets the colour of its index, 2; the others
  // follow in order. Index 3 is missing because its value is no number. Past the six accents come
  // two further colours, and index 8 starts again with the colour of index 0.
  EXPECT_EQ(colours(m->groups[0].series[0]),
            (std::vector<std::string>{"2#A5A5A5", "0#4472C4", "1#ED7D31", "4#5B9BD5", "5#70AD47", "6#264478", "7#9E480E",
                                      "8#4472C4"}));
  EXPECT_EQ(m->groups[0].series[0].points[0].explosion, 5);  // the entry already there keeps its settings

  const std::string vary = "<c:varyColors val=\"1\"/>";
  // A bar chart varies its colours only while it has a single series; with two, the points stay
  // empty.
  EXPECT_TRUE(load("<c:barChart>" + vary + values(2) + values(2) + "</c:barChart>")->groups[0].series[0].points.empty());
  EXPECT_EQ(load("<c:barChart>" + vary + values(2) + "</c:barChart>")->groups[0].series[0].points.size(), 2u);
  // Without a varyColors element colours do not vary.
  EXPECT_TRUE(load("<c:barChart>" + values(2) + "</c:barChart>")->groups[0].series[0].points.empty());
  // A pie gets no exception: it too needs the element before its points take colours.
  EXPECT_TRUE(load("<c:pieChart>" + values(2) + "</c:pieChart>")->groups[0].series[0].points.empty());
  m = load("<c:pieChart><c:varyColors val=\"0\"/>" + values(2) + "</c:pieChart>");
  EXPECT_TRUE(m->groups[0].series[0].points.empty());
  const std::string line_colour = "<c:spPr><a:ln><a:solidFill><a:srgbClr val=\"010101\"/></a:solidFill></a:ln></c:spPr>";
  // The series has a line colour of its own, and that is enough to keep the palette off its
  // points.
  EXPECT_TRUE(load("<c:pieChart>" + vary + values(2, line_colour) + "</c:pieChart>")->groups[0].series[0].points.empty());

  // The series of a second group go on with the colour sequence.
  m = load("<c:barChart>" + values(2) + values(2) + "</c:barChart><c:lineChart>" + values(2) + "</c:lineChart>");
  // Two series came before in the bar group, so this one takes the third colour even though it is
  // first in its own group.
  EXPECT_EQ(m->groups[1].series[0].color, "#A5A5A5");
}

TEST(LoadChart, PlotLayout) {
  auto layout = [](const std::string& target, const std::string& x_mode, const std::string& w) {
    // The layout is returned by value, which matters because the loaded model is a temporary.
    return load("<c:layout><c:manualLayout><c:layoutTarget val=\"" + target + "\"/><c:xMode val=\"" + x_mode +
                "\"/><c:yMode val=\"edge\"/><c:x val=\"0.1\"/><c:y val=\"0.1\"/><c:w val=\"" + w +
                "\"/><c:h val=\"0.9\"/></c:manualLayout></c:layout><c:barChart/>")
        ->plot_layout;
  };
  // A layout counts only for the inner plot area, with edge mode and a width above zero. The
  // fractions may reach the far edge exactly, as 0.1 + 0.9 does here. A number with a leading
  // space is refused, and any such fault drops the whole layout.
  EXPECT_EQ(layout("inner", "edge", "0.9"), (PlotAreaLayout{0.1, 0.1, 0.9, 0.9}));
  EXPECT_EQ(layout("inner", "factor", "0.9"), std::nullopt);
  EXPECT_EQ(layout("outer", "edge", "0.9"), std::nullopt);
  EXPECT_EQ(layout("inner", "edge", "0"), std::nullopt);
  EXPECT_EQ(layout("inner", "edge", " 0.9"), std::nullopt);
}

TEST(LoadChart, AxesTitleAndLegend) {
  const std::string cat_labels =
      "<c:barChart><c:ser><c:cat><c:strLit><c:pt idx=\"0\"><c:v>Q1</c:v></c:pt></c:strLit></c:cat></c:ser></c:barChart>";
  // The date axis comes first in the file, yet the category axis must be chosen, so order alone
  // does not decide.
  auto m = load(cat_labels + "<c:dateAx><c:axId val=\"1\"/></c:dateAx><c:catAx><c:axId val=\"2\"/></c:catAx>"
                "<c:valAx><c:axId val=\"3\"/><c:title><c:tx><c:rich><a:p><a:r><a:t>Units</a:t></a:r></a:p></c:rich></c:tx>"
                "</c:title></c:valAx>");
  ASSERT_TRUE(m->axes);
  EXPECT_EQ(m->axes->category->id, "2");
  EXPECT_EQ(m->axes->category->category_labels, std::vector<std::string>{"Q1"});
  EXPECT_EQ(m->axes->value->id, "3");
  EXPECT_EQ(m->axis_list.size(), 3u);
  // The labels go to the chosen category axis, not to the date axis, which stays in the list
  // without them.
  EXPECT_TRUE(m->axis_list[0].category_labels.empty());
  EXPECT_EQ(m->title, std::nullopt);  // an axis title is not the chart's
  // When there is no category axis the date axis takes its place and keeps its own kind.
  EXPECT_EQ(load("<c:barChart/><c:dateAx><c:axId val=\"1\"/></c:dateAx>")->axes->category->kind, "date");
  EXPECT_FALSE(load("<c:barChart/>")->axes);
  EXPECT_EQ(load("<c:barChart/>" + repeat(130, "<c:valAx/>"))->axis_list.size(), 128u);

  auto legend = [](const std::string& body) {
    const std::string chart = "<c:chart><c:plotArea><c:barChart/></c:plotArea><c:legend>" + body + "</c:legend></c:chart>";
    return load_chart(chart_space(chart), styles::default_theme())->legend;
  };
  // An empty legend element is a visible legend that does not overlay the plot, with no position
  // assumed.
  EXPECT_EQ(legend(""), (ChartLegend{std::nullopt, std::nullopt, true, false}));
  EXPECT_EQ(legend("<c:legendPos val=\"tr\"/>")->position, "topRight");
  // The file format's token is "r", so the spelled-out word gives no position.
  EXPECT_EQ(legend("<c:legendPos val=\"right\"/>")->position, std::nullopt);
  // Only "false" and "0" turn the overlay off; an unknown word or a missing value turns it on.
  const std::pair<std::string, bool> overlays[] = {{"<c:overlay val=\"true\"/>", true}, {"<c:overlay val=\"1\"/>", true},
                                                   {"<c:overlay val=\"yes\"/>", true}, {"<c:overlay/>", true},
                                                   {"<c:overlay val=\"false\"/>", false}, {"<c:overlay val=\"0\"/>", false}};
  for (const auto& [xml, want] : overlays) EXPECT_EQ(legend(xml)->overlay, want) << xml;
}

TEST(LoadChart, StylesBackgroundAndTheme) {
  const std::string title =
      "<c:title><c:tx><c:rich><a:bodyPr/><a:p><a:pPr><a:defRPr sz=\"1400\" b=\"0\"><a:latin typeface=\"Calibri\"/>"
      "</a:defRPr></a:pPr><a:r><a:rPr b=\"1\"/><a:t>Sales</a:t></a:r></a:p></c:rich></c:tx></c:title>";
  // The accent1 slot of this theme has two "#" signs and lower-case letters, to show that a theme
  // colour is normalised on its way into the model.
  auto m = load_chart(chart_space("<c:chart>" + title + "<c:plotArea><c:barChart/></c:plotArea></c:chart>"
                                  "<c:spPr><a:solidFill><a:schemeClr val=\"accent1\"/></a:solidFill></c:spPr>"
                                  "<c:txPr><a:p><a:pPr><a:defRPr sz=\"900\"/></a:pPr></a:p></c:txPr>"),
                      Theme{{"#000000", "#ffffff", "", "#e7e6e6", "##abcdef", "#ed7d31", "#a5a5a5", "#ffc000", "#5b9bd5",
                             "#70ad47", "#0563c1", "#954f72"}});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->title, "Sales");
  // Sizes are in hundredths of a point, so 1400 gives 14. The run's bold overrides the paragraph
  // default, while typeface and size come from that default because the run does not set them.
  // Italic is set nowhere and stays Unset.
  EXPECT_EQ(m->title_style, (ChartTextStyle{"Calibri", 14, TriState::True, TriState::Unset, std::nullopt, std::nullopt}));
  EXPECT_EQ(m->text_style->size, 9);
  EXPECT_EQ(std::get<FillSolid>(*m->background).color, "#ABCDEF");  // every leading "#" removed, letters upper-cased
  EXPECT_FALSE(load("<c:barChart/>")->background);
}

TEST(LoadChart, TitleIsTheChartsOwnOrItsOnlySeriesName) {
  const std::string named = "<c:ser><c:tx><c:v>Revenue</c:v></c:tx></c:ser>";
  const std::string axis = "<c:valAx><c:axId val=\"1\"/><c:title><c:tx><c:rich><a:p><a:r><a:t>Euros</a:t></a:r></a:p>"
                           "</c:rich></c:tx></c:title></c:valAx>";
  // The first argument goes before the plot area, where the chart's own title and the
  // autoTitleDeleted flag belong.
  auto title = [&](const std::string& before, const std::string& plot) {
    return load_chart(chart_space("<c:chart>" + before + "<c:plotArea>" + plot + "</c:plotArea></c:chart>"),
                      styles::default_theme())
        ->title;
  };
  const std::string two = "<c:barChart>" + named + named + "</c:barChart>";
  EXPECT_EQ(title("", two + axis), std::nullopt);  // an axis title is not the chart's
  // With a single series its name serves as the title, unless the flag says that the automatic
  // title was deleted.
  EXPECT_EQ(title("", "<c:barChart>" + named + "</c:barChart>"), "Revenue");
  EXPECT_EQ(title("<c:autoTitleDeleted val=\"0\"/>", "<c:barChart>" + named + "</c:barChart>"), "Revenue");
  EXPECT_EQ(title("<c:autoTitleDeleted val=\"1\"/>", "<c:barChart>" + named + "</c:barChart>"), std::nullopt);
  // A title element outweighs the flag: being empty it has no text of its own, so the series name
  // fills it.
  EXPECT_EQ(title("<c:title/><c:autoTitleDeleted val=\"1\"/>", "<c:barChart>" + named + "</c:barChart>"), "Revenue");
  // With two series there is no single name to fall back on, so the empty title stays without
  // text.
  EXPECT_EQ(title("<c:title/>", two), std::nullopt);
}

TEST(LoadChart, BlanksAreGapsUnlessTheChartSaysOtherwise) {
  auto blanks = [](const std::string& element) {
    return load_chart(chart_space("<c:chart><c:plotArea><c:lineChart/></c:plotArea>" + element + "</c:chart>"),
                      styles::default_theme())
        ->blanks;
  };
  EXPECT_EQ(blanks(""), "gap");
  EXPECT_EQ(blanks("<c:dispBlanksAs val=\"span\"/>"), "span");
  EXPECT_EQ(blanks("<c:dispBlanksAs val=\"zero\"/>"), "zero");
  EXPECT_EQ(blanks("<c:dispBlanksAs/>"), "zero");  // the element's own default
  // The value is case-sensitive, and an unknown one gives the same result as a missing element,
  // not the element's own default.
  EXPECT_EQ(blanks("<c:dispBlanksAs val=\"Zero\"/>"), "gap");
}

}  // namespace
}  // namespace qx::chart

// The chart frame: background, title, legend entries and placement, plot rectangle and groups.
#include <gtest/gtest.h>

#include <cmath>

#include "support.h"

namespace qx::geometry {
namespace {

using testing::Capture;
using testing::plot;
using testing::ser;

// The element is left open on purpose of columns(), which adds the series and closes it.
const char* kColumns = "<c:barChart><c:barDir val=\"col\"/>";

std::string columns(const std::string& series, const std::string& extra = "") {
  return std::string(kColumns) + series + extra + "</c:barChart>";
}

// Loads nothing itself: it takes a loaded chart, lays it out at once in the constructor and keeps
// both chart and result. The chart must not be null, since its view is read straight away.
struct Laid {
  std::unique_ptr<testing::Loaded> chart;
  std::unique_ptr<Capture> capture = std::make_unique<Capture>();
  Laid(std::unique_ptr<testing::Loaded> c, FrameRect frame = {0, 0, 480, 288}) : chart(std::move(c)) {
    layout_chart(chart->view, frame, capture->scene);
  }
  Capture& operator*() { return *capture; }
  Capture* operator->() { return capture.get(); }
};

TEST(Frame, Backgrounds) {
  struct Case {
    std::string fill;
    // Empty when no background rectangle is expected.
    std::optional<std::string> drawn;
  };
  const std::string rgb = "<a:srgbClr val=\"";
  // Patterns and gradients are drawn as one flat colour, the mean of their two colours: 10 and 30
  // give 20 in hexadecimal, and FF and 00 give 7F, rounded down. A picture fill falls back to
  // white.
  const Case cases[] = {
      {"", "#FFFFFF"},
      {"<c:spPr><a:noFill/></c:spPr>", std::nullopt},
      {"<c:spPr><a:solidFill>" + rgb + "336699\"/></a:solidFill></c:spPr>", "#336699"},
      {"<c:spPr><a:pattFill><a:fgClr>" + rgb + "102030\"/></a:fgClr><a:bgClr>" + rgb +
           "304050\"/></a:bgClr></a:pattFill></c:spPr>",
       "#203040"},
      {"<c:spPr><a:gradFill><a:gsLst><a:gs pos=\"0\">" + rgb + "FF0000\"/></a:gs><a:gs pos=\"100000\">" + rgb +
           "0000FF\"/></a:gs></a:gsLst></a:gradFill></c:spPr>",
       "#7F007F"},
      {"<c:spPr><a:blipFill/></c:spPr>", "#FFFFFF"},
  };
  for (const Case& k : cases) {
    auto c = testing::load("<c:plotArea>" + columns(ser({1})) + "</c:plotArea>", k.fill);
    ASSERT_TRUE(c);
    Laid l(std::move(c));
    const auto rects = l->all<RectOp>();
    if (!k.drawn) {
      // With no background the first operation already belongs to the plot, and it is a line.
      EXPECT_TRUE(std::holds_alternative<LineOp>(l->ops[0])) << k.fill;
      continue;
    }
    EXPECT_EQ(rects[0].fill, *k.drawn) << k.fill;
    EXPECT_EQ(rects[0].width, 480);
  }
}

TEST(Frame, GradientAlphaAndBadStops) {
  ChartView v;
  v.family = "column";
  // The alphas 80 and 00 average to 40 in hexadecimal. Colours are weighted by their alpha, so the
  // fully transparent blue adds nothing and the red stays FF.
  const std::vector<std::string> stops = {"#FF000080", "#0000FF00"}, bad = {"bad"};
  v.background = BackgroundGradient{stops};
  Capture c;
  layout_chart(v, {0, 0, 100, 100}, c.scene);
  EXPECT_EQ(c.all<RectOp>()[0].fill, "#FF000040");
  v.background = BackgroundGradient{bad};
  Capture d;
  layout_chart(v, {0, 0, 100, 100}, d.scene);
  EXPECT_EQ(d.all<RectOp>()[0].fill, "#FFFFFF");
  // The second colour cannot be read, so the pattern takes the first one alone instead of a mean.
  v.background = BackgroundPattern{std::string_view("#102030"), std::string_view("blue")};
  Capture e;
  layout_chart(v, {0, 0, 100, 100}, e.scene);
  EXPECT_EQ(e.all<RectOp>()[0].fill, "#102030");
}

TEST(Frame, DegenerateFramesAndTitles) {
  ChartView v;
  v.family = "column";
  v.title = "Sales";
  Capture c;
  // A frame with a non-finite side draws no rectangle or text, yet leaves the scene running, so it
  // does not count as a failure of the render.
  layout_chart(v, {NAN, 0, INFINITY, 100}, c.scene);
  EXPECT_TRUE(c.all<RectOp>().empty());
  EXPECT_TRUE(c.texts().empty());
  EXPECT_EQ(c.scene.state, SceneState::Running);

  Capture small;
  // A frame 30 px high leaves so little room that the title shrinks to size 1 but is still drawn.
  layout_chart(v, {0, 0, 200, 30}, small.scene);
  const TextOp title = small.all<TextOp>()[0];
  EXPECT_EQ(title.size, 1);
  EXPECT_TRUE(title.centred);
  EXPECT_EQ(title.weight, 600);
  EXPECT_DOUBLE_EQ(title.y, 9.5 + 0.95);
}

TEST(Frame, LegendEntries) {
  auto three = plot(columns(ser({1}) + ser({2}) + ser({3}, "<c:tx><c:v>Third</c:v></c:tx>")));
  PointBudget b;
  auto entries = legend_entries(three->view, b);
  ASSERT_EQ(entries.size(), 3u);
  // A series without a name is called by its position, counted from one.
  EXPECT_EQ(entries[0].label, "Series 1");
  EXPECT_EQ(entries[0].colour, "#4472C4");
  EXPECT_EQ(entries[1].colour, "#ED7D31");
  EXPECT_EQ(entries[2].label, "Third");

  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += ser({1});
  auto many = plot(columns(twelve));
  // The legend stops at eight entries, however many series there are.
  EXPECT_EQ(legend_entries(many->view, b).size(), 8u);

  // A pie has an entry for each point. There are three values but two categories, so the third is
  // labelled with its position.
  auto pie = plot("<c:pieChart><c:varyColors/><c:ser><c:cat>" + testing::str({"a", "b"}) + "</c:cat><c:val>" +
                  testing::num({1, 2, 3}) + "</c:val></c:ser></c:pieChart>");
  entries = legend_entries(pie->view, b);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].label, "b");
  EXPECT_EQ(entries[2].label, "3");
  EXPECT_EQ(entries[2].colour, "#A5A5A5");

  // Varied colours turn the entries of a single column series into one for each point, but a line
  // chart keeps one for each series.
  auto varied = plot(columns(ser({1, 2}), "<c:varyColors val=\"1\"/>"));
  EXPECT_EQ(legend_entries(varied->view, b)[0].label, "1");
  auto line = plot("<c:lineChart><c:varyColors val=\"1\"/>" + ser({1, 2}) + "</c:lineChart>");
  EXPECT_EQ(legend_entries(line->view, b).size(), 1u);
  auto empty = plot("<c:pieChart/>");
  EXPECT_TRUE(legend_entries(empty->view, b).empty());
}

TEST(Frame, LegendPlacement) {
  struct Case {
    const char* position;
    bool horizontal;
  };
  for (Case k : {Case{"r", false}, Case{"l", false}, Case{"tr", false}, Case{"t", true}, Case{"b", true}}) {
    Laid l(plot(columns(ser({1, 2}) + ser({3, 4})), "<c:legend><c:legendPos val=\"" + std::string(k.position) +
                                                         "\"/><c:overlay val=\"0\"/></c:legend>"));
    const auto texts = l->all<TextOp>();
    // The legend is drawn after the other texts, so its two entries are the last two. Side by side
    // they share y, stacked they share x.
    const TextOp first = texts[texts.size() - 2], second = texts.back();
    EXPECT_EQ(first.text, "Series 1") << k.position;
    if (k.horizontal) {
      EXPECT_EQ(first.y, second.y) << k.position;
      EXPECT_LT(first.x, second.x) << k.position;
    } else {
      EXPECT_EQ(first.x, second.x) << k.position;
      EXPECT_LT(first.y, second.y) << k.position;
    }
    const std::string_view at = k.position;
    if (at == "l") {
      EXPECT_LT(first.x, 100);
    } else if (at == "r") {
      EXPECT_GT(first.x, 380);
    } else if (at == "tr") {
      EXPECT_LT(first.y, 40);
    } else if (at == "b") {
      EXPECT_GT(first.y, 260);
    }
  }
}

TEST(Frame, LegendsThatDoNotFit) {
  // A horizontal legend in a frame 19 px wide has no rows.
  Laid narrow(plot(columns(ser({1})), "<c:legend><c:legendPos val=\"b\"/></c:legend>"), {0, 0, 19, 200});
  for (const std::string& t : narrow->texts()) EXPECT_NE(t, "Series 1");
  // A vertical legend keeps the entries that fit.
  std::string five;
  for (int i = 0; i < 5; ++i) five += ser({1});
  // The frame is 60 px high, which leaves room for three of the five entries.
  Laid short_frame(plot(columns(five), "<c:legend/>"), {0, 0, 300, 60});
  size_t shown = 0;
  for (const std::string& t : short_frame->texts()) shown += t.starts_with("Series");
  EXPECT_EQ(shown, 3u);
}

TEST(Frame, PlotRectangleAndGroups) {
  // A manual layout of all zero fractions gives a 24 px plot at the frame's corner.
  ChartView v;
  v.family = "column";
  const std::vector<double> values = {5};
  v.series.emplace_back().values = values;
  v.plot_layout = chart::PlotAreaLayout{0, 0, 0, 0};
  v.background = BackgroundNone{};
  Capture c;
  layout_chart(v, {10, 20, 400, 300}, c.scene);
  const auto lines = c.all<LineOp>();
  // The frame starts at (10, 20), so a plot of 24 px ends at x = 34 and its bottom line is at y =
  // 44.
  EXPECT_EQ(lines.back().x1, 10);  // the bottom axis line
  EXPECT_EQ(lines.back().x2, 34);
  EXPECT_EQ(lines.back().y1, 44);

  ChartView seventy;
  seventy.family = "line";
  // Each group has one point and so one marker path. Of the 70 groups the first 64 are the limit
  // for drawing, which the count of paths shows.
  seventy.groups.resize(70);
  for (GroupView& g : seventy.groups) g.series.emplace_back().values = values;
  Capture drawn;
  layout_chart(seventy, {0, 0, 480, 288}, drawn.scene);
  EXPECT_EQ(drawn.all<PathOp>().size(), 64u);  // one marker a group
}

TEST(Frame, EveryOperationGoesThroughTheRendersBudget) {
  std::string many;
  // A hundred series of 300 points ask for 30,000 columns, a large chart that still fits the
  // budget of 65,536. Each operation takes one from it.
  for (int i = 0; i < 100; ++i) many += ser(std::vector<double>(300, 1.0));
  Laid l(plot(columns(many)));
  EXPECT_EQ(l->scene.state, SceneState::Running);
  EXPECT_EQ(l->budget, 65536u - l->ops.size());
  Capture tight;
  // The same chart with room for ten operations stops after exactly ten, and the scene records
  // why.
  tight.budget = 10;
  layout_chart(l.chart->view, {0, 0, 480, 288}, tight.scene);
  EXPECT_EQ(tight.scene.state, SceneState::BudgetSpent);
  EXPECT_EQ(tight.ops.size(), 10u);
}

}  // namespace
}  // namespace qx::geometry

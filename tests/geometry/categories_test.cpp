// Groups on shared axes, second value axes, and category axes of dates, on whole charts.
#include <gtest/gtest.h>

#include <algorithm>

#include "support.h"

namespace qx::geometry {
namespace {

using testing::Capture;
using testing::plot;
using testing::ser;
using testing::str;

const std::string kCategoryAxis = "<c:catAx><c:axId val=\"1\"/><c:crossAx val=\"2\"/></c:catAx>";

std::string axes(const std::string& category = kCategoryAxis, const std::string& more = "") {
  return category + "<c:valAx><c:axId val=\"2\"/><c:crossAx val=\"1\"/></c:valAx>" + more;
}

std::string ids(const char* category, const char* value) {
  return std::string("<c:axId val=\"") + category + "\"/><c:axId val=\"" + value + "\"/>";
}

struct Laid {
  std::unique_ptr<testing::Loaded> chart;
  Capture capture;
  explicit Laid(std::unique_ptr<testing::Loaded> c) : chart(std::move(c)) {
    layout_chart(chart->view, {0, 0, 480, 288}, capture.scene);
  }
  std::vector<TextOp> texts_left_of(double x) const {
    std::vector<TextOp> out;
    for (const TextOp& t : capture.all<TextOp>())
      if (t.x + t.max_width <= x) out.push_back(t);
    return out;
  }
};

// The plot's left and right edges: the ends of the bottom axis line.
std::pair<double, double> plot_edges(const Capture& c) {
  double left = 1e9, right = -1e9;
  for (const LineOp& l : c.all<LineOp>())
    if (l.y1 == l.y2 && l.color == "#666666") left = std::min(left, l.x1), right = std::max(right, l.x2);
  return {left, right};
}

TEST(Categories, GroupsOnOneAxisPairShareOneScaleAndOneSetOfLabels) {
  const std::string cats = "<c:cat>" + str({"a", "b", "c"}) + "</c:cat>";
  Laid l(plot("<c:barChart><c:barDir val=\"col\"/>" + ser({10, 20, 40}, cats) + ids("1", "2") +
              "</c:barChart><c:lineChart>" + ser({20, 20, 20}, cats) + ids("1", "2") + "</c:lineChart>" + axes()));
  const auto [left, right] = plot_edges(l.capture);
  std::vector<std::string> ticks;
  for (const TextOp& t : l.texts_left_of(left + 0.5)) ticks.push_back(t.text);
  EXPECT_EQ(ticks, (std::vector<std::string>{"50", "40", "30", "20", "10", "0"}));
  size_t a = 0;
  for (const std::string& t : l.capture.texts()) a += t == "a";
  EXPECT_EQ(a, 1u);
  // The line at 20 runs along the top of the column of 20, drawn in the second colour.
  const auto columns = l.capture.all<RectOp>();
  const auto middle = std::find_if(columns.begin(), columns.end(),
                                   [](const RectOp& r) { return r.fill == "#4472C4" && r.height > 60 && r.height < 100; });
  ASSERT_NE(middle, columns.end());
  const auto lines = l.capture.all<LineOp>();
  const auto series = std::find_if(lines.begin(), lines.end(), [](const LineOp& x) { return x.color == "#ED7D31"; });
  ASSERT_NE(series, lines.end());
  EXPECT_NEAR(series->y1, middle->y, 1e-9);
  EXPECT_LT(left, right);
}

TEST(Categories, ASecondValueAxisIsLabelledRightOfThePlot) {
  const std::string second = "<c:valAx><c:axId val=\"3\"/><c:crosses val=\"max\"/><c:crossAx val=\"1\"/></c:valAx>";
  Laid l(plot("<c:barChart><c:barDir val=\"col\"/>" + ser({10, 20, 40}) + ids("1", "2") + "</c:barChart><c:lineChart>" +
              ser({1, 2, 3}) + ids("1", "3") + "</c:lineChart>" + axes(kCategoryAxis, second)));
  const auto [left, right] = plot_edges(l.capture);
  std::vector<std::string> at_right;
  for (const TextOp& t : l.capture.all<TextOp>())
    if (t.x >= right && !t.text.starts_with("Series")) at_right.push_back(t.text);
  EXPECT_EQ(at_right, (std::vector<std::string>{"3.5", "3", "2.5", "2", "1.5", "1", "0.5", "0"}));
  EXPECT_EQ(l.texts_left_of(left + 0.5).front().text, "50");
}

TEST(Categories, BarSeriesRunFromTheAxisOrigin) {
  for (const bool reversed : {false, true}) {
    const std::string orientation = reversed ? "<c:scaling><c:orientation val=\"maxMin\"/></c:scaling>" : "";
    Laid l(plot("<c:barChart><c:barDir val=\"bar\"/>" + ser({1, 2}) + ser({3, 4}) + ser({5, 6}) + ids("1", "2") +
                "</c:barChart>" +
                axes("<c:catAx><c:axId val=\"1\"/>" + orientation + "<c:crossAx val=\"2\"/></c:catAx>")));
    std::vector<RectOp> bars;
    for (const RectOp& r : l.capture.all<RectOp>())
      if (r.fill != "#FFFFFF") bars.push_back(r);
    ASSERT_EQ(bars.size(), 6u);
    // Drawn category by category: the first series nearest the origin, at the bottom unless reversed.
    for (size_t k = 0; k < 2; ++k) {
      const RectOp &first = bars[3 * k], &last = bars[3 * k + 2];
      EXPECT_EQ(first.y > last.y, !reversed) << k;
    }
    EXPECT_EQ(bars[0].y > bars[3].y, !reversed);
  }
}

// A line over the dates of 1 to 10 January 2013, on a category or date axis.
std::unique_ptr<testing::Loaded> dated(const std::string& axis, const std::string& code = "dd/mm/yyyy",
                                       std::vector<double> days = {}) {
  if (days.empty())
    for (int i = 0; i < 10; ++i) days.push_back(41275 + i);
  std::string cache = "<c:numRef><c:numCache><c:formatCode>" + code + "</c:formatCode>";
  for (size_t i = 0; i < days.size(); ++i)
    cache += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + std::to_string(days[i]) + "</c:v></c:pt>";
  cache += "</c:numCache></c:numRef>";
  std::vector<double> values(days.size(), 5.0);
  values.front() = values.back() = 100;
  return plot("<c:lineChart>" + ser(values, "<c:cat>" + cache + "</c:cat>") + ids("1", "2") + "</c:lineChart>" +
              axes(axis));
}

std::vector<std::string> bottom_labels(const Laid& l) {
  std::vector<std::string> out;
  for (const TextOp& t : l.capture.all<TextOp>())
    if (t.y > 260) out.push_back(t.text);
  return out;
}

TEST(Categories, DateAxesLabelDatesAndKeepToTheirBounds) {
  // Between its bounds a date axis has a slot per day; the points outside are not drawn and do
  // not stretch the value scale.
  Laid bounded(dated("<c:dateAx><c:axId val=\"1\"/><c:scaling><c:max val=\"41282\"/><c:min val=\"41277\"/></c:scaling>"
                     "<c:numFmt formatCode=\"d mmm\" sourceLinked=\"0\"/><c:majorUnit val=\"1\"/><c:crossAx val=\"2\"/>"
                     "</c:dateAx>"));
  const auto labels = bottom_labels(bounded);
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels.front(), "3 Jan");
  EXPECT_EQ(labels.back(), "8 Jan");
  EXPECT_EQ(bounded.capture.all<PathOp>().size(), 6u);  // one marker per day shown
  const auto [left, right] = plot_edges(bounded.capture);
  EXPECT_EQ(bounded.texts_left_of(left + 0.5).front().text, "6");

  // A date axis over monthly dates counts months: a missing month leaves its slot empty.
  Laid months(dated("<c:dateAx><c:axId val=\"1\"/><c:numFmt formatCode=\"mmm yy\" sourceLinked=\"0\"/>"
                    "<c:crossAx val=\"2\"/></c:dateAx>",
                    "mmm yy", {41275, 41306, 41334, 41395}));
  EXPECT_EQ(bottom_labels(months), (std::vector<std::string>{"Jan 13", "Feb 13", "Mar 13", "Apr 13", "May 13"}));
  std::vector<double> xs;
  for (const PathOp& p : months.capture.all<PathOp>()) xs.push_back(p.x + p.width / 2);
  ASSERT_EQ(xs.size(), 4u);
  EXPECT_NEAR(xs[3] - xs[2], 2 * (xs[1] - xs[0]), 1e-6);

  // A category axis with a date format labels its numbers as dates, one slot per point; the
  // source's format stands when the axis links to it.
  Laid linked(dated("<c:catAx><c:axId val=\"1\"/><c:numFmt formatCode=\"General\" sourceLinked=\"1\"/>"
                    "<c:crossAx val=\"2\"/></c:catAx>",
                    "yyyy-mm-dd", {41275, 41276, 41277}));
  EXPECT_EQ(bottom_labels(linked), (std::vector<std::string>{"2013-01-01", "2013-01-02", "2013-01-03"}));
  // Text categories stay as they are, also on a date axis.
  Laid texts(plot("<c:lineChart>" + ser({1, 2}, "<c:cat>" + str({"x", "y"}) + "</c:cat>") + ids("1", "2") +
                  "</c:lineChart>" + axes("<c:dateAx><c:axId val=\"1\"/><c:crossAx val=\"2\"/></c:dateAx>")));
  EXPECT_EQ(bottom_labels(texts), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace qx::geometry

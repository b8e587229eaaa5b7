// Views of a chart model: axis kinds, the four levels of data-label settings, point lists with
// point labels merged in, and marker symbols.
#include <gtest/gtest.h>

#include "support.h"

namespace qx::geometry {
namespace {

using chart::TriState;

// Checks how a chart model becomes the views that layout reads. The two helpers build label
// settings and point labels for the tests, which either resolve settings directly or go through
// series_view and inspect the merged point list. The last test starts from chart XML instead and
// follows it through loading to the finished chart view.
chart::ChartDataLabels labels(TriState show_value, TriState del = TriState::Unset) {
  chart::ChartDataLabels l;
  l.show_value = show_value;
  l.delete_ = del;
  return l;
}

// The index is a double, as in the model, so tests can also pass fractions and values too large
// for a point index. Unless told otherwise, the label shows its value.
chart::ChartPointLabel point_label(double index, chart::ChartDataLabels settings = labels(TriState::True)) {
  chart::ChartPointLabel p;
  p.index = index;
  p.settings = std::move(settings);
  return p;
}

TEST(Views, AxisKindsAreExactWords) {
  chart::ChartAxis a;
  // Matching is case-sensitive: "Value" is not recognised and falls back to Category.
  for (auto [kind, code] : {std::pair{"value", AxisKind::Value}, {"date", AxisKind::Date}, {"series", AxisKind::Series},
                            {"category", AxisKind::Category}, {"Value", AxisKind::Category}}) {
    a.kind = kind;
    EXPECT_EQ(axis_view(a).kind, code) << kind;
  }
}

TEST(Views, LabelSettingsFromFourLevels) {
  const chart::ChartDataLabels group_shows = labels(TriState::True);
  // The second argument carries the series settings and the fourth those of the group. With no
  // level at all there is no result, which differs from a result that shows nothing.
  EXPECT_FALSE(resolve_label_settings(nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(resolve_label_settings(nullptr, nullptr, nullptr, &group_shows)->show_value);

  const chart::ChartDataLabels group_deletes = labels(TriState::Unset, TriState::True);
  const chart::ChartDataLabels series_shows = labels(TriState::True);
  // A group's deletion holds although the series asks for values, because the series leaves its
  // own delete flag unset. The explicit False in the next case lifts it.
  EXPECT_FALSE(resolve_label_settings(nullptr, &series_shows, nullptr, &group_deletes));
  const chart::ChartDataLabels series_keeps = labels(TriState::True, TriState::False);
  EXPECT_TRUE(resolve_label_settings(nullptr, &series_keeps, nullptr, &group_deletes));

  chart::ChartDataLabels series_small = labels(TriState::Unset), group_big = labels(TriState::Unset);
  series_small.text_style = chart::ChartTextStyle{};
  series_small.text_style->size = 9;
  group_big.text_style = chart::ChartTextStyle{};
  group_big.text_style->size = 12;
  group_big.text_style->bold = TriState::True;
  group_big.separator = "; ";
  // Levels merge field by field, down into the text style: size 9 comes from the series, while
  // bold and the separator, which the series leaves unset, come from the group.
  auto merged = resolve_label_settings(nullptr, &series_small, nullptr, &group_big);
  EXPECT_EQ(merged->text.size, 9);
  EXPECT_EQ(merged->text.bold, TriState::True);
  EXPECT_EQ(merged->separator, "; ");
  EXPECT_FALSE(merged->show_value);

  // A level that declares nothing does not count as a level.
  const chart::ChartDataLabels empty;
  EXPECT_FALSE(resolve_label_settings(nullptr, &empty, nullptr, nullptr));
}

TEST(Views, PointLabelsMergeBeforeTheCatchAll) {
  chart::ChartSeries s;
  // An entry without an index is the catch-all; here it stands before the entry for point 4.
  s.points = {{std::nullopt, std::nullopt, "#FF0000"}, {4.0, std::nullopt, "#0000FF"}};
  s.data_labels = labels(TriState::Unset);
  s.data_labels->points = {point_label(4)};
  const SeriesView v = series_view(s, nullptr);
  // The label for point 4 meets the catch-all first, so it becomes a new entry in front of it and
  // takes its red fill. The blue entry for point 4 stays last and gains no label, which makes
  // three.
  ASSERT_EQ(v.points.size(), 3u);
  EXPECT_EQ(v.points[0].index, 4u);
  EXPECT_EQ(v.points[0].fill_color, "#FF0000");
  EXPECT_TRUE(v.points[0].labels && v.points[0].labels->show_value);
  EXPECT_FALSE(v.points[1].index);
  EXPECT_EQ(v.points[2].fill_color, "#0000FF");
  EXPECT_FALSE(v.points[2].labels && v.points[2].labels->show_value);

  // Later insertions go before earlier ones.
  s.data_labels->points = {point_label(4), point_label(7)};
  const SeriesView two = series_view(s, nullptr);
  ASSERT_EQ(two.points.size(), 4u);
  EXPECT_EQ(two.points[0].index, 7u);
  EXPECT_EQ(two.points[1].index, 4u);
  EXPECT_FALSE(two.points[2].index);

  s.data_labels->points = {point_label(4)};
  // With the catch-all gone, the label for point 4 joins the existing entry, so one point remains
  // and keeps its blue fill.
  s.points.erase(s.points.begin());
  const SeriesView without = series_view(s, nullptr);
  ASSERT_EQ(without.points.size(), 1u);
  EXPECT_EQ(without.points[0].fill_color, "#0000FF");
  EXPECT_TRUE(without.points[0].labels->show_value);
}

TEST(Views, SeriesAndGroupPointLabelsCombine) {
  chart::ChartSeries s;
  s.data_labels = labels(TriState::Unset);
  chart::ChartDataLabels series_point = labels(TriState::Unset);
  series_point.show_category_name = TriState::True;
  // Only 3 is usable as an index here: 2.5 is not whole, and 4294967296 is one more than 32
  // unsigned bits can hold. The other two labels leave no entry.
  s.data_labels->points = {point_label(3, series_point), point_label(2.5), point_label(4294967296.0)};
  s.data_labels->points[0].text = "own";
  chart::ChartDataLabels group = labels(TriState::Unset);
  group.points = {point_label(3), point_label(5)};
  group.points[0].text = "group's";
  const SeriesView v = series_view(s, &group);
  ASSERT_EQ(v.points.size(), 2u);
  EXPECT_EQ(v.points[0].index, 3u);
  // Both levels have a label for point 3 and their settings add up: the value comes from the group
  // and the category name from the series. For the text, the series wins.
  EXPECT_TRUE(v.points[0].labels->show_value && v.points[0].labels->show_category_name);
  EXPECT_EQ(v.points[0].label_text, "own");
  // A point labelled only by the group still gets its own entry, after the one from the series.
  EXPECT_EQ(v.points[1].index, 5u);
  EXPECT_TRUE(v.points[1].labels->show_value);
}

TEST(Views, PointLabelsBeyondTheFirst4096AreIgnored) {
  chart::ChartSeries s;
  s.data_labels = labels(TriState::Unset);
  for (int i = 0; i < 4097; ++i) s.data_labels->points.push_back(point_label(i));
  EXPECT_EQ(series_view(s, nullptr).points.size(), 4096u);
}

TEST(Views, MarkerSymbolsAndDataPoints) {
  EXPECT_EQ(marker_symbol_code("circle"), kSymbolCircle);
  EXPECT_EQ(marker_symbol_code("x"), kSymbolX);
  EXPECT_EQ(marker_symbol_code("Circle"), kNoSymbol);
  EXPECT_EQ(marker_symbol_code(std::nullopt), kNoSymbol);
  chart::ChartSeries s;
  // A series without a marker element has no marker in its view, whereas the symbol "none" below
  // gives a marker whose symbol is kSymbolNone.
  EXPECT_FALSE(series_view(s, nullptr).marker);
  s.marker = chart::ChartMarker{5.0, "none", std::nullopt};
  s.points = {{2.5, std::nullopt, "#FF0000"}, {1.0, 25.0, ""}};
  const SeriesView v = series_view(s, nullptr);
  EXPECT_EQ(v.marker->symbol, kSymbolNone);
  // The point at 2.5 is dropped for its fractional index. The other keeps its explosion, but its
  // empty fill string counts as no colour.
  ASSERT_EQ(v.points.size(), 1u);
  EXPECT_EQ(v.points[0].explosion, 25);
  EXPECT_FALSE(v.points[0].fill_color);
}

TEST(Views, ChartViewOfAModel) {
  auto c = testing::load(
      "<c:title><c:tx><c:rich><a:p><a:r><a:t>Sales</a:t></a:r></a:p></c:rich></c:tx></c:title>"
      "<c:plotArea><c:layout><c:manualLayout><c:layoutTarget val=\"inner\"/><c:xMode val=\"edge\"/>"
      "<c:yMode val=\"edge\"/><c:x val=\"0.1\"/><c:y val=\"0.2\"/><c:w val=\"0.5\"/><c:h val=\"0.6\"/>"
      "</c:manualLayout></c:layout>"
      "<c:barChart><c:barDir val=\"col\"/><c:gapWidth val=\"80\"/>" +
      testing::ser({1, 2}) +
      "<c:axId val=\"1\"/><c:axId val=\"2\"/></c:barChart>"
      "<c:catAx><c:axId val=\"1\"/></c:catAx><c:valAx><c:axId val=\"2\"/><c:scaling><c:max val=\"9\"/></c:scaling>"
      "</c:valAx></c:plotArea><c:legend><c:legendPos val=\"b\"/></c:legend>");
  // The loader returns null when the chart cannot be read, so this must stop the test before the
  // view is used.
  ASSERT_TRUE(c);
  const ChartView& v = c->view;
  EXPECT_EQ(v.title, "Sales");
  EXPECT_EQ(v.family, "column");
  ASSERT_EQ(v.groups.size(), 1u);
  EXPECT_EQ(v.groups[0].gap_width, 80);
  EXPECT_EQ(v.groups[0].axis_ids.size(), 2u);
  EXPECT_EQ(v.axes.size(), 2u);
  EXPECT_EQ(v.value_axis_range->max, 9);
  EXPECT_EQ(v.legend_position, "bottom");
  EXPECT_EQ(v.legend_present, 1);
  // The legend element says nothing about overlay, and that reads as False, not Unset.
  EXPECT_EQ(v.legend_overlay, TriState::False);
  EXPECT_TRUE(std::holds_alternative<BackgroundAbsent>(v.background));
  EXPECT_DOUBLE_EQ(v.plot_layout->w, 0.5);
  EXPECT_EQ(v.series.size(), 1u);
}

}  // namespace
}  // namespace qx::geometry

// Data labels: composed texts, own texts and fields, styles, keys, lines and anchors.
#include <gtest/gtest.h>

#include <cmath>

#include "support.h"

namespace qx::geometry {
namespace {

using testing::Capture;

LabelSettings show_value() {
  LabelSettings s;
  s.show_value = true;
  return s;
}

// One plot group with the same label settings on each series. Passing nullopt leaves the series
// without labels, so that points can bring their own.
struct Chart {
  std::vector<std::vector<double>> values;
  std::vector<SeriesView> views;
  std::unique_ptr<testing::Group> g;
  explicit Chart(std::vector<std::vector<double>> v, std::optional<LabelSettings> labels = show_value())
      : values(std::move(v)) {
    for (const auto& list : values) {
      SeriesView s;
      s.values = list;
      s.labels = labels;
      views.push_back(s);
    }
    g = std::make_unique<testing::Group>(views);
  }
  // Draws the label of one point at (100, 100) in a 48 px box and returns its texts. The total is
  // what percentages are taken of; a point past the end of the values gives no text.
  std::vector<std::string> label(size_t series, uint64_t point, double total = 0) {
    Capture c;
    push_data_label(c.sink, g->group, g->group.lookups[series], series, point, 100, 100, 48, total, false);
    return c.texts();
  }
  SeriesView& series(size_t i) { return g->series[i]; }
};

using Texts = std::vector<std::string>;
using Lists = std::vector<std::vector<double>>;

TEST(Labels, ComposedTexts) {
  Chart values({{1234.6, 0.26, 12.004, 12}});
  // Without a number format the value is shortened: 1234.6 loses its decimal, 0.26 keeps one, and
  // 12.004 is shown as a whole number.
  EXPECT_EQ(values.label(0, 0), Texts{"1235"});
  EXPECT_EQ(values.label(0, 1), Texts{"0.3"});
  EXPECT_EQ(values.label(0, 2), Texts{"12"});
  values.series(0).labels->show_category_name = true;
  // With no categories given, the category name is the point's position counted from one, and the
  // parts are joined by a comma and a space.
  EXPECT_EQ(values.label(0, 3), Texts{"4, 12"});
  values.series(0).labels->number_format = std::string_view("0.00");
  values.series(0).labels->separator = std::string_view(" | ");
  EXPECT_EQ(values.label(0, 3), Texts{"4 | 12.00"});
  EXPECT_TRUE(values.label(0, 4).empty());  // no value, no label

  LabelSettings percent;
  percent.show_percent = true;
  Chart shares({{1}, {3}}, percent);
  EXPECT_EQ(shares.label(0, 0, 4), Texts{"25%"});
  // A total of zero gives 0% and not a division by zero.
  EXPECT_EQ(shares.label(0, 0, 0), Texts{"0%"});

  LabelSettings names;
  names.show_series_name = true;
  Chart unnamed({{1}}, names);
  // The label has no substitute for a missing series name, whereas the legend would write "Series
  // 1".
  EXPECT_TRUE(unnamed.label(0, 0).empty());
  unnamed.series(0).name = "";
  EXPECT_TRUE(unnamed.label(0, 0).empty());  // an empty part is pushed as an empty text
  names.show_value = true;
  // A line break as separator puts the parts on separate lines. At size 10 they are 12 px apart
  // and centred on the anchor, at y = 94 and 106.
  names.separator = std::string_view("\n");
  Chart two_lines({{5}}, names);
  two_lines.series(0).name = "North";
  Capture c;
  push_data_label(c.sink, two_lines.g->group, two_lines.g->group.lookups[0], 0, 0, 10, 100, 48, 0, false);
  const auto ops = c.all<TextOp>();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].text, "North");
  EXPECT_DOUBLE_EQ(ops[0].y, 100 - 0.6 * 10);
  EXPECT_DOUBLE_EQ(ops[1].y, 100 + 0.6 * 10);

  LabelSettings bubbles;
  bubbles.show_bubble_size = true;
  Chart sized({{1, 1}}, bubbles);
  const std::vector<double> sizes = {-4, 7};
  sized.series(0).bubble_sizes = sizes;
  // A negative bubble size is shown as 0.
  EXPECT_EQ(sized.label(0, 0), Texts{"0"});
  EXPECT_EQ(sized.label(0, 1), Texts{"7"});

  LabelSettings key;
  key.show_legend_key = true;
  Chart key_only({{1}}, key);
  Capture k;
  push_data_label(k.sink, key_only.g->group, key_only.g->group.lookups[0], 0, 0, 100, 100, 48, 0, false);
  // A legend key needs a text beside it: alone it draws nothing, not even its square.
  EXPECT_TRUE(k.ops.empty());
}

TEST(Labels, PointTextsAndOverrides) {
  Chart c({{5, 5, 5}}, std::nullopt);
  SeriesView& s = c.series(0);
  PointView own;
  own.index = 0;
  // The trailing line break counts as a second, empty line. It draws no text, but it moves the
  // first line up to y = 94, as in a label of two lines.
  own.label_text = "one\n";
  PointView nan;
  nan.index = 1;
  nan.value = NAN;
  // A missing value suppresses the label even though the point has a text of its own.
  nan.label_text = "never";
  // Runs take precedence over label_text. The field VALUE is replaced by the number, and a field
  // that is not known adds nothing, which leaves "v=5".
  const std::vector<chart::LabelSegment> runs = {{chart::LabelSegment::Kind::Text, "v="},
                                                 {chart::LabelSegment::Kind::Field, "VALUE"},
                                                 {chart::LabelSegment::Kind::Field, "OTHER"}};
  PointView fields;
  fields.index = 2;
  fields.label_text = "ignored";
  fields.label_runs = runs;
  s.points = {own, nan, fields};
  PointBudget budget;
  // The points were assigned after the group was built, so the lookups are made again before the
  // labels can find them.
  c.g->group.lookups = point_lookups(c.g->series, budget);
  Capture one;
  push_data_label(one.sink, c.g->group, c.g->group.lookups[0], 0, 0, 10, 100, 48, 0, false);
  ASSERT_EQ(one.all<TextOp>().size(), 1u);
  EXPECT_DOUBLE_EQ(one.all<TextOp>()[0].y, 100 - 0.6 * 10);
  EXPECT_TRUE(c.label(0, 1).empty());
  EXPECT_EQ(c.label(0, 2), Texts{"v=5"});

  const std::vector<chart::LabelSegment> more = {{chart::LabelSegment::Kind::Field, "SERIESNAME"},
                                                 {chart::LabelSegment::Kind::Text, " "},
                                                 {chart::LabelSegment::Kind::Field, "PERCENTAGE"},
                                                 {chart::LabelSegment::Kind::Text, " "},
                                                 {chart::LabelSegment::Kind::Field, "CATEGORYNAME"}};
  // The point is changed in place, and the next label shows it without new lookups. The value 5 of
  // a total of 20 gives 25%.
  s.points[2].label_runs = more;
  s.name = "North";
  EXPECT_EQ(c.label(0, 2, 20), Texts{"North 25% 3"});
  LabelSettings coded;
  // The point's number format reaches the percentage inside the runs, while the category position
  // stays "3".
  coded.number_format = std::string_view("0.0%");
  s.points[2].labels = coded;
  EXPECT_EQ(c.label(0, 2, 20), Texts{"North 25.0% 3"});
}

TEST(Labels, StyleKeyAndWideLines) {
  Chart c(Lists{{1234567}});
  LabelSettings& s = *c.series(0).labels;
  s.show_legend_key = true;
  s.text.size = 12;
  s.text.bold = chart::TriState::True;
  Capture k;
  // The series number passed here is 3, so the key takes the fourth palette colour although the
  // lookups are those of series 0. The text size of 12 points becomes 16 px, and bold becomes
  // weight 700.
  push_data_label(k.sink, c.g->group, c.g->group.lookups[0], 3, 0, 100, 50, 48, 0, true);
  const auto rects = k.all<RectOp>();
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].x, 90);
  EXPECT_EQ(rects[0].y, 43);
  EXPECT_EQ(rects[0].fill, "#FFC000");
  const TextOp t = k.all<TextOp>()[0];
  EXPECT_EQ(t.size, 16);
  EXPECT_EQ(t.weight, 700);
  // "1234567" at 16 px is wider than the 48 px box: the box widens about the same middle.
  EXPECT_GT(t.max_width, 48);
  // The 48 px box starts at x = 100, so its middle is 124.
  EXPECT_NEAR(t.x + t.max_width / 2, 124, 1e-9);
}

TEST(Labels, AnchorsBesideMarkers) {
  Chart c(Lists{{1}});
  struct Case {
    std::optional<std::string_view> position;
    double x, y;
    bool centred;
  };
  // Labels stand off by half the marker's size and 3 px more, which is 8 px for a marker of 10.
  const double r = 10 * 0.5 + 3;
  // Above, below and centred labels have their 48 px box centred on the point, from x = 76. A left
  // label ends 8 px before the point, at 92. An unlisted position such as "outEnd", or none, goes
  // to the right and is not centred.
  for (const Case& k : {Case{"t", 100 - 24, 100 - r - 2.5, true}, Case{"b", 76, 100 + r + 7.5, true},
                        Case{"ctr", 76, 103.5, true}, Case{"l", 100 - r - 48, 103.5, true},
                        Case{"outEnd", 100 + r, 103.5, false}, Case{std::nullopt, 100 + r, 103.5, false}}) {
    c.series(0).labels->position = k.position;
    Capture cap;
    push_point_label(cap.sink, c.g->group, c.g->group.lookups[0], 0, 0, 100, 100, 10, 0);
    const TextOp t = cap.all<TextOp>()[0];
    EXPECT_DOUBLE_EQ(t.x, k.x) << k.position.value_or("none");
    EXPECT_DOUBLE_EQ(t.y, k.y) << k.position.value_or("none");
    EXPECT_EQ(t.centred, k.centred);
    EXPECT_EQ(t.max_width, 48);
  }
}

}  // namespace
}  // namespace qx::geometry

// The element readers: axes and lines, data labels, chart groups and the series of a group.
#include <gtest/gtest.h>

#include <cmath>

#include "chart/readers.h"
#include "fixture.h"

namespace qx::chart {
namespace {

using testing::Parsed;

// The leading space lets this be spliced straight after an element name in the builders below. It
// binds the c and a prefixes, which the fragments use on nearly every element.
const std::string kNs = " xmlns:c=\"urn:c\" xmlns:a=\"urn:a\"";

// Parses one element as a whole document and reads its root. The tree dies when this returns, so
// the axis handed back has to own its strings rather than point into the tree.
ChartAxis axis(const std::string& name, const std::string& body) {
  Parsed p("<c:" + name + kNs + ">" + body + "</c:" + name + ">");
  return read_axis(p.root());
}

TEST(ChartAxes, KindsWordsScalingAndLines) {
  EXPECT_EQ(axis("valAx", "").kind, "value");
  EXPECT_EQ(axis("catAx", "").kind, "category");
  EXPECT_EQ(axis("dateAx", "").kind, "date");
  EXPECT_EQ(axis("serAx", "").kind, "series");
  // An element name that is none of the four axis kinds falls back to "value" instead of failing.
  EXPECT_EQ(axis("axis", "").kind, "value");

  // Good and bad settings are mixed in one axis on purpose: a value that cannot be read must leave
  // only its own field empty and not disturb its neighbours.
  ChartAxis a = axis("valAx",
                     "<c:axId val=\" 7 \"/><c:scaling><c:orientation val=\"maxMin\"/><c:min val=\"0x10\"/>"
                     "<c:max val=\"abc\"/><c:logBase val=\"10\"/></c:scaling><c:delete val=\"true\"/><c:axPos val=\"b\"/>"
                     "<c:majorGridlines/><c:minorGridlines><c:spPr><a:ln w=\"9525\"><a:noFill/></a:ln></c:spPr>"
                     "</c:minorGridlines><c:title><c:tx><c:rich><a:p><a:r><a:t>Units</a:t></a:r></a:p></c:rich></c:tx>"
                     "</c:title><c:numFmt formatCode=\"0.0%\" sourceLinked=\"1\"/><c:majorTickMark val=\"none\"/>"
                     "<c:crossAx val=\"8\"/><c:crosses val=\"AutoZero\"/><c:crossBetween val=\"midCat\"/>"
                     "<c:majorUnit val=\"2.5\"/><c:spPr><a:solidFill><a:srgbClr val=\"000000\"/></a:solidFill></c:spPr>");
  // The id is kept exactly as written, spaces included, so matching it against another axis's
  // cross_axis is a plain string comparison.
  EXPECT_EQ(a.id, " 7 ");
  EXPECT_TRUE(a.reversed);
  // Hexadecimal text is read as a number here, so "0x10" gives 16. "abc" is no number and leaves
  // the maximum empty, which differs from a maximum of zero.
  EXPECT_EQ(a.minimum, 16);
  EXPECT_EQ(a.maximum, std::nullopt);
  EXPECT_EQ(a.log_base, 10);
  EXPECT_TRUE(a.deleted);  // an XML boolean "true" deletes as "1" does
  EXPECT_EQ(a.position, "bottom");
  EXPECT_TRUE(a.major_gridlines);
  // Presence and styling are separate: bare gridlines set the flag but carry no line, while the
  // minor ones have an outline with a width, no colour and the no-fill flag.
  EXPECT_EQ(a.major_gridline_line, std::nullopt);
  EXPECT_EQ(a.minor_gridline_line, (ChartLine{9525, std::nullopt, true}));
  EXPECT_EQ(a.title, "Units");
  EXPECT_EQ(a.number_format, "0.0%");
  EXPECT_EQ(a.major_tick_mark, "none");
  EXPECT_EQ(a.cross_axis, "8");
  // Words are matched by exact case, so "AutoZero" is rejected and the field stays empty rather
  // than holding an unknown word.
  EXPECT_EQ(a.crosses, std::nullopt);
  EXPECT_EQ(a.cross_between, "midCat");
  EXPECT_EQ(a.major_unit, 2.5);
  EXPECT_EQ(a.line, std::nullopt);  // a fill without an outline

  // Only the short code is accepted as input. "bottom", the word the reader itself produces for
  // "b", is not valid in the XML, and neither is the capital letter.
  for (const char* pos : {"B", "bottom", "x"})
    EXPECT_EQ(axis("catAx", std::string("<c:axPos val=\"") + pos + "\"/>").position, std::nullopt) << pos;
  EXPECT_FALSE(axis("catAx", "<c:delete val=\"0\"/>").deleted);
  // A delete element without a val does not delete the axis. The varyColors flag further down
  // works the other way round: there, a missing val means true.
  EXPECT_FALSE(axis("catAx", "<c:delete/>").deleted);
  EXPECT_FALSE(axis("catAx", "<c:scaling><c:orientation val=\"minMax\"/></c:scaling>").reversed);
  EXPECT_EQ(axis("catAx", "<c:crossBetween val=\"midcat\"/><c:numFmt/>").cross_between, std::nullopt);
  EXPECT_EQ(axis("catAx", "<c:numFmt/>").number_format, std::nullopt);
}

// The result is dereferenced unchecked, so the reader must return a value for an element that is
// present. The budget is passed by reference because the tests check what each call leaves of it.
ChartDataLabels labels(const std::string& body, uint64_t& budget) {
  Parsed p("<c:dLbls" + kNs + ">" + body + "</c:dLbls>");
  return *read_data_labels(&p.root(), budget);
}

// With no idx given, the labels are numbered 0 to n-1. Otherwise the text is put into each label
// as it stands, so it can be a malformed idx or, as in one call below, another element altogether.
std::string point_labels(int n, const std::string& idx = "") {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += "<c:dLbl>" + (idx.empty() ? "<c:idx val=\"" + std::to_string(i) + "\"/>" : idx) + "</c:dLbl>";
  return out;
}

TEST(ChartDataLabels, SettingsPointLabelsAndTheBudget) {
  uint64_t budget = 200000;
  ChartDataLabels d = labels("<c:showVal val=\"1\"/><c:delete val=\"true\"/><c:separator>, </c:separator>"
                             "<c:dLblPos val=\"foo\"/><c:numFmt formatCode=\"0%\"/><c:showCatName/>",
                             budget);
  EXPECT_EQ(d.show_value, TriState::True);
  EXPECT_EQ(d.delete_, TriState::True);
  // A flag element without a val reads as Unset, the same as an absent one, and not as True.
  EXPECT_EQ(d.show_category_name, TriState::Unset);
  EXPECT_EQ(d.show_series_name, TriState::Unset);
  EXPECT_EQ(d.separator, ", ");
  // Unlike the axis words, the label position is passed through unchecked, so users of this field
  // have to cope with words they do not know.
  EXPECT_EQ(d.position, "foo");
  EXPECT_EQ(d.number_format, "0%");
  EXPECT_TRUE(d.points.empty());
  EXPECT_EQ(labels("<c:separator></c:separator>", budget).separator, std::nullopt);

  // Six labels go in. The idx values "x", "-1" and the missing one drop their labels; the label
  // with no idx element is kept without an index, followed by 0 and 1. That leaves three points,
  // the last with index 1.
  d = labels(point_labels(1, "<c:idx val=\"x\"/>") + point_labels(1, "<c:idx val=\"-1\"/>") + point_labels(1, "<c:idx/>") +
                 point_labels(1, "<c:showVal val=\"0\"/>") + point_labels(2),
             budget);
  ASSERT_EQ(d.points.size(), 3u);
  EXPECT_EQ(d.points[0].index, std::nullopt);
  EXPECT_EQ(d.points[0].settings.show_value, TriState::False);
  EXPECT_EQ(d.points[2].index, 1);
  EXPECT_EQ(budget, 200000u - 6);  // the dropped labels count too

  // Two limits apply at once: the list stops at 4096 points, yet all 5000 labels are charged,
  // taking the budget from 199,994 to 194,994.
  d = labels(point_labels(5000), budget);
  EXPECT_EQ(d.points.size(), 4096u);
  EXPECT_EQ(budget, 200000u - 6 - 5000);
  // The budget is unsigned, so the reader has to stop at zero. With 3 left, five labels give three
  // points and the count does not wrap.
  budget = 3;
  EXPECT_EQ(labels(point_labels(5), budget).points.size(), 3u);
  EXPECT_EQ(budget, 0u);
  // An exhausted budget drops the point labels only. The showVal that comes after them is still
  // read, so the settings do not depend on how many points precede them.
  d = labels(point_labels(5) + "<c:showVal val=\"1\"/>", budget);
  EXPECT_TRUE(d.points.empty());
  EXPECT_EQ(d.show_value, TriState::True);
}

TEST(ChartDataLabels, RichPointTextsAsSegments) {
  uint64_t budget = 10;
  // The first label mixes runs, a field, a line break and empty paragraphs; the second is plain
  // text.
  ChartDataLabels d = labels(
      "<c:dLbl><c:idx val=\"0\"/><c:tx><c:rich><a:p/><a:p><a:r><a:t>Value: </a:t></a:r><a:fld type=\"VALUE\"><a:t>[V]</a:t>"
      "</a:fld></a:p><a:p><a:pPr/><a:r><a:t>x</a:t></a:r><a:br/></a:p><a:p/></c:rich></c:tx></c:dLbl>"
      "<c:dLbl><c:tx><c:rich><a:p><a:r><a:t>plain</a:t></a:r></a:p></c:rich></c:tx></c:dLbl>",
      budget);
  ASSERT_EQ(d.points.size(), 2u);
  using K = LabelSegment::Kind;
  // The leading empty paragraph adds nothing, and one newline separates the two filled paragraphs.
  // The break and the empty paragraph after it together give a single newline. A field is stored
  // by its type, not by its displayed text.
  EXPECT_EQ(d.points[0].segments, (std::vector<LabelSegment>{{K::Text, "Value: "}, {K::Field, "VALUE"}, {K::Text, "\n"},
                                                             {K::Text, "x"}, {K::Text, "\n"}}));
  // The flat text takes the field's displayed "[V]" and has no newlines, so it cannot be rebuilt
  // by joining the segments.
  EXPECT_EQ(d.points[0].text, "Value: [V]x");
  // A label made of an ordinary run leaves the segments empty, so a reader of this struct must
  // fall back to the text.
  EXPECT_TRUE(d.points[1].segments.empty());
  EXPECT_EQ(d.points[1].text, "plain");
}

ChartGroup group(const std::string& name, const std::string& body, ChartBudget& budget) {
  Parsed p("<c:" + name + kNs + ">" + body + "</c:" + name + ">");
  return read_chart_group(p.root(), budget);
}
// Each call starts from a fresh default budget, so earlier groups in a test cannot starve later
// ones. Use the overload above to watch or limit the spending.
ChartGroup group(const std::string& name, const std::string& body) {
  ChartBudget budget;
  return group(name, body, budget);
}

TEST(ChartGroups, FamiliesWordsAndFlags) {
  // "column" is the default: only the exact word "bar" turns the group into bars, so a missing
  // direction and the capitalised "Bar" both stay columns.
  EXPECT_EQ(group("barChart", "").family, "column");
  EXPECT_EQ(group("barChart", "<c:barDir val=\"col\"/>").family, "column");
  EXPECT_EQ(group("barChart", "<c:barDir val=\"Bar\"/>").family, "column");
  EXPECT_EQ(group("bar3DChart", "<c:barDir val=\"bar\"/>").family, "bar");
  EXPECT_EQ(group("ofPieChart", "").family, "ofPie");
  EXPECT_EQ(group("surface3DChart", "").family, "surface");
  Parsed layout("<c:layout/>");
  // An element that is no chart group yields no family, which lets a caller tell groups from their
  // neighbours.
  EXPECT_EQ(chart_family(layout.root()), std::nullopt);

  EXPECT_EQ(group("barChart", "<c:grouping val=\"Stacked\"/>").grouping, std::nullopt);
  // The first grouping element decides even when its word is invalid; the valid "stacked" after it
  // is not used as a fallback.
  EXPECT_EQ(group("barChart", "<c:grouping val=\"overlap\"/><c:grouping val=\"stacked\"/>").grouping, std::nullopt);
  EXPECT_EQ(group("barChart", "<c:grouping val=\"percentStacked\"/>").grouping, "percentStacked");

  // Twenty-one ids go in. The empty one is skipped without using a slot, so the 16 kept are "0" to
  // "15".
  std::string ids = "<c:axId val=\"\"/>";
  for (int i = 0; i < 20; ++i) ids += "<c:axId val=\"" + std::to_string(i) + "\"/>";
  ChartGroup g = group("lineChart", ids);
  ASSERT_EQ(g.axis_ids.size(), 16u);
  EXPECT_EQ(g.axis_ids.front(), "0");

  // An absent element means false, but once it is present only "0" and "false" switch it off. A
  // missing val and odd words such as "no" or "2" count as true.
  const std::pair<std::string, bool> vary[] = {{"", false}, {"<c:varyColors/>", true}, {"<c:varyColors val=\"0\"/>", false},
                                               {"<c:varyColors val=\"false\"/>", false}, {"<c:varyColors val=\"true\"/>", true},
                                               {"<c:varyColors val=\"no\"/>", true}, {"<c:varyColors val=\"2\"/>", true}};
  for (const auto& [xml, want] : vary) {
    Parsed pie("<c:pieChart" + kNs + ">" + xml + "</c:pieChart>");
    EXPECT_EQ(varies_colors_by_point(pie.root()), want) << xml;
  }
  // The flag alone is not enough outside pies: a bar chart colours by point only while it has a
  // single series, and the line chart does not even then.
  Parsed one_bar("<c:barChart" + kNs + "><c:varyColors/><c:ser/></c:barChart>");
  Parsed two_bars("<c:barChart" + kNs + "><c:varyColors/><c:ser/><c:ser/></c:barChart>");
  Parsed line("<c:lineChart" + kNs + "><c:varyColors/><c:ser/></c:lineChart>");
  EXPECT_TRUE(varies_colors_by_point(one_bar.root()));
  EXPECT_FALSE(varies_colors_by_point(two_bars.root()));
  EXPECT_FALSE(varies_colors_by_point(line.root()));

  EXPECT_TRUE(group("pieChart", "<c:dLbls><c:delete val=\"0\"/></c:dLbls>").labels_shown);
  EXPECT_FALSE(group("pieChart", "<c:dLbls><c:delete val=\"true\"/></c:dLbls>").labels_shown);  // "true" deletes too
  // A series with its own labels outweighs the deletion at group level, so the group still shows
  // labels.
  EXPECT_TRUE(group("pieChart", "<c:dLbls><c:delete val=\"1\"/></c:dLbls><c:ser><c:dLbls/></c:ser>").labels_shown);
  EXPECT_FALSE(group("pieChart", "<c:ser/>").labels_shown);
  EXPECT_EQ(group("scatterChart", "<c:scatterStyle val=\"smoothMarker\"/>").scatter_style, "smoothMarker");
  EXPECT_EQ(group("scatterChart", "<c:scatterStyle val=\"Smooth\"/>").scatter_style, std::nullopt);

  g = group("lineChart",
            "<c:hiLowLines/><c:upDownBars/><c:marker val=\"1\"/><c:overlap val=\"-20\"/><c:gapWidth val=\"x\"/>");
  EXPECT_TRUE(g.high_low_lines && g.up_down_bars);
  EXPECT_EQ(g.marker, TriState::True);
  EXPECT_EQ(g.overlap, -20);
  EXPECT_EQ(g.gap_width, std::nullopt);
  EXPECT_EQ(default_series_color(0), "#4472C4");
  EXPECT_EQ(default_series_color(7), "#9E480E");
  // The palette repeats: index 8 comes back to the colour of index 0.
  EXPECT_EQ(default_series_color(8), "#4472C4");
}

std::string ser(const std::string& body) { return "<c:ser>" + body + "</c:ser>"; }

// The count element goes ahead of the points, and the formula is fixed at S!A1, which the tests
// expect back as the reference. The kind replaces only the cache's name, not the numRef around it.
std::string num_cache(const std::string& points, const std::string& count = "", const std::string& kind = "numCache") {
  return "<c:numRef><c:f>S!A1</c:f><c:" + kind + ">" + count + points + "</c:" + kind + "></c:numRef>";
}

// An empty idx leaves the attribute out altogether, which makes the reader number the point
// itself.
std::string pt(const std::string& idx, const std::string& v) {
  return "<c:pt" + (idx.empty() ? "" : " idx=\"" + idx + "\"") + "><c:v>" + v + "</c:v></c:pt>";
}

// Gaps are NaN, and NaN is unequal to itself, so comparing the vectors with == would fail on every
// list with a gap. Sizes are compared first to keep b[i] in range.
bool same_numbers(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  return true;
}

TEST(ChartSeriesData, CachesLaidOutByIndex) {
  const double nan = NAN;
  ChartGroup g = group("lineChart",
                       ser("<c:val>" + num_cache(pt("0", "1") + pt("3", "4"), "<c:ptCount val=\"5\"/>") + "</c:val>") +
                           ser("<c:val>" + num_cache(pt("7", "1"), "<c:ptCount val=\"5\"/>") + "</c:val>") +
                           ser("<c:val>" + num_cache(pt("1", "1") + pt("1", "2") + pt("", "3") + pt("", "n/a") + pt("", "5")) +
                               "</c:val>") +
                           ser("<c:val><c:numLit>" + pt("+2", " 0x10 ") + "</c:numLit></c:val>"));
  ASSERT_EQ(g.series.size(), 4u);
  // The list ends at its last point, index 3, and is not padded to the declared count of 5.
  EXPECT_TRUE(same_numbers(g.series[0].values, {1, nan, nan, 4}));
  // Index 7 lies outside the declared count of 5, so the point is dropped and no gaps are made for
  // it.
  EXPECT_TRUE(g.series[1].values.empty());
  // The second point at index 1 replaces the first. A point without an index takes the one after
  // the previous point, so 3 lands at 2 and 5 at 3.
  EXPECT_TRUE(same_numbers(g.series[2].values, {nan, 2, 3, 5}));  // "n/a" is no point and takes no index
  // Spaces around a value are trimmed, and here an index with a plus sign is accepted. Literal
  // numbers are laid out like a cache.
  EXPECT_TRUE(same_numbers(g.series[3].values, {nan, nan, 16}));

  g = group("scatterChart",
            ser("<c:xVal>" + num_cache(pt("0", " 1.5 ") + pt("1", "n/a")) + "</c:xVal><c:yVal>" + num_cache(pt("0", "3")) +
                "</c:yVal>") +
                ser("<c:xVal><c:strRef><c:strCache>" + pt("0", "a") + "</c:strCache></c:strRef></c:xVal>") +
                ser("<c:cat><c:strRef><c:f>S!B1</c:f><c:strCache>" + pt("1", " b ") + "</c:strCache></c:strRef></c:cat><c:xVal>" +
                    num_cache(pt("0", "9")) + "</c:xVal>") +
                ser("<c:cat><c:multiLvlStrRef><c:multiLvlStrCache><c:lvl>" + pt("0", "a") +
                    "</c:lvl></c:multiLvlStrCache></c:multiLvlStrRef></c:cat>"));
  // Without a cat element the xVal cache supplies the categories too. Text that is no number
  // survives as a category, while the x value at that index becomes NaN.
  EXPECT_EQ(g.series[0].categories, (std::vector<std::string>{"1.5", "n/a"}));
  EXPECT_TRUE(same_numbers(g.series[0].x_values, {1.5, nan}));
  EXPECT_EQ(g.series[0].categories_ref, "S!A1");
  // An xVal holding strings gives neither categories nor x values.
  EXPECT_TRUE(g.series[1].categories.empty() && g.series[1].x_values.empty());
  // When both are present, cat wins for the categories and their reference, and xVal still fills
  // the x values. A gap in the categories is an empty string.
  EXPECT_EQ(g.series[2].categories, (std::vector<std::string>{"", "b"}));
  EXPECT_TRUE(same_numbers(g.series[2].x_values, {9}));
  EXPECT_EQ(g.series[2].categories_ref, "S!B1");
  EXPECT_TRUE(g.series[3].categories.empty());
}

TEST(ChartSeriesData, NamesColoursMarkersPointsAndFlags) {
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += ser("");
  ChartGroup g = group("lineChart", "<c:grouping val=\"standard\"/><c:axId val=\"1\"/>" + nine);
  EXPECT_EQ(g.series[0].color, "#4472C4");
  EXPECT_EQ(g.series[8].color, "#4472C4");
  EXPECT_TRUE(g.series[0].categories.empty() && !g.series[0].name && !g.series[0].marker);
  // Axis ids and grouping belong to the group but are copied to its series, so a series can be
  // used without its group.
  EXPECT_EQ(g.series[0].axis_ids, std::vector<std::string>{"1"});
  EXPECT_EQ(g.series[0].grouping, "standard");

  g = group("lineChart",
            ser("<c:idx val=\"3\"/><c:order val=\"+1\"/><c:tx><c:strRef><c:strCache>" + pt("0", " North ") +
                "</c:strCache></c:strRef></c:tx><c:spPr><a:ln><a:solidFill><a:srgbClr val=\"123456\"/></a:solidFill></a:ln>"
                "</c:spPr><c:marker><c:symbol val=\" none\"/><c:size val=\"7\"/></c:marker><c:smooth val=\"true\"/>"
                "<c:dPt><c:idx val=\"-1\"/></c:dPt><c:dPt><c:explosion val=\"25\"/></c:dPt><c:dPt><c:idx val=\"2\"/>"
                "<c:spPr><a:solidFill><a:srgbClr val=\"ABCDEF\"/></a:solidFill></c:spPr></c:dPt>"
                "<c:val>" + num_cache("", "<c:formatCode> 0.0 </c:formatCode>") + "</c:val>"));
  // This refers into g, so checks on s must stay above the next assignment to g, which replaces
  // the series list.
  const ChartSeries& s = g.series[0];
  EXPECT_EQ(s.idx, 3);
  // The order rejects a plus sign, although the index of a cached point accepts one.
  EXPECT_EQ(s.order, std::nullopt);
  EXPECT_EQ(s.name, "North");
  // The series has no fill of its own, so the colour of its outline stands in.
  EXPECT_EQ(s.color, "#123456");
  EXPECT_EQ(s.line, (ChartLine{std::nullopt, "#123456", false}));
  // The symbol keeps its leading space, as the format code keeps its spaces below; only the name
  // is trimmed.
  EXPECT_EQ(s.marker, (ChartMarker{7, " none", std::nullopt}));
  EXPECT_TRUE(s.smooth);  // an XML boolean "true" smooths as "1" does
  // The point with index -1 is dropped. The one without an index stays and inherits the series
  // colour, and the last one's own fill overrides it.
  EXPECT_EQ(s.points, (std::vector<ChartDataPoint>{{std::nullopt, 25, "#123456"}, {2, std::nullopt, "#ABCDEF"}}));
  EXPECT_EQ(s.format_code, " 0.0 ");
  EXPECT_FALSE(group("lineChart", ser("<c:smooth val=\"0\"/>")).series[0].smooth);

  // A pie varying colours without series colour gives its points the palette entry of their index.
  g = group("pieChart", "<c:varyColors/>" + ser("<c:dPt><c:idx val=\"2\"/></c:dPt>"));
  EXPECT_EQ(g.series[0].points[0].color, "#A5A5A5");
}

TEST(ChartSeriesData, TheChartBudgetBoundsWhatIsRead) {
  ChartBudget budget;
  // With no points left, names, references and markers must still be read; only the cached values
  // are lost.
  budget.points = 0;
  ChartGroup g = group("lineChart",
                       ser("<c:tx><c:v>Kept</c:v></c:tx><c:val>" + num_cache(pt("0", "1")) + "</c:val>") +
                           ser("<c:marker><c:size val=\"3\"/></c:marker>"),
                       budget);
  ASSERT_EQ(g.series.size(), 2u);
  EXPECT_EQ(g.series[0].name, "Kept");
  EXPECT_EQ(g.series[0].values_ref, "S!A1");
  EXPECT_TRUE(g.series[0].values.empty());
  EXPECT_TRUE(g.series[1].marker);

  // Gaps cost points like points do; a list stops where the budget does.
  Parsed source("<c:val" + kNs + ">" + num_cache(pt("0", "1") + pt("9", "2")) + "</c:val>");
  // Indexes 0 to 9 need ten slots. With 5 left, the list holds the 1 and four gaps, and the 2 at
  // index 9 is never reached.
  uint64_t left = 5;
  EXPECT_EQ(read_number_source(&source.root(), left).size(), 5u);
  EXPECT_EQ(left, 0u);
  left = 100;
  EXPECT_EQ(read_number_source(&source.root(), left).size(), 10u);
  EXPECT_EQ(left, 90u);

  // The fields are positional, series first and then points. One series uses up the allowance, so
  // the second is not read and the count rests at zero.
  budget = ChartBudget{1, 200000};
  EXPECT_EQ(group("lineChart", ser("") + ser(""), budget).series.size(), 1u);
  EXPECT_EQ(budget.series, 0u);
}

}  // namespace
}  // namespace qx::chart

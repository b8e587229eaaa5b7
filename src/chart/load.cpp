/*
 * Turns the bytes of a chart part into a ChartModel. load_chart parses the XML, normalises the
 * theme colours and builds an element tree from both; parse_chart_space then reads the model from
 * that tree. All chart groups draw on one ChartBudget, so the groups are read first, point colours
 * spend what is left, and only then is the flat series list made. Axes, title, legend and
 * chart-wide styles follow; the category labels and the fallback title are taken from that flat
 * list.
 */
#include "chart/load.h"

#include <cmath>
#include <limits>
#include <unordered_set>

#include "base/text.h"
#include "chart/inventory.h"
#include "chart/readers.h"
#include "model/styles.h"
#include "tree/tree.h"

namespace qx::chart {

namespace {

// Both caps cut a list short instead of failing the chart: elements past them are ignored.
constexpr size_t kMaxGroups = 64;
constexpr size_t kMaxAxes = 128;

bool is_axis_element(const ChartElement& e) {
  std::string_view l = e.local_name();
  return l == "catAx" || l == "valAx" || l == "dateAx" || l == "serAx";
}

// The val of the first child named `letter` as a plain finite decimal number.
std::optional<double> number_child(const ChartElement& parent, std::string_view letter) {
  auto v = child_val(parent, letter);
  return v ? parse_decimal(*v) : std::nullopt;
}

const ChartElement* self_or_descendant(const ChartElement& root, std::string_view name) {
  return root.local_name() == name ? &root : find_descendant(root, name);
}

// Only an inner target placed by edge is accepted. A missing child compares unequal to the
// expected word, so leaving out layoutTarget or either mode also gives no layout.
std::optional<PlotAreaLayout> plot_layout(const ChartElement& plot) {
  const ChartElement* layout = first_child(plot, "layout");
  const ChartElement* manual = layout ? first_child(*layout, "manualLayout") : nullptr;
  if (!manual) return std::nullopt;
  if (child_val(*manual, "layoutTarget") != "inner" || child_val(*manual, "xMode") != "edge" ||
      child_val(*manual, "yMode") != "edge")
    return std::nullopt;
  auto x = number_child(*manual, "x");
  auto y = number_child(*manual, "y");
  auto w = number_child(*manual, "w");
  auto h = number_child(*manual, "h");
  if (!x || !y || !w || !h || *w <= 0 || *h <= 0 || *x < 0 || *x > 1 || *y < 0 || *y > 1) return std::nullopt;
  return PlotAreaLayout{*x, *y, *w, *h};
}

// Casting a double outside the range of uint64_t is undefined, so NaN and negatives become 0 and
// anything from 2^64 up becomes the maximum. In between the fraction is dropped: 2.7 covers point
// 2.
uint64_t covered_index(double idx) {
  if (std::isnan(idx) || idx <= 0) return 0;
  if (idx >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(idx);
}

// A series whose own shape properties carry a solid colour keeps it on every point.
bool explicitly_coloured(const ChartElement& ser) {
  const ChartElement* sp = first_child(ser, "spPr");
  const ChartElement* fill = sp ? find_element(*sp, "solidFill") : nullptr;
  return fill && resolve_color(*fill);
}

// Gives every finite point of a vary-by-point group's series without a colour of its own one of
// the palette's colours.
void colour_points(const ChartElement& group, ChartGroup& g, uint64_t& points_left) {
  size_t i = 0;
  for (const ChartElement& ser : group.children) {
    // The index advances on ser elements only, pairing each with the series read from it. The
    // budget can end the reading of series early; the remaining elements then have no series and
    // the loop stops.
    if (i == g.series.size()) break;
    if (ser.local_name() != "ser") continue;
    ChartSeries& s = g.series[i++];
    if (explicitly_coloured(ser)) continue;
    std::unordered_set<uint64_t> covered;
    for (const ChartDataPoint& p : s.points)
      if (p.idx) covered.insert(covered_index(*p.idx));
    // The colour follows the value's position, so skipped points do not shift later ones. With
    // values 5, NaN, 7 and a data point already at index 0, only index 2 gets an entry, in
    // default_series_color(2), and points_left drops by one.
    for (size_t j = 0; j < s.values.size() && points_left > 0; ++j) {
      if (!std::isfinite(s.values[j]) || covered.count(j)) continue;
      s.points.push_back({static_cast<double>(j), std::nullopt, default_series_color(j)});
      --points_left;
    }
  }
}

std::optional<std::string> legend_position(std::optional<std::string_view> v) {
  if (v == "tr") return "topRight";
  if (v == "b") return "bottom";
  if (v == "l") return "left";
  if (v == "r") return "right";
  if (v == "t") return "top";
  return std::nullopt;
}

ChartLegend read_legend(const ChartElement& legend) {
  ChartLegend out;
  out.position = legend_position(child_val(legend, "legendPos"));
  if (const ChartElement* overlay = first_child(legend, "overlay")) {
    // An overlay element without a val counts as true; without the element the legend keeps its
    // default of false.
    auto v = val(*overlay);
    out.overlay = !v || (*v != "false" && *v != "0");
  }
  out.style = read_text_style(first_child(legend, "txPr"));
  out.visible = true;
  return out;
}

// The title's text properties with its first run's properties over them.
std::optional<ChartTextStyle> title_style(const ChartElement& title) {
  const ChartElement* rich = find_element(title, "rich");
  std::optional<ChartTextStyle> a = read_text_style(first_child(title, "txPr"));
  if (!a) a = read_text_style(rich);
  const ChartElement* run = rich ? find_element(*rich, "rPr") : nullptr;
  if (!run) return a;
  ChartTextStyle b = read_run_properties(*run);
  // A run that sets nothing must not turn an absent style into a present but empty one.
  if (text_style_is_unset(b)) return a;
  if (!a) return b;
  return merge_text_style(std::move(b), *a);
}

// A family outside the five kept words and "ofPie" becomes "line", "scatter" for example; the
// group itself keeps its own word.
std::string model_family(const std::string& group_family) {
  if (group_family == "bar" || group_family == "column" || group_family == "line" || group_family == "pie" ||
      group_family == "doughnut")
    return group_family;
  return group_family == "ofPie" ? "pie" : "line";
}

ChartTheme chart_theme(const Theme& theme) {
  ChartTheme out;
  for (size_t i = 0; i < out.slots.size(); ++i) {
    // The theme must hold at least as many colours as there are slots. "#4f81bd" is stored as
    // "4F81BD".
    std::string_view c = theme.colors[i];
    while (c.starts_with('#')) c.remove_prefix(1);
    std::string slot(c);
    for (char& ch : slot) ch = text::ascii_upper(ch);
    out.slots[i] = std::move(slot);
  }
  return out;
}

}  // namespace

std::optional<ChartModel> parse_chart_space(const ChartElement& root) {
  const ChartElement* plot = self_or_descendant(root, "plotArea");
  if (!plot) return std::nullopt;
  std::vector<const ChartElement*> group_elements;
  for (const ChartElement& c : plot->children) {
    if (group_elements.size() == kMaxGroups) break;
    if (chart_family(c)) group_elements.push_back(&c);
  }
  if (group_elements.empty()) return std::nullopt;

  ChartModel m;
  m.plot_layout = plot_layout(*plot);
  ChartBudget budget;
  for (const ChartElement* e : group_elements) m.groups.push_back(read_chart_group(*e, budget));
  // Runs after every group is read so that the data in the file has first claim on the point
  // budget. There is one model group per group element, which keeps the two indexes aligned.
  for (size_t i = 0; i < group_elements.size(); ++i)
    if (varies_colors_by_point(*group_elements[i])) colour_points(*group_elements[i], m.groups[i], budget.points);
  m.family = model_family(m.groups.front().family);
  m.series = flatten_series(m.groups);

  for (const ChartElement& c : plot->children) {
    if (m.axis_list.size() == kMaxAxes) break;
    if (is_axis_element(c)) m.axis_list.push_back(read_axis(c));
  }
  ChartAxes axes;
  // A catAx wins even when a dateAx stands before it in the plot area.
  const ChartElement* category = first_child(*plot, "catAx");
  if (!category) category = first_child(*plot, "dateAx");
  if (category) {
    axes.category = read_axis(*category);
    if (!m.series.empty() && !m.series.front().categories.empty())
      axes.category->category_labels = m.series.front().categories;
  }
  if (const ChartElement* value = first_child(*plot, "valAx")) axes.value = read_axis(*value);
  if (axes.category || axes.value) m.axes = std::move(axes);

  // Only the chart's own title; an axis title is not one. Without a title element a chart of one
  // series shows that series' name unless the automatic title was deleted; files that omit the
  // flag leave it on.
  const ChartElement* chart = self_or_descendant(root, "chart");
  const ChartElement* title = chart ? first_child(*chart, "title") : nullptr;
  const ChartElement* deleted = chart ? first_child(*chart, "autoTitleDeleted") : nullptr;
  // Only a val that reads as false keeps the automatic title; a bare autoTitleDeleted element
  // counts as deleted.
  const bool auto_title = !deleted || (val(*deleted) && xml_bool(*val(*deleted)) == false);
  if (title) {
    m.title = read_display_text(title);
    m.title_style = title_style(*title);
  }
  // A title element without readable text also falls back to the name of a lone series, even where
  // the automatic title was deleted.
  if ((title || auto_title) && !m.title && m.series.size() == 1) m.title = m.series.front().name;
  // Files that omit the element draw blanks as gaps, as the application shows them.
  if (const ChartElement* blanks = chart ? first_child(*chart, "dispBlanksAs") : nullptr)
    m.blanks = val(*blanks) ? one_of(val(*blanks), {"gap", "span", "zero"}).value_or("gap") : "zero";
  if (const ChartElement* legend = self_or_descendant(root, "legend")) m.legend = read_legend(*legend);
  m.text_style = read_text_style(first_child(root, "txPr"));
  m.background = read_fill(first_child(root, "spPr"));
  if (const ChartElement* d = first_child(root, "date1904")) {
    auto v = val(*d);
    // A bare date1904 element means true; a val that does not read as true leaves the flag off.
    m.date1904 = !v || xml_bool(*v) == true;
  }
  return m;
}

std::optional<ChartModel> load_chart(std::string_view bytes, const Theme& theme) {
  auto parsed = tree::parse_part(bytes);
  if (!parsed) return std::nullopt;
  const ChartTheme chart = chart_theme(theme);
  // The tree lives only for this call, which is enough because the model owns its strings.
  const ChartElement root = collect_element_tree(parsed->root, chart);
  return parse_chart_space(root);
}

}  // namespace qx::chart

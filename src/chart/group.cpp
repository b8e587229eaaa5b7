/*
 * Turns one chart group element, such as a bar or pie chart, into a ChartGroup. read_chart_group
 * drives the read: it first gathers the grouping, the axis ids and whether colours vary by point,
 * because the series reader takes all three, then fills in the remaining settings. 3-D element
 * names are folded onto their flat ones before the family or the colour rule is decided. The
 * budget passed in is lowered as series and labels are read, so its remainder limits what the
 * caller reads next.
 */
#include "chart/readers.h"

#include <algorithm>

namespace qx::chart {

namespace {

constexpr size_t kMaxAxisIds = 16;
// Series children looked at for the labels-shown flag.
constexpr size_t kMaxLabelSeries = 1024;

constexpr std::string_view kPalette[] = {"#4472C4", "#ED7D31", "#A5A5A5", "#FFC000",
                                         "#5B9BD5", "#70AD47", "#264478", "#9E480E"};

// A dLbls element that does not delete the labels.
bool shows_labels(const ChartElement* labels) {
  // No dLbls element means no labels. Once there is one, labels count as shown unless its delete
  // child reads as true; a missing delete or an unreadable value leaves them shown.
  if (!labels) return false;
  auto deleted = child_val(*labels, "delete");
  return !deleted || xml_bool(*deleted) != true;
}

bool any_labels_shown(const ChartElement& group) {
  if (shows_labels(first_child(group, "dLbls"))) return true;
  size_t seen = 0;
  for (const ChartElement& c : group.children) {
    if (c.local_name() != "ser") continue;
    if (seen++ == kMaxLabelSeries) break;
    if (shows_labels(first_child(c, "dLbls"))) return true;
  }
  return false;
}

}  // namespace

// Replaces "3DChart", seven characters, with "Chart" wherever it occurs: "bar3DChart" becomes
// "barChart", and a name without it comes back unchanged.
std::string fold_3d_name(std::string_view local) {
  std::string out;
  for (size_t i = 0; i < local.size();) {
    if (local.substr(i).starts_with("3DChart")) {
      out += "Chart";
      i += 7;
    } else {
      out.push_back(local[i++]);
    }
  }
  return out;
}

std::optional<std::string> chart_family(const ChartElement& element) {
  const std::string name = fold_3d_name(element.local_name());
  // Bars are horizontal only when barDir is exactly "bar"; a missing or different direction gives
  // "column".
  if (name == "barChart") return child_val(element, "barDir") == "bar" ? "bar" : "column";
  static constexpr std::pair<std::string_view, std::string_view> kFamilies[] = {
      {"lineChart", "line"},     {"pieChart", "pie"},         {"doughnutChart", "doughnut"},
      {"areaChart", "area"},     {"scatterChart", "scatter"}, {"bubbleChart", "bubble"},
      {"radarChart", "radar"},   {"stockChart", "stock"},     {"ofPieChart", "ofPie"},
      {"surfaceChart", "surface"}};
  for (auto [element_name, family] : kFamilies)
    if (name == element_name) return std::string(family);
  return std::nullopt;
}

bool read_vary_colors(const ChartElement& group) {
  // Without the element colours do not vary, as spreadsheet applications show such charts; the
  // element without a value stands for its default, on.
  if (!first_child(group, "varyColors")) return false;
  auto v = child_val(group, "varyColors");
  if (!v) return true;
  // Only the exact texts "false" and "0" switch the colours off. Anything else, such as "1",
  // "true" or "FALSE", leaves them on.
  if (*v == "false") return false;
  if (v->size() == 1) return *v != "0";
  return true;
}

// Pie, of-pie and doughnut charts vary by point whatever their number of series, bar charts only
// with exactly one series, and other kinds never. Counting stops at the second series because more
// cannot change the answer.
bool varies_colors_by_point(const ChartElement& group) {
  const std::string name = fold_3d_name(group.local_name());
  if (!read_vary_colors(group)) return false;
  if (name == "pieChart" || name == "ofPieChart" || name == "doughnutChart") return true;
  if (name != "barChart") return false;
  size_t series = 0;
  for (const ChartElement& c : group.children)
    if (c.local_name() == "ser" && ++series == 2) break;
  return series == 1;
}

// The eight colours repeat, so index 8 gets the first one again.
std::string default_series_color(uint64_t index) { return std::string(kPalette[index % std::size(kPalette)]); }

ChartGroup read_chart_group(const ChartElement& e, ChartBudget& budget) {
  ChartGroup g;
  g.grouping = one_of(child_val(e, "grouping"), {"stacked", "standard", "clustered", "percentStacked"});
  for (const ChartElement& c : e.children) {
    if (g.axis_ids.size() == kMaxAxisIds) break;
    if (c.local_name() != "axId") continue;
    // Axis ids without a value are passed over and do not use up the limit, which counts kept ids.
    if (auto id = val(c); id && !id->empty()) g.axis_ids.emplace_back(*id);
  }
  const bool vary_by_point = varies_colors_by_point(e);
  g.series = read_series_data(e, g.axis_ids, g.grouping, vary_by_point, budget);
  // The budget is unsigned, so the amount taken is capped at what is left: with 3 left and 5
  // series read it ends at 0 instead of wrapping round.
  budget.series -= std::min<uint64_t>(budget.series, g.series.size());
  // An element of no known family is still read in full and carries an empty family name.
  g.family = chart_family(e).value_or("");
  g.overlap = parse_number_attribute(child_val(e, "overlap"));
  g.gap_width = parse_number_attribute(child_val(e, "gapWidth"));
  g.vary_colors = read_vary_colors(e);
  g.first_slice_angle = parse_number_attribute(child_val(e, "firstSliceAng"));
  g.hole_size = parse_number_attribute(child_val(e, "holeSize"));
  g.labels_shown = any_labels_shown(e);
  g.scatter_style =
      one_of(child_val(e, "scatterStyle"), {"none", "line", "lineMarker", "marker", "smooth", "smoothMarker"});
  g.radar_style = one_of(child_val(e, "radarStyle"), {"standard", "marker", "filled"});
  g.bubble_scale = parse_number_attribute(child_val(e, "bubbleScale"));
  g.size_represents = one_of(child_val(e, "sizeRepresents"), {"area", "w"});
  g.wireframe = read_bool_child(e, "wireframe");
  // For these two lines the element's mere presence counts; no value is read.
  g.high_low_lines = first_child(e, "hiLowLines") != nullptr;
  g.up_down_bars = first_child(e, "upDownBars") != nullptr;
  g.marker = read_bool_child(e, "marker");
  // These are the group's own labels, whereas labels_shown above also looks into the series. Each
  // dLbl read here is charged to budget.points.
  g.data_labels = read_data_labels(first_child(e, "dLbls"), budget.points);
  return g;
}

}  // namespace qx::chart

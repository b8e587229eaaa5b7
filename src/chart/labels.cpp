/*
 * Reads the data labels of a dLbls element: the settings for the whole set and the separate labels
 * of single points. read_data_labels loops over the dLbl children, and both it and
 * read_point_label take their settings from read_label_settings. The number of labels read is
 * charged to a points budget that the caller passes from one read to the next.
 */
#include "chart/readers.h"

#include <algorithm>

namespace qx::chart {

namespace {

// dLbl children one dLbls element reads, and point labels it keeps.
constexpr uint64_t kMaxLabelReads = 100000;
constexpr size_t kMaxPointLabels = 4096;

std::vector<LabelSegment> rich_segments(const ChartElement& rich) {
  std::vector<LabelSegment> segments;
  bool has_field = false;
  for (const ChartElement& p : rich.children) {
    if (p.local_name() != "p") continue;
    // The line break goes between paragraphs, and only once something has been collected, so empty
    // paragraphs at the start add none.
    if (!segments.empty()) segments.push_back({LabelSegment::Kind::Text, "\n"});
    for (const ChartElement& c : p.children) {
      if (c.local_name() == "r") {
        segments.push_back({LabelSegment::Kind::Text, c.text()});
      } else if (c.local_name() == "fld") {
        segments.push_back({LabelSegment::Kind::Field, std::string(c.attribute("type").value_or(""))});
        has_field = true;
      }
    }
  }
  // Segments are kept only when a field is among them. A label of plain runs returns none, and its
  // content is left to the display text that read_point_label stores.
  if (!has_field) segments.clear();
  return segments;
}

}  // namespace

std::optional<ChartDataLabels> read_data_labels(const ChartElement* labels, uint64_t& points_left) {
  if (!labels) return std::nullopt;
  std::vector<ChartPointLabel> points;
  uint64_t reads = 0;
  // With 50 points left at most 50 labels are read, however many children there are.
  const uint64_t allowed = std::min(points_left, kMaxLabelReads);
  for (const ChartElement& c : labels->children) {
    if (reads >= allowed) break;
    if (c.local_name() != "dLbl") continue;
    // The call raises reads even when it rejects the label, so bad labels also use up the
    // allowance and the loop stays bounded.
    if (auto label = read_point_label(c, reads)) points.push_back(std::move(*label));
  }
  points_left -= std::min(points_left, reads);
  ChartDataLabels settings = read_label_settings(*labels);
  // Trimmed after the charge above: 5,000 valid labels within budget cost 5,000 but leave 4,096.
  if (points.size() > kMaxPointLabels) points.resize(kMaxPointLabels);
  settings.points = std::move(points);
  return settings;
}

ChartDataLabels read_label_settings(const ChartElement& e) {
  ChartDataLabels s;
  s.delete_ = read_bool_child(e, "delete");
  s.show_value = read_bool_child(e, "showVal");
  s.show_category_name = read_bool_child(e, "showCatName");
  s.show_series_name = read_bool_child(e, "showSerName");
  s.show_percent = read_bool_child(e, "showPercent");
  s.show_legend_key = read_bool_child(e, "showLegendKey");
  s.show_bubble_size = read_bool_child(e, "showBubbleSize");
  // An empty separator is treated like a missing one and stays unset.
  if (const ChartElement* sep = first_child(e, "separator"))
    if (std::string text = sep->text(); !text.empty()) s.separator = std::move(text);
  s.position = owned_text(child_val(e, "dLblPos"));
  if (const ChartElement* fmt = first_child(e, "numFmt")) s.number_format = owned_text(fmt->attribute("formatCode"));
  s.text_style = read_text_style(first_child(e, "txPr"));
  return s;
}

std::optional<ChartPointLabel> read_point_label(const ChartElement& label, uint64_t& reads) {
  ++reads;
  ChartPointLabel out;
  if (const ChartElement* idx = first_child(label, "idx")) {
    out.index = parse_int_attribute(val(*idx));
    // An idx that is present but unreadable drops the label, since its point is unknown; a label
    // with no idx at all is kept with its index unset.
    if (!out.index) return std::nullopt;
  }
  if (const ChartElement* tx = first_child(label, "tx")) {
    out.text = read_display_text(tx);
    if (const ChartElement* rich = find_descendant(*tx, "rich")) out.segments = rich_segments(*rich);
  }
  out.settings = read_label_settings(label);
  return out;
}

}  // namespace qx::chart

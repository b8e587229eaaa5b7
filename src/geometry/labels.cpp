// Data labels: the text a point's label settings compose (or the point's own text), its style,
// legend key and lines, and the anchors of labels beside markers.
#include <algorithm>
#include <cmath>

#include "geometry/format.h"
#include "geometry/plot.h"
#include "geometry/text.h"

namespace qx::geometry {

namespace {

// A point's own settings replace the series' settings as a whole; fields left unset there are not
// filled in from the series. Null means neither has any.
const LabelSettings* governing(const PointLookup& lookup, uint64_t point) {
  const PointView* p = lookup.applicable(point);
  if (p && p->labels) return &*p->labels;
  return lookup.series->labels ? &*lookup.series->labels : nullptr;
}

// Text properties set on the label are merged with the chart's; without settings the chart's are
// used alone.
TextStyle label_style(const PlotGroup& group, const LabelSettings* settings) {
  return text_style(settings ? merge_props(settings->text, group.chart_props) : group.chart_props, 10, 400);
}

// The composed label, or none when the settings ask for nothing that gives text.
std::optional<std::string> composed(const PlotGroup& group, const PointLookup& lookup, const LabelSettings& s,
                                    uint64_t point, double v, double total) {
  // The parts are joined in a fixed order: series name, category, value, percentage, bubble size.
  // Category "Q1" and value 12, with no number format or separator set, give "Q1, 12".
  if (!s.show_value && !s.show_category_name && !s.show_series_name && !s.show_percent && !s.show_bubble_size)
    return std::nullopt;
  std::vector<std::string> parts;
  if (s.show_series_name && lookup.series->name) parts.emplace_back(*lookup.series->name);
  if (s.show_category_name) parts.push_back(category_label(group, point));
  if (s.show_value) parts.push_back(formatted_number(v, s.number_format));
  // The share uses the size of the value, so -25 of 100 reads 25%; a total of 0 or less gives 0%
  // instead of a division by it.
  if (s.show_percent) parts.push_back(percent_text(total > 0 ? std::fabs(v) / total : 0));
  if (s.show_bubble_size) {
    const auto& sizes = lookup.series->bubble_sizes;
    // A missing, non-finite or non-positive size is written as 0, so the part still appears.
    const double b = point < sizes.size() && std::isfinite(sizes[point]) && sizes[point] > 0 ? sizes[point] : 0;
    parts.push_back(number_text(b));
  }
  // Reached when only the series name is asked for and the series has none.
  if (parts.empty()) return std::nullopt;
  const std::string_view separator = s.separator ? *s.separator : ", ";
  std::string out = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) {
    out += separator;
    out += parts[i];
  }
  return out;
}

// Whether push_data_label would draw something for the point.
bool has_label(const PointLookup& lookup, uint64_t point) {
  // These tests follow the order in push_data_label and must change with it, or labels would be
  // queued for nothing or lost.
  if (!point_value(lookup, point)) return false;
  const PointView* p = lookup.applicable(point);
  if (p && (p->label_runs || p->label_text)) return true;
  const LabelSettings* s = governing(lookup, point);
  return s && (s->show_value || s->show_category_name || s->show_series_name || s->show_percent ||
               s->show_bubble_size);
}

}  // namespace

// Draws nothing yet. The queue stores the address of lookup, so the lookup must stay alive and in
// place until flush.
void LabelQueue::data(const PointLookup& lookup, uint64_t palette_index, uint64_t point, double x, double y,
                      double box_width, double total, bool centred) {
  if (has_label(lookup, point)) held_.push_back({&lookup, palette_index, point, x, y, box_width, total, centred, false});
}

void LabelQueue::beside_marker(const PointLookup& lookup, uint64_t palette_index, uint64_t point, double x, double y,
                               double marker_size, double total) {
  // The width slot holds the marker's size here, and the last flag tells flush to read it that
  // way.
  if (has_label(lookup, point)) held_.push_back({&lookup, palette_index, point, x, y, marker_size, total, false, true});
}

// Labels are drawn in the order they were queued. Once the sink refuses, the rest are dropped, and
// the queue is empty afterwards either way.
void LabelQueue::flush() {
  for (const Held& h : held_) {
    if (sink_.refuses()) break;
    if (h.marker)
      push_point_label(sink_, group_, *h.lookup, h.palette_index, h.point, h.x, h.y, h.width, h.total);
    else
      push_data_label(sink_, group_, *h.lookup, h.palette_index, h.point, h.x, h.y, h.width, h.total, h.centred);
  }
  held_.clear();
}

// The text comes from the point's runs, else its own text, else what the settings compose. The
// first two need no settings, which is why settings may be null further down.
void push_data_label(ChartOpSink& sink, const PlotGroup& group, const PointLookup& lookup, uint64_t palette_index,
                     uint64_t point, double x, double y, double box_width, double total, bool centred) {
  const std::optional<double> v = point_value(lookup, point);
  if (!v) return;
  const LabelSettings* settings = governing(lookup, point);
  const PointView* p = lookup.applicable(point);
  std::optional<std::string> label;
  if (p && p->label_runs) {
    std::string joined;
    const std::optional<std::string_view> code = settings ? settings->number_format : std::nullopt;
    // Field runs are filled in from the point's data, using the settings' number format; other
    // runs are copied as they are.
    for (const chart::LabelSegment& run : *p->label_runs)
      joined += run.kind == chart::LabelSegment::Kind::Field
                    ? label_field_text(run.text, group.lookups, lookup, point, total, code)
                    : run.text;
    label = std::move(joined);
  } else if (p && p->label_text) {
    label = std::string(*p->label_text);
  } else if (settings) {
    label = composed(group, lookup, *settings, point, *v, total);
  }
  if (!label) return;
  const TextStyle style = label_style(group, settings);
  // The key is a 7 by 7 square that ends 3 to the left of x, with its lower edge at y.
  if (settings && settings->show_legend_key)
    push_rect(sink, x - 10, y - 7, 7, 7, point_color(lookup, point, palette_index));
  const std::vector<std::string_view> lines = split_lines(*label);
  // Spreads the lines evenly about y: two lines at size 10 are offset by -6 and +6, and a single
  // line stays at y.
  const double middle = static_cast<double>(lines.size() - 1) / 2;
  for (size_t k = 0; k < lines.size(); ++k) {
    // A line wider than the box gets a box of its own width (centred on the same middle when the
    // label is centred), so that drawing does not cut it.
    const std::string_view line = trim_white_space(lines[k]);
    const double need = label_width(cut_text(line), style.size, style.spacing);
    const double width = std::max(box_width, need);
    // A centred text needing 60 in a box of 48 starts 6 further left, so its middle stays at x +
    // 24.
    const double left = centred ? x - (width - box_width) / 2 : x;
    push_text(sink, line, left, y + (static_cast<double>(k) - middle) * 1.2 * style.size, width, style, centred);
  }
}

std::optional<std::string_view> label_position(const PointLookup& lookup, uint64_t point) {
  const LabelSettings* s = governing(lookup, point);
  return s ? s->position : std::nullopt;
}

// Turns the marker's centre and the label position into an anchor for push_data_label, with a box
// 48 wide.
void push_point_label(ChartOpSink& sink, const PlotGroup& group, const PointLookup& lookup, uint64_t palette_index,
                      uint64_t point, double x, double y, double marker_size, double total) {
  const LabelSettings* settings = governing(lookup, point);
  const double s = label_style(group, settings).size;
  // Half the marker plus a gap of 3: a marker of 6 puts the label 6 from its centre.
  const double r = marker_size * 0.5 + 3;
  // The default is to the right of the marker, not centred; it also serves for a position not
  // matched below.
  double ax = x + r, ay = y + 0.35 * s;
  bool centred = false;
  if (settings && settings->position) {
    const std::string_view position = *settings->position;
    // 24 is half the box, so the centred text has its middle on the marker. For "l" the whole box
    // lies to the left and ends r before the marker's centre.
    if (position == "ctr") ax = x - 24, centred = true;
    else if (position == "t") ax = x - 24, ay = y - r - 0.25 * s, centred = true;
    else if (position == "b") ax = x - 24, ay = y + r + 0.75 * s, centred = true;
    else if (position == "l") ax = x - r - 48, centred = true;
  }
  push_data_label(sink, group, lookup, palette_index, point, ax, ay, 48, total, centred);
}

}  // namespace qx::geometry

// Bars and columns: one band per category along the category axis, one bar per series in it,
// the category labels, and a data label at each bar.
#include <algorithm>
#include <cmath>

#include "geometry/plot.h"
#include "geometry/scale.h"
#include "geometry/text.h"

namespace qx::geometry {

namespace {

// `f` is the fraction of the way from the bar's start to its end, and `o` is a gap in px, moving
// the label up on columns and right on bars. The default puts the label 3 px past the bar's end.
struct Placement {
  double f = 1, o = 3;
};

Placement label_placement(const PointLookup& lookup, uint64_t i) {
  const std::optional<std::string_view> position = label_position(lookup, i);
  if (position == "inBase") return {0, 3};
  if (position == "inEnd") return {1, -3};
  if (position == "ctr") return {0.5, 0};
  return {};
}

// A category label in the band from s0, or, on columns, across `room` px centred on it.
void band_label(ChartOpSink& sink, const PlotRect& plot, const TextStyle& style, bool bars, double s0, double band,
                double room, std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  const double size = style.size;
  // Counts the lines beyond the first. On bars the block moves up by half their height to stay
  // centred: at size 10, three lines have steps 0, 12 and 24 and a shift of 12, so the middle line
  // sits at the band's centre.
  const double m = static_cast<double>(lines.size() - 1);
  for (size_t j = 0; j < lines.size(); ++j) {
    const std::string_view line = trim_white_space(lines[j]);
    const double step = static_cast<double>(j) * 1.2 * size;
    if (!bars) {
      // With a band of 40 and room of 120 the text starts at s0 - 38 and is 116 wide, so it stays
      // centred on the band while reaching over its neighbours.
      push_text(sink, line, plot.x + s0 + (band - room) / 2 + 2, plot.y + plot.height + 0.6 * size + 7 + 0.75 * size + step,
                room - 4, style, true);
    } else {
      // Each line is measured as it will be cut, so that all of them end at the same distance left
      // of the plot.
      const double w = label_width(cut_text(line), size, style.spacing);
      push_text(sink, line, plot.x - (0.6 * size + 7) - w,
                plot.y + s0 + band / 2 + 0.25 * size - (m * 1.2 * size) / 2 + step, w, style, false);
    }
  }
}

}  // namespace

void layout_bars(ChartOpSink& sink, const PlotGroup& g, const PlotRect& plot) {
  const bool bars = g.family == "bar";
  const uint64_t n = point_count(g), slots = category_slots(g);
  draw_value_axis(sink, g, plot);
  const AxisScale scale = value_scale(g);
  const bool stacked = stacking(g) != Stacking::None;
  const double cross = category_crossing(g, scale);
  const BarLayout layout = bar_layout(g, slots, bars ? plot.height : plot.width);
  const TextStyle style = category_text_style(g);
  const bool reversed = reversed_order(g);
  const bool labels = draws_category_labels(g);
  auto band_start = [&](uint64_t slot) { return static_cast<double>(reversed ? slots - 1 - slot : slot) * layout.band; };
  // When this holds a value, the labels are drawn here and the point loop skips them. When it is
  // empty, the loop draws one label per point.
  const auto spaced = labels ? spaced_labels(g, layout.band, style, bars) : std::nullopt;
  if (spaced) {
    const double room = static_cast<double>(spaced->spacing) * layout.band;
    for (const auto& [slot, text] : spaced->labels)
      band_label(sink, plot, style, bars, band_start(slot), layout.band, room, text);
  }
  // The first series sits nearest the category axis's origin, as the legend lists them.
  const size_t d = g.lookups.size();
  LabelQueue held(sink, g);
  std::vector<std::pair<double, double>> extents;
  extents.reserve(g.lookups.size());
  for (uint64_t i = 0; i < n; ++i) {
    if (sink.refuses()) return;
    const std::optional<uint64_t> slot = category_slot(g, i);
    // On a date axis a point may have no slot, and then it gets neither bar nor label.
    if (!slot) continue;
    const double s0 = band_start(*slot);
    if (labels && !spaced) band_label(sink, plot, style, bars, s0, layout.band, layout.band, category_label(g, i));
    stack_extents(g, i, extents);
    const double total = category_total(g.lookups, i);
    for (size_t j = 0; j < d; ++j) {
      if (sink.refuses()) return;
      const PointLookup& lookup = g.lookups[j];
      auto [start, end] = j < extents.size() ? extents[j] : std::pair{0.0, 0.0};
      if (!stacked) start = cross;  // a bar grows from the category axis
      // Reversing the axis also reverses the series inside a band: of three series, the first
      // takes position 2.
      const double p = static_cast<double>(reversed ? d - 1 - j : j) * layout.series_step + s0 + layout.first_offset;
      const PointView* view = lookup.applicable(i);
      const std::string fill =
          view && view->fill_color ? color_text(*view->fill_color) : series_color(lookup.series->color, j);
      const Placement at = label_placement(lookup, i);
      const double ts = axis_fraction(scale, start), te = axis_fraction(scale, end);
      if (!bars) {
        // Screen y grows downwards, so fractions are flipped: at a height of 200, fraction 0.75
        // lies 50 px below the plot's top.
        const double ys = plot.y + (1 - ts) * plot.height, ye = plot.y + (1 - te) * plot.height;
        const double x = plot.x + p;
        // A column is at least 1 px high, so a zero value still shows as a line.
        if (layout.bar > 0) push_rect(sink, x, std::min(ys, ye), layout.bar, std::max(std::fabs(ys - ye), 1.0), fill);
        // A narrow column gets a label box of 32 px centred on it: a 10 px column's box starts 11
        // px to its left.
        const double box = std::max(layout.bar, 32.0);
        held.data(lookup, j, i, x + (layout.bar - box) / 2, ys + (ye - ys) * at.f - at.o, box, total, true);
      } else {
        const double xs = plot.x + ts * plot.width, xe = plot.x + te * plot.width;
        const double y = plot.y + p;
        if (layout.bar > 0 && xe != xs) push_rect(sink, std::min(xs, xe), y, std::fabs(xe - xs), layout.bar, fill);
        held.data(lookup, j, i, xs + (xe - xs) * at.f + at.o, y + layout.bar, 48, total, false);
      }
    }
    held.flush();
  }
}

}  // namespace qx::geometry

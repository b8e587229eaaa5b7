// Stock and surface: open-high-low-close glyphs in category slots, and a grid of colour bands
// with one row per series.
#include <algorithm>
#include <cmath>

#include "geometry/plot.h"
#include "geometry/scale.h"

namespace qx::geometry {

namespace {

// Bounds rows times cells per row in layout_surface, and with it the number of shapes one surface
// can submit.
constexpr uint64_t kMaxSurfaceCells = 16384;
constexpr std::string_view kDark = "#666666";
constexpr std::string_view kBands[8] = {"#264478", "#4472C4", "#5B9BD5", "#70AD47",
                                        "#A9D18E", "#FFC000", "#ED7D31", "#9E480E"};

// The value position of v without the reversal of a reversed axis.
double unreversed_fraction(const AxisScale& s, double v) {
  // Equal limits make this NaN or infinite, which then counts as 0. Unlike axis_fraction it does
  // not turn t round on a reversed axis, so low values keep the first colour bands either way.
  double t = (v - s.min) / (s.max - s.min);
  if (!std::isfinite(t)) t = 0;
  return std::clamp(t, 0.0, 1.0);
}

}  // namespace

void layout_stock(ChartOpSink& sink, const PlotGroup& g, const PlotRect& plot) {
  const uint64_t n = point_count(g), slots = category_slots(g);
  if (n == 0 || slots == 0) return;
  draw_value_axis(sink, g, plot);
  const AxisScale scale = value_scale(g);
  const double slot = plot.width / static_cast<double>(slots);
  // A quarter of the slot, held between 1 and 12: a slot of 20 gives 5, one of 100 gives 12.
  // Bodies are twice this wide, centred in the slot.
  const double tick = std::clamp(0.25 * slot, 1.0, 12.0);
  const size_t s = g.lookups.size();
  // Roles go by position counted from the end. Three series are high, low and close; with four or
  // more the last four are open, high, low and close, so of five the first is not drawn.
  const PointLookup* open = s >= 4 ? &g.lookups[s - 4] : nullptr;
  const PointLookup& high = g.lookups[s == 3 ? 0 : s - 3];
  const PointLookup& low = g.lookups[s == 3 ? 1 : s - 2];
  const PointLookup& close = g.lookups[s - 1];
  // With three series the high-low line is drawn whatever the group says; otherwise the group's
  // setting decides, and a missing group means yes.
  const bool hi_low = s == 3 || !g.group || g.group->hi_low_lines;
  const bool bodies = open && (!g.group || g.group->up_down_bars);
  const TextStyle& style = *g.chart_style;
  const double size = style.size;
  const double bottom = plot.y + plot.height;
  const bool reversed = reversed_order(g);
  const bool labels = draws_category_labels(g);
  auto y = [&](const PointLookup& l, uint64_t i) {
    // A missing value is placed as 0, so the glyph is still drawn in its slot.
    return map_vertical(scale, plot.y, plot.height, point_value(l, i).value_or(0));
  };
  // On a reversed category axis slots are mirrored: of 5 slots, slot 0 starts where slot 4
  // otherwise would.
  auto slot_start = [&](uint64_t at) { return plot.x + static_cast<double>(reversed ? slots - 1 - at : at) * slot; };
  // When this yields a set, its labels are pushed here in one go and the loop below leaves out its
  // own label for each category.
  const auto spaced = labels ? spaced_labels(g, slot, style, false) : std::nullopt;
  if (spaced)
    for (const auto& [at, text] : spaced->labels)
      push_text(sink, text, slot_start(at) + 2, bottom + 0.6 * size + 7 + 0.75 * size,
                static_cast<double>(spaced->spacing) * slot - 4, style, false);
  for (uint64_t i = 0; i < n; ++i) {
    if (sink.refuses()) return;
    const std::optional<uint64_t> at = category_slot(g, i);
    if (!at) continue;
    const double x0 = slot_start(*at);
    const double xm = x0 + slot / 2;
    if (labels && !spaced)
      push_text(sink, category_label(g, i), x0 + 2, bottom + 0.6 * size + 7 + 0.75 * size, slot - 4, style, false);
    // Goes first, so that the body submitted later lies after it in the sink.
    if (hi_low) push_line(sink, xm, y(high, i), xm, y(low, i), kDark, 1);
    const double yc = y(close, i);
    if (!open) {
      push_line(sink, xm, yc, xm + tick, yc, kDark, 1);
      continue;
    }
    const double yo = y(*open, i);
    if (!bodies) {
      push_line(sink, xm - tick, yo, xm, yo, kDark, 1);
      push_line(sink, xm, yc, xm + tick, yc, kDark, 1);
      continue;
    }
    // Positions grow downwards, so the smaller one is the top. The height is at least 1, which
    // keeps a body visible when open and close coincide.
    const double top = std::min(yo, yc), height = std::max(std::fabs(yo - yc), 1.0), left = xm - tick;
    // Compares the values and not the positions, because a reversed value axis swaps the
    // positions. A close equal to the open counts as rising and gets the white body.
    if (point_value(close, i).value_or(0) >= point_value(*open, i).value_or(0)) {
      push_rect(sink, left, top, 2 * tick, height, "#FFFFFF");
      push_line(sink, left, top, left, std::max(yo, yc), kDark, 1);
    } else {
      push_rect(sink, left, top, 2 * tick, height, kDark);
    }
  }
}

void layout_surface(ChartOpSink& sink, const PlotGroup& g, const PlotRect& plot) {
  const uint64_t n = point_count(g);
  const uint64_t rows = g.lookups.size();
  const double bottom = plot.y + plot.height;
  push_line(sink, plot.x, plot.y, plot.x, bottom, kDark, 1);
  push_line(sink, plot.x, bottom, plot.x + plot.width, bottom, kDark, 1);
  const AxisScale scale = value_scale(g);
  // Cells per row are cut so that the whole grid keeps the limit: 100 rows allow 163 cells each,
  // and more than 16384 rows allow none.
  const uint64_t cells = rows <= kMaxSurfaceCells ? std::min(n, kMaxSurfaceCells / rows) : 0;
  // The lower bound of 1 avoids dividing by zero when no cells are drawn.
  const double cw = plot.width / static_cast<double>(std::max<uint64_t>(cells, 1));
  const double ch = plot.height / static_cast<double>(rows);
  const bool wireframe = g.group && g.group->wireframe;
  const TextStyle& style = *g.chart_style;
  const double size = style.size;
  const bool reversed = g.category_axis && g.category_axis->reversed;
  // Called only with i below cells, so the unsigned subtraction cannot wrap.
  auto position = [&](uint64_t i) { return static_cast<double>(reversed ? cells - 1 - i : i); };
  for (uint64_t r = 0; r < rows; ++r) {
    if (sink.refuses()) return;
    const PointLookup& lookup = g.lookups[r];
    // Row 0, the first series, lies at the bottom and later series stack upwards.
    const double top = bottom - static_cast<double>(r + 1) * ch;
    for (uint64_t i = 0; i < cells; ++i) {
      const double x = plot.x + position(i) * cw;
      if (!wireframe) {
        if (!(cw > 0 && ch > 0)) continue;
        const double t = unreversed_fraction(scale, point_value(lookup, i).value_or(0));
        // Rounds to the nearest of eight bands: t = 0.5 gives 3.5, which rounds to band 4.
        const auto band = static_cast<size_t>(std::clamp(std::round(7 * t), 0.0, 7.0));
        if (sink.refuses()) return;
        sink.submit(RectOp{std::string(kBands[band]), x, top, cw, ch});
      } else {
        // Only the top and left edges, since the bottom edge is the top of the row below or, for
        // row 0, the axis line pushed at the start.
        push_line(sink, x, top, x + cw, top, kDark, 0.5);
        push_line(sink, x, top, x, top + ch, kDark, 0.5);
      }
    }
    push_text(sink, lookup.series->name.value_or(""), plot.x - 38, top + 0.6 * ch, 36, style, false);
  }
  for (uint64_t i = 0; i < cells && category_labels_shown(g); ++i) {
    if (sink.refuses()) return;
    push_text(sink, category_label(g, i), plot.x + position(i) * cw + 2, bottom + 0.6 * size + 7 + 0.75 * size,
              cw - 4, style, false);
  }
}

}  // namespace qx::geometry

// Axis furniture: the label margins measured before the plot is placed, then gridlines, tick
// labels, tick marks, axis lines and titles, category labels and the x labels of scatter charts.
#include <algorithm>
#include <cmath>

#include "geometry/format.h"
#include "geometry/plot.h"
#include "geometry/scale.h"
#include "geometry/text.h"

namespace qx::geometry {

namespace {

constexpr uint64_t kMaxCategories = 200000;
constexpr std::string_view kGridColour = "#D9D9D9";
constexpr std::string_view kAxisColour = "#666666";

struct LineStyle {
  std::string colour;
  double width = 1;
};

// How an axis line is drawn; none when its properties say no line.
std::optional<LineStyle> axis_line_style(const AxisView* axis) {
  // Without an axis or line properties the line is still drawn, in the default colour at width 1;
  // only an explicit "no fill" removes it.
  if (!axis || !axis->line_props) return LineStyle{std::string(kAxisColour), 1};
  const LineProps& p = *axis->line_props;
  if (p.no_fill) return std::nullopt;
  LineStyle s{p.color ? std::string(*p.color) : std::string(kAxisColour), 1};
  // The width is divided by 9525 and held between 1 and 16: 19050 gives 2, 3000 is raised to 1. A
  // width that is not finite leaves the default.
  if (p.width && std::isfinite(*p.width)) s.width = std::clamp(*p.width / 9525, 1.0, 16.0);
  return s;
}

// Missing properties do not switch a declared gridline off.
bool gridlines_on(bool declared, const std::optional<LineProps>& props) {
  return declared && !(props && props->no_fill);
}

bool has_text(const std::optional<std::string_view>& t) { return t && !t->empty(); }

// Label widths are measured on the text as drawn: cut to 120 characters.
double drawn_width(std::string_view text, const TextStyle& style) {
  return label_width(cut_text(text), style.size, style.spacing);
}

}  // namespace

// An explicit value takes precedence over "max" and "min". The default is 0, or the minimum on a
// logarithmic scale, where 0 has no place. The clamp keeps the line inside the plot: on a scale
// from 10 to 50 the default 0 becomes 10.
double category_crossing(const PlotGroup& g, const AxisScale& scale) {
  const AxisView* c = g.category_axis;
  double v = scale.log_base > 1 ? scale.min : 0;
  if (c && c->crosses_at && std::isfinite(*c->crosses_at)) v = *c->crosses_at;
  else if (c && c->crosses == "max") v = scale.max;
  else if (c && c->crosses == "min") v = scale.min;
  return std::clamp(v, scale.min, scale.max);
}

std::string tick_label(double t, const AxisView* axis) {
  return formatted_number(t, axis ? axis->number_format : std::nullopt);
}

namespace {

// A percent stack's value axis writes its fractions as percentages unless its format says more.
std::string value_tick_label(const PlotGroup& g, double t) {
  const AxisView* a = g.value_axis;
  if (stacking(g) == Stacking::Percent && !(a && a->number_format && *a->number_format != "General"))
    return formatted_number(t, "0%");
  return tick_label(t, a);
}

}  // namespace

// The terms here mirror the offsets in draw_value_axis and draw_category_labels: a label starts
// 0.6 of its size plus 7 away from the plot, and a further 9.5 stays free beyond it. A change of
// spacing in one place needs the same change in the other.
LabelMargins measure_axis_labels(const PlotGroup* group, double frame_width) {
  if (!group) return {};
  const PlotGroup& g = *group;
  const AxisView* value_axis = g.value_axis;
  const TextStyle value_style = value_text_style(g);
  const TextStyle category_style = category_text_style(g);

  std::vector<double> ticks;
  // A deleted value axis leaves `ticks` empty, and the margins below then fall back to their fixed
  // values.
  if (!(value_axis && value_axis->deleted))
    ticks = tick_values(value_scale(g), value_axis ? value_axis->major_unit : std::nullopt);
  double widest = 0, last = 0;
  // `widest` sets the left margin of vertical axes, while `last` ends as the width of the final
  // tick's label, which bar charts need for the overhang.
  for (double t : ticks) {
    const double w = drawn_width(value_tick_label(g, t), value_style);
    if (w > widest) widest = w;
    last = w;
  }

  uint64_t n = 0;
  // The longest series decides how many categories are measured, up to the cap.
  for (const PointLookup& l : g.lookups) n = std::max(n, series_length(*l.series));
  n = std::min(n, kMaxCategories);
  const bool categories = n > 0 && !(g.category_axis && g.category_axis->deleted);
  const bool bar = g.family == "bar";
  size_t most_lines = 0;
  double widest_line = 0;
  if (categories)
    for (uint64_t i = 0; i < n; ++i) {
      const std::string label = category_label(g, i);
      const std::vector<std::string_view> lines = split_lines(label);
      most_lines = std::max(most_lines, lines.size());
      // Bar charts write their categories beside the plot, so the width of the lines matters;
      // elsewhere the labels lie below it and the number of lines does.
      if (bar)
        for (std::string_view line : lines)
          widest_line = std::max(widest_line, drawn_width(trim_white_space(line), category_style));
    }
  // The first line takes one font size and each further one 1.2, so three lines give 3.4. The
  // maximum with 1 keeps the factor at 1 when nothing was measured.
  const double line_factor = (static_cast<double>(std::max<size_t>(most_lines, 1)) - 1) * 1.2 + 1;
  const double sv = value_style.size, sc = category_style.size;
  const double value_title = has_text(g.value_axis_title) ? 1.4 * sv : 0;
  const double category_title = has_text(g.category_axis_title) ? 1.4 * sv : 0;

  LabelMargins m;
  if (bar) {
    // A tick label is centred on its tick, so half of the last one may stick out past the plot's
    // right edge.
    m.overhang = ticks.empty() ? 0 : 0.5 * last;
    // With a category size of 10 and a widest line of 40 this is 40 + 9.5 + 6 + 7 = 62.5, plus 14
    // when there is a title.
    m.left = category_title + (categories ? widest_line + 9.5 + 0.6 * sc + 7 : 14.1);
    m.bottom = value_title + (ticks.empty() ? 14.1 : sv + 0.6 * sv + 7 + 9.5);
    m.top = 4.6;
    if (g.value_far) std::swap(m.top, m.bottom);  // the value labels above the bars
    m.right = 4.6 + m.overhang;
    return m;
  }
  if (g.family == "scatter" || g.family == "bubble") {
    const AxisView* x_axis = g.x_axis;
    if (!(x_axis && x_axis->deleted)) {
      // The frame's width stands in for the plot's, which is not settled until these margins are
      // known.
      const std::vector<double> x_ticks =
          tick_values(x_value_scale(g, frame_width), x_axis ? x_axis->major_unit : std::nullopt);
      if (!x_ticks.empty()) m.overhang = 0.5 * drawn_width(tick_label(x_ticks.back(), x_axis), *g.chart_style);
    }
  }
  m.left = value_title + (ticks.empty() ? 14.1 : widest + 9.5 + 0.6 * sv + 7);
  // Half of the topmost label rises above the plot: size 12 gives 6 - 0.7 = 5.3, while size 10
  // gives 4.3 and is raised to 4.6.
  m.top = ticks.empty() ? 4.6 : std::max(0.5 * sv - 0.7, 4.6);
  if (value_title > 0) m.top = std::max(m.top, 0.6 * sv + 1);  // the title's line above the plot
  // Two lines of category labels at size 10 need 22 + 6 + 7 + 9.5 = 44.5 below the plot, before
  // any title.
  m.bottom = category_title + (categories ? line_factor * sc + 0.6 * sc + 7 + 9.5 : 14.1);
  m.right = 4.6 + m.overhang;
  return m;
}

void draw_value_axis(ChartOpSink& sink, const PlotGroup& g, const PlotRect& plot) {
  if (!g.draws_axes) return;
  const bool horizontal = g.family == "bar";
  const AxisScale scale = value_scale(g);
  const AxisView* a = g.value_axis;
  // A group without an axis still gets major gridlines, whereas minor ones need an axis that
  // declares them and, below, a minor unit.
  const bool major = !a || gridlines_on(a->major_gridlines, a->major_gridline_props);
  const bool minor = a && gridlines_on(a->minor_gridlines, a->minor_gridline_props);
  const bool labels = !a || !a->deleted;
  const TextStyle style = value_text_style(g);
  const double s = style.size;

  auto gridline = [&](double p, double width) {
    if (horizontal) push_line(sink, p, plot.y, p, plot.y + plot.height, kGridColour, width);
    else push_line(sink, plot.x, p, plot.x + plot.width, p, kGridColour, width);
  };
  // Pushed before the major gridlines and the labels, so those come later in the drawing order.
  if (minor && a->minor_unit)
    for (double m : tick_values(scale, a->minor_unit)) gridline(map_to_rect(scale, plot, horizontal, m), 0.25);

  const bool right = (g.secondary || g.value_far) && !horizontal;
  const bool above = g.value_far && horizontal;
  // The edge of the plot that carries the value axis: a y coordinate for bar charts, an x
  // coordinate otherwise.
  const double v = above ? plot.y : horizontal ? plot.y + plot.height : right ? plot.x + plot.width : plot.x;
  // Points away from the plot: 1 at the bottom or right edge, -1 at the top or left. An "out" mark
  // on a left axis at x 50 therefore runs from 43 to 50.
  const double sign = (horizontal && !above) || right ? 1 : -1;
  double tick_in = 0, tick_out = 0;
  bool tick_marks = false;
  if (a && a->tick_mark_major) {
    const std::string_view kind = *a->tick_mark_major;
    tick_marks = kind == "cross" || kind == "out" || kind == "in";
    if (kind == "cross") tick_in = 3.5, tick_out = 3.5;
    else if (kind == "out") tick_out = 7;
    else if (kind == "in") tick_in = 7;
  }
  const std::vector<double> ticks = tick_values(scale, a ? a->major_unit : std::nullopt);
  // Counts down from the last tick; testing before the decrement lets the unsigned index end at 0
  // without wrapping.
  for (size_t i = ticks.size(); i-- > 0;) {
    if (sink.refuses()) return;
    const double t = ticks[i];
    const double p = map_to_rect(scale, plot, horizontal, t);
    if (major) gridline(p, 0.5);
    // A deleted axis keeps its gridlines but loses both labels and tick marks.
    if (!labels) continue;
    const std::string text = value_tick_label(g, t);
    const double w = drawn_width(text, style);
    // Labels above or below the plot get a box of twice their width starting at p - w, which
    // centres them on the tick. Beside the plot the box is as wide as the text and starts or ends
    // at a fixed gap from the edge.
    if (above)
      push_text(sink, text, p - w, plot.y - 0.65 * s - 7, 2 * w, style, true);
    else if (horizontal)
      push_text(sink, text, p - w, plot.y + plot.height + 0.6 * s + 7 + 0.75 * s, 2 * w, style, true);
    else if (right)
      push_text(sink, text, v + 0.6 * s + 7, p + 0.25 * s, w, style, false);
    else
      push_text(sink, text, plot.x - 0.6 * s - 7 - w, p + 0.25 * s, w, style, false);
    if (!tick_marks) continue;
    if (horizontal) push_line(sink, p, v + tick_out * sign, p, v - tick_in * sign, kAxisColour, 1);
    else push_line(sink, v + tick_out * sign, p, v - tick_in * sign, p, kAxisColour, 1);
  }
  if (sink.refuses()) return;

  // An axis on the right draws its own line and title here, which is why both are skipped for
  // `right` further down.
  if (right) {
    if (auto st = axis_line_style(a)) push_line(sink, v, plot.y, v, plot.y + plot.height, st->colour, st->width);
    if (has_text(g.value_axis_title)) {
      const double w = drawn_width(*g.value_axis_title, style);
      push_text(sink, *g.value_axis_title, v + 0.6 * s + 7 + 2 * s - w, plot.y - 5, w, style, false);
    }
    // A secondary group on the right ends here, so it adds no category axis line or title of its
    // own.
    if (g.secondary) return;
  }
  // In bar charts the category axis is the vertical one, so the two swap roles and each line takes
  // the style of the axis it stands for.
  const AxisView* vertical_axis = horizontal ? g.category_axis : a;
  const AxisView* horizontal_axis = horizontal ? a : g.category_axis;
  // The category axis line lies where it crosses the value axis.
  const double cross = category_crossing(g, scale);
  // The category line moves to its crossing value, while the value line stays at the plot's edge.
  // In a column chart from -10 to 10 the horizontal line thus lies at 0, not at the bottom.
  const double cx = horizontal ? map_horizontal(scale, plot.x, plot.width, cross) : plot.x;
  const double cy = horizontal ? v : map_vertical(scale, plot.y, plot.height, cross);
  if (auto st = axis_line_style(vertical_axis); st && !right)
    push_line(sink, cx, plot.y, cx, plot.y + plot.height, st->colour, st->width);
  if (auto st = axis_line_style(horizontal_axis))
    push_line(sink, plot.x, cy, plot.x + plot.width, cy, st->colour, st->width);

  // The category title goes beneath the category labels, so its distance from the plot depends on
  // their font size as well as on the value axis's.
  const double w = horizontal ? s : category_text_style(g).size;
  const double left = plot.x - plot.left_margin + 4;
  auto title = [&](const std::optional<std::string_view>& text, double x, double y, double width) {
    if (has_text(text)) push_text(sink, *text, x, y, width, style, false);
  };
  if (!horizontal) {
    if (!right) title(g.value_axis_title, left, plot.y - 5, plot.width + plot.left_margin - 4);
    title(g.category_axis_title, plot.x, plot.y + plot.height + 1.6 * w + 7 + s, plot.width);
  } else {
    // The title lies beyond the tick labels. Above the plot at size 10 the labels are at 13.5 and
    // the title at 27.5, the difference being the 1.4 font sizes that measure_axis_labels
    // reserves.
    title(g.value_axis_title, plot.x, above ? plot.y - 2.05 * s - 7 : plot.y + plot.height + 2.6 * s + 7, plot.width);
    title(g.category_axis_title, left, plot.y - 5, plot.width + plot.left_margin - 4);
  }
}

void draw_category_labels(ChartOpSink& sink, const PlotGroup& g, const PlotRect& plot) {
  const uint64_t n = category_slots(g);
  // Returning on zero slots also protects the division by `n` below.
  if (!draws_category_labels(g) || n == 0) return;
  const TextStyle style = category_text_style(g);
  const double s = style.size;
  const double slot = plot.width / static_cast<double>(n);
  auto label = [&](uint64_t at, std::string_view text, double room) {
    // The box is at least 32 wide and stays centred on its slot, so with slots of 20 it reaches 6
    // into the space on either side.
    const double box = std::max(room, 32.0);
    const double x = slot_x(g, plot, at) - box / 2;
    const std::vector<std::string_view> lines = split_lines(text);
    // Lines are 1.2 font sizes apart, the same step measure_axis_labels uses for the bottom
    // margin.
    for (size_t j = 0; j < lines.size(); ++j)
      push_text(sink, trim_white_space(lines[j]), x,
                plot.y + plot.height + 0.6 * s + 7 + 0.75 * s + static_cast<double>(j) * 1.2 * s, box, style, true);
  };
  // When spaced_labels gives a result, its labels alone are drawn, each with the room of `spacing`
  // slots. Otherwise the loop below labels every slot.
  if (const auto spaced = spaced_labels(g, slot, style, false)) {
    for (const auto& [at, text] : spaced->labels) {
      if (sink.refuses()) return;
      label(at, text, static_cast<double>(spaced->spacing) * slot);
    }
    return;
  }
  for (uint64_t i = 0; i < n; ++i) {
    if (sink.refuses()) return;
    label(i, category_label(g, i), slot);
  }
}

void draw_x_value_axis(ChartOpSink& sink, const PlotGroup& g, const PlotRect& plot, const AxisScale& x_scale) {
  // The labels need at least one point with a finite x and a value; the search stops at the first
  // and looks at no more than 200,000 points in a series.
  const bool drawable = std::any_of(g.lookups.begin(), g.lookups.end(), [](const PointLookup& l) {
    const auto& xs = l.series->x_values;
    const uint64_t n = std::min<uint64_t>(xs.size(), kMaxCategories);
    for (uint64_t j = 0; j < n; ++j)
      if (std::isfinite(xs[j]) && point_value(l, j)) return true;
    return false;
  });
  const AxisView* x_axis = g.x_axis;
  if (!g.draws_axes || !drawable || (x_axis && x_axis->deleted)) return;
  const TextStyle& style = *g.chart_style;
  const double s = style.size;
  for (double t : tick_values(x_scale, x_axis ? x_axis->major_unit : std::nullopt)) {
    if (sink.refuses()) return;
    const std::string text = tick_label(t, x_axis);
    const double w = drawn_width(text, style);
    const double q = axis_fraction(x_scale, t);
    // The box is twice the label's width and centred on the tick: at fraction 0.5 of a plot 200
    // wide starting at 100, a label 20 wide gets a box from 180 to 220. Half of the last label can
    // pass the right edge, which the overhang allows for.
    push_text(sink, text, plot.x + q * plot.width - w, plot.y + plot.height + 0.6 * s + 7 + 0.75 * s, 2 * w, style,
              true);
  }
}

}  // namespace qx::geometry

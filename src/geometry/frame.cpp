// The chart frame: background, title, legend and plot rectangle, then each chart group drawn
// in the plot area and the legend drawn last.
#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "geometry/layout.h"
#include "geometry/plot.h"
#include "geometry/text.h"

namespace qx::geometry {

namespace {

// Bounds every frame coordinate, so the sums and products built on them below stay finite.
constexpr double kFrameLimit = 1e9;
// Only the first 64 chart groups are laid out; plot_groups drops the rest, while the legend still
// reads the whole view.
constexpr size_t kMaxGroups = 64;
constexpr double kInset = 9.5;
constexpr double kTitleGap = 12;
constexpr double kLine = 1.22;
constexpr double kLegendEdge = 13;
constexpr double kLegendSlack = 13;
constexpr double kLegendSpacing = 12;
constexpr double kMinPlot = 24;

// NaN and infinities become 0, since std::clamp would let a NaN through; finite values are held
// within plus or minus kFrameLimit.
double clamp_frame(double v) { return std::isfinite(v) ? std::clamp(v, -kFrameLimit, kFrameLimit) : 0; }

bool circular(std::string_view family) {
  return family == "doughnut" || family == "ofPie" || family == "radar" || family == "pie";
}

bool has_text(const std::optional<std::string_view>& t) { return t && !t->empty(); }

// Writes only the low eight bits, as two uppercase digits, so callers must pass 0 to 255: 127
// gives "7F".
std::string hex_byte(uint64_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

// Reads one gradient stop: "#" optional, then 6 or 8 hex digits (alpha last, 255 without);
// false for any other text.
bool next_hex_color(std::string_view text, std::array<uint8_t, 4>& out) {
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6 && text.size() != 8) return false;
  // Six digits fill only the three colour channels in the loop, so alpha has to be set beforehand.
  // On a false return out may be partly written and must not be used.
  out[3] = 255;
  for (size_t i = 0; i < text.size() / 2; ++i) {
    const auto v = parse_hex_pair(text[2 * i], text[2 * i + 1]);
    if (!v) return false;
    out[i] = *v;
  }
  return true;
}

// Reduces any fill to one flat colour text. A solid colour is passed on unparsed; a fill that
// yields no usable colour becomes white.
std::string background_colour(const BackgroundFill& fill) {
  if (const auto* s = std::get_if<BackgroundSolid>(&fill)) return std::string(s->color);
  if (const auto* p = std::get_if<BackgroundPattern>(&fill)) {
    // Both pattern colours are averaged per channel with integer division and without alpha:
    // #000000 and #FFFFFF give #7F7F7F. If either does not parse, the foreground text is returned
    // as it stands.
    if (p->foreground && p->background) {
      auto a = parse_hex_color(*p->foreground), b = parse_hex_color(*p->background);
      if (a && b) {
        std::string out = "#";
        for (size_t i = 0; i < 3; ++i) out += hex_byte((uint64_t{(*a)[i]} + (*b)[i]) / 2);
        return out;
      }
    }
    if (p->foreground) return std::string(*p->foreground);
    if (p->background) return std::string(*p->background);
    return "#FFFFFF";
  }
  if (const auto* g = std::get_if<BackgroundGradient>(&fill)) {
    std::vector<std::array<uint8_t, 4>> stops;
    for (const std::string& text : g->stops) {
      std::array<uint8_t, 4> c{};
      // One unreadable stop turns the whole gradient white instead of being skipped.
      if (!next_hex_color(text, c)) return "#FFFFFF";
      stops.push_back(c);
    }
    if (stops.empty()) return "#FFFFFF";
    // Channels are weighted by alpha, so a transparent stop does not tint the result. #FF0000 with
    // #0000FF00 gives alpha 255 + 0, red 255 * 255 / 255 = 255 and blue 0; the mean alpha 127 is
    // then appended, giving #FF00007F.
    uint64_t alpha = 0;
    for (const auto& s : stops) alpha += s[3];
    const uint64_t n = stops.size();
    std::string out = "#";
    for (unsigned ch = 0; ch < 3; ++ch) {
      uint64_t v = 0;
      // With every stop fully transparent the weighted mean would divide by zero, so the channels
      // come from channel_mean instead.
      if (alpha == 0) {
        v = channel_mean(stops, ch, n);
      } else {
        for (const auto& s : stops) v += uint64_t{s[ch]} * s[3];
        v /= alpha;
      }
      out += hex_byte(v);
    }
    // A fully opaque mean is written with six digits; alpha is appended only when it says
    // something.
    if (alpha / n != 255) out += hex_byte(alpha / n);
    return out;
  }
  return "#FFFFFF";
}

struct VerticalEntry {
  // Views into the labels held by Legend::entries, so an entry is valid only as long as that
  // vector's elements stay in place.
  std::vector<std::string_view> lines;
  std::string colour;
  double width = 0, height = 0;
};
struct RowItem {
  std::vector<std::string_view> lines;
  std::string colour;
  double width = 0;
};
struct LegendRow {
  std::vector<RowItem> items;
  double width = 0, height = 0;
};

// Either column or rows is filled, as horizontal says. Moving a Legend keeps the line views valid,
// because the entries vector hands over its buffer; a copy would hold views into the original's
// strings.
struct Legend {
  bool horizontal = false;
  std::vector<LegendEntry> entries;  // owns the texts the lines view
  std::vector<VerticalEntry> column;
  std::vector<LegendRow> rows;
  double x = 0, y = 0, width = 0, height = 0;
};

double widest_line(const std::vector<std::string_view>& lines, const TextStyle& s) {
  double w = 0;
  for (std::string_view line : lines) w = std::max(w, advance_width(line, s.size, s.spacing));
  return w;
}

// Repeats the spacing that place_column and place_rows measured with (0.85 of the text size from
// swatch to text, 0.65 between row items), so a change to either must be made in both.
void draw_legend(ChartOpSink& sink, const Legend& legend, const TextStyle& style) {
  const double s = style.size;
  if (!legend.horizontal) {
    double e = legend.y;
    for (const VerticalEntry& entry : legend.column) {
      push_rect(sink, legend.x, e + 0.5 * s, 0.53 * s, 0.53 * s, entry.colour);
      // 0.765 is the swatch's middle, 0.5 + 0.53 / 2, and 0.24 drops the baseline below it. At
      // size 10 the swatch starts 5 below the entry's top, the first baseline lies at 10.05 and
      // the second at 22.25.
      for (size_t i = 0; i < entry.lines.size(); ++i)
        push_text(sink, entry.lines[i], legend.x + 0.85 * s,
                  e + 0.765 * s + (kLine * static_cast<double>(i) + 0.24) * s,
                  std::max(legend.width - 0.85 * s + kLegendSlack, 1.0), style, false);
      e += entry.height;
    }
    return;
  }
  double r = legend.y;
  for (const LegendRow& row : legend.rows) {
    const double c = r + row.height / 2;
    // Each row is centred by itself; a row wider than the legend starts at its left edge rather
    // than outside it.
    double x = legend.x + std::max((legend.width - row.width) / 2, 0.0);
    for (const RowItem& item : row.items) {
      if (0.53 * s > 0) push_rect(sink, x, c - 0.265 * s, 0.53 * s, 0.53 * s, item.colour);
      const auto n = static_cast<double>(item.lines.size());
      // The lines are spread evenly about the row's middle: two lines at size 10 have baselines at
      // c - 3.7 and c + 8.5.
      for (size_t i = 0; i < item.lines.size(); ++i)
        push_text(sink, item.lines[i], x + 0.85 * s,
                  c - (n - 1) * kLine * s / 2 + 0.24 * s + kLine * static_cast<double>(i) * s,
                  std::max(item.width - 0.85 * s + kLegendSlack, 1.0), style, false);
      x += item.width + 0.65 * s;
    }
    r += row.height;
  }
}

// The groups keep pointers to the view's groups and to chart_style, so both must outlive the
// returned vector. It holds at least one group, even for a view without any.
std::vector<PlotGroup> plot_groups(const ChartView& view, const TextStyle& chart_style, PointBudget& budget) {
  std::vector<PlotGroup> groups;
  const size_t count = std::min(view.groups.size(), kMaxGroups);
  groups.reserve(std::max<size_t>(count, 1));
  for (size_t i = 0; i < count; ++i) {
    const GroupView& gv = view.groups[i];
    PlotGroup g;
    g.chart_props = view.text_props;
    g.chart_style = &chart_style;
    g.lookups = point_lookups(gv.series, budget);
    std::tie(g.x_axis, g.value_axis) = group_value_axes(view, gv);
    g.category_axis = group_category_axis(view.axes, gv.axis_ids);
    // The chart's own titles and value range serve only when neither the chart nor the group names
    // an axis; otherwise titles come from the axes found, and a missing axis leaves its title
    // unset.
    if (view.axes.empty() && gv.axis_ids.empty()) {
      g.category_axis_title = view.category_axis_title;
      g.value_axis_title = view.value_axis_title;
      g.fallback_limits = view.value_axis_range;
    } else {
      if (g.category_axis) g.category_axis_title = g.category_axis->title;
      if (g.value_axis) g.value_axis_title = g.value_axis->title;
    }
    g.family = gv.family.value_or(view.family);
    // Each of the two conditions moves the value axis to the far side, and together they cancel
    // out, hence the inequality: a reversed category axis with a crossing at "max" leaves
    // value_far false.
    if (g.family == "column" || g.family == "bar" || g.family == "line" || g.family == "area")
      g.value_far = (g.category_axis && g.category_axis->reversed) != (g.value_axis && g.value_axis->crosses == "max");
    g.group = &gv;
    g.blanks = view.blanks;
    groups.push_back(std::move(g));
  }
  // A view without groups is drawn as one group made from the chart's own series, family and
  // titles, with the first axis that is not a value axis as its category axis.
  if (view.groups.empty()) {
    PlotGroup g;
    g.chart_props = view.text_props;
    g.chart_style = &chart_style;
    g.lookups = point_lookups(view.series, budget);
    g.family = view.family;
    g.blanks = view.blanks;
    g.category_axis_title = view.category_axis_title;
    g.value_axis_title = view.value_axis_title;
    g.fallback_limits = view.value_axis_range;
    for (const AxisView& a : view.axes)
      if (a.kind != AxisKind::Value) {
        g.category_axis = &a;
        break;
      }
    groups.push_back(std::move(g));
  }
  // Takes the whole vector, so it has to run after the last group has been added.
  bind_axes(groups, view.date1904);
  return groups;
}

// The largest of each margin over the groups with axes; a NaN never replaces a number.
LabelMargins combined_margins(const std::vector<PlotGroup>& groups, double width) {
  std::optional<LabelMargins> m;
  for (const PlotGroup& g : groups) {
    if (circular(g.family)) continue;
    LabelMargins one = measure_axis_labels(&g, width);
    // Labels on the far side need room there, so the measured left margin moves to secondary. A
    // secondary group then asks for no room on the left, while a far value axis leaves the default
    // left margin.
    if (g.secondary || (g.value_far && g.family != "bar"))
      one.secondary = std::exchange(one.left, g.secondary ? 0 : LabelMargins{}.left);
    if (!m) {
      m = one;
      continue;
    }
    m->left = std::fmax(m->left, one.left);
    m->top = std::fmax(m->top, one.top);
    m->right = std::fmax(m->right, one.right);
    m->bottom = std::fmax(m->bottom, one.bottom);
    m->overhang = std::fmax(m->overhang, one.overhang);
    m->secondary = std::fmax(m->secondary, one.secondary);
  }
  // If every group is circular, nothing was measured and the margins are those given for no group.
  return m.value_or(measure_axis_labels(nullptr, width));
}

// Room above the plot for the category title of horizontal bars.
double bar_title_reserve(const ChartView& view, const std::vector<PlotGroup>& groups) {
  // Without chart groups the family and title are read from the view itself; otherwise one titled
  // bar group is enough to reserve the room.
  if (view.groups.empty()) return view.family == "bar" && has_text(view.category_axis_title) ? 18 : 0;
  for (const PlotGroup& g : groups)
    if (g.family == "bar" && has_text(g.category_axis_title)) return 18;
  return 0;
}

// Where the legend goes and what it takes from the plot.
struct LegendPlace {
  // Empty when no legend is shown. A column reserves width on the left or right and rows reserve
  // height in band; with an overlay legend all three stay 0, so the plot keeps its space.
  std::optional<Legend> legend;
  std::string_view position;
  double left_reserve = 0, right_reserve = 0, band = 0;
};

void place_column(Legend& l, LegendPlace& at, const FrameRect& f, double band, const TextStyle& style, bool overlay) {
  const double s = style.size;
  // A third of the frame, but at least 1.85 text sizes, which leaves one text size for the words
  // after the 0.85 taken by the swatch.
  double c = std::max(f.width / 3, 1.85 * s);
  if (std::isnan(c)) c = f.width / 3;
  const double limit = c - 0.85 * s;
  const double t = f.y + band + (at.position == "topRight" ? kLegendEdge : 0);
  const double available = std::max(f.y + f.height - t, 0.0);
  double used = 0, widest = 0;
  for (const LegendEntry& e : l.entries) {
    VerticalEntry v;
    v.lines = wrap_text(e.label, limit, s, style.spacing);
    v.colour = e.colour;
    v.width = widest_line(v.lines, style) + 0.85 * s;
    // The unsigned size() - 1 relies on wrap_text giving at least one line. At size 10 two lines
    // take 12.2 + 15.3 = 27.5.
    v.height = static_cast<double>(v.lines.size() - 1) * kLine * s + 1.53 * s;
    // Stops at the first entry that does not fit, even if a later one would, so the legend shows
    // an unbroken run from the start.
    if (used + v.height > available) break;
    used += v.height;
    widest = std::max(widest, v.width);
    l.column.push_back(std::move(v));
  }
  // An empty column gets a width of 0 or less, which layout_chart takes as nothing to draw.
  l.width = l.column.empty() ? std::min(c, 0.0) : std::min(widest, c);
  l.height = used;
  l.x = at.position == "left" ? f.x + kLegendEdge : f.x + f.width - kLegendEdge - l.width;
  // Centred between t and the frame's bottom edge, but never above t; "topRight" stays at the top.
  l.y = at.position == "topRight" ? t : std::max((f.y + t + f.height) / 2 - l.height / 2, t);
  if (overlay || l.column.empty()) return;
  // The distance from the frame's edge to the legend's far side plus one text size: 13 + 80 + 10 =
  // 103 for a legend 80 wide at size 10. The right side comes to the same sum.
  if (at.position == "left") at.left_reserve = l.x + l.width - f.x + s;
  else at.right_reserve = f.x + f.width - l.x + s;
}

void place_rows(Legend& l, LegendPlace& at, const FrameRect& f, double top, double bottom_reserve,
                const TextStyle& style, bool overlay) {
  const double s = style.size;
  const double a = std::max(f.width - 2 * kInset, 0.0);
  const double swatch = 0.85 * s;
  // Without room for text beside a swatch no rows are made, and the band stays 0.
  if (swatch < a) {
    l.rows.emplace_back();
    for (const LegendEntry& e : l.entries) {
      RowItem item;
      item.lines = wrap_text(e.label, a - swatch, s, style.spacing);
      item.colour = e.colour;
      for (std::string_view line : item.lines)
        item.width = std::max(item.width, std::max(advance_width(line, s, style.spacing), 0.0) + kLegendSlack);
      item.width += swatch;
      // A row is broken only once it holds an item, so an item too wide for a line gets its own
      // row and no empty row is left before it. With 200 available at size 10, two items of 90 fit
      // (186.5) and a third starts a new row.
      if (!l.rows.back().items.empty() && l.rows.back().width + 0.65 * s + item.width > a) l.rows.emplace_back();
      // Taken after the possible emplace_back, which may move the rows and would leave an earlier
      // reference dangling.
      LegendRow& row = l.rows.back();
      if (!row.items.empty()) row.width += 0.65 * s;
      row.width += item.width;
      row.height = std::max(row.height, ((static_cast<double>(item.lines.size()) - 1) * kLine + 1.4) * s);
      row.items.push_back(std::move(item));
    }
  }
  // A legend that takes space must leave bottom_reserve for the plot and its labels; an overlay
  // only keeps clear of the frame's edge.
  const double available = std::max(f.height - top - (overlay ? kInset : kLegendSpacing + bottom_reserve), 0.0);
  double used = 0;
  size_t kept = 0;
  // Rows are kept whole from the first on; the first that does not fit and those after it are
  // dropped.
  for (; kept < l.rows.size() && used + l.rows[kept].height <= available; ++kept) used += l.rows[kept].height;
  l.rows.resize(kept);
  l.x = f.x + kInset;
  l.width = a;
  l.height = used;
  l.y = at.position == "bottom" ? f.y + f.height - kInset - l.height : f.y + top;
  at.band = overlay ? 0 : l.height;
}

LegendPlace place_legend(const ChartView& view, const FrameRect& f, double top, double band, double bottom_reserve,
                         const TextStyle& style) {
  LegendPlace at;
  // With legend_overlay unset, neither legend_present nor legend_position is consulted, and the
  // legend goes on the right.
  if (view.legend_present == 0 && view.legend_overlay != TriState::Unset) return at;
  const bool overlay = view.legend_overlay == TriState::True;
  at.position = view.legend_overlay == TriState::Unset ? "right" : view.legend_position.value_or("right");
  Legend l;
  l.horizontal = at.position == "top" || at.position == "bottom";
  // A budget of its own, so legend lookups do not draw on the one layout_chart uses for the plot
  // groups.
  PointBudget budget;
  l.entries = legend_entries(view, budget);
  if (l.horizontal) place_rows(l, at, f, top, bottom_reserve, style, overlay);
  else place_column(l, at, f, band, style, overlay);
  // Must be a move, since the wrapped lines view strings inside entries.
  at.legend = std::move(l);
  return at;
}

}  // namespace

// The order of steps matters: the title fixes the top, the groups give the label margins, the
// margins limit the legend's height, and only then is the room for the plot known.
void layout_chart(const ChartView& view, FrameRect frame, ChartScene& scene) {
  const FrameRect f{clamp_frame(frame.x), clamp_frame(frame.y), clamp_frame(frame.width), clamp_frame(frame.height)};
  const double x = f.x, y = f.y, width = f.width, height = f.height;
  ChartOpSink sink{&scene, kChartOpAllowance};
  PointBudget budget;

  const TextStyle chart_style = text_style(view.text_props, 10, 400);
  const TextStyle legend_style = text_style(merge_props(view.legend_text_props, view.text_props), 10, 400);
  TextStyle title_style = text_style(merge_props(view.title_text_props, view.text_props), 13, 600);

  if (!std::holds_alternative<BackgroundNone>(view.background))
    push_rect(sink, x, y, width, height, background_colour(view.background));

  double top = kInset, band = 0;
  if (has_text(view.title)) {
    // Caps the title so that its band takes at most half the frame: a height of 60 allows (30 -
    // 21.5) / 1.22, about 6.97, for a band of 30. The minimum size of 1 wins in very low frames.
    title_style.size = std::min(title_style.size, std::max((0.5 * height - kInset - kTitleGap) / kLine, 1.0));
    const double s = title_style.size;
    push_text(sink, *view.title, x + kInset, y + kInset + 0.95 * s, std::max(width - 2 * kInset, 0.0), title_style,
              true);
    top = band = kLine * s + kInset + kTitleGap;
  }

  const std::vector<PlotGroup> groups = plot_groups(view, chart_style, budget);
  const LabelMargins m = combined_margins(groups, width);
  const double r18 = bar_title_reserve(view, groups);
  const bool all_circular =
      std::all_of(groups.begin(), groups.end(), [](const PlotGroup& g) { return circular(g.family); });
  // Circular charts have no axis labels to make room for, so a fixed reserve replaces the margins.
  const double bottom_reserve = all_circular ? 33.5 : kMinPlot + r18 + m.top + m.bottom;
  const LegendPlace legend = place_legend(view, f, top, band, bottom_reserve, legend_style);

  // Plot rectangle and box.
  const bool top_legend = legend.position == "top" && legend.band > 0;
  const bool bottom_legend = legend.position == "bottom" && legend.band > 0;
  const double g = y + top + (top_legend ? kLegendSpacing + legend.band : 0);
  const double bottom_limit = legend.band <= 0 ? y + height
                              : legend.position == "bottom" ? y + height - kInset - legend.band - kLegendSpacing
                                                            : y + height - kInset;
  const double free = std::max(width - legend.left_reserve - legend.right_reserve, 0.0);
  // A legend on the right already separates the plot from the frame's edge, so only the label
  // overhang is added there instead of the right margin and inset.
  const double right_space = (legend.right_reserve > 0 ? m.overhang : m.right + kInset) + m.secondary;
  PlotRect plot;
  // A manual layout gives fractions of the frame and ignores title, legend and margins: x 0.1 in a
  // frame 400 wide puts the plot 40 from its left edge.
  if (view.plot_layout) {
    const chart::PlotAreaLayout& pl = *view.plot_layout;
    plot = {x + pl.x * width, y + pl.y * height, std::max(pl.w * width, kMinPlot), std::max(pl.h * height, kMinPlot),
            m.left};
  } else {
    plot.x = x + legend.left_reserve + m.left;
    // Held at the frame's bottom edge, and set before the height, which is measured down from it.
    plot.y = std::fmin(g + r18 + m.top, y + height);
    plot.width = std::max(free - m.left - right_space, kMinPlot);
    plot.height = std::max(y + height - (bottom_legend ? kLegendSpacing + legend.band : 0) - m.bottom - plot.y, 0.0);
    plot.left_margin = m.left;
  }
  // Unlike plot, the box leaves out only the title and legend, not the axis margins, and does not
  // follow a manual layout.
  const PlotBox box{x + std::fmin(legend.left_reserve, width), g, free, std::max(bottom_limit - g, 0.0)};

  for (const PlotGroup& group : groups) {
    if (sink.refuses()) break;
    layout_plot_area(sink, group, plot, box);
  }
  if (legend.legend && legend.legend->width > 0) draw_legend(sink, *legend.legend, legend_style);
}

}  // namespace qx::geometry

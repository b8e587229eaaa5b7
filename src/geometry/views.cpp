/*
 * Converts the chart model into the views that layout reads, resolving data label settings on the
 * way. chart_view walks down from the chart to its groups and axes, group_view to the series, and
 * series_view settles the labels of each point from up to four levels. Texts, label runs and
 * similar parts are mostly borrowed, not copied, so the model must outlive the views and stay
 * unchanged. Values that are absent or out of range are usually left unset for the reader to
 * default.
 */
#include "geometry/views.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace qx::geometry {

namespace {

// Point labels examined per level.
constexpr size_t kMaxPointLabels = 4096;
// The largest index label_index accepts, itself included.
constexpr double kMaxLabelIndex = 4294967295.0;

// The view points into the model's string, so the argument must be an object that lives on and not
// a temporary.
std::optional<std::string_view> borrowed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

std::optional<LineProps> line_props(const std::optional<chart::ChartLine>& line) {
  if (!line) return std::nullopt;
  return LineProps{line->width, borrowed(line->color), line->no_fill};
}

std::optional<MarkerView> marker_view(const std::optional<chart::ChartMarker>& marker) {
  if (!marker) return std::nullopt;
  // A marker that names no symbol still gives a view, with kNoSymbol as its code; only an absent
  // marker gives none.
  return MarkerView{marker->size, marker_symbol_code(borrowed(marker->symbol))};
}

bool holds_settings(const chart::ChartDataLabels& l) {
  using chart::TriState;
  // A flag set to False counts as a setting just as True does, because it can override a wider
  // level.
  for (TriState t : {l.delete_, l.show_value, l.show_category_name, l.show_series_name, l.show_percent,
                     l.show_legend_key, l.show_bubble_size})
    if (t != TriState::Unset) return true;
  return l.separator || l.position || l.number_format || l.text_style;
}

// A point label's index as a lookup key, when it is a whole number in range.
std::optional<uint64_t> label_index(const chart::ChartPointLabel& label) {
  if (!label.index) return std::nullopt;
  const double i = *label.index;
  // The negated comparison also rejects NaN, and the range test comes before the cast, so the
  // conversion is exact. 3 passes; 2.5 and -1 do not.
  if (!(i >= 0) || i > kMaxLabelIndex || std::trunc(i) != i) return std::nullopt;
  return static_cast<uint64_t>(i);
}

std::optional<std::span<const chart::LabelSegment>> runs_of(const chart::ChartPointLabel* label) {
  // An empty list reads as no runs, which lets the caller fall back to the group's label.
  if (!label || label->segments.empty()) return std::nullopt;
  return std::span<const chart::LabelSegment>(label->segments);
}

std::optional<std::string_view> text_of(const chart::ChartPointLabel* label) {
  return label ? borrowed(label->text) : std::nullopt;
}

// The point list of one series while its point labels are merged in.
class PointList {
 public:
  // Finds the first point view without an index, the catch-all, and maps the indexed views in
  // front of it to their places. Views behind the catch-all are not mapped. Where an index occurs
  // twice, try_emplace keeps the first.
  explicit PointList(std::vector<PointView>& points) : points_(points) {
    for (size_t i = 0; i < points_.size(); ++i)
      if (!points_[i].index) {
        catch_all_ = i;
        break;
      }
    const size_t indexed_until = catch_all_.value_or(points_.size());
    for (size_t i = 0; i < indexed_until; ++i)
      if (points_[i].index) position_.try_emplace(*points_[i].index, i);
  }

  // Replaces the label parts of a mapped point or makes a new point view for the index. New views
  // go to the end of the list when there is no catch-all, and are otherwise set aside until finish
  // places them.
  void merge(uint64_t index, std::optional<LabelSettings> labels, std::optional<std::string_view> text,
             std::optional<std::span<const chart::LabelSegment>> runs) {
    auto found = position_.find(index);
    if (found != position_.end()) {
      PointView& p = points_[found->second];
      // Overwrites even with an empty result, which is how a deleted label takes away the settings
      // the point had from its series. Fill, marker and explosion stay as they were.
      p.labels = std::move(labels);
      p.label_text = text;
      p.label_runs = runs;
      return;
    }
    PointView p;
    p.index = index;
    p.labels = std::move(labels);
    p.label_text = text;
    p.label_runs = runs;
    if (!catch_all_) {
      // Recorded before the push, while size() is still the new view's place. Places are kept as
      // indices and not pointers, so they survive the list's growth.
      position_.emplace(index, points_.size());
      points_.push_back(std::move(p));
      return;
    }
    // Before the catch-all, keeping its fill and marker; later ones go before earlier ones.
    p.marker = points_[*catch_all_].marker;
    p.fill_color = points_[*catch_all_].fill_color;
    // These views are not entered in position_, so a repeated index adds a second view. Because
    // finish reverses the order, the later one comes first, and a search from the front finds it,
    // matching the overwriting above.
    before_catch_all_.push_back(std::move(p));
  }

  // Puts the point views made for the catch-all's place there, in one move of the list.
  void finish() {
    // Call this once, after the last merge: catch_all_ is not moved along with the insertion and
    // would then name the wrong view. A non-empty list here implies that catch_all_ is set, so
    // reading it below is valid.
    if (before_catch_all_.empty()) return;
    const auto at = points_.begin() + static_cast<std::ptrdiff_t>(*catch_all_);
    points_.insert(at, std::make_move_iterator(before_catch_all_.rbegin()),
                   std::make_move_iterator(before_catch_all_.rend()));
    before_catch_all_.clear();
  }

 private:
  // Refers to the caller's list, which nothing else may reorder while positions into it are held.
  std::vector<PointView>& points_;
  std::optional<size_t> catch_all_;
  std::unordered_map<uint64_t, size_t> position_;  // of the point views before the catch-all
  std::vector<PointView> before_catch_all_;         // in the order they were made
};

}  // namespace

// The code is the name's position in the table, so "none" is 1 and "circle" is 2; reordering the
// names would change the codes. An absent symbol and an unknown one both give kNoSymbol.
uint8_t marker_symbol_code(std::optional<std::string_view> symbol) {
  static constexpr std::string_view kNames[] = {"auto", "none", "circle", "dash",     "diamond", "dot",
                                                "plus", "square", "star", "triangle", "x"};
  if (!symbol) return kNoSymbol;
  for (uint8_t i = 0; i < std::size(kNames); ++i)
    if (*symbol == kNames[i]) return i;
  return kNoSymbol;
}

AxisView axis_view(const chart::ChartAxis& a) {
  AxisView v;
  v.min = a.minimum;
  v.max = a.maximum;
  v.major_unit = a.major_unit;
  v.minor_unit = a.minor_unit;
  // A base outside 2 to 1000, NaN included, is dropped, which leaves the view without a
  // logarithmic base.
  if (a.log_base && *a.log_base >= 2 && *a.log_base <= 1000) v.log_base = a.log_base;
  v.crosses_at = a.crosses_at;
  v.crosses = borrowed(a.crosses);
  v.text_props = text_props(a.text_style);
  v.major_gridline_props = line_props(a.major_gridline_line);
  v.minor_gridline_props = line_props(a.minor_gridline_line);
  v.line_props = line_props(a.line);
  v.id = borrowed(a.id);
  v.tick_mark_major = borrowed(a.major_tick_mark);
  v.tick_mark_minor = borrowed(a.minor_tick_mark);
  v.cross_between = borrowed(a.cross_between);
  v.number_format = borrowed(a.number_format);
  v.number_format_linked = a.number_format_linked;
  v.base_time_unit = borrowed(a.base_time_unit);
  v.major_time_unit = borrowed(a.major_time_unit);
  v.position = borrowed(a.position);
  v.title = borrowed(a.title);
  v.reversed = a.reversed;
  v.major_gridlines = a.major_gridlines;
  v.minor_gridlines = a.minor_gridlines;
  v.deleted = a.deleted;
  // A kind that matches none of the three names becomes a category axis.
  v.kind = a.kind == "value" ? AxisKind::Value : a.kind == "date" ? AxisKind::Date
           : a.kind == "series" ? AxisKind::Series : AxisKind::Category;
  return v;
}

// Merges up to four levels of label settings, of which any may be null. No result means no label:
// either no level holds a setting, or the nearest level that speaks about deletion deletes it.
std::optional<LabelSettings> resolve_label_settings(const chart::ChartDataLabels* series_point,
                                                    const chart::ChartDataLabels* series,
                                                    const chart::ChartDataLabels* group_point,
                                                    const chart::ChartDataLabels* group) {
  using chart::TriState;
  // Ordered from the most to the least specific. The searches below take the first level that has
  // an answer, so this order is the precedence.
  const chart::ChartDataLabels* levels[4] = {series_point, series, group_point, group};
  bool any = false;
  for (auto*& l : levels) {
    // A level without settings is treated as absent. If all four are, there is no label at all, as
    // opposed to a label with its flags off.
    if (l && !holds_settings(*l)) l = nullptr;
    any = any || l;
  }
  if (!any) return std::nullopt;
  // Only the nearest level with the flag set decides: False on a point keeps its label even where
  // the group says True.
  for (const auto* l : levels)
    if (l && l->delete_ != TriState::Unset) {
      if (l->delete_ == TriState::True) return std::nullopt;
      break;
    }
  LabelSettings out;
  // Goes from the group up to the point, laying each level over the result so far. A size set on
  // the group thus survives a point style that sets only the colour.
  for (size_t k = 4; k-- > 0;) {
    if (!levels[k] || !levels[k]->text_style) continue;
    const TextProps p = text_props(levels[k]->text_style);
    out.text = merge_props(p, out.text);
  }
  // The first level that sets the flag either way wins; if none does, it is off.
  auto flag = [&](TriState chart::ChartDataLabels::*field) {
    for (const auto* l : levels)
      if (l && l->*field != TriState::Unset) return l->*field == TriState::True;
    return false;
  };
  out.show_value = flag(&chart::ChartDataLabels::show_value);
  out.show_category_name = flag(&chart::ChartDataLabels::show_category_name);
  out.show_series_name = flag(&chart::ChartDataLabels::show_series_name);
  out.show_percent = flag(&chart::ChartDataLabels::show_percent);
  out.show_legend_key = flag(&chart::ChartDataLabels::show_legend_key);
  out.show_bubble_size = flag(&chart::ChartDataLabels::show_bubble_size);
  // A text that is present but empty still counts as set and ends the search.
  auto text = [&](std::optional<std::string> chart::ChartDataLabels::*field) -> std::optional<std::string_view> {
    for (const auto* l : levels)
      if (l && l->*field) return std::string_view(*(l->*field));
    return std::nullopt;
  };
  out.separator = text(&chart::ChartDataLabels::separator);
  out.position = text(&chart::ChartDataLabels::position);
  out.number_format = text(&chart::ChartDataLabels::number_format);
  return out;
}

// Builds the point views first, then merges the point labels of the series and after them those of
// the group, and last copies over the remaining fields. The group's labels may be null.
SeriesView series_view(const chart::ChartSeries& s, const chart::ChartDataLabels* group) {
  SeriesView v;
  const chart::ChartDataLabels* own = s.data_labels ? &*s.data_labels : nullptr;
  // The result for points without a label of their own; each point view starts with a copy of it.
  v.labels = resolve_label_settings(nullptr, own, nullptr, group);
  v.points.reserve(s.points.size());
  for (const chart::ChartDataPoint& d : s.points) {
    PointView p;
    if (d.idx) {
      // A negative, fractional or NaN index drops the point, as does one of 2^64 or more, which
      // would not fit the cast. A point with no index at all is kept and serves as the catch-all.
      if (!(*d.idx >= 0) || std::trunc(*d.idx) != *d.idx || *d.idx >= 18446744073709551616.0) continue;
      p.index = static_cast<uint64_t>(*d.idx);
    }
    p.explosion = d.explosion;
    if (!d.color.empty()) p.fill_color = d.color;
    p.labels = v.labels;
    v.points.push_back(std::move(p));
  }

  // Stands in for an absent label list; the references below may bind to it, so it has to live as
  // long as they do.
  const std::vector<chart::ChartPointLabel> none;
  const auto& group_labels = group ? group->points : none;
  const auto& series_labels = own ? own->points : none;
  // Lets each series label find the group's label for the same point. The first of several with
  // one index is kept.
  std::unordered_map<uint64_t, const chart::ChartPointLabel*> group_by_index;
  for (size_t i = 0; i < group_labels.size() && i < kMaxPointLabels; ++i)
    if (auto k = label_index(group_labels[i])) group_by_index.try_emplace(*k, &group_labels[i]);

  // Made only now because its constructor scans the finished list; from here on points change
  // through it until finish.
  PointList list(v.points);
  std::unordered_set<uint64_t> handled;
  for (size_t i = 0; i < series_labels.size() && i < kMaxPointLabels; ++i) {
    const chart::ChartPointLabel& sp = series_labels[i];
    auto k = label_index(sp);
    if (!k) continue;
    auto g = group_by_index.find(*k);
    const chart::ChartPointLabel* gp = g == group_by_index.end() ? nullptr : g->second;
    auto settings = resolve_label_settings(&sp.settings, own, gp ? &gp->settings : nullptr, group);
    // Text and runs fall back separately, so a series label with text but no runs still takes the
    // runs of the group's label.
    auto text = sp.text ? text_of(&sp) : text_of(gp);
    auto runs = runs_of(&sp) ? runs_of(&sp) : runs_of(gp);
    list.merge(*k, std::move(settings), text, runs);
    handled.insert(*k);
  }
  for (size_t i = 0; i < group_labels.size() && i < kMaxPointLabels; ++i) {
    const chart::ChartPointLabel& gp = group_labels[i];
    auto k = label_index(gp);
    // The insertion fails for an index already dealt with, either by a series label, which has
    // taken the group's settings into account, or by an earlier group label.
    if (!k || !handled.insert(*k).second) continue;
    list.merge(*k, resolve_label_settings(nullptr, own, &gp.settings, group), text_of(&gp), runs_of(&gp));
  }
  list.finish();

  v.marker = marker_view(s.marker);
  v.line = line_props(s.line);
  v.categories = s.categories;
  v.values = s.values;
  v.x_values = s.x_values;
  v.bubble_sizes = s.bubble_sizes;
  v.categories_format = borrowed(s.categories_format);
  v.name = borrowed(s.name);
  v.color = s.color;
  v.smooth = s.smooth;
  return v;
}

GroupView group_view(const chart::ChartGroup& g) {
  GroupView v;
  v.overlap = g.overlap;
  v.gap_width = g.gap_width;
  v.doughnut_hole = g.hole_size;
  v.first_slice_angle = g.first_slice_angle;
  v.bubble_scale = g.bubble_scale;
  // Passed to each series of the group as its least specific level; null when the group declares
  // no labels.
  const chart::ChartDataLabels* labels = g.data_labels ? &*g.data_labels : nullptr;
  v.series.reserve(g.series.size());
  for (const chart::ChartSeries& s : g.series) v.series.push_back(series_view(s, labels));
  v.axis_ids.assign(g.axis_ids.begin(), g.axis_ids.end());
  if (!g.family.empty()) v.family = g.family;
  v.grouping = borrowed(g.grouping);
  v.scatter_style = borrowed(g.scatter_style);
  v.radar_style = borrowed(g.radar_style);
  v.size_represents = borrowed(g.size_represents);
  v.vary_colors = g.vary_colors;
  v.hi_low_lines = g.high_low_lines;
  v.up_down_bars = g.up_down_bars;
  // Unset reads as no wireframe, the same as False.
  v.wireframe = g.wireframe == TriState::True;
  v.marker = g.marker;
  return v;
}

// The top of the conversion. Series listed directly on the chart and those inside groups go
// through the same series_view, the former without group labels.
ChartView chart_view(const chart::ChartModel& m) {
  ChartView v;
  v.text_props = text_props(m.text_style);
  v.title_text_props = text_props(m.title_style);
  if (m.legend) v.legend_text_props = text_props(m.legend->style);
  v.plot_layout = m.plot_layout;
  if (m.axes && m.axes->value) v.value_axis_range = ValueLimits{m.axes->value->minimum, m.axes->value->maximum};
  // An absent background and one that is explicitly empty give different views, so the reader can
  // tell them apart.
  if (!m.background) {
    v.background = BackgroundAbsent{};
  } else {
    // Each kind of fill maps to its own view, and kinds not named here become BackgroundOther. The
    // lambda names its return type because the branches return different types.
    v.background = std::visit(
        [](const auto& f) -> BackgroundFill {
          using F = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<F, chart::FillNone>) return BackgroundNone{};
          else if constexpr (std::is_same_v<F, chart::FillSolid>) return BackgroundSolid{f.color};
          else if constexpr (std::is_same_v<F, chart::FillPattern>)
            return BackgroundPattern{borrowed(f.foreground), borrowed(f.background)};
          else if constexpr (std::is_same_v<F, chart::FillGradient>) return BackgroundGradient{f.stops};
          else return BackgroundOther{};
        },
        *m.background);
  }
  v.series.reserve(m.series.size());
  for (const chart::ChartSeries& s : m.series) v.series.push_back(series_view(s, nullptr));
  v.groups.reserve(m.groups.size());
  for (const chart::ChartGroup& g : m.groups) v.groups.push_back(group_view(g));
  v.axes.reserve(m.axis_list.size());
  for (const chart::ChartAxis& a : m.axis_list) v.axes.push_back(axis_view(a));
  // Without a legend these three fields keep their defaults, so a hidden legend, which sets 0,
  // need not look the same as a missing one.
  if (m.legend) {
    v.legend_position = borrowed(m.legend->position);
    v.legend_present = m.legend->visible ? 1 : 0;
    v.legend_overlay = m.legend->overlay ? TriState::True : TriState::False;
  }
  v.family = m.family;
  v.date1904 = m.date1904;
  v.blanks = m.blanks;
  v.title = borrowed(m.title);
  // The category and value axes are tested one by one, as either may be missing on its own.
  if (m.axes) {
    if (m.axes->category) v.category_axis_title = borrowed(m.axes->category->title);
    if (m.axes->value) v.value_axis_title = borrowed(m.axes->value->title);
  }
  return v;
}

}  // namespace qx::geometry

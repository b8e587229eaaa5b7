// The chart model as JSON, every field under its own name (absent optionals as null, NaN as
// null), for the comparisons with other chart readers.
#pragma once

#include <string>
#include <vector>

#include "chart/model.h"
#include "json/writer.h"

namespace qx::testing {

// Writes a chart model as nested JSON through one shared writer. The public model method opens the
// outer object and hands each part to a private method, which writes one complete value and may
// call others for what it contains. A key has to be written before its value: the field overloads
// do both, while opt and list write just the value and count on a key call before them. Call model
// first and take afterwards, when each object has been closed.
class ModelJson {
 public:
  std::string take() { return w_.take(); }

  void model(const chart::ChartModel& m) {
    w_.begin_object();
    field("family", m.family);
    field("title", m.title);
    key("legend");
    opt(m.legend, [&](const chart::ChartLegend& l) { legend(l); });
    key("series");
    // The flat series list and the groups' series go through the same method, so they can be
    // compared field by field, including fields that only the group's copy fills in.
    list(m.series, [&](const chart::ChartSeries& s) { series(s); });
    key("axes");
    // An absent axes pair is a single null, while a pair lacking one axis is an object with null
    // under that axis.
    opt(m.axes, [&](const chart::ChartAxes& a) {
      w_.begin_object();
      key("category");
      opt(a.category, [&](const chart::ChartAxis& x) { axis(x); });
      key("value");
      opt(a.value, [&](const chart::ChartAxis& x) { axis(x); });
      w_.end_object();
    });
    key("groups");
    list(m.groups, [&](const chart::ChartGroup& g) { group(g); });
    key("axis_list");
    list(m.axis_list, [&](const chart::ChartAxis& a) { axis(a); });
    key("text_style");
    opt(m.text_style, [&](const chart::ChartTextStyle& s) { style(s); });
    key("title_style");
    opt(m.title_style, [&](const chart::ChartTextStyle& s) { style(s); });
    key("background");
    opt(m.background, [&](const chart::ChartFill& f) { fill(f); });
    key("plot_layout");
    opt(m.plot_layout, [&](const chart::PlotAreaLayout& p) {
      w_.begin_object();
      field("x", p.x);
      field("y", p.y);
      field("w", p.w);
      field("h", p.h);
      w_.end_object();
    });
    w_.end_object();
  }

 private:
  void key(std::string_view k) { w_.key(k); }
  // The comma operator fixes the order, key first and then value; as two function arguments they
  // could run in either order.
  void field(std::string_view k, const std::string& v) { key(k), w_.string(v); }
  void field(std::string_view k, double v) { key(k), w_.f64(v); }
  void field(std::string_view k, bool v) { key(k), w_.boolean(v); }
  // The third state needs an overload of its own: Unset becomes null, so "not stated" stays
  // distinct from an explicit false.
  void field(std::string_view k, chart::TriState v) {
    key(k);
    if (v == chart::TriState::Unset) w_.null();
    else w_.boolean(v == chart::TriState::True);
  }
  void field(std::string_view k, const std::optional<std::string>& v) {
    key(k);
    v ? w_.string(*v) : w_.null();
  }
  void field(std::string_view k, const std::optional<double>& v) {
    key(k);
    v ? w_.f64(*v) : w_.null();
  }
  // An empty vector becomes an empty array, not null, so it cannot be mistaken for an absent
  // optional.
  void field(std::string_view k, const std::vector<std::string>& v) {
    key(k);
    list(v, [&](const std::string& s) { w_.string(s); });
  }
  void field(std::string_view k, const std::vector<double>& v) {
    key(k);
    list(v, [&](double d) { w_.f64(d); });
  }
  // The callback must write exactly one value, because the key is already out and the writer
  // expects one value to follow it.
  template <class T, class F>
  void opt(const std::optional<T>& v, F each) {
    v ? each(*v) : w_.null();
  }
  // The callback runs once for each element, in the vector's order, and writes one value each
  // time.
  template <class T, class F>
  void list(const std::vector<T>& v, F each) {
    w_.begin_array();
    for (const T& x : v) each(x);
    w_.end_array();
  }

  void style(const chart::ChartTextStyle& s) {
    w_.begin_object();
    field("typeface", s.typeface);
    field("size", s.size);
    field("bold", s.bold);
    field("italic", s.italic);
    field("color", s.color);
    field("spacing", s.spacing);
    w_.end_object();
  }
  void line(const chart::ChartLine& l) {
    w_.begin_object();
    field("width", l.width);
    field("color", l.color);
    field("no_fill", l.no_fill);
    w_.end_object();
  }
  // Unlike opt, this writes the key itself, so no key call may come before it.
  void opt_line(std::string_view k, const std::optional<chart::ChartLine>& l) {
    key(k);
    opt(l, [&](const chart::ChartLine& x) { line(x); });
  }
  // A fill is a variant, so just one of the tests below matches, and "kind" tells the reader which
  // other fields to expect.
  void fill(const chart::ChartFill& f) {
    w_.begin_object();
    // The std::string is needed: a bare literal would convert to bool before it converts to a
    // string, and the kind would be written as true.
    if (std::holds_alternative<chart::FillNone>(f)) field("kind", std::string("none"));
    // The comma keeps both calls under the if without braces; a semicolon between them would write
    // the colour for other fills too, through a null pointer.
    if (auto* s = std::get_if<chart::FillSolid>(&f)) field("kind", std::string("solid")), field("color", s->color);
    if (auto* g = std::get_if<chart::FillGradient>(&f)) field("kind", std::string("gradient")), field("stops", g->stops);
    if (auto* p = std::get_if<chart::FillPattern>(&f))
      field("kind", std::string("pattern")), field("foreground", p->foreground), field("background", p->background);
    if (std::holds_alternative<chart::FillUnsupported>(f)) field("kind", std::string("unsupported"));
    w_.end_object();
  }
  void legend(const chart::ChartLegend& l) {
    w_.begin_object();
    field("position", l.position);
    key("style");
    // Without a text style of its own the legend has null here; the chart's text style is not put
    // in its place.
    opt(l.style, [&](const chart::ChartTextStyle& s) { style(s); });
    field("visible", l.visible);
    field("overlay", l.overlay);
    w_.end_object();
  }
  // Used for the two primary axes and for the full axis list, so a primary axis appears twice with
  // the same set of fields.
  void axis(const chart::ChartAxis& a) {
    w_.begin_object();
    field("id", a.id);
    field("title", a.title);
    field("category_labels", a.category_labels);
    field("minimum", a.minimum);
    field("maximum", a.maximum);
    field("kind", a.kind);
    field("position", a.position);
    field("cross_axis", a.cross_axis);
    field("crosses", a.crosses);
    field("crosses_at", a.crosses_at);
    field("cross_between", a.cross_between);
    field("major_unit", a.major_unit);
    field("minor_unit", a.minor_unit);
    field("log_base", a.log_base);
    field("reversed", a.reversed);
    field("number_format", a.number_format);
    field("major_tick_mark", a.major_tick_mark);
    field("minor_tick_mark", a.minor_tick_mark);
    field("tick_label_position", a.tick_label_position);
    field("deleted", a.deleted);
    field("major_gridlines", a.major_gridlines);
    field("minor_gridlines", a.minor_gridlines);
    opt_line("major_gridline_line", a.major_gridline_line);
    opt_line("minor_gridline_line", a.minor_gridline_line);
    key("text_style");
    opt(a.text_style, [&](const chart::ChartTextStyle& s) { style(s); });
    opt_line("line", a.line);
    w_.end_object();
  }
  // Writes bare fields without opening an object, because the settings of a whole series and those
  // of a single point share them. The caller must have an object open.
  void label_settings(const chart::ChartDataLabels& d) {
    // The member ends in an underscore because delete is a C++ keyword; the JSON key does without
    // it.
    field("delete", d.delete_);
    field("show_value", d.show_value);
    field("show_category_name", d.show_category_name);
    field("show_series_name", d.show_series_name);
    field("show_percent", d.show_percent);
    field("show_legend_key", d.show_legend_key);
    field("show_bubble_size", d.show_bubble_size);
    field("separator", d.separator);
    field("position", d.position);
    field("number_format", d.number_format);
    key("text_style");
    opt(d.text_style, [&](const chart::ChartTextStyle& s) { style(s); });
  }
  void labels(const chart::ChartDataLabels& d) {
    w_.begin_object();
    label_settings(d);
    key("points");
    // Each point has its own object with index, text, segments and settings, in the order in which
    // the model holds the points.
    list(d.points, [&](const chart::ChartPointLabel& p) {
      w_.begin_object();
      field("index", p.index);
      field("text", p.text);
      key("segments");
      list(p.segments, [&](const chart::LabelSegment& s) {
        w_.begin_object();
        // The segment's kind is reduced to a boolean: true for a field, false for any other kind.
        field("field", s.kind == chart::LabelSegment::Kind::Field);
        field("text", s.text);
        w_.end_object();
      });
      key("settings");
      w_.begin_object();
      // A point's settings have the same type as the labels around them, but calling
      // label_settings and not labels leaves out their own point list, so the output does not nest
      // further.
      label_settings(p.settings);
      w_.end_object();
      w_.end_object();
    });
    w_.end_object();
  }
  // Series and groups share this, so labels have the same key at both levels and are null where
  // none are set.
  void opt_labels(const std::optional<chart::ChartDataLabels>& d) {
    key("data_labels");
    opt(d, [&](const chart::ChartDataLabels& x) { labels(x); });
  }
  void series(const chart::ChartSeries& s) {
    w_.begin_object();
    field("idx", s.idx);
    field("order", s.order);
    field("name", s.name);
    field("categories", s.categories);
    field("values", s.values);
    field("color", s.color);
    field("categories_ref", s.categories_ref);
    field("values_ref", s.values_ref);
    field("format_code", s.format_code);
    field("axis_ids", s.axis_ids);
    key("points");
    list(s.points, [&](const chart::ChartDataPoint& p) {
      w_.begin_object();
      // The index is written as a field, so the array position need not equal it: points may be
      // sparse or out of order.
      field("idx", p.idx);
      field("explosion", p.explosion);
      field("color", p.color);
      w_.end_object();
    });
    field("grouping", s.grouping);
    key("marker");
    // For a series the marker is an object or null, unlike the plain field with the same key in a
    // group.
    opt(s.marker, [&](const chart::ChartMarker& m) {
      w_.begin_object();
      field("size", m.size);
      field("symbol", m.symbol);
      field("fill", m.fill);
      w_.end_object();
    });
    field("x_values", s.x_values);
    field("bubble_sizes", s.bubble_sizes);
    opt_labels(s.data_labels);
    opt_line("line", s.line);
    field("smooth", s.smooth);
    w_.end_object();
  }
  // The settings of the group stand beside its series and are not merged into them, so a
  // difference shows at the level where it arises.
  void group(const chart::ChartGroup& g) {
    w_.begin_object();
    field("family", g.family);
    field("grouping", g.grouping);
    field("axis_ids", g.axis_ids);
    key("series");
    list(g.series, [&](const chart::ChartSeries& s) { series(s); });
    field("overlap", g.overlap);
    field("gap_width", g.gap_width);
    field("first_slice_angle", g.first_slice_angle);
    field("hole_size", g.hole_size);
    field("scatter_style", g.scatter_style);
    field("radar_style", g.radar_style);
    field("bubble_scale", g.bubble_scale);
    field("size_represents", g.size_represents);
    field("vary_colors", g.vary_colors);
    field("labels_shown", g.labels_shown);
    field("high_low_lines", g.high_low_lines);
    field("up_down_bars", g.up_down_bars);
    field("wireframe", g.wireframe);
    field("marker", g.marker);
    opt_labels(g.data_labels);
    w_.end_object();
  }

  // The methods share this writer and its position in the output, so the order of the calls is the
  // order of the JSON, and each begin needs its matching end.
  json::Writer w_;
};

// Each call uses a new ModelJson, so no output is carried over from one model to the next.
inline std::string model_json(const chart::ChartModel& m) {
  ModelJson j;
  j.model(m);
  return j.take();
}

}  // namespace qx::testing

// The chart model: what chart layout and sheet rendering draw from, read from one chart part by
// `chart::load_chart`. It owns every text and list and never points back into the XML. Lists
// that the reader leaves out when empty are plain vectors: empty means absent. Every colour is
// "#RRGGBB" in upper case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qx::chart {

enum class TriState : uint8_t { False = 0, True = 1, Unset = 2 };

struct ChartTextStyle {
  std::optional<std::string> typeface;  // trimmed, never empty
  std::optional<double> size;           // points, above 0
  TriState bold = TriState::Unset;
  TriState italic = TriState::Unset;
  std::optional<std::string> color;
  std::optional<double> spacing;  // points
  bool operator==(const ChartTextStyle&) const = default;
};

// The fill of a shape as read. Gradient stops: 1 to 10 colours in stop order.
struct FillNone {
  bool operator==(const FillNone&) const = default;
};
struct FillSolid {
  std::string color;
  bool operator==(const FillSolid&) const = default;
};
struct FillGradient {
  std::vector<std::string> stops;
  bool operator==(const FillGradient&) const = default;
};
struct FillPattern {
  std::optional<std::string> foreground, background;
  bool operator==(const FillPattern&) const = default;
};
struct FillUnsupported {
  bool operator==(const FillUnsupported&) const = default;
};
using ChartFill = std::variant<FillNone, FillSolid, FillGradient, FillPattern, FillUnsupported>;

struct ChartLine {
  std::optional<double> width;  // EMU
  std::optional<std::string> color;
  bool no_fill = false;
  bool operator==(const ChartLine&) const = default;
};

struct ChartAxis {
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::vector<std::string> category_labels;  // filled for the primary category axis only
  std::optional<double> minimum, maximum;
  std::string kind;  // "value", "category", "date" or "series"
  std::optional<std::string> position;  // "bottom", "left", "right" or "top"
  std::optional<std::string> cross_axis;
  std::optional<std::string> crosses;  // "autoZero", "min" or "max"
  std::optional<double> crosses_at;
  std::optional<std::string> cross_between;  // "between" or "midCat"
  std::optional<double> major_unit, minor_unit;
  std::optional<double> log_base;
  bool reversed = false;
  std::optional<std::string> number_format;
  bool number_format_linked = false;  // the source data's format stands over it
  std::optional<std::string> base_time_unit, major_time_unit;  // "days", "months" or "years"
  std::optional<std::string> major_tick_mark, minor_tick_mark, tick_label_position;
  bool deleted = false;
  bool major_gridlines = false;
  bool minor_gridlines = false;
  std::optional<ChartLine> major_gridline_line, minor_gridline_line;
  std::optional<ChartTextStyle> text_style;
  std::optional<ChartLine> line;
  bool operator==(const ChartAxis&) const = default;
};

// One piece of a point label's rich text: a run's text (or a line feed between paragraphs), or
// the name of a field filled in when the label is drawn.
struct LabelSegment {
  enum class Kind : uint8_t { Text, Field };
  Kind kind = Kind::Text;
  std::string text;  // the run's text, or the field's "type"
  bool operator==(const LabelSegment&) const = default;
};

struct ChartPointLabel;

struct ChartDataLabels {
  TriState delete_ = TriState::Unset;
  TriState show_value = TriState::Unset;
  TriState show_category_name = TriState::Unset;
  TriState show_series_name = TriState::Unset;
  TriState show_percent = TriState::Unset;
  TriState show_legend_key = TriState::Unset;
  TriState show_bubble_size = TriState::Unset;
  std::optional<std::string> separator;
  std::optional<std::string> position;
  std::optional<std::string> number_format;
  std::optional<ChartTextStyle> text_style;
  std::vector<ChartPointLabel> points;  // dLbls level only, at most 4096
};

struct ChartPointLabel {
  std::optional<double> index;
  std::optional<std::string> text;
  std::vector<LabelSegment> segments;  // only when the rich text holds a field
  ChartDataLabels settings;
};

struct ChartMarker {
  std::optional<double> size;
  std::optional<std::string> symbol;  // as written
  std::optional<std::string> fill;
  bool operator==(const ChartMarker&) const = default;
};

struct ChartDataPoint {
  std::optional<double> idx;
  std::optional<double> explosion;
  std::string color;
  bool operator==(const ChartDataPoint&) const = default;
};

struct ChartSeries {
  std::optional<double> idx;
  std::optional<double> order;
  std::optional<std::string> name;
  std::vector<std::string> categories;  // "" where a point is missing
  std::vector<double> values;           // NaN where a point is missing
  std::string color;
  std::optional<std::string> categories_ref;
  std::optional<std::string> values_ref;
  std::optional<std::string> name_ref;
  std::optional<std::string> format_code;
  std::optional<std::string> categories_format;  // the format code of numeric categories
  std::vector<std::string> axis_ids;
  std::vector<ChartDataPoint> points;
  std::optional<std::string> grouping;
  std::optional<ChartMarker> marker;
  std::vector<double> x_values;
  std::vector<double> bubble_sizes;
  std::optional<ChartDataLabels> data_labels;
  std::optional<ChartLine> line;
  bool smooth = false;
};

struct ChartGroup {
  std::string family;  // one of the twelve family words
  std::optional<std::string> grouping;
  std::vector<std::string> axis_ids;  // at most 16
  std::vector<ChartSeries> series;
  std::optional<double> overlap;
  std::optional<double> gap_width;
  std::optional<double> first_slice_angle;
  std::optional<double> hole_size;
  std::optional<std::string> scatter_style;
  std::optional<std::string> radar_style;
  std::optional<double> bubble_scale;
  std::optional<std::string> size_represents;
  bool vary_colors = true;
  bool labels_shown = false;
  bool high_low_lines = false;
  bool up_down_bars = false;
  TriState wireframe = TriState::Unset;
  TriState marker = TriState::Unset;
  std::optional<ChartDataLabels> data_labels;
};

struct ChartLegend {
  std::optional<std::string> position;  // "topRight", "bottom", "left", "right" or "top"
  std::optional<ChartTextStyle> style;
  bool visible = true;
  bool overlay = false;
  bool operator==(const ChartLegend&) const = default;
};

struct ChartAxes {
  std::optional<ChartAxis> category;
  std::optional<ChartAxis> value;
  bool operator==(const ChartAxes&) const = default;
};

// The plot area's inner rectangle as fractions of the chart frame.
struct PlotAreaLayout {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PlotAreaLayout&) const = default;
};

struct ChartModel {
  std::string family;  // "bar", "column", "line", "pie" or "doughnut"
  std::optional<std::string> title;
  std::optional<ChartLegend> legend;
  std::vector<ChartSeries> series;  // name, categories, values and colour of every group's series
  std::optional<ChartAxes> axes;
  std::vector<ChartGroup> groups;    // never empty, at most 64
  std::vector<ChartAxis> axis_list;  // at most 128
  std::optional<ChartTextStyle> text_style;
  std::optional<ChartTextStyle> title_style;
  std::optional<ChartFill> background;
  std::optional<PlotAreaLayout> plot_layout;
  bool date1904 = false;  // date serials count from 1904
  std::string blanks = "gap";  // how missing points are drawn: "gap", "span" or "zero"
};

}  // namespace qx::chart

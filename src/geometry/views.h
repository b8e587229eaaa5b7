// The views chart layout reads a chart through: records built from a parsed chart model that copy
// its numbers and flags, borrow its texts and cached values (the model must outlive them) and own
// only the lists they build, with every series' and point's data-label settings resolved from the
// four levels a chart part can declare them at.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chart/model.h"
#include "geometry/style.h"

namespace qx::geometry {

// Marker symbol codes; kNoSymbol for any other text.
constexpr uint8_t kSymbolAuto = 0, kSymbolNone = 1, kSymbolCircle = 2, kSymbolDash = 3, kSymbolDiamond = 4,
                  kSymbolDot = 5, kSymbolPlus = 6, kSymbolSquare = 7, kSymbolStar = 8, kSymbolTriangle = 9,
                  kSymbolX = 10, kNoSymbol = 255;

struct LineProps {
  std::optional<double> width;  // EMU
  std::optional<std::string_view> color;
  bool no_fill = false;
};

struct LabelSettings {
  TextProps text;
  std::optional<std::string_view> separator;
  std::optional<std::string_view> position;
  std::optional<std::string_view> number_format;
  bool show_value = false;
  bool show_category_name = false;
  bool show_series_name = false;
  bool show_percent = false;
  bool show_legend_key = false;
  bool show_bubble_size = false;
};

struct MarkerView {
  std::optional<double> size;  // points
  uint8_t symbol = kNoSymbol;
};

struct PointView {
  std::optional<uint64_t> index;
  std::optional<double> value;
  std::optional<double> explosion;
  std::optional<MarkerView> marker;
  std::optional<LabelSettings> labels;
  std::optional<std::string_view> fill_color;
  std::optional<std::string_view> label_text;
  std::optional<std::span<const chart::LabelSegment>> label_runs;
};

struct SeriesView {
  std::optional<MarkerView> marker;
  std::optional<LabelSettings> labels;
  std::optional<LineProps> line;
  std::vector<PointView> points;
  std::span<const std::string> categories;
  std::span<const double> values;
  std::span<const double> x_values;
  std::span<const double> bubble_sizes;
  std::optional<std::string_view> categories_format;
  std::optional<std::string_view> name;
  std::string_view color;
  bool smooth = false;
};

enum class AxisKind : uint8_t { Category = 0, Value = 1, Date = 2, Series = 3 };

struct AxisView {
  std::optional<double> min, max, major_unit, minor_unit;
  std::optional<double> log_base, crosses_at;  // log base: 2 to 1000 when the scale is logarithmic
  std::optional<std::string_view> crosses;     // where the crossing axis meets this one: "autoZero", "min", "max"
  TextProps text_props;
  std::optional<LineProps> major_gridline_props, minor_gridline_props, line_props;
  std::optional<std::string_view> id, tick_mark_major, tick_mark_minor, cross_between, number_format, position, title;
  std::optional<std::string_view> base_time_unit, major_time_unit;
  bool number_format_linked = false;
  bool reversed = false;
  bool major_gridlines = false;
  bool minor_gridlines = false;
  bool deleted = false;
  AxisKind kind = AxisKind::Category;
};

struct GroupView {
  std::optional<double> overlap, gap_width, doughnut_hole, first_slice_angle, bubble_scale;
  std::vector<SeriesView> series;
  std::vector<std::string_view> axis_ids;
  std::optional<std::string_view> family, grouping, scatter_style, radar_style, size_represents;
  bool vary_colors = true;
  bool hi_low_lines = false;
  bool up_down_bars = false;
  bool wireframe = false;
  TriState marker = TriState::Unset;
};

struct BackgroundAbsent {};
struct BackgroundNone {};
struct BackgroundSolid {
  std::string_view color;
};
struct BackgroundPattern {
  std::optional<std::string_view> foreground, background;
};
struct BackgroundGradient {
  std::span<const std::string> stops;
};
struct BackgroundOther {};
using BackgroundFill = std::variant<BackgroundAbsent, BackgroundNone, BackgroundSolid, BackgroundPattern,
                                    BackgroundGradient, BackgroundOther>;

struct ValueLimits {
  std::optional<double> min, max;
};

struct ChartView {
  TextProps text_props, title_text_props, legend_text_props;
  std::optional<chart::PlotAreaLayout> plot_layout;
  std::optional<ValueLimits> value_axis_range;
  BackgroundFill background;
  std::vector<SeriesView> series;
  std::vector<GroupView> groups;
  std::vector<AxisView> axes;
  std::optional<std::string_view> legend_position;
  uint8_t legend_present = 0;
  TriState legend_overlay = TriState::False;
  std::string_view family;
  std::optional<std::string_view> title, category_axis_title, value_axis_title;
  bool date1904 = false;
  std::string_view blanks = "gap";  // missing points: "gap", "span" or "zero"
};

uint8_t marker_symbol_code(std::optional<std::string_view> symbol);
AxisView axis_view(const chart::ChartAxis& axis);
// `group` is the group's data-label settings; chart-level series pass none.
SeriesView series_view(const chart::ChartSeries& series, const chart::ChartDataLabels* group);
// The four levels in precedence order, each optional.
std::optional<LabelSettings> resolve_label_settings(const chart::ChartDataLabels* series_point,
                                                    const chart::ChartDataLabels* series,
                                                    const chart::ChartDataLabels* group_point,
                                                    const chart::ChartDataLabels* group);
GroupView group_view(const chart::ChartGroup& group);
ChartView chart_view(const chart::ChartModel& model);

}  // namespace qx::geometry

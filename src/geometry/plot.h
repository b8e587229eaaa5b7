// What the parts of chart layout share below the frame: the record of one chart group prepared
// for drawing, the plot rectangle and box, and the drawing steps each family calls. Every step
// pushes through the chart's sink, never fails, and does nothing more once the sink refuses.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/ops.h"
#include "geometry/points.h"
#include "geometry/style.h"
#include "geometry/views.h"

namespace qx::geometry {

struct AxisScale;
struct TextStyle;

// Where the points of the groups on one category axis sit: one slot per point, or, on a date
// axis over dates (`timed`), one per day, month or year from the axis minimum to its maximum;
// and the number format that writes numeric categories as dates.
struct CategoryPlan {
  static constexpr uint64_t kNoSlot = UINT64_MAX;
  enum class Unit : uint8_t { Days, Months, Years };

  uint64_t slots = 0;
  bool timed = false;
  std::vector<uint64_t> slot_of;  // timed: each point's slot, kNoSlot outside the bounds
  std::vector<double> dates;      // the points' categories as numbers, when every one is a number
  std::optional<std::string> date_code;
  bool date1904 = false;
  Unit unit = Unit::Days, major = Unit::Days;
  int64_t first = 0;  // timed: the serial day of slot 0
  std::optional<double> major_unit;
};

struct PlotGroup {
  TextProps chart_props;
  std::optional<ValueLimits> fallback_limits;  // read by the value scale without a value axis
  std::string_view family;
  std::vector<PointLookup> lookups;
  const TextStyle* chart_style = nullptr;
  std::optional<std::string_view> category_axis_title, value_axis_title;
  const GroupView* group = nullptr;
  const AxisView* value_axis = nullptr;
  const AxisView* x_axis = nullptr;
  const AxisView* category_axis = nullptr;
  // The groups drawn on the same axes, this one among them, in group order: they share the value
  // scale and the category slots, and the first of them draws the axes and category labels.
  std::vector<const PlotGroup*> peers;
  std::string_view blanks = "gap";  // how missing points are drawn: "gap", "span" or "zero"
  bool draws_axes = true;
  bool secondary = false;  // on a second value axis, labelled right of the plot
  // The value axis meets the category axis at its far end (a reversed category axis, or one
  // crossed at its last category), and is labelled there: right of columns, above bars.
  bool value_far = false;
  std::shared_ptr<const CategoryPlan> categories;
};

// The data area inside the axis-label margins, with the left margin reserved for value labels.
struct PlotRect {
  double x = 0, y = 0, width = 0, height = 0, left_margin = 0;
};
// The area left after title and legend, before the label margins.
struct PlotBox {
  double x = 0, y = 0, width = 0, height = 0;
};

struct LabelMargins {
  double left = 14.1, top = 4.6, right = 4.6, bottom = 14.1, overhang = 0;
  double secondary = 0;  // the labels of a second value axis, right of the plot
};

struct LegendEntry {
  std::string label;
  std::string colour;
};

// Bar widths along the category axis.
struct BarLayout {
  double band = 0, bar = 0, first_offset = 0, series_step = 0;
};

// Axis binding of chart groups.
std::pair<const AxisView*, const AxisView*> group_value_axes(const ChartView& chart, const GroupView& group);
const AxisView* group_category_axis(std::span<const AxisView> axes, std::span<const std::string_view> ids);

enum class Stacking : uint8_t { None, Stacked, Percent };
Stacking stacking(const PlotGroup& group);
BarLayout bar_layout(const PlotGroup& group, uint64_t categories, double length);
// The (start, end) value of each series at point j: from 0 to its value, or, stacked, from the
// running total below it; bars stack their positive and negative values apart, and a percent
// stack divides by the category's total of absolute values.
void stack_extents(const PlotGroup& group, uint64_t j, std::vector<std::pair<double, double>>& out);
double category_total(std::span<const PointLookup> lookups, uint64_t j);
// The category totals of points 0 to n - 1, for families that label point by point within each series.
std::vector<double> category_totals(std::span<const PointLookup> lookups, uint64_t n);

// The group's point count: its longest series list.
uint64_t point_count(const PlotGroup& group);

// Gives the groups their peers and the category plans they share.
void bind_axes(std::vector<PlotGroup>& groups, bool date1904);
// The slots along the group's category axis, and the slot of point i (none when it lies outside
// the axis bounds), before any reversal.
uint64_t category_slots(const PlotGroup& group);
std::optional<uint64_t> category_slot(const PlotGroup& group, uint64_t i);
// The x of a slot along the plot width, after any reversal: its centre, or its edge on a value
// axis crossing at "midCat"; and of point i, none outside the axis bounds.
double slot_x(const PlotGroup& group, const PlotRect& plot, uint64_t slot);
std::optional<double> category_x(const PlotGroup& group, const PlotRect& plot, uint64_t i);
// The label of category i: its text, or its date in the axis's date format.
std::string category_label(const PlotGroup& group, uint64_t i);
// The labels of an axis of dates whose slots are `slot_length` px apart, as (slot, text) pairs:
// one every major unit a date axis gives, else spaced so that neighbours do not meet (labels
// stacked `across` the axis, on horizontal bars, take a line each). None when every category is
// labelled in its own slot.
struct SpacedLabels {
  std::vector<std::pair<uint64_t, std::string>> labels;
  uint64_t spacing = 1;  // slots from one label to the next
};
std::optional<SpacedLabels> spaced_labels(const PlotGroup& group, double slot_length, const TextStyle& style,
                                          bool across);
// Whether the category order runs backwards: a reversed category axis differs from "bar".
bool reversed_order(const PlotGroup& group);
// False when the group's category axis is deleted: its labels are then not drawn.
bool category_labels_shown(const PlotGroup& group);
// Whether this group draws the category labels of its axes: shown, and not left to another group.
bool draws_category_labels(const PlotGroup& group);
// The category axis's texts over the chart's.
TextStyle category_text_style(const PlotGroup& group);
// The value axis's texts over the chart's.
TextStyle value_text_style(const PlotGroup& group);

LabelMargins measure_axis_labels(const PlotGroup* group, double frame_width);
std::vector<LegendEntry> legend_entries(const ChartView& chart, PointBudget& budget);

void layout_plot_area(ChartOpSink& sink, const PlotGroup& group, const PlotRect& plot, const PlotBox& box);
void layout_line_chart(ChartOpSink& sink, const PlotGroup& group, const PlotRect& plot);
void layout_bars(ChartOpSink& sink, const PlotGroup& group, const PlotRect& plot);
void layout_area(ChartOpSink& sink, const PlotGroup& group, const PlotRect& plot);
void layout_scatter(ChartOpSink& sink, const PlotGroup& group, const PlotRect& plot);
void layout_bubble(ChartOpSink& sink, const PlotGroup& group, const PlotRect& plot);
void layout_pie(ChartOpSink& sink, const PlotGroup& group, const PlotBox& box, bool doughnut);
void layout_radar(ChartOpSink& sink, const PlotGroup& group, const PlotRect& plot, const PlotBox& box);
void layout_stock(ChartOpSink& sink, const PlotGroup& group, const PlotRect& plot);
void layout_surface(ChartOpSink& sink, const PlotGroup& group, const PlotRect& plot);

// Axis furniture.
void draw_value_axis(ChartOpSink& sink, const PlotGroup& group, const PlotRect& plot);
void draw_category_labels(ChartOpSink& sink, const PlotGroup& group, const PlotRect& plot);
void draw_x_value_axis(ChartOpSink& sink, const PlotGroup& group, const PlotRect& plot, const AxisScale& x_scale);
// The value at which the category axis crosses the value axis: where its crossing says, else 0,
// within the scale.
double category_crossing(const PlotGroup& group, const AxisScale& scale);
// The tick label of t on an axis: its number format when that gives a text, else the plain number.
std::string tick_label(double t, const AxisView* axis);

// Data labels.
void push_data_label(ChartOpSink& sink, const PlotGroup& group, const PointLookup& lookup, uint64_t palette_index,
                     uint64_t point, double x, double y, double box_width, double total, bool centred);
void push_point_label(ChartOpSink& sink, const PlotGroup& group, const PointLookup& lookup, uint64_t palette_index,
                      uint64_t point, double x, double y, double marker_size, double total);
// The position text of the label settings that govern the point (its own, else its series').
std::optional<std::string_view> label_position(const PointLookup& lookup, uint64_t point);

// Data labels held back until the shapes of their group are drawn, so that no later bar, slice,
// area or line covers them; only points that carry a label are kept.
class LabelQueue {
 public:
  LabelQueue(ChartOpSink& sink, const PlotGroup& group) : sink_(sink), group_(group) {}
  void data(const PointLookup& lookup, uint64_t palette_index, uint64_t point, double x, double y, double box_width,
            double total, bool centred);
  void beside_marker(const PointLookup& lookup, uint64_t palette_index, uint64_t point, double x, double y,
                     double marker_size, double total);
  void flush();

 private:
  struct Held {
    const PointLookup* lookup;
    uint64_t palette_index, point;
    double x, y, width, total;  // width: the box, or the marker size beside a marker
    bool centred, marker;
  };
  ChartOpSink& sink_;
  const PlotGroup& group_;
  std::vector<Held> held_;
};

// Series marks.
void push_line(ChartOpSink& sink, double x1, double y1, double x2, double y2, std::string_view colour, double width);
void push_marker(ChartOpSink& sink, uint8_t symbol, double x, double y, double size, std::string_view colour);
// The marker of point i of the series at position j; returns the room it leaves its label: its
// size, or 0 without a marker.
double push_point_marker(ChartOpSink& sink, const PointLookup& lookup, uint64_t i, uint64_t j, double x, double y);
void push_path(ChartOpSink& sink, const PlotBox& bounds, PathCommands commands, std::string_view fill,
               std::optional<std::pair<std::string, double>> stroke);
PathCommands arc_points(double cx, double cy, double radius, double hole, double start, double end);
PathCommands polygon_path(double cx, double cy, double radius, uint64_t n, double start);
PathCommands cross_path(double cx, double cy, double scale, double angle);

struct RadarContext {
  double radius = 0;
  const AxisScale* scale = nullptr;
  const PlotGroup* group = nullptr;
  uint64_t spokes = 0;
  double cx = 0, cy = 0;
};
std::vector<std::pair<double, double>> radar_ring_points(const RadarContext& radar, double value);
std::vector<std::pair<double, double>> radar_series_points(const RadarContext& radar, const PointLookup& lookup);

}  // namespace qx::geometry

// Axis scales and ticks: the range and major step of a group's value axis and of a scatter or
// bubble group's x axis, their tick values, and the mapping of values to positions. A scale is
// linear or, where its axis says so, logarithmic; nothing here fails.
#pragma once

#include <optional>
#include <vector>

namespace qx::geometry {

struct PlotGroup;
struct PlotRect;

struct AxisScale {
  double min = 0, max = 1, step = 1;
  bool reversed = false;
  double log_base = 0;  // above 1 on a logarithmic scale: ticks then grow by this factor
};

AxisScale value_scale(const PlotGroup& group);
AxisScale x_value_scale(const PlotGroup& group, double length);
// At least two values, increasing, at most 64.
std::vector<double> tick_values(const AxisScale& scale, std::optional<double> major_unit);
// (v - min) / (max - min), non-finite to 0, clamped to [0, 1], then 1 - t on a reversed scale.
double axis_fraction(const AxisScale& scale, double v);
double map_horizontal(const AxisScale& scale, double start, double length, double v);
double map_vertical(const AxisScale& scale, double start, double length, double v);
double map_to_rect(const AxisScale& scale, const PlotRect& rect, bool horizontal, double v);

}  // namespace qx::geometry

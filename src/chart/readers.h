// The element readers of the chart loader: axes and lines, data labels, chart groups and their
// series. Each reads what it finds and leaves the rest absent; the chart's budget bounds what a
// hostile part can make them allocate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chart/element.h"
#include "chart/model.h"

namespace qx::chart {

// What one chart may read in all: series over every group, and point entries (cached points,
// gaps of the dense lists, data points, point labels and the colours vary-colours adds).
struct ChartBudget {
  uint64_t series = 1024;
  uint64_t points = 200000;
  uint64_t ordinal = 0;  // series read so far in the chart: the next one's default colour
};

ChartAxis read_axis(const ChartElement& axis);
std::optional<ChartLine> read_line(const ChartElement* shape_properties);

std::optional<ChartDataLabels> read_data_labels(const ChartElement* labels, uint64_t& points_left);
ChartDataLabels read_label_settings(const ChartElement& element);
std::optional<ChartPointLabel> read_point_label(const ChartElement& label, uint64_t& reads);

// Every "3DChart" in the name read as "Chart".
std::string fold_3d_name(std::string_view local);
// The family word of a chart-type element, or none when the element is not one.
std::optional<std::string> chart_family(const ChartElement& element);
bool read_vary_colors(const ChartElement& group);
bool varies_colors_by_point(const ChartElement& group);
std::string default_series_color(uint64_t index);
ChartGroup read_chart_group(const ChartElement& group, ChartBudget& budget);

// The series of one chart-type element, as many as `budget.series` allows; lowers the points.
std::vector<ChartSeries> read_series_data(const ChartElement& group, const std::vector<std::string>& axis_ids,
                                          const std::optional<std::string>& grouping, bool vary_by_point,
                                          ChartBudget& budget);
std::vector<double> read_number_source(const ChartElement* source, uint64_t& points_left);
// The name, categories, values and colour of every series of every group, in order.
std::vector<ChartSeries> flatten_series(const std::vector<ChartGroup>& groups);

}  // namespace qx::chart

// The chart loader: a chart part's bytes and the workbook's theme colours into the chart model
// that chart layout and sheet rendering draw from, or nothing when the part holds no chart this
// reader can draw (malformed XML, over the element budget, a 3-D chart, no plot area or no
// chart-type element in it). No error leaves this entry.
#pragma once

#include <optional>
#include <string_view>

#include "chart/model.h"

namespace qx {
struct Theme;
}

namespace qx::chart {

struct ChartElement;

std::optional<ChartModel> load_chart(std::string_view bytes, const Theme& theme);

// The model of a chart space's element tree (its root normally chartSpace).
std::optional<ChartModel> parse_chart_space(const ChartElement& root);

}  // namespace qx::chart

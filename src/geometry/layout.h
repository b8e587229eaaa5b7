// Chart layout: one chart laid out in its frame on the sheet image as drawing operations — the
// background, the title band, the legend, the plot rectangle left after the axis-label margins,
// and each chart group's axes, series and data labels — converted into display items as they
// are pushed. Layout never fails: after the call the scene's state says whether the chart was
// drawn (Running), had an operation refused (Refused), or spent the render's budget or memory.
#pragma once

#include "geometry/ops.h"
#include "geometry/views.h"

namespace qx::geometry {

struct FrameRect {
  double x = 0, y = 0, width = 0, height = 0;
};

void layout_chart(const ChartView& chart, FrameRect frame, ChartScene& scene);

}  // namespace qx::geometry

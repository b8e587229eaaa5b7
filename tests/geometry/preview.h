// Test-only views of a laid-out chart: its operations as JSON, and an SVG of its display items
// with every text drawn as the embedded face's glyph outlines, placed, fitted and cut to its box
// as sheet rendering paints text, so that a person can look at a chart before rendering exists.
#pragma once

#include <string>
#include <vector>

#include "geometry/layout.h"

namespace qx::testing {

struct LaidOutChart {
  geometry::FrameRect frame;
  geometry::SceneState state = geometry::SceneState::Running;
  uint64_t budget_left = 0;
  std::vector<geometry::ChartDrawOp> ops;
  std::vector<geometry::DisplayItem> items;
};

// Lays the chart out alone in a render of `budget` operations, clipped to its frame.
LaidOutChart lay_out(const geometry::ChartView& view, geometry::FrameRect frame, uint64_t budget = 65536);

std::string ops_json(const std::vector<geometry::ChartDrawOp>& ops);
std::string chart_svg(const LaidOutChart& chart);

}  // namespace qx::testing

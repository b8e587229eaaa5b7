// The drawing of one sheet view: display items in paint order (the item types chart layout
// converts its operations into), the view's pixel size, and the indexes that tie pixels back
// to rows, columns, hyperlinks and charts. Built by the sheet builder, appended to by chart
// drawing, scaled, then painted by the rasteriser; it lives for one render.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geometry/ops.h"

namespace qx::render {

using geometry::DisplayItem;
using geometry::FillRect;
using geometry::PathCommand;
using geometry::PathItem;
using geometry::PathVerb;
using geometry::RectF;
using geometry::SharedText;
using geometry::StrokeLine;
using geometry::TextItem;
using geometry::shared_text;

struct LinkRegion {
  std::optional<std::string> external_target, location, tooltip;
  uint32_t first_row = 0, first_column = 0, last_row = 0, last_column = 0;
};

struct ChartRegion {
  std::string label;
  std::string description;
  RectF rect, clip;
  bool placeholder = false;
  bool anchored = false;
};

struct DisplayList {
  std::vector<DisplayItem> items;
  std::vector<float> row_lines, column_lines;
  std::optional<std::vector<uint32_t>> row_indexes, column_indexes;
  uint32_t first_row = 0, first_column = 0;
  std::vector<LinkRegion> link_regions;
  std::vector<ChartRegion> chart_regions;
  float width = 0, height = 0;
};

// Why drawing a sheet's charts failed. The first five become placeholders inside chart
// drawing; only the last two end a build.
struct DisplayListError {
  enum class Kind : uint8_t {
    ChartSourceUnavailable,
    ChartPartMissing,
    ChartParseFailed,
    UnsupportedChartFamily,
    UnsupportedChartFeature,
    ChartOpBudgetExceeded,
    DisplayListAllocationFailed,
  };
  Kind kind = Kind::DisplayListAllocationFailed;
  std::string part;
  std::string detail;  // the family or the feature
  uint64_t max = 0;

  static DisplayListError budget_exceeded(uint64_t max) { return {Kind::ChartOpBudgetExceeded, {}, {}, max}; }
  static DisplayListError allocation_failed() { return {Kind::DisplayListAllocationFailed, {}, {}, 0}; }
};

std::string message(const DisplayListError& e);

}  // namespace qx::render

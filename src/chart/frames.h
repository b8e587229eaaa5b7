// Chart frames: the charts a sheet places through its drawing parts, each with the anchor that
// places it and the formula references of its chart part. Read once, when a workbook opens; one
// unreadable drawing or chart part never fails the open, it is listed instead.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "model/chart.h"
#include "opc/entries.h"
#include "opc/error.h"

namespace qx {
namespace tree {
struct XmlNode;
struct XmlTree;
}  // namespace tree

namespace chart {

// The chart an anchor holds: none (a picture, a shape), one without a relationship id, or the id.
struct NoChart {
  bool operator==(const NoChart&) const = default;
};
struct UnresolvableChart {
  bool operator==(const UnresolvableChart&) const = default;
};
using ChartLink = std::variant<NoChart, UnresolvableChart, std::string>;

struct DrawingAnchor {
  ChartLink chart;
  ChartAnchor anchor;
  const tree::XmlNode* element = nullptr;  // the anchor element in the parsed drawing
  bool operator==(const DrawingAnchor& o) const { return chart == o.chart && anchor == o.anchor; }
};

// The frames of a worksheet or chart sheet part, in order. Appends to `unreadable_parts` every
// drawing or chart part that exists but gives no frame. Fails only when a relationships part does
// not parse, or with TooManyCharts past 4,096 frames on the sheet.
Result<std::vector<ChartFrame>, PackageError> read_sheet_drawings(std::span<const PackageEntry> entries,
                                                                  std::string_view sheet_part,
                                                                  std::vector<std::string>& unreadable_parts);

// The anchors directly under a spreadsheetDrawing "wsDr" root, in order; none under any other
// root. The first malformed anchor fails the read, and so does a 4,097th anchor.
Result<std::vector<DrawingAnchor>, PackageError> read_drawing_anchors(const tree::XmlTree& drawing);

// One twoCellAnchor, oneCellAnchor or absoluteAnchor (by local name; the caller checked the
// namespace). Every failure is Malformed.
Result<ChartAnchor, PackageError> read_anchor(const tree::XmlNode& element);

// The first chart-namespace "chart" element at or below the anchor, down to 64 levels.
ChartLink anchor_chart_link(const tree::XmlNode& anchor);

}  // namespace chart
}  // namespace qx

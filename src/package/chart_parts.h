// What the part graph needs of chart parts and drawings: anchors, chart references per anchor,
// and which chart parts depend on which sheet cells.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "opc/entries.h"
#include "opc/error.h"
#include "package/part_graph.h"

namespace qx::chart {

inline constexpr std::string_view kChartNs = "http://schemas.openxmlformats.org/drawingml/2006/chart";

// A twoCellAnchor, oneCellAnchor or absoluteAnchor of the (transitional) spreadsheet-drawing namespace.
bool is_anchor_element(const tree::XmlNode& node);

// The chart references at or below `node`; saturates at the largest value when the tree goes
// more than 64 levels deeper.
uint64_t count_chart_elements(const tree::XmlNode& node);

struct ChartPartRecord {
  std::string part;
  std::optional<std::string> owning_sheet;  // the one sheet whose single frame names the part
  bool read_references = false;
};

// The chart parts whose reach the part graph must record, in package order.
Result<std::vector<ChartPartRecord>, PackageError> inventory_chart_part(std::span<const PackageEntry> entries,
                                                                       const package::PartContentTypes& content_types,
                                                                       std::span<const Sheet> sheets);

// The anchors of one chart part, or none when its reach is unknown.
Result<std::optional<std::vector<package::SheetAnchor>>, PackageError> inventory_drawing_part(
    std::string_view bytes, std::optional<std::string_view> sheet);

// What a parsed chart part's formula references reach. Tracking them needs the chart reader:
// until it exists this answers "untracked" for every chart, so each chart part that frames use
// is listed and keeps unknown reach.
struct ChartReach {
  // Every reference that needs a check is empty, "#REF!", or one row or column of at most
  // 65,536 cells, and the chart holds no untracked content.
  bool references_settled = false;
  // One anchor per reference (its sheet, or `sheet` when it names none, and its bottom-right
  // cell); none when any reference cannot be read.
  std::optional<std::vector<package::SheetAnchor>> anchors;
};
Result<ChartReach, PackageError> chart_reference_reach(const tree::XmlNode& root, std::optional<std::string_view> sheet);

}  // namespace qx::chart

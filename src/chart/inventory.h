// The chart side of the package inventory: which chart parts no frame tracks or whose caches a
// save could not regenerate, which cell areas such a chart reads, how many charts a drawing
// anchor holds; and the content tests chart parts share (untracked content, 3-D charts).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/addr.h"
#include "opc/entries.h"
#include "opc/error.h"
#include "package/part_graph.h"

namespace qx::chart {

// A twoCellAnchor, oneCellAnchor or absoluteAnchor of the (transitional) spreadsheet-drawing namespace.
bool is_anchor_element(const tree::XmlNode& node);

// The chart references at or below `node`; saturates at the largest value when the tree goes
// more than 64 levels deeper.
uint64_t count_chart_elements(const tree::XmlNode& node);

struct ChartPartEntry {
  std::string part;                       // as the package names it
  std::optional<std::string> host_sheet;  // the sheet of the one frame that holds it, when only one does
  bool framed = false;
  bool operator==(const ChartPartEntry&) const = default;
};

// The chart parts, in package order, that no frame holds or whose content a save cannot keep
// current. A framed chart whose references are all tracked and whose caches can all be
// regenerated is left out. Fails only when a framed chart part does not parse or its references
// cannot be collected.
Result<std::vector<ChartPartEntry>, PackageError> inventory_chart_part(std::span<const PackageEntry> entries,
                                                                       const package::PartContentTypes& content_types,
                                                                       std::span<const Sheet> sheets);

struct ChartArea {
  std::string sheet;  // as written in the reference, or the default sheet
  CellRange range;
  bool operator==(const ChartArea&) const = default;
};

// The cell areas a chart part's references read, in document order; none when the chart is
// untrackable (invalid names, untracked content, a reference that is no single area, or one
// without a sheet when no default is given).
Result<std::optional<std::vector<ChartArea>>, PackageError> chart_source_areas(
    std::string_view bytes, std::optional<std::string_view> default_sheet);

// Content this system does not track: a root other than chartSpace, nesting past 64 levels,
// chartex elements, "sqref", pivot sources, external data, or formulas outside the chart namespace.
bool has_untracked_content(const tree::XmlNode& element, uint32_t depth = 0);

// An element whose local name ends in "3DChart", down to 64 levels below `depth` 0.
bool holds_3d_chart(const tree::XmlNode& element, uint32_t depth = 0);

}  // namespace qx::chart

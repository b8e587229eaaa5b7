// The part graph of a package: pivot caches and tables with the sheet areas they read or
// cover, chart parts, and the conservative graph of a package the checks refuse.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "opc/entries.h"
#include "opc/error.h"
#include "package/part_graph.h"

namespace qx {
struct WorkbookModel;
}

namespace qx::package {

Result<std::vector<PartDependency>, PackageError> inventory_part_graph(std::span<const PackageEntry> entries,
                                                                       const PartContentTypes& content_types,
                                                                       const WorkbookModel& model,
                                                                       std::span<const std::string> sheet_part_paths,
                                                                       std::span<const std::string> untracked_parts);

struct PivotPart {
  const PackageEntry* entry = nullptr;
  std::optional<std::string> kind;  // the root element's local name
};
std::vector<PivotPart> collect_pivot_parts(std::span<const PackageEntry> entries, const PartContentTypes& content_types);

// The anchors of the rangeSet children of a rangeSets element; none when one is not a usable area.
std::optional<std::vector<SheetAnchor>> collect_range_sets(std::span<const tree::XmlNode> children);

// The SpreadsheetML attribute `name` as a trimmed unsigned 32-bit decimal, 0 when absent; none
// when repeated or unreadable.
std::optional<uint32_t> unsigned_attribute(std::span<const tree::XmlAttribute> attrs, std::string_view name);

bool contains_alternate_content(const tree::XmlNode& node);
bool mentions_dependent_content_type(const tree::XmlNode& node);

}  // namespace qx::package

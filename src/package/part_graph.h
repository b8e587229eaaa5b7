// The part graph: which kept parts (pivot parts, charts) depend on which sheet cells, the
// relationships it follows, and the checks a package must pass before the graph is built in detail.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/addr.h"
#include "opc/entries.h"

namespace qx {

struct Sheet;

namespace tree {
struct XmlNode;
struct XmlAttribute;
}  // namespace tree

namespace package {

inline constexpr std::string_view kPackageRelationshipsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kRelationshipIdNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kSpreadsheetDrawingNs =
    "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";

inline constexpr std::string_view kDrawingRelationshipTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/drawing"};
inline constexpr std::string_view kChartRelationshipTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/chart"};
inline constexpr std::string_view kPivotTableRelationshipTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/pivotTable",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/pivotTable"};
inline constexpr std::string_view kPivotCacheRecordsRelationshipTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/pivotCacheRecords",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/pivotCacheRecords"};

inline constexpr std::string_view kPivotContentTypes[] = {
    "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotTable+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheRecords+xml"};
inline constexpr std::string_view kChartContentTypes[] = {"application/vnd.openxmlformats-officedocument.drawingml.chart+xml",
                                                         "application/vnd.ms-office.chartex+xml"};

// Pairs of part key and declared content type.
using PartContentTypes = std::vector<std::pair<std::string, std::string>>;

struct Relationship {
  std::string id;
  std::string type;  // empty without a Type attribute
  std::string target;

  bool operator==(const Relationship&) const = default;
};

struct SheetAnchor {
  std::string sheet;
  CellRef cell;  // bottom-right cell covered on that sheet; no "$" flags

  bool operator==(const SheetAnchor&) const = default;
};

struct PartDependency {
  std::string part;
  std::optional<std::vector<SheetAnchor>> anchors;  // absent: unknown reach

  bool operator==(const PartDependency&) const = default;
};

// The internal relationships of `part_name`, targets resolved to part keys; empty when its
// relationships part is missing or unreadable.
std::vector<Relationship> read_part_relationships(std::span<const PackageEntry> entries, std::string_view part_name);
// The Relationship elements among `nodes` (not below them), targets as written.
std::vector<Relationship> collect_relationships(std::span<const tree::XmlNode> nodes);
std::vector<std::string> filter_relationships(std::vector<Relationship> relationships,
                                              std::span<const std::string_view> types);
std::optional<Relationship> take_matching_relationships(std::span<const Relationship> relationships,
                                                        std::string_view id, std::span<const std::string_view> types);
// The drawing targets of every named part, in order.
std::vector<std::string> collect_related_parts(std::span<const std::string> part_names,
                                               std::span<const PackageEntry> entries);
// The anchors are kept only when each names exactly one sheet (ASCII case ignored).
PartDependency make_part_dependency(std::string part, std::optional<std::vector<SheetAnchor>> anchors,
                                    std::span<const Sheet> sheets);

bool part_graph_checks_pass(std::span<const PackageEntry> entries, const PartContentTypes& content_types,
                            std::span<const std::string> sheet_part_paths);
bool attribute_is_unambiguous(std::span<const tree::XmlAttribute> attrs, std::span<const std::string_view> namespaces,
                              std::string_view name);
uint64_t count_sheet_elements(const tree::XmlNode& node);
bool is_pivot_part(std::string_view part_name, const PartContentTypes& content_types);

}  // namespace package
}  // namespace qx

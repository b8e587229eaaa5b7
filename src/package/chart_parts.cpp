/*
 * Decides which chart parts of a package the part graph must list, and what is known of each.
 * inventory_chart_part picks out the entries that are charts, joins them by path with the sheets'
 * chart frames and parses those that a frame uses; inventory_drawing_part gives the anchors of a
 * single part. Both check the parsed names first and then ask chart_reference_reach.
 */
#include "package/chart_parts.h"

#include <limits>
#include <unordered_map>

#include "base/text.h"
#include "model/workbook.h"
#include "package/paths.h"
#include "package/query.h"
#include "package/tree.h"
#include "xml/text.h"

namespace qx::chart {

namespace {

constexpr uint64_t kTooMany = std::numeric_limits<uint64_t>::max();

// The sum would wrap exactly when a exceeds kTooMany - b, so this is tested before adding. A count
// that has reached kTooMany stays there.
uint64_t add_saturating(uint64_t a, uint64_t b) { return a > kTooMany - b ? kTooMany : a + b; }

uint64_t count_at(const tree::XmlNode& node, uint32_t level) {
  // The node given to count_chart_elements is level 0, so level 64 is still counted, and an
  // element at level 65 turns the whole total into kTooMany. This also bounds the recursion.
  if (level > 64) return kTooMany;
  uint64_t n = 0;
  if (node.ns && *node.ns == kChartNs && xml::local_name(node.name) == "chart") {
    uint64_t ids = 0;
    for (const tree::XmlAttribute& a : node.attributes)
      if (a.ns && *a.ns == package::kRelationshipIdNs && xml::local_name(a.name) == "id") ++ids;
    // A chart element without a relationship id counts as one, and one with two ids as two.
    n = std::max<uint64_t>(ids, 1);
  }
  for (const tree::XmlNode& c : node.children)
    if (c.is_element()) n = add_saturating(n, count_at(c, level + 1));
  return n;
}

std::string_view without_leading_slashes(std::string_view s) {
  size_t start = s.find_first_not_of('/');
  return start == std::string_view::npos ? std::string_view() : s.substr(start);
}

bool is_chart_part(const PackageEntry& e, const package::PartContentTypes& content_types) {
  std::string key = package::part_key(e.name);
  if (key.starts_with("xl/charts/chart") && key.ends_with(".xml") && key.find("/_rels/") == std::string::npos)
    return true;
  for (const auto& [k, type] : content_types) {
    if (k != key) continue;
    for (std::string_view chart : package::kChartContentTypes)
      if (text::ascii_iequals(type, chart)) return true;
  }
  return false;
}

}  // namespace

bool is_anchor_element(const tree::XmlNode& node) {
  if (!node.is_element() || !node.ns || *node.ns != package::kSpreadsheetDrawingNs) return false;
  std::string_view l = xml::local_name(node.name);
  return l == "twoCellAnchor" || l == "oneCellAnchor" || l == "absoluteAnchor";
}

uint64_t count_chart_elements(const tree::XmlNode& node) { return node.is_element() ? count_at(node, 0) : 0; }

Result<ChartReach, PackageError> chart_reference_reach(const tree::XmlNode&, std::optional<std::string_view>) {
  return ChartReach{};
}

Result<std::vector<ChartPartRecord>, PackageError> inventory_chart_part(std::span<const PackageEntry> entries,
                                                                       const package::PartContentTypes& content_types,
                                                                       std::span<const Sheet> sheets) {
  struct Framed {
    size_t frames = 0;
    std::string_view sheet;
  };
  // Keys and sheet names are views into `sheets`, which outlives the map. `sheet` is that of the
  // last frame seen, so it can name an owner only while `frames` is 1.
  std::unordered_map<std::string_view, Framed> framed;
  for (const Sheet& s : sheets)
    for (const ChartFrame& f : s.chart_frames) {
      Framed& x = framed[without_leading_slashes(f.part)];
      ++x.frames;
      x.sheet = s.name;
    }
  std::vector<ChartPartRecord> out;
  for (const PackageEntry& e : entries) {
    if (!is_chart_part(e, content_types)) continue;
    auto it = framed.find(without_leading_slashes(e.name));
    if (it == framed.end()) {
      // Listed without being parsed, so malformed XML in a chart that no frame uses cannot fail
      // the inventory.
      out.push_back({e.name, std::nullopt, false});
      continue;
    }
    tree::XmlTree parsed = QX_TRY(tree::parse_part(e.data));
    // Invalid names skip the reach and the part is listed as unsettled, whereas a parse error
    // above ends the inventory.
    if (tree::names_are_valid(parsed.root)) {
      ChartReach reach = QX_TRY(chart_reference_reach(parsed.root, std::nullopt));
      if (reach.references_settled) continue;
    }
    std::optional<std::string> owner;
    // Two frames leave the part without an owner, even when both are on the same sheet.
    if (it->second.frames == 1) owner = std::string(it->second.sheet);
    out.push_back({e.name, std::move(owner), true});
  }
  return out;
}

Result<std::optional<std::vector<package::SheetAnchor>>, PackageError> inventory_drawing_part(
    std::string_view bytes, std::optional<std::string_view> sheet) {
  tree::XmlTree parsed = QX_TRY(tree::parse_part(bytes));
  if (!tree::names_are_valid(parsed.root)) return std::optional<std::vector<package::SheetAnchor>>();
  ChartReach reach = QX_TRY(chart_reference_reach(parsed.root, sheet));
  return std::move(reach.anchors);
}

}  // namespace qx::chart

/*
 * Decides which chart parts of a package a save could not keep current, and which cells a chart
 * reads. inventory_chart_part matches package entries with the frames recorded on the sheets, then
 * parses each framed part and tests its content and caches; chart_source_areas applies the same
 * content test to a single part before listing its areas. The tree walks are recursive and stop at
 * kMaxChartDepth, each with its own answer for a tree that goes deeper.
 */
#include "chart/inventory.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "base/text.h"
#include "chart/refs.h"
#include "model/workbook.h"
#include "opc/caps.h"
#include "package/paths.h"
#include "tree/query.h"
#include "tree/tree.h"
#include "read/theme.h"
#include "xml/text.h"

namespace qx::chart {

namespace {

constexpr std::string_view kChartexNs = "http://schemas.microsoft.com/office/drawing/2014/chartex";
// The most cells one cache of a saved chart may cover.
constexpr uint64_t kMaxCachePoints = 65536;

// Stands for a tree too deep to count. As the largest value it survives later additions, so one
// branch that is too deep decides the total.
constexpr uint64_t kTooMany = std::numeric_limits<uint64_t>::max();

// Compares before adding, because the unsigned sum itself would wrap: the largest value plus 1
// stays the largest value.
uint64_t add_saturating(uint64_t a, uint64_t b) { return a > kTooMany - b ? kTooMany : a + b; }

uint64_t count_at(const tree::XmlNode& node, uint32_t level) {
  if (level > kMaxChartDepth) return kTooMany;
  uint64_t n = 0;
  if (in_chart_ns(node) && xml::local_name(node.name) == "chart") {
    uint64_t ids = 0;
    for (const tree::XmlAttribute& a : node.attributes)
      if (a.ns && *a.ns == package::kRelationshipIdNs && xml::local_name(a.name) == "id") ++ids;
    // A chart element counts once for each relationship id it carries and at least once: no id
    // gives 1, two ids give 2.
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

bool is_chart_part(std::string_view stripped, const package::PartContentTypes& content_types) {
  // Both tests use the lowercased name, so "xl/Charts/Chart1.xml" passes by name alone. Other
  // names need a chart content type, and their key in content_types must equal the lowercased name
  // without leading slashes.
  std::string key(stripped);
  for (char& c : key) c = text::ascii_lower(c);
  if (key.starts_with("xl/charts/chart") && key.ends_with(".xml") && key.find("/_rels/") == std::string::npos)
    return true;
  for (const auto& [k, type] : content_types) {
    if (k != key) continue;
    for (std::string_view chart : package::kChartContentTypes)
      if (text::ascii_iequals(type, chart)) return true;
  }
  return false;
}

// A cache a save can write afresh from the cells its reference names.
bool cache_regenerable(const ChartRefSite& site) {
  if (!site.cache) return true;
  if (site.cache->element == "multiLvlStrCache") return false;
  // An empty or "#REF!" formula names no cells to read, so it does not stand in the way.
  if (site.formula.empty() || site.formula == "#REF!") return true;
  auto area = single_area(site.formula);
  if (!area) return false;
  // Both ends belong to the range, hence the added 1: rows 0 to 9 make 10. Widening to 64 bits
  // first keeps the sum and the product below from overflowing.
  const uint64_t rows = uint64_t{area->range.end.row} - area->range.start.row + 1;
  const uint64_t cols = uint64_t{area->range.end.col} - area->range.start.col + 1;
  // Only a single row or column qualifies: a block of 2 by 3 cells is refused although it is
  // small.
  return (rows == 1 || cols == 1) && rows * cols <= kMaxCachePoints;
}

// Parsed, named validly and holding only tracked content.
bool trackable(const tree::XmlTree& parsed) {
  return tree::names_are_valid(parsed.root) && !has_untracked_content(parsed.root);
}

}  // namespace

bool is_anchor_element(const tree::XmlNode& node) {
  if (!node.is_element() || !node.ns || *node.ns != package::kSpreadsheetDrawingNs) return false;
  std::string_view l = xml::local_name(node.name);
  return l == "twoCellAnchor" || l == "oneCellAnchor" || l == "absoluteAnchor";
}

uint64_t count_chart_elements(const tree::XmlNode& node) { return node.is_element() ? count_at(node, 0) : 0; }

bool has_untracked_content(const tree::XmlNode& element, uint32_t depth) {
  std::string_view local = xml::local_name(element.name);
  // Depth 0 stands for the chart part's root, so calling this on an inner element without a depth
  // returns true at once.
  if (depth == 0 && (!in_chart_ns(element) || local != "chartSpace")) return true;
  if (depth > 0 && (depth > kMaxChartDepth || (element.ns && *element.ns == kChartexNs))) return true;
  if (local == "sqref") return true;
  // The name f is judged by namespace: in the chart namespace it is an ordinary reference, in any
  // other it is a formula that goes untracked.
  if (in_chart_ns(element) ? local == "pivotSource" || local == "externalData" : local == "f") return true;
  for (const tree::XmlNode& c : element.children)
    if (c.is_element() && has_untracked_content(c, depth + 1)) return true;
  return false;
}

bool holds_3d_chart(const tree::XmlNode& element, uint32_t depth) {
  std::string_view local = xml::local_name(element.name);
  if (local.size() > 6 && local.ends_with("3DChart")) return true;
  // Past the depth limit the answer is false, the opposite of has_untracked_content, which treats
  // a tree that is too deep as untracked.
  if (depth > kMaxChartDepth - 1) return false;
  for (const tree::XmlNode& c : element.children)
    if (c.is_element() && holds_3d_chart(c, depth + 1)) return true;
  return false;
}

Result<std::vector<ChartPartEntry>, PackageError> inventory_chart_part(std::span<const PackageEntry> entries,
                                                                       const package::PartContentTypes& content_types,
                                                                       std::span<const Sheet> sheets) {
  // Holds one sheet name per frame, not per sheet. Keys and names are views into the sheets' own
  // strings, so these must stay unchanged while the map is in use.
  std::unordered_map<std::string_view, std::vector<std::string_view>> framed;
  for (const Sheet& s : sheets)
    for (const ChartFrame& f : s.chart_frames) framed[without_leading_slashes(f.part)].push_back(s.name);
  std::vector<ChartPartEntry> out;
  for (const PackageEntry& e : entries) {
    std::string_view stripped = without_leading_slashes(e.name);
    if (!is_chart_part(stripped, content_types)) continue;
    auto it = framed.find(stripped);
    if (it == framed.end()) {
      // Listed without being parsed, so a damaged chart part that no frame holds cannot fail the
      // inventory.
      out.push_back({e.name, std::nullopt, false});
      continue;
    }
    tree::XmlTree parsed = QX_TRY(tree::parse_part(e.data));
    if (trackable(parsed)) {
      std::vector<ChartRefSite> sites = QX_TRY(collect_chart_refs(parsed.root));
      // A chart without references passes as well, since all_of is true for an empty list. Any
      // cache that fails the test sends the part on to be listed.
      if (std::all_of(sites.begin(), sites.end(), cache_regenerable)) continue;
    }
    std::optional<std::string> host;
    // A chart framed twice has two names here even when both frames are on the same sheet, and
    // then no host is given.
    if (it->second.size() == 1) host = std::string(it->second.front());
    out.push_back({e.name, std::move(host), true});
  }
  return out;
}

// Three outcomes must be kept apart: an error when the part does not parse or its references
// cannot be collected, no value when the chart is untrackable, and an empty list when it reads no
// cells.
Result<std::optional<std::vector<ChartArea>>, PackageError> chart_source_areas(
    std::string_view bytes, std::optional<std::string_view> default_sheet) {
  using Areas = std::optional<std::vector<ChartArea>>;
  tree::XmlTree parsed = QX_TRY(tree::parse_part(bytes));
  if (!trackable(parsed)) return Areas();
  std::vector<ChartRefSite> sites = QX_TRY(collect_chart_refs(parsed.root));
  std::vector<ChartArea> areas;
  for (const ChartRefSite& s : sites) {
    if (s.formula.empty() || s.formula == "#REF!") continue;
    auto area = single_area(s.formula);
    // One reference that cannot be placed discards the areas already gathered, so a caller never
    // gets a partial list.
    if (!area || (!area->sheet && !default_sheet)) return Areas();
    areas.push_back({area->sheet ? std::move(*area->sheet) : std::string(*default_sheet), area->range});
  }
  return Areas(std::move(areas));
}

}  // namespace qx::chart

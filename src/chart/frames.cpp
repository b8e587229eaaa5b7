/*
 * Finds the charts a sheet shows by following relationships twice: from the sheet to its drawing
 * parts, then from each drawing to its chart parts. read_sheet_drawings drives the work: it parses
 * a drawing, has read_drawing_anchors turn the anchor elements into positions plus chart links,
 * looks each link's id up among the drawing's relationships and collects the formulas of the chart
 * part found there. Relationships that do not parse end the whole read with an error, while a
 * drawing or chart that cannot be read is noted in the caller's list and the loop goes on.
 */
#include "chart/frames.h"

#include <charconv>
#include <optional>
#include <unordered_set>

#include "base/text.h"
#include "chart/inventory.h"
#include "chart/refs.h"
#include "opc/caps.h"
#include "package/part_graph.h"
#include "package/paths.h"
#include "tree/query.h"
#include "tree/tree.h"
#include "read/stream.h"
#include "read/theme.h"
#include "xml/text.h"

namespace qx::chart {

namespace {

// Relationship types are compared by what follows the last slash, so the URI before it does not
// matter: a type ending in "/relationships/chart" gives "chart". A type without a slash is
// returned whole.
std::string_view last_segment(std::string_view type) {
  size_t slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

// The base that relative targets are resolved against: "xl/drawings/drawing1.xml" gives
// "xl/drawings", and a part at the package root gives an empty string.
std::string directory_of(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

// The relationships of `part`: none when it has no relationships part; a parse failure is the
// caller's failure.
Result<std::vector<package::Relationship>, PackageError> relationships_of(std::span<const PackageEntry> entries,
                                                                         std::string_view part) {
  auto bytes = read::find_part(entries, package::rels_path_for(part));
  if (!bytes) return std::vector<package::Relationship>();
  tree::XmlTree parsed = QX_TRY(tree::parse_part(*bytes));
  return package::collect_relationships(parsed.root.children);
}

// Looks at direct children only and compares names without their prefix; the namespace is not
// checked. The pointer refers into the parent's tree, so it is valid only while that tree lives.
const tree::XmlNode* first_child(const tree::XmlNode& parent, std::string_view local) {
  for (const tree::XmlNode& c : parent.children)
    if (c.is_element() && xml::local_name(c.name) == local) return &c;
  return nullptr;
}

std::string trimmed_text(const tree::XmlNode& n) {
  std::string text;
  tree::append_text(n, text);
  return std::string(read::trim_unicode_space(text));
}

// Decimal digits after an optional sign; `negative_ok` admits "-".
std::optional<int64_t> parse_integer(std::string_view s, bool negative_ok) {
  bool negative = false;
  // At most one sign is consumed. from_chars accepts no minus for an unsigned type, so "-5" still
  // fails when negatives are not admitted, and so does "+-5".
  if (!s.empty() && (s[0] == '+' || (negative_ok && s[0] == '-'))) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // The error code catches values past 64 bits, the end check catches trailing characters: "12px"
  // stops after "12" and is refused.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    // The magnitude of INT64_MIN is one more than INT64_MAX, so it cannot be cast to a signed
    // value and then negated; that single case is returned directly.
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

PackageError invalid(std::string_view what) { return PackageError::malformed("invalid chart anchor", what); }

// The child is required, and the limit is exclusive: with a limit of 100, "99" passes and "100"
// fails. Negative input is already refused by parse_integer, so the cast to 32 bits loses nothing.
Result<uint32_t, PackageError> read_marker_index(const tree::XmlNode& marker, std::string_view child, uint32_t limit) {
  const tree::XmlNode* c = first_child(marker, child);
  if (!c) return Err{invalid(child)};
  auto v = parse_integer(trimmed_text(*c), false);
  if (!v || *v >= limit) return Err{invalid(child)};
  return static_cast<uint32_t>(*v);
}

// Unlike the cell index, a missing offset is read as 0 and negative values are accepted. An offset
// that is present but not an integer still fails the anchor.
Result<int64_t, PackageError> read_marker_offset(const tree::XmlNode& marker, std::string_view child) {
  const tree::XmlNode* c = first_child(marker, child);
  if (!c) return int64_t{0};
  auto v = parse_integer(trimmed_text(*c), true);
  if (!v) return Err{invalid(child)};
  return *v;
}

Result<int64_t, PackageError> read_coordinate_attribute(const tree::XmlNode& element, std::string_view name) {
  auto text = tree::attribute(element.attributes, std::nullopt, name);
  if (!text) return Err{invalid(name)};
  auto v = parse_integer(read::trim_unicode_space(*text), true);
  if (!v) return Err{invalid(name)};
  return *v;
}

Result<AnchorCell, PackageError> read_anchor_marker(const tree::XmlNode& anchor, std::string_view name) {
  const tree::XmlNode* marker = first_child(anchor, name);
  if (!marker) return Err{PackageError::malformed("chart anchor has no cell")};
  AnchorCell cell;
  cell.col = QX_TRY(read_marker_index(*marker, "col", kMaxCols));
  cell.colOff = QX_TRY(read_marker_offset(*marker, "colOff"));
  cell.row = QX_TRY(read_marker_index(*marker, "row", kMaxRows));
  cell.rowOff = QX_TRY(read_marker_offset(*marker, "rowOff"));
  return cell;
}

Result<AnchorExtent, PackageError> read_extent(const tree::XmlNode& anchor) {
  const tree::XmlNode* ext = first_child(anchor, "ext");
  if (!ext) return Err{PackageError::malformed("chart anchor has no extent")};
  AnchorExtent e;
  e.cx = QX_TRY(read_coordinate_attribute(*ext, "cx"));
  e.cy = QX_TRY(read_coordinate_attribute(*ext, "cy"));
  return e;
}

// A missing editAs means the same as "twoCell". The match is exact, so a value in another case
// fails the anchor and, through read_drawing_anchors, the whole drawing.
Result<AnchorEditAs, PackageError> parse_edit_as(const tree::XmlNode& anchor) {
  auto v = tree::attribute(anchor.attributes, std::nullopt, "editAs");
  if (!v || *v == "twoCell") return AnchorEditAs::TwoCell;
  if (*v == "oneCell") return AnchorEditAs::OneCell;
  if (*v == "absolute") return AnchorEditAs::Absolute;
  return Err{PackageError::malformed("invalid chart editAs value", *v)};
}

// Searches depth first, so the match returned is the first in document order. A branch deeper than
// kMaxChartDepth is given up, which bounds the recursion, but its shallower siblings are still
// searched.
const tree::XmlNode* find_chart_element(const tree::XmlNode& n, uint32_t depth) {
  if (depth > kMaxChartDepth) return nullptr;
  if (in_chart_ns(n) && xml::local_name(n.name) == "chart") return &n;
  for (const tree::XmlNode& c : n.children)
    if (c.is_element())
      if (const tree::XmlNode* found = find_chart_element(c, depth + 1)) return found;
  return nullptr;
}

// The chart part's references, or none when the part cannot give a frame.
std::optional<std::vector<ChartRef>> chart_refs(std::span<const PackageEntry> entries, std::string_view path) {
  // A missing part, a parse failure, a foreign root and references that cannot be collected all
  // end in the same empty result; the caller only needs to know that there is no frame to build.
  auto bytes = read::find_part(entries, path);
  if (!bytes) return std::nullopt;
  auto parsed = tree::parse_part(*bytes);
  if (!parsed) return std::nullopt;
  const tree::XmlNode& root = parsed->root;
  if (!in_chart_ns(root) || xml::local_name(root.name) != "chartSpace") return std::nullopt;
  auto sites = collect_chart_refs(root);
  if (!sites) return std::nullopt;
  std::vector<ChartRef> refs;
  refs.reserve(sites->size());
  // The frame keeps just the kind and formula of each reference; the rest of the site, its cache
  // included, is dropped here.
  for (ChartRefSite& s : *sites) refs.push_back({s.kind, std::move(s.formula)});
  return refs;
}

}  // namespace

Result<ChartAnchor, PackageError> read_anchor(const tree::XmlNode& element) {
  std::string_view local = xml::local_name(element.name);
  if (local == "twoCellAnchor") {
    AnchorCell from = QX_TRY(read_anchor_marker(element, "from"));
    AnchorCell to = QX_TRY(read_anchor_marker(element, "to"));
    AnchorEditAs edit_as = QX_TRY(parse_edit_as(element));
    return ChartAnchor::two_cell(from, to, edit_as);
  }
  if (local == "oneCellAnchor") {
    AnchorCell from = QX_TRY(read_anchor_marker(element, "from"));
    AnchorExtent extent = QX_TRY(read_extent(element));
    return ChartAnchor::one_cell(from, extent);
  }
  // Whatever is neither of the two names above is read as an absolute anchor, so callers must pass
  // only elements that is_anchor_element accepts.
  const tree::XmlNode* pos = first_child(element, "pos");
  if (!pos) return Err{PackageError::malformed("absolute chart anchor has no position")};
  AnchorPos at;
  at.x = QX_TRY(read_coordinate_attribute(*pos, "x"));
  at.y = QX_TRY(read_coordinate_attribute(*pos, "y"));
  AnchorExtent extent = QX_TRY(read_extent(element));
  return ChartAnchor::absolute(at, extent);
}

ChartLink anchor_chart_link(const tree::XmlNode& anchor) {
  const tree::XmlNode* chart = find_chart_element(anchor, 0);
  if (!chart) return NoChart{};
  if (auto id = tree::relationship_attribute(chart->attributes, package::kRelationshipIdNs, "id"))
    return std::string(*id);
  // A chart without an id is kept apart from no chart at all: read_sheet_drawings reports the
  // first as unreadable and silently skips the second.
  return UnresolvableChart{};
}

Result<std::vector<DrawingAnchor>, PackageError> read_drawing_anchors(const tree::XmlTree& drawing) {
  std::vector<DrawingAnchor> out;
  const tree::XmlNode& root = drawing.root;
  if (!root.ns || *root.ns != package::kSpreadsheetDrawingNs || xml::local_name(root.name) != "wsDr") return out;
  for (const tree::XmlNode& c : root.children) {
    if (!is_anchor_element(c)) continue;
    // Anchors without a chart count towards the limit too, and the check comes before the anchor
    // is read.
    if (out.size() >= kMaxDrawingAnchors) return Err{PackageError::of(PackageErrorKind::TooManyCharts)};
    ChartAnchor anchor = QX_TRY(read_anchor(c));
    // The stored element pointer refers into the drawing tree passed in, so that tree must outlive
    // the returned anchors.
    out.push_back({anchor_chart_link(c), anchor, &c});
  }
  return out;
}

namespace {

// The part name as the package stores it, for a path that names it in another case.
void stored_spelling(std::span<const PackageEntry> entries, std::string& path) {
  // The path is replaced only when the stored name differs in ASCII case alone. Later comparisons
  // are exact, both in the set of drawings already taken and where the inventory matches frames to
  // package entries, so the stored spelling has to be the one kept.
  const PackageEntry* e = read::find_entry(entries, path);
  if (e && e->name != path && text::ascii_iequals(e->name, path)) path = e->name;
}

}  // namespace

Result<std::vector<ChartFrame>, PackageError> read_sheet_drawings(std::span<const PackageEntry> entries,
                                                                  std::string_view sheet_part,
                                                                  std::vector<std::string>& unreadable_parts) {
  std::vector<ChartFrame> frames;
  std::vector<package::Relationship> sheet_rels = QX_TRY(relationships_of(entries, sheet_part));
  const std::string sheet_dir = directory_of(sheet_part);
  std::vector<std::string> drawings;
  std::unordered_set<std::string> taken;
  for (const package::Relationship& r : sheet_rels) {
    if (last_segment(r.type) != "drawing") continue;
    std::string path = read::resolve_target(sheet_dir, r.target);
    stored_spelling(entries, path);
    // Two relationships to the same drawing give its frames once; this relies on the spelling
    // having been settled just before. A target that names no part is skipped without being
    // reported.
    if (!taken.insert(path).second || !read::find_part(entries, path)) continue;
    drawings.push_back(std::move(path));
  }
  for (const std::string& drawing : drawings) {
    std::vector<package::Relationship> rels = QX_TRY(relationships_of(entries, drawing));
    // The dereference relies on the first loop, which kept only paths that find_part had found in
    // these same entries.
    auto parsed = tree::parse_part(*read::find_part(entries, drawing));
    if (!parsed) {
      unreadable_parts.push_back(drawing);
      continue;
    }
    auto anchors = read_drawing_anchors(*parsed);
    if (!anchors) {
      unreadable_parts.push_back(drawing);
      continue;
    }
    const std::string drawing_dir = directory_of(drawing);
    // The index stored in a frame counts all anchors of the drawing, not just charts: with a
    // picture first and a chart second, the chart's frame gets 1.
    for (size_t i = 0; i < anchors->size(); ++i) {
      const DrawingAnchor& a = (*anchors)[i];
      if (std::holds_alternative<NoChart>(a.chart)) continue;
      // An UnresolvableChart holds no string, so id is null, no relationship is looked up and the
      // drawing is listed below. A drawing is listed once for each anchor that fails this way.
      const std::string* id = std::get_if<std::string>(&a.chart);
      const package::Relationship* rel = nullptr;
      if (id)
        for (const package::Relationship& r : rels)
          if (r.id == *id && last_segment(r.type) == "chart") {
            rel = &r;
            break;
          }
      if (!rel) {
        unreadable_parts.push_back(drawing);
        continue;
      }
      std::string path = read::resolve_target(drawing_dir, rel->target);
      stored_spelling(entries, path);
      auto refs = chart_refs(entries, path);
      if (!refs) {
        unreadable_parts.push_back(std::move(path));
        continue;
      }
      // Reached only when one more frame is ready, so a sheet with exactly the maximum still
      // succeeds. Past it the whole read fails and the frames gathered so far are discarded.
      if (frames.size() >= kMaxSheetChartFrames) return Err{PackageError::of(PackageErrorKind::TooManyCharts)};
      frames.push_back({std::move(path), drawing, i, a.anchor, std::move(*refs)});
    }
  }
  return frames;
}

}  // namespace qx::chart

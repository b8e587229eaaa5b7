/*
 * Turns anchor moves into text replacements on a drawing part. The part is decoded and parsed
 * once, each move is checked against the anchor read at its index, and the differing marker fields
 * become spans holding offsets into the decoded text. Because those offsets belong to that one
 * parse, spans are only gathered while the moves are walked, then sorted and applied together. The
 * first move that cannot be honoured ends the call with an error, so no partly patched part comes
 * out.
 */
#include "chart/anchor_patch.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "chart/frames.h"
#include "tree/rewrite.h"
#include "tree/tree.h"
#include "xml/text.h"

namespace qx::chart {

namespace {

constexpr uint64_t kDrawingTreeBudget = 1'000'000;

PackageError refused(std::string_view text) { return PackageError::unsupported_edit(std::string(text)); }

const tree::XmlNode* first_child(const tree::XmlNode& parent, std::string_view local) {
  for (const tree::XmlNode& c : parent.children)
    if (c.is_element() && xml::local_name(c.name) == local) return &c;
  return nullptr;
}

// Appends the spans that move one from or to marker, read as `was`, to `to`.
void rewrite_anchor_marker(const tree::XmlNode& marker, const AnchorCell& was, const AnchorCell& to,
                           std::vector<tree::RewriteSpan>& spans) {
  struct Field {
    std::string_view name;
    int64_t was, value;
  };
  // The order here is also the order in which a rebuilt marker gets its children.
  const Field fields[] = {{"col", was.col, to.col},
                          {"colOff", was.colOff, to.colOff},
                          {"row", was.row, to.row},
                          {"rowOff", was.rowOff, to.rowOff}};
  std::vector<tree::RewriteSpan> own;
  bool changed = false, missing = false;
  for (const auto& [name, read, value] : fields) {
    const tree::XmlNode* child = first_child(marker, name);
    // An absent child counts as 0, so a target of 0 needs no edit, while any other value has no
    // text to replace and forces the marker to be rebuilt.
    if (!child) {
      missing = missing || value != 0;
      changed = changed || value != 0;
      continue;
    }
    if (read == value) continue;
    own.push_back({child->content_start, child->content_end, tree::Replacement::chars(std::to_string(value))});
    changed = true;
  }
  if (!changed) return;
  if (!missing) {
    spans.insert(spans.end(), own.begin(), own.end());
    return;
  }
  // Rebuilding replaces the marker's whole content, so the single-field spans in `own` are
  // dropped, as they would overlap it. The new children take the marker's own prefix: under
  // "xdr:from" they are named "xdr:col", "xdr:colOff" and so on.
  const size_t colon = marker.name.rfind(':');
  const std::string p = colon == std::string::npos ? std::string() : marker.name.substr(0, colon + 1);
  std::string fresh;
  for (const auto& [name, read, value] : fields)
    fresh += "<" + p + std::string(name) + ">" + std::to_string(value) + "</" + p + std::string(name) + ">";
  spans.push_back({marker.content_start, marker.content_end, tree::Replacement::markup(std::move(fresh))});
}

// Kinds must match before std::get is used, since it throws on the wrong alternative. An absolute
// anchor must be equal in full; the other kinds are held to their extent or edit_as value.
bool same_except_grid(const ChartAnchor& read, const ChartAnchor& now) {
  if (read.kind() != now.kind()) return false;
  if (read.kind() == ChartAnchor::Kind::Absolute) return read.eq(now);
  if (const auto* one = std::get_if<ChartAnchor::OneCell>(&read.v))
    return one->extent == std::get<ChartAnchor::OneCell>(now.v).extent;
  return std::get<ChartAnchor::TwoCell>(read.v).edit_as == std::get<ChartAnchor::TwoCell>(now.v).edit_as;
}

}  // namespace

Result<std::string, PackageError> patch_drawing_anchors(std::string_view bytes, std::span<const AnchorMove> moves) {
  const tree::DecodedPart part = QX_TRY(tree::decode_part(bytes));
  const tree::XmlTree parsed = QX_TRY(tree::parse_tree(part.text, kDrawingTreeBudget));
  // Only the anchor elements are listed, so index i names the same anchor as the frames read.
  const std::vector<DrawingAnchor> anchors = QX_TRY(read_drawing_anchors(parsed));
  std::vector<tree::RewriteSpan> spans;
  for (const AnchorMove& m : moves) {
    if (m.anchor_index >= anchors.size()) return Err{refused("a chart anchor no longer exists in its drawing part")};
    const DrawingAnchor& a = anchors[m.anchor_index];
    if (!same_except_grid(a.anchor, m.anchor))
      return Err{refused("a chart anchor changed more than the grid position a save writes back")};
    if (const auto* one = std::get_if<ChartAnchor::OneCell>(&m.anchor.v)) {
      const auto& was = std::get<ChartAnchor::OneCell>(a.anchor.v);
      rewrite_anchor_marker(*first_child(*a.element, "from"), was.from, one->from, spans);
    } else if (const auto* two = std::get_if<ChartAnchor::TwoCell>(&m.anchor.v)) {
      const auto& was = std::get<ChartAnchor::TwoCell>(a.anchor.v);
      rewrite_anchor_marker(*first_child(*a.element, "from"), was.from, two->from, spans);
      rewrite_anchor_marker(*first_child(*a.element, "to"), was.to, two->to, spans);
    }
  }
  if (spans.empty()) return std::string(bytes);
  // Moves may come in any order, so the spans are put into text order first.
  std::stable_sort(spans.begin(), spans.end(),
                   [](const tree::RewriteSpan& x, const tree::RewriteSpan& y) { return x.start < y.start; });
  return tree::apply_rewrites(part, spans);
}

}  // namespace qx::chart

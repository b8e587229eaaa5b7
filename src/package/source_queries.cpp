/*
 * Answers questions about source sheets by position and about the part graph by sheet and row or
 * column, changing neither. The two graph searches share one walk and differ only in the
 * coordinate they compare.
 */
#include "package/source_queries.h"

#include "base/text.h"
#include "xml/text.h"

namespace qx::package {

namespace {

// Records are tried in graph order, and one without anchors matches at once, even if a later one
// has a matching anchor. The returned view is valid only while the graph's records live.
template <typename Reaches>
std::optional<std::string_view> first_reaching(std::span<const PartDependency> graph, std::string_view sheet,
                                               Reaches reaches) {
  for (const PartDependency& d : graph) {
    if (!d.anchors) return d.part;
    for (const SheetAnchor& a : *d.anchors)
      if (text::ascii_iequals(a.sheet, sheet) && reaches(a.cell)) return d.part;
  }
  return std::nullopt;
}

}  // namespace

SheetVisibility sheet_visibility(std::span<const SourceSheet> sheets, size_t position) {
  if (position >= sheets.size()) return SheetVisibility::NoSheet;
  for (const RawAttribute& a : sheets[position].attributes) {
    // The first attribute with this local name decides, under any prefix; without one the sheet
    // counts as visible.
    if (xml::local_name(a.name) != "state") continue;
    if (a.value == "visible") return SheetVisibility::Visible;
    if (a.value == "hidden") return SheetVisibility::Hidden;
    if (a.value == "veryHidden") return SheetVisibility::VeryHidden;
    return SheetVisibility::Other;
  }
  return SheetVisibility::Visible;
}

bool source_sheet_at_is_worksheet(std::span<const SourceSheet> sheets, size_t position) {
  if (position >= sheets.size()) return true;
  return source_sheet_is_worksheet(sheets[position].relationship_type);
}

std::optional<std::string_view> find_pivot_at_or_after_row(std::span<const PartDependency> graph,
                                                           std::string_view sheet, uint32_t row) {
  // An anchor at row 9 matches a `row` of 9 or less, but not 10.
  return first_reaching(graph, sheet, [&](const CellRef& c) { return c.row >= row; });
}

std::optional<std::string_view> find_pivot_at_or_after_column(std::span<const PartDependency> graph,
                                                              std::string_view sheet, uint32_t column) {
  return first_reaching(graph, sheet, [&](const CellRef& c) { return c.col >= column; });
}

}  // namespace qx::package

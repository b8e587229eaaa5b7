/*
 * Reads an area text as two A1 cells and orders rows and columns separately, so "C1:A10" becomes
 * A1 to C10.
 */
#include "chart/area.h"

#include <algorithm>

namespace qx::chart {

std::optional<CellRange> parse_area(std::string_view text) {
  size_t colon = text.find(':');
  // Without a colon both sides are the whole text, giving a one-cell range.
  std::string_view first = colon == std::string_view::npos ? text : text.substr(0, colon);
  std::string_view second = colon == std::string_view::npos ? text : text.substr(colon + 1);
  auto a = CellRef::parse_a1(first);
  auto b = CellRef::parse_a1(second);
  if (!a.ok() || !b.ok()) return std::nullopt;
  CellRange r;
  r.start.row = std::min(a->row, b->row);
  r.start.col = std::min(a->col, b->col);
  r.end.row = std::max(a->row, b->row);
  r.end.col = std::max(a->col, b->col);
  return r;
}

}  // namespace qx::chart

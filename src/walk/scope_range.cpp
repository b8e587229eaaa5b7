/*
 * Reads text as one A1 cell, or as two cells split at the first colon, and answers with an error
 * text when a cell does not parse or the corners are out of order.
 */
#include "walk/scope_range.h"

#include "model/quote.h"

namespace qx::walk {

Result<CellRange, std::string> parse_scope_range(std::string_view text) {
  auto refused = [&] {
    return Err{quote_input(text) +
               " is not a cell or rectangular range; sheet-qualified, union, whole-row, whole-column and named "
               "references are not accepted"};
  };
  size_t colon = text.find(':');
  // Without a colon, npos makes substr take the whole text, so a lone cell becomes both corners.
  auto first = CellRef::parse_a1(text.substr(0, colon));
  if (!first) return refused();
  CellRange r{*first, *first};
  if (colon != std::string_view::npos) {
    auto second = CellRef::parse_a1(text.substr(colon + 1));
    if (!second) return refused();
    r.end = *second;
  }
  if (r.end.row < r.start.row || r.end.col < r.start.col)
    return Err{std::string("a range must run from its top-left to its bottom-right corner")};
  return r;
}

}  // namespace qx::walk

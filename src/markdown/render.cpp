/*
 * Turns a structured workbook export into Markdown text plus a list that ties each numbered marker
 * in the text to its place in the workbook. The content is checked in full first, and the
 * rendering steps then rely on those checks when they parse ranges and unwrap optionals. One
 * Writer passes through all steps and holds the text, anchors, diagnostics and byte limit; a cell
 * budget is shared by the sheets in turn. Each sheet gives a heading, a grid and lists, and the
 * defined names come last. Once an append does not fit, the remaining steps end early and a notice
 * closes the text.
 */
#include <algorithm>
#include <map>

#include "base/text.h"
#include "markdown/markdown.h"
#include "model/addr.h"

namespace qx::markdown {
namespace {

// The budgets of appends: `limit` is maxBytes less the room kept for the few appends that are
// not budgeted (a grid's closing, the stop notice).
constexpr size_t kUnbudgetedRoom = 160;

// Local to this file and distinct from json::Writer. Text goes in through the append methods,
// which enforce `limit`. The appends outside the budget are a grid's closing, at most 19 bytes,
// and the stop notice of 43 bytes, so they fit in the reserved 160: a closing that passes `limit`
// makes the next budgeted append fail, so no second grid can follow.
struct Writer {
  std::string md;
  std::vector<MarkdownAnchorEntry> anchors;
  std::vector<XlsxExportDiagnostic> diagnostics;
  size_t limit = 0;
  // Set by the first append that does not fit and not cleared again, so a shorter text later
  // cannot slip in behind a gap.
  bool stopped = false;
  // Wider than `stopped`: a grid cut by row, column or cell limits sets it too, while rendering
  // goes on.
  bool truncated = false;

  // The number is the index the next entry will get in `anchors`. It changes only when an entry is
  // added, so text built with this marker must be appended before another anchored append.
  std::string next_marker() const { return "<!-- xlsx-export:" + std::to_string(anchors.size()) + " -->"; }

  bool fits(size_t n) const { return !stopped && md.size() + n <= limit; }

  // `text` must already contain the current next_marker(). The entry is added after the text and
  // computes the same marker again, so the two agree. When the text does not fit, neither is
  // added.
  bool append_anchored(const XlsxAnchor& anchor, std::string_view text) {
    if (!fits(text.size())) {
      stopped = true;
      return false;
    }
    md += text;
    anchors.push_back({next_marker(), anchor});
    return true;
  }

  // Puts the marker on a line of its own above the block; list lines carry theirs inside the line
  // and use append_anchored directly.
  bool append_marked_block(const XlsxAnchor& anchor, std::string_view text) {
    return append_anchored(anchor, next_marker() + "\n" + std::string(text));
  }

  // A budgeted append without an anchor entry.
  bool append(std::string_view text) {
    if (!fits(text.size())) {
      stopped = true;
      return false;
    }
    md += text;
    return true;
  }

  void push_lossy_note(std::optional<XlsxAnchor> anchor, std::string message) {
    diagnostics.push_back(
        {XlsxDiagnosticCode::MarkdownLossy, XlsxDiagnosticSeverity::Info, std::move(anchor), std::move(message)});
  }
};

// ---- reading the content's texts back

std::optional<CellRange> parse_canonical_range(std::string_view text) {
  // Accepts one spelling per range: the corners are sorted, the absolute flags dropped, and the
  // result must print as the same text. B2:A1 sorts to A1:B2, differs from its input and is
  // refused.
  auto r = CellRange::parse_a1(text);
  if (!r) return std::nullopt;
  CellRange c{CellRef{std::min(r->start.row, r->end.row), std::min(r->start.col, r->end.col), false, false},
              CellRef{std::max(r->start.row, r->end.row), std::max(r->start.col, r->end.col), false, false}};
  if (c.to_a1() != text) return std::nullopt;
  return c;
}

// Turns a one-based row number into a zero-based index, so "12" gives 11. The limit of 7 digits
// keeps the sum below ten million, far from overflow, and a leading zero is refused so that each
// row has one spelling.
std::optional<uint32_t> parse_row_number(std::string_view text) {
  if (text.empty() || text.size() > 7 || text[0] == '0') return std::nullopt;
  uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n < 1 || n > kMaxRows) return std::nullopt;
  return n - 1;
}

// Borrows the cell parser by adding row 1. Comparing the letters afterwards refuses texts that
// bring digits of their own: "C1" would parse as C11, but its column prints as "C", not "C1".
std::optional<uint32_t> parse_column_letters(std::string_view text) {
  auto r = CellRef::parse_a1(std::string(text) + "1");
  if (!r || r->abs_col || r->abs_row || addr::column_letters(r->col) != text) return std::nullopt;
  return r->col;
}

using Span = std::pair<uint32_t, uint32_t>;

// `side` parses one end. Both ends are inclusive and must be in order: "3:5" as rows gives {2, 4},
// while "5:3" and a lone "3" are refused.
template <class F>
std::optional<Span> parse_span(std::string_view text, F&& side) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto a = side(text.substr(0, colon));
  auto b = side(text.substr(colon + 1));
  if (!a || !b || *a > *b) return std::nullopt;
  return Span{*a, *b};
}

std::optional<Span> parse_row_span(std::string_view t) { return parse_span(t, parse_row_number); }
std::optional<Span> parse_column_span(std::string_view t) { return parse_span(t, parse_column_letters); }

// Gives no position when the anchor is not a cell, names another sheet, or is not spelled in the
// plain form without absolute signs.
std::optional<CellRef> cell_anchor_position(const XlsxAnchor& a, const XlsxSheetIdentity& sheet) {
  auto* c = std::get_if<XlsxAnchor::Cell>(&a.v);
  if (!c || !(c->sheet == sheet)) return std::nullopt;
  auto r = CellRef::parse_a1(c->a1);
  if (!r || CellRef{r->row, r->col, false, false}.to_a1() != c->a1) return std::nullopt;
  return CellRef{r->row, r->col, false, false};
}

bool range_on_sheet(const XlsxAnchor& a, const XlsxSheetIdentity& sheet) {
  auto* r = std::get_if<XlsxAnchor::Range>(&a.v);
  return r && r->sheet == sheet && parse_canonical_range(r->a1);
}

// Throws if the anchor is not a sheet anchor, so check_content tests the kind before its first
// call; later steps rely on that test.
const XlsxSheetIdentity& identity_of(const XlsxExportSheet& s) { return std::get<XlsxAnchor::Sheet>(s.anchor.v).sheet; }

std::string index_text(const XlsxExportSheet& s) { return std::to_string(identity_of(s).index); }

// The first fault of the content, or none.
std::optional<std::string> check_content(const XlsxStructuredContent& c) {
  // Stays empty until the first sheet, so an index of 0 is accepted there. After that each index
  // must be strictly greater, which also refuses duplicates.
  std::optional<uint32_t> previous;
  for (const XlsxExportSheet& s : c.sheets) {
    if (s.anchor.kind() != XlsxAnchor::Kind::Sheet) return "sheet " + text::shown(s.id) + " has no sheet anchor";
    const XlsxSheetIdentity& id = identity_of(s);
    if (previous && id.index <= *previous) return std::string("sheets must be in increasing index order");
    previous = id.index;
    const std::string index = index_text(s);
    if (id.name.empty()) return "sheet " + index + " has no name";
    if (s.truncated && !c.truncated) return "sheet " + index + " is truncated but the content is not";
    std::optional<CellRange> selected;
    // The assignment inside the condition keeps the parsed range for the cell checks below. A
    // sheet without a selectedRange leaves it empty, and then a single cell is already a fault.
    if (s.selectedRange && !(selected = parse_canonical_range(*s.selectedRange)))
      return "sheet " + index + " has an invalid selectedRange";
    if (s.usedRange && !parse_canonical_range(*s.usedRange)) return "sheet " + index + " has an invalid usedRange";
    for (const std::string& t : s.hiddenRows)
      if (!parse_row_span(t)) return "sheet " + index + " has an invalid hidden span";
    for (const std::string& t : s.hiddenColumns)
      if (!parse_column_span(t)) return "sheet " + index + " has an invalid hidden span";
    auto elsewhere = [&](const XlsxAnchor& a) { return !range_on_sheet(a, id); };
    for (const auto& m : s.merges)
      if (elsewhere(m.anchor)) return "sheet " + index + " has a range record anchored elsewhere";
    for (const auto& t : s.tables)
      if (elsewhere(t.anchor)) return "sheet " + index + " has a range record anchored elsewhere";
    for (const auto& h : s.hyperlinks)
      if (elsewhere(h.anchor)) return "sheet " + index + " has a range record anchored elsewhere";
    // An object may lack an anchor, and it may sit on a cell as well as on a range; the other
    // records need a range.
    for (const auto& o : s.objects)
      if (o.anchor && !range_on_sheet(*o.anchor, id) && !cell_anchor_position(*o.anchor, id))
        return "object " + text::shown(o.id) + " is not anchored on its sheet";
    // The order is strict, so a repeated position is a fault too. render_grid depends on this
    // order when it stops reading cells early and when it takes the last cell as the point where a
    // truncated export ended.
    std::optional<CellRef> last;
    for (const XlsxExportCell& cell : s.cells) {
      auto pos = cell_anchor_position(cell.anchor, id);
      if (!pos) return "cell " + text::shown(cell.id) + " has no cell anchor on its sheet";
      if (last && !(pos->row > last->row || (pos->row == last->row && pos->col > last->col)))
        return "cells of sheet " + index + " are not in row-major order";
      last = pos;
      if (!selected || !selected->contains(pos->row, pos->col)) return "cell " + text::shown(cell.id) + " lies outside the selected range";
      if (cell.merge && !parse_canonical_range(cell.merge->range)) return "cell " + text::shown(cell.id) + " has an invalid merge range";
    }
  }
  for (const XlsxExportDefinedName& n : c.definedNames)
    if (n.anchor.kind() != XlsxAnchor::Kind::DefinedName) return "defined name " + text::shown(n.id) + " has no defined-name anchor";
  return std::nullopt;
}

// ---- grids

// The indexes from `start` to `end` outside the spans, at most `most` of them; cut when a
// further one remained.
std::pair<std::vector<uint32_t>, bool> visible_indexes(uint32_t start, uint32_t end, const std::vector<Span>* spans,
                                                       size_t most) {
  // The spans must be sorted by start; a null pointer excludes nothing. With 0 to 5, one span {1,
  // 2} and `most` 2, it takes 0, jumps from 1 to 3, takes 3, and finds the list full at 4: the
  // result is {0, 3}, cut.
  std::vector<uint32_t> out;
  if (start > end) return {out, false};
  size_t k = 0;
  // 64 bits wide, so stepping past an `end` at the 32-bit maximum cannot wrap to 0 and loop
  // forever.
  uint64_t i = start;
  while (i <= end) {
    while (spans && k < spans->size() && (*spans)[k].second < i) ++k;
    // Spans that end before i were skipped just above, so one that starts at or before i covers
    // it.
    if (spans && k < spans->size() && (*spans)[k].first <= i) {
      if ((*spans)[k].second >= end) return {out, false};
      i = uint64_t{(*spans)[k].second} + 1;
      continue;
    }
    // Tested only at a visible index, so hidden indexes left at the end do not count as a cut.
    if (out.size() == most) return {out, true};
    out.push_back(static_cast<uint32_t>(i));
    ++i;
  }
  return {out, false};
}

// Positions index the vectors of shown rows and columns, while `range` keeps the full merge in
// sheet coordinates. Comparing the two shows whether a part is missing.
struct PlacedMerge {
  size_t row0, row1, col0, col1;  // positions in the shown rows and columns, ends exclusive
  CellRange range;
};

// Both vectors must be ascending for the binary searches. With shown rows {0, 3, 4} and a merge
// over rows 1 to 3, the bounds are 1 and 2, so only position 1 is covered. A merge with no shown
// row or no shown column gives none.
std::optional<PlacedMerge> place_merge_in_grid(const std::vector<uint32_t>& rows, const std::vector<uint32_t>& cols,
                                               const XlsxExportMerge& merge) {
  const std::string* a1 = merge.anchor.a1_text();
  auto r = a1 ? parse_canonical_range(*a1) : std::nullopt;
  if (!r) return std::nullopt;
  auto span = [](const std::vector<uint32_t>& v, uint32_t lo, uint32_t hi) {
    return std::pair<size_t, size_t>(std::lower_bound(v.begin(), v.end(), lo) - v.begin(),
                                     std::upper_bound(v.begin(), v.end(), hi) - v.begin());
  };
  auto [r0, r1] = span(rows, r->start.row, r->end.row);
  auto [c0, c1] = span(cols, r->start.col, r->end.col);
  if (r0 >= r1 || c0 >= c1) return std::nullopt;
  return PlacedMerge{r0, r1, c0, c1, *r};
}

using CellMapT = std::map<std::pair<uint32_t, uint32_t>, const XlsxExportCell*>;

// An absent cell reads as empty text. The view points into the content's cell, which must outlive
// it.
std::string_view display_at(const CellMapT& cells, uint32_t r, uint32_t c) {
  auto it = cells.find({r, c});
  return it == cells.end() ? std::string_view() : std::string_view(it->second->displayText);
}

// `at` maps a grid position to the index in `merges` of the merge that covers it. A row that does
// not fit ends the loop, but the table is still closed.
void render_merged_table(Writer& w, const XlsxExportSheet& sheet, const XlsxAnchor& grid,
                         const std::vector<uint32_t>& rows, const std::vector<uint32_t>& cols, const CellMapT& cells,
                         const std::vector<PlacedMerge>& merges, const std::map<std::pair<size_t, size_t>, size_t>& at) {
  std::string head = "<table>\n<thead><tr><th></th>";
  for (uint32_t c : cols) head += "<th>" + addr::column_letters(c) + "</th>";
  head += "</tr></thead>\n<tbody>\n";
  if (!w.append_marked_block(grid, head)) return;
  bool hidden_values = false, partial = false;
  for (size_t ri = 0; ri < rows.size(); ++ri) {
    std::string line = "<tr><th>" + std::to_string(rows[ri] + 1) + "</th>";
    for (size_t ci = 0; ci < cols.size(); ++ci) {
      auto it = at.find({ri, ci});
      const std::string_view text = display_at(cells, rows[ri], cols[ci]);
      if (it == at.end()) {
        line += "<td>" + escape_html(text) + "</td>";
        continue;
      }
      const PlacedMerge& m = merges[it->second];
      // Covered positions get no td, because the rowspan and colspan of the first shown cell
      // already fill them; another td would push the rest of the row to the right.
      if (ri != m.row0 || ci != m.col0) {
        if (!text.empty()) hidden_values = true;
        continue;
      }
      // False when the merge's own first row or column is not shown. The first shown position then
      // stands in for it and names the real origin, and a value stored there counts as not shown.
      const bool origin_here = rows[ri] == m.range.start.row && cols[ci] == m.range.start.col;
      std::string inner;
      if (origin_here) {
        inner = escape_html(text);
      } else {
        inner = "[merged from " + m.range.start.to_a1() + "]";
        if (!text.empty()) hidden_values = true;
      }
      // A merge A1:B3 with row 2 hidden shows 2 rows against 3 in the full range, so it is partial
      // even though its origin and its end are shown.
      if (!origin_here || m.row1 - m.row0 != m.range.end.row - m.range.start.row + 1 ||
          m.col1 - m.col0 != m.range.end.col - m.range.start.col + 1)
        partial = true;
      line += "<td rowspan=\"" + std::to_string(m.row1 - m.row0) + "\" colspan=\"" + std::to_string(m.col1 - m.col0) +
              "\" data-merge=\"" + escape_html(m.range.to_a1()) + "\">" + inner + "</td>";
    }
    line += "</tr>\n";
    if (!w.append(line)) break;
  }
  // Written past the budget so that the table is closed even after a row did not fit.
  w.md += "</tbody>\n</table>\n\n";
  if (hidden_values)
    w.push_lossy_note(sheet.anchor,
                      "Values stored in cells a merge covers are not shown in Markdown; the structured export keeps them.");
  if (partial)
    w.push_lossy_note(sheet.anchor,
                      "Some merged ranges extend past the rendered grid; each shows only its rendered part, and "
                      "data-merge names the full range.");
}

// The numeric value of the sheet kind is the index here, so the entries must follow the enum's
// order; the same goes for the two tables below.
constexpr std::string_view kKindSuffix[] = {"", " (chartsheet)", " (dialogsheet)", " (macrosheet)",
                                            " (unsupported sheet)"};
constexpr std::string_view kVisibilitySuffix[] = {"", " (hidden)", " (very hidden)", " (visibility unknown)"};
constexpr std::string_view kObjectLabels[] = {"Chart",   "Picture",       "Shape", "Group",         "Connector",
                                              "Diagram", "Graphic frame", "Ink",   "Drawing object"};

std::string a1_of(const XlsxAnchor& a) {
  const std::string* t = a.a1_text();
  return t ? *t : std::string();
}

// The grid of a worksheet's selected range; the only failure is overlapping merges.
std::optional<std::string> render_grid(Writer& w, bool rows_included, bool cols_included, const XlsxExportSheet& s,
                                       const MarkdownLimits& lim, uint64_t& cells_budget) {
  // `cells_budget` is what earlier sheets left over; it is reduced by the cells shown here.
  if (!s.selectedRange) {
    w.append("_No cells._\n\n");
    return std::nullopt;
  }
  // check_content has parsed this range and the hidden spans below already, so unwrapping them
  // without a test cannot fail.
  const CellRange sel = *parse_canonical_range(*s.selectedRange);
  std::vector<Span> hidden_rows, hidden_cols;
  for (const auto& t : s.hiddenRows) hidden_rows.push_back(*parse_row_span(t));
  for (const auto& t : s.hiddenColumns) hidden_cols.push_back(*parse_column_span(t));
  std::sort(hidden_rows.begin(), hidden_rows.end());
  std::sort(hidden_cols.begin(), hidden_cols.end());

  // Set only for a truncated sheet: the position of the last cell that was exported. Later
  // positions are unknown rather than empty, so they must not appear as blank cells.
  std::optional<CellRef> last_exported;
  if (s.truncated) {
    const XlsxAnchor* a = s.cells.empty() ? nullptr : &s.cells.back().anchor;
    auto* c = a ? std::get_if<XlsxAnchor::Cell>(&a->v) : nullptr;
    auto r = c ? CellRef::parse_a1(c->a1) : Result<CellRef, AddressError>(Err{AddressError::Malformed});
    if (!r) {
      w.append("_Export stopped before this sheet's cells._\n\n");
      return std::nullopt;
    }
    last_exported = *r;
  }
  auto [cols, cols_cut] =
      visible_indexes(sel.start.col, sel.end.col, cols_included ? nullptr : &hidden_cols, lim.maxColumns);
  if (cols.empty()) {
    w.append("_Every column of the selected range is hidden and excluded._\n\n");
    return std::nullopt;
  }
  // Only whole rows are shown. With 10 cells left and 4 columns the budget is 2 rows; with 3 left
  // it is 0 and the grid is omitted.
  const uint64_t row_budget = std::min<uint64_t>(lim.maxRows, cells_budget / cols.size());
  if (row_budget == 0) {
    w.truncated = true;
    w.push_lossy_note(s.anchor, "The Markdown cell limit was reached before this sheet; its grid is omitted.");
    w.append("_Grid omitted: the Markdown cell limit was reached._\n\n");
    return std::nullopt;
  }
  auto [rows, rows_cut] =
      visible_indexes(sel.start.row, sel.end.row, rows_included ? nullptr : &hidden_rows, row_budget);
  if (last_exported) {
    // The row of the last exported cell is kept only if that cell reaches the last shown column.
    // With columns A to E and a last cell in column C, D and E of that row are unknown, so the row
    // is dropped.
    const bool keep_last = last_exported->col >= cols.back();
    auto keep = [&](uint32_t r) { return r < last_exported->row || (r == last_exported->row && keep_last); };
    auto cut = std::find_if_not(rows.begin(), rows.end(), keep);
    if (cut != rows.end()) {
      rows.erase(cut, rows.end());
      rows_cut = true;
    }
  }
  if (rows.empty()) {
    w.append("_No rows of this sheet are covered._\n\n");
    return std::nullopt;
  }
  // Cannot go below zero, since the row count is at most the budget divided by the column count.
  cells_budget -= rows.size() * cols.size();
  if (rows_cut || cols_cut) {
    w.truncated = true;
    w.push_lossy_note(s.anchor,
                      "Markdown shows only part of this sheet's selected range; the rest stays in the structured export.");
  }
  // Runs from the first to the last shown row and column, so it can include hidden ones in
  // between.
  const XlsxAnchor grid = XlsxAnchor::range(
      identity_of(s),
      CellRange{CellRef{rows.front(), cols.front(), false, false}, CellRef{rows.back(), cols.back(), false, false}}.to_a1());

  CellMapT cells;
  for (const XlsxExportCell& c : s.cells) {
    auto* a = std::get_if<XlsxAnchor::Cell>(&c.anchor.v);
    if (!a) continue;
    auto r = CellRef::parse_a1(a->a1);
    if (!r) continue;
    // Cells come in row-major order, so none after this one can lie in a shown row.
    if (r->row > rows.back()) break;
    if (std::binary_search(rows.begin(), rows.end(), r->row) && std::binary_search(cols.begin(), cols.end(), r->col))
      cells[{r->row, r->col}] = &c;
  }

  std::vector<PlacedMerge> placed;
  for (const XlsxExportMerge& m : s.merges)
    if (auto p = place_merge_in_grid(rows, cols, m)) placed.push_back(*p);
  if (!placed.empty()) {
    std::map<std::pair<size_t, size_t>, size_t> at;
    // Each merge claims the shown positions it covers, and a position claimed twice is a fault
    // that fails the whole rendering. Only shown positions are compared, so an overlap in rows or
    // columns left out is not reported.
    for (size_t k = 0; k < placed.size(); ++k)
      for (size_t r = placed[k].row0; r < placed[k].row1; ++r)
        for (size_t c = placed[k].col0; c < placed[k].col1; ++c)
          if (!at.emplace(std::pair(r, c), k).second) return "merges on sheet " + index_text(s) + " overlap";
    render_merged_table(w, s, grid, rows, cols, cells, placed, at);
    return std::nullopt;
  }

  // The first column holds the row numbers, with an empty heading and right alignment.
  std::string head = "|  |", align = "| ---: |";
  for (uint32_t c : cols) {
    head += " " + addr::column_letters(c) + " |";
    align += " --- |";
  }
  // Running out of room is not a fault: the caller learns of it from w.stopped.
  if (!w.append_marked_block(grid, head + "\n" + align + "\n")) return std::nullopt;
  for (uint32_t r : rows) {
    std::string line = "| " + std::to_string(r + 1) + " |";
    for (uint32_t c : cols) line += " " + escape_text(display_at(cells, r, c)) + " |";
    line += "\n";
    if (!w.append(line)) break;
  }
  // The blank line ends the pipe table; without it the text that follows would be read as another
  // row.
  w.md += "\n";
  return std::nullopt;
}

// A refused target stays visible as text. A display of Doc with the target file:x gives "Doc:
// file:x (not linked)", and when both texts are equal the target is written once. A location
// inside the workbook is added after a semicolon.
std::string hyperlink_line(const XlsxExportHyperlink& h, const std::string& marker) {
  std::vector<std::string> parts;
  if (h.externalTarget) {
    const std::string target = escape_text(*h.externalTarget);
    const std::string text = h.display ? escape_text(*h.display) : target;
    if (link_scheme_is_safe(*h.externalTarget)) parts.push_back("[" + text + "](" + encode_link_destination(*h.externalTarget) + ")");
    else if (target == text) parts.push_back(text + " (not linked)");
    else parts.push_back(text + ": " + target + " (not linked)");
  }
  if (h.location) parts.push_back("in-workbook location " + escape_text(*h.location));
  std::string description;
  for (const std::string& p : parts) {
    if (!description.empty()) description += "; ";
    description += p;
  }
  return "- " + marker + " Link at " + a1_of(h.anchor) + ": " + description + "\n";
}

// Ends the sheet once a list line does not fit.
void render_lists(Writer& w, const XlsxExportSheet& s) {
  for (const XlsxExportTable& t : s.tables) {
    std::string columns;
    for (const std::string& c : t.columns) {
      if (!columns.empty()) columns += ", ";
      columns += escape_text(c);
    }
    const std::string line = "- " + w.next_marker() + " Table " + escape_text(t.name) + " at " + a1_of(t.anchor) +
                             (t.clipped ? ", clipped" : "") + ": " + std::to_string(t.headerRows) + " header rows, " +
                             std::to_string(t.totalsRows) + " totals rows; columns " + columns + "\n";
    if (!w.append_anchored(t.anchor, line)) return;
  }
  for (const XlsxExportHyperlink& h : s.hyperlinks)
    if (!w.append_anchored(h.anchor, hyperlink_line(h, w.next_marker()))) return;
  for (const XlsxExportObject& o : s.objects) {
    std::string line = "- " + w.next_marker() + " " + std::string(kObjectLabels[static_cast<size_t>(o.kind)]);
    if (o.name) line += " " + escape_text(*o.name);
    line += o.anchor ? " at " + a1_of(*o.anchor) : std::string(" (position unknown)");
    if (o.hidden) line += " (hidden)";
    if (o.altText) line += "; alt text: " + escape_text(*o.altText);
    line += "\n";
    // The entry needs some anchor, so it falls back from the object's own position to its source,
    // and last to the sheet.
    const XlsxAnchor entry = o.anchor ? *o.anchor : o.source ? XlsxAnchor{*o.source} : s.anchor;
    if (!w.append_anchored(entry, line)) return;
  }
  if (!s.tables.empty() || !s.hyperlinks.empty() || !s.objects.empty()) w.append("\n");
}

// No value means either success or a lack of room, which w.stopped tells apart; a text is a fault
// that ends the rendering. Sheets other than worksheets get no grid but keep their lists.
std::optional<std::string> render_sheet(Writer& w, bool rows_included, bool cols_included, const XlsxExportSheet& s,
                                        const MarkdownLimits& lim, uint64_t& cells_budget) {
  const std::string heading = "## " + escape_text(identity_of(s).name) +
                              std::string(kKindSuffix[static_cast<size_t>(s.kind)]) +
                              std::string(kVisibilitySuffix[static_cast<size_t>(s.visibility)]) + "\n\n";
  if (!w.append_marked_block(s.anchor, heading)) return std::nullopt;
  if (s.kind == XlsxSheetKind::Worksheet) {
    if (auto fault = render_grid(w, rows_included, cols_included, s, lim, cells_budget)) return fault;
    if (w.stopped) return std::nullopt;
  }
  render_lists(w, s);
  return std::nullopt;
}

// Looks for the characters escape_text turns into spaces, on the bytes and without decoding: C2 80
// to C2 9F are the C1 controls, and E2 80 A8 and E2 80 A9 the line and paragraph separators.
bool flattened_in(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F)
      return true;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
      return true;
  }
  return false;
}

// Adds each note at most once for the whole document, without an anchor. It looks at the cells of
// all sheets, including those that limits later keep out of the text.
void document_notes(Writer& w, const XlsxStructuredContent& c) {
  auto any_cell = [&](auto&& pred) {
    for (const XlsxExportSheet& s : c.sheets)
      for (const XlsxExportCell& cell : s.cells)
        if (pred(cell)) return true;
    return false;
  };
  if (any_cell([](const XlsxExportCell& x) { return x.formula || x.value.kind != XlsxExportValue::Kind::Text; }))
    w.push_lossy_note(std::nullopt,
                      "Markdown shows each cell's display text; formulas, typed values and number formats stay in the "
                      "structured export.");
  if (any_cell([](const XlsxExportCell& x) { return flattened_in(x.displayText); }))
    w.push_lossy_note(std::nullopt, "Line breaks and control characters inside cell text are shown as spaces.");
}

// The heading has no marker, as it stands for no record; each name below it has one.
void render_defined_names(Writer& w, const XlsxStructuredContent& c) {
  if (c.definedNames.empty() || w.stopped) return;
  if (!w.append("## Defined names\n\n")) return;
  for (const XlsxExportDefinedName& n : c.definedNames) {
    const std::string scope = n.localSheet ? " (" + escape_text(n.localSheet->name) + ")" : std::string();
    const std::string line = "- " + w.next_marker() + " " + escape_text(n.name) + scope +
                             (n.hidden ? " (hidden)" : "") + ": " + escape_text(n.formula) + "\n";
    if (!w.append_anchored(n.anchor, line)) return;
  }
}

}  // namespace

// A fault at any step drops the text written so far and returns only the message. Hitting a size
// limit is not a fault: it gives a result with `truncated` set.
Result<MarkdownExport, std::string> render_markdown(const XlsxStructuredContent& content,
                                                    const XlsxMarkdownOptions& options) {
  auto limits = validate_options(options);
  if (!limits) return Err{std::move(limits).error().message};
  if (auto fault = check_content(content)) return Err{std::move(*fault)};

  Writer w;
  // The content's own diagnostics come first and its truncated flag carries over, so a cut made by
  // the export stays visible here.
  w.diagnostics = content.diagnostics;
  w.limit = limits->maxBytes - kUnbudgetedRoom;
  w.truncated = content.truncated;
  if (!content.sheets.empty()) document_notes(w, content);
  uint64_t cells_budget = limits->maxCells;
  for (const XlsxExportSheet& s : content.sheets) {
    if (w.stopped) break;
    if (auto fault = render_sheet(w, content.included.hiddenRows, content.included.hiddenColumns, s, *limits, cells_budget))
      return Err{std::move(*fault)};
  }
  render_defined_names(w, content);
  // Reached after the names, so one check covers a stop at any earlier step. The notice goes
  // straight into the text because append would refuse it now.
  if (w.stopped) {
    w.truncated = true;
    w.md += "\n_Markdown stopped at its maxBytes limit._\n";
    w.diagnostics.push_back({XlsxDiagnosticCode::Truncated, XlsxDiagnosticSeverity::Warning, std::nullopt,
                             "Markdown stopped at its maxBytes limit; later content is not rendered."});
  }
  return MarkdownExport{std::move(w.md), std::move(w.anchors), std::move(w.diagnostics), w.truncated};
}

// Sorted form orders the keys by name: anchors, diagnostics, markdown, truncated, and in each
// entry anchor before marker. The lambdas write a key with its value, so only the order of calls
// differs; truncated comes last in both forms.
void write_result(json::Writer& w, const MarkdownExport& r, structured::JsonForm form) {
  const bool sorted = form == structured::JsonForm::Sorted;
  auto markdown = [&] {
    w.key("markdown");
    w.string(r.markdown);
  };
  auto anchors = [&] {
    w.key("anchors");
    w.begin_array();
    for (const MarkdownAnchorEntry& e : r.anchors) {
      w.begin_object();
      if (!sorted) {
        w.key("marker");
        w.string(e.marker);
      }
      w.key("anchor");
      structured::write_anchor(w, e.anchor, form);
      if (sorted) {
        w.key("marker");
        w.string(e.marker);
      }
      w.end_object();
    }
    w.end_array();
  };
  auto diagnostics = [&] {
    w.key("diagnostics");
    structured::write_diagnostics(w, r.diagnostics, form);
  };
  w.begin_object();
  if (sorted) {
    anchors();
    diagnostics();
    markdown();
  } else {
    markdown();
    anchors();
    diagnostics();
  }
  w.key("truncated");
  w.boolean(r.truncated);
  w.end_object();
}

}  // namespace qx::markdown

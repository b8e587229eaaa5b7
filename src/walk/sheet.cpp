// One sheet of the walk: whether it is exported at all, its record, then its lists in a fixed
// order: hidden spans, merges, tables, hyperlinks, drawing objects and cells.
#include <algorithm>

#include "workbook/sheet_origins.h"
#include "structured/forms.h"
#include "model/workbook.h"
#include "package/inventory.h"
#include "walk/state.h"

namespace qx::walk {
namespace {

// A maximal run of hidden rows or columns, 0-based and inclusive.
struct HiddenSpan {
  uint32_t first = 0;
  uint32_t last = 0;
};

// Only the last segment of the relationship type counts, so the transitional and strict namespaces
// give the same kind: a type ending in "/chartsheet" is a Chartsheet. A sheet with no source
// record or no type is taken as a worksheet.
XlsxSheetKind sheet_kind(const package::SourceSheet* src) {
  if (!src || !src->relationship_type) return XlsxSheetKind::Worksheet;
  std::string_view type = *src->relationship_type;
  size_t slash = type.rfind('/');
  if (slash != std::string_view::npos) type = type.substr(slash + 1);
  if (type == "worksheet") return XlsxSheetKind::Worksheet;
  if (type == "chartsheet") return XlsxSheetKind::Chartsheet;
  if (type == "dialogsheet") return XlsxSheetKind::Dialogsheet;
  if (type == "xlMacrosheet" || type == "xlIntlMacrosheet") return XlsxSheetKind::Macrosheet;
  return XlsxSheetKind::Other;
}

// Both ranges must have ordered corners. Ends are inclusive, so rows 1..3 and 3..5 meet in row 3.
bool intersects(const CellRange& r, const CellRange& e) {
  return !(r.end.row < e.start.row || r.start.row > e.end.row || r.end.col < e.start.col || r.start.col > e.end.col);
}

bool inside(const CellRange& r, const CellRange& e) {
  return r.start.row >= e.start.row && r.end.row <= e.end.row && r.start.col >= e.start.col && r.end.col <= e.end.col;
}

// The smallest rectangle around both, including cells that lie in neither: A1:B2 and D4 give
// A1:D4. Needs ordered corners.
CellRange join(const CellRange& a, const CellRange& b) {
  return {CellRef{std::min(a.start.row, b.start.row), std::min(a.start.col, b.start.col), false, false},
          CellRef{std::max(a.end.row, b.end.row), std::max(a.end.col, b.end.col), false, false}};
}

// The runs of hidden positions among `first`..`last`, as their texts are admitted. Rows are
// hidden by a size of 0 or less, or by the sheet's default when they have no entry.
template <class Text>
Step hidden_spans(ExportWalk& w, const SizeSpan& span, bool included, const char* what, const char* option,
                  const XlsxAnchor& anchor, Text&& text, std::vector<std::string>& list, std::vector<HiddenSpan>& out) {
  // Keeps the exclusion notice to one per call, raised when the first run closes and before that
  // run is charged.
  bool noted = false;
  std::optional<HiddenSpan> open;
  auto close = [&]() -> Step {
    if (!open) return std::nullopt;
    HiddenSpan run = *open;
    open.reset();
    if (!noted && !included) {
      noted = true;
      if (Step s = w.push_info(XlsxDiagnosticCode::HiddenContentExcluded, anchor,
                               std::string("Cells in hidden ") + what + ", and links and tables wholly inside them, are "
                                   "excluded; set " + option + " to export them."))
        return s;
    }
    // Runs are 0-based but listed as the sheet shows them: rows 4..6 become "5:7".
    std::string t = text(run.first) + ":" + text(run.last);
    if (Step s = w.charge_metadata_text(t, &anchor)) return s;
    list.push_back(std::move(t));
    out.push_back(run);
    return std::nullopt;
  };
  // Calls must come in ascending order and without gaps. That is why a hidden stretch can simply
  // extend the open run, and why entries and default-hidden gaps that touch merge into one span.
  auto mark = [&](uint32_t from, uint32_t to, bool hidden) -> Step {
    if (from > to) return std::nullopt;
    if (!hidden) return close();
    if (open) open->last = to;
    else open = HiddenSpan{from, to};
    return std::nullopt;
  };
  if (span.first > span.last) return std::nullopt;
  // Held in 64 bits so that stepping past the largest 32-bit position cannot wrap to 0.
  uint64_t next = span.first;
  // Relies on ascending entries. For rows 0..9 with entries 3 (size 0) and 4 (size 15), a visible
  // default yields only "4:4"; if rows are hidden by default, 0..3 and 5..9 yield "1:4" and
  // "6:10".
  for (const auto& [pos, size] : span) {
    if (pos > next)
      if (Step s = mark(static_cast<uint32_t>(next), pos - 1, span.hidden_by_default)) return s;
    if (Step s = mark(pos, pos, size <= 0.0)) return s;
    next = uint64_t{pos} + 1;
  }
  if (next <= span.last)
    if (Step s = mark(static_cast<uint32_t>(next), span.last, span.hidden_by_default)) return s;
  return close();
}

// A record range lies wholly inside one hidden row span or one hidden column span, within `e`.
bool range_hidden(const std::optional<CellRange>& e, bool rows_included, bool cols_included,
                  const std::vector<HiddenSpan>& rows, const std::vector<HiddenSpan>& cols, const CellRange& r) {
  // The spans never reach outside `e`, so the range is clipped to it first: a table on rows 3..20
  // with `e` ending at row 9 is hidden by the span 2..9. The clip is meaningful only if the two
  // intersect, so callers test that beforehand. Rows and columns are judged separately; a range
  // hidden partly by each is kept.
  if (!e) return false;
  const uint32_t r0 = std::max(r.start.row, e->start.row), r1 = std::min(r.end.row, e->end.row);
  const uint32_t c0 = std::max(r.start.col, e->start.col), c1 = std::min(r.end.col, e->end.col);
  auto covered = [](const std::vector<HiddenSpan>& spans, uint32_t first, uint32_t last) {
    // Finds the last span starting at or before `first`. With spans 2..4 and 8..9, asking for 3..4
    // lands on 2..4, which reaches 4. Checking one span is enough because hidden_spans gives them
    // sorted, disjoint and never adjacent.
    auto it = std::upper_bound(spans.begin(), spans.end(), first,
                               [](uint32_t v, const HiddenSpan& s) { return v < s.first; });
    return it != spans.begin() && std::prev(it)->last >= last;
  };
  if (!rows_included && !rows.empty() && covered(rows, r0, r1)) return true;
  if (!cols_included && !cols.empty() && covered(cols, c0, c1)) return true;
  return false;
}

}  // namespace

Step export_sheet(ExportWalk& w, uint32_t sheet, const std::optional<CellRange>& scope_range) {
  const ExportSource& src = w.source;
  const Sheet& s = src.model.sheets[sheet];
  const XlsxSheetIdentity identity = sheet_identity(src, sheet);
  const XlsxAnchor anchor = XlsxAnchor::sheet(identity);
  const XlsxExportIncluded& inc = w.included();

  const XlsxSheetVisibility visibility = sheet_visibility(src, sheet);
  // An unknown visibility is excluded like a hidden one, but with a warning instead of an info.
  // Either way no sheet record is added.
  if (!inc.hiddenSheets && visibility != XlsxSheetVisibility::Visible) {
    if (visibility == XlsxSheetVisibility::Unknown)
      return w.push_warning(XlsxDiagnosticCode::VisibilityUnknown, anchor,
                            "The sheet's visibility is unavailable or not a known state, so it is excluded as hidden; "
                            "set includeHiddenSheets to export it.");
    return w.push_info(XlsxDiagnosticCode::HiddenContentExcluded, anchor,
                       "The sheet is hidden and excluded; set includeHiddenSheets to export it.");
  }

  const package::SourceSheet* source = source_sheet(src, sheet);
  const XlsxSheetKind kind = sheet_kind(source);
  const std::optional<CellRange> used = s.used_range();
  // A scope range replaces the used range even where it reaches beyond it. With neither, no hidden
  // spans are gathered and no cells are exported.
  const std::optional<CellRange> export_range = scope_range ? scope_range : used;

  XlsxExportSheet record;
  record.id = "s" + std::to_string(sheet);
  record.anchor = anchor;
  record.kind = kind;
  record.visibility = visibility;
  if (used) record.usedRange = ordered(*used).to_a1();
  if (export_range) record.selectedRange = ordered(*export_range).to_a1();
  if (source) record.source = source_part_of(src, source->part_path, {});
  if (Step st = w.charge_bytes(structured::measure(record), &anchor)) return st;
  // Must follow the charge and precede every list below: w.sheet() is the last record pushed, so
  // entries added earlier would land on the previous sheet.
  w.content.sheets.push_back(std::move(record));

  if (kind != XlsxSheetKind::Worksheet)
    if (Step st = w.push_warning(XlsxDiagnosticCode::UnsupportedSheet, anchor,
                                 "This is not a worksheet; only its drawing objects are exported."))
      return st;
  if (source)
    if (Step st = inspect_sheet_source(w, anchor, source)) return st;

  // The spans are gathered and listed even when hidden content is included; the options only
  // silence the notice and switch off the test in range_hidden.
  std::vector<HiddenSpan> hidden_rows, hidden_cols;
  if (export_range) {
    const CellRange e = ordered(*export_range);
    if (Step st = hidden_spans(
            w, s.row_heights_in_range(e.start.row, e.end.row), inc.hiddenRows, "rows", "includeHiddenRows", anchor,
            [](uint32_t r) { return std::to_string(r + 1); }, w.sheet().hiddenRows, hidden_rows))
      return st;
    if (Step st = hidden_spans(
            w, Sheet::column_widths_in_range(s.column_widths, e.start.col, e.end.col), inc.hiddenColumns, "columns",
            "includeHiddenColumns", anchor, [](uint32_t c) { return addr::column_letters(c); },
            w.sheet().hiddenColumns, hidden_cols))
      return st;
  }

  // Without a scope range the records are tested against the sheet's whole extent, so that a
  // merge or a table over cells that hold nothing is still exported.
  std::optional<CellRange> extent = export_range ? std::optional(ordered(*export_range)) : std::nullopt;
  // With used cells A1:B5 and a merge at D8:E9 the extent grows to A1:E9, so the merge is not
  // skipped. Hyperlinks do not widen it.
  if (!scope_range) {
    auto widen = [&](const CellRange& r) { extent = extent ? join(*extent, ordered(r)) : ordered(r); };
    for (const CellRange& m : s.merges) widen(m);
    for (const Table& t : src.model.tables)
      if (t.sheet == sheet) widen(t.range);
  }
  // Marks a record that reaches beyond the scope range. Its anchor still gives the full range:
  // scope A1:C5 keeps table B2:D4 whole and sets the flag. Without a scope it is false.
  auto clipped = [&](const CellRange& r) { return scope_range && !inside(ordered(r), ordered(*scope_range)); };
  // With no extent at all nothing is skipped, so a hyperlink on an otherwise empty sheet is still
  // exported.
  auto skipped = [&](const CellRange& r) { return extent && !intersects(ordered(r), *extent); };
  auto hidden = [&](const CellRange& r) {
    return range_hidden(extent, inc.hiddenRows, inc.hiddenColumns, hidden_rows, hidden_cols, ordered(r));
  };
  const std::string prefix = "s" + std::to_string(sheet);

  std::vector<CellRange> merges;
  for (const CellRange& m : s.merges) {
    // Counted before the filters, so skipped entries use up the visit limit too.
    if (Step st = w.visit(1, &anchor)) return st;
    if (skipped(m)) continue;
    // The id takes the number of merges already admitted, so skipped ones leave no gaps: the third
    // admitted on sheet 0 is "s0:m2". Tables and hyperlinks are numbered the same way. Unlike
    // them, merges are not tested for being hidden.
    XlsxExportMerge record{prefix + ":m" + std::to_string(w.sheet().merges.size()), range_anchor(identity, m),
                           clipped(m)};
    if (Step st = w.charge_record(structured::measure(record), &anchor)) return st;
    w.sheet().merges.push_back(std::move(record));
    merges.push_back(ordered(m));
  }

  for (const Table& t : src.model.tables) {
    // The list holds the tables of the whole workbook, so each exported sheet pays a visit for
    // every one, including those on other sheets.
    if (Step st = w.visit(1, &anchor)) return st;
    if (t.sheet != sheet || skipped(t.range) || hidden(t.range)) continue;
    XlsxExportTable record{prefix + ":t" + std::to_string(w.sheet().tables.size()),
                           range_anchor(identity, t.range),
                           t.name,
                           t.header_row_count,
                           t.totals_row_count,
                           t.columns,
                           clipped(t.range)};
    if (Step st = w.charge_record(structured::measure(record), &anchor)) return st;
    w.sheet().tables.push_back(std::move(record));
  }

  for (const Hyperlink& h : s.hyperlinks) {
    if (Step st = w.visit(1, &anchor)) return st;
    if (skipped(h.range) || hidden(h.range)) continue;
    XlsxExportHyperlink record{prefix + ":h" + std::to_string(w.sheet().hyperlinks.size()),
                               range_anchor(identity, h.range),
                               h.external_target,
                               h.location,
                               h.tooltip,
                               h.display,
                               clipped(h.range)};
    if (Step st = w.charge_record(structured::measure(record), &anchor)) return st;
    w.sheet().hyperlinks.push_back(std::move(record));
  }

  // Runs for every sheet kind, and receives the scope range itself, not the widened extent.
  if (Step st = export_sheet_objects(w, sheet, s, scope_range)) return st;
  // Cells come from the export range, so widening the extent for merges and tables adds none. The
  // merges passed on are the admitted ones, with ordered corners.
  if (kind == XlsxSheetKind::Worksheet && export_range)
    return export_cells(w, sheet, s, ordered(*export_range), merges, anchor);
  return std::nullopt;
}

}  // namespace qx::walk

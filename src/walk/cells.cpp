// The stored cells of a worksheet's export range, row by row, each with its typed value,
// formula, display text, number format, formula-result state and merge membership, and the
// diagnostics that say how far the values can be trusted, each raised once per sheet.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "workbook/sheet_origins.h"
#include "structured/forms.h"
#include "model/numfmt.h"
#include "model/quote.h"
#include "model/styles.h"
#include "model/workbook.h"
#include "package/inventory.h"
#include "walk/state.h"

namespace qx::walk {
namespace {

// The stored cells of a range in row-major order, counting one map query per row looked at
// (a row without cells in the range costs its query too).
class RangeCells {
 public:
  // Keeps a reference to the map, so the map must outlive this object and stay unchanged while it
  // walks. The iterator starts at the end only as a placeholder: in_row_ is false, so the first
  // next() positions it.
  RangeCells(const CellMap& cells, const CellRange& range)
      : cells_(cells), range_(range), row_(range.start.row), it_(cells.end()) {}

  // The next cell, or none at the end of the range.
  const std::pair<CellPos, Cell>* next() {
    for (;;) {
      if (!in_row_) {
        if (row_ > range_.end.row) return nullptr;
        it_ = cells_.lower_bound(CellPos{row_, range_.start.col});
        // Nothing is stored from here to the end of the range, so the rows left are charged at
        // once: with row_ 5 and a last row of 9, five queries. Moving row_ past the last row makes
        // every later call return none.
        if (it_ == cells_.end() || it_->first.row > range_.end.row) {
          queries_ += uint64_t{range_.end.row} - row_ + 1;
          row_ = range_.end.row + 1;
          return nullptr;
        }
        // The search has landed in a later row, so the empty rows between are charged without
        // being searched one by one. From row 5 to a cell in row 8 that is three queries, and the
        // increment below adds one for row 8 itself.
        if (it_->first.row > row_) {
          queries_ += it_->first.row - row_;
          row_ = it_->first.row;
        }
        ++queries_;
        in_row_ = true;
      }
      if (it_ != cells_.end() && it_->first.row == row_ && it_->first.col <= range_.end.col) {
        // A search begun in an earlier row can land on the first cell of a later row, which may
        // lie left of the range. Such cells are stepped over one by one until the range's first
        // column is reached.
        if (it_->first.col >= range_.start.col) {
          const std::pair<CellPos, Cell>* item = &*it_;
          ++it_;
          return item;
        }
        ++it_;
        continue;
      }
      skip_row();
    }
  }
  // Goes on at the first column of the next row.
  void skip_row() {
    // Used both at the end of a row and by export_cells to leave a hidden row early. The iterator
    // may still point into the old row; clearing in_row_ forces a fresh search before it is read
    // again.
    in_row_ = false;
    ++row_;
  }
  // Row queries made since the last call.
  uint64_t take_queries() { return std::exchange(queries_, 0); }

 private:
  const CellMap& cells_;
  CellRange range_;
  uint32_t row_;
  bool in_row_ = false;
  CellMap::const_iterator it_;
  uint64_t queries_ = 0;
};

// Which merged range a cell lies in, swept row by row: merges activate at their first row and
// expire after their last, and the active one with the greatest first column at or left of the
// cell is the only candidate.
class MergeTracker {
 public:
  // Sorted by first row, because at() activates merges with one index that only moves forward.
  explicit MergeTracker(std::vector<CellRange> merges) : sorted_(std::move(merges)) {
    std::stable_sort(sorted_.begin(), sorted_.end(), [](const CellRange& a, const CellRange& b) {
      return std::pair(a.start.row, a.start.col) < std::pair(b.start.row, b.start.col);
    });
  }

  // Rows must not decrease from call to call, since expired merges are not brought back; columns
  // within a row may come in any order. For a merge over rows 2 to 4 and columns 2 to 3, at(3, 3)
  // steps back from the first key above 3 to key 2 and finds it. The pointer leads into active_,
  // so use it before the next call.
  const CellRange* at(uint32_t r, uint32_t c) {
    while (!expiry_.empty() && expiry_.begin()->first < r) {
      auto [last, col] = *expiry_.begin();
      expiry_.erase(expiry_.begin());
      // A later merge with the same first column may have taken this slot, so the last row must
      // match too. If rows 1 to 4 and rows 3 to 8 both start at column 2, the expiry of the first
      // at row 5 must leave the second in place.
      if (auto it = active_.find(col); it != active_.end() && it->second.end.row == last) active_.erase(it);
    }
    while (next_ < sorted_.size() && sorted_[next_].start.row <= r) {
      const CellRange& m = sorted_[next_++];
      // A merge that began and ended in rows no lookup asked for is passed over and never becomes
      // active.
      if (m.end.row < r) continue;
      active_[m.start.col] = m;
      expiry_.insert({m.end.row, m.start.col});
    }
    auto it = active_.upper_bound(c);
    if (it == active_.begin()) return nullptr;
    const CellRange& m = std::prev(it)->second;
    return m.contains(r, c) ? &m : nullptr;
  }

 private:
  std::vector<CellRange> sorted_;
  size_t next_ = 0;
  std::map<uint32_t, CellRange> active_;
  std::set<std::pair<uint32_t, uint32_t>> expiry_;
};

// A row's own height entry decides, even against a sheet default that hides rows; only a row
// without an entry falls back to that default.
bool row_hidden(const Sheet& s, uint32_t row) {
  auto it = s.row_heights.find(row);
  return it == s.row_heights.end() ? s.format.zero_height : it->second <= 0.0;
}

// Unlike rows, columns have no sheet-wide default here: without a width entry a column counts as
// visible.
bool column_hidden(const Sheet& s, uint32_t col) {
  auto it = s.column_widths.find(col);
  return it != s.column_widths.end() && it->second <= 0.0;
}

XlsxExportValue export_value(const CellValue& v) {
  switch (v.kind()) {
    case CellValue::Kind::Empty: return XlsxExportValue::empty();
    case CellValue::Kind::Number: {
      double x = v.as_number();
      // JSON numbers have no form for NaN or infinity, so these become an unavailable value, which
      // export_cells then reports with ValueUnavailable.
      if (!std::isfinite(x)) return XlsxExportValue::unavailable("non-finite number");
      return XlsxExportValue::of_number(x);
    }
    case CellValue::Kind::Text: return XlsxExportValue::of_text(std::string(v.as_text()));
    case CellValue::Kind::Bool: return XlsxExportValue::of_bool(v.as_bool());
    case CellValue::Kind::Error: break;
  }
  return XlsxExportValue::of_error(v.as_error());
}

// Each flag is a bit of its own, so that one byte in CellExport::raised can remember every
// diagnostic already given for the sheet.
enum Raised : uint8_t {
  kCacheUnverified = 1,
  kResultMissing = 2,
  kCalculationFailure = 4,
  kValueUnavailable = 8,
  kRichText = 32
};

// What stays the same for all cells of one sheet during one export_cells call. The pointers
// source, maps and string_cells may be null, and each user tests them first.
struct CellExport {
  ExportWalk& w;
  uint32_t sheet;
  const Sheet& s;
  const XlsxAnchor& anchor;
  const package::SourceSheet* source;
  const std::optional<PositionMapPair>* maps;
  const read::SharedStringCells* string_cells;
  XlsxSheetIdentity identity;
  std::string id_prefix;
  uint8_t raised = 0;

  // Decides how far a formula's held value can be relied on, from the last calculation first and
  // then from the notes taken when the sheet was read. The error side is used only when a visit
  // charge stops the walk.
  Result<XlsxFormulaResult, ExportStop> formula_result(uint32_t r, uint32_t c, const Cell& cell,
                                                       std::optional<CellRef> last) {
    using F = XlsxFormulaResult;
    const ExportSource& src = w.source;
    // Cycles are tested before limits, so a cell in both sets is reported as a cycle.
    if (w.cycle_cells.contains(cell_key(sheet, r, c))) return F::Cycle;
    if (w.limited_cells.contains(cell_key(sheet, r, c))) return F::Limited;
    const bool empty = cell.value.is_empty();
    if (empty) {
      for (const auto& [at, range] : s.array_ranges) {
        // Each array range looked at costs a visit, so many empty formula cells on a sheet with
        // many arrays cannot escape the work budget.
        if (Step st = w.visit(1, &anchor, last)) return Err{std::move(*st)};
        if (ordered(range).contains(r, c)) return F::Uncertain;
      }
    }
    if (!source) return empty ? F::Uncertain : F::Unverified;
    // With no uncached formula noted for the sheet, the answer does not depend on positions and
    // the maps are not needed.
    if (source->notes.uncached_formulas.empty()) return empty && src.recalculated ? F::Uncertain : F::Unverified;
    if (!maps || !*maps) return F::Uncertain;
    // The notes are keyed by positions in the source, so the current row and column are mapped
    // back first. A cell without a source position cannot be looked up, hence Uncertain.
    auto sr = (*maps)->first.current_to_source(r);
    auto sc = (*maps)->second.current_to_source(c);
    if (!sr || !sc) return F::Uncertain;
    // A formula noted as uncached is Missing while nothing has been recalculated; after a
    // recalculation the value held may come from the engine, so it is only Uncertain.
    if (source->notes.uncached_formulas.contains(CellPos{*sr, *sc})) return src.recalculated ? F::Uncertain : F::Missing;
    return empty && src.recalculated ? F::Uncertain : F::Unverified;
  }

  // Looks for the cell first among the shared strings, by its current position, and then among the
  // inline strings, by its source position. Where the cell can be found, its text must still equal
  // the recorded one, so an edited cell does not match.
  bool rich_text(uint32_t r, uint32_t c, std::string_view text) const {
    const ExportSource& src = w.source;
    if (!src.package) return false;
    if (string_cells) {
      auto it = string_cells->find(CellPos{r, c});
      if (it != string_cells->end()) {
        const uint32_t index = it->second;
        if (src.package->rich_strings.contains(index) && index < src.model.shared_strings.size() &&
            src.model.shared_strings[index] == text)
          return true;
      }
    }
    if (!source || source->notes.inline_strings.empty()) return false;
    // Without maps the cell cannot be traced to its source position, so on a sheet with noted
    // inline strings the answer is yes for whatever text is asked about.
    if (!maps || !*maps) return true;
    auto sr = (*maps)->first.current_to_source(r);
    auto sc = (*maps)->second.current_to_source(c);
    if (!sr || !sc) return false;
    auto it = source->notes.inline_strings.find(CellPos{*sr, *sc});
    return it != source->notes.inline_strings.end() && it->second == text;
  }

  // Raises the diagnostic once per sheet, at this cell.
  void raise(std::vector<XlsxExportDiagnostic>& out, Raised flag, XlsxDiagnosticCode code,
             XlsxDiagnosticSeverity severity, const XlsxAnchor& at, std::string message) {
    if (raised & flag) return;
    raised |= flag;
    out.push_back({code, severity, at, std::move(message)});
  }
};

}  // namespace

// Takes each stored cell through the same steps: pay for the visit, drop it if hidden, test the
// cell limit, build the record, add diagnostics, charge it. Returns none when the range is done,
// or the stop that ended the walk.
Step export_cells(ExportWalk& w, uint32_t sheet, const Sheet& s, const CellRange& range,
                  const std::vector<CellRange>& merges, const XlsxAnchor& anchor) {
  const ExportSource& src = w.source;
  const auto& origins = src.origins;
  // The position maps and source cells may cover fewer sheets than the model has, so each is
  // indexed only after a bounds check and is null otherwise.
  CellExport ex{w,
                sheet,
                s,
                anchor,
                source_sheet(src, sheet),
                sheet < origins.position_maps.size() ? &origins.position_maps[sheet] : nullptr,
                sheet < origins.source_cells.size() ? &origins.source_cells[sheet] : nullptr,
                sheet_identity(src, sheet),
                "s" + std::to_string(sheet) + "!"};
  const Stylesheet& styles = src.model.styles;
  const XlsxExportIncluded& inc = w.included();
  MergeTracker tracker(merges);
  RangeCells cells(s.cells, range);
  // As many cells as the budgets leave room for, at the least a cell can take.
  constexpr uint64_t kLeastCellBytes = 120;
  // The inner minimum keeps the unsigned subtraction from wrapping when more bytes are used than
  // the limit allows. With 12000 bytes left, room is made for at most 100 cells.
  w.sheet().cells.reserve(static_cast<size_t>(
      std::min<uint64_t>({s.cells.size(), w.max_cells - w.cells_exported,
                          (w.byte_limit - std::min(w.bytes_used, w.byte_limit)) / kLeastCellBytes})));
  // The latest cell charged in full, none before the first. It goes with each charge and stop, so
  // that a stop can tell how far the export got.
  std::optional<CellRef> last;
  std::optional<uint32_t> checked_row;
  bool row_is_hidden = false;
  using Code = XlsxDiagnosticCode;
  using Sev = XlsxDiagnosticSeverity;

  while (const auto* item = cells.next()) {
    const uint32_t r = item->first.row, c = item->first.col;
    const Cell& cell = item->second;
    // A cell costs one plus the row queries needed to reach it, so long empty stretches are paid
    // for too. Going from row 5 to a cell in row 8 costs four: rows 6, 7 and 8, and the cell.
    if (Step st = w.visit(1 + cells.take_queries(), &anchor, last)) return st;
    if (!inc.hiddenRows) {
      // Visibility is looked up once per row. A hidden row is left at its first cell, so its other
      // cells cost nothing.
      if (checked_row != r) {
        checked_row = r;
        row_is_hidden = row_hidden(s, r);
      }
      if (row_is_hidden) {
        cells.skip_row();
        continue;
      }
    }
    if (!inc.hiddenColumns && column_hidden(s, c)) continue;
    // Tested only when another exportable cell has turned up, so a walk that holds exactly the
    // maximum and meets no more cells ends without truncation.
    if (w.cells_exported == w.max_cells) return w.stop(Limit::MaxCells, &anchor, last);

    const CellRef ref{r, c, false, false};
    std::string a1 = ref.to_a1();
    XlsxExportCell out;
    // The id must be built before the next line moves the text of a1 away.
    out.id = ex.id_prefix + a1;
    out.anchor = XlsxAnchor::cell(ex.identity, std::move(a1));
    out.value = export_value(cell.value);
    const std::string_view code = styles::number_format_code(styles, cell.style);
    out.numberFormat = std::string(code);
    out.displayText = numfmt::format_value(cell.value, code, src.model.date1904).text;
    if (cell.formula) {
      out.formula = std::string(*cell.formula);
      auto result = ex.formula_result(r, c, cell, last);
      if (!result) return std::move(result).error();
      out.formulaResult = *result;
    }
    // Lookups happen only for cells that passed the filters, but still in ascending row order, as
    // the tracker requires. The flag marks the merge's first cell.
    if (const CellRange* m = tracker.at(r, c)) out.merge = XlsxCellMerge{m->to_a1(), m->start.row == r && m->start.col == c};

    std::vector<XlsxExportDiagnostic> diags;
    // Refers into the record, so every use of it must come before the record is moved into
    // charge_cell.
    const XlsxAnchor& at = out.anchor;
    if (cell.formula)
      ex.raise(diags, kCacheUnverified, Code::FormulaCacheUnverified, Sev::Info, at,
               "Formula results on this sheet are the stored values; the export does not recalculate or verify "
               "them.");
    if (out.formulaResult == XlsxFormulaResult::Missing || out.formulaResult == XlsxFormulaResult::Uncertain)
      ex.raise(diags, kResultMissing, Code::FormulaResultMissing, Sev::Warning, at,
               "This formula has no stored result, or none that can be confirmed; its value is what the engine "
               "holds, not a result the file stored. Each cell's formulaResult says which formulas this applies "
               "to.");
    else if (out.formulaResult == XlsxFormulaResult::Cycle || out.formulaResult == XlsxFormulaResult::Limited)
      ex.raise(diags, kCalculationFailure, Code::CalculationFailure, Sev::Warning, at,
               "The last calculation left this formula in a circular reference or at an evaluation limit; each "
               "cell's formulaResult says which.");
    if (out.value.kind == XlsxExportValue::Kind::Unavailable)
      ex.raise(diags, kValueUnavailable, Code::ValueUnavailable, Sev::Warning, at,
               "This cell holds a value JSON cannot carry.");
    // The flag is tested before the lookup, so the string tables are no longer searched once one
    // rich cell was found.
    if (cell.value.is_text() && !(ex.raised & kRichText) && ex.rich_text(r, c, cell.value.as_text()))
      ex.raise(diags, kRichText, Code::RichTextOmitted, Sev::Info, at,
               "Text formatting runs inside cells on this sheet are not exported; the text is.");

    if (Step st = w.charge_cell(std::move(out), std::move(diags), &anchor, last)) {
      // The flags stay as raised: the walk ends here.
      return st;
    }
    // Set only after the charge succeeded; a stop during the charge therefore still carries the
    // cell before this one.
    last = ref;
  }
  // Rows looked at after the last cell are added straight to the count, so they cannot stop a
  // sheet whose cells are all done.
  w.visited += cells.take_queries();
  return std::nullopt;
}

}  // namespace qx::walk

/*
 * Refuses a workbook model that breaks the limits set here, on grid positions, text lengths,
 * sizes, names, style indexes, chart frames, hyperlinks and merges. One shared walk goes through
 * the defined names and then the sheets in order, stops at the first fault, and takes its cell
 * check as a callable. Most entry points are that walk with a different callable: every cell, the
 * sheets whose cells differ from a model already checked, the touched cells, or new style indexes
 * alone. Another skips the walk and tests just the cells and sizes written. The narrower checks
 * vouch for a whole model only when the rest of it has passed before.
 */
#include "workbook/validate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "authority/cell_format.h"
#include "model/resolve.h"
#include "model/workbook.h"
#include "ops/op.h"

namespace qx::workbook {
namespace {

// kMaxRows and kMaxCols are counts while positions start at 0, so the last valid index is one
// less.
constexpr uint32_t kLastRow = kMaxRows - 1;
constexpr uint32_t kLastCol = kMaxCols - 1;
constexpr size_t kMaxFormulaBytes = 32768;
constexpr size_t kMaxCellTextChars = 32767;
constexpr size_t kMaxHyperlinks = 65536;
constexpr size_t kMaxHyperlinkFieldBytes = 32767;
constexpr size_t kMaxCharts = 4096;
constexpr size_t kMaxChartPathBytes = 32767;  // paths must be shorter than 32768 bytes
constexpr size_t kMaxChartRefs = 16384;
constexpr uint64_t kMaxAnchorIndex = 4095;
constexpr size_t kMaxChartRefBytes = 32767;
constexpr size_t kMaxSheetNameChars = 31;
constexpr double kMaxColumnWidth = 255;
constexpr double kMaxRowHeight = 409.5;

using Refusal = InvalidOperationKind;

Err<EngineError> invalid(Refusal kind, std::string text = {}, uint64_t number = 0) {
  return Err{engine_error::invalid_operation(kind, std::move(text), number)};
}
Err<EngineError> out_of_range(uint32_t row, uint32_t col) {
  return Err{EngineError{EngineError::CellOutOfRange{CellRef{row, col, false, false}}}};
}

// Both indexes are unsigned, so the upper bounds are the whole test.
bool in_grid(uint32_t row, uint32_t col) { return row <= kLastRow && col <= kLastCol; }
bool in_grid(const CellRef& c) { return in_grid(c.row, c.col); }

// Unicode scalar values of well-formed UTF-8: every byte that does not continue a sequence.
size_t scalar_count(std::string_view s) {
  // Continuation bytes have the form 10xxxxxx. In C3 A9 (é) only C3 is counted, since A9 & C0 is
  // 80, giving one character for two bytes.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

// U+0000..U+001F other than tab, line feed and carriage return, U+FFFE and U+FFFF.
bool xml_can_carry(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return false;
    // U+FFFE is EF BF BE in UTF-8 and U+FFFF is EF BF BF, so only the third byte tells them from
    // other characters that begin EF BF. The length test keeps the look ahead inside the text.
    if (b == 0xEF && i + 2 < s.size() && static_cast<uint8_t>(s[i + 1]) == 0xBF &&
        (static_cast<uint8_t>(s[i + 2]) == 0xBE || static_cast<uint8_t>(s[i + 2]) == 0xBF))
      return false;
  }
  return true;
}

// Relative, slash-separated, no empty or dot segments, no control characters (C0, DEL, C1),
// none of " < >.
bool is_part_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  size_t segment_start = 0;
  // Runs one step past the last byte so that the final segment is tested like those before it. For
  // "a/" the step at i = 2 finds an empty segment and refuses the path. The end test comes first
  // in the condition, so path[i] is not read there.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string_view seg = path.substr(segment_start, i - segment_start);
      if (seg.empty() || seg == "." || seg == "..") return false;
      segment_start = i + 1;
      continue;
    }
    const auto b = static_cast<uint8_t>(path[i]);
    // The backslash is refused as well, leaving the slash as the sole separator.
    if (b < 0x20 || b == 0x7F || b == '\\' || b == '"' || b == '<' || b == '>') return false;
    // The C1 controls U+0080 to U+009F are C2 80 to C2 9F in UTF-8; C2 followed by a higher byte
    // is an ordinary character.
    if (b == 0xC2 && i + 1 < path.size() && static_cast<uint8_t>(path[i + 1]) >= 0x80 &&
        static_cast<uint8_t>(path[i + 1]) <= 0x9F)
      return false;
  }
  return true;
}

bool sheet_name_is_valid(std::string_view name) {
  const size_t chars = scalar_count(name);
  // Must come before the quote tests below, because front() and back() are undefined on an empty
  // name. The limit counts characters, not bytes, so 31 accented letters still fit.
  if (chars < 1 || chars > kMaxSheetNameChars) return false;
  if (name.front() == '\'' || name.back() == '\'') return false;
  return name.find_first_of("*/:?[\\]") == std::string_view::npos;
}

// Tells whether a sheet's name, folded to lower case, equals the folded name of an earlier sheet.
class FoldedNames {
 public:
  // Keeps a reference to the list, which must outlive this object and stay unchanged. One name
  // outside ASCII is enough to send the whole list through the slower lookup, so that names are
  // not compared under two kinds of folding.
  explicit FoldedNames(const std::vector<Sheet>& sheets) : sheets_(sheets) {
    all_ascii_ = std::all_of(sheets.begin(), sheets.end(), [](const Sheet& s) { return is_ascii(s.name); });
    if (all_ascii_) seen_.reserve(sheets.size());
  }

  bool seen_before(size_t index) {
    if (!all_ascii_) {
      // Other scripts fold through the model's own lookup, which finds the first equal sheet.
      auto first = sheet_index_by_name(sheets_, sheets_[index].name);
      // With equal names at 1 and 4, sheet 4 finds 1 and counts as a repeat, while sheet 1 finds
      // itself and does not.
      return first && *first < index;
    }
    std::string lower(sheets_[index].name);
    for (char& c : lower) c = text::ascii_lower(c);
    // The insertion fails when the folded name is already there, as with "Sheet1" followed by
    // "SHEET1". The set holds only the names asked about so far, so ask for each index once and in
    // rising order.
    return !seen_.insert(std::move(lower)).second;
  }

 private:
  const std::vector<Sheet>& sheets_;
  std::unordered_set<std::string> seen_;
  bool all_ascii_ = true;
};

Result<void, EngineError> check_chart_frames(const Sheet& sheet) {
  if (sheet.chart_frames.size() > kMaxCharts) return invalid(Refusal::TooManyCharts);
  // The views point into the sheet's own frames, which outlive this set, so no path is copied.
  std::set<std::pair<std::string_view, uint64_t>> anchors;
  for (const ChartFrame& f : sheet.chart_frames) {
    if (f.part.empty() || f.drawing.empty()) return invalid(Refusal::ChartUnnamed);
    if (f.part.size() > kMaxChartPathBytes || f.drawing.size() > kMaxChartPathBytes || f.refs.size() > kMaxChartRefs)
      return invalid(Refusal::ChartTooLarge);
    for (const std::string* path : {&f.part, &f.drawing})
      if (!is_part_path(*path)) return invalid(Refusal::ChartPathNotPart, *path);
    if (f.anchorIndex > kMaxAnchorIndex) return invalid(Refusal::ChartAnchorIndexOutOfRange);
    // An anchor is known by its drawing and its index together: index 0 may occur in two drawings,
    // but not twice in one.
    if (!anchors.emplace(f.drawing, f.anchorIndex).second) return invalid(Refusal::ChartAnchorClaimedTwice);
    // Stays true for an anchor that is neither two-cell nor one-cell, since such an anchor gives
    // no cell to test.
    bool on_grid = true;
    if (const auto* two = std::get_if<ChartAnchor::TwoCell>(&f.anchor.v))
      on_grid = in_grid(two->from.row, two->from.col) && in_grid(two->to.row, two->to.col);
    else if (const auto* one = std::get_if<ChartAnchor::OneCell>(&f.anchor.v))
      on_grid = in_grid(one->from.row, one->from.col);
    if (!on_grid) return invalid(Refusal::ChartOffGrid);
    for (const ChartRef& r : f.refs) {
      if (r.formula.size() > kMaxChartRefBytes) return invalid(Refusal::ChartRefTooLong);
      if (!xml_can_carry(r.formula)) return invalid(Refusal::ChartRefNotXml);
    }
  }
  return {};
}

Result<void, EngineError> check_cell(CellPos pos, const Cell& cell, size_t style_count) {
  if (!in_grid(pos.row, pos.col)) return out_of_range(pos.row, pos.col);
  // Refuses NaN as well as both infinities.
  if (cell.value.is_number() && !std::isfinite(cell.value.as_number()))
    return invalid(Refusal::NonfiniteCellNumber);
  if (cell.value.is_text() && scalar_count(cell.value.as_text()) > kMaxCellTextChars)
    return invalid(Refusal::CellTextTooLong);
  if (cell.formula && cell.formula->size() > kMaxFormulaBytes)
    return invalid(Refusal::CellFormulaTooLong);
  // Style indexes start at 0, so with a count of 5 the last one accepted is 4. A cell without a
  // style passes.
  if (cell.style && *cell.style >= style_count) return invalid(Refusal::CellStyleInvalid);
  return {};
}

// check_cell's test alone: a cell that passes builds no result, which costs more than the test.
bool cell_passes(CellPos pos, const Cell& cell, size_t style_count) {
  if (!in_grid(pos.row, pos.col)) return false;
  if (cell.value.is_number() && !std::isfinite(cell.value.as_number())) return false;
  // No text has more scalar values than bytes.
  if (cell.value.is_text() && cell.value.as_text().size() > kMaxCellTextChars &&
      scalar_count(cell.value.as_text()) > kMaxCellTextChars)
    return false;
  if (cell.formula && cell.formula->size() > kMaxFormulaBytes) return false;
  return !cell.style || *cell.style < style_count;
}

Result<void, EngineError> check_cells(const Sheet& sheet, size_t style_count) {
  // check_cell runs again only to name the fault. The two must keep the same conditions: if
  // cell_passes refused a cell that check_cell accepts, this would return success and leave the
  // remaining cells of the sheet untested.
  for (const auto& [pos, cell] : sheet.cells)
    if (!cell_passes(pos, cell, style_count)) return check_cell(pos, cell, style_count);
  return {};
}

// Phrased as what must hold, so a NaN width fails the comparisons and is refused.
bool width_fits(uint32_t col, double width) { return col <= kLastCol && width >= 0 && width <= kMaxColumnWidth; }
bool height_fits(uint32_t row, double height) { return row <= kLastRow && height >= 0 && height <= kMaxRowHeight; }

Result<void, EngineError> check_sizes(const Sheet& sheet) {
  for (const auto& [col, width] : sheet.column_widths)
    if (!width_fits(col, width)) return invalid(Refusal::ColumnWidthInvalid, sheet.name, col);
  for (const auto& [row, height] : sheet.row_heights)
    if (!height_fits(row, height)) return invalid(Refusal::RowHeightInvalid, sheet.name, row);
  return {};
}

// Both ends of a range belong to it: rows 1 to 3 and 3 to 5 share row 3 and can overlap, while
// rows 1 to 3 and 4 to 5 cannot.
bool merges_overlap(const CellRange& i, const CellRange& j) {
  return i.end.row >= j.start.row && i.start.row <= j.end.row && i.start.col <= j.end.col && i.end.col >= j.start.col;
}

// Off-grid corners are reported ahead of an inverted range, so a merge with both faults gives the
// position.
Result<void, EngineError> merge_fault(const CellRange& m) {
  if (!in_grid(m.start)) return out_of_range(m.start.row, m.start.col);
  if (!in_grid(m.end)) return out_of_range(m.end.row, m.end.col);
  if (m.start.row > m.end.row || m.start.col > m.end.col)
    return invalid(Refusal::RangeInverted);
  return {};
}

// Whether two of the (non-inverted) ranges intersect: a sweep down the rows that keeps the
// column spans of the ranges still open, which are disjoint until the first intersection.
bool any_intersection(const std::vector<CellRange>& merges) {
  std::vector<const CellRange*> order;
  order.reserve(merges.size());
  for (const CellRange& m : merges) order.push_back(&m);
  std::sort(order.begin(), order.end(), [](const CellRange* a, const CellRange* b) { return a->start.row < b->start.row; });
  std::map<uint32_t, const CellRange*> open;  // start column -> range
  std::multimap<uint32_t, uint32_t> closing;  // end row -> start column
  for (const CellRange* m : order) {
    // Closes the ranges that end above this one's first row. The comparison is strict because a
    // range ending in row 5 still covers row 5 and can meet one that starts there.
    while (!closing.empty() && closing.begin()->first < m->start.row) {
      // The start column is enough to find the range: two open ranges with the same one would have
      // intersected, and the sweep would have returned.
      open.erase(closing.begin()->second);
      closing.erase(closing.begin());
    }
    // As the open spans are disjoint, only the neighbours on either side can meet the new one.
    // With 2 to 4 and 8 to 9 open, 5 to 7 fits, since 8 is past 7 and 4 is before 5; 4 to 7 meets
    // the span on its left, which ends at 4.
    auto next = open.lower_bound(m->start.col);
    if (next != open.end() && next->first <= m->end.col) return true;
    if (next != open.begin() && std::prev(next)->second->end.col >= m->start.col) return true;
    open.emplace(m->start.col, m);
    closing.emplace(m->end.row, m->start.col);
  }
  return false;
}

Result<void, EngineError> check_merges(const std::vector<CellRange>& merges) {
  // The list's size stands for no fault found.
  size_t first_fault = merges.size();
  bool inverted = false;
  for (size_t i = 0; i < merges.size(); ++i) {
    const CellRange& m = merges[i];
    // Looked for in the whole list, even beyond the first fault, because the sweep gives no
    // reliable answer once one range is inverted.
    inverted = inverted || m.start.row > m.end.row || m.start.col > m.end.col;
    if (first_fault == merges.size() && !merge_fault(merges[i])) first_fault = i;
  }
  // Every merge before the first faulty one is compared with every later merge, so an overlap is
  // found before that fault. Only a faulty model pays for the pairwise walk.
  constexpr size_t kPairwiseBelow = 64;
  // The sweep runs last, and only for 64 merges or more with none inverted. Below that the walk
  // makes at most 63 * 62 / 2 = 1953 comparisons. An intersection between merges that both come at
  // or after the first fault sends us into the walk without being reported, and the fault itself
  // is returned below.
  if (merges.size() < kPairwiseBelow || inverted || any_intersection(merges)) {
    for (size_t i = 0; i < first_fault; ++i)
      for (size_t j = i + 1; j < merges.size(); ++j)
        if (merges_overlap(merges[i], merges[j])) return invalid(Refusal::MergesOverlap);
  }
  if (first_fault < merges.size()) return merge_fault(merges[first_fault]);
  return {};
}

}  // namespace

Result<void, EngineError> check_hyperlinks(const std::vector<Hyperlink>& links) {
  if (links.size() > kMaxHyperlinks) return invalid(Refusal::TooManyHyperlinks);
  for (const Hyperlink& h : links) {
    if (!in_grid(h.range.start)) return out_of_range(h.range.start.row, h.range.start.col);
    if (!in_grid(h.range.end)) return out_of_range(h.range.end.row, h.range.end.col);
    if (h.range.start.row > h.range.end.row || h.range.start.col > h.range.end.col)
      return invalid(Refusal::RangeInverted);
    // An empty target or location counts as absent, so a link needs at least one with text in it.
    auto has = [](const std::optional<std::string>& t) { return t && !t->empty(); };
    if (!has(h.external_target) && !has(h.location)) return invalid(Refusal::HyperlinkWithoutDestination);
    // Lengths here are in bytes, and fields that are not set are skipped.
    for (const auto* field : {&h.external_target, &h.location, &h.tooltip, &h.display})
      if (*field && (*field)->size() > kMaxHyperlinkFieldBytes) return invalid(Refusal::HyperlinkFieldTooLong);
  }
  return {};
}

namespace {

// `cells_of(i, style_count)` checks the cells of sheet i.
template <class Cells>
Result<void, EngineError> validate(const WorkbookModel& model, Cells cells_of) {
  if (model.sheets.empty()) return Err{EngineError{EngineError::NoSheets{}}};
  for (const DefinedName& n : model.defined_names) {
    // A name's scope is a sheet position, so it must lie below the number of sheets; a name
    // without one belongs to the whole workbook.
    if (n.local_sheet && *n.local_sheet >= model.sheets.size())
      return invalid(Refusal::NameScopeInvalid, n.name);
    if (n.formula.size() > kMaxFormulaBytes) return invalid(Refusal::NameFormulaTooLong, n.name);
  }
  // An empty cell-format list still accepts index 0.
  const size_t style_count = std::max<size_t>(model.styles.cell_xfs.size(), 1);
  FoldedNames names(model.sheets);
  // Rising order matters: the duplicate test compares a sheet with those asked about before it.
  // The order of checks in the body also decides which fault is reported when a sheet has several.
  for (size_t i = 0; i < model.sheets.size(); ++i) {
    const Sheet& sheet = model.sheets[i];
    if (const auto& f = sheet.freeze_pane;
        f && (f->frozen_rows > kMaxRows || f->frozen_cols > kMaxCols || !in_grid(f->top_left)))
      return invalid(Refusal::FreezePaneInvalid, sheet.name);
    QX_CHECK(check_hyperlinks(sheet.hyperlinks));
    QX_CHECK(check_chart_frames(sheet));
    if (!sheet_name_is_valid(sheet.name)) return invalid(Refusal::SheetNameInvalid, sheet.name);
    if (names.seen_before(i)) return invalid(Refusal::SheetNameDuplicate, sheet.name);
    QX_CHECK(cells_of(i, style_count));
    QX_CHECK(check_sizes(sheet));
    QX_CHECK(check_merges(sheet.merges));
  }
  return {};
}

}  // namespace

Result<void, EngineError> validate_model(const WorkbookModel& model) {
  return validate(model, [&](size_t i, size_t style_count) { return check_cells(model.sheets[i], style_count); });
}

// `checked` must already have passed validation: a sheet whose cells still share its blocks at the
// same position is taken as good without reading them. The style count must not have shrunk
// either. Going from 5 styles to 8 keeps index 4 valid, but going to 3 could leave it dangling, so
// the cells are then read again. Everything other than cells is tested in full.
Result<void, EngineError> validate_model_beside(const WorkbookModel& model, const WorkbookModel& checked) {
  const size_t checked_styles = std::max<size_t>(checked.styles.cell_xfs.size(), 1);
  return validate(model, [&](size_t i, size_t style_count) -> Result<void, EngineError> {
    // Every other test of a cell reads the cell alone.
    if (i < checked.sheets.size() && style_count >= checked_styles &&
        model.sheets[i].cells.same_blocks_as(checked.sheets[i].cells))
      return {};
    return check_cells(model.sheets[i], style_count);
  });
}

Result<void, EngineError> validate_model_touching(const WorkbookModel& model,
                                                  const std::vector<std::vector<CellPos>>& touched) {
  return validate(model, [&](size_t i, size_t style_count) -> Result<void, EngineError> {
    // `touched` is indexed by sheet position, and sheets past its end had no cells touched.
    if (i >= touched.size()) return {};
    // A touched position that now holds no cell was emptied and has nothing to test.
    for (CellPos p : touched[i])
      if (const Cell* c = model.sheets[i].cell(p.row, p.col)) QX_CHECK(check_cell(p, *c, style_count));
    return {};
  });
}

// Names, merges, hyperlinks, charts and freeze panes are not looked at, so this suits writes that
// change only the listed cells and sizes. The sheet positions in both lists index the model
// directly and must exist in it.
Result<void, EngineError> validate_model_writing(const WorkbookModel& model, std::span<const CellAddress> cells,
                                                 std::span<const SizeAt> sizes) {
  if (model.sheets.empty()) return Err{EngineError{EngineError::NoSheets{}}};
  const size_t style_count = std::max<size_t>(model.styles.cell_xfs.size(), 1);
  for (const CellAddress& a : cells) {
    if (const Cell* c = model.sheets[a.sheet].cell(a.cell.row, a.cell.col))
      QX_CHECK(check_cell(CellPos{a.cell.row, a.cell.col}, *c, style_count));
  }
  for (const SizeAt& s : sizes) {
    const SizeMap& map = s.row ? model.sheets[s.sheet].row_heights : model.sheets[s.sheet].column_widths;
    const auto at = map.find(s.index);
    // No entry means the row or column has no size of its own, so there is nothing to test.
    if (at == map.end()) continue;
    const std::string& name = model.sheets[s.sheet].name;
    if (s.row && !height_fits(s.index, at->second)) return invalid(Refusal::RowHeightInvalid, name, s.index);
    if (!s.row && !width_fits(s.index, at->second)) return invalid(Refusal::ColumnWidthInvalid, name, s.index);
  }
  return {};
}

// Tests the style indexes given for each sheet instead of reading its cells, which is enough when
// a change alters nothing else in them. The kNone marker is let through, as it is no index into
// the formats.
Result<void, EngineError> validate_model_restyled(
    const WorkbookModel& model, const std::vector<std::pair<SheetId, std::vector<uint32_t>>>& restyled) {
  return validate(model, [&](size_t i, size_t style_count) -> Result<void, EngineError> {
    for (const auto& [sheet, styles] : restyled)
      if (sheet == i)
        for (uint32_t s : styles)
          if (s != Op::SetStyles::kNone && s >= style_count)
            return invalid(Refusal::CellStyleInvalid);
    return {};
  });
}

// Tests only the formats from `first` on: with 12 formats and `first` at 10, those at 10 and 11.
// Each is resolved and must yield a canonical text. When `first` is at or past the end, nothing is
// new and the answer is true.
bool new_formats_fit(const Stylesheet& styles, size_t first) {
  for (size_t i = first; i < styles.cell_xfs.size(); ++i)
    if (!authority::canonical_cell_format_text(styles::resolve_cell_format(styles, static_cast<uint32_t>(i))))
      return false;
  return true;
}

}  // namespace qx::workbook

/*
 * Answers queries about the workbook held in memory, compares whole models exactly and makes
 * copies that share cell blocks. A model query first turns a sheet id into a sheet, then looks in
 * that sheet's maps; an unknown sheet or an absent entry gives an empty answer, not a failure.
 * Cells are kept sorted by row and then column, and both the range walk and the row bounds depend
 * on that order. Equality descends from workbook to sheet to cell, with cell values, sizes and row
 * heights compared by bits.
 */
#include "model/workbook.h"
#include "base/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <limits>

namespace qx {

namespace {

// Full Unicode lower case in the root locale; ASCII text takes the short road, which gives the
// same bytes. Ill-formed UTF-8 passes through as it stands.
std::string lower_case(std::string_view s) {
  if (text::is_ascii(s)) return text::ascii_lowered(s);
  std::string out;
  // The source length is only a first guess, since lowering can lengthen a text: U+0130 takes two
  // bytes and lowers to "i" plus a combining dot, three bytes.
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

// The sizes are compared first because this form of std::equal reads `b` for as long as `a` lasts.
// Comparing bits lets a NaN size equal itself, where == would report a change.
bool sizes_identical(const SizeMap& a, const SizeMap& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
           return x.first == y.first && same_bits(x.second, y.second);
         });
}

// Both maps iterate in key order, so one parallel pass is enough: a cell present on one side only
// shows up as a key mismatch or as a different count.
bool cells_identical(const CellMap& a, const CellMap& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
           return x.first == y.first && x.second.identical(y.second);
         });
}

// Turns a last index into a count: 0 gives 1, while 4294967295 stays as it is instead of wrapping
// to 0, which would read as an unused sheet.
uint32_t plus_one_saturating(uint32_t n) { return n == std::numeric_limits<uint32_t>::max() ? n : n + 1; }

}  // namespace

bool SheetFormat::identical(const SheetFormat& o) const {
  // Once this has passed, both heights are present or both absent, so testing one side is enough
  // before both are dereferenced below.
  if (default_row_height.has_value() != o.default_row_height.has_value()) return false;
  if (default_row_height && !same_bits(*default_row_height, *o.default_row_height)) return false;
  return custom_height == o.custom_height && zero_height == o.zero_height && show_grid_lines == o.show_grid_lines &&
         row_filter == o.row_filter;
}

// ---- CellRangeIter

CellRangeIter::CellRangeIter(const CellMap& cells, const CellRange& range)
    : cells_(&cells),
      range_(range),
      pos_{range.start.row, range.start.col},
      active_(CellPos{range.start.row, range.start.col} <= CellPos{range.end.row, range.end.col}) {}

// Walks the sorted cells and skips those beside the range. For B2:C3 with cells A2, B2, D2 and C3
// stored, the first lookup lands on B2, which is returned; the next call meets D2, seeks to the
// start of row 3 and returns C3; the call after that finds nothing and ends the walk.
std::optional<CellRangeIter::Item> CellRangeIter::next() {
  if (!active_) return std::nullopt;
  const CellPos last{range_.end.row, range_.end.col};
  const uint32_t first_col = range_.start.col;
  const auto end = cells_->end();
  // The first lookup waits for the first call; from then on `next_` alone holds the place and
  // `pos_` is not read again.
  if (!placed_) {
    next_ = cells_->lower_bound(pos_);
    placed_ = true;
  }
  // Cells beside the range are stepped over one by one while few; past that the next place is
  // looked up.
  constexpr uint32_t kStepsBeforeLookup = 16;
  // Advances to the first cell at or after `to`. It steps over up to 15 cells; if a sixteenth
  // still lies before `to`, the map is searched instead, so a long run outside the range costs one
  // lookup. The return leaves only this lambda.
  const auto seek = [&](CellPos to) {
    for (uint32_t steps = 0; next_ != end && next_->first < to; ++next_)
      if (++steps == kStepsBeforeLookup) {
        next_ = cells_->lower_bound(to);
        return;
      }
  };
  // The comparison is by row first, so a cell right of the range in an earlier row still passes
  // and has to be sorted out by column below.
  while (next_ != end && next_->first <= last) {
    const CellPos key = next_->first;
    if (key.col < first_col) {
      seek(CellPos{key.row, first_col});
    } else if (key.col > last.col) {
      // Nothing after this cell can lie in the range once the last row is passed on the right. The
      // test also keeps `key.row + 1` within the last row, so it cannot overflow.
      if (key.row >= last.row) break;
      seek(CellPos{key.row + 1, first_col});
    } else {
      const Cell* cell = &next_->second;
      // Step on before returning, or the next call would give the same cell again.
      ++next_;
      return Item{CellRef{key.row, key.col, false, false}, cell};
    }
  }
  // Later calls then return at the top without touching the map.
  active_ = false;
  return std::nullopt;
}

// ---- Sheet

Sheet Sheet::empty(std::string name) {
  Sheet s;
  s.name = std::move(name);
  return s;
}

// Erasing on a blank cell, rather than storing it, keeps used_range and the used counts from
// stretching over cells that hold nothing.
void Sheet::set_cell(uint32_t row, uint32_t col, Cell cell) {
  if (cell.is_blank()) cells.erase(CellPos{row, col});
  else cells.insert_or_assign(CellPos{row, col}, std::move(cell));
}

const Cell* Sheet::cell(uint32_t row, uint32_t col) const {
  auto it = cells.find(CellPos{row, col});
  return it == cells.end() ? nullptr : &it->second;
}

std::optional<CellRange> Sheet::used_range() const {
  if (cells.empty() && hyperlinks.empty()) return std::nullopt;
  // The minimums start at the largest value and the maximums at 0, so whatever is covered first
  // replaces them. Cells B2 and D5 with a hyperlink on A3:A9 give A2:D9.
  uint32_t min_row = std::numeric_limits<uint32_t>::max(), min_col = min_row;
  uint32_t max_row = 0, max_col = 0;
  auto cover = [&](uint32_t r0, uint32_t c0, uint32_t r1, uint32_t c1) {
    min_row = std::min(min_row, r0);
    min_col = std::min(min_col, c0);
    max_row = std::max(max_row, r1);
    max_col = std::max(max_col, c1);
  };
  // Keys are sorted by row, so the first and last keys bound the rows; columns need the scan.
  if (!cells.empty()) {
    min_row = cells.begin()->first.row;
    max_row = cells.rbegin()->first.row;
    for (const auto& entry : cells) {
      min_col = std::min(min_col, entry.first.col);
      max_col = std::max(max_col, entry.first.col);
    }
  }
  for (const auto& h : hyperlinks) cover(h.range.start.row, h.range.start.col, h.range.end.row, h.range.end.col);
  return CellRange{CellRef{min_row, min_col, false, false}, CellRef{max_row, max_col, false, false}};
}

SizeSpan Sheet::column_widths_in_range(const SizeMap& widths, uint32_t first, uint32_t last) {
  // Two lookups on a reversed span could put the start after the end, and a loop over it would run
  // off the map. With entries 3 and 5 and a span from 6 to 2, the start would be the map's end and
  // the end would be entry 3.
  if (first > last) return SizeSpan{widths.end(), widths.end(), first, last, false};
  // Both ends are inclusive, hence upper_bound for the last: with entries 2, 5 and 9, the span 3
  // to 8 yields just 5.
  return SizeSpan{widths.lower_bound(first), widths.upper_bound(last), first, last, false};
}

// The lookup works on any size map, so rows reuse it and then add the flag that tells how a row
// with no entry is to be read.
SizeSpan Sheet::row_heights_in_range(uint32_t first, uint32_t last) const {
  SizeSpan span = column_widths_in_range(row_heights, first, last);
  span.hidden_by_default = format.zero_height;
  return span;
}

// The cell walk comes last, so a difference in any other field is found without it.
bool Sheet::eq(const Sheet& o) const { return eq_except_cells(o) && cells_identical(cells, o.cells); }

// A field added to Sheet must be added here too, or two sheets differing only in it would count as
// equal.
bool Sheet::eq_except_cells(const Sheet& o) const {
  return format.identical(o.format) && name == o.name && hyperlinks == o.hyperlinks && merges == o.merges &&
         column_styles == o.column_styles && row_styles == o.row_styles && chart_frames == o.chart_frames &&
         sizes_identical(column_widths, o.column_widths) && sizes_identical(row_heights, o.row_heights) &&
         array_ranges == o.array_ranges && declared_arrays == o.declared_arrays && legacy_arrays == o.legacy_arrays &&
         dynamic_formulas == o.dynamic_formulas && formulas_dynamic == o.formulas_dynamic && freeze_pane == o.freeze_pane;
}

// Starts from a default sheet and copies field by field. A field left out would not fail to
// compile; the copy would just hold its default.
Sheet Sheet::share() const {
  Sheet s;
  s.format = format;
  s.name = name;
  s.hyperlinks = hyperlinks;
  s.merges = merges;
  s.column_styles = column_styles;
  s.row_styles = row_styles;
  s.chart_frames = chart_frames;
  s.cells = cells.share();
  s.column_widths = column_widths;
  s.row_heights = row_heights;
  s.array_ranges = array_ranges;
  s.declared_arrays = declared_arrays;
  s.legacy_arrays = legacy_arrays;
  s.dynamic_formulas = dynamic_formulas;
  s.formulas_dynamic = formulas_dynamic;
  s.freeze_pane = freeze_pane;
  return s;
}

// ---- WorkbookModel

WorkbookModel WorkbookModel::share() const {
  // Field by field as in Sheet::share, so a new model field has to be added here and in eq.
  WorkbookModel m;
  m.sheets.reserve(sheets.size());
  for (const Sheet& s : sheets) m.sheets.push_back(s.share());
  m.defined_names = defined_names;
  m.shared_strings = shared_strings;
  m.styles = styles;
  m.tables = tables;
  m.date1904 = date1904;
  return m;
}

bool WorkbookModel::eq(const WorkbookModel& o) const {
  return sheets.size() == o.sheets.size() &&
         std::equal(sheets.begin(), sheets.end(), o.sheets.begin(),
                    [](const Sheet& a, const Sheet& b) { return a.eq(b); }) &&
         defined_names == o.defined_names && shared_strings == o.shared_strings && styles.identical(o.styles) &&
         tables == o.tables && date1904 == o.date1904;
}

CellValue WorkbookModel::cell_value(SheetId sheet, CellRef at) const {
  const CellValue* v = cell_value_ref(sheet, at);
  return v ? *v : CellValue();
}

// Null stands for both an unknown sheet and a position with no stored cell; cell_value turns
// either into an Empty value.
const CellValue* WorkbookModel::cell_value_ref(SheetId sheet, CellRef at) const {
  const Sheet* s = this->sheet(sheet);
  const Cell* c = s ? s->cell(at.row, at.col) : nullptr;
  return c ? &c->value : nullptr;
}

// An unknown sheet, an absent cell and a cell without a formula all give the same empty answer.
std::optional<std::string_view> WorkbookModel::cell_formula(SheetId sheet, CellRef at) const {
  const Sheet* s = this->sheet(sheet);
  const Cell* c = s ? s->cell(at.row, at.col) : nullptr;
  if (c && c->formula) return *c->formula;
  return std::nullopt;
}

std::optional<SheetId> WorkbookModel::sheet_index(std::string_view name) const {
  return workbook::sheet_index_by_name(sheets, name);
}

const DefinedName* WorkbookModel::defined_name(SheetId scope, std::string_view name) const {
  return workbook::find_defined_name(defined_names, scope, name);
}

const Table* WorkbookModel::table(std::string_view name) const {
  for (const auto& t : tables)
    if (text::ascii_iequals(t.name, name)) return &t;
  return nullptr;
}

uint32_t WorkbookModel::used_rows(SheetId sheet) const {
  // The last key bounds the rows: no walk over the cells for the columns, which whole-column
  // references would otherwise pay on every read.
  const Sheet* s = this->sheet(sheet);
  // An empty sheet has to be told apart here, since a last row index of 0 means one used row. It
  // also keeps back_key from being asked of an empty map unless hyperlinks exist, a case the next
  // line handles.
  if (!s || (s->cells.empty() && s->hyperlinks.empty())) return 0;
  uint32_t last = s->cells.empty() ? 0 : s->cells.back_key().row;
  // A hyperlink may reach below the last cell: a last cell at row index 9 and a link ending at
  // index 19 give 20 rows.
  for (const auto& h : s->hyperlinks) last = std::max(last, h.range.end.row);
  return plus_one_saturating(last);
}

// Goes through used_range and so scans the cells when there are any: keys are sorted by row, and
// the last key says nothing about the widest row.
uint32_t WorkbookModel::used_columns(SheetId sheet) const {
  const Sheet* s = this->sheet(sheet);
  auto used = s ? s->used_range() : std::nullopt;
  return used ? plus_one_saturating(used->end.col) : 0;
}

// Finds an array only by its anchor; any other cell inside the array's range gives no answer.
std::optional<CellRange> WorkbookModel::array_range_at(SheetId sheet, CellRef anchor) const {
  const Sheet* s = this->sheet(sheet);
  if (!s) return std::nullopt;
  auto it = s->array_ranges.find(CellPos{anchor.row, anchor.col});
  if (it == s->array_ranges.end()) return std::nullopt;
  return it->second;
}

bool hyperlink_lists_equal(const std::vector<Hyperlink>& a, const std::vector<Hyperlink>& b) { return a == b; }

namespace workbook {

std::optional<SheetId> sheet_index_by_name(const std::vector<Sheet>& sheets, std::string_view name) {
  // The wanted name is lowered once, before the loop. It can become ASCII on the way: the Kelvin
  // sign lowers to a plain "k", and so matches a sheet named "K".
  const std::string wanted = lower_case(name);
  for (size_t i = 0; i < sheets.size(); ++i) {
    const std::string& own = sheets[i].name;
    // ASCII names fold in place; only the others need a lowered copy.
    bool match = text::is_ascii(own) ? text::ascii_iequals(own, wanted) : lower_case(own) == wanted;
    if (match) return static_cast<SheetId>(i);
  }
  return std::nullopt;
}

// Two passes make the scoped name win wherever it stands in the list. With a workbook-level "Rate"
// listed before one local to sheet 2, a query from sheet 2 gets the local one and a query from
// sheet 1 the other.
const DefinedName* find_defined_name(const std::vector<DefinedName>& names, SheetId scope, std::string_view name) {
  for (const auto& n : names)
    if (n.local_sheet && *n.local_sheet == scope && text::ascii_iequals(n.name, name)) return &n;
  for (const auto& n : names)
    if (!n.local_sheet && text::ascii_iequals(n.name, name)) return &n;
  return nullptr;
}

}  // namespace workbook
}  // namespace qx

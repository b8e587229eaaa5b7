/*
 * Turns the shared document's sheet maps back into workbook sheets, one small decoder per kind of
 * entry and decode_sheet to join them. Cell keys are parsed to positions, the positions are put in
 * (row, column) order, and styles and contents are then merged in that order into a cell map, on
 * several threads when the sheet is large. Parts that the document's version does not hold are
 * taken from the base sheet. Without a `left_out` list the first refused cell or size entry in
 * document order fails the sheet; with one, such entries are listed there and the rest is still
 * read.
 */
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <iterator>
#include <map>

#include "base/parallel.h"
#include "base/text.h"
#include "authority/catalog.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "authority/sheet_state.h"
#include "calc/lexer.h"
#include "ydoc/store.h"

namespace qx::authority {

using ydoc::Any;

namespace {

// Below this many entries a sheet's contents are decoded on the calling thread alone.
constexpr size_t kParallelEntries = 1 << 16;

// Unicode scalar values of UTF-8 text.
size_t scalar_count(std::string_view s) {
  // Continuation bytes have the form 10xxxxxx and are skipped, so each character counts once by
  // its lead byte: "é" is C3 A9 and counts as 1.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

// A decimal that fits in 32 bits, with at most a leading "+".
std::optional<uint32_t> parse_u32(std::string_view s) {
  // "+5" is let through so that callers can report it as noncanonical rather than as no number at
  // all; canonical_decimal refuses it afterwards.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character that is no digit, so the end pointer must be checked
  // too: "12x" would otherwise read as 12. A number past 32 bits, such as 4294967296, comes back
  // as an error code.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// True when `s` is exactly how `v` prints, so "007" and "+7" both fail for 7. One spelling per
// number means that two different keys cannot name the same cell or index. The largest 32-bit
// value has 10 digits, so the buffer is long enough.
bool canonical_decimal(std::string_view s, uint32_t v) {
  char buf[12];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return s == std::string_view(buf, r.ptr - buf);
}

// Indexes of `pos` (distinct positions) in (row, column) order. A document written here holds
// cells in the byte order of their keys, where the cells of a row are neighbours: the rows are
// ordered as wholes, and the cells inside one only when they are out of order.
std::vector<uint32_t> cell_order(const std::vector<CellPos>& pos) {
  // A stretch of neighbouring input places, `begin` up to but not including `end`, whose positions
  // share one row.
  struct Run {
    uint32_t row;
    uint32_t begin;
    uint32_t end;
  };
  const uint32_t n = static_cast<uint32_t>(pos.size());
  std::vector<Run> runs;
  uint32_t low = UINT32_MAX;
  uint32_t high = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (runs.empty() || runs.back().row != pos[i].row) {
      // The end of a run is known only when the next row starts; the last run is closed after the
      // loop.
      if (!runs.empty()) runs.back().end = i;
      runs.push_back(Run{pos[i].row, i, i});
      low = std::min(low, pos[i].row);
      high = std::max(high, pos[i].row);
    }
  }
  if (!runs.empty()) runs.back().end = n;
  std::vector<uint32_t> out;
  // The fallback when the cells of a row are scattered: sorts every index by its full position and
  // ignores the runs.
  auto whole = [&] {
    out.clear();
    for (uint32_t i = 0; i < n; ++i) out.push_back(i);
    std::sort(out.begin(), out.end(), [&](uint32_t a, uint32_t b) { return pos[a] < pos[b]; });
    return out;
  };
  // Rows spread no wider than a few times their count are put in order through a table by row.
  bool split = false;  // a row in more than one run: ordered as a whole instead
  // The table costs one slot per row between the lowest and the highest, so it is used only while
  // that spread stays in proportion: 100 runs allow a spread below 1424 rows. The emptiness test
  // comes first because `low` and `high` mean nothing without a run.
  if (!runs.empty() && high - low < 4 * runs.size() + 1024) {
    std::vector<uint32_t> by_row(high - low + 1, UINT32_MAX);
    // A slot already filled means that the row has a second run. Joining runs as wholes would then
    // put its cells out of order, so the loop stops and everything is sorted instead.
    for (uint32_t r = 0; r < runs.size() && !split; ++r) {
      uint32_t& slot = by_row[runs[r].row - low];
      split = slot != UINT32_MAX;
      slot = r;
    }
    if (split) return whole();
    std::vector<Run> sorted;
    sorted.reserve(runs.size());
    for (uint32_t r : by_row)
      if (r != UINT32_MAX) sorted.push_back(runs[r]);
    runs = std::move(sorted);
  } else {
    // Once sorted by row, two runs of the same row lie next to each other, so comparing neighbours
    // finds a split row.
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.row < b.row; });
    for (size_t r = 1; r < runs.size() && !split; ++r) split = runs[r - 1].row == runs[r].row;
    if (split) return whole();
  }
  out.reserve(n);
  for (const Run& r : runs) {
    const size_t from = out.size();
    bool ascending = true;
    for (uint32_t i = r.begin; i < r.end; ++i) {
      // Byte order puts "5:10" before "5:2", so a row written in key order can give columns 10, 2.
      // Only such a row is sorted below; a row already ascending costs one comparison per cell.
      ascending = ascending && (i == r.begin || pos[i - 1].col < pos[i].col);
      out.push_back(i);
    }
    if (!ascending)
      std::sort(out.begin() + static_cast<long>(from), out.end(),
                [&](uint32_t a, uint32_t b) { return pos[a].col < pos[b].col; });
  }
  return out;
}

// The first failure of a sheet's "contents" in document order.
Error first_content_failure(const ydoc::Txn& t, const ydoc::MapRef& contents) {
  // Stands as the answer if the walk finds nothing to refuse. The walk is serial and stops at the
  // first bad entry, so the failure reported does not depend on how decode_sheet split its work
  // among threads.
  Error failure = Error::of(ErrorKind::CellContentsInvalid);
  contents.for_each_entry(t, [&](std::string_view key, const Any* v) {
    auto pos = parse_cell_key(key);
    if (!pos) {
      failure = std::move(pos).error();
      return false;
    }
    if (!v) {
      failure = Error::with(ErrorKind::ContentNotAtomic, std::string(key));
      return false;
    }
    auto content = decode_cell_content(*v);
    if (!content) {
      failure = std::move(content).error();
      return false;
    }
    return true;
  });
  return failure;
}

}  // namespace

// Reads "row:column", so "12:3" gives row 12, column 3. The quick pass only decides whether the
// key is good; a key it rejects goes through the slower checks, whose order settles which error is
// given: no colon, bad row, bad column, noncanonical spelling, then out of bounds.
Result<CellPosKey, Error> parse_cell_key(std::string_view key) {
  // Most keys are good: read at once, the rest worked through below for their errors.
  uint32_t part[2] = {0, 0};
  size_t at = 0;
  bool good = true;
  for (int k = 0; k < 2 && good; ++k) {
    const size_t from = at;
    // Eight digits at most keep the sum within 32 bits. A ninth digit is left unread, so the colon
    // or end-of-key test that follows fails and the slow path takes over.
    while (at < key.size() && key[at] >= '0' && key[at] <= '9' && at - from < 8)
      part[k] = part[k] * 10 + static_cast<uint32_t>(key[at++] - '0');
    // A part needs at least one digit and no leading zero: "0" passes, "01" does not.
    good = at > from && !(at - from > 1 && key[from] == '0');
    if (k == 0) good = good && at < key.size() && key[at++] == ':';
  }
  if (good && at == key.size() && part[0] < kGridRows && part[1] < kGridColumns) return CellPosKey{part[0], part[1]};
  size_t colon = key.find(':');
  if (colon == std::string_view::npos) return Err{Error::with(ErrorKind::InvalidCellKey, std::string(key))};
  auto row = parse_u32(key.substr(0, colon));
  if (!row) return Err{Error::with(ErrorKind::InvalidCellRow, std::string(key))};
  auto col = parse_u32(key.substr(colon + 1));
  if (!col) return Err{Error::with(ErrorKind::InvalidCellColumn, std::string(key))};
  // "+1:2" and "01:2" parse as numbers but are refused here, since each would be a second key for
  // the cell "1:2".
  if (!canonical_decimal(key.substr(0, colon), *row) || !canonical_decimal(key.substr(colon + 1), *col))
    return Err{Error::with(ErrorKind::NoncanonicalCellKey, std::string(key))};
  if (*row >= kGridRows || *col >= kGridColumns) return Err{Error::with(ErrorKind::CellKeyOutOfBounds, std::string(key))};
  return CellPosKey{*row, *col};
}

Result<ErrorCode, Error> parse_error_text(std::string_view text) {
  // Tries each code in turn, so the codes must run from 0 without gaps up to kErrorCodeCount. The
  // text has to equal what error_text gives for the code.
  for (int i = 0; i < kErrorCodeCount; ++i)
    if (error_text(static_cast<ErrorCode>(i)) == text) return static_cast<ErrorCode>(i);
  return Err{Error::with(ErrorKind::UnsupportedCellError, std::string(text))};
}

// A value is an array of its kind and, except for the empty kind, one payload. The checks go from
// the outside in: array, kind, length, then payload type, so a[1] is not touched before the length
// is known to be 2.
Result<CellValue, Error> decode_cell_value(const Any& v) {
  if (v.kind() != Any::Kind::Array) return Err{Error::of(ErrorKind::CellValueNotArray)};
  const auto& a = v.as_array();
  if (a.empty()) return Err{Error::of(ErrorKind::CellValueEmpty)};
  if (a[0].kind() != Any::Kind::BigInt) return Err{Error::of(ErrorKind::CellValueKindNotInteger)};
  int64_t kind = a[0].as_bigint();
  if (kind < kValueEmpty || kind > kValueError) return Err{Error::signed_number(ErrorKind::UnsupportedCellValueKind, kind)};
  size_t want = kind == kValueEmpty ? 1 : 2;
  if (a.size() != want) return Err{Error::of(ErrorKind::CellValueWrongLength)};
  switch (kind) {
    case kValueEmpty: return CellValue();
    case kValueNumber:
      // NaN and the infinities are refused along with non-numbers, so a numeric cell decoded here
      // is finite.
      if (a[1].kind() != Any::Kind::Number || !std::isfinite(a[1].as_number()))
        return Err{Error::of(ErrorKind::NumericCellNotNumber)};
      return CellValue::number(a[1].as_number());
    case kValueText:
      if (a[1].kind() != Any::Kind::String) return Err{Error::of(ErrorKind::TextCellNotString)};
      return CellValue::text(a[1].as_string());
    case kValueBool:
      if (a[1].kind() != Any::Kind::Bool) return Err{Error::of(ErrorKind::BooleanCellNotBoolean)};
      return CellValue::boolean(a[1].as_bool());
    default: {
      if (a[1].kind() != Any::Kind::String) return Err{Error::of(ErrorKind::ErrorCellNotString)};
      ErrorCode e = QX_TRY(parse_error_text(a[1].as_string()));
      return CellValue::error(e);
    }
  }
}

// A content entry is either [literal, value] or [formula, text, value], the value being in the
// form decode_cell_value reads. The formula text is returned as stored; settle_peer_formula is
// applied separately, by decode_sheet.
Result<std::pair<std::optional<std::string>, CellValue>, Error> decode_cell_content(const Any& v) {
  using Content = std::pair<std::optional<std::string>, CellValue>;
  if (v.kind() != Any::Kind::Array) return Err{Error::of(ErrorKind::CellContentNotArray)};
  const auto& a = v.as_array();
  if (a.empty()) return Err{Error::of(ErrorKind::CellContentEmpty)};
  if (a[0].kind() != Any::Kind::BigInt) return Err{Error::of(ErrorKind::CellContentKindNotInteger)};
  int64_t kind = a[0].as_bigint();
  if (kind == kContentLiteral) {
    if (a.size() != 2) return Err{Error::of(ErrorKind::CellContentWrongLength)};
    CellValue value = QX_TRY(decode_cell_value(a[1]));
    // A literal must carry something, since its value is all it has. A formula may come with an
    // empty value, as its text is content enough.
    if (value.is_empty()) return Err{Error::of(ErrorKind::EmptyLiteralContent)};
    return Content{std::nullopt, std::move(value)};
  }
  if (kind == kContentFormula) {
    if (a.size() != 3) return Err{Error::of(ErrorKind::CellContentWrongLength)};
    if (a[1].kind() != Any::Kind::String) return Err{Error::of(ErrorKind::FormulaTextMissing)};
    CellValue value = QX_TRY(decode_cell_value(a[2]));
    return Content{a[1].as_string(), std::move(value)};
  }
  return Err{Error::signed_number(ErrorKind::UnsupportedCellContentKind, kind)};
}

bool settle_peer_formula(std::optional<std::string>& formula, CellValue& value) {
  if (!formula) return false;
  // `f` looks into the string held by `formula`, so that string must stay untouched until the last
  // use of `f`. One "=" is dropped at most.
  const std::string_view f = std::string_view(*formula).substr(formula->starts_with('=') ? 1 : 0);
  if (lexer::parse_formula(f)) {
    std::string typed = lexer::typed_formula_case(f);
    // The comparison is with the whole stored text, so "=SUM(A1)" counts as changed although only
    // its "=" goes. The value that came with the formula is kept in this branch.
    if (typed == *formula) return false;
    *formula = std::move(typed);
    return true;
  }
  // The text is built before the formula is reset, because `f` still points into it. The peer's
  // value is replaced: "=1+" ends up as a cell with the text "=1+" and no formula.
  value = CellValue::text("=" + std::string(f));
  formula.reset();
  return true;
}

// A null `v` stands for an entry that is not an atomic value and fails as an invalid number. The
// key is judged before the value, so an entry bad in both ways is reported for its key.
Result<std::pair<uint32_t, double>, Error> decode_size_entry(std::string_view key, const Any* v, uint32_t bound,
                                                             std::string_view label) {
  auto index = parse_u32(key);
  if (!index) return Err{Error::with(ErrorKind::InvalidNumericKey, std::string(key))};
  if (!canonical_decimal(key, *index)) return Err{Error::with(ErrorKind::NoncanonicalNumericKey, std::string(key))};
  if (*index >= bound) return Err{Error::with(ErrorKind::NumericKeyOutOfBounds, std::string(label), std::string(key))};
  double d;
  // Integers stored as BigInt are accepted too and widened to double.
  if (v && v->kind() == Any::Kind::Number) d = v->as_number();
  else if (v && v->kind() == Any::Kind::BigInt) d = static_cast<double>(v->as_bigint());
  else return Err{Error::with(ErrorKind::InvalidNumericValue, std::string(key))};
  if (!std::isfinite(d)) return Err{Error::with(ErrorKind::NonfiniteNumber, std::string(label), std::string(key))};
  return std::pair{*index, d};
}

Result<SizeMap, Error> decode_size_map(const ydoc::Txn& t, const ydoc::MapRef& map, uint32_t bound,
                                       std::string_view label, double most, std::vector<LeftOutEntry>* left_out) {
  SizeMap sizes;
  for (const std::string& key : map.keys(t)) {
    auto v = map.get(t, key);
    auto entry = decode_size_entry(key, v && v->is_any() ? &v->any() : nullptr, bound, label);
    // The range is enforced only when there is a list to take the refused entry; without one a
    // negative size or one above `most` is kept as read.
    if (entry && left_out && !(entry->second >= 0 && entry->second <= most))
      entry = Err{Error::with(ErrorKind::SizeOutOfRange, std::string(label), key)};
    if (!entry) {
      if (!left_out) return Err{std::move(entry).error()};
      // The map name, client and clock are left blank because this function does not know which
      // map it was given; decode_sheet fills them in afterwards.
      left_out->push_back(LeftOutEntry{{}, {}, key, 0, 0, std::move(entry).error()});
      continue;
    }
    // Keys are canonical by now, so no two of them share an index and nothing is overwritten.
    sizes[entry->first] = entry->second;
  }
  return sizes;
}

// Null means that the sheet has no pane. Otherwise the array holds, in order, frozen rows, frozen
// columns, top row, left column and the two absolute flags of the top-left reference.
Result<std::optional<FreezePane>, Error> decode_freeze_pane(const Any& v) {
  if (v.is_null()) return std::optional<FreezePane>();
  if (v.kind() != Any::Kind::Array) return Err{Error::of(ErrorKind::FreezePaneNotArray)};
  const auto& a = v.as_array();
  if (a.size() != 6) return Err{Error::of(ErrorKind::FreezePaneWrongLength)};
  FreezePane p;
  p.frozen_rows = QX_TRY(read_u32_value(a[0], "frozen row count"));
  p.frozen_cols = QX_TRY(read_u32_value(a[1], "frozen column count"));
  p.top_left.row = QX_TRY(read_u32_value(a[2], "freeze pane top row"));
  p.top_left.col = QX_TRY(read_u32_value(a[3], "freeze pane left column"));
  if (a[4].kind() != Any::Kind::Bool) return Err{Error::of(ErrorKind::FreezeRowNotBoolean)};
  if (a[5].kind() != Any::Kind::Bool) return Err{Error::of(ErrorKind::FreezeColumnNotBoolean)};
  p.top_left.abs_row = a[4].as_bool();
  p.top_left.abs_col = a[5].as_bool();
  // The frozen counts may equal the grid's size because they are counts; the top-left cell is an
  // index and must stay below it.
  if (p.frozen_rows > kGridRows || p.frozen_cols > kGridColumns || p.top_left.row >= kGridRows ||
      p.top_left.col >= kGridColumns)
    return Err{Error::of(ErrorKind::FreezePaneOutOfBounds)};
  return std::optional<FreezePane>(p);
}

// The list is kept in its stored order, and one bad entry fails the whole of it.
Result<std::vector<CellRange>, Error> decode_merges(const Any& v) {
  if (v.kind() != Any::Kind::Array) return Err{Error::of(ErrorKind::MergesNotArray)};
  std::vector<CellRange> merges;
  merges.reserve(v.as_array().size());
  for (const Any& e : v.as_array()) {
    CellRange g = QX_TRY(read_merge_entry(e));
    merges.push_back(g);
  }
  return merges;
}

// A map without an item of its own is known by its root name; a nested one by the client and clock
// of its item.
SharedTypeId shared_type_id(const ydoc::Txn& t, const ydoc::MapRef& map) {
  const auto id = map.item_id(t);
  if (!id) return SharedTypeId{map.branch()->root_name};
  return SharedTypeId{SharedTypeId::Item{id->client, id->clock}};
}

SheetBranchIds sheet_branch_ids(const ydoc::Txn& t, const ydoc::MapRef& sheet_map) {
  // A nested map a peer removed (or replaced by a value) binds as an empty one (decode_sheet);
  // it has no identity.
  auto nested = [&](std::string_view key) -> SharedTypeId {
    if (auto v = sheet_map.get(t, key))
      if (auto m = v->map()) return shared_type_id(t, *m);
    return kNoSharedType;
  };
  SheetBranchIds ids;
  ids.sheet = shared_type_id(t, sheet_map);
  ids.col_widths = nested(kColWidthsKey);
  ids.contents = nested(kContentsKey);
  ids.row_heights = nested(kRowHeightsKey);
  ids.styles = nested(kStylesKey);
  return ids;
}

// `left_out` excuses cell entries, size entries and nested maps only: a bad name, freeze pane,
// hyperlink, chart or merge entry fails the sheet with or without it. `base` fills in what older
// versions do not store and offers its cells for sharing.
Result<Sheet, Error> decode_sheet(const ydoc::Txn& t, const ydoc::MapRef& sheet_map,
                                  const CellFormatCatalog& catalog, int64_t version,
                                  const BaseSheetParts& base, unsigned threads,
                                  std::vector<LeftOutEntry>* left_out) {
  // An absent entry and one holding a plain value give the same error, as neither can be read as a
  // map.
  auto nested = [&](std::string_view key) -> Result<ydoc::MapRef, Error> {
    if (auto v = sheet_map.get(t, key))
      if (auto m = v->map()) return *m;
    return Err{Error::with(ErrorKind::SheetMissingEntry, std::string(key))};
  };
  Sheet sheet;
  auto name = sheet_map.get(t, kNameKey);
  if (!name || !name->is_any() || name->any().kind() != Any::Kind::String)
    return Err{Error::of(ErrorKind::SheetMissingName)};
  sheet.name = name->any().as_string();

  // A peer may remove one of the nested maps or put a value in its place: where binding may
  // leave entries out, the sheet then reads as if the map were empty (no contents, no styles,
  // default sizes), reported, until a map is written there again.
  auto nested_or_left_out = [&](std::string_view key) -> Result<std::optional<ydoc::MapRef>, Error> {
    auto m = nested(key);
    if (m) return std::optional<ydoc::MapRef>(*m);
    if (!left_out) return Err{std::move(m).error()};
    LeftOutEntry e{{}, kSheetMapEntries, std::string(key), 0, 0, std::move(m).error()};
    // The id of the last entry under the key tells whose change took the map away. Client and
    // clock stay 0 when there is none.
    if (const auto id = sheet_map.last_entry_id(t, key)) {
      e.client = id->client;
      e.clock = id->clock;
    }
    left_out->push_back(std::move(e));
    return std::optional<ydoc::MapRef>();
  };
  // Contents are looked up before styles so that, when both are missing, the contents are the
  // failure reported.
  std::optional<ydoc::MapRef> contents = QX_TRY(nested_or_left_out(kContentsKey));
  CellMap cells;
  {
    const size_t count = contents ? contents->key_count(t) : 0;
    // Places among the entries are stored in 32 bits from here on, so a larger map has to be
    // refused before any is recorded.
    if (count > UINT32_MAX) return Err{Error::of(ErrorKind::SheetTooManyContents)};
    const unsigned n = threads ? threads : parallel::slice_count(count, kParallelEntries);
    // Styles are checked in document order; the format of each is looked up in cell order. An
    // unknown format reported must still be the first failure in document order.
    std::optional<Error> early_failure;
    // `styled` and `style_keys` run side by side in document order: the same index in both is one
    // style entry.
    std::vector<CellPos> styled;
    std::vector<Any> style_keys;
    // Despite its name this gathers the refused content entries as well, further down; all of them
    // get their client and clock in one place.
    std::vector<LeftOutEntry> left_styles;
    // A failure here is held back rather than returned, because a failure in the contents has to
    // come first.
    auto styles = nested_or_left_out(kStylesKey);
    if (!styles) {
      early_failure = std::move(styles).error();
    } else if (*styles) {
      const ydoc::MapRef& map = **styles;
      styled.reserve(map.key_count(t));
      style_keys.reserve(map.key_count(t));
      map.for_each_entry(t, [&](std::string_view key, const Any* v) {
        auto pos = parse_cell_key(key);
        std::optional<Error> fault;
        if (!pos) fault = std::move(pos).error();
        else if (!v || v->kind() != Any::Kind::String) fault = Error::with(ErrorKind::StyleNotString, std::string(key));
        if (fault) {
          if (left_out) {
            left_styles.push_back(LeftOutEntry{{}, kStylesKey, std::string(key), 0, 0, std::move(*fault)});
            return true;
          }
          early_failure = std::move(*fault);
          return false;
        }
        styled.push_back(CellPos{pos.value().row, pos.value().col});
        style_keys.push_back(*v);
        return true;
      });
    }
    std::vector<std::pair<CellPos, std::optional<uint32_t>>> style_of;  // in cell order
    style_of.reserve(styled.size());
    // Cells are visited in cell order, so the smallest document place seen is kept: unknown
    // formats met at places 7 and then 3 report 3.
    std::optional<uint32_t> unknown;  // document order of the first style with an unknown format
    // Both the styled positions and the base cells ascend, so one cursor moving forward finds each
    // base cell without a search.
    std::optional<CellMap::const_iterator> base_at;
    if (base.cells) base_at = base.cells->begin();
    // Cells of one format come in runs: the last lookup is kept.
    const std::string* last_key = nullptr;
    std::optional<uint32_t> last_source;
    std::optional<std::optional<uint32_t>> last_index;
    for (uint32_t k : cell_order(styled)) {
      const CellPos& pos = styled[k];
      std::optional<uint32_t> source_index;
      if (base_at) {
        while (*base_at != base.cells->end() && (*base_at)->first < pos) ++*base_at;
        if (*base_at != base.cells->end() && (*base_at)->first == pos) source_index = (*base_at)->second.style;
      }
      const std::string& key = style_keys[k].as_string();
      // The last answer holds only for the same key and the same base style. Addresses are
      // compared before the strings, as that is cheaper. `last_key` points into `style_keys`,
      // which must not change during the loop.
      if (!last_key || source_index != last_source || (last_key != &key && *last_key != key)) {
        last_index = catalog.index_for(key, source_index);
        last_key = &key;
        last_source = source_index;
      }
      // An empty outer optional means that the catalogue does not know the format; an empty inner
      // one is a valid answer with no style index.
      if (!last_index) {
        if (left_out) {
          left_styles.push_back(LeftOutEntry{{}, kStylesKey, cell_key(pos.row, pos.col), 0, 0,
                                             Error::with(ErrorKind::StyleUnknownFormat, cell_key(pos.row, pos.col))});
          continue;
        }
        if (!unknown || k < *unknown) unknown = k;
        continue;
      }
      style_of.emplace_back(pos, *last_index);
    }
    // May replace a failure already noted: the walk over the styles stopped at that bad entry, so
    // a style gathered in `styled` comes before it in the document.
    if (unknown) {
      const CellPos& pos = styled[*unknown];
      early_failure = Error::with(ErrorKind::StyleUnknownFormat, cell_key(pos.row, pos.col));
    }

    // Contents known to decode to the base cells leave only the styles to compare with them:
    // the same cells with the same formats are the base's, blocks and all.
    bool from_base = false;
    // With an early failure pending the shortcut is skipped, since the full decode below must
    // first look for a failure in the contents.
    if (contents && base.contents_are_cells && base.cells && !early_failure) {
      // Spilled cells hold values in the base but have no entry in the document, so they are kept
      // out of the count compared with the document's entries.
      const std::vector<CellPos> spilled =
          base.array_ranges ? spilled_cells(*base.cells, *base.array_ranges) : std::vector<CellPos>();
      // Stretches of cells are compared on several threads, each with the styles that fall in
      // it: every style must meet its cell, as in one pass.
      const unsigned m = threads ? threads : parallel::slice_count(base.cells->size(), kParallelEntries);
      const std::vector<CellMap::const_iterator> cuts = base.cells->cut(m);
      // The first style at or after the start of stretch `k`. Neighbouring stretches use the same
      // bound, so each style falls in exactly one of them.
      auto style_from = [&](unsigned k) {
        if (k == 0) return size_t{0};
        if (cuts[k] == base.cells->end()) return style_of.size();
        const CellPos first = (*cuts[k]).first;
        return static_cast<size_t>(std::lower_bound(style_of.begin(), style_of.end(), first,
                                                    [](const auto& e, CellPos p) { return e.first < p; }) -
                                   style_of.begin());
      };
      std::vector<size_t> with_content(m, 0);
      // Bytes rather than vector<bool>, whose packed bits could not be written from several
      // threads at once.
      std::vector<uint8_t> same(m, 0);
      parallel::run_slices(m, [&](unsigned k) {
        size_t s = style_from(k);
        const size_t s_end = k + 1 == m ? style_of.size() : style_from(k + 1);
        size_t content_cells = 0;
        bool ok = true;
        // A cell with a style entry must have that same style; a cell without one must have
        // content and no style. A style with no base cell is never stepped over, so `s` falls
        // short of `s_end` and the stretch does not match.
        for (auto it = cuts[k]; ok && it != cuts[k + 1]; ++it) {
          const auto& [pos, cell] = *it;
          const bool content = cell.formula || !cell.value.is_empty();
          content_cells += content && (spilled.empty() || !std::binary_search(spilled.begin(), spilled.end(), pos));
          if (s < s_end && style_of[s].first == pos) ok = style_of[s++].second == cell.style;
          else ok = content && !cell.style;
        }
        with_content[k] = content_cells;
        same[k] = ok && s == s_end;
      });
      size_t content_total = 0;
      for (size_t c : with_content) content_total += c;
      // The count must agree as well: 500 base cells with content against 499 entries means that
      // the document differs, and the full decode runs.
      from_base = std::all_of(same.begin(), same.end(), [](uint8_t b) { return b != 0; }) && content_total == count;
      if (from_base) cells = base.cells->share();
      if (from_base && base.dynamic_formulas) sheet.dynamic_formulas = *base.dynamic_formulas;
    }

    // Keys come in document order, not cell order: positions are gathered and put in cell order,
    // then the values are decoded into the map in that order, without a search per cell. A large
    // map is walked in slices of entries on several threads. On any failure the entries are
    // walked again in document order for the first one.
    if (!from_base) {
      struct Slice {
        std::vector<CellPos> positions;
        std::vector<uint32_t> entries;  // the place of each among the map's entries
        std::vector<LeftOutEntry> left;
        // Goes false only when nothing may be left out; the slice then stops at its first bad
        // entry.
        bool clean = true;
      };
      std::vector<Slice> slices(n);
      parallel::run_slices(n, [&](unsigned i) {
        Slice& s = slices[i];
        // Consecutive slices share their bounds, so they cover the entries without gap or overlap:
        // 10 entries in 3 slices give 0-3, 3-6 and 6-10.
        const size_t from = count * i / n;
        const size_t to = count * (i + 1) / n;
        s.positions.reserve(to - from);
        s.entries.reserve(to - from);
        if (!contents) return;
        s.clean = contents->for_each_indexed_entry(t, from, to, [&](size_t e, std::string_view key, const Any* v) {
          auto pos = parse_cell_key(key);
          if (!pos || !v) {
            if (!left_out) return false;
            s.left.push_back(LeftOutEntry{{}, kContentsKey, std::string(key), 0, 0,
                                          !pos ? std::move(pos).error()
                                               : Error::with(ErrorKind::ContentNotAtomic, std::string(key))});
            return true;
          }
          s.positions.push_back(CellPos{pos.value().row, pos.value().col});
          s.entries.push_back(static_cast<uint32_t>(e));
          return true;
        });
      });
      // The slice's own failure is not used: another slice, or an entry whose key is good but
      // whose content is bad, may hold an earlier one. The serial walk decides.
      if (!std::all_of(slices.begin(), slices.end(), [](const Slice& s) { return s.clean; }))
        return Err{first_content_failure(t, *contents)};
      std::vector<CellPos> positions;
      std::vector<uint32_t> entry_of;
      if (n == 1) {
        positions = std::move(slices[0].positions);
        entry_of = std::move(slices[0].entries);
      } else {
        size_t total = 0;
        for (const Slice& s : slices) total += s.positions.size();
        positions.reserve(total);
        entry_of.reserve(total);
        // Slices are joined in slice order, so positions and places stay in document order.
        // Swapping with a temporary frees each slice's memory at once, which clear() would not.
        for (Slice& s : slices) {
          positions.insert(positions.end(), s.positions.begin(), s.positions.end());
          entry_of.insert(entry_of.end(), s.entries.begin(), s.entries.end());
          Slice().positions.swap(s.positions);
          Slice().entries.swap(s.entries);
        }
      }
      const std::vector<uint32_t> order = cell_order(positions);

      // Each stretch of the cell order fills a map of its own, with the styled cells among its
      // keys; they are joined in order. Contents are checked here, so their failures still come
      // before those of the styles. Blocks of the workbook as opened that come out unchanged
      // are shared with it rather than stored twice.
      auto first_style_of = [&](size_t k) {
        if (k >= order.size()) return style_of.size();
        auto it = std::lower_bound(style_of.begin(), style_of.end(), positions[order[k]],
                                   [](const auto& e, CellPos p) { return e.first < p; });
        return static_cast<size_t>(it - style_of.begin());
      };
      std::vector<CellMap> parts(n);
      std::vector<std::vector<LeftOutEntry>> left_parts(left_out ? n : 0);
      // The formulas another client than the file's wrote: typed, so dynamic arrays.
      std::vector<std::vector<CellPos>> typed_parts(n);
      // Atomic because several threads may clear it; it is read again only after all the slices
      // are done.
      std::atomic<bool> clean = true;
      parallel::run_slices(n, [&](unsigned p) {
        const size_t from = order.size() * p / n;
        const size_t to = order.size() * (p + 1) / n;
        size_t s = p == 0 ? 0 : first_style_of(from);
        const size_t s_end = p + 1 == n ? style_of.size() : first_style_of(to);
        CellMap& part = parts[p];
        // When there are base cells they are offered to the appender, which can reuse their
        // blocks. Either way cells must be put in ascending order.
        std::optional<CellMap::SharingAppender> sharing;
        if (base.cells) sharing.emplace(part, *base.cells);
        else part.reserve(to - from);
        auto put = [&](CellPos pos, Cell c) {
          if (sharing) sharing->push_back(pos, std::move(c));
          else part.push_back(pos, std::move(c));
        };
        // Puts the cells that have a style but no content, up to `pos`, or all that remain of this
        // part when `pos` is empty.
        auto styles_before = [&](std::optional<CellPos> pos) {
          for (; s < s_end && (!pos || style_of[s].first < *pos); ++s)
            put(style_of[s].first, Cell{std::nullopt, CellValue{}, style_of[s].second});
        };
        // Entries that follow each other in the map and in cell order are walked as one run.
        size_t k = from;
        while (k < to) {
          // Entries 4, 5, 6, 9 in cell order make a run of three and a run of one, so the map is
          // entered twice instead of four times.
          const uint32_t first = entry_of[order[k]];
          size_t run = 1;
          while (k + run < to && entry_of[order[k + run]] == first + run) ++run;
          const bool ok = contents->for_each_indexed_entry(t, first, first + run, [&](size_t, std::string_view key, const Any* v) {
            // `v` cannot be null here: entries without an atomic value were dropped or failed the
            // sheet in the first pass.
            auto content = decode_cell_content(*v);
            bool peer = false;
            if (content && content->first && base.file_client) {
              const auto id = contents->entry_id(t, key);
              // Only formulas from a client other than the file's are settled. This comes before
              // the length checks, so a formula turned into text is measured as text.
              peer = id && id->client != *base.file_client;
              if (peer) settle_peer_formula(content->first, content->second);
            }
            if (!content && !left_out) return false;
            if (content && left_out) {
              // Past what a workbook holds: left out, as the schema's refusals are.
              const CellValue& value = content->second;
              if (content->first && content->first->size() > kMaxFormulaBytes)
                content = Err{Error::with(ErrorKind::CellFormulaTooLong, std::string(key))};
              else if (value.is_text() && value.as_text().size() > kMaxCellTextChars &&
                       scalar_count(value.as_text()) > kMaxCellTextChars)
                content = Err{Error::with(ErrorKind::CellTextTooLong, std::string(key))};
            }
            // Advances `k` once per entry, in step with the walk, and must do so before either of
            // the returns below.
            const CellPos pos = positions[order[k++]];
            // A formula keeps the kind the file gives it; another client's is typed.
            if (content && content->first &&
                (peer || (base.dynamic_formulas && base.dynamic_formulas->contains(pos))))
              typed_parts[p].push_back(pos);
            styles_before(pos);
            std::optional<uint32_t> style;
            // Taking the style here also moves past it, so the cell is not put a second time as a
            // style without content.
            if (s < s_end && style_of[s].first == pos) style = style_of[s++].second;
            if (!content) {
              left_parts[p].push_back(
                  LeftOutEntry{{}, kContentsKey, cell_key(pos.row, pos.col), 0, 0, std::move(content).error()});
              // A refused content does not cost the cell its style; with no style either, no cell
              // is made.
              if (style) put(pos, Cell{std::nullopt, CellValue{}, style});
              return true;
            }
            put(pos, Cell{std::move(content->first), std::move(content->second), style});
            return true;
          });
          if (!ok) {
            clean = false;
            return;
          }
        }
        // Styled cells after the part's last content would otherwise be lost.
        styles_before(std::nullopt);
      });
      // Contents are judged before the held-back style failure, which keeps the order of failures
      // the same for any number of threads.
      if (!clean) return Err{first_content_failure(t, *contents)};
      if (early_failure) return Err{std::move(*early_failure)};
      // Parts cover ascending stretches of the cell order, so appending them in turn keeps the
      // whole map sorted.
      for (CellMap& part : parts) cells.append(std::move(part));
      for (const auto& part : typed_parts) sheet.dynamic_formulas.insert(part.begin(), part.end());
      if (left_out) {
        for (Slice& s : slices) std::move(s.left.begin(), s.left.end(), std::back_inserter(left_styles));
        for (auto& part : left_parts) std::move(part.begin(), part.end(), std::back_inserter(left_styles));
      }
    }
    if (left_out)
      for (LeftOutEntry& e : left_styles) {
        // An entry is listed only from a map that was there, so the pointer followed is set. Keys
        // rebuilt with cell_key find their entry because accepted keys are canonical.
        const ydoc::MapRef& map = e.map == kStylesKey ? **styles : *contents;
        if (const auto id = map.entry_id(t, e.key)) {
          e.client = id->client;
          e.clock = id->clock;
        }
        left_out->push_back(std::move(e));
      }
  }

  sheet.cells = std::move(cells);

  // The size entries refused are told apart by map once each map is decoded.
  const std::optional<ydoc::MapRef> widths = QX_TRY(nested_or_left_out(kColWidthsKey));
  // Marks in the list tell the maps apart: with 2 entries before and 3 widths refused, places 2 to
  // 4 are widths. An absent height map adds its own entry after them, before any refused height.
  const size_t sized_from = left_out ? left_out->size() : 0;
  if (widths) sheet.column_widths = QX_TRY(decode_size_map(t, *widths, kGridColumns, "column width", kMaxColumnWidth, left_out));
  const size_t widths_to = left_out ? left_out->size() : 0;
  const std::optional<ydoc::MapRef> heights = QX_TRY(nested_or_left_out(kRowHeightsKey));
  const size_t heights_from = left_out ? left_out->size() : 0;
  if (heights) sheet.row_heights = QX_TRY(decode_size_map(t, *heights, kGridRows, "row height", kMaxRowHeight, left_out));
  if (left_out)
    for (size_t i = sized_from; i < left_out->size(); ++i) {
      if (i >= widths_to && i < heights_from) continue;  // the height map's own absence
      LeftOutEntry& e = (*left_out)[i];
      const bool width = i < widths_to;
      e.map = width ? kColWidthsKey : kRowHeightsKey;
      // An entry in either range was refused while its map was being decoded, so that map is
      // present.
      if (const auto id = (width ? *widths : *heights).entry_id(t, e.key)) {
        e.client = id->client;
        e.clock = id->clock;
      }
    }
  // Up to version 5 the base's sizes win index by index; sizes the document has for other indexes
  // stay.
  if (version <= 5) {
    for (auto& [i, w] : base.column_widths) sheet.column_widths[i] = w;
    for (auto& [i, h] : base.row_heights) sheet.row_heights[i] = h;
  }
  // Sheet settings and the column and row styles come from the base at any version; the sheet map
  // is not read for them.
  if (base.settings) sheet.format = *base.settings;
  if (base.column_styles) sheet.column_styles = *base.column_styles;
  if (base.row_styles) sheet.row_styles = *base.row_styles;

  // Up to version 3 the pane comes from the base. Later versions must have the entry, and a sheet
  // without a pane stores null there, so an absent entry is a failure.
  if (version <= 3) {
    if (base.freeze_pane) sheet.freeze_pane = *base.freeze_pane;
  } else {
    auto v = sheet_map.get(t, kFreezePaneKey);
    if (!v || !v->is_any()) return Err{Error::of(ErrorKind::SheetMissingFreezePane)};
    sheet.freeze_pane = QX_TRY(decode_freeze_pane(v->any()));
  }

  // Hyperlinks live in the document from version 5 on, as one string; before that they are the
  // base's.
  if (version <= 4) {
    if (base.hyperlinks) sheet.hyperlinks = *base.hyperlinks;
  } else {
    auto v = sheet_map.get(t, kHyperlinksKey);
    if (!v) return Err{Error::of(ErrorKind::SheetMissingHyperlinks)};
    if (!v->is_any() || v->any().kind() != Any::Kind::String)
      return Err{Error::of(ErrorKind::HyperlinksNotString)};
    sheet.hyperlinks = QX_TRY(read_hyperlink_state(v->any().as_string()));
  }

  // Charts differ from the other versioned entries: even at version 6 or later the entry may be
  // absent, and the base's frames are then used.
  auto charts = version >= 6 ? sheet_map.get(t, kChartsKey) : std::nullopt;
  if (!charts) {
    if (base.chart_frames) sheet.chart_frames = *base.chart_frames;
  } else {
    if (!charts->is_any() || charts->any().kind() != Any::Kind::String)
      return Err{Error::of(ErrorKind::ChartsNotString)};
    sheet.chart_frames = QX_TRY(read_chart_state(charts->any().as_string()));
  }

  // Required at any version, with no fallback to the base; a sheet without merges still needs an
  // empty array here.
  auto merges = sheet_map.get(t, kMergesKey);
  if (!merges || !merges->is_any()) return Err{Error::of(ErrorKind::SheetMissingMerges)};
  sheet.merges = QX_TRY(decode_merges(merges->any()));
  return sheet;
}

}  // namespace qx::authority

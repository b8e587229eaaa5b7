/*
 * Turns the JSON form of a request target into a sheet position and a cell rectangle, and writes
 * targets and cells back as JSON. Reading checks only the shape of the value and keeps the sheet
 * id and range as sent. Resolving then looks up the id, parses or bounds-checks the range and
 * checks the order of its corners. A canonical target can be made only from a resolved one,
 * because its sheet position indexes the id list directly. The functions share no state, and
 * failures come back as error values.
 */
#include "requests/target.h"

#include "model/quote.h"
#include "requests/members.h"

namespace qx::requests {

namespace {

using json::Res;
using json::Value;

constexpr std::string_view kTargetFields[] = {"sheetId", "range"};
constexpr std::string_view kPositionFields[] = {"row", "col"};
constexpr std::string_view kA1Fields[] = {"a1"};
constexpr std::string_view kRowColFields[] = {"start", "end"};
constexpr std::string_view kRangeKinds[] = {"a1", "rowCol"};

// Accepts {"row":2,"col":0} or the array [2,0], row first; both mean A3. The numbers need only fit
// 32 bits here; the sheet's limits are applied by resolve_range_address.
Res<CellPosition> read_position(const Value& v, bool strict) {
  CellPosition p;
  auto field = [&](size_t k, const Value& x) -> Res<void> {
    (k == 0 ? p.row : p.col) = QX_TRY(json::get_u32(x));
    return {};
  };
  if (v.is_object()) {
    // `seen` has one bit per entry of kPositionFields, so 0b11 demands both row and col.
    const uint64_t seen = QX_TRY(members::each(v.as_object(), kPositionFields, strict, false, field));
    QX_CHECK(members::require(seen, 0b11, kPositionFields));
    return p;
  }
  if (!v.is_array()) return Err{json::invalid_type(v.unexpected(), "struct CellPosition")};
  const Value::Array& a = v.as_array();
  // The length is tested element by element, so in a one-element array a bad row is reported
  // before the missing column.
  for (size_t k = 0; k < 2; ++k) {
    if (k >= a.size()) return Err{json::invalid_length(k, "struct CellPosition with 2 elements")};
    QX_CHECK(field(k, a[k]));
  }
  QX_CHECK(members::at_most(a, 2));
  return p;
}

// The members of one variant, the tag taken out.
Res<void> read_range_fields(RangeAddress& out, const Value::Object& o, bool strict) {
  // Dispatches on out.kind, which the caller must have set before the members are read.
  auto field = [&](size_t k, const Value& x) -> Res<void> {
    if (out.kind == RangeAddress::Kind::A1) {
      out.a1 = QX_TRY(members::string(x));
    } else {
      (k == 0 ? out.start : out.end) = QX_TRY(read_position(x, strict));
    }
    return {};
  };
  const bool a1 = out.kind == RangeAddress::Kind::A1;
  const json::Names fields = a1 ? json::Names(kA1Fields) : json::Names(kRowColFields);
  const uint64_t seen = QX_TRY(members::each(o, fields, strict, false, field));
  return members::require(seen, a1 ? 0b1 : 0b11, fields);
}

Res<RangeAddress::Kind> range_kind(const Value& tag) {
  if (!tag.is_string()) return Err{json::invalid_type(tag.unexpected(), "variant identifier")};
  if (tag.as_string() == kRangeKinds[0]) return RangeAddress::Kind::A1;
  if (tag.as_string() == kRangeKinds[1]) return RangeAddress::Kind::RowCol;
  return Err{json::unknown_variant(tag.as_string(), kRangeKinds)};
}

Res<RangeAddress> read_range_address(const Value& v, bool strict) {
  RangeAddress out;
  if (v.is_object()) {
    // The tag may stand anywhere among the members, and how the others are read depends on it, so
    // they are set aside until it is known.
    Value::Object rest;
    const Value* tag = nullptr;
    for (const json::Member& m : v.as_object()) {
      if (m.key != "kind") {
        rest.push_back(m);
        continue;
      }
      // `rest` never holds "kind", so a repeated tag has to be caught here. When not strict, the
      // last one wins.
      if (tag && strict) return Err{json::duplicate_field("kind")};
      tag = &m.value;
    }
    if (!tag) return Err{json::missing_field("kind")};
    out.kind = QX_TRY(range_kind(*tag));
    QX_CHECK(read_range_fields(out, rest, strict));
    return out;
  }
  // The array form puts the tag first and the values after it: ["a1","B2"] or
  // ["rowCol",[0,0],[1,2]].
  if (!v.is_array()) return Err{json::invalid_type(v.unexpected(), "internally tagged enum RangeAddress")};
  const Value::Array& a = v.as_array();
  if (a.empty()) return Err{json::missing_field("kind")};
  out.kind = QX_TRY(range_kind(a[0]));
  // Counts the values without the tag. The empty array was refused above, so the subtraction can't
  // wrap.
  const size_t values = a.size() - 1;
  if (out.kind == RangeAddress::Kind::A1) {
    if (values < 1) return Err{json::invalid_length(0, "struct variant RangeAddress::A1 with 1 element")};
    out.a1 = QX_TRY(members::string(a[1]));
    if (values > 1) return Err{json::invalid_length(values, "fewer elements in array")};
    return out;
  }
  for (size_t k = 0; k < 2; ++k) {
    if (k >= values) return Err{json::invalid_length(k, "struct variant RangeAddress::RowCol with 2 elements")};
    (k == 0 ? out.start : out.end) = QX_TRY(read_position(a[k + 1], strict));
  }
  if (values > 2) return Err{json::invalid_length(values, "fewer elements in array")};
  return out;
}

std::string not_a_range(std::string_view text) {
  return quote_input(text) +
         " is not a cell or rectangular range; sheet-qualified, union, whole-row, whole-column and named references "
         "are not accepted";
}

// Folds ASCII letters to upper case first, so "b2" and "B2" name the same cell. Other characters,
// "$" among them, reach the parser unchanged.
std::optional<CellRef> parse_a1_corner(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  auto r = CellRef::parse_a1(upper);
  if (!r) return std::nullopt;
  return *r;
}

// Digits of v in decimal; zero counts as one digit, and 1048575 gives 7.
size_t decimal_size(uint64_t v) {
  size_t n = 1;
  while (v >= 10) v /= 10, ++n;
  return n;
}

}  // namespace

std::optional<SheetId> find_sheet_id(const SheetIds& ids, size_t sheet_count, std::string_view id) {
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == id) {
      // The id list may be longer than the workbook's sheets. The first match decides: if it lies
      // past the last sheet, later equal ids lie further still, so the search can end.
      if (i < sheet_count) return static_cast<SheetId>(i);
      return std::nullopt;
    }
  return std::nullopt;
}

json::Res<RangeTarget> read_range_target(const json::Value& v, bool strict) {
  RangeTarget out;
  auto field = [&](size_t k, const Value& x) -> Res<void> {
    if (k == 0) out.sheet_id = QX_TRY(members::string(x));
    else out.range = QX_TRY(read_range_address(x, strict));
    return {};
  };
  if (v.is_object()) {
    const uint64_t seen = QX_TRY(members::each(v.as_object(), kTargetFields, strict, false, field));
    QX_CHECK(members::require(seen, 0b11, kTargetFields));
    return out;
  }
  if (!v.is_array()) return Err{json::invalid_type(v.unexpected(), "struct RangeTarget")};
  const Value::Array& a = v.as_array();
  for (size_t k = 0; k < 2; ++k) {
    if (k >= a.size()) return Err{json::invalid_length(k, "struct RangeTarget with 2 elements")};
    QX_CHECK(field(k, a[k]));
  }
  QX_CHECK(members::at_most(a, 2));
  return out;
}

// Row and column numbers are zero-based, so a row equal to kMaxRows is already outside the sheet.
Result<CellRange, std::string> resolve_range_address(const RangeAddress& range) {
  CellRange out;
  if (range.kind == RangeAddress::Kind::RowCol) {
    for (const CellPosition& p : {range.start, range.end})
      if (p.row >= kMaxRows || p.col >= kMaxCols)
        return Err{"row " + std::to_string(p.row) + " column " + std::to_string(p.col) + " is outside the sheet"};
    out = CellRange{CellRef{range.start.row, range.start.col}, CellRef{range.end.row, range.end.col}};
  } else {
    const std::string_view text = range.a1;
    // Without a colon both corners come from the whole text, so "B2" becomes B2:B2. Only the first
    // colon splits: "A1:B2:C3" leaves "B2:C3" as the text of the second corner.
    const size_t colon = text.find(':');
    const std::string_view first = text.substr(0, colon);
    const std::string_view second = colon == std::string_view::npos ? first : text.substr(colon + 1);
    auto a = parse_a1_corner(first);
    auto b = a ? parse_a1_corner(second) : std::nullopt;
    if (!a || !b) return Err{not_a_range(text)};
    out = CellRange{*a, *b};
  }
  // Corners are not swapped into order. "B2:A1" is refused, and so is "A2:B1", whose rows run
  // backwards though its columns don't.
  if (out.start.row > out.end.row || out.start.col > out.end.col)
    return Err{std::string("a range must run from its top-left to its bottom-right corner")};
  return out;
}

Result<ResolvedTarget, TargetFault> resolve_range_target(const SheetIds& ids, size_t sheet_count,
                                                         const RangeTarget& target) {
  // If both the sheet and the range are bad, the fault names the sheet; the flag in TargetFault
  // tells callers which kind it was.
  const std::optional<SheetId> sheet = find_sheet_id(ids, sheet_count, target.sheet_id);
  if (!sheet) return Err{TargetFault{true, "no sheet has the id " + quote_input(target.sheet_id)}};
  auto range = resolve_range_address(target.range);
  if (!range) return Err{TargetFault{false, std::move(range).error()}};
  return ResolvedTarget{*sheet, *range};
}

// `resolved` must come from the same `ids`, since its sheet indexes them unchecked. Rows 0 to 1
// and columns 0 to 2 come out as A1:C2, whichever form the request used.
RangeTarget canonical_target(const SheetIds& ids, const ResolvedTarget& resolved) {
  RangeTarget out;
  out.sheet_id = ids[resolved.sheet];
  out.range.kind = RangeAddress::Kind::A1;
  out.range.a1 = resolved.range.to_a1();
  return out;
}

// The calls follow the byte order of the keys by hand, so "end", "kind" and "start" have to stay
// in this sequence.
void write_range_target(json::Writer& w, const RangeTarget& target) {
  auto position = [&](std::string_view key, const CellPosition& p) {
    w.key(key);
    w.begin_object();
    w.key("col");
    w.u64(p.col);
    w.key("row");
    w.u64(p.row);
    w.end_object();
  };
  w.begin_object();
  w.key("range");
  w.begin_object();
  if (target.range.kind == RangeAddress::Kind::A1) {
    w.key("a1");
    w.string(target.range.a1);
    w.key("kind");
    w.string("a1");
  } else {
    position("end", target.range.end);
    w.key("kind");
    w.string("rowCol");
    position("start", target.range.start);
  }
  w.end_object();
  w.key("sheetId");
  w.string(target.sheet_id);
  w.end_object();
}

void write_cell_ref(json::Writer& w, std::string_view sheet_id, uint32_t row, uint32_t col) {
  // XFD1048576, the last cell of an xlsx sheet, takes 10 of these 16 characters.
  char a1[16];
  const size_t n = CellRef{row, col}.write_a1(a1);
  w.begin_object();
  w.key("a1");
  w.string(std::string_view(a1, n));
  w.key("col");
  w.u64(col);
  w.key("row");
  w.u64(row);
  w.key("sheetId");
  w.string(sheet_id);
  w.end_object();
}

// The 34 is the fixed punctuation and keys, with the quotes around the a1 text but not those
// around the sheet id, which string_size adds. For B3 on sheet "s": 34 + 2 + 1 + 1 + 3 = 41. Any
// change to write_cell_ref's keys has to change it too.
size_t cell_ref_size(std::string_view sheet_id, uint32_t row, uint32_t col) {
  char a1[16];
  const size_t n = CellRef{row, col}.write_a1(a1);
  // {"a1":"",  "col":, "row":, "sheetId":}
  return 34 + n + decimal_size(col) + decimal_size(row) + json::string_size(sheet_id);
}

}  // namespace qx::requests

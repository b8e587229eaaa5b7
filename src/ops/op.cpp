/*
 * Compares operations, tells which sheet and range they concern, names and classifies their kinds,
 * and words their errors. Operations and errors are both variants, and the visitors choose a
 * branch by type at compile time. Comparing two lists goes pair by pair through Op::identical,
 * which first makes sure both hold the same alternative and then hands the payloads to
 * same_payload. Several of these choices end in a catch-all branch, so a new alternative has to be
 * checked against each of them.
 */
#include "ops/op.h"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "base/text.h"

namespace qx {

namespace {

// Sizes are compared by their bits: 0.0 and -0.0 differ, while a NaN equals one with the same
// bits, which == would deny. Two absent sizes are equal, and an absent one never equals a present
// one.
bool same_size(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || std::bit_cast<uint64_t>(*a) == std::bit_cast<uint64_t>(*b);
}

// Order counts: the same cells listed in another sequence are not the same.
bool same_cells(const std::vector<RestoredCell>& a, const std::vector<RestoredCell>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].sheet != b[i].sheet || !(a[i].at == b[i].at) || !a[i].cell.identical(b[i].cell)) return false;
  return true;
}

// Compared position by position, since the place of a format in a captured block decides which
// cell receives it.
bool same_formats(const std::vector<CapturedFormat>& a, const std::vector<CapturedFormat>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!a[i].eq(b[i])) return false;
  return true;
}

// Compares two payloads of one type, member by member. Cells and sizes go through stricter
// comparisons than ==. The last branch serves RestoreSheetName, so a new type with `sheet`, `name`
// and `cells` would compile there unnoticed, while one lacking any of them fails to compile until
// it gets its own branch.
template <class T>
bool same_payload(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, Op::SetCell>) return a.sheet == b.sheet && a.at == b.at && a.cell.identical(b.cell);
  else if constexpr (std::is_same_v<T, Op::InsertRows> || std::is_same_v<T, Op::DeleteRows> ||
                     std::is_same_v<T, Op::InsertColumns> || std::is_same_v<T, Op::DeleteColumns>)
    return a.sheet == b.sheet && a.at == b.at && a.count == b.count;
  else if constexpr (std::is_same_v<T, Op::SetColumnWidth>)
    return a.sheet == b.sheet && a.col == b.col && same_size(a.width, b.width);
  else if constexpr (std::is_same_v<T, Op::SetRowHeight>)
    return a.sheet == b.sheet && a.row == b.row && same_size(a.height, b.height);
  else if constexpr (std::is_same_v<T, Op::SetFreezePane>) return a.sheet == b.sheet && a.pane == b.pane;
  else if constexpr (std::is_same_v<T, Op::SetHyperlinks>) return a.sheet == b.sheet && a.hyperlinks == b.hyperlinks;
  else if constexpr (std::is_same_v<T, Op::SetColumnStyles>) return a.sheet == b.sheet && a.styles == b.styles;
  else if constexpr (std::is_same_v<T, Op::SetRowStyles>) return a.sheet == b.sheet && a.styles == b.styles;
  else if constexpr (std::is_same_v<T, Op::SetChartFrames>) return a.sheet == b.sheet && a.frames == b.frames;
  else if constexpr (std::is_same_v<T, Op::MoveChartFrame>)
    return a.sheet == b.sheet && a.frame == b.frame && a.part == b.part && a.expected == b.expected &&
           a.anchor == b.anchor;
  else if constexpr (std::is_same_v<T, Op::AddMerge> || std::is_same_v<T, Op::RemoveMerge>)
    return a.sheet == b.sheet && a.range == b.range;
  else if constexpr (std::is_same_v<T, Op::PatchStyle>)
    return a.sheet == b.sheet && a.range == b.range && a.patch == b.patch;
  else if constexpr (std::is_same_v<T, Op::ChangeNumberFormat>)
    return a.sheet == b.sheet && a.range == b.range && a.change == b.change;
  else if constexpr (std::is_same_v<T, Op::RestoreFormats>)
    return a.sheet == b.sheet && a.range == b.range && a.rows == b.rows && a.cols == b.cols &&
           same_formats(a.formats, b.formats);
  else if constexpr (std::is_same_v<T, Op::InsertSheet>) return a.index == b.index && a.name == b.name;
  else if constexpr (std::is_same_v<T, Op::RemoveSheet>) return a.index == b.index;
  else if constexpr (std::is_same_v<T, Op::RenameSheet>) return a.sheet == b.sheet && a.name == b.name;
  else if constexpr (std::is_same_v<T, Op::SetDefinedNames>) return a.names == b.names;
  else if constexpr (std::is_same_v<T, Op::SetTables>) return a.tables == b.tables;
  else if constexpr (std::is_same_v<T, Op::RestoreSheet>)
    return a.index == b.index && (a.sheet == b.sheet || (a.sheet && b.sheet && a.sheet->eq(*b.sheet)));
  else if constexpr (std::is_same_v<T, Op::SetStyleTail>) return a.lengths == b.lengths && a.tail.identical(b.tail);
  else if constexpr (std::is_same_v<T, Op::SetStyles>)
    return a.sheet == b.sheet && a.range == b.range && a.styles == b.styles;
  else if constexpr (std::is_same_v<T, Op::SetArrays>)
    return a.sheet == b.sheet && a.ranges == b.ranges && a.cells.size() == b.cells.size() &&
           std::equal(a.cells.begin(), a.cells.end(), b.cells.begin(),
                      [](const auto& x, const auto& y) { return x.first == y.first && x.second.identical(y.second); });
  else return a.sheet == b.sheet && a.name == b.name && same_cells(a.cells, b.cells);
}

}  // namespace

// None for operations that address a sheet by list position or concern the workbook as a whole.
// The other branch reads `sheet` directly, so a new operation without that member does not compile
// until it is listed here.
std::optional<SheetId> Op::sheet() const {
  return std::visit(
      [](const auto& o) -> std::optional<SheetId> {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, InsertSheet> || std::is_same_v<T, RemoveSheet> ||
                      std::is_same_v<T, SetDefinedNames> || std::is_same_v<T, SetTables> ||
                      std::is_same_v<T, RestoreSheet> || std::is_same_v<T, SetStyleTail>)
          return std::nullopt;
        else
          return o.sheet;
      },
      v);
}

// Different alternatives are never identical. Checking the index first also guarantees that get_if
// below finds the type and the dereference is valid.
bool Op::identical(const Op& o) const {
  if (v.index() != o.v.index()) return false;
  return std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        return same_payload(a, *std::get_if<T>(&o.v));
      },
      v);
}

// The range a format operation covers, or null for other kinds. The pointer leads into `op`
// itself, so it holds only while that operation lives and keeps its payload.
const CellRange* format_range(const Op& op) {
  if (const auto* o = op.as<Op::PatchStyle>()) return &o->range;
  if (const auto* o = op.as<Op::ChangeNumberFormat>()) return &o->range;
  if (const auto* o = op.as<Op::RestoreFormats>()) return &o->range;
  if (const auto* o = op.as<Op::SetStyles>()) return &o->range;
  return nullptr;
}

// Order matters, as operations take effect one after another; two empty lists are identical.
bool identical(const OpList& a, const OpList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!a[i].identical(b[i])) return false;
  return true;
}

// The kind's numeric value is the index into the table, so the names must stand in the order of
// the enumerators. A kind added in the middle needs its name at the same place, or the ones after
// it are misnamed. The argument must be a real kind, because the index is not checked.
std::string_view op_kind_name(Op::Kind k) {
  static constexpr std::string_view kNames[Op::kKindCount] = {
      "SetCell",       "InsertRows",     "DeleteRows",         "InsertColumns",  "DeleteColumns",   "SetColumnWidth",
      "SetRowHeight",  "SetFreezePane",  "SetHyperlinks",      "SetColumnStyles", "SetChartFrames", "MoveChartFrame",
      "AddMerge",      "RemoveMerge",    "PatchStyle",         "ChangeNumberFormat", "RestoreFormats", "InsertSheet",
      "RemoveSheet",   "RenameSheet",    "SetDefinedNames",    "RestoreSheetName",
      "SetTables",     "RestoreSheet",   "SetStyleTail",       "SetStyles",
      "SetArrays",     "SetRowStyles"};
  return kNames[static_cast<size_t>(k)];
}

// Sorts a kind by how far its effect reaches. Kinds not listed, such as merges, hyperlinks, row
// styles and sheet edits, count as Structure, and so does a new kind until it is given a case of
// its own.
OpReach op_reach(Op::Kind k) {
  switch (k) {
    case Op::Kind::SetCell:
    case Op::Kind::SetColumnWidth:
    case Op::Kind::SetRowHeight:
    case Op::Kind::MoveChartFrame:
    case Op::Kind::PatchStyle:
    case Op::Kind::ChangeNumberFormat:
    case Op::Kind::RestoreFormats:
    case Op::Kind::SetStyles: return OpReach::Content;
    case Op::Kind::SetStyleTail:
    case Op::Kind::SetArrays:
    case Op::Kind::SetTables:
    case Op::Kind::SetDefinedNames: return OpReach::Bookkeeping;
    default: return OpReach::Structure;
  }
}

// Builds the text from the members of the error held. Names taken from the workbook go through
// text::shown, whereas sheet numbers appear as stored, so the first sheet reads as 0. The last
// branch returns the `text` member unaltered, so an error type without its own branch must carry
// one.
std::string OpError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, SheetNotFound>) return "sheet " + std::to_string(e.sheet) + " not found";
        else if constexpr (std::is_same_v<T, SheetIndexOutOfRange>)
          return "sheet index " + std::to_string(e.index) + " out of range";
        else if constexpr (std::is_same_v<T, FormulaNotRewritable>)
          return "formula at sheet " + std::to_string(e.sheet) + ", " + e.cell.to_a1() + " cannot be safely rewritten";
        else if constexpr (std::is_same_v<T, DefinedNameNotRewritable>)
          return "defined name " + text::shown(e.name) + " cannot be safely rewritten";
        else if constexpr (std::is_same_v<T, ChartRefNotRewritable>)
          return "chart reference in " + text::shown(e.part) + " cannot be safely rewritten";
        else if constexpr (std::is_same_v<T, ChartAnchorNotMovable>)
          return "the anchor of " + text::shown(e.part) + " would leave the sheet grid";
        else if constexpr (std::is_same_v<T, ChartNotFound>) return "no chart frame on this sheet is named " + text::shown(e.frame);
        else if constexpr (std::is_same_v<T, ChartFrameShifted>)
          return "chart frame " + text::shown(e.frame) +
                 " does not hold the chart part and anchor this op was recorded against; its drawing has changed";
        else if constexpr (std::is_same_v<T, NumFmtTableFull>) return "number format table is full";
        else if constexpr (std::is_same_v<T, OnlySheet>) return "a workbook must keep at least one sheet";
        else if constexpr (std::is_same_v<T, TableNotShiftable>) return "table " + text::shown(e.table) + " cannot follow this edit";
        else return e.text;
      },
      v);
}

}  // namespace qx

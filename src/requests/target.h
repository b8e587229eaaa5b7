// Request targets: a sheet id and a rectangle, given as A1 text or as zero-based rows and
// columns; the sheet ids that name sheets in requests and answers; resolving a target against a
// workbook; and the forms in which answers write targets and cells back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/value.h"
#include "json/writer.h"
#include "model/addr.h"

namespace qx {

struct WorkbookState;

namespace requests {

// Position i names the sheet at position i. Opaque texts, compared byte for byte.
using SheetIds = std::vector<std::string>;

struct CellPosition {
  uint32_t row = 0;
  uint32_t col = 0;
};

struct RangeAddress {
  enum class Kind : uint8_t { A1, RowCol };
  Kind kind = Kind::A1;
  std::string a1;  // A1
  CellPosition start, end;  // RowCol
};

struct RangeTarget {
  std::string sheet_id;
  RangeAddress range;
};

struct ResolvedTarget {
  SheetId sheet = 0;
  CellRange range;  // A1 text keeps its "$" flags
};

// Why a target does not resolve: an unknown sheet id, or a range that is not one.
struct TargetFault {
  bool missing_sheet = false;
  std::string message;
};

// "sheet:{}" by position; a collaborative workbook's authored sheet keys.
SheetIds workbook_sheet_ids(const WorkbookState& state);
// The position of the first id equal to `id` that names a sheet of the workbook.
std::optional<SheetId> find_sheet_id(const SheetIds& ids, size_t sheet_count, std::string_view id);

// A target read from a value read whole; strict refuses repeated members (a document read
// straight from its text).
json::Res<RangeTarget> read_range_target(const json::Value& v, bool strict);

Result<CellRange, std::string> resolve_range_address(const RangeAddress& range);
// The sheet first, then the range.
Result<ResolvedTarget, TargetFault> resolve_range_target(const SheetIds& ids, size_t sheet_count,
                                                         const RangeTarget& target);
// The target answers echo: the same sheet id, the range as A1 text (one cell alone).
RangeTarget canonical_target(const SheetIds& ids, const ResolvedTarget& resolved);

// {"range":{...},"sheetId":...}, keys in byte order.
void write_range_target(json::Writer& w, const RangeTarget& target);
// {"a1":...,"col":...,"row":...,"sheetId":...}.
void write_cell_ref(json::Writer& w, std::string_view sheet_id, uint32_t row, uint32_t col);
// Its written size, agreeing with write_cell_ref.
size_t cell_ref_size(std::string_view sheet_id, uint32_t row, uint32_t col);

}  // namespace requests
}  // namespace qx

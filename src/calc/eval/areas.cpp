/*
 * Turns a structured reference into a cell rectangle. The named bands of the table each give a run
 * of rows, and the result spans from the lowest to the highest of them; column names are then
 * looked up as offsets from the table's left edge. A band the table lacks or a column it does not
 * have ends in an error instead of a partial range.
 */
#include "calc/eval/areas.h"

#include <algorithm>

#include "calc/eval/coerce.h"
#include "model/workbook.h"

namespace qx {
namespace eval {
namespace {

// Both ends are inclusive.
struct Rows {
  uint32_t first = 0;
  uint32_t last = 0;
};

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The 0-based table column named `name` (ASCII case ignored), else the one whose name matches it
// with the spaces around both left out.
std::optional<uint32_t> column_position(const Table& t, const std::string& name) {
  // The exact pass covers all columns before the trimmed pass starts, so a column whose name
  // matches with its spaces wins over an earlier one that matches only without them.
  for (const bool trimmed : {false, true}) {
    const std::string_view want = trimmed ? trim_spaces(name) : std::string_view(name);
    for (size_t i = 0; i < t.columns.size() && i <= UINT32_MAX; ++i) {
      const std::string_view have = trimmed ? trim_spaces(t.columns[i]) : std::string_view(t.columns[i]);
      if (have.size() == want.size() && equal_ignore_ascii_case(have, want)) return static_cast<uint32_t>(i);
    }
  }
  return std::nullopt;
}

}  // namespace

Result<CellRange, ErrorCode> resolve_table_rows(const Table& table, const TableSpec& spec,
                                                std::optional<CellRef> current) {
  const uint64_t f = table.range.start.row, t = table.range.end.row;
  const uint64_t h = table.header_row_count, k = table.totals_row_count;
  // Data rows, when valid (computed wide so that no 32-bit sum wraps).
  std::optional<Rows> data;
  // `t >= k` keeps the subtraction from wrapping. Rows 0 to 9 with one header and one totals row
  // give data rows 1 to 8; a table with no row between them leaves `data` unset.
  if (t >= k && f + h <= t - k) data = Rows{static_cast<uint32_t>(f + h), static_cast<uint32_t>(t - k)};
  static const std::vector<TableBand> kDataOnly{TableBand::Data};
  const std::vector<TableBand>& bands = spec.bands.empty() ? kDataOnly : spec.bands;
  // Starts inverted, so the first band sets both ends.
  uint64_t lo = UINT64_MAX, hi = 0;
  for (const TableBand b : bands) {
    Rows r;
    switch (b) {
      case TableBand::All: r = Rows{static_cast<uint32_t>(f), static_cast<uint32_t>(t)}; break;
      case TableBand::Headers:
        if (h == 0 || f + h - 1 > UINT32_MAX) return Err{ErrorCode::Ref};
        // The header band is cut at the table's last row.
        r = Rows{static_cast<uint32_t>(f), static_cast<uint32_t>(std::min(t, f + h - 1))};
        break;
      case TableBand::Data:
        if (!data) return Err{ErrorCode::Ref};
        r = *data;
        break;
      case TableBand::Totals:
        if (k == 0 || t < k - 1) return Err{ErrorCode::Ref};
        // The last `k` rows: with the table ending at row 9 and two totals rows, 8 to 9.
        r = Rows{static_cast<uint32_t>(t - k + 1), static_cast<uint32_t>(t)};
        break;
      case TableBand::ThisRow:
        // The formula's own row must be a data row; on a header or totals row, or without a
        // current cell, the reference is a Value error, not Ref.
        if (!current || !data || current->row < data->first || current->row > data->last)
          return Err{ErrorCode::Value};
        r = Rows{current->row, current->row};
        break;
    }
    // Bands merge into one bounding run, so headers together with totals also take in the data
    // rows between them.
    lo = std::min<uint64_t>(lo, r.first);
    hi = std::max<uint64_t>(hi, r.last);
  }
  if (lo > hi) return Err{ErrorCode::Ref};
  const uint64_t fc = table.range.start.col, tc = table.range.end.col;
  // Without column names the offsets cover the full width of the table.
  uint64_t i = 0, j = tc - std::min(fc, tc);
  if (spec.first_column) {
    const auto a = column_position(table, *spec.first_column);
    // The name list may be longer than the range is wide, so the offset is checked against the
    // last column too.
    if (!a || fc + *a > tc) return Err{ErrorCode::Ref};
    i = j = *a;
    if (spec.last_column) {
      const auto b = column_position(table, *spec.last_column);
      if (!b || fc + *b > tc) return Err{ErrorCode::Ref};
      j = *b;
    }
  }
  CellRange out;
  // Columns may be named right to left; the smaller offset becomes the start.
  out.start = CellRef{static_cast<uint32_t>(lo), static_cast<uint32_t>(fc + std::min(i, j))};
  out.end = CellRef{static_cast<uint32_t>(hi), static_cast<uint32_t>(fc + std::max(i, j))};
  return out;
}

}  // namespace eval

}  // namespace qx

// The format operations (style patches, number-format changes, captured formats put back) and
// what they share: each works out every position's new cell-format index first, interning as it
// goes and cutting the stylesheet back on failure, then writes the indexes that changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ops/op.h"

namespace qx {
namespace apply {

// "#" and six lower-case hexadecimal digits, from six digits with or without one leading "#";
// otherwise InvalidStyle "invalid color {}; expected #rrggbb" with the text quoted.
Result<std::string, OpError> parse_patch_color(std::string_view text);

// No style for the default format, else the index of an equal cell-format entry, added (with
// its parts) when there is none. Only a custom number format can fail: NumFmtTableFull.
Result<std::optional<uint32_t>, OpError> intern_captured_format(Stylesheet& styles, const CapturedFormat& f);

// Lays the block of `rows` x `cols` formats (row-major) over the range, repeating it every `rows`
// rows and `cols` columns from the origin. The sheet must exist.
Result<OpList, OpError> restore_formats(WorkbookModel& wb, SheetId sheet, const CellRange& range, uint32_t origin_row,
                                        uint32_t origin_col, const std::vector<CapturedFormat>& formats,
                                        uint32_t rows, uint32_t cols);

// apply_op of an operation, with the style each position of its range holds after it, row-major
// (Op::SetStyles::kNone for none), in `applied` where it is a format operation (empty for a range
// without positions, and for every other operation).
Result<OpList, OpError> apply_format_op(WorkbookModel& wb, const Op& op, std::vector<uint32_t>& applied);

// The positions, ascending, whose style in `wb` differs from the one `restore` gives them: for
// the inverse of a format operation just applied to `wb`, the cells the operation restyled.
std::vector<CellPos> restyled_cells(const WorkbookModel& wb, const Op::SetStyles& restore);

}  // namespace apply

namespace formatting {

// One decimal place more (step > 0) or fewer in the first section of the format's code, as a
// custom format. Date and time codes and fraction codes come back unchanged, and the exponent
// of a scientific code keeps its digits.
NumberFormat shift_decimals(const NumberFormat& f, int8_t step);

// The number format a cell whose format is `current` gets from the mutation.
NumberFormat mutated_number_format(const NumberFormat& current, const NumberFormatMutation& m);

}  // namespace formatting
}  // namespace qx

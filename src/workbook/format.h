// Formatting a range as one step: a number format named by a keyword or given as a code, or a
// style patch, over every cell of the range.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "workbook/engine_error.h"
#include "workbook/outcome.h"
#include "ops/op.h"

namespace qx {

struct WorkbookState;

namespace workbook {

// The keywords compared after lower-casing ASCII letters, as a whole; any other text is a
// custom code, kept as given.
NumberFormatMutation number_format_mutation(std::string_view format);

Result<EditOutcome, EngineError> set_number_format(WorkbookState& state, SheetId sheet, const CellRange& range,
                                                   std::string_view format, std::optional<double> now_serial);
Result<EditOutcome, EngineError> set_style(WorkbookState& state, SheetId sheet, const CellRange& range,
                                           StylePatch patch, std::optional<double> now_serial);

}  // namespace workbook
}  // namespace qx

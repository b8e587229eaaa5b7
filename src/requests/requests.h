// The JSON request layer behind read_cells_json, find_text_json, validate_edits_json and
// apply_edits_json: one request text in, one compact answer text out, keys in byte order at every
// level. A well-formed request that cannot be served is answered with a refusal (ok false); a
// malformed one fails with InvalidRequest; other engine errors pass through.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "workbook/engine_error.h"

namespace qx {

struct WorkbookState;

namespace requests {

// Read the workbook only (the sheet-protection cache aside).
Result<std::string, EngineError> read_cells(WorkbookState& state, std::string_view request);
Result<std::string, EngineError> find_text(const WorkbookState& state, std::string_view request);
// Changes nothing; may run beside other validations of the same workbook.
Result<std::string, EngineError> validate_edits(WorkbookState& state, std::string_view request);
// All steps or none: every refusal and error leaves the workbook as it was.
Result<std::string, EngineError> apply_edits(WorkbookState& state, std::string_view request);

}  // namespace requests
}  // namespace qx

// EngineError to Python exception.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "workbook/engine_error.h"
#include "pyapi/error.h"

namespace qx::module {

// The exception of the error's kind with its message; consumes the error.
pyapi::Error error_to_exception(EngineError e);

// A StaleProposalError with `cells` and `targets`; `sheet_ids[i]` names sheet i when present.
pyapi::Error raise_stale_proposal(const std::string& message, const std::vector<CellAddress>& cells,
                                  const std::vector<std::string>& sheet_ids);

// One entry of `targets`: {"sheet", "sheetId", "row", "col", "a1"}.
pyapi::PyResult<pyapi::Ref> target_dict(const CellAddress& cell, const std::vector<std::string>& sheet_ids);

}  // namespace qx::module

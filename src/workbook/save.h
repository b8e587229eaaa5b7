// Saving: the model written back into the package it was opened from, held to the entry limits
// of opening, and zipped with every unchanged entry copied as stored.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "workbook/engine_error.h"
#include "workbook/state.h"

namespace qx::workbook {

// The archive as the blocks it was written in, in order. Changes nothing of the state.
Result<std::vector<std::string>, EngineError> save_package(const WorkbookState& state);

}  // namespace qx::workbook

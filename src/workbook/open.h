// Opening: .xlsx bytes into a whole workbook state, or the one error that stopped it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/shared_bytes.h"
#include "workbook/engine_error.h"

namespace qx {

struct PackageError;
struct WorkbookState;

// A reader or package failure as the engine reports it: its message, unchanged.
EngineError spreadsheet_error(const PackageError& e);

namespace workbook {

// `client_id` is read only when `collaborative`. `build_graph` builds the dependency graph
// without evaluating anything. Nothing survives a failed open.
Result<std::unique_ptr<WorkbookState>, EngineError> open_package(SharedBytes bytes, bool build_graph, bool collaborative,
                                                                 uint64_t client_id);
// The same over a copy of `bytes`.
Result<std::unique_ptr<WorkbookState>, EngineError> open_package(std::string_view bytes, bool build_graph,
                                                                 bool collaborative, uint64_t client_id);

}  // namespace workbook
}  // namespace qx

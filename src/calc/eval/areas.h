// The rectangle a structured reference names, shared by evaluation and the dependency graph.
#pragma once

#include <optional>

#include "base/result.h"
#include "calc/expr.h"
#include "model/addr.h"
#include "model/value.h"

namespace qx {

struct Table;

namespace eval {

// The rows and columns a structured reference names in `table`; "#This Row" needs `current`.
Result<CellRange, ErrorCode> resolve_table_rows(const Table& table, const TableSpec& spec,
                                                std::optional<CellRef> current);

}  // namespace eval

}  // namespace qx

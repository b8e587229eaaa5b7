// Structured references in formula text, rewritten where they stand.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qx::parser {

// Column `old_name` of table `table` now named `new_name`.
struct ColumnRename {
  std::string table;
  std::string old_name;
  std::string new_name;
  bool operator==(const ColumnRename&) const = default;
};

// `text` (a formula) with every structured reference to a renamed column naming its new name
// instead, all renames taken at once (a swap of two names stays a swap), names compared without
// regard to ASCII case and everything else kept as written; none when nothing changes or the
// text does not read as a formula.
std::optional<std::string> rename_table_columns(std::string_view text, std::span<const ColumnRename> renames);

}  // namespace qx::parser

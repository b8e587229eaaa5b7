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
// text does not read as a formula. A reference written without its table names `own_table`, the
// table the formula stands in (none outside every table).
std::optional<std::string> rename_table_columns(std::string_view text, std::span<const ColumnRename> renames,
                                                std::string_view own_table = {});

// `text` with every structured reference as the application writes it in a file: named with its
// table (`own_table` for one written without it, when there is one), "@" written as the band
// "[#This Row]" and each item of a list in its own brackets; none when every reference is
// written so already or the text does not tokenize.
std::optional<std::string> file_table_references(std::string_view text, std::string_view own_table);

}  // namespace qx::parser

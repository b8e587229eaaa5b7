// Structured references in formula text, rewritten where they stand.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::parser {

// `text` (a formula) with every structured reference to column `old_name` of table `table`
// naming `new_name` instead, names compared without regard to ASCII case and everything else
// kept as written; none when nothing changes or the text does not read as a formula.
std::optional<std::string> rename_table_column(std::string_view text, std::string_view table,
                                               std::string_view old_name, std::string_view new_name);

}  // namespace qx::parser

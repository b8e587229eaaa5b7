// Debug quoting of texts in messages and reprs.
#pragma once

#include <string>
#include <string_view>

namespace qx {

// The UTF-8 text in double quotes: a backslash before `"` and `\`, the escapes \t \r \n \0,
// other control and non-printable characters as \u{hex}, everything else unchanged.
std::string debug_quote(std::string_view utf8);

// An input as a message quotes it: debug-quoted, at most text::kShownChars characters of it,
// followed by the cut mark when it is longer.
std::string quote_input(std::string_view utf8);

}  // namespace qx

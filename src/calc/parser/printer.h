// Syntax tree back to formula text (no leading "=").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calc/expr.h"

namespace qx::parser {

// The canonical text of `e`: no white space but the one space of an intersection, parentheses
// only where `precedence` (0 at the top) or the operators need them. Never fails.
std::string print_formula(const Expr& e, uint8_t precedence = 0);

// "" for no sheet, else the sheet text and "!", quoted when the lexer would misread it bare.
std::string sheet_prefix(const std::optional<std::string>& sheet);

// An apostrophe before every "#", "'", "@", "[" and "]".
std::string escape_table_column(std::string_view name);

// The shortest decimal digits that read back as `x`, positional (never an exponent), "-" before
// a negative value; both zeros give "0".
void append_number(std::string& out, double x);

}  // namespace qx::parser

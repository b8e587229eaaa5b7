// Formula tokens to the syntax tree. The entry is `lexer::parse_formula` (calc/lexer.h).
#pragma once

#include "calc/expr.h"

namespace qx::parser {

inline constexpr int kMaxFormulaDepth = 100;
inline constexpr size_t kMaxArrayItems = 8192;

// Whether `e` may be an operand of the range operator ":".
bool is_reference(const Expr& e);

}  // namespace qx::parser

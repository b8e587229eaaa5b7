// Criteria of the conditional functions ("<>5", ">=b", "app*", 7, TRUE) and the wildcard matcher
// that the wildcard lookups share. Letter case is ignored through case folding, so words that
// differ only in case (the two small sigmas included) match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calc/eval.h"

namespace qx::criteria {

enum class CriterionOp : uint8_t { Equal, NotEqual, Greater, GreaterOrEqual, Less, LessOrEqual };

// Built once per criterion argument, then tested against many cells.
struct Criterion {
  CriterionOp op = CriterionOp::Equal;
  std::optional<double> number;  // the operand read as a number
  std::string text;              // the operand, case-folded
  bool has_wildcard = false;     // "*", "?" or "~" in the operand
};

// An optional leading ">=", "<=", "<>", "<", "=" or ">", then the operand as written.
Criterion parse_criterion(std::string_view text);
// The criterion an argument's scalar value makes; an error value makes the empty criterion.
Criterion criterion_from_value(const Expr& arg, EvalContext& ctx);
bool criterion_matches(const Criterion& c, const CellValue& v);
// The Equal test: numbers by value, texts ignoring case, wildcards against texts only.
bool criterion_equals(const Criterion& c, const CellValue& v);

// "*" any run of characters, "?" one character, "~" makes the next pattern character literal.
// Characters compare exactly; the second form compares their case folds.
bool wildcard_match(std::string_view pattern, std::string_view subject);
bool wildcard_match_ignore_case(std::string_view pattern, std::string_view subject);

}  // namespace qx::criteria

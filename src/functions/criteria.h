// Criteria of the conditional functions ("<>5", ">=b", "app*", 7, TRUE, #N/A) and the wildcard
// matcher that the wildcard lookups share. An operand is read the way a typed cell is: a number,
// TRUE or FALSE, an error literal, or else a text; it then matches values of its own kind only
// (a numeric text equals its number). Letter case is ignored through case folding, so words
// that differ only in case (the two small sigmas included) match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calc/eval/eval.h"

namespace qx::criteria {

enum class CriterionOp : uint8_t { Equal, NotEqual, Greater, GreaterOrEqual, Less, LessOrEqual };

// Built once per criterion argument, then tested against many cells.
struct Criterion {
  CriterionOp op = CriterionOp::Equal;
  std::optional<double> number;      // the operand read as a number
  std::optional<bool> boolean;       // the operand TRUE or FALSE
  std::optional<ErrorCode> error;    // the operand an error value or literal
  std::string text;                  // the operand, case-folded
  bool has_wildcard = false;         // "*", "?" or "~" in a text operand
  bool blank_or_empty_text = false;  // the criterion is the empty text alone
};

// An optional leading ">=", "<=", "<>", "<", "=" or ">", then the operand as written.
Criterion parse_criterion(std::string_view text);
// The criterion an argument's scalar value makes; an error value makes the empty criterion.
Criterion criterion_from_value(const Expr& arg, EvalContext& ctx);
bool criterion_matches(const Criterion& c, const CellValue& v);
// The Equal test: numbers by value (numeric texts too), booleans and errors by kind and value,
// texts ignoring case with wildcards.
bool criterion_equals(const Criterion& c, const CellValue& v);

// "*" any run of characters, "?" one character, "~" makes the next pattern character literal.
// Characters compare exactly; the second form compares their case folds.
bool wildcard_match(std::string_view pattern, std::string_view subject);
bool wildcard_match_ignore_case(std::string_view pattern, std::string_view subject);

}  // namespace qx::criteria

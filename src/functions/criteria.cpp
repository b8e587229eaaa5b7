/*
 * Turns a condition such as ">=10" or "a*" into a Criterion and tests cell values against it.
 * criterion_from_value evaluates the argument and sends text through parse_criterion, while other
 * values become plain equality tests. criterion_matches then applies the operator and relies on
 * criterion_equals for equality and for most inequality. The operand is held as a number, a
 * boolean, an error or text, tried in that order, and at most one of the first three is set. Text
 * with wildcards goes to one matcher template, which the exact and the case-blind public functions
 * share.
 */
#include "functions/criteria.h"

#include <unicode/utf8.h>

namespace qx::criteria {
namespace {

// The code point at byte `i`, or the stray byte itself above every code point.
uint32_t next_exact_char(std::string_view s, size_t& i) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  const size_t at = i;
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  // U8_NEXT may have moved past several bytes of a broken sequence, so the position is reset to
  // just one byte further. The offset 0x110000 lies above the last code point, so a stray byte
  // equals only the same stray byte.
  if (c < 0) {
    i = at + 1;
    return 0x110000u + b;
  }
  i = static_cast<size_t>(pos);
  return static_cast<uint32_t>(c);
}

bool only_stars_from(std::string_view pattern, size_t p) {
  for (; p < pattern.size(); ++p)
    if (pattern[p] != '*') return false;
  return true;
}

// Backtracks to the last "*" only, so the worst case is the product of the two lengths. The
// wildcard bytes are ASCII and never occur inside a multi-byte character.
template <uint32_t (*Next)(std::string_view, size_t&)>
bool match(std::string_view pattern, std::string_view subject) {
  // The loop below reads a subject character before it tests for the end, so an empty subject has
  // to be settled here.
  if (subject.empty()) return only_stars_from(pattern, 0);
  size_t p = 0, s = 0;
  // Holds where the last star stands in the pattern and how far into the subject it currently
  // reaches.
  std::optional<std::pair<size_t, size_t>> star;
  // Moves both positions only on a match, so a failed try leaves them as they were.
  auto same_char = [&](size_t at) {
    size_t q = at, t = s;
    if (Next(pattern, q) != Next(subject, t)) return false;
    p = q;
    s = t;
    return true;
  };
  while (true) {
    bool stepped = false;
    if (p < pattern.size()) {
      switch (pattern[p]) {
        case '*':
          // The star starts out matching nothing and grows only when a later step fails.
          star = {p, s};
          ++p;
          stepped = true;
          break;
        case '?':
          ++p;
          Next(subject, s);
          stepped = true;
          break;
        // A tilde makes the next pattern character literal, so "~*" matches a real star. A tilde
        // at the very end matches nothing.
        case '~': stepped = p + 1 < pattern.size() && same_char(p + 1); break;
        default: stepped = same_char(p); break;
      }
    }
    if (!stepped) {
      if (!star) return false;
      // Lets the star swallow one more character and retries what follows it. With "*ab" on "aab",
      // "b" fails against the second "a"; the star then takes the first "a" and "ab" matches the
      // rest.
      Next(subject, star->second);
      s = star->second;
      p = star->first + 1;
    }
    // No backtracking is needed once the subject is used up, since a longer star would leave even
    // less for the remaining pattern.
    if (s >= subject.size()) return only_stars_from(pattern, p);
  }
}

bool has_digit(std::string_view s) {
  for (const char c : s)
    if (c >= '0' && c <= '9') return true;
  return false;
}

// Every form `eval::text_to_number` reads holds a digit: most texts are refused without parsing.
std::optional<double> text_number(std::string_view s) {
  if (!has_digit(s)) return std::nullopt;
  return eval::text_to_number(s);
}

std::optional<ErrorCode> error_literal(std::string_view s) {
  for (int i = 0; i < kErrorCodeCount; ++i)
    if (eval::equal_ignore_ascii_case(s, error_text(static_cast<ErrorCode>(i)))) return static_cast<ErrorCode>(i);
  return std::nullopt;
}

std::optional<bool> boolean_literal(std::string_view s) {
  if (eval::equal_ignore_ascii_case(s, "TRUE")) return true;
  if (eval::equal_ignore_ascii_case(s, "FALSE")) return false;
  return std::nullopt;
}

eval::Ordering order_of(double a, double b) {
  return a < b ? eval::Ordering::Less : a > b ? eval::Ordering::Greater : eval::Ordering::Equal;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view subject) {
  return match<next_exact_char>(pattern, subject);
}

bool wildcard_match_ignore_case(std::string_view pattern, std::string_view subject) {
  return match<eval::next_folded_char>(pattern, subject);
}

Criterion parse_criterion(std::string_view text) {
  Criterion c;
  std::string_view operand = text;
  auto starts = [&](std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; };
  // Two-character operators are tested first; otherwise ">=5" would be read as ">" with the
  // operand "=5".
  if (starts(">=")) c.op = CriterionOp::GreaterOrEqual;
  else if (starts("<=")) c.op = CriterionOp::LessOrEqual;
  else if (starts("<>")) c.op = CriterionOp::NotEqual;
  else if (starts("<")) c.op = CriterionOp::Less;
  else if (starts(">")) c.op = CriterionOp::Greater;
  if (c.op == CriterionOp::GreaterOrEqual || c.op == CriterionOp::LessOrEqual || c.op == CriterionOp::NotEqual)
    operand.remove_prefix(2);
  else if (c.op != CriterionOp::Equal || starts("="))
    operand.remove_prefix(1);
  // Separates "" from "=": both have an empty operand, but only "" also matches cells holding
  // empty text.
  c.blank_or_empty_text = text.empty();
  c.text = eval::fold_case(operand);
  if (operand.empty()) return c;
  if ((c.number = text_number(operand))) return c;
  if ((c.boolean = boolean_literal(operand))) return c;
  if ((c.error = error_literal(operand))) return c;
  // The tilde counts as a wildcard so that an escaped pattern such as "~*" reaches the matcher,
  // which removes the escape.
  c.has_wildcard = operand.find_first_of("*?~") != std::string_view::npos;
  return c;
}

Criterion criterion_from_value(const Expr& arg, EvalContext& ctx) {
  const CellValue v = eval::eval_scalar(arg, ctx);
  Criterion c;
  switch (v.kind()) {
    case CellValue::Kind::Number: c.number = v.as_number(); break;
    case CellValue::Kind::Text: return parse_criterion(v.as_text());
    case CellValue::Kind::Bool: c.boolean = v.as_bool(); break;
    case CellValue::Kind::Error: c.error = v.as_error(); break;
    // A criterion taken from an empty cell looks for the number 0, not for blank cells.
    case CellValue::Kind::Empty: c.number = 0; break;
  }
  return c;
}

bool criterion_equals(const Criterion& c, const CellValue& v) {
  if (c.number) {
    if (v.is_number()) return v.as_number() == *c.number;
    // Text that reads as the same number is equal too. Text that doesn't parse gives an empty
    // optional, which never equals the filled one.
    return v.is_text() && text_number(v.as_text()) == c.number;
  }
  if (c.boolean) return v.is_bool() && v.as_bool() == *c.boolean;
  if (c.error) return v.is_error() && v.as_error() == *c.error;
  if (c.text.empty()) return v.is_empty() || (c.blank_or_empty_text && v.is_text() && v.as_text().empty());
  if (c.has_wildcard) return v.is_text() && wildcard_match_ignore_case(c.text, v.as_text());
  if (v.is_text()) return eval::equal_ignore_case(v.as_text(), c.text);
  return v.is_number() && eval::equal_ignore_case(eval::number_to_text(v.as_number()), c.text);
}

// Only a number is unequal to a number: "<>23" keeps the text 23, which "=23" matches.
bool criterion_matches(const Criterion& c, const CellValue& v) {
  // Equality and inequality leave early, so the switch at the end handles the four orderings
  // alone.
  if (c.op == CriterionOp::Equal) return criterion_equals(c, v);
  if (c.op == CriterionOp::NotEqual)
    return c.number ? !(v.is_number() && v.as_number() == *c.number) : !criterion_equals(c, v);
  // The orderings compare values of the operand's own kind, and an empty operand orders nothing.
  std::optional<eval::Ordering> order;
  // Text is not converted here: the text "15" passes "=15" but fails ">10".
  if (c.number) {
    if (v.is_number()) order = order_of(v.as_number(), *c.number);
  } else if (c.boolean) {
    // The booleans compare as 0 and 1, so FALSE comes before TRUE.
    if (v.is_bool()) order = order_of(v.as_bool(), *c.boolean);
  } else if (!c.error && !c.text.empty() && v.is_text()) {
    // Wildcards have no special meaning in an ordering; the operand is compared as ordinary text.
    order = eval::compare_text_ignore_case(v.as_text(), c.text);
  }
  // A value of another kind, an empty cell or an error operand satisfies no ordering, not even
  // "<=" or ">=".
  if (!order) return false;
  switch (c.op) {
    case CriterionOp::Greater: return *order == eval::Ordering::Greater;
    case CriterionOp::GreaterOrEqual: return *order != eval::Ordering::Less;
    case CriterionOp::Less: return *order == eval::Ordering::Less;
    default: return *order != eval::Ordering::Greater;
  }
}

}  // namespace qx::criteria

/*
 * Writes an expression tree as formula text, without a leading "=". The recursive `print` appends
 * to one string; the tree keeps no parentheses, so the parent passes down a level that decides
 * whether an operand needs them. The helpers for range and intersection operands print into a
 * string of their own first, because their first characters decide on quotes or parentheses. Most
 * of the special cases keep the text from being read back as something else.
 */
#include "calc/parser/printer.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/text.h"

namespace qx::parser {
namespace {

// Indexed by the numeric value of the error code, so the order must follow that enum. The tables
// below depend on TableBand and BinaryOp in the same way.
constexpr std::string_view kErrorLiterals[kFormulaErrorCodes] = {
    "#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!", "#SPILL!", "#CALC!",
};
constexpr std::string_view kBandTexts[] = {"#All", "#Headers", "#Data", "#Totals", "#This Row"};
constexpr std::string_view kBinaryTexts[] = {"+", "-", "*", "/", "^", "&", "=", "<>", "<", "<=", ">", ">="};
// Higher binds tighter, in the same ranking as the parser's binding powers: comparison 1, '&' 2,
// '+' and '-' 3, '*' and '/' 4, '^' 5. A change in one place needs the same change in the other.
constexpr uint8_t kBinaryLevels[] = {3, 3, 4, 4, 5, 2, 1, 1, 1, 1, 1, 1};
// Above '^', because the parser gives a sign its operand before '^'.
constexpr uint8_t kSignLevel = 6;
constexpr uint8_t kRangeLevel = 7;

// Appends `s` with every `c` doubled.
void append_doubled(std::string& out, std::string_view s, char c) {
  for (;;) {
    const size_t k = s.find(c);
    if (k == std::string_view::npos) break;
    out.append(s.substr(0, k + 1));
    out += c;
    s.remove_prefix(k + 1);
  }
  out.append(s);
}

bool needs_quotes(std::string_view s) {
  if (s.empty()) return true;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return true;
  }
  if (s[0] >= '0' && s[0] <= '9') return true;
  if (CellRef::parse_a1(text::ascii_uppered(s)).ok()) return true;  // a1 reads as a cell too
  // R1C1-like words.
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  if (s.size() == 1 && (up(s[0]) == 'R' || up(s[0]) == 'C')) return true;
  // R, optional digits and a C are enough; what follows is not looked at, so RCA is quoted as well
  // as R1C1.
  if (up(s[0]) == 'R') {
    size_t i = 1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i < s.size() && up(s[i]) == 'C') return true;
  }
  return false;
}

void append_sheet_prefix(std::string& out, const std::optional<std::string>& sheet) {
  if (!sheet) return;
  // A three-dimensional prefix stays bare when both of its names may.
  const size_t colon = sheet->find(':');
  // The halves are tested one by one because the ':' itself would call for quotes. Jan:Mar stays
  // bare, but if one half needs quotes they enclose both, as in 'Jan:Q 2'!.
  const bool quote = colon == std::string::npos
                         ? needs_quotes(*sheet)
                         : needs_quotes(std::string_view(*sheet).substr(0, colon)) ||
                               needs_quotes(std::string_view(*sheet).substr(colon + 1));
  if (quote) {
    out += '\'';
    append_doubled(out, *sheet, '\'');
    out += "'!";
  } else {
    out += *sheet;
    out += '!';
  }
}

void append_cell(std::string& out, const CellRef& c) {
  char buf[24];
  out.append(buf, c.write_a1(buf));
}

void append_row(std::string& out, bool abs, uint32_t row) {
  if (abs) out += '$';
  char buf[16];
  // Rows count from 0 and print from 1. The sum is made in 64 bits so that the largest 32-bit row
  // does not wrap to 0.
  const auto r = std::to_chars(buf, buf + sizeof buf, uint64_t{row} + 1);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void append_column(std::string& out, bool abs, uint32_t col) {
  if (abs) out += '$';
  char buf[8];
  out.append(buf, addr::write_column_letters(col, buf));
}

void append_escaped_column(std::string& out, std::string_view name) {
  for (char c : name) {
    if (c == '#' || c == '\'' || c == '@' || c == '[' || c == ']') out += '\'';
    out += c;
  }
}

void append_text_literal(std::string& out, std::string_view s) {
  out += '"';
  append_doubled(out, s, '"');
  out += '"';
}

// `p` is the lowest binary level that prints without parentheses: 0 asks for none, and kRangeLevel
// puts them around any binary operator.
void print(std::string& out, const Expr& e, uint8_t p);
void print_range_right(std::string& out, const Expr& e);
void print_reference_operator(std::string& out, const expr::Call& c, ReferenceOperator op, uint8_t p);

void print_value(std::string& out, const CellValue& v) {
  switch (v.kind()) {
    // Reached for an empty value outside an argument list; as an argument of a named call it is
    // skipped before it gets here.
    case CellValue::Kind::Empty: out += "\"\""; break;
    case CellValue::Kind::Number: append_number(out, v.as_number()); break;
    case CellValue::Kind::Text: append_text_literal(out, v.as_text()); break;
    case CellValue::Kind::Bool: out += v.as_bool() ? "TRUE" : "FALSE"; break;
    case CellValue::Kind::Error: out += kErrorLiterals[static_cast<size_t>(v.as_error())]; break;
  }
}

// Null means that the kind has no prefix; a pointer to an empty optional means that none was
// written. The pointer leads into the tree.
const std::optional<std::string>* sheet_of(const Expr& e) {
  switch (e.kind()) {
    case ExprKind::Ref: return &e.get<expr::Ref>()->sheet;
    case ExprKind::Range: return &e.get<expr::Range>()->sheet;
    case ExprKind::ColumnRange: return &e.get<expr::ColumnRange>()->sheet;
    case ExprKind::RowRange: return &e.get<expr::RowRange>()->sheet;
    case ExprKind::Name: return &e.get<expr::Name>()->scope;
    default: return nullptr;
  }
}

// Whether the text ends in a word that is no cell reference, such as a name.
bool ends_in_word(std::string_view text) {
  // "Sheet1!Total" ends in the word Total and gives true; "A1" is a cell, and "F(A1)" ends in no
  // word character, so both give false.
  size_t i = text.size();
  auto word = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '\\' || c >= 0x80; };
  while (i > 0 && word(static_cast<unsigned char>(text[i - 1]))) --i;
  return i < text.size() && !CellRef::parse_a1(text::ascii_uppered(text.substr(i)));
}

// The right operand of a range operator whose left operand ends in a name: a bare sheet prefix
// would join that name into a three-dimensional prefix (Total:Sheet1!A1), so it is quoted.
// A chain on the right prints its leftmost operand first, so that operand's prefix is the one
// that meets the name.
void print_range_right(std::string& out, const Expr& e) {
  const Expr* first = &e;
  while (const auto* r = first->get<expr::RangeOp>()) first = &*r->left;
  const std::optional<std::string>* sheet = sheet_of(*first);
  std::string own;
  print(own, e, kRangeLevel);
  // A call named like a cell (H1(), LOG10()) would join the colon into a range: A1:(H1()), and
  // so would a spill: A1:(C1#).
  // A table reference without its table would put "[" right after the colon, where it does not read.
  const auto* t = first->get<expr::TableRef>();
  if (const auto* c = first->get<expr::Call>();
      (t && t->table.empty()) || (c && (c->spill || CellRef::parse_a1(text::ascii_uppered(c->name))))) {
    out += '(';
    out += own;
    out += ')';
    return;
  }
  // `out` ends with the ':' just written.
  if (!sheet || !*sheet || own[0] == '\'' || !ends_in_word(std::string_view(out).substr(0, out.size() - 1))) {
    out += own;
    return;
  }
  // `own` starts with the bare prefix, exactly as long as the sheet text, so that many bytes are
  // replaced by the quoted form. For Total:Sheet1!A1 the append resumes at position 6, "!A1", and
  // gives Total:'Sheet1'!A1.
  out += '\'';
  append_doubled(out, **sheet, '\'');
  out += '\'';
  out.append(own, (*sheet)->size());
}

// An operand of the intersection: a reference prints bare, anything else in parentheses.
void print_intersected(std::string& out, const Expr& e, bool right) {
  bool bare = false;
  switch (e.kind()) {
    case ExprKind::Error:
    case ExprKind::Ref:
    case ExprKind::Range:
    case ExprKind::ColumnRange:
    case ExprKind::RowRange:
    case ExprKind::TableRef:
    case ExprKind::Name:
    case ExprKind::RangeOp: bare = true; break;
    case ExprKind::Call: {
      const auto& c = *e.get<expr::Call>();
      const ReferenceOperator op = reference_operator(c);
      // Intersections group to the left, so a nested one needs parentheses on the right side: A1
      // (B1 C1). A union brings its own.
      bare = op != ReferenceOperator::Intersection || !right;
      break;
    }
    default: break;
  }
  // One level below kRangeLevel, so a nested intersection on the left does not wrap itself.
  if (bare) return print(out, e, kSignLevel);
  out += '(';
  print(out, e, 0);
  out += ')';
}

void print_reference_operator(std::string& out, const expr::Call& c, ReferenceOperator op, uint8_t p) {
  if (op == ReferenceOperator::Union) {
    // Without parentheses the commas would read as argument separators of an enclosing call.
    out += '(';
    for (size_t i = 0; i < c.args.size(); ++i) {
      if (i) out += ',';
      print(out, c.args[i], 0);
    }
    out += ')';
    return;
  }
  // Inside a range operand the intersection needs its parentheses: (A1:B2 B1):C3.
  const bool wrap = p >= kRangeLevel;
  if (wrap) out += '(';
  std::string right;
  // Printed before the left side, whose form depends on it: with the name Total and a right side
  // (B1 C1), the result is (Total) (B1 C1).
  print_intersected(right, c.args.back(), true);
  // A name before "(" would read as a call of that name.
  if (right.front() == '(' && c.args.front().kind() == ExprKind::Name) {
    out += '(';
    print(out, c.args.front(), 0);
    out += ')';
  } else {
    print_intersected(out, c.args.front(), false);
  }
  out += ' ';
  out += right;
  if (wrap) out += ')';
}

void print(std::string& out, const Expr& e, uint8_t p) {
  switch (e.kind()) {
    case ExprKind::Number: append_number(out, e.get<expr::Number>()->value); return;
    case ExprKind::Value: print_value(out, e.get<expr::Value>()->value); return;
    case ExprKind::Array: {
      const auto& a = *e.get<expr::Array>();
      // Guards the remainder below against division by zero.
      const size_t cols = a.cols == 0 ? 1 : a.cols;
      out += '{';
      for (size_t i = 0; i < a.items.size(); ++i) {
        if (i > 0) out += (i % cols == 0) ? ';' : ',';
        print(out, a.items[i], 0);
      }
      out += '}';
      return;
    }
    case ExprKind::Text: append_text_literal(out, e.get<expr::Text>()->value); return;
    case ExprKind::Bool: out += e.get<expr::Bool>()->value ? "TRUE" : "FALSE"; return;
    case ExprKind::Error: out += kErrorLiterals[static_cast<size_t>(e.get<expr::Error>()->code)]; return;
    case ExprKind::Ref: {
      const auto& r = *e.get<expr::Ref>();
      append_sheet_prefix(out, r.sheet);
      append_cell(out, r.cell);
      return;
    }
    case ExprKind::Range: {
      const auto& r = *e.get<expr::Range>();
      append_sheet_prefix(out, r.sheet);
      append_cell(out, r.range.start);
      // A range with equal corners prints as one cell, A1 and not A1:A1.
      if (!(r.range.start == r.range.end)) {
        out += ':';
        append_cell(out, r.range.end);
      }
      return;
    }
    case ExprKind::ColumnRange: {
      const auto& r = *e.get<expr::ColumnRange>();
      append_sheet_prefix(out, r.sheet);
      append_column(out, r.range.abs_start, r.range.start);
      out += ':';
      append_column(out, r.range.abs_end, r.range.end);
      return;
    }
    case ExprKind::RowRange: {
      const auto& r = *e.get<expr::RowRange>();
      append_sheet_prefix(out, r.sheet);
      append_row(out, r.range.abs_start, r.range.start);
      out += ':';
      append_row(out, r.range.abs_end, r.range.end);
      return;
    }
    case ExprKind::TableRef: {
      const auto& t = *e.get<expr::TableRef>();
      const TableSpec& s = *t.spec;
      out += t.table;
      // The outer brackets are written even when nothing was selected, which gives T[]. Each item
      // has its own pair: T[[#Headers],[Net]:[Tax]] has one band and a span of two columns.
      out += '[';
      bool first = true;
      for (TableBand b : s.bands) {
        if (!first) out += ',';
        first = false;
        out += '[';
        out += kBandTexts[static_cast<size_t>(b)];
        out += ']';
      }
      if (s.first_column || s.last_column) {
        if (!first) out += ',';
        bool first_col = true;
        for (const auto* c : {&s.first_column, &s.last_column}) {
          if (!*c) continue;
          if (!first_col) out += ':';
          first_col = false;
          out += '[';
          append_escaped_column(out, **c);
          out += ']';
        }
      }
      out += ']';
      return;
    }
    case ExprKind::Name: {
      const auto& n = *e.get<expr::Name>();
      append_sheet_prefix(out, n.scope);
      out += n.name;
      return;
    }
    case ExprKind::Unary: {
      const auto& u = *e.get<expr::Unary>();
      out += u.op == UnaryOp::Minus ? '-' : '+';
      // A binary operand is wrapped whatever its operator: -(2^2) keeps its parentheses, since
      // -2^2 would read as (-2)^2.
      print(out, *u.operand, kSignLevel);
      return;
    }
    case ExprKind::Binary: {
      const auto& b = *e.get<expr::Binary>();
      const uint8_t level = kBinaryLevels[static_cast<size_t>(b.op)];
      const bool wrap = level < p;
      if (wrap) out += '(';
      print(out, *b.left, level);
      out += kBinaryTexts[static_cast<size_t>(b.op)];
      // One level higher than the left, to keep the grouping: a-(b-c) prints its right side at 4,
      // so the inner '-' (3) is wrapped, while (a-b)-c needs no parentheses.
      print(out, *b.right, static_cast<uint8_t>(level + 1));
      if (wrap) out += ')';
      return;
    }
    case ExprKind::Percent: {
      // A "%" after an intersection would bind to its right operand alone.
      const Expr& operand = *e.get<expr::Percent>()->operand;
      // Signs print in front and hide what ends the text: in -A1 B1 the '%' would still stick to
      // B1, so the search goes through them.
      const Expr* last = &operand;
      while (const auto* u = last->get<expr::Unary>()) last = &*u->operand;
      const auto* c = last->get<expr::Call>();
      if (c && reference_operator(*c) == ReferenceOperator::Intersection) {
        out += '(';
        print(out, operand, 0);
        out += ')';
      } else {
        print(out, operand, kSignLevel);
      }
      out += '%';
      return;
    }
    case ExprKind::RangeOp: {
      const auto& r = *e.get<expr::RangeOp>();
      print(out, *r.left, kRangeLevel);
      out += ':';
      print_range_right(out, *r.right);
      return;
    }
    case ExprKind::Call: {
      const auto& c = *e.get<expr::Call>();
      if (c.spill && c.args.size() == 1) {
        // A cell moved into a deleted band is a plain #REF!.
        print(out, c.args[0], p);
        if (c.args[0].kind() == ExprKind::Ref) out += '#';
        return;
      }
      // With other argument counts the call falls through and prints like an ordinary function.
      if (const ReferenceOperator op = reference_operator(c);
          (op == ReferenceOperator::Union && !c.args.empty()) || (op == ReferenceOperator::Intersection && c.args.size() == 2)) {
        print_reference_operator(out, c, op, p);
        return;
      }
      // A call without a name applies its first argument, a lambda, to the others.
      const size_t first = c.name.empty() && !c.args.empty() ? 1 : 0;
      // The callee comes first, then an empty name and the remaining arguments: LAMBDA(x,x+1)
      // followed by (5).
      if (first) print(out, c.args[0], 0);
      out += c.name;
      out += '(';
      for (size_t i = first; i < c.args.size(); ++i) {
        // The comma precedes the test for an omitted argument, so IF(A1,,2) keeps both of its
        // commas.
        if (i > first) out += ',';
        // An omitted argument prints as nothing so that it reads back as omitted.
        const auto* v = c.args[i].get<expr::Value>();
        if (v && v->value.is_empty()) continue;
        print(out, c.args[i], 0);
      }
      out += ')';
      return;
    }
  }
}

}  // namespace

void append_number(std::string& out, double x) {
  // Negative zero also compares equal to 0 and so loses its sign.
  if (x == 0) {
    out += '0';
    return;
  }
  char buf[32];
  // Without a precision this gives the shortest digits that read back as the same double, at most
  // 17, which fit both buffers.
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  // The texts for infinity and NaN contain no 'e', so the digit loop below would run past them.
  if (!std::isfinite(x)) {
    out.append(buf, static_cast<size_t>(r.ptr - buf));
    return;
  }
  // buf holds [-]d[.ddd]e±XX: collect the digits and the exponent.
  const char* p = buf;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[24];
  int n = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  int exp10 = 0;
  // from_chars accepts a '-' but not a '+', so the plus is skipped.
  std::from_chars(p + (p[1] == '+' ? 2 : 1), r.ptr, exp10);
  const int point = exp10 + 1;  // digits before the decimal point
  // 0.00123 is 1.23e-03: digits 123 and point -2, so two zeros follow "0.".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits, static_cast<size_t>(n));
  } else if (point >= n) {
    // 1500 is 1.5e+03: digits 15 and point 4, so two zeros are added. No exponent is written, so
    // 1e300 takes 301 digits.
    out.append(digits, static_cast<size_t>(n));
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    // 12.5 is 1.25e+01: digits 125 split at point 2.
    out.append(digits, static_cast<size_t>(point));
    out += '.';
    out.append(digits + point, static_cast<size_t>(n - point));
  }
}

// Pass 0 for a whole formula; a higher `precedence` wraps a looser binary operator, for text
// placed inside another expression.
std::string print_formula(const Expr& e, uint8_t precedence) {
  std::string out;
  out.reserve(64);
  print(out, e, precedence);
  return out;
}

std::string sheet_prefix(const std::optional<std::string>& sheet) {
  std::string out;
  append_sheet_prefix(out, sheet);
  return out;
}

std::string escape_table_column(std::string_view name) {
  std::string out;
  append_escaped_column(out, name);
  return out;
}

}  // namespace qx::parser

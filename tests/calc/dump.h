// Compact structural text of tokens and trees, for tables of expected results.
#pragma once

#include <string>

#include "calc/lexer.h"
#include "calc/parser/printer.h"

namespace qx::dump {

// Brackets appear whenever a sheet is given, even an empty one, so "[]" differs from no sheet at
// all. This form serves tokens, which keep a flag beside the name; the next one serves trees,
// which hold an optional.
inline std::string sheet(bool has, std::string_view s) { return has ? "[" + std::string(s) + "]" : ""; }
inline std::string sheet(const std::optional<std::string>& s) { return s ? "[" + *s + "]" : ""; }

inline std::string cell(const CellRef& c) { return c.to_a1(); }

// Each end has its own dollar sign, so a range with only its start fixed reads "$A:C".
inline std::string columns(const ColumnRange& r) {
  return std::string(r.abs_start ? "$" : "") + addr::column_letters(r.start) + ":" + (r.abs_end ? "$" : "") +
         addr::column_letters(r.end);
}
// Rows are stored from 0 and written from 1: start 0 and end 2 give "1:3".
inline std::string rows(const RowRange& r) {
  return std::string(r.abs_start ? "$" : "") + std::to_string(r.start + 1) + ":" + (r.abs_end ? "$" : "") +
         std::to_string(r.end + 1);
}

// The names are picked by the enum's number, so this list must keep the order of TableBand and
// grow with it.
inline const char* band(TableBand b) {
  static const char* names[] = {"All", "Headers", "Data", "Totals", "ThisRow"};
  return names[static_cast<int>(b)];
}

// Uses the formula printer's own number writer, so expected results follow its format.
inline std::string number(double v) {
  std::string s;
  parser::append_number(s, v);
  return s;
}

// Num(1.5) Str(a"b) Ref([S]A1) Range(A1:B2) ColumnRange(A:C) TableRef(T;ThisRow;first=x) Colon …
inline std::string token(const Token& t) {
  std::string k(token_kind_name(t.kind));
  switch (t.kind) {
    case TokenKind::Num: return k + "(" + number(t.number) + ")";
    case TokenKind::Str:
    case TokenKind::Ident: return k + "(" + std::string(t.text) + ")";
    case TokenKind::Bool: return k + (t.boolean ? "(TRUE)" : "(FALSE)");
    // Writes the code's number, so expected tables depend on the values of ErrorCode.
    case TokenKind::ErrLit: return k + "(" + std::to_string(static_cast<int>(t.error)) + ")";
    // A name has its brackets in every case, so without a sheet it reads "[]" and then the text.
    case TokenKind::Name: return k + "(" + sheet(true, t.sheet) + std::string(t.text) + ")";
    case TokenKind::Ref: return k + "(" + sheet(t.has_sheet, t.sheet) + cell(t.range.start) + ")";
    case TokenKind::Range:
      return k + "(" + sheet(t.has_sheet, t.sheet) + cell(t.range.start) + ":" + cell(t.range.end) + ")";
    case TokenKind::ColumnRange: return k + "(" + sheet(t.has_sheet, t.sheet) + columns(t.columns) + ")";
    case TokenKind::RowRange: return k + "(" + sheet(t.has_sheet, t.sheet) + rows(t.rows) + ")";
    // Only the first band_count entries of bands are read. Parts are joined by semicolons in a
    // fixed order: text, bands, first column, last column.
    case TokenKind::TableRef: {
      std::string s = k + "(" + std::string(t.text);
      for (int i = 0; i < t.table.band_count; ++i) s += std::string(";") + band(t.table.bands[static_cast<size_t>(i)]);
      if (t.table.has_first) s += ";first=" + std::string(t.table.first_column);
      if (t.table.has_last) s += ";last=" + std::string(t.table.last_column);
      return s + ")";
    }
    // The remaining kinds print their name alone.
    default: return k;
  }
}

inline std::string tokens(const TokenList& l) {
  std::string s;
  for (const Token& t : l.tokens) {
    if (!s.empty()) s += ' ';
    s += token(t);
  }
  return s;
}

// Writes a tree as nested calls, operator first, by recursion: 1+2*3 becomes "Add(1,Mul(2,3))".
// Grouping is thus visible without parentheses from the source.
inline std::string tree(const Expr& e) {
  // Indexed by the operator's enum number, so the order here must match it.
  static const char* binary[] = {"Add", "Sub", "Mul", "Div", "Pow", "Concat", "Eq", "Ne", "Lt", "Le", "Gt", "Ge"};
  switch (e.kind()) {
    case ExprKind::Number: return number(e.get<expr::Number>()->value);
    // Tells only empty from not empty; the content of a value is not shown.
    case ExprKind::Value: return e.get<expr::Value>()->value.is_empty() ? "Empty" : "Value";
    case ExprKind::Array: {
      const auto& a = *e.get<expr::Array>();
      // The column count stands before a flat list of items, so four numbers in two columns read
      // "Array2{1,2,3,4}".
      std::string s = "Array" + std::to_string(a.cols) + "{";
      for (size_t i = 0; i < a.items.size(); ++i) s += (i ? "," : "") + tree(a.items[i]);
      return s + "}";
    }
    case ExprKind::Text: return "Text(" + e.get<expr::Text>()->value + ")";
    case ExprKind::Bool: return e.get<expr::Bool>()->value ? "TRUE" : "FALSE";
    case ExprKind::Error: return "Error" + std::to_string(static_cast<int>(e.get<expr::Error>()->code));
    case ExprKind::Ref: return "Ref(" + sheet(e.get<expr::Ref>()->sheet) + cell(e.get<expr::Ref>()->cell) + ")";
    case ExprKind::Range: {
      const auto& r = *e.get<expr::Range>();
      return "Range(" + sheet(r.sheet) + cell(r.range.start) + ":" + cell(r.range.end) + ")";
    }
    case ExprKind::ColumnRange:
      return "ColumnRange(" + sheet(e.get<expr::ColumnRange>()->sheet) + columns(e.get<expr::ColumnRange>()->range) + ")";
    case ExprKind::RowRange:
      return "RowRange(" + sheet(e.get<expr::RowRange>()->sheet) + rows(e.get<expr::RowRange>()->range) + ")";
    // Falls back on the formula text, so this one form follows the printer and not the structure.
    case ExprKind::TableRef: return "TableRef(" + parser::print_formula(e) + ")";
    case ExprKind::Name: return "Name(" + sheet(e.get<expr::Name>()->scope) + e.get<expr::Name>()->name + ")";
    case ExprKind::Unary: {
      const auto& u = *e.get<expr::Unary>();
      return std::string(u.op == UnaryOp::Minus ? "Neg(" : "Pos(") + tree(*u.operand) + ")";
    }
    case ExprKind::Binary: {
      const auto& b = *e.get<expr::Binary>();
      return std::string(binary[static_cast<int>(b.op)]) + "(" + tree(*b.left) + "," + tree(*b.right) + ")";
    }
    case ExprKind::Percent: return "Percent(" + tree(*e.get<expr::Percent>()->operand) + ")";
    case ExprKind::RangeOp:
      return "RangeOp(" + tree(*e.get<expr::RangeOp>()->left) + "," + tree(*e.get<expr::RangeOp>()->right) + ")";
    case ExprKind::Call: {
      const auto& c = *e.get<expr::Call>();
      // A spill with any other number of arguments is written as an ordinary call.
      if (c.spill && c.args.size() == 1) return "Spill(" + tree(c.args[0]) + ")";
      const ReferenceOperator op = reference_operator(c);
      // Intersections and unions are stored as calls but shown by their operator, without name or
      // id. Other calls show both: F with id 4 and arguments 1 and 2 gives "Call(F#4,1,2)".
      std::string s = op == ReferenceOperator::Intersection ? "Intersect("
                      : op == ReferenceOperator::Union      ? "Union("
                                                            : "Call(" + c.name + "#" + std::to_string(c.id);
      if (op != ReferenceOperator::None) {
        // Nothing stands before the first operand here, so it takes no comma; in an ordinary call
        // below, the name comes first and every argument has one.
        for (size_t i = 0; i < c.args.size(); ++i) s += (i ? "," : "") + tree(c.args[i]);
        return s + ")";
      }
      for (const Expr& a : c.args) s += "," + tree(a);
      return s + ")";
    }
  }
  // Reached only for a kind that no case above handles.
  return "?";
}

}  // namespace qx::dump

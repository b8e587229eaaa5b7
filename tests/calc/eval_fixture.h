// A small workbook built in code and a formula evaluator over it, for tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "calc/eval/eval.h"
#include "calc/lexer.h"
#include "model/workbook.h"

namespace qx::fixture {

inline CellValue num(double x) { return CellValue::number(x); }
inline CellValue txt(std::string s) { return CellValue::text(std::move(s)); }
inline CellValue boolean(bool b) { return CellValue::boolean(b); }
inline CellValue err(ErrorCode e) { return CellValue::error(e); }

struct Book {
  WorkbookModel model;

  explicit Book(std::initializer_list<std::string> names = {"Sheet1"}) {
    for (const auto& n : names) model.sheets.push_back(Sheet::empty(n));
  }
  Book& set(std::string_view a1, CellValue v, uint32_t sheet = 0) {
    const CellRef at = *CellRef::parse_a1(a1);
    model.sheets[sheet].set_cell(at.row, at.col, Cell{std::nullopt, std::move(v), std::nullopt});
    return *this;
  }
  // A formula cell holding `cached` as its last value.
  Book& formula(std::string_view a1, std::string text, CellValue cached, uint32_t sheet = 0) {
    const CellRef at = *CellRef::parse_a1(a1);
    model.sheets[sheet].set_cell(at.row, at.col, Cell{std::move(text), std::move(cached), std::nullopt});
    return *this;
  }
  Book& name(std::string n, std::string formula, std::optional<uint32_t> local = std::nullopt) {
    model.defined_names.push_back(DefinedName{std::move(n), std::move(formula), local, false});
    return *this;
  }
};

// Evaluates `formula` in A1 of sheet 0 unless told otherwise; `ctx` stays readable afterwards.
struct Evaluator {
  ModelAccess access;
  EvalContext ctx;
  explicit Evaluator(const Book& b) : access(b.model), ctx(access) {}

  CellValue scalar(std::string_view formula) {
    auto e = lexer::parse_formula(formula);
    if (!e) return CellValue::text("parse error: " + e.error().to_string());
    return eval::eval_scalar(*e, ctx);
  }
  Value value(std::string_view formula) {
    auto e = lexer::parse_formula(formula);
    if (!e) return Value(CellValue::text("parse error: " + e.error().to_string()));
    return eval::eval_value(*e, ctx);
  }
};

inline std::string show(const CellValue& v) {
  switch (v.kind()) {
    case CellValue::Kind::Empty: return "empty";
    case CellValue::Kind::Number: return eval::shortest_number_text(v.as_number());
    case CellValue::Kind::Text: return "\"" + std::string(v.as_text()) + "\"";
    case CellValue::Kind::Bool: return v.as_bool() ? "TRUE" : "FALSE";
    case CellValue::Kind::Error: return std::string(error_text(v.as_error()));
  }
  return "?";
}

// "{1,2;3,4}" for arrays, the scalar form otherwise.
inline std::string show(const Value& v) {
  if (v.is_lambda()) return "lambda";
  if (v.is_scalar()) return show(v.scalar());
  const Array& a = v.array();
  std::string out = "{";
  for (size_t i = 0; i < a.cells.size(); ++i) {
    if (i > 0) out += i % a.cols == 0 ? ";" : ",";
    out += show(a.cells[i]);
  }
  return out + "}";
}

struct ValueCase {
  std::string formula;
  std::string expected;
};

struct NumberCase {
  std::string formula;
  double expected;
};

// Where and when each fresh evaluator evaluates its formula, beyond the book.
struct EvalAt {
  std::optional<double> now_serial = std::nullopt;
  std::optional<CellRef> cell = std::nullopt;

  void apply(Evaluator& r) const {
    r.ctx.now_serial = now_serial;
    if (cell) r.ctx.cell = *cell;
  }
};

// Each formula evaluated with arrays kept, by a fresh evaluator over the book.
inline void expect_values(const Book& b, std::span<const ValueCase> cases, const EvalAt& at = {}) {
  for (const ValueCase& c : cases) {
    Evaluator r(b);
    at.apply(r);
    EXPECT_EQ(show(r.value(c.formula)), c.expected) << c.formula;
  }
}
inline void expect_values(const Book& b, std::initializer_list<ValueCase> cases, const EvalAt& at = {}) {
  expect_values(b, std::span(cases.begin(), cases.size()), at);
}

// Each formula evaluated to one value, by a fresh evaluator over the book.
inline void expect_scalars(const Book& b, std::span<const ValueCase> cases, const EvalAt& at = {}) {
  for (const ValueCase& c : cases) {
    Evaluator r(b);
    at.apply(r);
    EXPECT_EQ(show(r.scalar(c.formula)), c.expected) << c.formula;
  }
}
inline void expect_scalars(const Book& b, std::initializer_list<ValueCase> cases, const EvalAt& at = {}) {
  expect_scalars(b, std::span(cases.begin(), cases.size()), at);
}

// Each formula evaluated to one number within `relative` of the expected one (of 1 when that
// is smaller).
inline void expect_near(const Book& b, double relative, std::initializer_list<NumberCase> cases) {
  for (const NumberCase& c : cases) {
    Evaluator r(b);
    const CellValue v = r.scalar(c.formula);
    ASSERT_TRUE(v.is_number()) << c.formula << " gave " << show(v);
    EXPECT_NEAR(v.as_number(), c.expected, relative * std::max(1.0, std::fabs(c.expected))) << c.formula;
  }
}

}  // namespace qx::fixture

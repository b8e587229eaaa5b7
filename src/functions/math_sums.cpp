/*
 * Folds worksheet arguments into one number. A function first gathers its doubles through the
 * helpers of args.h, stopping at an error value, then runs a plain loop over them and passes the
 * total to number_result. matrix_arg does the gathering for mmult, while sumproduct and seriessum
 * walk their cells themselves, each with its own rule for blanks.
 */
#include <cmath>
#include <vector>

#include "functions/args.h"

namespace qx::functions {

CellResult sum(std::span<const Expr> args, EvalContext& ctx) {
  const auto numbers = QX_TRY(collect_aggregate_numbers(args, ctx));
  // -0.0 is the neutral start: -0.0 + -0.0 stays -0.0, while 0.0 + -0.0 would give 0.0.
  double s = -0.0;
  for (double x : numbers) s += x;
  return number_result(s);
}

CellResult product(std::span<const Expr> args, EvalContext& ctx) {
  const auto numbers = QX_TRY(collect_aggregate_numbers(args, ctx));
  // Without this the loop's starting 1 would be the answer for no numbers at all.
  if (numbers.empty()) return CellValue::number(0);
  double p = 1;
  for (double x : numbers) p *= x;
  return number_result(p);
}

CellResult sumsq(std::span<const Expr> args, EvalContext& ctx) {
  const auto numbers = QX_TRY(collect_numbers(args, ctx));
  double s = -0.0;
  for (double x : numbers) s += x * x;
  return number_result(s);
}

CellResult sumproduct(std::span<const Expr> args, EvalContext& ctx) {
  std::vector<std::optional<ReferenceArea>> raw;
  raw.reserve(args.size());
  for (const Expr& a : args) raw.push_back(eval::eval_reference(a, ctx));
  // Both versions are needed: shapes are compared on the unclipped areas, cells are read from the
  // clipped ones. Clipping may cut A1:A9 and A1:A5 to the same rows and hide the mismatch.
  std::vector<std::optional<ReferenceArea>> clipped = raw;
  clip_optional_areas_together(clipped, ctx);

  struct Shape {
    uint64_t rows, cols;
    bool operator==(const Shape&) const = default;
  };
  std::vector<Shape> shapes;
  std::vector<std::vector<double>> lists(args.size());
  auto cell_number = [](const CellValue& c, std::vector<double>& list) -> std::optional<ErrorCode> {
    if (c.is_error()) return c.as_error();
    // A cell that is not a number still takes its place as 0, so position j stays aligned across
    // the lists.
    list.push_back(c.is_number() ? c.as_number() : 0);
    return std::nullopt;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    if (raw[i]) {
      shapes.push_back({raw[i]->rows, raw[i]->cols});
      const auto cells = QX_TRY(reference_to_array(*clipped[i], ctx));
      for (const CellValue* c : cells)
        if (const auto e = cell_number(*c, lists[i])) return Err{*e};
      continue;
    }
    const Value v = eval::eval_value(args[i], ctx);
    if (v.is_array()) {
      shapes.push_back({v.array().rows, v.array().cols});
      for (const CellValue& c : v.array().cells)
        if (const auto e = cell_number(c, lists[i])) return Err{*e};
      continue;
    }
    shapes.push_back({1, 1});
    const double x = QX_TRY(eval::value_to_number(v.into_scalar()));
    lists[i].push_back(x);
  }
  // Runs after every argument is read, so an error value wins over a shape mismatch. 3x1 against
  // 1x3 is #VALUE!, although both hold three cells.
  for (const Shape& s : shapes)
    if (!(s == shapes.front())) return Err{ErrorCode::Value};
  // Needs at least one argument. The shortest list bounds j, so l[j] stays in range.
  size_t n = lists.front().size();
  for (const auto& l : lists) n = std::min(n, l.size());
  double total = 0;
  for (size_t j = 0; j < n; ++j) {
    double p = 1;
    for (const auto& l : lists) p *= l[j];
    total += p;
  }
  return number_result(total);
}

namespace {

struct Matrix {
  // Row by row: row r, column c is cells[r * cols + c].
  std::vector<double> cells;
  uint64_t rows = 0, cols = 0;
};

Result<Matrix, ErrorCode> matrix_arg(const Expr& arg, EvalContext& ctx) {
  Matrix m;
  if (const auto area = eval::eval_reference(arg, ctx)) {
    const ReferenceArea a = clip_area(*area, ctx);
    const auto cells = reference_to_array(a, ctx);
    if (!cells) return Err{cells.error()};
    for (const CellValue* c : *cells) {
      if (c->is_error()) return Err{c->as_error()};
      if (!c->is_number()) return Err{ErrorCode::Value};
      m.cells.push_back(c->as_number());
    }
    m.rows = a.rows;
    m.cols = a.cols;
    return m;
  }
  const CellValue v = eval::eval_scalar(arg, ctx);
  if (v.is_error()) return Err{v.as_error()};
  if (!v.is_number()) return Err{ErrorCode::Value};
  m.cells.push_back(v.as_number());
  m.rows = m.cols = 1;
  return m;
}

}  // namespace

// Gives the top-left cell of the product: row 0 of a times column 0 of b, reached in steps of
// b.cols. For the row 1, 2 and the rows 5, 6 and 7, 8 it reads b at 0 and 2: 1*5 + 2*7 = 19.
CellResult mmult(std::span<const Expr> args, EvalContext& ctx) {
  const auto a = QX_TRY(matrix_arg(args[0], ctx));
  const auto b = QX_TRY(matrix_arg(args[1], ctx));
  if (a.cols != b.rows) return Err{ErrorCode::Value};
  double s = 0;
  for (uint64_t k = 0; k < a.cols; ++k) s += a.cells[k] * b.cells[k * b.cols];
  return number_result(s);
}

CellResult seriessum(std::span<const Expr> args, EvalContext& ctx) {
  const auto x = number_arg(args, ctx, 0);
  const auto n = number_arg(args, ctx, 1);
  const auto m = number_arg(args, ctx, 2);
  for (const auto* r : {&x, &n, &m})
    if (!*r) return Err{r->error()};
  std::vector<double> coefficients;
  if (const auto area = eval::eval_reference(args[3], ctx)) {
    const auto cells = QX_TRY(reference_to_array(clip_area(*area, ctx), ctx));
    for (const CellValue* c : cells) {
      // A blank takes no power of its own: 1, blank, 3 gives two coefficients, and 3 gets exponent
      // n + m.
      if (c->is_empty()) continue;
      if (c->is_error()) return Err{c->as_error()};
      if (!c->is_number()) return Err{ErrorCode::Value};
      coefficients.push_back(c->as_number());
    }
  } else {
    // Every coefficient of an array, row by row.
    const Value v = eval::eval_value(args[3], ctx);
    if (v.is_lambda()) return Err{ErrorCode::Value};
    for (const CellValue& c : v.is_array() ? v.array().cells : std::vector<CellValue>{v.scalar()}) {
      if (c.is_error()) return Err{c.as_error()};
      if (!c.is_number()) return Err{ErrorCode::Value};
      coefficients.push_back(c.as_number());
    }
  }
  double s = 0;
  // With x = 2, n = 1, m = 2 and coefficients 3 and 5: 3*2^1 + 5*2^3 = 46.
  for (size_t i = 0; i < coefficients.size(); ++i)
    s += coefficients[i] * std::pow(*x, *n + static_cast<double>(i) * *m);
  return number_result(s);
}

}  // namespace qx::functions

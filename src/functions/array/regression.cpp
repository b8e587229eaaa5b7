// The linear least-squares fit shared by LINEST, LOGEST and TREND. Householder reflections triangularise
// the design matrix and the observations together, so the normal equations (whose condition
// number is the square of the data's) are never formed.
#include "functions/array/regression.h"

#include <cmath>
#include <limits>
#include <optional>

#include "functions/args.h"
#include "functions/array/array_args.h"

namespace qx::array {
namespace {

using Variables = std::vector<std::vector<double>>;

// Every cell by the value-to-number rule; the first that fails is the result.
Result<std::vector<double>, ErrorCode> numbers_of(const Array& a) {
  std::vector<double> out;
  out.reserve(a.cells.size());
  for (const CellValue& c : a.cells) {
    const auto x = eval::value_to_number(c);
    if (!x) return Err{x.error()};
    out.push_back(*x);
  }
  return out;
}

// Absent when missing, left empty or a single blank; an error; or the argument as an array.
Result<std::optional<Array>, ErrorCode> optional_array_arg(std::span<const Expr> args, EvalContext& ctx, size_t i) {
  if (functions::omitted(args, i)) return std::optional<Array>();
  Value v = eval::eval_value(args[i], ctx);
  // Lambdas and error scalars are turned away before into_array, so that neither reaches the fit
  // as data; any other scalar goes on as an array.
  if (v.is_lambda()) return Err{ErrorCode::Value};
  if (v.is_scalar()) {
    if (v.scalar().is_empty()) return std::optional<Array>();
    if (v.scalar().is_error()) return Err{v.scalar().as_error()};
  }
  return std::optional<Array>(std::move(v).into_array());
}

// The default known_x's: one variable running 1, 2, ..., n in the order of the observations.
Variables counting_variable(size_t n) {
  Variables vars(1);
  vars[0].reserve(n);
  for (size_t i = 1; i <= n; ++i) vars[0].push_back(static_cast<double>(i));
  return vars;
}

// known_x's for n observations: beside a column of y's its columns are the variables, beside any
// other shape its rows are; #REF! when the size does not fit that reading.
Result<Variables, ErrorCode> variables_of(const Array& x, size_t n, bool y_column) {
  // For a 5×1 column of y's, a 5×2 x gives two variables of five values, variable j at cells[i * 2
  // + j]; for a 1×5 row, a 2×5 x also gives two, at cells[j * 5 + i].
  const uint64_t count = y_column ? x.cols : x.rows;
  if ((y_column ? x.rows : x.cols) != n) return Err{ErrorCode::Ref};
  Variables vars(static_cast<size_t>(count));
  for (uint64_t j = 0; j < count; ++j) {
    vars[j].reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
      const auto v = eval::value_to_number(y_column ? x.cells[i * x.cols + j] : x.cells[j * x.cols + i]);
      if (!v) return Err{v.error()};
      vars[j].push_back(*v);
    }
  }
  return vars;
}

// The y's flattened for the fit, with their shape kept: TREND without new_x's answers in that
// shape, and `column` decides how the x's are read.
struct KnownYs {
  std::vector<double> observations;
  uint64_t rows = 0, cols = 0;
  bool column = false;  // two rows or more in one column
};

Result<KnownYs, ErrorCode> known_ys(std::span<const Expr> args, EvalContext& ctx) {
  const auto y = array_arg(args, ctx, 0);
  if (!y) return Err{y.error()};
  auto obs = numbers_of(*y);
  if (!obs) return Err{obs.error()};
  // A single y is not a column, as it has one row, so its x's are read by rows.
  return KnownYs{std::move(*obs), y->rows, y->cols, y->rows >= 2 && y->cols == 1};
}

// The intercept added last to the slopes' sum over the first min(k, values) positions.
double predict(const LeastSquaresFit& fit, std::span<const double> values) {
  double s = 0;
  for (size_t j = 0; j < fit.coefficients.size() && j < values.size(); ++j) s += fit.coefficients[j] * values[j];
  return fit.intercept + s;
}

// Reads args[i] without a bounds check, so callers must first test that the argument is not
// omitted.
Result<bool, ErrorCode> flag_arg(std::span<const Expr> args, EvalContext& ctx, size_t i) {
  return eval::value_to_bool(eval::eval_scalar(args[i], ctx));
}

}  // namespace

// Works in four stages: reflections reduce the design matrix to an upper triangle R and carry the
// observations along, back substitution gives the coefficients, R is inverted for the standard
// errors, and the residuals are taken from the untouched input.
Result<LeastSquaresFit, ErrorCode> least_squares(EvalContext& ctx, std::span<const double> observations,
                                                 const Variables& variables, bool with_constant) {
  const size_t n = observations.size(), k = variables.size(), p = k + (with_constant ? 1 : 0);
  uint64_t work = 0;
  // For 100 observations, two variables and a constant, p is 3 and the work 900, so 56 cells are
  // charged. An overflow saturates instead of wrapping to a small charge.
  if (__builtin_mul_overflow(uint64_t{n}, uint64_t{p} * p, &work)) work = std::numeric_limits<uint64_t>::max();
  if (auto c = ctx.charge_cells(work / 16); !c) return Err{c.error()};
  // Requiring n > p keeps the degrees of freedom at 1 or more, so the division by fit.df below
  // cannot be by zero, and gives each of the p columns a diagonal entry.
  if (n == 0 || k == 0 || n <= p) return Err{ErrorCode::Num};
  for (const auto& v : variables)
    if (v.size() != n) return Err{ErrorCode::Num};

  // Column-major: column j is a[j * n .. j * n + n), the constant column last.
  auto design = [&](size_t i, size_t j) { return j < k ? variables[j][i] : 1.0; };
  std::vector<double> a(n * p);
  for (size_t j = 0; j < p; ++j)
    for (size_t i = 0; i < n; ++i) a[j * n + i] = design(i, j);
  std::vector<double> b(observations.begin(), observations.end());
  std::vector<double> v(n, 0.0);

  for (size_t u = 0; u < p; ++u) {
    // Round u clears column u below its diagonal. For a first column (3, 4), sigma is 5, alpha -5,
    // v (8, 4) and len 80; the reflection then turns the column into (-5, 0).
    double* col = &a[u * n];
    double s = 0;
    for (size_t i = u; i < n; ++i) s += col[i] * col[i];
    const double sigma = std::sqrt(s);
    if (sigma < 1e-300) return Err{ErrorCode::Num};
    // Alpha takes the sign opposite to col[u], so the subtraction below adds magnitudes and loses
    // no digits to cancellation.
    const double alpha = col[u] > 0 ? -sigma : sigma;
    v[u] = col[u] - alpha;
    for (size_t i = u + 1; i < n; ++i) v[i] = col[i];
    double len = 0;
    for (size_t i = u; i < n; ++i) len += v[i] * v[i];
    // Guards the division by len: a sigma that passed its own test can still have a square below
    // 1e-300. The tiny alpha left on the diagonal is then refused by the 1e-12 test in the back
    // substitution.
    if (len < 1e-300) {
      col[u] = alpha;
      continue;
    }
    // Subtracts from x twice its projection on v. Rows above u are not touched, which keeps the
    // finished rows of R, and the stale entries of v up there are not read.
    auto reflect = [&](double* x) {
      double d = 0;
      for (size_t i = u; i < n; ++i) d += v[i] * x[i];
      const double scale = (d + d) / len;
      for (size_t i = u; i < n; ++i) x[i] -= v[i] * scale;
    };
    // Starts at column u itself, which puts alpha on its diagonal; v is a separate copy, so
    // overwriting the column does no harm.
    for (size_t j = u; j < p; ++j) reflect(&a[j * n]);
    // The observations must go through the same reflections as the columns, so that the first p
    // entries of b become the right-hand side for R.
    reflect(b.data());
  }
  // Meaningful for row <= col; entries below the diagonal are leftovers of the reduction.
  auto r = [&](size_t row, size_t col) { return a[col * n + row]; };

  std::vector<double> beta(p);
  // Solves from the last row up, so each beta[c] with c > w is known when row w needs it. The test
  // before the decrement lets the unsigned index stop after 0.
  for (size_t w = p; w-- > 0;) {
    const double g = r(w, w);
    // An absolute tolerance: collinear or constant variables leave a vanishing diagonal.
    if (std::fabs(g) < 1e-12) return Err{ErrorCode::Num};
    double s = 0;
    for (size_t c = w + 1; c < p; ++c) s += r(w, c) * beta[c];
    beta[w] = (b[w] - s) / g;
  }
  // The inverse of R, stored row-major, unlike `a`. With R = (2, 1; 0, 4), the diagonal gives 0.5
  // and 0.25, and the upper entry is -(1 * 0.25) / 2 = -0.125. Rows are filled from the bottom
  // because each uses those below it.
  std::vector<double> rinv(p * p, 0.0);
  for (size_t h = p; h-- > 0;) {
    rinv[h * p + h] = 1 / r(h, h);
    for (size_t c = h + 1; c < p; ++c) {
      double s = 0;
      for (size_t l = h + 1; l <= c; ++l) s += r(h, l) * rinv[l * p + c];
      rinv[h * p + c] = -s / r(h, h);
    }
  }

  double y_sum = 0;
  for (const double y : observations) y_sum += y;
  const double y_mean = y_sum / static_cast<double>(n);
  double sst = 0, sse = 0;
  // The fitted values use the design taken from the variables, since the reflections have
  // overwritten `a`.
  for (size_t i = 0; i < n; ++i) {
    double fitted = 0;
    for (size_t j = 0; j < p; ++j) fitted += beta[j] * design(i, j);
    const double y = observations[i];
    // With a constant the total is taken about the mean, without one about zero: for 1, 2, 3 that
    // is 2 or 14.
    sst += with_constant ? (y - y_mean) * (y - y_mean) : y * y;
    sse += (y - fitted) * (y - fitted);
  }

  LeastSquaresFit fit;
  fit.df = static_cast<double>(n - p);
  const double mse = sse / fit.df;
  // The variance of coefficient j is mse times the sum of squares of row j of R's inverse; that
  // row is zero before column j, so the sum starts there.
  auto std_error = [&](size_t j) {
    double s = 0;
    for (size_t c = j; c < p; ++c) s += rinv[j * p + c] * rinv[j * p + c];
    return std::sqrt(mse * s);
  };
  for (size_t j = 0; j < k; ++j) {
    fit.coefficients.push_back(beta[j]);
    fit.std_errors.push_back(std_error(j));
  }
  if (with_constant) {
    fit.intercept = beta[k];
    fit.intercept_std_error = std_error(k);
  }
  // Constant observations with an intercept, or all zeros without one, have no variation to
  // explain; 1 is given in place of a division by zero.
  fit.r2 = sst == 0 ? 1 : 1 - sse / sst;
  fit.std_error_y = std::sqrt(mse);
  fit.f = sse != 0 ? ((sst - sse) / static_cast<double>(k)) / mse : std::numeric_limits<double>::infinity();
  fit.ss_reg = sst - sse;
  fit.ss_resid = sse;
  return fit;
}

namespace {

// LINEST, or LOGEST: the same fit of the logarithms of the y's, its coefficients raised back to
// bases and factors (the statistics stay those of the logarithmic fit).
void fit_form(Value& out, std::span<const Expr> args, EvalContext& ctx, bool logarithmic) {
  auto fail = [&out](ErrorCode e) { out = Value(CellValue::error(e)); };
  if (args.empty() || args.size() > 4) return fail(ErrorCode::Value);
  auto y = known_ys(args, ctx);
  if (!y) return fail(y.error());
  if (logarithmic) {
    for (double& v : y->observations) {
      // Written as a negation so that NaN is refused along with zero and negative numbers.
      if (!(v > 0)) return fail(ErrorCode::Num);
      v = std::log(v);
    }
  }
  const size_t n = y->observations.size();
  Variables vars;
  if (functions::omitted(args, 1)) {
    vars = counting_variable(n);
  } else {
    const auto x = array_arg(args, ctx, 1);
    if (!x) return fail(x.error());
    auto v = variables_of(*x, n, y->column);
    if (!v) return fail(v.error());
    vars = std::move(*v);
  }
  // An argument left out between commas takes its default, as when it is missing.
  bool with_constant = true, stats = false;
  if (!functions::omitted(args, 2)) {
    const auto c = flag_arg(args, ctx, 2);
    if (!c) return fail(c.error());
    with_constant = *c;
  }
  if (!functions::omitted(args, 3)) {
    const auto s = flag_arg(args, ctx, 3);
    if (!s) return fail(s.error());
    stats = *s;
  }
  // One row for the coefficients, four more for the statistics; one column per variable and one
  // for the intercept.
  const size_t k = vars.size(), rows = stats ? 5 : 1;
  if (auto c = charge_cells(ctx, rows, k + 1); !c) return fail(c.error());
  const auto fit = least_squares(ctx, y->observations, vars, with_constant);
  if (!fit) return fail(fit.error());
  std::vector<CellValue> cells;
  cells.reserve(rows * (k + 1));
  // For y's 2, 4, 8 at x = 1, 2, 3 the logarithms have slope ln 2 and intercept 0, so LOGEST gives
  // base 2 and factor 1. Without a constant the intercept of 0 likewise becomes the factor 1.
  const auto coefficient = [logarithmic](double c) { return functions::number_result(logarithmic ? std::exp(c) : c); };
  // Slopes come out in reverse order of the variables, the intercept last: two variables give
  // slope 2, slope 1, intercept.
  for (size_t j = k; j-- > 0;) cells.push_back(coefficient(fit->coefficients[j]));
  cells.push_back(coefficient(fit->intercept));
  if (stats) {
    for (size_t j = k; j-- > 0;) cells.push_back(functions::number_result(fit->std_errors[j]));
    // Without a constant the intercept was not fitted, so it has no standard error to show.
    cells.push_back(with_constant ? functions::number_result(fit->intercept_std_error) : CellValue::error(ErrorCode::NA));
    // Each pair fills the first two columns, which exist because least_squares refuses a fit
    // without variables; #N/A pads the rest, two cells per row for three variables.
    const double pairs[3][2] = {
        {fit->r2, fit->std_error_y}, {fit->f, fit->df}, {fit->ss_reg, fit->ss_resid}};
    for (const auto& pair : pairs) {
      cells.push_back(functions::number_result(pair[0]));
      cells.push_back(functions::number_result(pair[1]));
      for (size_t j = 2; j < k + 1; ++j) cells.push_back(CellValue::error(ErrorCode::NA));
    }
  }
  out = eval::build_array_value(rows, k + 1, std::move(cells));
}

}  // namespace

void form_linest(Value& out, std::span<const Expr> args, EvalContext& ctx) { fit_form(out, args, ctx, false); }

void form_logest(Value& out, std::span<const Expr> args, EvalContext& ctx) { fit_form(out, args, ctx, true); }

void form_trend(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  auto fail = [&out](ErrorCode e) { out = Value(CellValue::error(e)); };
  if (args.empty() || args.size() > 4) return fail(ErrorCode::Value);
  const auto y = known_ys(args, ctx);
  if (!y) return fail(y.error());
  const size_t n = y->observations.size();
  Variables vars;
  {
    const auto x = optional_array_arg(args, ctx, 1);
    if (!x) return fail(x.error());
    if (!*x) {
      vars = counting_variable(n);
    } else {
      auto v = variables_of(**x, n, y->column);
      if (!v) return fail(v.error());
      vars = std::move(*v);
    }
  }
  const auto with_constant = bool_arg_or(args, ctx, 3, true);
  if (!with_constant) return fail(with_constant.error());
  const auto fit = least_squares(ctx, y->observations, vars, *with_constant);
  if (!fit) return fail(fit.error());
  // Evaluated after the fit, so an error from the fit comes before one in the new x's.
  const auto new_x = optional_array_arg(args, ctx, 2);
  if (!new_x) return fail(new_x.error());

  const size_t k = vars.size();
  std::vector<double> point(k);
  std::vector<CellValue> cells;
  uint64_t rows = 0, cols = 0;
  // Without new x's the line is evaluated at the known points, in the shape of the y's.
  if (!*new_x) {
    rows = y->rows;
    cols = y->cols;
    if (auto c = charge_cells(ctx, rows, cols); !c) return fail(c.error());
    cells.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < k; ++j) point[j] = vars[j][i];
      cells.push_back(functions::number_result(predict(*fit, point)));
    }
  } else if (const Array& x = **new_x; k == 1) {
    // With one variable each cell is a point of its own, so the result takes the shape of new_x's
    // whichever way it lies.
    rows = x.rows;
    cols = x.cols;
    if (auto c = charge_cells(ctx, rows, cols); !c) return fail(c.error());
    cells.reserve(x.cells.size());
    for (const CellValue& cell : x.cells) {
      const auto v = eval::value_to_number(cell);
      if (!v) return fail(v.error());
      cells.push_back(functions::number_result(predict(*fit, std::span<const double>(&*v, 1))));
    }
  } else {
    // Beside a column of y's each row of new_x's is a point, beside any other shape each column.
    const uint64_t across = y->column ? x.cols : x.rows;
    // For two variables beside a column of y's, a 4×2 new_x gives a 4×1 result; beside a row of
    // y's, a 2×4 one gives 1×4.
    if (across != k) return fail(ErrorCode::Ref);
    const uint64_t points = y->column ? x.rows : x.cols;
    rows = y->column ? points : 1;
    cols = y->column ? 1 : points;
    if (auto c = charge_cells(ctx, rows, cols); !c) return fail(c.error());
    cells.reserve(static_cast<size_t>(points));
    for (uint64_t q = 0; q < points; ++q) {
      for (size_t j = 0; j < k; ++j) {
        const auto v = eval::value_to_number(y->column ? x.get(q, j) : x.get(j, q));
        if (!v) return fail(v.error());
        point[j] = *v;
      }
      cells.push_back(functions::number_result(predict(*fit, point)));
    }
  }
  out = eval::build_array_value(rows, cols, std::move(cells));
}

}  // namespace qx::array

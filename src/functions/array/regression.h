// Least squares and counting into bins as array forms: LINEST, LOGEST, TREND and FREQUENCY.
#pragma once

#include <span>
#include <vector>

#include "calc/eval/eval.h"

namespace qx::array {

struct LeastSquaresFit {
  std::vector<double> coefficients;  // one slope per variable, in variable order
  std::vector<double> std_errors;
  double intercept = 0;  // 0 without a constant
  double intercept_std_error = 0;
  double r2 = 0;
  double std_error_y = 0;
  double f = 0;  // +inf for an exact fit
  double df = 0;
  double ss_reg = 0;
  double ss_resid = 0;
};

// Fits the observations against the variables (each a list of n values) by Householder
// reflections of the design matrix, the constant column last; charges n·p²/16 cells first.
// #NUM! when the budget is short, there are no more observations than parameters, or the
// variables are collinear.
Result<LeastSquaresFit, ErrorCode> least_squares(EvalContext& ctx, std::span<const double> observations,
                                                 const std::vector<std::vector<double>>& variables,
                                                 bool with_constant);

void form_linest(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_logest(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_trend(Value& out, std::span<const Expr> args, EvalContext& ctx);
void form_frequency(Value& out, std::span<const Expr> args, EvalContext& ctx);

}  // namespace qx::array

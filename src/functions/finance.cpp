// Time value of money: FV, PV, PMT and NPER by the annuity relation, NPV by discounting. Money
// paid out is negative; payments fall at the end of each period unless type is not 0.
#include <cmath>

#include "functions/args.h"
#include "functions/stats.h"

namespace qx::functions {
namespace {

// An optional amount or type: absent, omitted or empty is 0.
Result<double, ErrorCode> optional_number(std::span<const Expr> args, EvalContext& ctx, size_t i) {
  if (i >= args.size()) return 0.0;
  const CellValue v = eval::eval_scalar(args[i], ctx);
  if (v.is_empty()) return 0.0;
  return eval::value_to_number(v);
}

struct Annuity {
  double a = 0, b = 0, c = 0;  // the three required arguments, in order
  double d = 0;                // pv or fv
  bool at_start = false;
};

// Reads the three required arguments (all before any is checked), then the fourth and the fifth.
Result<Annuity, ErrorCode> annuity_args(std::span<const Expr> args, EvalContext& ctx) {
  const auto a = number_arg(args, ctx, 0);
  const auto b = number_arg(args, ctx, 1);
  const auto c = number_arg(args, ctx, 2);
  for (const auto* r : {&a, &b, &c})
    if (!*r) return Err{r->error()};
  const auto d = optional_number(args, ctx, 3);
  if (!d) return Err{d.error()};
  const auto type = optional_number(args, ctx, 4);
  if (!type) return Err{type.error()};
  return Annuity{*a, *b, *c, *d, *type != 0};
}

// (1 + r)^n; zero to a negative power divides by zero.
Result<double, ErrorCode> growth(double r, double n) {
  if (1 + r == 0 && n < 0) return Err{ErrorCode::Div0};
  return std::pow(1 + r, n);
}

template <typename Compute>
CellResult annuity(std::span<const Expr> args, EvalContext& ctx, Compute compute) {
  const auto t = QX_TRY(annuity_args(args, ctx));
  return compute(t);
}

}  // namespace

CellResult fv(std::span<const Expr> args, EvalContext& ctx) {
  return annuity(args, ctx, [](const Annuity& t) -> CellResult {
    const double r = t.a, n = t.b, pmt = t.c, pv = t.d;
    if (r == 0) return number_result(-(n * pmt + pv));
    const auto g = growth(r, n);
    if (!g) return Err{g.error()};
    const double p = t.at_start ? (1 + r) * pmt : pmt;
    return number_result(-((*g - 1) * p / r + pv * *g));
  });
}

CellResult pv(std::span<const Expr> args, EvalContext& ctx) {
  return annuity(args, ctx, [](const Annuity& t) -> CellResult {
    const double r = t.a, n = t.b, pmt = t.c, fv = t.d;
    if (r == 0) return number_result(-(n * pmt + fv));
    if (r == -1) return Err{ErrorCode::Div0};  // the growth (1 + r)^n is 0
    const auto g = growth(r, n);
    if (!g) return Err{g.error()};
    const double p = t.at_start ? (1 + r) * pmt : pmt;
    return number_result(-(fv + (*g - 1) * p / r) / *g);
  });
}

CellResult pmt(std::span<const Expr> args, EvalContext& ctx) {
  return annuity(args, ctx, [](const Annuity& t) -> CellResult {
    const double r = t.a, n = t.b, pv = t.c, fv = t.d;
    if (n == 0) return Err{ErrorCode::Num};
    if (r == 0) return number_result(-(pv + fv) / n);
    const auto g = growth(r, n);
    if (!g) return Err{g.error()};
    const double k = t.at_start ? 1 + r : 1;
    return number_result(-(pv * *g + fv) * r / ((*g - 1) * k));
  });
}

CellResult nper(std::span<const Expr> args, EvalContext& ctx) {
  return annuity(args, ctx, [](const Annuity& t) -> CellResult {
    const double r = t.a, pmt = t.b, pv = t.c, fv = t.d;
    if (r == 0) {
      if (pmt == 0) return Err{ErrorCode::Num};
      return number_result(-(pv + fv) / pmt);
    }
    const double p = t.at_start ? pmt * (1 + r) : pmt;
    const double x = (p - fv * r) / (pv * r + p);
    // A NaN x passes this test and gives a NaN logarithm, refused as not finite.
    if (x <= 0) return Err{ErrorCode::Num};
    return number_result(std::log(x) / std::log(1 + r));
  });
}

CellResult npv(std::span<const Expr> args, EvalContext& ctx) {
  const double rate = QX_TRY(number_arg(args, ctx, 0));
  if (rate == -1) return Err{ErrorCode::Num};
  const auto values = QX_TRY(collect_numbers(args.subspan(1), ctx));
  double discount = 1, s = 0;
  for (const double v : values) {
    discount *= 1 + rate;
    s += v / discount;
  }
  return number_result(s);
}

}  // namespace qx::functions

// The elementary math functions (ABS to RADIANS, MOD, QUOTIENT) and the rounding family (ROUND,
// ROUNDUP, ROUNDDOWN and TRUNC, INT, MROUND, CEILING, FLOOR) on the platform's doubles. Domain
// errors of the C library surface as non-finite results, which become #NUM!.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "functions/args.h"
#include "functions/core_functions.h"
#include "model/decimal15.h"

namespace qx::functions {
namespace {

template <double (*F)(double)>
CellResult unary(std::span<const Expr> args, EvalContext& ctx) {
  const double x = QX_TRY(number_arg(args, ctx, 0));
  return number_result(F(x));
}

// Both arguments evaluated before either is looked at; the first one's error wins.
template <CellResult (*F)(double, double)>
CellResult binary(std::span<const Expr> args, EvalContext& ctx) {
  const auto a = number_arg(args, ctx, 0);
  const auto b = number_arg(args, ctx, 1);
  if (!a) return Err{a.error()};
  if (!b) return Err{b.error()};
  return F(*a, *b);
}

double sign_of(double x) { return x < 0 ? -1 : x > 0 ? 1 : 0; }
double degrees_of(double x) { return x * 57.29577951308232; }
double radians_of(double x) { return x * 0.017453292519943295; }

// POWER(0, 0) is #NUM!, as the application's POWER has it.
CellResult power_of(double b, double e) {
  if (b == 0 && e == 0) return Err{ErrorCode::Num};
  return number_result(std::pow(b, e));
}
CellResult mod_of(double n, double d) {
  if (d == 0) return Err{ErrorCode::Div0};
  return number_result(n - std::floor(n / d) * d);
}
CellResult quotient_of(double n, double d) {
  if (d == 0) return Err{ErrorCode::Div0};
  return number_result(std::trunc(n / d));
}
CellResult atan2_of(double x, double y) {
  if (x == 0 && y == 0) return Err{ErrorCode::Div0};
  return number_result(std::atan2(y, x));
}

CellResult mround_of(double number, double multiple) {
  if (multiple == 0) return CellValue::number(0);
  if (number != 0 && (number < 0) != (multiple < 0)) return Err{ErrorCode::Num};
  return number_result(decimal15::round_places(number / multiple, 0, decimal15::Rounding::HalfAway) * multiple);
}

// A quotient as the application rounds it before taking its floor or ceiling: to fifteen
// significant digits, so that 7.1 / 0.1 (70.99999999999999) counts 71 multiples.
double settled_quotient(double q) {
  if (q == 0 || !std::isfinite(q)) return q;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.14e", q);
  return std::strtod(buf, nullptr);
}

// FLOOR divides by its significance (0 is #DIV/0! but for a number of 0), CEILING takes 0 as 0;
// a positive number with a negative significance is #NUM!.
template <double (*Round)(double), bool kZeroDivides>
CellResult to_significance(double number, double significance) {
  if (significance == 0) {
    if (kZeroDivides && number != 0) return Err{ErrorCode::Div0};
    return CellValue::number(0);
  }
  if (significance < 0 && number > 0) return Err{ErrorCode::Num};
  return number_result(Round(settled_quotient(number / significance)) * significance);
}

// The number first (its error stops there), then the digits, truncated; the rounding is made on
// the number's fifteen-digit decimal form, so that 1.005 rounds to 1.01 at two places.
template <decimal15::Rounding kMode>
CellResult round_digits(std::span<const Expr> args, EvalContext& ctx) {
  const double number = QX_TRY(number_arg(args, ctx, 0));
  double digits = 0;
  if (args.size() > 1) digits = QX_TRY(number_arg(args, ctx, 1));
  // A power of ten below the smallest double leaves no result.
  if (digits < -323) return Err{ErrorCode::Num};
  return number_result(decimal15::round_places(number, digits, kMode));
}

double c_acos(double x) { return std::acos(x); }
double c_asin(double x) { return std::asin(x); }
double c_atan(double x) { return std::atan(x); }
double c_cos(double x) { return std::cos(x); }
double c_cosh(double x) { return std::cosh(x); }
double c_exp(double x) { return std::exp(x); }
double c_fabs(double x) { return std::fabs(x); }
double c_log(double x) { return std::log(x); }
double c_sin(double x) { return std::sin(x); }
double c_sinh(double x) { return std::sinh(x); }
double c_tan(double x) { return std::tan(x); }
double c_tanh(double x) { return std::tanh(x); }
double c_floor(double x) { return std::floor(x); }
double c_ceil(double x) { return std::ceil(x); }
double c_log10(double x) { return std::log10(x); }
double c_sqrt(double x) { return std::sqrt(x); }

}  // namespace

CellResult abs_(std::span<const Expr> args, EvalContext& ctx) { return unary<c_fabs>(args, ctx); }
CellResult sign(std::span<const Expr> args, EvalContext& ctx) { return unary<sign_of>(args, ctx); }
CellResult sqrt_(std::span<const Expr> args, EvalContext& ctx) { return unary<c_sqrt>(args, ctx); }
CellResult exp_(std::span<const Expr> args, EvalContext& ctx) { return unary<c_exp>(args, ctx); }
CellResult ln(std::span<const Expr> args, EvalContext& ctx) { return unary<c_log>(args, ctx); }
CellResult log10_(std::span<const Expr> args, EvalContext& ctx) { return unary<c_log10>(args, ctx); }
CellResult sin_(std::span<const Expr> args, EvalContext& ctx) { return unary<c_sin>(args, ctx); }
CellResult cos_(std::span<const Expr> args, EvalContext& ctx) { return unary<c_cos>(args, ctx); }
CellResult tan_(std::span<const Expr> args, EvalContext& ctx) { return unary<c_tan>(args, ctx); }
CellResult asin_(std::span<const Expr> args, EvalContext& ctx) { return unary<c_asin>(args, ctx); }
CellResult acos_(std::span<const Expr> args, EvalContext& ctx) { return unary<c_acos>(args, ctx); }
CellResult atan_(std::span<const Expr> args, EvalContext& ctx) { return unary<c_atan>(args, ctx); }
CellResult sinh_(std::span<const Expr> args, EvalContext& ctx) { return unary<c_sinh>(args, ctx); }
CellResult cosh_(std::span<const Expr> args, EvalContext& ctx) { return unary<c_cosh>(args, ctx); }
CellResult tanh_(std::span<const Expr> args, EvalContext& ctx) { return unary<c_tanh>(args, ctx); }
CellResult degrees(std::span<const Expr> args, EvalContext& ctx) { return unary<degrees_of>(args, ctx); }
CellResult radians(std::span<const Expr> args, EvalContext& ctx) { return unary<radians_of>(args, ctx); }
CellResult int_(std::span<const Expr> args, EvalContext& ctx) { return unary<c_floor>(args, ctx); }
CellResult pi(std::span<const Expr>, EvalContext&) { return CellValue::number(3.141592653589793); }

CellResult power(std::span<const Expr> args, EvalContext& ctx) { return binary<power_of>(args, ctx); }
CellResult mod(std::span<const Expr> args, EvalContext& ctx) { return binary<mod_of>(args, ctx); }
CellResult quotient(std::span<const Expr> args, EvalContext& ctx) { return binary<quotient_of>(args, ctx); }
CellResult atan2_(std::span<const Expr> args, EvalContext& ctx) { return binary<atan2_of>(args, ctx); }
// As the application's MROUND: TRUE and FALSE are #VALUE!, an argument left out #N/A.
CellResult mround(std::span<const Expr> args, EvalContext& ctx) {
  auto operand = [&](size_t i) -> Result<double, ErrorCode> {
    if (omitted(args, i)) return Err{ErrorCode::NA};
    return number_arg_no_bool(args, ctx, i);
  };
  const auto a = operand(0);
  const auto b = operand(1);
  if (!a) return Err{a.error()};
  if (!b) return Err{b.error()};
  return mround_of(*a, *b);
}
CellResult ceiling(std::span<const Expr> args, EvalContext& ctx) {
  return binary<to_significance<c_ceil, false>>(args, ctx);
}
CellResult floor_(std::span<const Expr> args, EvalContext& ctx) {
  return binary<to_significance<c_floor, true>>(args, ctx);
}

// The base is read before the number.
CellResult log_(std::span<const Expr> args, EvalContext& ctx) {
  double base = 10;
  if (args.size() == 2) base = QX_TRY(number_arg(args, ctx, 1));
  const double x = QX_TRY(number_arg(args, ctx, 0));
  if (base <= 0 || x <= 0) return Err{ErrorCode::Num};
  if (base == 1) return Err{ErrorCode::Div0};  // log(1) is 0
  return number_result(std::log(x) / std::log(base));
}

CellResult round_(std::span<const Expr> args, EvalContext& ctx) {
  return round_digits<decimal15::Rounding::HalfAway>(args, ctx);
}
CellResult roundup(std::span<const Expr> args, EvalContext& ctx) { return round_digits<decimal15::Rounding::Away>(args, ctx); }
CellResult rounddown_or_trunc(std::span<const Expr> args, EvalContext& ctx) {
  return round_digits<decimal15::Rounding::TowardZero>(args, ctx);
}

}  // namespace qx::functions

// The elementary math functions (ABS to RADIANS, MOD, QUOTIENT) and the rounding family (ROUND,
// ROUNDUP, ROUNDDOWN and TRUNC, INT, MROUND, CEILING, FLOOR) on the platform's doubles. Domain
// errors of the C library surface as non-finite results, which become #NUM!.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "functions/args.h"
#include "functions/core_functions.h"

namespace qx::functions {
namespace {

CellValue error(ErrorCode e) { return CellValue::error(e); }

template <double (*F)(double)>
void unary(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 1) {
    out = error(ErrorCode::Value);
    return;
  }
  const auto x = number_arg(args, ctx, 0);
  out = x ? number_result(F(*x)) : error(x.error());
}

// Both arguments evaluated before either is looked at; the first one's error wins.
template <CellValue (*F)(double, double)>
void binary(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 2) {
    out = error(ErrorCode::Value);
    return;
  }
  const auto a = number_arg(args, ctx, 0);
  const auto b = number_arg(args, ctx, 1);
  if (!a) out = error(a.error());
  else if (!b) out = error(b.error());
  else out = F(*a, *b);
}

double sign_of(double x) { return x < 0 ? -1 : x > 0 ? 1 : 0; }
double degrees_of(double x) { return x * 57.29577951308232; }
double radians_of(double x) { return x * 0.017453292519943295; }

// POWER(0, 0) is #NUM!, as the application's POWER has it.
CellValue power_of(double b, double e) {
  if (b == 0 && e == 0) return error(ErrorCode::Num);
  return number_result(std::pow(b, e));
}
CellValue mod_of(double n, double d) {
  if (d == 0) return error(ErrorCode::Div0);
  return number_result(n - std::floor(n / d) * d);
}
CellValue quotient_of(double n, double d) {
  if (d == 0) return error(ErrorCode::Div0);
  return number_result(std::trunc(n / d));
}
CellValue atan2_of(double x, double y) {
  if (x == 0 && y == 0) return error(ErrorCode::Div0);
  return number_result(std::atan2(y, x));
}

CellValue mround_of(double number, double multiple) {
  if (multiple == 0) return CellValue::number(0);
  if (number != 0 && (number < 0) != (multiple < 0)) return error(ErrorCode::Num);
  return number_result(std::round(number / multiple) * multiple);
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
CellValue to_significance(double number, double significance) {
  if (significance == 0) return kZeroDivides && number != 0 ? error(ErrorCode::Div0) : CellValue::number(0);
  if (significance < 0 && number > 0) return error(ErrorCode::Num);
  return number_result(Round(settled_quotient(number / significance)) * significance);
}

double away_from_zero(double v) { return v < 0 ? std::floor(v) : std::ceil(v); }

// The number first (its error stops there), then the digits, truncated, as a power of ten.
template <double (*Round)(double)>
void round_digits(CellValue& out, std::span<const Expr> args, EvalContext& ctx, bool digits_optional) {
  if (args.size() != 2 && !(digits_optional && args.size() == 1)) {
    out = error(ErrorCode::Value);
    return;
  }
  const auto number = number_arg(args, ctx, 0);
  if (!number) {
    out = error(number.error());
    return;
  }
  if (args.size() == 1) {
    out = number_result(Round(*number));
    return;
  }
  const auto digits = number_arg(args, ctx, 1);
  if (!digits) {
    out = error(digits.error());
    return;
  }
  const double f = std::pow(10.0, std::trunc(*digits));
  // More digits than a double holds leave the number as it is (the product would overflow).
  if (*digits > 0 && !std::isfinite(*number * f)) {
    out = number_result(*number);
    return;
  }
  out = number_result(Round(*number * f) / f);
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
double c_round(double x) { return std::round(x); }
double c_trunc(double x) { return std::trunc(x); }
double c_floor(double x) { return std::floor(x); }
double c_ceil(double x) { return std::ceil(x); }
double c_log10(double x) { return std::log10(x); }
double c_sqrt(double x) { return std::sqrt(x); }

}  // namespace

void abs_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<c_fabs>(out, args, ctx); }
void sign(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<sign_of>(out, args, ctx); }
void sqrt_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<c_sqrt>(out, args, ctx); }
void exp_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<c_exp>(out, args, ctx); }
void ln(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<c_log>(out, args, ctx); }
void log10_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<c_log10>(out, args, ctx); }
void sin_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<c_sin>(out, args, ctx); }
void cos_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<c_cos>(out, args, ctx); }
void tan_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<c_tan>(out, args, ctx); }
void asin_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<c_asin>(out, args, ctx); }
void acos_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<c_acos>(out, args, ctx); }
void atan_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<c_atan>(out, args, ctx); }
void sinh_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<c_sinh>(out, args, ctx); }
void cosh_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<c_cosh>(out, args, ctx); }
void tanh_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<c_tanh>(out, args, ctx); }
void degrees(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<degrees_of>(out, args, ctx); }
void radians(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<radians_of>(out, args, ctx); }
void int_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { unary<c_floor>(out, args, ctx); }

void power(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { binary<power_of>(out, args, ctx); }
void mod(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { binary<mod_of>(out, args, ctx); }
void quotient(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { binary<quotient_of>(out, args, ctx); }
void atan2_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) { binary<atan2_of>(out, args, ctx); }
// As the application's MROUND: TRUE and FALSE are #VALUE!, an argument left out #N/A.
void mround(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 2) {
    out = error(ErrorCode::Value);
    return;
  }
  auto operand = [&](size_t i) -> Result<double, ErrorCode> {
    if (omitted(args, i)) return Err{ErrorCode::NA};
    return number_arg_no_bool(args, ctx, i);
  };
  const auto a = operand(0);
  const auto b = operand(1);
  if (!a) out = error(a.error());
  else if (!b) out = error(b.error());
  else out = mround_of(*a, *b);
}
void ceiling(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  binary<to_significance<c_ceil, false>>(out, args, ctx);
}
void floor_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  binary<to_significance<c_floor, true>>(out, args, ctx);
}

void log_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 1 && args.size() != 2) {
    out = error(ErrorCode::Value);
    return;
  }
  double base = 10;
  if (args.size() == 2) {
    const auto b = number_arg(args, ctx, 1);
    if (!b) {
      out = error(b.error());
      return;
    }
    base = *b;
  }
  const auto x = number_arg(args, ctx, 0);
  if (!x) {
    out = error(x.error());
    return;
  }
  if (base <= 0 || *x <= 0) {
    out = error(ErrorCode::Num);
    return;
  }
  if (base == 1) {
    out = error(ErrorCode::Div0);  // log(1) is 0
    return;
  }
  out = number_result(std::log(*x) / std::log(base));
}

void round_(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  round_digits<c_round>(out, args, ctx, false);
}
void roundup(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  round_digits<away_from_zero>(out, args, ctx, true);
}
void rounddown_or_trunc(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  round_digits<c_trunc>(out, args, ctx, true);
}

}  // namespace qx::functions

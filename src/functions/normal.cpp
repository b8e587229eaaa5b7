// NORMDIST and the complementary error function behind it: W. J. Cody's rational Chebyshev
// approximations (Math. Comp. 23, 1969), in three ranges of |x|.
#include <array>
#include <cmath>

#include "functions/args.h"
#include "functions/stats.h"

namespace qx::functions {
namespace {

// erf on |x| <= 0.46875.
constexpr std::array<double, 5> kA = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                                      3.20937758913846947e03, 1.85777706184603153e-1};
// Denominator for kA. Its leading coefficient is 1 and not stored, so the Horner loop starts den
// from the bare variable; kD and kQ work the same way.
constexpr std::array<double, 4> kB = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                                      2.84423683343917062e03};
// erfc on 0.46875 < |x| <= 4.
constexpr std::array<double, 9> kC = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                                      2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                                      2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr std::array<double, 8> kD = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                                      1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                                      3.43936767414372164e03, 1.23033935480374942e03};
// erfc on |x| > 4, in powers of 1/x².
constexpr std::array<double, 6> kP = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                                      1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr std::array<double, 5> kQ = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                                      6.05183413124413191e-2, 2.33520497626869185e-3};

constexpr double kInvSqrtPi = 0.5641895835477563;
constexpr double kSmallLimit = 0.46875;
// From here on erfc is close to the smallest normal double, and r is left at 0.
constexpr double kUnderflowLimit = 26.543;

// exp(-a²) split as exp(-c²)·exp(-(a + c)(a - c)) with c = a rounded down to sixteenths, so the
// large square loses no digits.
double exp_minus_square(double a) {
  // Scaling by 16 is exact, and c has so few bits that c * c is exact too. For a = 1.3, c is 20/16
  // = 1.25 and the exponents are -1.5625 and -(2.55 * 0.05) = -0.1275, together -1.69.
  const double c = std::trunc(a * 16) / 16;
  return std::exp(-c * c) * std::exp(-((a + c) * (a - c)));
}

}  // namespace

double erfc(double x) {
  const double a = std::fabs(x);
  if (a <= kSmallLimit) {
    const double y = x * x;
    // Horner's scheme in x²: the leading numerator coefficient is stored last in the array, the
    // constant term just before it.
    double num = kA[4] * y, den = y;
    for (int i = 0; i < 3; ++i) {
      num = (num + kA[i]) * y;
      den = (den + kB[i]) * y;
    }
    // This is 1 - erf(x). erf is odd, so using x and not a carries the sign, and this range
    // returns without the reflection at the end.
    return 1 - x * (num + kA[3]) / (den + kB[3]);
  }
  double r = 0;
  if (a <= 4) {
    double num = kC[8] * a, den = a;
    for (int i = 0; i < 7; ++i) {
      num = (num + kC[i]) * a;
      den = (den + kD[i]) * a;
    }
    r = exp_minus_square(a) * ((num + kC[7]) / (den + kD[7]));
  } else if (a < kUnderflowLimit) {
    // The variable is 1/a², so the fraction is a small correction to the leading term
    // exp(-a²)/(a·√π).
    const double y = 1 / (a * a);
    double num = kP[5] * y, den = y;
    for (int i = 0; i < 4; ++i) {
      num = (num + kP[i]) * y;
      den = (den + kQ[i]) * y;
    }
    r = exp_minus_square(a) * ((kInvSqrtPi - y * (num + kP[4]) / (den + kQ[4])) / a);
  }
  // Both outer ranges work on |x|; erfc(-a) = 2 - erfc(a) restores the sign. Thus 30 gives 0 and
  // -30 gives 2.
  return x < 0 ? 2 - r : r;
}

CellResult normdist(std::span<const Expr> args, EvalContext& ctx) {
  const auto x = number_arg(args, ctx, 0);
  const auto mean = number_arg(args, ctx, 1);
  const auto sd = number_arg(args, ctx, 2);
  for (const auto* r : {&x, &mean, &sd})
    if (!*r) return Err{r->error()};
  const bool cumulative = QX_TRY(eval::value_to_bool(eval::eval_scalar(args[3], ctx)));
  // Tested after all four arguments are read, so an error in any of them comes before #NUM!. It
  // also keeps the division below from a zero divisor.
  if (*sd <= 0) return Err{ErrorCode::Num};
  const double z = (*x - *mean) / *sd;
  // The cumulative form is erfc(-z/√2)/2, which keeps its digits in the far left tail, where 1 +
  // erf would cancel. For z = 0 it gives 0.5. The density divides by sd·√(2π).
  return number_result(cumulative ? 0.5 * erfc(z * -0.7071067811865476)
                                  : std::exp(-0.5 * z * z) / (*sd * 2.5066282746310002));
}

}  // namespace qx::functions

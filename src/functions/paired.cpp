// Two-sample statistics (COVAR, COVARIANCE.S, CORREL, SLOPE, INTERCEPT) over the positions where
// both sides hold a number; cross products are taken from the means, in order.
#include <cmath>
#include <optional>
#include <vector>

#include "functions/args.h"
#include "functions/stats.h"

namespace qx::functions {
namespace {

// One side: its cells in order, each a number or not; the first error met is the result.
Result<std::vector<std::optional<double>>, ErrorCode> paired_side_values(const Expr& arg,
                                                                        const std::optional<ReferenceArea>& area,
                                                                        EvalContext& ctx) {
  std::vector<std::optional<double>> side;
  auto add = [&side](const CellValue& c) -> std::optional<ErrorCode> {
    if (c.is_error()) return c.as_error();
    // A cell that is not a number leaves a gap instead of vanishing, so index i still names the
    // same position on both sides.
    side.push_back(c.is_number() ? std::optional<double>(c.as_number()) : std::nullopt);
    return std::nullopt;
  };
  if (area) {
    const auto cells = reference_to_array(*area, ctx);
    if (!cells) return Err{cells.error()};
    side.reserve(cells->size());
    for (const CellValue* c : *cells)
      if (const auto e = add(*c)) return Err{*e};
    return side;
  }
  Value v = eval::eval_value(arg, ctx);
  if (!v.is_array()) {
    if (const auto e = add(std::move(v).into_scalar())) return Err{*e};
    return side;
  }
  side.reserve(v.array().cells.size());
  for (const CellValue& c : v.array().cells)
    if (const auto e = add(c)) return Err{*e};
  return side;
}

// Equal lengths, with index i one pair; x1 comes from the first argument and x2 from the second.
struct Pairs {
  std::vector<double> x1, x2;
};

Result<Pairs, ErrorCode> paired_numbers(std::span<const Expr> args, EvalContext& ctx) {
  std::optional<ReferenceArea> areas[2] = {eval::eval_reference(args[0], ctx), eval::eval_reference(args[1], ctx)};
  // Compared before clipping, which may shorten the areas. The cell count matters, not the shape:
  // 2x3 pairs with 6x1.
  if (areas[0] && areas[1] && areas[0]->rows * areas[0]->cols != areas[1]->rows * areas[1]->cols)
    return Err{ErrorCode::NA};
  clip_optional_areas_together(areas, ctx);
  // The first side is read in full before the second, so its error wins when both have one.
  const auto a = paired_side_values(args[0], areas[0], ctx);
  if (!a) return Err{a.error()};
  const auto b = paired_side_values(args[1], areas[1], ctx);
  if (!b) return Err{b.error()};
  // Catches what the area check cannot see, such as an array against a range or a lone scalar
  // against several cells.
  if (a->size() != b->size()) return Err{ErrorCode::NA};
  Pairs p;
  for (size_t i = 0; i < a->size(); ++i) {
    // One gap drops the whole pair: 1, text, 3 against 4, 5, 6 leaves (1, 4) and (3, 6).
    if (!(*a)[i] || !(*b)[i]) continue;
    p.x1.push_back(*(*a)[i]);
    p.x2.push_back(*(*b)[i]);
  }
  return p;
}

struct Moments {
  double n = 0, m1 = 0, m2 = 0, s12 = 0, s11 = 0, s22 = 0;
};

// Two passes, since the deviations need finished means. The pairs (2, 1), (4, 2), (9, 3) give m1 =
// 5, m2 = 2, s12 = 3 + 0 + 4 = 7, s11 = 26 and s22 = 2.
Moments moments_of(const Pairs& p) {
  Moments m;
  m.n = static_cast<double>(p.x1.size());
  double sum1 = -0.0, sum2 = -0.0;
  for (size_t i = 0; i < p.x1.size(); ++i) {
    sum1 += p.x1[i];
    sum2 += p.x2[i];
  }
  // With no pairs this is 0/0, a NaN, so every finish function has to test n before using the
  // means.
  m.m1 = sum1 / m.n;
  m.m2 = sum2 / m.n;
  m.s12 = m.s11 = m.s22 = -0.0;
  for (size_t i = 0; i < p.x1.size(); ++i) {
    const double d1 = p.x1[i] - m.m1, d2 = p.x2[i] - m.m2;
    m.s12 += d1 * d2;
    m.s11 += d1 * d1;
    m.s22 += d2 * d2;
  }
  return m;
}

template <typename Finish>
CellResult paired(std::span<const Expr> args, EvalContext& ctx, Finish finish) {
  const auto p = QX_TRY(paired_numbers(args, ctx));
  return finish(moments_of(p));
}

CellResult covariance(std::span<const Expr> args, EvalContext& ctx, double offset) {
  return paired(args, ctx, [offset](const Moments& m) -> CellResult {
    // The offset is 0 for the population form and 1 for the sample form. A single pair is enough
    // for the first, but gives d = 0 and #DIV/0! for the second.
    const double d = m.n - offset;
    if (d <= 0) return Err{ErrorCode::Div0};
    return number_result(m.s12 / d);
  });
}

}  // namespace

CellResult covar(std::span<const Expr> args, EvalContext& ctx) { return covariance(args, ctx, 0); }
CellResult covariance_s(std::span<const Expr> args, EvalContext& ctx) { return covariance(args, ctx, 1); }

// Without a pair of numbers COVAR, COVARIANCE.S and CORREL divide by zero; SLOPE and INTERCEPT
// have nothing to fit (#N/A).
CellResult correl(std::span<const Expr> args, EvalContext& ctx) {
  return paired(args, ctx, [](const Moments& m) -> CellResult {
    // A side whose values are all equal has no spread, and the root below would be 0.
    if (m.n == 0 || m.s11 == 0 || m.s22 == 0) return Err{ErrorCode::Div0};
    return number_result(m.s12 / std::sqrt(m.s22 * m.s11));
  });
}

// The first argument holds the y values and the second the x values, so the divisor is s22. The
// pairs traced at moments_of give 7 / 2 = 3.5.
CellResult slope(std::span<const Expr> args, EvalContext& ctx) {
  return paired(args, ctx, [](const Moments& m) -> CellResult {
    if (m.n == 0) return Err{ErrorCode::NA};
    if (m.s22 == 0) return Err{ErrorCode::Div0};
    return number_result(m.s12 / m.s22);
  });
}

CellResult intercept(std::span<const Expr> args, EvalContext& ctx) {
  return paired(args, ctx, [](const Moments& m) -> CellResult {
    if (m.n == 0) return Err{ErrorCode::NA};
    if (m.s22 == 0) return Err{ErrorCode::Div0};
    // The fitted line passes through the point of means: 5 - 2 * 3.5 = -2 for the same pairs.
    return number_result(m.m1 - m.m2 * (m.s12 / m.s22));
  });
}

}  // namespace qx::functions

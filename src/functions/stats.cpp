// Dispersion, moments and order statistics over the numbers the collectors gather. Sums run
// left to right from negative zero; deviations are taken from the mean (two passes), never from
// the sum of squares, so that large offsets do not cancel the spread away.
#include "functions/stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "functions/args.h"

namespace qx::functions {
namespace {

using Numbers = std::vector<double>;
using Collector = Result<Numbers, ErrorCode> (*)(std::span<const Expr>, EvalContext&);

double sum_of(const Numbers& xs) {
  double s = -0.0;
  for (const double x : xs) s += x;
  return s;
}

struct Spread {
  double mean = 0;
  double ss = 0;  // the sum of squared deviations from the mean
};

Spread spread_of(const Numbers& xs) {
  Spread s;
  s.mean = sum_of(xs) / static_cast<double>(xs.size());
  s.ss = -0.0;
  for (const double x : xs) s.ss += (x - s.mean) * (x - s.mean);
  return s;
}

// Ascending with negative zero before positive zero (IEEE total order over finite numbers).
bool total_less(double a, double b) { return a < b || (a == b && std::signbit(a) && !std::signbit(b)); }

// Gathers with `collect` and hands the numbers to `finish`; the collector's error is the result.
template <typename Finish>
CellResult gathered(std::span<const Expr> args, EvalContext& ctx, Collector collect, Finish finish) {
  auto xs = QX_TRY(collect(args, ctx));
  return finish(xs);
}

// SS / (n - offset) for n above `offset`, else #DIV/0!; the square root when `root`.
CellResult variance(const Numbers& xs, size_t offset, bool root) {
  if (xs.size() <= offset) return Err{ErrorCode::Div0};
  const double v = spread_of(xs).ss / static_cast<double>(xs.size() - offset);
  return number_result(root ? std::sqrt(v) : v);
}

// The standardised deviations z = (x - m) / s of a sample, or #DIV/0! when it does not vary.
Result<Numbers, ErrorCode> standardised(const Numbers& xs) {
  const Spread sp = spread_of(xs);
  const double s2 = sp.ss / static_cast<double>(xs.size() - 1);
  if (s2 <= 0) return Err{ErrorCode::Div0};
  const double s = std::sqrt(s2);
  Numbers z;
  z.reserve(xs.size());
  for (const double x : xs) z.push_back((x - sp.mean) / s);
  return z;
}

}  // namespace

CellResult var(std::span<const Expr> args, EvalContext& ctx) {
  return gathered(args, ctx, collect_aggregate_numbers, [](const Numbers& xs) { return variance(xs, 1, false); });
}

CellResult varp(std::span<const Expr> args, EvalContext& ctx) {
  return gathered(args, ctx, collect_aggregate_numbers, [](const Numbers& xs) { return variance(xs, 0, false); });
}

CellResult stdev(std::span<const Expr> args, EvalContext& ctx) {
  return gathered(args, ctx, collect_aggregate_numbers, [](const Numbers& xs) { return variance(xs, 1, true); });
}

CellResult stdevp(std::span<const Expr> args, EvalContext& ctx) {
  return gathered(args, ctx, collect_aggregate_numbers, [](const Numbers& xs) { return variance(xs, 0, true); });
}

CellResult stdeva(std::span<const Expr> args, EvalContext& ctx) {
  return gathered(args, ctx, collect_numbers_a, [](const Numbers& xs) { return variance(xs, 1, true); });
}

CellResult devsq(std::span<const Expr> args, EvalContext& ctx) {
  return gathered(args, ctx, collect_numbers, [](const Numbers& xs) -> CellResult {
    if (xs.empty()) return Err{ErrorCode::Num};
    return number_result(spread_of(xs).ss);
  });
}

CellResult avedev(std::span<const Expr> args, EvalContext& ctx) {
  return gathered(args, ctx, collect_numbers, [](const Numbers& xs) -> CellResult {
    if (xs.empty()) return Err{ErrorCode::Num};
    const double m = sum_of(xs) / static_cast<double>(xs.size());
    double s = -0.0;
    for (const double x : xs) s += std::fabs(x - m);
    return number_result(s / static_cast<double>(xs.size()));
  });
}

CellResult kurt(std::span<const Expr> args, EvalContext& ctx) {
  return gathered(args, ctx, collect_numbers, [](const Numbers& xs) -> CellResult {
    if (xs.size() < 4) return Err{ErrorCode::Div0};
    const auto z = standardised(xs);
    if (!z) return Err{z.error()};
    double h = -0.0;
    for (const double v : *z) h += (v * v) * (v * v);
    const double n = static_cast<double>(xs.size());
    const double a = (n + 1) * n / ((n - 1) * (n - 2) * (n - 3));
    const double b = 3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3));
    return number_result(h * a - b);
  });
}

CellResult skew(std::span<const Expr> args, EvalContext& ctx) {
  return gathered(args, ctx, collect_numbers, [](const Numbers& xs) -> CellResult {
    if (xs.size() < 3) return Err{ErrorCode::Div0};
    const auto z = standardised(xs);
    if (!z) return Err{z.error()};
    double h = -0.0;
    for (const double v : *z) h += v * v * v;
    const double n = static_cast<double>(xs.size());
    return number_result(n / ((n - 1) * (n - 2)) * h);
  });
}

CellResult geomean(std::span<const Expr> args, EvalContext& ctx) {
  return gathered(args, ctx, collect_numbers, [](const Numbers& xs) -> CellResult {
    if (xs.empty() || std::any_of(xs.begin(), xs.end(), [](double x) { return x <= 0; })) return Err{ErrorCode::Num};
    double s = -0.0;
    for (const double x : xs) s += std::log(x);
    return number_result(std::exp(s / static_cast<double>(xs.size())));
  });
}

CellResult harmean(std::span<const Expr> args, EvalContext& ctx) {
  return gathered(args, ctx, collect_numbers, [](const Numbers& xs) -> CellResult {
    if (xs.empty() || std::any_of(xs.begin(), xs.end(), [](double x) { return x <= 0; })) return Err{ErrorCode::Num};
    double s = -0.0;
    for (const double x : xs) s += 1 / x;
    return number_result(static_cast<double>(xs.size()) / s);
  });
}

namespace {

// The element at `i` of the ascending order, without sorting the rest; `xs` is reordered.
double select(Numbers& xs, size_t i) {
  std::nth_element(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(i), xs.end(), total_less);
  return xs[i];
}

// The value at fraction k (0 to 1) of the ascending order, between its two nearest elements.
CellValue interpolated(Numbers& xs, double k) {
  const double c = k * static_cast<double>(xs.size() - 1);
  const double lo = std::floor(c), hi = std::ceil(c);
  const auto at = static_cast<size_t>(lo);
  const double a = select(xs, at);
  // Everything after the selected element is at least it: the next one up is their least.
  const double b = hi > lo ? *std::min_element(xs.begin() + static_cast<std::ptrdiff_t>(at) + 1, xs.end(), total_less)
                           : a;
  return number_result(a + (b - a) * (c - lo));
}

// LARGE, SMALL, PERCENTILE and QUARTILE: the data of argument 1 alone, then the parameter; the
// data's error wins over the parameter's.
template <typename Finish>
CellResult data_and_parameter(std::span<const Expr> args, EvalContext& ctx, Finish finish) {
  auto xs = QX_TRY(collect_aggregate_numbers(args.first(1), ctx));
  const double k = QX_TRY(number_arg(args, ctx, 1));
  return finish(xs, k);
}

CellResult large_or_small(std::span<const Expr> args, EvalContext& ctx, bool largest) {
  return data_and_parameter(args, ctx, [largest](Numbers& xs, double k) -> CellResult {
    const int64_t kk = truncate_saturating(k);
    const auto n = static_cast<int64_t>(xs.size());
    if (kk < 1 || kk > n) return Err{ErrorCode::Num};
    return number_result(select(xs, static_cast<size_t>(largest ? n - kk : kk - 1)));
  });
}

}  // namespace

CellResult large(std::span<const Expr> args, EvalContext& ctx) { return large_or_small(args, ctx, true); }
CellResult small(std::span<const Expr> args, EvalContext& ctx) { return large_or_small(args, ctx, false); }

CellResult percentile(std::span<const Expr> args, EvalContext& ctx) {
  return data_and_parameter(args, ctx, [](Numbers& xs, double k) -> CellResult {
    if (xs.empty() || k < 0 || k > 1) return Err{ErrorCode::Num};
    return interpolated(xs, k);
  });
}

CellResult quartile(std::span<const Expr> args, EvalContext& ctx) {
  return data_and_parameter(args, ctx, [](Numbers& xs, double q) -> CellResult {
    const int64_t quart = truncate_saturating(q);
    if (xs.empty() || quart < 0 || quart > 4) return Err{ErrorCode::Num};
    return interpolated(xs, static_cast<double>(quart) * 0.25);
  });
}

CellResult mode(std::span<const Expr> args, EvalContext& ctx) {
  const auto xs = QX_TRY(collect_aggregate_numbers(args, ctx));
  // Positions sorted by value, equal values (0 and -0 among them) in gathering order.
  std::vector<size_t> order(xs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return xs[a] < xs[b]; });
  size_t best_count = 1, best_first = 0;
  for (size_t i = 0; i < order.size();) {
    size_t j = i + 1;
    while (j < order.size() && xs[order[j]] == xs[order[i]]) ++j;
    const size_t count = j - i, first = order[i];
    if (count > best_count || (count == best_count && count > 1 && first < best_first)) {
      best_count = count;
      best_first = first;
    }
    i = j;
  }
  if (best_count < 2) return Err{ErrorCode::NA};
  return number_result(xs[best_first]);
}

CellResult rank(std::span<const Expr> args, EvalContext& ctx) {
  const double number = QX_TRY(number_arg(args, ctx, 0));
  // One area, or the areas of a union (a call or a name standing for one).
  std::vector<ReferenceArea> areas;
  const ExprKind kind = args[1].kind();
  auto united = kind == ExprKind::Call || kind == ExprKind::Name ? sheet_span_areas(args[1], ctx) : std::nullopt;
  if (united) {
    areas = QX_TRY(std::move(*united));
  } else if (const auto area = eval::eval_reference(args[1], ctx)) {
    areas.push_back(*area);
  } else {
    return Err{ErrorCode::Value};
  }
  bool ascending = false;
  if (args.size() == 3) ascending = QX_TRY(number_arg(args, ctx, 2)) != 0;
  bool found = false;
  double before = 1;
  for (const ReferenceArea& area : areas) {
    const auto cells = QX_TRY(reference_to_array(clip_area(area, ctx), ctx));
    for (const CellValue* c : cells) {
      if (!c->is_number()) continue;
      const double x = c->as_number();
      found = found || x == number;
      if (ascending ? x < number : x > number) before += 1;
    }
  }
  if (!found) return Err{ErrorCode::NA};
  return CellValue::number(before);
}

CellResult trimmean(std::span<const Expr> args, EvalContext& ctx) {
  const double percent = QX_TRY(number_arg(args, ctx, 1));
  if (percent < 0 || percent >= 1) return Err{ErrorCode::Num};
  auto xs = QX_TRY(collect_numbers(args.first(1), ctx));
  if (xs.empty()) return Err{ErrorCode::Num};
  std::sort(xs.begin(), xs.end(), total_less);
  const auto g = static_cast<size_t>(std::floor(percent * static_cast<double>(xs.size()) * 0.5));
  double s = -0.0;
  for (size_t i = g; i < xs.size() - g; ++i) s += xs[i];
  return number_result(s / static_cast<double>(xs.size() - 2 * g));
}

}  // namespace qx::functions

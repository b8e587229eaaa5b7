// SUBTOTAL and AGGREGATE: a statistic chosen by number over the trailing arguments. In their
// references both pass over the results of other SUBTOTAL and AGGREGATE formulas (a grand total
// of a subtotalled list counts each row once), and over the rows a filter hid; SUBTOTAL's 101 to
// 111 and AGGREGATE's odd options over every hidden row; AGGREGATE's ignoring of errors reruns the statistic over the numbers alone.
#include <algorithm>
#include <cmath>

#include "functions/args.h"
#include "functions/core_functions.h"
#include "functions/stats.h"

namespace qx::functions {
namespace {

enum class Spread { SampleDeviation, PopulationDeviation, SampleVariance, PopulationVariance };

// The mean and the sum of squared deviations, both in gathering order.
double squared_deviations(const std::vector<double>& values) {
  double sum = -0.0;
  for (const double x : values) sum += x;
  const double mean = sum / static_cast<double>(values.size());
  double ss = -0.0;
  for (const double x : values) ss += (x - mean) * (x - mean);
  return ss;
}

CellValue spread_of(const std::vector<double>& values, Spread kind) {
  const bool sample = kind == Spread::SampleDeviation || kind == Spread::SampleVariance;
  const size_t n = values.size();
  if (n == 0 || (sample && n < 2)) return CellValue::error(ErrorCode::Div0);
  const double variance = squared_deviations(values) / static_cast<double>(sample ? n - 1 : n);
  const bool deviation = kind == Spread::SampleDeviation || kind == Spread::PopulationDeviation;
  return number_result(deviation ? std::sqrt(variance) : variance);
}

// The statistic of function numbers 1 to 17 (SUBTOTAL uses 1 to 11).
constexpr FunctionId kStatistics[] = {
    ids::kAverage, ids::kCount, ids::kCounta, ids::kMax,    ids::kMin,  ids::kProduct, ids::kStdev,
    ids::kStdevp,  ids::kSum,   ids::kVar,    ids::kVarp,   ids::kMedian, ids::kMode,  ids::kLarge,
    ids::kSmall,   ids::kPercentile, ids::kQuartile,
};

// The statistic run through the dispatcher, which checks its argument count.
CellValue statistic(int64_t function, std::span<const Expr> data, EvalContext& ctx) {
  CellValue v;
  call_function(v, kStatistics[function - 1], data, ctx);
  return v;
}

// The Number cells of references and arrays and the Number values given directly; a reference
// that cannot be read is passed over.
std::vector<double> numbers_only(std::span<const Expr> args, EvalContext& ctx) {
  std::vector<double> out;
  for (const Expr& arg : args) {
    if (const auto area = eval::eval_reference(arg, ctx)) {
      const auto cells = reference_to_array(clip_area(*area, ctx), ctx);
      if (!cells) continue;
      for (const CellValue* c : *cells)
        if (c->is_number()) out.push_back(c->as_number());
      continue;
    }
    const Value v = eval::eval_value(arg, ctx);
    if (v.is_array()) {
      for (const CellValue& c : v.array().cells)
        if (c.is_number()) out.push_back(c.as_number());
    } else if (v.is_scalar() && v.scalar().is_number()) {
      out.push_back(v.scalar().as_number());
    }
  }
  return out;
}

// What the references of a SUBTOTAL or AGGREGATE pass over.
struct Skipping {
  bool nested = false;  // cells whose formula calls SUBTOTAL or AGGREGATE
  bool hidden = false;  // the cells of hidden rows, else of the rows a filter hid
};

// The data arguments: all but a LARGE, SMALL, PERCENTILE or QUARTILE's k.
size_t data_count(int64_t function, std::span<const Expr> args) {
  return function >= 14 && !args.empty() ? args.size() - 1 : args.size();
}

// What the data arguments' references hold to pass over, noted in `over`.
void find_skipped(SkippingAccess& over, std::span<const Expr> data, Skipping skip, EvalContext& ctx) {
  for (const Expr& arg : data) {
    const auto found = eval::eval_reference(arg, ctx);
    if (!found) continue;
    const ReferenceArea area = clip_area(*found, ctx);
    if (skip.nested) {
      std::vector<CellRef> nested;
      ctx.access->subtotal_cells(area.sheet, area.first, area.rows, area.cols, nested);
      over.skip_cells(area.sheet, nested);
    }
    std::vector<uint32_t> hidden;
    const uint64_t last = std::min<uint64_t>(uint64_t{area.first.row} + area.rows - 1, kMaxRows - 1);
    if (skip.hidden) ctx.access->hidden_rows(area.sheet, area.first.row, static_cast<uint32_t>(last), hidden);
    else ctx.access->filtered_rows(area.sheet, area.first.row, static_cast<uint32_t>(last), hidden);
    if (!hidden.empty()) over.skip_rows(area.sheet, hidden);
  }
}

// Runs `f(ctx)` with the cells to pass over read as empty.
template <class F>
auto passing_over(int64_t function, std::span<const Expr> args, Skipping skip, EvalContext& ctx, F&& f) {
  SkippingAccess over(*ctx.access);
  find_skipped(over, args.first(data_count(function, args)), skip, ctx);
  if (over.empty()) return f(ctx);
  EvalContext filtered = ctx;
  filtered.access = &over;
  filtered.lookup_cache = nullptr;  // its indexes are of the cells as stored
  return f(filtered);
}

CellValue percentile_of(const std::vector<double>& sorted, double k) {
  if (!(k >= 0 && k <= 1)) return CellValue::error(ErrorCode::Num);
  const double c = k * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<size_t>(std::floor(c)), hi = static_cast<size_t>(std::ceil(c));
  return number_result(sorted[lo] + (sorted[hi] - sorted[lo]) * (c - static_cast<double>(lo)));
}

// The most frequent value occurring at least twice, the smallest on a tie.
CellValue mode_of(const std::vector<double>& sorted) {
  std::optional<double> best;
  size_t best_count = 1;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
    if (j - i > best_count) {
      best = sorted[i];
      best_count = j - i;
    }
    i = j;
  }
  return best ? CellValue::number(*best) : CellValue::error(ErrorCode::NA);
}

// The statistic again over the numbers alone, errors and everything else skipped.
CellValue ignoring_errors(int64_t function, std::span<const Expr> args, EvalContext& ctx) {
  const bool takes_k = function >= 14;
  std::vector<double> v = numbers_only(takes_k ? args.first(args.size() - 1) : args, ctx);
  if (v.empty()) return CellValue::error(ErrorCode::Div0);
  std::optional<double> k;
  if (takes_k) {
    const auto x = number_arg(args, ctx, args.size() - 1);
    if (!x) return CellValue::error(x.error());
    k = *x;
  }
  const double n = static_cast<double>(v.size());
  const std::vector<double> in_order = v;
  sort_total_order(v);
  double acc = function == 6 ? 1.0 : -0.0;
  switch (function) {
    case 1:
      for (const double x : in_order) acc += x;
      return number_result(acc / n);
    case 2:
    case 3: return CellValue::number(n);
    case 4: return number_result(v.back());
    case 5: return number_result(v.front());
    case 6:
    case 9:
      for (const double x : v) acc = function == 6 ? acc * x : acc + x;
      return number_result(acc);
    case 7: return spread_of(in_order, Spread::SampleDeviation);
    case 8: return spread_of(in_order, Spread::PopulationDeviation);
    case 10: return spread_of(in_order, Spread::SampleVariance);
    case 11: return spread_of(in_order, Spread::PopulationVariance);
    case 12: return median_of(v);
    case 13: return mode_of(v);
    case 14:
    case 15: {
      const int64_t i = truncate_saturating(*k);
      if (i < 1 || i > static_cast<int64_t>(v.size())) return CellValue::error(ErrorCode::Num);
      return number_result(function == 14 ? v[v.size() - static_cast<size_t>(i)] : v[static_cast<size_t>(i) - 1]);
    }
    case 16: return percentile_of(v, *k);
    default: return percentile_of(v, static_cast<double>(truncate_saturating(*k)) * 0.25);
  }
}

}  // namespace

CellResult subtotal(std::span<const Expr> args, EvalContext& ctx) {
  const double number = QX_TRY(number_arg(args, ctx, 0));
  int64_t function = truncate_saturating(number);
  const bool skip_hidden = function > 100;
  if (skip_hidden) function -= 100;
  if (function < 1 || function > 11) return Err{ErrorCode::Value};
  const std::span<const Expr> data = args.subspan(1);
  return passing_over(function, data, Skipping{true, skip_hidden}, ctx,
                      [&](EvalContext& c) { return statistic(function, data, c); });
}

CellResult aggregate(std::span<const Expr> args, EvalContext& ctx) {
  const double number = QX_TRY(number_arg(args, ctx, 0));
  const double options = QX_TRY(number_arg(args, ctx, 1));
  const int64_t function = truncate_saturating(number), option = truncate_saturating(options);
  if (function < 1 || function > 17 || option < 0 || option > 7) return Err{ErrorCode::Value};
  const std::span<const Expr> data = args.subspan(2);
  // Options 0 to 3 pass over nested subtotals, the odd ones over hidden rows, 2, 3, 6 and 7 errors.
  const bool ignore_errors = option == 2 || option == 3 || option == 6 || option == 7;
  return passing_over(function, data, Skipping{option <= 3, option % 2 == 1}, ctx, [&](EvalContext& c) {
    CellValue v = statistic(function, data, c);
    return ignore_errors && v.is_error() ? ignoring_errors(function, data, c) : std::move(v);
  });
}

}  // namespace qx::functions

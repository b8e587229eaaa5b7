// COUNT, COUNTA, COUNTBLANK, AVERAGE, AVERAGEA, MIN, MAX, MINA, MAXA and MEDIAN.
#include <algorithm>
#include <cmath>
#include <limits>

#include "functions/args.h"
#include "functions/core_functions.h"

namespace qx::functions {
namespace {

CellValue error(ErrorCode e) { return CellValue::error(e); }

using Collector = Result<std::vector<double>, ErrorCode> (*)(std::span<const Expr>, EvalContext&);

// Counts the cells of a reference argument passing `counts`, or gives none for another argument.
template <class F>
std::optional<Result<uint64_t, ErrorCode>> count_reference(const Expr& arg, EvalContext& ctx, F&& counts) {
  const auto area = eval::eval_reference(arg, ctx);
  if (!area) return std::nullopt;
  const auto cells = reference_to_array(clip_area(*area, ctx), ctx);
  if (!cells) return Result<uint64_t, ErrorCode>(Err{cells.error()});
  uint64_t n = 0;
  for (const CellValue* c : *cells) n += counts(*c) ? 1 : 0;
  return Result<uint64_t, ErrorCode>(n);
}

void average_with(CellValue& out, std::span<const Expr> args, EvalContext& ctx, Collector collect) {
  const auto numbers = collect(args, ctx);
  if (!numbers) {
    out = error(numbers.error());
    return;
  }
  if (numbers->empty()) {
    out = error(ErrorCode::Div0);
    return;
  }
  double sum = -0.0;
  for (const double x : *numbers) sum += x;
  out = number_result(sum / static_cast<double>(numbers->size()));
}

void extreme_with(CellValue& out, std::span<const Expr> args, EvalContext& ctx, Collector collect, bool largest) {
  const auto numbers = collect(args, ctx);
  if (!numbers) {
    out = error(numbers.error());
    return;
  }
  if (numbers->empty()) {
    out = CellValue::number(0);
    return;
  }
  double best = largest ? -HUGE_VAL : HUGE_VAL;
  for (const double x : *numbers) best = largest ? std::max(best, x) : std::min(best, x);
  out = number_result(best);
}

}  // namespace

void count(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  uint64_t total = 0;
  for (const Expr& arg : args) {
    if (const auto n = count_reference(arg, ctx, [](const CellValue& c) { return c.is_number(); })) {
      if (!*n) {
        out = error(n->error());
        return;
      }
      total += **n;
      continue;
    }
    const Value v = eval::eval_value(arg, ctx);
    if (v.is_array()) {
      for (const CellValue& c : v.array().cells) total += c.is_number() ? 1 : 0;
    } else if (v.is_scalar()) {
      const CellValue& s = v.scalar();
      total += s.is_number() || s.is_bool() || (s.is_text() && eval::text_to_number(s.as_text())) ? 1 : 0;
    }
  }
  out = CellValue::number(static_cast<double>(total));
}

void counta(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  uint64_t total = 0;
  for (const Expr& arg : args) {
    if (const auto n = count_reference(arg, ctx, [](const CellValue& c) { return !c.is_empty(); })) {
      if (!*n) {
        out = error(n->error());
        return;
      }
      total += **n;
      continue;
    }
    total += eval::eval_scalar(arg, ctx).is_empty() ? 0 : 1;
  }
  out = CellValue::number(static_cast<double>(total));
}

void countblank(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  const auto area = args.size() == 1 ? eval::eval_reference(args[0], ctx) : std::nullopt;
  if (!area) {
    out = error(ErrorCode::Value);
    return;
  }
  const ReferenceArea clipped = clip_area(*area, ctx);
  const auto cells = reference_to_array(clipped, ctx);
  if (!cells) {
    out = error(cells.error());
    return;
  }
  uint64_t blank = 0;
  for (const CellValue* c : *cells) blank += c->is_empty() || (c->is_text() && c->as_text().empty()) ? 1 : 0;
  blank += area->rows * area->cols - cells->size();
  out = CellValue::number(static_cast<double>(blank));
}

void average(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  average_with(out, args, ctx, collect_aggregate_numbers);
}
void averagea(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  average_with(out, args, ctx, collect_numbers_a);
}
void min(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  extreme_with(out, args, ctx, collect_aggregate_numbers, false);
}
void max(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  extreme_with(out, args, ctx, collect_aggregate_numbers, true);
}
void mina(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  extreme_with(out, args, ctx, collect_numbers_a, false);
}
void maxa(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  extreme_with(out, args, ctx, collect_numbers_a, true);
}

void median(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  auto numbers = collect_aggregate_numbers(args, ctx);
  if (!numbers) {
    out = error(numbers.error());
    return;
  }
  out = median_of(*numbers);
}

CellValue median_of(std::vector<double>& values) {
  const size_t n = values.size();
  if (n == 0) return error(ErrorCode::Num);
  sort_total_order(values);
  return number_result(n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5);
}

}  // namespace qx::functions

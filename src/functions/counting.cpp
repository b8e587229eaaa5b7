// COUNT, COUNTA, COUNTBLANK, AVERAGE, AVERAGEA, MIN, MAX, MINA, MAXA and MEDIAN.
#include <algorithm>
#include <cmath>
#include <limits>

#include "functions/args.h"
#include "functions/core_functions.h"

namespace qx::functions {
namespace {

using Collector = Result<std::vector<double>, ErrorCode> (*)(std::span<const Expr>, EvalContext&);

// Counts the cells of a reference argument passing `counts`, or gives none for another argument.
template <class F>
std::optional<Result<uint64_t, ErrorCode>> count_reference(const Expr& arg, EvalContext& ctx, F&& counts) {
  // A sheet span may yield several areas and a plain reference yields one; both go through the
  // same loop below.
  std::vector<ReferenceArea> areas;
  if (auto span = sheet_span_areas(arg, ctx)) {
    // The error goes inside a filled optional, so callers can tell a reference that failed from an
    // argument that is no reference.
    if (!*span) return Result<uint64_t, ErrorCode>(Err{span->error()});
    areas = std::move(**span);
  } else if (const auto area = eval::eval_reference(arg, ctx)) {
    areas.push_back(*area);
  } else {
    // Tells the caller to evaluate the argument as a value and apply its own rules for that.
    return std::nullopt;
  }
  uint64_t n = 0;
  for (const ReferenceArea& area : areas) {
    // Clipping keeps a whole-column reference from being walked to its end. COUNT and COUNTA lose
    // nothing by it, since their tests reject empty cells anyway.
    const auto cells = reference_to_array(clip_area(area, ctx), ctx);
    if (!cells) return Result<uint64_t, ErrorCode>(Err{cells.error()});
    for (const CellValue* c : *cells) n += counts(*c) ? 1 : 0;
  }
  return Result<uint64_t, ErrorCode>(n);
}

// AVERAGE and AVERAGEA differ only in the collector passed in, which decides what counts as a
// number.
CellResult average_with(std::span<const Expr> args, EvalContext& ctx, Collector collect) {
  const auto numbers = QX_TRY(collect(args, ctx));
  if (numbers.empty()) return Err{ErrorCode::Div0};
  // Negative zero is the neutral start for a sum: adding -0.0 to it keeps -0.0, where a start of
  // 0.0 would lose the sign.
  double sum = -0.0;
  for (const double x : numbers) sum += x;
  return number_result(sum / static_cast<double>(numbers.size()));
}

CellResult extreme_with(std::span<const Expr> args, EvalContext& ctx, Collector collect, bool largest) {
  const auto numbers = QX_TRY(collect(args, ctx));
  // No numbers gives 0, and must return here, or the infinite starting value below would become
  // the result.
  if (numbers.empty()) return CellValue::number(0);
  double best = largest ? -HUGE_VAL : HUGE_VAL;
  for (const double x : numbers) best = largest ? std::max(best, x) : std::min(best, x);
  return number_result(best);
}

}  // namespace

CellResult count(std::span<const Expr> args, EvalContext& ctx) {
  uint64_t total = 0;
  for (const Expr& arg : args) {
    if (const auto n = count_reference(arg, ctx, [](const CellValue& c) { return c.is_number(); })) {
      total += QX_TRY(*n);
      continue;
    }
    const Value v = eval::eval_value(arg, ctx);
    if (v.is_array()) {
      for (const CellValue& c : v.array().cells) total += c.is_number() ? 1 : 0;
    } else if (v.is_scalar()) {
      const CellValue& s = v.scalar();
      // A value written straight into the call is judged more loosely than a cell:
      // COUNT(TRUE,"5","x") is 2, while the same values in a range or array count only if they are
      // true numbers.
      total += s.is_number() || s.is_bool() || (s.is_text() && eval::text_to_number(s.as_text())) ? 1 : 0;
    }
  }
  return CellValue::number(static_cast<double>(total));
}

CellResult counta(std::span<const Expr> args, EvalContext& ctx) {
  uint64_t total = 0;
  for (const Expr& arg : args) {
    // Anything but an empty cell counts, including errors and empty text.
    if (const auto n = count_reference(arg, ctx, [](const CellValue& c) { return !c.is_empty(); })) {
      total += QX_TRY(*n);
      continue;
    }
    // Evaluated as a single value, so an argument that is no reference adds at most one.
    total += eval::eval_scalar(arg, ctx).is_empty() ? 0 : 1;
  }
  return CellValue::number(static_cast<double>(total));
}

CellResult countblank(std::span<const Expr> args, EvalContext& ctx) {
  const auto area = eval::eval_reference(args[0], ctx);
  if (!area) return Err{ErrorCode::Value};
  const auto cells = QX_TRY(reference_to_array(clip_area(*area, ctx), ctx));
  uint64_t blank = 0;
  // Empty text, such as a formula's "", is blank here although COUNTA counts it.
  for (const CellValue* c : cells) blank += c->is_empty() || (c->is_text() && c->as_text().empty()) ? 1 : 0;
  // Cells cut off by clipping are added back as blank, using the size of the unclipped area. For
  // ten rows clipped to four cells with one blank among them, the result is 1 + (10 - 4) = 7.
  blank += area->rows * area->cols - cells.size();
  return CellValue::number(static_cast<double>(blank));
}

CellResult average(std::span<const Expr> args, EvalContext& ctx) {
  return average_with(args, ctx, collect_aggregate_numbers);
}
CellResult averagea(std::span<const Expr> args, EvalContext& ctx) { return average_with(args, ctx, collect_numbers_a); }
CellResult min(std::span<const Expr> args, EvalContext& ctx) {
  return extreme_with(args, ctx, collect_aggregate_numbers, false);
}
CellResult max(std::span<const Expr> args, EvalContext& ctx) {
  return extreme_with(args, ctx, collect_aggregate_numbers, true);
}
CellResult mina(std::span<const Expr> args, EvalContext& ctx) {
  return extreme_with(args, ctx, collect_numbers_a, false);
}
CellResult maxa(std::span<const Expr> args, EvalContext& ctx) {
  return extreme_with(args, ctx, collect_numbers_a, true);
}

CellResult median(std::span<const Expr> args, EvalContext& ctx) {
  // Not const, because median_of sorts the list in place.
  auto numbers = QX_TRY(collect_aggregate_numbers(args, ctx));
  return median_of(numbers);
}

CellValue median_of(std::vector<double>& values) {
  const size_t n = values.size();
  // This return also protects the `n / 2 - 1` below, which would wrap around for an empty list.
  if (n == 0) return CellValue::error(ErrorCode::Num);
  sort_total_order(values);
  // Five values use index 2. Four use indexes 1 and 2, so 1, 3, 5, 10 gives (3 + 5) * 0.5 = 4.
  return number_result(n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5);
}

}  // namespace qx::functions

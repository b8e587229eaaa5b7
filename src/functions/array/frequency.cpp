// FREQUENCY: counts of the data in each bin, in the order the bins were given, and one more for
// the numbers above every bin.
#include <algorithm>
#include <numeric>
#include <vector>

#include "functions/array/array_args.h"
#include "functions/array/regression.h"

namespace qx::array {
namespace {

// The Number cells in order; the first Error cell is the result; numeric texts are not read.
Result<std::vector<double>, ErrorCode> collect_numbers(const Array& a) {
  std::vector<double> out;
  for (const CellValue& c : a.cells) {
    if (c.is_error()) return Err{c.as_error()};
    if (c.is_number()) out.push_back(c.as_number());
  }
  return out;
}

Result<std::vector<double>, ErrorCode> numbers_arg(std::span<const Expr> args, EvalContext& ctx, size_t i) {
  const auto a = array_arg(args, ctx, i);
  if (!a) return Err{a.error()};
  return collect_numbers(*a);
}

}  // namespace

void form_frequency(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  auto fail = [&out](ErrorCode e) { out = Value(CellValue::error(e)); };
  if (args.size() != 2) return fail(ErrorCode::Value);
  const auto data = numbers_arg(args, ctx, 0);
  if (!data) return fail(data.error());
  const auto bins = numbers_arg(args, ctx, 1);
  if (!bins) return fail(bins.error());
  const size_t m = bins->size();
  if (auto c = charge_cells(ctx, m + 1, 1); !c) return fail(c.error());

  // Equal bins keep their given order, so the first of them takes the values.
  std::vector<size_t> order(m);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return (*bins)[a] < (*bins)[b]; });
  std::vector<double> sorted(m);
  for (size_t r = 0; r < m; ++r) sorted[r] = (*bins)[order[r]];
  std::vector<double> counts(m + 1, 0.0);
  for (const double x : *data) counts[std::lower_bound(sorted.begin(), sorted.end(), x) - sorted.begin()] += 1;

  std::vector<CellValue> cells(m + 1);
  for (size_t r = 0; r < m; ++r) cells[order[r]] = CellValue::number(counts[r]);
  cells[m] = CellValue::number(counts[m]);
  out = eval::build_array_value(m + 1, 1, std::move(cells));
}

}  // namespace qx::array

// Line selection: CHOOSECOLS, CHOOSEROWS, TAKE and DROP, over the shared `select_lines`.
#include "functions/array/array_lines.h"

#include <cmath>
#include <numeric>

#include "functions/array/array_args.h"
#include "functions/array/array_forms.h"

namespace qx::array {
namespace {

using Out = Result<Value, ErrorCode>;

// Gathers the positions from every index argument, in argument order and row-major within each,
// then copies all lines in one call. Duplicates are kept, so indexes 2, 2 repeat the second line.
Out choose_lines(std::span<const Expr> args, EvalContext& ctx, bool by_rows) {
  if (args.size() < 2) return Err{ErrorCode::Value};
  const Array source = QX_TRY(array_arg(args, ctx, 0));
  const double n = static_cast<double>(by_rows ? source.rows : source.cols);
  std::vector<uint64_t> positions;
  for (size_t i = 1; i < args.size(); ++i) {
    const Array indexes = QX_TRY(array_arg(args, ctx, i));
    for (const CellValue& cell : indexes.cells) {
      const double k = std::trunc(QX_TRY(eval::value_to_number(cell)));
      // Negative indexes count from the end. With n = 5, index 2 gives position 1, -1 gives 4, and
      // 0 gives -1, which the next test refuses.
      const double at = k < 0 ? n + k : k - 1;
      // Written as a negated range so that a NaN, which fails every comparison, is refused before
      // the cast to unsigned.
      if (!(at >= 0 && at < n)) return Err{ErrorCode::Value};
      positions.push_back(static_cast<uint64_t>(at));
    }
  }
  return select_lines(ctx, source, positions, by_rows);
}

// A 0-based range with its end excluded; start equal to end means that no line is kept.
struct Span {
  uint64_t start = 0;
  uint64_t end = 0;
};

// The lines TAKE or DROP keeps of n for a count (none: all of them).
Result<Span, ErrorCode> take_drop_span(const std::optional<CellValue>& count, uint64_t n, bool drop) {
  if (!count) return Span{0, n};
  const double t = std::trunc(QX_TRY(eval::value_to_number(*count)));
  // A count beyond n takes everything or drops everything. Settling this first also keeps n - k
  // below from wrapping under zero.
  if (std::fabs(t) > static_cast<double>(n)) return drop ? Span{0, 0} : Span{0, n};
  const uint64_t k = static_cast<uint64_t>(std::fabs(t));
  // Of 5 lines, TAKE 2 keeps 0 to 2 and TAKE -2 keeps 3 to 5, ends excluded.
  if (!drop) return t < 0 ? Span{n - k, n} : Span{0, k};
  // DROP mirrors TAKE: of 5 lines, a count of 2 keeps 2 to 5 and -2 keeps 0 to 3.
  return t < 0 ? Span{0, n - k} : Span{k, n};
}

// The rows or columns argument of TAKE and DROP, Empty counting as omitted.
Result<Span, ErrorCode> count_span(std::span<const Expr> args, EvalContext& ctx, size_t i, uint64_t n, bool drop) {
  std::optional<CellValue> count;
  if (i < args.size()) {
    CellValue v = eval::eval_value(args[i], ctx).into_scalar();
    if (!v.is_empty()) count = std::move(v);
  }
  return take_drop_span(count, n, drop);
}

Out take_or_drop(std::span<const Expr> args, EvalContext& ctx, bool drop) {
  if (args.size() < 2 || args.size() > 3) return Err{ErrorCode::Value};
  const Array source = QX_TRY(array_arg(args, ctx, 0));
  const Span rows = QX_TRY(count_span(args, ctx, 1, source.rows, drop));
  const Span cols = QX_TRY(count_span(args, ctx, 2, source.cols, drop));
  // Tested before h and w are computed, so neither size can be zero.
  if (rows.start >= rows.end || cols.start >= cols.end) return Err{ErrorCode::Value};
  const uint64_t h = rows.end - rows.start, w = cols.end - cols.start;
  // Charges the kept block only, not the source: taking 2 rows of a 1000 x 3 array charges 6
  // cells.
  ChargedCells cells = QX_TRY(alloc_cells(ctx, h, w));
  for (uint64_t r = rows.start; r < rows.end; ++r)
    for (uint64_t c = cols.start; c < cols.end; ++c) QX_CHECK(cells.push(source.cells[r * source.cols + c]));
  return std::move(cells).finish(h, w);
}

}  // namespace

// Builds the result in row-major order for both orientations; only the source offset changes. In a
// source of 4 columns, row position 2 and c = 1 read cell 2 * 4 + 1 = 9. Positions are not checked
// here, so a caller must have bounded them.
Value select_lines(EvalContext& ctx, const Array& source, std::span<const uint64_t> positions, bool by_rows) {
  const uint64_t rows = by_rows ? positions.size() : source.rows;
  const uint64_t cols = by_rows ? source.cols : positions.size();
  return form_value([&]() -> Out {
    ChargedCells cells = QX_TRY(alloc_cells(ctx, rows, cols));
    for (uint64_t r = 0; r < rows; ++r)
      for (uint64_t c = 0; c < cols; ++c)
        QX_CHECK(cells.push(source.cells[by_rows ? positions[r] * source.cols + c : r * source.cols + positions[c]]));
    return std::move(cells).finish(rows, cols);
  }());
}

std::vector<uint64_t> index_list(uint64_t n) {
  std::vector<uint64_t> order(n);
  std::iota(order.begin(), order.end(), uint64_t{0});
  return order;
}

void form_choosecols(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  out = form_value(choose_lines(args, ctx, false));
}
void form_chooserows(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  out = form_value(choose_lines(args, ctx, true));
}
void form_take(Value& out, std::span<const Expr> args, EvalContext& ctx) { out = form_value(take_or_drop(args, ctx, false)); }
void form_drop(Value& out, std::span<const Expr> args, EvalContext& ctx) { out = form_value(take_or_drop(args, ctx, true)); }

}  // namespace qx::array

// MAP, REDUCE, SCAN, MAKEARRAY, BYROW and BYCOL: the forms that apply a lambda.
#include <algorithm>
#include <limits>

#include "calc/eval/lambda.h"
#include "functions/array/array_args.h"
#include "functions/array/array_lines.h"

namespace qx::eval {
namespace {

// Clamps instead of wrapping: 2^32 cast directly would become 0 and name a real row or column.
uint32_t coordinate(uint64_t x) {
  return static_cast<uint32_t>(std::min<uint64_t>(x, std::numeric_limits<uint32_t>::max()));
}

// The lambda argument: an error scalar is passed on, anything but a lambda is #VALUE!.
Result<std::shared_ptr<const Lambda>, ErrorCode> lambda_arg(const Expr& e, EvalContext& ctx) {
  Value v = eval_value(e, ctx);
  if (v.is_lambda()) return v.lambda();
  if (v.is_scalar() && v.scalar().is_error()) return Err{v.scalar().as_error()};
  return Err{ErrorCode::Value};
}

// Where the argument lies on the sheet being evaluated, cut to the used part; none elsewhere.
std::optional<ReferenceArea> source_area(const Expr& e, EvalContext& ctx) {
  const auto area = eval_reference(e, ctx);
  if (!area || area->sheet != ctx.sheet) return std::nullopt;
  return clip_area(*area, ctx);
}

// Keeps the area only if its clipped size equals the given one. In a 2x3 MAP, a 1x3 argument gets
// no reference, because row 1 would lie outside its area.
std::optional<ReferenceArea> sized_area(const Expr& e, EvalContext& ctx, uint64_t rows, uint64_t cols) {
  auto area = source_area(e, ctx);
  if (area && (area->rows != rows || area->cols != cols)) area.reset();
  return area;
}

// The offsets count from the area's first cell, so row 2 of an area starting at row 4 is row 6.
// The reference carries no sheet, which is right only because source_area refuses areas on other
// sheets.
Expr cell_expr(const ReferenceArea& a, uint64_t row, uint64_t col) {
  return Expr(expr::Ref{std::nullopt, CellRef{coordinate(a.first.row + row), coordinate(a.first.col + col)}});
}

// After each step: a limited evaluation ends the form.
Result<void, ErrorCode> limited_check(EvalContext& ctx) {
  if (!ctx.limited()) return {};
  ctx.note_limit_hit();
  return Err{ErrorCode::Num};
}

using Out = Result<Value, ErrorCode>;

// Applies the lambda, its result collapsed to one cell and appended.
Result<void, ErrorCode> push_application(array::ChargedCells& cells, const Lambda& lambda, std::vector<LambdaArg> call,
                                         EvalContext& ctx) {
  return cells.push(apply_lambda(lambda, std::move(call), ctx).into_scalar());
}

// The result takes the largest row count and the largest column count among the arrays, so a 3x1
// and a 1x2 array give 3x2. An argument that is a single error ends the form, while errors inside
// a larger array reach the lambda cell by cell.
Out map(std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() < 2) return Err{ErrorCode::Value};
  // Evaluated before the arrays, so a bad lambda argument decides the error even when an array is
  // an error too.
  const auto lambda = QX_TRY(lambda_arg(args.back(), ctx));
  const std::span<const Expr> arrays = args.first(args.size() - 1);
  std::vector<Value> values;
  values.reserve(arrays.size());
  uint64_t rows = 1, cols = 1;
  for (const Expr& a : arrays) {
    values.push_back(eval_value(a, ctx));
    const Value& v = values.back();
    if (v.is_scalar() && v.scalar().is_error()) return Err{v.scalar().as_error()};
    rows = std::max(rows, v.rows());
    cols = std::max(cols, v.cols());
  }
  std::vector<std::optional<ReferenceArea>> areas;
  areas.reserve(arrays.size());
  // This needs a second pass, since the final size is known only once every array has been
  // evaluated.
  for (const Expr& a : arrays) areas.push_back(sized_area(a, ctx, rows, cols));
  array::ChargedCells cells = QX_TRY(array::alloc_cells(ctx, rows, cols));
  // Row by row, one push per cell, to give finish the rows * cols cells it is told of.
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < cols; ++c) {
      std::vector<LambdaArg> call;
      call.reserve(values.size());
      for (size_t i = 0; i < values.size(); ++i) {
        call.push_back(LambdaArg{Value(values[i].broadcast_get(r, c)), std::nullopt});
        if (areas[i]) call.back().reference = cell_expr(*areas[i], r, c);
      }
      QX_CHECK(push_application(cells, *lambda, std::move(call), ctx));
      QX_CHECK(limited_check(ctx));
    }
  return std::move(cells).finish(rows, cols);
}

// REDUCE, or SCAN when `scan`: the accumulator through every cell of the array in row-major order.
Out fold(std::span<const Expr> args, EvalContext& ctx, bool scan) {
  if (args.size() != 3) return Err{ErrorCode::Value};
  Value acc = eval_value(args[0], ctx);
  const Array array = QX_TRY(array::array_arg(args, ctx, 1));
  const auto lambda = QX_TRY(lambda_arg(args[2], ctx));
  // SCAN passes its lambda plain values; only REDUCE attaches the cell an element came from.
  const auto area = scan ? std::nullopt : sized_area(args[1], ctx, array.rows, array.cols);
  std::optional<array::ChargedCells> cells;
  if (scan) cells = QX_TRY(array::alloc_cells(ctx, array.rows, array.cols));
  for (uint64_t k = 0; k < array.cells.size(); ++k) {
    std::vector<LambdaArg> call;
    call.reserve(2);
    // The accumulator is moved out here and is not read again until the application assigns it
    // anew.
    call.push_back(LambdaArg{std::move(acc), std::nullopt});
    call.push_back(LambdaArg{Value(array.cells[k]), std::nullopt});
    // Turns the running index back into a position: with 3 columns, k = 4 is row 1, column 1.
    if (area) call.back().reference = cell_expr(*area, k / array.cols, k % array.cols);
    acc = apply_lambda(*lambda, std::move(call), ctx);
    if (scan) {
      // Only the accumulator's value at (0, 0) is stored, but the whole accumulator goes on to the
      // next step.
      QX_CHECK(cells->push(acc.broadcast_get(0, 0)));
    } else if (acc.is_scalar() && acc.scalar().is_error()) {
      // REDUCE stops at the first single error. SCAN has no such exit: it stores the error and
      // hands it to the next application.
      return acc;
    }
    QX_CHECK(limited_check(ctx));
  }
  if (scan) return std::move(*cells).finish(array.rows, array.cols);
  // Not collapsed to one cell, so REDUCE may return an array. With no cells to visit, this is the
  // initial value.
  return acc;
}

Out makearray(std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 3) return Err{ErrorCode::Value};
  const uint64_t rows = QX_TRY(array::count_arg(args, ctx, 0, 1));
  const uint64_t cols = QX_TRY(array::count_arg(args, ctx, 1, 1));
  const auto lambda = QX_TRY(lambda_arg(args[2], ctx));
  array::ChargedCells cells = QX_TRY(array::alloc_cells(ctx, rows, cols));
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < cols; ++c) {
      std::vector<LambdaArg> call;
      call.reserve(2);
      // The lambda receives positions counted from 1, so the first cell is computed from (1, 1).
      call.push_back(LambdaArg{Value(CellValue::number(static_cast<double>(r + 1))), std::nullopt});
      call.push_back(LambdaArg{Value(CellValue::number(static_cast<double>(c + 1))), std::nullopt});
      QX_CHECK(push_application(cells, *lambda, std::move(call), ctx));
      QX_CHECK(limited_check(ctx));
    }
  return std::move(cells).finish(rows, cols);
}

// Hands the lambda one whole row or column at a time and keeps one cell per line, so a 3x4 array
// gives 3x1 by rows and 1x4 by columns.
Out lines(std::span<const Expr> args, EvalContext& ctx, bool by_rows) {
  if (args.size() != 2) return Err{ErrorCode::Value};
  const Array array = QX_TRY(array::array_arg(args, ctx, 0));
  const auto lambda = QX_TRY(lambda_arg(args[1], ctx));
  const auto area = source_area(args[0], ctx);
  const uint64_t n = by_rows ? array.rows : array.cols;
  array::ChargedCells cells = QX_TRY(by_rows ? array::alloc_cells(ctx, n, 1) : array::alloc_cells(ctx, 1, n));
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t position[] = {i};
    std::vector<LambdaArg> call;
    call.push_back(LambdaArg{array::select_lines(ctx, array, position, by_rows), std::nullopt});
    // Selecting the line also works through ctx, so the limit is tested before the lambda is
    // applied as well as after.
    QX_CHECK(limited_check(ctx));
    if (area) {
      // For a 3x4 area starting at row 2, column 1, i = 1 gives (3, 1) to (3, 4) by rows and (2,
      // 2) to (4, 2) by columns. Both corners are inclusive, hence the - 1 below.
      const CellRef first = by_rows ? CellRef{coordinate(area->first.row + i), area->first.col}
                                    : CellRef{area->first.row, coordinate(area->first.col + i)};
      const CellRef last{coordinate(by_rows ? first.row : area->first.row + area->rows - 1),
                         coordinate(by_rows ? area->first.col + area->cols - 1 : first.col)};
      call.back().reference = Expr(expr::Range{std::nullopt, CellRange{first, last}});
    }
    QX_CHECK(push_application(cells, *lambda, std::move(call), ctx));
    QX_CHECK(limited_check(ctx));
  }
  return by_rows ? std::move(cells).finish(n, 1) : std::move(cells).finish(1, n);
}

}  // namespace

void form_map(Value& out, std::span<const Expr> args, EvalContext& ctx) { out = array::form_value(map(args, ctx)); }
void form_reduce(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  out = array::form_value(fold(args, ctx, false));
}
void form_scan(Value& out, std::span<const Expr> args, EvalContext& ctx) { out = array::form_value(fold(args, ctx, true)); }
void form_makearray(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  out = array::form_value(makearray(args, ctx));
}
// BYROW and BYCOL differ only in this flag, which picks the axis that is sliced and the direction
// of the result.
void apply_lambda_to_lines(Value& out, std::span<const Expr> args, EvalContext& ctx, bool by_rows) {
  out = array::form_value(lines(args, ctx, by_rows));
}
void form_byrow(Value& out, std::span<const Expr> args, EvalContext& ctx) { apply_lambda_to_lines(out, args, ctx, true); }
void form_bycol(Value& out, std::span<const Expr> args, EvalContext& ctx) { apply_lambda_to_lines(out, args, ctx, false); }

}  // namespace qx::eval

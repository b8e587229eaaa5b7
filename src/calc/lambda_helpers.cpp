// MAP, REDUCE, SCAN, MAKEARRAY, BYROW and BYCOL: the forms that apply a lambda.
#include <algorithm>
#include <limits>

#include "calc/lambda.h"
#include "functions/array_args.h"
#include "functions/array_lines.h"

namespace qx::eval {
namespace {

CellValue error(ErrorCode e) { return CellValue::error(e); }

// Saturates instead of wrapping: 4294967296 becomes 4294967295, so an oversized position cannot
// turn into a small one that looks valid.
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
  // The references built from this area name no sheet, so an area on another sheet would point at
  // the wrong cells. Such an argument yields nothing here and the lambda gets its values alone.
  if (!area || area->sheet != ctx.sheet) return std::nullopt;
  return clip_area(*area, ctx);
}

// Keeps the area only when its clipped size equals the wanted one, so that an offset into the
// values is the same offset on the sheet. A one-cell argument stretched over a 3 by 2 result has a
// 1 by 1 area and is dropped.
std::optional<ReferenceArea> sized_area(const Expr& e, EvalContext& ctx, uint64_t rows, uint64_t cols) {
  auto area = source_area(e, ctx);
  if (area && (area->rows != rows || area->cols != cols)) area.reset();
  return area;
}

// Offsets are 0-based from the area's first cell: with first row 4, offset 2 gives row 6.
Expr cell_expr(const ReferenceArea& a, uint64_t row, uint64_t col) {
  return Expr(expr::Ref{std::nullopt, CellRef{coordinate(a.first.row + row), coordinate(a.first.col + col)}});
}

// After each step: a limited evaluation ends the form.
bool stop_if_limited(Value& out, EvalContext& ctx) {
  // Callers return at once on true, because out then holds #NUM! and the partly filled result is
  // abandoned.
  if (!ctx.limited()) return false;
  ctx.note_limit_hit();
  out = Value(error(ErrorCode::Num));
  return true;
}

// A side of MAKEARRAY: 1 to 1,048,576, truncated.
Result<uint64_t, ErrorCode> side_arg(std::span<const Expr> args, EvalContext& ctx, size_t i) {
  const auto x = array::number_arg_or(args, ctx, i, 1);
  if (!x) return Err{x.error()};
  // The range is tested before truncation, so 0.5 is refused while 1.9 becomes 1. The upper test
  // also keeps huge values away from the cast.
  if (*x > static_cast<double>(kMaxArrayCells) || *x < 1) return Err{ErrorCode::Value};
  return static_cast<uint64_t>(*x);
}

}  // namespace

// The lambda is resolved first, then the arrays from left to right. The result takes the largest
// row count and the largest column count among them, so a 3 by 1 and a 1 by 2 array make a 3 by 2
// result and six calls.
void form_map(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() < 2) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  const auto lambda = lambda_arg(args.back(), ctx);
  if (!lambda) {
    out = Value(error(lambda.error()));
    return;
  }
  const std::span<const Expr> arrays = args.first(args.size() - 1);
  std::vector<Value> values;
  values.reserve(arrays.size());
  uint64_t rows = 1, cols = 1;
  for (const Expr& a : arrays) {
    values.push_back(eval_value(a, ctx));
    const Value& v = values.back();
    // Only an argument that is itself an error ends the form; an error inside an array reaches the
    // lambda as that cell's value.
    if (v.is_scalar() && v.scalar().is_error()) {
      out = Value(v.scalar());
      return;
    }
    rows = std::max(rows, v.rows());
    cols = std::max(cols, v.cols());
  }
  std::vector<std::optional<ReferenceArea>> areas;
  areas.reserve(arrays.size());
  // This needs a second pass because the final size is known only after the last array has been
  // evaluated.
  for (const Expr& a : arrays) areas.push_back(sized_area(a, ctx, rows, cols));
  auto cells = array::alloc_cells(ctx, rows, cols);
  if (!cells) {
    out = Value(error(cells.error()));
    return;
  }
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < cols; ++c) {
      std::vector<LambdaArg> call;
      call.reserve(values.size());
      for (size_t i = 0; i < values.size(); ++i) {
        call.push_back(LambdaArg{Value(values[i].broadcast_get(r, c)), std::nullopt});
        if (areas[i]) call.back().reference = cell_expr(*areas[i], r, c);
      }
      // Results are cut to one scalar and pushed row by row. An error returned by the lambda is
      // stored as a cell and the remaining cells are still computed.
      if (!cells->push(apply_lambda(**lambda, std::move(call), ctx).into_scalar())) {
        out = Value(error(ErrorCode::Num));
        return;
      }
      if (stop_if_limited(out, ctx)) return;
    }
  }
  out = std::move(*cells).finish(rows, cols);
}

// Folds the array from its first cell to its last. The accumulator stays a whole Value between
// calls, so it may itself be an array.
void form_reduce(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 3) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  Value acc = eval_value(args[0], ctx);
  const auto array = array::array_arg(args, ctx, 1);
  if (!array) {
    out = Value(error(array.error()));
    return;
  }
  const auto lambda = lambda_arg(args[2], ctx);
  if (!lambda) {
    out = Value(error(lambda.error()));
    return;
  }
  const auto area = sized_area(args[1], ctx, array->rows, array->cols);
  for (uint64_t k = 0; k < array->cells.size(); ++k) {
    std::vector<LambdaArg> call;
    call.reserve(2);
    // acc is moved from here until the call below assigns it again, so nothing in between may read
    // it.
    call.push_back(LambdaArg{std::move(acc), std::nullopt});
    call.push_back(LambdaArg{Value(array->cells[k]), std::nullopt});
    // k counts cells row by row: in a 2 by 3 array, k = 4 is row 1, column 1, both 0-based.
    if (area) call.back().reference = cell_expr(*area, k / array->cols, k % array->cols);
    acc = apply_lambda(**lambda, std::move(call), ctx);
    // An error ends the fold at once, unlike in the other forms here, where it becomes a cell of
    // the result.
    if (acc.is_scalar() && acc.scalar().is_error()) {
      out = std::move(acc);
      return;
    }
    if (stop_if_limited(out, ctx)) return;
  }
  out = std::move(acc);
}

// Keeps the outcome of each step: starting from 0 and adding, {1,2,3} gives {1,3,6}. The initial
// value is not stored, and an error is carried on as the next accumulator.
void form_scan(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 3) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  Value acc = eval_value(args[0], ctx);
  const auto array = array::array_arg(args, ctx, 1);
  if (!array) {
    out = Value(error(array.error()));
    return;
  }
  const auto lambda = lambda_arg(args[2], ctx);
  if (!lambda) {
    out = Value(error(lambda.error()));
    return;
  }
  auto cells = array::alloc_cells(ctx, array->rows, array->cols);
  if (!cells) {
    out = Value(error(cells.error()));
    return;
  }
  for (const CellValue& cell : array->cells) {
    std::vector<LambdaArg> call;
    call.reserve(2);
    call.push_back(LambdaArg{std::move(acc), std::nullopt});
    call.push_back(LambdaArg{Value(cell), std::nullopt});
    acc = apply_lambda(**lambda, std::move(call), ctx);
    // Only the top-left cell of the accumulator is stored, while the whole value goes to the next
    // call.
    if (!cells->push(acc.broadcast_get(0, 0))) {
      out = Value(error(ErrorCode::Num));
      return;
    }
    if (stop_if_limited(out, ctx)) return;
  }
  out = std::move(*cells).finish(array->rows, array->cols);
}

void form_makearray(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 3) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  const auto rows = side_arg(args, ctx, 0);
  if (!rows) {
    out = Value(error(rows.error()));
    return;
  }
  const auto cols = side_arg(args, ctx, 1);
  if (!cols) {
    out = Value(error(cols.error()));
    return;
  }
  const auto lambda = lambda_arg(args[2], ctx);
  if (!lambda) {
    out = Value(error(lambda.error()));
    return;
  }
  // side_arg bounds each side on its own, so the product is left to alloc_cells, whose error is
  // returned before the first call.
  auto cells = array::alloc_cells(ctx, *rows, *cols);
  if (!cells) {
    out = Value(error(cells.error()));
    return;
  }
  for (uint64_t r = 0; r < *rows; ++r) {
    for (uint64_t c = 0; c < *cols; ++c) {
      std::vector<LambdaArg> call;
      call.reserve(2);
      // The lambda sees 1-based positions: the first call gets 1 and 1.
      call.push_back(LambdaArg{Value(CellValue::number(static_cast<double>(r + 1))), std::nullopt});
      call.push_back(LambdaArg{Value(CellValue::number(static_cast<double>(c + 1))), std::nullopt});
      if (!cells->push(apply_lambda(**lambda, std::move(call), ctx).into_scalar())) {
        out = Value(error(ErrorCode::Num));
        return;
      }
      if (stop_if_limited(out, ctx)) return;
    }
  }
  out = std::move(*cells).finish(*rows, *cols);
}

void apply_lambda_to_lines(Value& out, std::span<const Expr> args, EvalContext& ctx, bool by_rows) {
  if (args.size() != 2) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  const auto array = array::array_arg(args, ctx, 0);
  if (!array) {
    out = Value(error(array.error()));
    return;
  }
  const auto lambda = lambda_arg(args[1], ctx);
  if (!lambda) {
    out = Value(error(lambda.error()));
    return;
  }
  const auto area = source_area(args[0], ctx);
  const uint64_t lines = by_rows ? array->rows : array->cols;
  // One result per line: rows give a single column, columns give a single row.
  auto cells = by_rows ? array::alloc_cells(ctx, lines, 1) : array::alloc_cells(ctx, 1, lines);
  if (!cells) {
    out = Value(error(cells.error()));
    return;
  }
  for (uint64_t i = 0; i < lines; ++i) {
    const uint64_t position[] = {i};
    Value line = array::select_lines(ctx, *array, position, by_rows);
    // Building the line also works on the context, so the limit is tested before the lambda is
    // called as well as after.
    if (stop_if_limited(out, ctx)) return;
    std::vector<LambdaArg> call;
    call.push_back(LambdaArg{std::move(line), std::nullopt});
    if (area) {
      // For the area B2:D5 taken by rows, i = 2 gives B4:D4: the row is first.row + 2 at both
      // ends, and the columns run over the area's full width.
      const CellRef first = by_rows ? CellRef{coordinate(area->first.row + i), area->first.col}
                                    : CellRef{area->first.row, coordinate(area->first.col + i)};
      const CellRef last{coordinate(by_rows ? first.row : area->first.row + area->rows - 1),
                         coordinate(by_rows ? area->first.col + area->cols - 1 : first.col)};
      call.back().reference = Expr(expr::Range{std::nullopt, CellRange{first, last}});
    }
    if (!cells->push(apply_lambda(**lambda, std::move(call), ctx).into_scalar())) {
      out = Value(error(ErrorCode::Num));
      return;
    }
    if (stop_if_limited(out, ctx)) return;
  }
  out = by_rows ? std::move(*cells).finish(lines, 1) : std::move(*cells).finish(1, lines);
}

void form_byrow(Value& out, std::span<const Expr> args, EvalContext& ctx) { apply_lambda_to_lines(out, args, ctx, true); }

void form_bycol(Value& out, std::span<const Expr> args, EvalContext& ctx) { apply_lambda_to_lines(out, args, ctx, false); }

}  // namespace qx::eval

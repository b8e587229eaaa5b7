// Reshaping and building arrays: TOCOL, TOROW, WRAPCOLS, WRAPROWS, TRANSPOSE, SEQUENCE, EXPAND,
// HSTACK, VSTACK, and the array forms of ROW, COLUMN, ROWS and COLUMNS.
#include <cmath>
#include <vector>

#include "functions/array_args.h"
#include "functions/array_forms.h"
#include "functions/args.h"

namespace qx::array {
namespace {

// A double, so that arguments can be compared with the limit before they are cast to an integer.
constexpr double kMaxSide = static_cast<double>(kMaxArrayCells);

CellValue error(ErrorCode e) { return CellValue::error(e); }

// A count read by `number_arg_or`, refused outside 1..1,048,576 before it is truncated.
Result<uint64_t, ErrorCode> count_arg(std::span<const Expr> args, EvalContext& ctx, size_t i, double fallback) {
  const auto x = number_arg_or(args, ctx, i, fallback);
  if (!x) return Err{x.error()};
  // The check comes before the cast because converting a double outside the range of uint64_t is
  // undefined. It also makes 0.9 an error instead of 0, while 2.7 becomes 2. The fallback goes
  // through the same check.
  if (*x > kMaxSide || *x < 1) return Err{ErrorCode::Value};
  return static_cast<uint64_t>(*x);
}

// Makes one pass to count the kept cells and a second to push them, since the size must be known
// at allocation. Both passes use the same `kept` test, so the count and the pushes agree.
void to_line(Value& out, std::span<const Expr> args, EvalContext& ctx, bool to_row) {
  if (args.empty() || args.size() > 3) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  const auto source = array_arg(args, ctx, 0);
  if (!source) {
    out = Value(error(source.error()));
    return;
  }
  const auto ignore_number = number_arg_or(args, ctx, 1, 0);
  if (!ignore_number) {
    out = Value(error(ignore_number.error()));
    return;
  }
  // Truncated before the range check, so 3.9 counts as 3 and -0.5 as 0.
  const double ignore = std::trunc(*ignore_number);
  if (ignore < 0 || ignore > 3) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  const auto by_column = bool_arg_or(args, ctx, 2, false);
  if (!by_column) {
    out = Value(error(by_column.error()));
    return;
  }
  // Mode 1 skips blanks, 2 skips errors and 3 skips both. Only Empty cells are blank here: an
  // empty text is kept.
  const bool skip_blank = ignore == 1 || ignore == 3, skip_error = ignore == 2 || ignore == 3;
  auto kept = [&](const CellValue& v) { return !(skip_blank && v.is_empty()) && !(skip_error && v.is_error()); };
  const uint64_t rows = source->rows, cols = source->cols;
  // Maps the i-th step of the scan to a cell. By column in a source of 2 rows and 3 columns, step
  // 3 is row 3 % 2 = 1 and column 3 / 2 = 1, so cell 1 * 3 + 1 = 4.
  auto at = [&](uint64_t i) -> const CellValue& {
    return *by_column ? source->cells[(i % rows) * cols + i / rows] : source->cells[i];
  };
  uint64_t count = 0;
  // Counting in storage order is enough, as the scan direction changes the order of the kept cells
  // but not their number.
  for (const CellValue& v : source->cells) count += kept(v);
  if (count == 0) {
    out = Value(error(ErrorCode::NA));
    return;
  }
  auto cells = alloc_cells(ctx, count, 1);
  if (!cells) {
    out = Value(error(cells.error()));
    return;
  }
  for (uint64_t i = 0; i < source->cells.size(); ++i)
    if (kept(at(i)) && !cells->push(at(i))) {
      out = Value(error(ErrorCode::Num));
      return;
    }
  // The cells are the same for both forms, and only the shape given at the end differs.
  out = to_row ? std::move(*cells).finish(1, count) : std::move(*cells).finish(count, 1);
}

// Cuts a single line into groups of `d` cells, which become the rows of WRAPROWS or the columns of
// WRAPCOLS, and pads the last group.
void wrap_lines(Value& out, std::span<const Expr> args, EvalContext& ctx, bool by_rows) {
  if (args.size() < 2 || args.size() > 3) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  const auto source = array_arg(args, ctx, 0);
  if (!source) {
    out = Value(error(source.error()));
    return;
  }
  // Only a single row or column can be wrapped. Its cells then lie in line order whichever way it
  // runs, so the copy below can index them directly.
  if (source->rows >= 2 && source->cols >= 2) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  // The fallback 0 is below the least count allowed, so it gives #VALUE! instead of a default
  // width.
  const auto wrap = count_arg(args, ctx, 1, 0);
  if (!wrap) {
    out = Value(error(wrap.error()));
    return;
  }
  CellValue pad = error(ErrorCode::NA);
  if (args.size() == 3) {
    CellValue v = eval::eval_value(args[2], ctx).into_scalar();
    // An error as the pad is the whole result, even when the cells would fill the groups exactly
    // and no pad was needed.
    if (v.is_error()) {
      out = Value(std::move(v));
      return;
    }
    if (!v.is_empty()) pad = std::move(v);
  }
  // `g` is the number of groups, rounded up: 7 cells in groups of 3 give (7 + 2) / 3 = 3.
  // `count_arg` has made sure that `d` is at least 1, so the division is defined.
  const uint64_t n = source->cells.size(), d = *wrap, g = (n + d - 1) / d;
  auto cells = alloc_cells(ctx, d, g);
  if (!cells) {
    out = Value(error(cells.error()));
    return;
  }
  const uint64_t rows = by_rows ? g : d, cols = by_rows ? d : g;
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < cols; ++c) {
      // Output is pushed by rows, so WRAPCOLS has to jump between groups. With d = 3, row 1 of
      // column 2 is source cell 2 * 3 + 1 = 7, which for a source of 7 cells lies past the end and
      // takes the pad.
      const uint64_t s = by_rows ? r * d + c : c * d + r;
      if (!cells->push(s < n ? source->cells[s] : pad)) {
        out = Value(error(ErrorCode::Num));
        return;
      }
    }
  out = std::move(*cells).finish(rows, cols);
}

// A size argument of EXPAND: Empty keeps the array's own, else 1..1,048,576 truncated.
Result<uint64_t, ErrorCode> expand_side(std::span<const Expr> args, EvalContext& ctx, size_t i, uint64_t own) {
  // The array's own size is returned without the range check below, which applies only to sizes
  // that were given.
  if (i >= args.size()) return own;
  const CellValue v = eval::eval_value(args[i], ctx).into_scalar();
  if (v.is_empty()) return own;
  double x = 0;
  switch (v.kind()) {
    case CellValue::Kind::Error: return Err{v.as_error()};
    case CellValue::Kind::Number:
      if (!std::isfinite(v.as_number())) return Err{ErrorCode::Num};
      x = v.as_number();
      break;
    case CellValue::Kind::Text: {
      const auto t = eval::text_to_number(v.as_text());
      if (!t) return Err{ErrorCode::Value};
      x = *t;
      break;
    }
    // FALSE becomes 0 and is then refused by the range check, while TRUE asks for one line.
    case CellValue::Kind::Bool: x = v.as_bool() ? 1 : 0; break;
    case CellValue::Kind::Empty: break;
  }
  if (x > kMaxSide || x < 1) return Err{ErrorCode::Value};
  return static_cast<uint64_t>(x);
}

// The stacks' arguments as arrays: an error scalar ends the form, a lambda is #VALUE!.
Result<std::vector<Array>, ErrorCode> stack_args(std::span<const Expr> args, EvalContext& ctx) {
  std::vector<Array> out;
  out.reserve(args.size());
  for (const Expr& a : args) {
    Value v = eval::eval_value(a, ctx);
    if (v.is_lambda()) return Err{ErrorCode::Value};
    // Only a scalar error ends the form. An error inside an array argument is passed on as one of
    // its cells.
    if (v.is_scalar() && v.scalar().is_error()) return Err{v.scalar().as_error()};
    out.push_back(std::move(v).into_array());
  }
  return out;
}

// Lays the sources side by side when `across`, else one below another. The sizes are added along
// the stacking direction, the other side is the largest of the sources, and smaller sources are
// filled with #N/A.
void stack(Value& out, std::span<const Expr> args, EvalContext& ctx, bool across) {
  if (args.empty()) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  const auto sources = stack_args(args, ctx);
  if (!sources) {
    out = Value(error(sources.error()));
    return;
  }
  uint64_t rows = 0, cols = 0;
  for (const Array& a : *sources) {
    // These references choose the side that is summed and the side that is maximised. HSTACK of a
    // 2 by 1 and a 3 by 2 array gives 3 rows and 1 + 2 = 3 columns.
    uint64_t& total = across ? cols : rows;
    uint64_t& largest = across ? rows : cols;
    if (__builtin_add_overflow(total, across ? a.cols : a.rows, &total)) {
      out = Value(error(ErrorCode::Num));
      return;
    }
    largest = std::max(largest, across ? a.rows : a.cols);
  }
  auto cells = alloc_cells(ctx, rows, cols);
  if (!cells) {
    out = Value(error(cells.error()));
    return;
  }
  // The bounds test must come before the cell is read: an `r` or `c` past the end of a smaller
  // source has no cell of its own there, and could otherwise hit one of another row.
  auto push = [&](const Array& a, uint64_t r, uint64_t c) {
    return cells->push(r < a.rows && c < a.cols ? a.cells[r * a.cols + c] : error(ErrorCode::NA));
  };
  bool ok = true;
  if (across) {
    // Cells go in row by row, so each output row takes its part from every source in turn before
    // the next row starts.
    for (uint64_t r = 0; r < rows && ok; ++r)
      for (const Array& a : *sources)
        for (uint64_t c = 0; c < a.cols && ok; ++c) ok = bool(push(a, r, c));
  } else {
    // Here the sources follow each other whole, and `c` runs to the common width so that narrow
    // ones are padded on the right.
    for (const Array& a : *sources)
      for (uint64_t r = 0; r < a.rows && ok; ++r)
        for (uint64_t c = 0; c < cols && ok; ++c) ok = bool(push(a, r, c));
  }
  out = ok ? std::move(*cells).finish(rows, cols) : Value(error(ErrorCode::Num));
}

// Builds a line of numbers only for a reference that spans at least two rows (or columns) after
// clipping. Everything else, including a wrong number of arguments, is left to the scalar
// function.
void row_or_column_numbers(Value& out, std::span<const Expr> args, EvalContext& ctx, bool rows) {
  if (args.size() == 1) {
    if (const auto found = eval::eval_reference(args[0], ctx)) {
      const ReferenceArea area = eval::clip_area(*found, ctx);
      const uint64_t n = rows ? area.rows : area.cols;
      if (n >= 2) {
        auto cells = alloc_cells(ctx, n, 1);
        if (!cells) {
          out = Value(error(cells.error()));
          return;
        }
        const uint64_t first = rows ? area.first.row : area.first.col;
        // Stored positions count from 0 and the results from 1: an area of 3 rows whose first row
        // is stored as 4 gives 5, 6 and 7.
        for (uint64_t i = 0; i < n; ++i) (void)cells->push(CellValue::number(static_cast<double>(first + 1 + i)));
        // ROW gives a column and COLUMN a row, whatever the area's other side is.
        out = rows ? std::move(*cells).finish(n, 1) : std::move(*cells).finish(1, n);
        return;
      }
    }
  }
  out = scalar_fallback(rows ? "ROW" : "COLUMN", args, ctx);
}

void rows_or_columns(Value& out, std::span<const Expr> args, EvalContext& ctx, bool rows) {
  // A reference goes to the scalar function before `array_arg` is reached, so only computed arrays
  // are measured below.
  if (args.size() == 1 && eval::eval_reference(args[0], ctx)) {
    out = scalar_fallback(rows ? "ROWS" : "COLUMNS", args, ctx);
    return;
  }
  const auto a = array_arg(args, ctx, 0);
  out = a ? Value(CellValue::number(static_cast<double>(rows ? a->rows : a->cols))) : Value(error(a.error()));
}

}  // namespace

void form_tocol(Value& out, std::span<const Expr> args, EvalContext& ctx) { to_line(out, args, ctx, false); }
void form_torow(Value& out, std::span<const Expr> args, EvalContext& ctx) { to_line(out, args, ctx, true); }
void form_wrapcols(Value& out, std::span<const Expr> args, EvalContext& ctx) { wrap_lines(out, args, ctx, false); }
void form_wraprows(Value& out, std::span<const Expr> args, EvalContext& ctx) { wrap_lines(out, args, ctx, true); }
void form_hstack(Value& out, std::span<const Expr> args, EvalContext& ctx) { stack(out, args, ctx, true); }
void form_vstack(Value& out, std::span<const Expr> args, EvalContext& ctx) { stack(out, args, ctx, false); }
void form_row(Value& out, std::span<const Expr> args, EvalContext& ctx) { row_or_column_numbers(out, args, ctx, true); }
void form_column(Value& out, std::span<const Expr> args, EvalContext& ctx) { row_or_column_numbers(out, args, ctx, false); }
void form_rows(Value& out, std::span<const Expr> args, EvalContext& ctx) { rows_or_columns(out, args, ctx, true); }
void form_columns(Value& out, std::span<const Expr> args, EvalContext& ctx) { rows_or_columns(out, args, ctx, false); }

void form_transpose(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 1) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  const auto source = array_arg(args, ctx, 0);
  if (!source) {
    out = Value(error(source.error()));
    return;
  }
  // `r` and `c` are the source's sides. The cell count is the same either way round, but `finish`
  // must get them swapped.
  const uint64_t r = source->rows, c = source->cols;
  auto cells = alloc_cells(ctx, r, c);
  if (!cells) {
    out = Value(error(cells.error()));
    return;
  }
  // Each source column becomes an output row. In a source of 2 rows and 3 columns, output row 1
  // takes cells 0 * 3 + 1 = 1 and 1 * 3 + 1 = 4.
  for (uint64_t i = 0; i < c; ++i)
    for (uint64_t j = 0; j < r; ++j)
      if (!cells->push(source->cells[j * c + i])) {
        out = Value(error(ErrorCode::Num));
        return;
      }
  out = std::move(*cells).finish(c, r);
}

// Arguments are read in order, each defaulting to 1, and the first error is the result.
void form_sequence(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.empty() || args.size() > 4) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  const auto rows = count_arg(args, ctx, 0, 1);
  if (!rows) {
    out = Value(error(rows.error()));
    return;
  }
  const auto cols = count_arg(args, ctx, 1, 1);
  if (!cols) {
    out = Value(error(cols.error()));
    return;
  }
  const auto start = number_arg_or(args, ctx, 2, 1);
  if (!start) {
    out = Value(error(start.error()));
    return;
  }
  const auto step = number_arg_or(args, ctx, 3, 1);
  if (!step) {
    out = Value(error(step.error()));
    return;
  }
  auto cells = alloc_cells(ctx, *rows, *cols);
  if (!cells) {
    out = Value(error(cells.error()));
    return;
  }
  // Can't overflow, as `count_arg` holds each side to at most 1,048,576, or 2^20, so the product
  // is at most 2^40.
  const uint64_t n = *rows * *cols;
  // Each value is computed from its index and not from the one before, so rounding errors don't
  // add up. Two rows and three columns from 10 by 5 give 10, 15, 20 and then 25, 30, 35.
  for (uint64_t i = 0; i < n; ++i)
    (void)cells->push(functions::number_result(static_cast<double>(i) * *step + *start));
  out = std::move(*cells).finish(*rows, *cols);
}

// Keeps the source in the top left corner and fills the new cells on the right and below with the
// pad.
void form_expand(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 4) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  const auto source = array_arg(args, ctx, 0);
  if (!source) {
    out = Value(error(source.error()));
    return;
  }
  const auto rows = expand_side(args, ctx, 1, source->rows);
  if (!rows) {
    out = Value(error(rows.error()));
    return;
  }
  const auto cols = expand_side(args, ctx, 2, source->cols);
  if (!cols) {
    out = Value(error(cols.error()));
    return;
  }
  // The form only grows an array, so a side smaller than the source's is refused instead of
  // cutting cells off.
  if (*rows < source->rows || *cols < source->cols) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  CellValue pad = error(ErrorCode::NA);
  if (args.size() == 4) {
    // Evaluated after the size checks, so a bad size is reported ahead of an error in the pad. An
    // Empty pad leaves #N/A in place.
    CellValue v = eval::eval_value(args[3], ctx).into_scalar();
    if (v.is_error()) {
      out = Value(std::move(v));
      return;
    }
    if (!v.is_empty()) pad = std::move(v);
  }
  auto cells = alloc_cells(ctx, *rows, *cols);
  if (!cells) {
    out = Value(error(cells.error()));
    return;
  }
  // The source is indexed by its own width, not the new one. Growing 2 by 2 to 3 by 3 copies 4
  // cells and pads the 5 where `r` or `c` is 2.
  for (uint64_t r = 0; r < *rows; ++r)
    for (uint64_t c = 0; c < *cols; ++c)
      if (!cells->push(r < source->rows && c < source->cols ? source->cells[r * source->cols + c] : pad)) {
        out = Value(error(ErrorCode::Num));
        return;
      }
  out = std::move(*cells).finish(*rows, *cols);
}

}  // namespace qx::array

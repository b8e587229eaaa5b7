// Reshaping and building arrays: TOCOL, TOROW, WRAPCOLS, WRAPROWS, TRANSPOSE, SEQUENCE, EXPAND,
// HSTACK, VSTACK, and the array forms of ROW, COLUMN, ROWS and COLUMNS.
#include <cmath>
#include <vector>

#include "functions/args.h"
#include "functions/array/array_args.h"
#include "functions/array/array_forms.h"

namespace qx::array {
namespace {

using Out = Result<Value, ErrorCode>;

// A pad value: #N/A unless the argument gives another; an error given is the form's result, or
// with `error_pads` the pad.
Result<CellValue, ErrorCode> pad_arg(std::span<const Expr> args, EvalContext& ctx, size_t i, bool error_pads = false) {
  if (i >= args.size()) return CellValue::error(ErrorCode::NA);
  CellValue v = eval::eval_value(args[i], ctx).into_scalar();
  if (v.is_error() && !error_pads) return Err{v.as_error()};
  return v.is_empty() ? CellValue::error(ErrorCode::NA) : std::move(v);
}

// Shared by TOCOL and TOROW, which differ only in the shape given to finish at the end. The kept
// cells are counted first, so that the result is allocated at its exact size and nothing is
// charged when no cell is left. That case gives #N/A.
Out to_line(std::span<const Expr> args, EvalContext& ctx, bool to_row) {
  if (args.empty() || args.size() > 3) return Err{ErrorCode::Value};
  const Array source = QX_TRY(array_arg(args, ctx, 0));
  // Truncation comes before the range check, so 3.9 counts as 3 and -0.5 as 0, while 4 and -1 are
  // #VALUE!.
  const double ignore = std::trunc(QX_TRY(number_arg_or(args, ctx, 1, 0)));
  if (ignore < 0 || ignore > 3) return Err{ErrorCode::Value};
  const bool by_column = QX_TRY(bool_arg_or(args, ctx, 2, false));
  // The ignore argument works as two flags: 1 drops blanks, 2 drops errors, 3 drops both and 0
  // keeps every cell.
  const bool skip_blank = ignore == 1 || ignore == 3, skip_error = ignore == 2 || ignore == 3;
  auto kept = [&](const CellValue& v) { return !(skip_blank && v.is_empty()) && !(skip_error && v.is_error()); };
  auto at = [&](uint64_t i) -> const CellValue& {
    // Maps a position in reading order to the row-major cell index. By column, i % rows is the row
    // and i / rows the column: in a 2x3 source, i = 3 gives row 1, column 1, which is cell 1 * 3 +
    // 1 = 4.
    return by_column ? source.cells[(i % source.rows) * source.cols + i / source.rows] : source.cells[i];
  };
  uint64_t count = 0;
  for (const CellValue& v : source.cells) count += kept(v);
  if (count == 0) return Value(CellValue::error(ErrorCode::NA));
  ChargedCells cells = QX_TRY(alloc_cells(ctx, count, 1));
  // This pass has to apply the same test as the counting pass above, since count fixes both the
  // allocation and the final shape.
  for (uint64_t i = 0; i < source.cells.size(); ++i)
    if (kept(at(i))) QX_CHECK(cells.push(at(i)));
  return to_row ? std::move(cells).finish(1, count) : std::move(cells).finish(count, 1);
}

// Cuts a one-row or one-column source into groups of d values, each group a row for WRAPROWS or a
// column for WRAPCOLS. A source with at least two rows and two columns is #VALUE!. As one
// dimension is 1, cells can be read by a plain index whichever way the source lies.
Out wrap_lines(std::span<const Expr> args, EvalContext& ctx, bool by_rows) {
  if (args.size() < 2 || args.size() > 3) return Err{ErrorCode::Value};
  const Array source = QX_TRY(array_arg(args, ctx, 0));
  if (source.rows >= 2 && source.cols >= 2) return Err{ErrorCode::Value};
  const uint64_t d = QX_TRY(count_arg(args, ctx, 1, 0));
  // An error passed as the pad is used to fill cells here rather than ending the form, unlike in
  // expand.
  const CellValue pad = QX_TRY(pad_arg(args, ctx, 2, true));
  // The group count is rounded up so that a short last group still gets its line: 5 values in
  // groups of 2 give (5 + 2 - 1) / 2 = 3.
  const uint64_t n = source.cells.size(), g = (n + d - 1) / d;
  ChargedCells cells = QX_TRY(alloc_cells(ctx, d, g));
  const uint64_t rows = by_rows ? g : d, cols = by_rows ? d : g;
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < cols; ++c) {
      // Output is pushed row by row, so WRAPCOLS has to jump a whole group for each column. With n
      // = 5 and d = 2, row 0 reads 0, 2, 4 and row 1 reads 1, 3, 5; index 5 is past the end and
      // takes the pad.
      const uint64_t s = by_rows ? r * d + c : c * d + r;
      QX_CHECK(cells.push(s < n ? source.cells[s] : pad));
    }
  return std::move(cells).finish(rows, cols);
}

// The stacks' arguments as arrays: an error scalar ends the form, a lambda is #VALUE!.
Result<std::vector<Array>, ErrorCode> stack_args(std::span<const Expr> args, EvalContext& ctx) {
  std::vector<Array> out;
  out.reserve(args.size());
  for (const Expr& a : args) {
    Value v = eval::eval_value(a, ctx);
    if (v.is_lambda()) return Err{ErrorCode::Value};
    // Only a lone error value stops the stack. Errors inside a larger array are carried over as
    // ordinary cells.
    if (v.is_scalar() && v.scalar().is_error()) return Err{v.scalar().as_error()};
    out.push_back(std::move(v).into_array());
  }
  return out;
}

// Joins the sources side by side for HSTACK (across) or one under another for VSTACK. Sizes add up
// along the joining direction, and the largest source sets the other one. A 2x1 and a 3x2 source
// stacked across give 3x3, with #N/A under the first.
Out stack(std::span<const Expr> args, EvalContext& ctx, bool across) {
  if (args.empty()) return Err{ErrorCode::Value};
  const std::vector<Array> sources = QX_TRY(stack_args(args, ctx));
  uint64_t rows = 0, cols = 0;
  for (const Array& a : sources) {
    // These references let one loop serve both directions: total is the dimension that is summed,
    // largest the one that takes the maximum.
    uint64_t& total = across ? cols : rows;
    uint64_t& largest = across ? rows : cols;
    if (__builtin_add_overflow(total, across ? a.cols : a.rows, &total)) return Err{ErrorCode::Num};
    largest = std::max(largest, across ? a.rows : a.cols);
  }
  ChargedCells cells = QX_TRY(alloc_cells(ctx, rows, cols));
  auto push = [&](const Array& a, uint64_t r, uint64_t c) {
    // Coordinates are local to the source, and those outside it yield #N/A. The bounds test has to
    // precede the index, because a column past the end would otherwise read from the source's next
    // row.
    return cells.push(r < a.rows && c < a.cols ? a.cells[r * a.cols + c] : CellValue::error(ErrorCode::NA));
  };
  // Cells must arrive in row-major order of the result. Across, each output row visits all sources
  // in turn; downwards, each source is finished before the next begins.
  if (across) {
    for (uint64_t r = 0; r < rows; ++r)
      for (const Array& a : sources)
        for (uint64_t c = 0; c < a.cols; ++c) QX_CHECK(push(a, r, c));
  } else {
    for (const Array& a : sources)
      for (uint64_t r = 0; r < a.rows; ++r)
        for (uint64_t c = 0; c < cols; ++c) QX_CHECK(push(a, r, c));
  }
  return std::move(cells).finish(rows, cols);
}

// Gives a list of row or column numbers for a reference that spans at least two of them after
// clipping. Single lines, arguments that are not references and other argument counts go to the
// scalar function.
Out row_or_column_numbers(std::span<const Expr> args, EvalContext& ctx, bool rows) {
  if (args.size() == 1) {
    if (const auto found = eval::eval_reference(args[0], ctx)) {
      const ReferenceArea area = eval::clip_area(*found, ctx);
      const uint64_t n = rows ? area.rows : area.cols;
      if (n >= 2) {
        ChargedCells cells = QX_TRY(alloc_cells(ctx, n, 1));
        const uint64_t first = rows ? area.first.row : area.first.col;
        // The area's first row and column count from zero, hence the added 1: a first row of 1
        // with n = 3 gives 2, 3, 4.
        for (uint64_t i = 0; i < n; ++i) QX_CHECK(cells.push(CellValue::number(static_cast<double>(first + 1 + i))));
        return rows ? std::move(cells).finish(n, 1) : std::move(cells).finish(1, n);
      }
    }
  }
  return scalar_fallback(rows ? functions::ids::kRow : functions::ids::kColumn, args, ctx);
}

// A reference is left to the scalar function, so its cells need not be read into an array just to
// be measured. Other arguments are evaluated and their dimensions taken.
Out rows_or_columns(std::span<const Expr> args, EvalContext& ctx, bool rows) {
  if (args.size() == 1 && eval::eval_reference(args[0], ctx))
    return scalar_fallback(rows ? functions::ids::kRows : functions::ids::kColumns, args, ctx);
  const Array a = QX_TRY(array_arg(args, ctx, 0));
  return Value(CellValue::number(static_cast<double>(rows ? a.rows : a.cols)));
}

// Walks the source column by column, as each source column becomes a result row. A 2x3 source is
// read in the order 0, 3, 1, 4, 2, 5 and finished as 3x2.
Out transpose(std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 1) return Err{ErrorCode::Value};
  const Array source = QX_TRY(array_arg(args, ctx, 0));
  const uint64_t r = source.rows, c = source.cols;
  ChargedCells cells = QX_TRY(alloc_cells(ctx, r, c));
  for (uint64_t i = 0; i < c; ++i)
    for (uint64_t j = 0; j < r; ++j) QX_CHECK(cells.push(source.cells[j * c + i]));
  return std::move(cells).finish(c, r);
}

// Fills the grid along the rows. An argument left out counts as 1, so one row count alone gives a
// column 1, 2, 3 and so on.
Out sequence(std::span<const Expr> args, EvalContext& ctx) {
  if (args.empty() || args.size() > 4) return Err{ErrorCode::Value};
  const uint64_t rows = QX_TRY(count_arg(args, ctx, 0, 1));
  const uint64_t cols = QX_TRY(count_arg(args, ctx, 1, 1));
  const double start = QX_TRY(number_arg_or(args, ctx, 2, 1));
  const double step = QX_TRY(number_arg_or(args, ctx, 3, 1));
  ChargedCells cells = QX_TRY(alloc_cells(ctx, rows, cols));
  // Each value is computed from its index instead of by adding the step repeatedly, which keeps
  // rounding errors from building up over a long sequence.
  for (uint64_t i = 0; i < rows * cols; ++i)
    QX_CHECK(cells.push(functions::number_result(static_cast<double>(i) * step + start)));
  return std::move(cells).finish(rows, cols);
}

// Keeps the source in the top left corner and pads to the right and below. The sizes default to
// the source's own, and a smaller one is #VALUE!, so this form never cuts cells off.
Out expand(std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 4) return Err{ErrorCode::Value};
  const Array source = QX_TRY(array_arg(args, ctx, 0));
  const uint64_t rows = QX_TRY(count_arg(args, ctx, 1, static_cast<double>(source.rows)));
  const uint64_t cols = QX_TRY(count_arg(args, ctx, 2, static_cast<double>(source.cols)));
  if (rows < source.rows || cols < source.cols) return Err{ErrorCode::Value};
  // The pad is evaluated even if the size does not change, so an error given here ends the form in
  // that case too.
  const CellValue pad = QX_TRY(pad_arg(args, ctx, 3));
  ChargedCells cells = QX_TRY(alloc_cells(ctx, rows, cols));
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < cols; ++c)
      QX_CHECK(cells.push(r < source.rows && c < source.cols ? source.cells[r * source.cols + c] : pad));
  return std::move(cells).finish(rows, cols);
}

}  // namespace

// These entry points only pick the direction flag and pass the result, value or error, through
// form_value into out.
void form_tocol(Value& out, std::span<const Expr> args, EvalContext& ctx) { out = form_value(to_line(args, ctx, false)); }
void form_torow(Value& out, std::span<const Expr> args, EvalContext& ctx) { out = form_value(to_line(args, ctx, true)); }
void form_wrapcols(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  out = form_value(wrap_lines(args, ctx, false));
}
void form_wraprows(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  out = form_value(wrap_lines(args, ctx, true));
}
void form_hstack(Value& out, std::span<const Expr> args, EvalContext& ctx) { out = form_value(stack(args, ctx, true)); }
void form_vstack(Value& out, std::span<const Expr> args, EvalContext& ctx) { out = form_value(stack(args, ctx, false)); }
void form_row(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  out = form_value(row_or_column_numbers(args, ctx, true));
}
void form_column(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  out = form_value(row_or_column_numbers(args, ctx, false));
}
void form_rows(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  out = form_value(rows_or_columns(args, ctx, true));
}
void form_columns(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  out = form_value(rows_or_columns(args, ctx, false));
}
void form_transpose(Value& out, std::span<const Expr> args, EvalContext& ctx) { out = form_value(transpose(args, ctx)); }
void form_sequence(Value& out, std::span<const Expr> args, EvalContext& ctx) { out = form_value(sequence(args, ctx)); }
void form_expand(Value& out, std::span<const Expr> args, EvalContext& ctx) { out = form_value(expand(args, ctx)); }

}  // namespace qx::array

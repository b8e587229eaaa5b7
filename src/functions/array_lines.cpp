// Line selection: CHOOSECOLS, CHOOSEROWS, TAKE and DROP, over the shared `select_lines`.
#include "functions/array_lines.h"

#include <cmath>
#include <numeric>

#include "functions/array_args.h"
#include "functions/array_forms.h"

namespace qx::array {
namespace {

CellValue error(ErrorCode e) { return CellValue::error(e); }

// A count or index cell as a number: Empty 0, texts read as numbers.
Result<double, ErrorCode> line_number(const CellValue& v) {
  switch (v.kind()) {
    case CellValue::Kind::Empty: return 0.0;
    case CellValue::Kind::Number:
      // Infinities and NaN stop here, before callers truncate the number and cast it to an
      // unsigned position.
      if (!std::isfinite(v.as_number())) return Err{ErrorCode::Num};
      return v.as_number();
    case CellValue::Kind::Text: {
      const auto x = eval::text_to_number(v.as_text());
      if (!x) return Err{ErrorCode::Value};
      return *x;
    }
    case CellValue::Kind::Bool: return v.as_bool() ? 1.0 : 0.0;
    case CellValue::Kind::Error: return Err{v.as_error()};
  }
  return Err{ErrorCode::Value};
}

// Gathers the indexes of all the arguments after the first into one list, then copies the lines in
// one go through `select_lines`. An index argument may itself be an array, and a bad index
// anywhere fails the whole result.
void choose_lines(Value& out, std::span<const Expr> args, EvalContext& ctx, bool by_rows) {
  if (args.size() < 2) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  const auto source = array_arg(args, ctx, 0);
  if (!source) {
    out = Value(error(source.error()));
    return;
  }
  // Kept as a double so that negative and oversized indexes can be compared before anything is
  // cast to unsigned.
  const double n = static_cast<double>(by_rows ? source->rows : source->cols);
  std::vector<uint64_t> positions;
  for (size_t i = 1; i < args.size(); ++i) {
    const auto indexes = array_arg(args, ctx, i);
    if (!indexes) {
      out = Value(error(indexes.error()));
      return;
    }
    for (const CellValue& cell : indexes->cells) {
      const auto x = line_number(cell);
      if (!x) {
        out = Value(error(x.error()));
        return;
      }
      const double k = std::trunc(*x);
      // Indexes count from 1, and negative ones count back from the end. With n = 5, 3 gives 2, -1
      // gives 4 and -5 gives 0, while 0 gives -1 and 6 gives 5, both refused below.
      const double at = k < 0 ? n + k : k - 1;
      if (!(at >= 0 && at < n)) {
        out = Value(error(ErrorCode::Value));
        return;
      }
      // Order and repeats are kept, so a line can be moved or copied several times.
      positions.push_back(static_cast<uint64_t>(at));
    }
  }
  out = select_lines(ctx, *source, positions, by_rows);
}

// A half-open range of zero-based lines, `end` not included, so equal bounds mean that no line is
// kept.
struct Span {
  uint64_t start = 0;
  uint64_t end = 0;
};

// The lines TAKE or DROP keeps of n for a count (none: all of them).
Result<Span, ErrorCode> take_drop_span(const std::optional<CellValue>& count, uint64_t n, bool drop) {
  if (!count) return Span{0, n};
  const auto x = line_number(*count);
  if (!x) return Err{x.error()};
  const double t = std::trunc(*x);
  const double size = static_cast<double>(n);
  // Compared as doubles before the cast, as a huge count would not fit in uint64_t. Taking more
  // than there is gives all the lines, dropping more gives none.
  if (std::fabs(t) > size) return drop ? Span{0, 0} : Span{0, n};
  const uint64_t k = static_cast<uint64_t>(std::fabs(t));
  // With n = 5, a count of 2 takes 0..2 and drops to 2..5, while -2 takes 3..5 and drops to 0..3.
  // The check above keeps `n - k` from wrapping.
  if (!drop) return t < 0 ? Span{n - k, n} : Span{0, k};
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

// Rows and columns are cut independently, and the result is the block where both spans meet. An
// error in the rows argument is reported before the columns argument is evaluated.
void take_or_drop(Value& out, std::span<const Expr> args, EvalContext& ctx, bool drop) {
  if (args.size() < 2 || args.size() > 3) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  const auto source = array_arg(args, ctx, 0);
  if (!source) {
    out = Value(error(source.error()));
    return;
  }
  const auto rows = count_span(args, ctx, 1, source->rows, drop);
  if (!rows) {
    out = Value(error(rows.error()));
    return;
  }
  const auto cols = count_span(args, ctx, 2, source->cols, drop);
  if (!cols) {
    out = Value(error(cols.error()));
    return;
  }
  // No array is built without cells: taking 0 lines, or dropping all of them, ends here as
  // #VALUE!.
  if (rows->start >= rows->end || cols->start >= cols->end) {
    out = Value(error(ErrorCode::Value));
    return;
  }
  const uint64_t h = rows->end - rows->start, w = cols->end - cols->start;
  auto cells = alloc_cells(ctx, h, w);
  if (!cells) {
    out = Value(error(cells.error()));
    return;
  }
  // Cells are pushed row by row, the order in which the source is indexed too.
  for (uint64_t r = rows->start; r < rows->end; ++r)
    for (uint64_t c = cols->start; c < cols->end; ++c)
      if (!cells->push(source->cells[r * source->cols + c])) {
        out = Value(error(ErrorCode::Num));
        return;
      }
  out = std::move(*cells).finish(h, w);
}

}  // namespace

// The positions are used unchecked, so the caller must keep each one below the source's row or
// column count. They may repeat and come in any order.
Value select_lines(EvalContext& ctx, const Array& source, std::span<const uint64_t> positions, bool by_rows) {
  const uint64_t rows = by_rows ? positions.size() : source.rows;
  const uint64_t cols = by_rows ? source.cols : positions.size();
  auto cells = alloc_cells(ctx, rows, cols);
  if (!cells) return Value(error(cells.error()));
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < cols; ++c) {
      // In a source 4 columns wide, column 1 of a chosen row 2 is cell 2 * 4 + 1 = 9.
      const uint64_t at = by_rows ? positions[r] * source.cols + c : r * source.cols + positions[c];
      if (!cells->push(source.cells[at])) return Value(error(ErrorCode::Num));
    }
  return std::move(*cells).finish(rows, cols);
}

// Gives the identity order 0..n-1, which `select_lines` would copy unchanged if n is the number of
// lines.
std::vector<uint64_t> index_list(uint64_t n) {
  std::vector<uint64_t> order(n);
  std::iota(order.begin(), order.end(), uint64_t{0});
  return order;
}

void form_choosecols(Value& out, std::span<const Expr> args, EvalContext& ctx) { choose_lines(out, args, ctx, false); }
void form_chooserows(Value& out, std::span<const Expr> args, EvalContext& ctx) { choose_lines(out, args, ctx, true); }
void form_take(Value& out, std::span<const Expr> args, EvalContext& ctx) { take_or_drop(out, args, ctx, false); }
void form_drop(Value& out, std::span<const Expr> args, EvalContext& ctx) { take_or_drop(out, args, ctx, true); }

}  // namespace qx::array

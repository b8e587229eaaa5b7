// INDEX, OFFSET and INDIRECT: the references they compute and their scalar values.
#include "functions/lookups.h"

#include "calc/lexer.h"
#include "functions/args.h"
#include "functions/array/array_forms.h"

namespace qx {
namespace {

using functions::omitted;
using lookups::reference_arg;

// Only OFFSET's height and width are read this way; its row and column shifts go through
// integer_arg. The number must reach offset_extent with its fraction intact, or 0.5 could not
// become one line.
Result<int64_t, ErrorCode> extent_arg(std::span<const Expr> args, EvalContext& ctx, size_t i) {
  const auto x = functions::integer_arg_number(args, ctx, i);
  if (!x) return Err{x.error()};
  return lookups::offset_extent(*x);
}

// An omitted argument becomes 0, which narrow takes as keeping the whole axis, so leaving a number
// out and writing 0 are the same thing to INDEX.
Result<int64_t, ErrorCode> count_or_zero(std::span<const Expr> args, EvalContext& ctx, size_t i) {
  if (omitted(args, i)) return int64_t{0};
  return functions::integer_arg(args, ctx, i);
}

// Narrows one axis to the 1-based `n` (0 keeps it whole); #REF! outside or when the sum wraps.
Result<void, ErrorCode> narrow(uint32_t& first, uint64_t& count, int64_t n) {
  if (n == 0) return {};
  if (static_cast<uint64_t>(n) > count) return Err{ErrorCode::Ref};
  uint32_t at = 0;
  // The n-th line lies n - 1 past the first: with `first` 4 and n 3 the axis narrows to index 6.
  // `first` and `count` change only after this succeeds, so an error leaves both as they were.
  if (__builtin_add_overflow(first, static_cast<uint32_t>(n - 1), &at)) return Err{ErrorCode::Ref};
  first = at;
  count = 1;
  return {};
}

// INDEX's narrowing of `a` by its row and column arguments (a 0 or omitted number keeps the line).
Result<ReferenceArea, ErrorCode> index_area(ReferenceArea a, std::span<const Expr> args, EvalContext& ctx) {
  // The row's error or negative sign is reported before the column is evaluated, so the row's
  // error wins when both are bad.
  const auto row = count_or_zero(args, ctx, 1);
  if (!row) return Err{row.error()};
  if (*row < 0) return Err{ErrorCode::Value};
  int64_t col = 0;
  if (args.size() == 3) {
    const auto c = count_or_zero(args, ctx, 2);
    if (!c) return Err{c.error()};
    if (*c < 0) return Err{ErrorCode::Value};
    col = *c;
  }
  a.first.abs_row = a.first.abs_col = false;
  // With a single number, an area one row high is indexed along its columns: INDEX(B2:E2,3) moves
  // the first column from B to D and leaves the row alone.
  if (args.size() == 2 && a.rows == 1 && a.cols >= 2) {
    if (auto n = narrow(a.first.col, a.cols, *row); !n) return Err{n.error()};
    return a;
  }
  if (static_cast<uint64_t>(*row) > a.rows || static_cast<uint64_t>(col) > a.cols) return Err{ErrorCode::Ref};
  if (auto n = narrow(a.first.row, a.rows, *row); !n) return Err{n.error()};
  if (auto n = narrow(a.first.col, a.cols, col); !n) return Err{n.error()};
  return a;
}

// The one cell of an area, or #VALUE! for an area of several.
functions::CellResult single_cell_value(const ReferenceArea& a, EvalContext& ctx) {
  // This is where a 0 that kept a longer line ends in scalar use: INDEX(A1:B3,0,1) is still three
  // cells high and gives #VALUE!.
  if (a.rows != 1 || a.cols != 1) return Err{ErrorCode::Value};
  return functions::read_cell_at(a, ctx, 0, 0);
}

}  // namespace

namespace lookups {

int64_t offset_extent(double x) {
  const int64_t n = functions::truncate_saturating(x);
  // The test on `x` tells a fraction cut down to 0 from a real 0. A real 0 stays 0, and
  // offset_span then refuses it as an empty block.
  if (n == 0 && x != 0) return x > 0 ? 1 : -1;
  return n;
}

// The scalar evaluation runs only when there is no reference, to find which error to report: 1/0
// gives its own #DIV/0!, while a plain 5 gives #VALUE!.
Result<ReferenceArea, ErrorCode> reference_arg(const Expr& e, EvalContext& ctx) {
  if (auto area = eval::eval_reference(e, ctx)) return *area;
  const CellValue v = eval::eval_scalar(e, ctx);
  return Err{v.is_error() ? v.as_error() : ErrorCode::Value};
}

namespace {

// Both limits are zero-based and inclusive, one less than the grid's 1048576 rows and 16384
// columns.
constexpr int64_t kLastRow = 1048575;
constexpr int64_t kLastCol = 16383;

// First and last index of one axis, or none.
std::optional<std::pair<int64_t, int64_t>> offset_span(int64_t start, int64_t shift, int64_t size, int64_t limit) {
  int64_t top = 0;
  if (__builtin_add_overflow(start, shift, &top) || size == 0) return std::nullopt;
  int64_t a = top, b = top;
  if (size > 0) {
    if (__builtin_add_overflow(top, size - 1, &b)) return std::nullopt;
  } else {
    // A negative size counts backwards and includes the starting line: a top of 9 with size -3
    // spans 7 to 9, where size 3 would span 9 to 11.
    if (__builtin_add_overflow(top, size + 1, &a)) return std::nullopt;
  }
  // Since `a` is never past `b`, testing the two outer edges covers the whole span. It also makes
  // offset_area's casts to uint32_t lossless.
  if (a < 0 || b > limit) return std::nullopt;
  return std::pair{a, b};
}

}  // namespace

// Only the base's start corner is shifted; its end matters just for a missing height or width.
// B2:C3 moved by 2 rows and 1 column, with neither given, becomes C4:D5.
std::optional<CellRange> offset_area(const CellRange& base, int64_t rows, int64_t cols, std::optional<int64_t> height,
                                     std::optional<int64_t> width) {
  const int64_t h = height ? *height : int64_t{base.end.row} - base.start.row + 1;
  const int64_t w = width ? *width : int64_t{base.end.col} - base.start.col + 1;
  const auto r = offset_span(base.start.row, rows, h, kLastRow);
  const auto c = offset_span(base.start.col, cols, w, kLastCol);
  if (!r || !c) return std::nullopt;
  CellRange out;
  out.start = CellRef{static_cast<uint32_t>(r->first), static_cast<uint32_t>(c->first)};
  out.end = CellRef{static_cast<uint32_t>(r->second), static_cast<uint32_t>(c->second)};
  return out;
}


// Flattens nested unions depth first, left to right, so ((A1,B1),C1) numbers its areas 1 to 3. The
// pointers lead into the expression tree and hold only while it lives.
static void union_items(const expr::Call& u, std::vector<const Expr*>& out) {
  for (const Expr& item : u.args) {
    const auto* c = item.get<expr::Call>();
    if (c && reference_operator(*c) == ReferenceOperator::Union) union_items(*c, out);
    else out.push_back(&item);
  }
}

Result<std::span<const Expr>, ErrorCode> index_single_area(std::span<const Expr> args, EvalContext& ctx,
                                                           std::vector<Expr>& chosen) {
  const auto* u = args.empty() ? nullptr : args[0].get<expr::Call>();
  if (u && reference_operator(*u) != ReferenceOperator::Union) u = nullptr;
  // A union without an area number goes on with area 1, while other arguments without one are
  // returned untouched.
  if (args.size() != 4 && !u) return args;
  int64_t area = 1;
  if (args.size() == 4 && !omitted(args, 3)) {
    area = QX_TRY(functions::integer_arg(args, ctx, 3));
    if (area < 1) return Err{ErrorCode::Value};
    // Anything but a union counts as one area, so an area number of 2 is already past the last.
    if (area > 1 && !u) return Err{ErrorCode::Ref};
  }
  if (!u) return args.first(3);
  std::vector<const Expr*> items;
  union_items(*u, items);
  if (static_cast<uint64_t>(area) > items.size()) return Err{ErrorCode::Ref};
  chosen.clear();
  chosen.push_back(*items[static_cast<size_t>(area - 1)]);
  // Copies the row and column numbers but stops before the area number: INDEX((A1:B2,D4:E5),1,2,2)
  // leaves D4:E5, 1, 2 in `chosen`. The returned span views that vector, so the caller must keep
  // it alive and unchanged while using the result.
  for (size_t i = 1; i < std::min<size_t>(args.size(), 3); ++i) chosen.push_back(args[i]);
  return std::span<const Expr>(chosen);
}

Result<ReferenceArea, ErrorCode> index_reference(std::span<const Expr> all, EvalContext& ctx) {
  if (all.size() < 2 || all.size() > 4) return Err{ErrorCode::Value};
  // Declared outside the call because `args` may view it until index_area is done.
  std::vector<Expr> chosen;
  const std::span<const Expr> args = QX_TRY(index_single_area(all, ctx, chosen));
  auto area = reference_arg(args[0], ctx);
  if (!area) return area;
  return index_area(*area, args, ctx);
}

Result<size_t, ErrorCode> chosen_argument(std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() < 2) return Err{ErrorCode::Value};
  const auto x = functions::number_arg(args, ctx, 0);
  if (!x) return Err{x.error()};
  const int64_t index = functions::truncate_saturating(*x);
  // The index is itself the position, since args[0] holds the index and the values start at
  // args[1]. With two values, 2.9 truncates to 2 and picks the second; 3 is #VALUE!.
  if (index < 1 || static_cast<uint64_t>(index) >= args.size()) return Err{ErrorCode::Value};
  return static_cast<size_t>(index);
}

Result<ReferenceArea, ErrorCode> choose_reference(std::span<const Expr> args, EvalContext& ctx) {
  const auto at = chosen_argument(args, ctx);
  if (!at) return Err{at.error()};
  return reference_arg(args[*at], ctx);
}

Result<ReferenceArea, ErrorCode> offset_reference(std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() < 3 || args.size() > 5) return Err{ErrorCode::Value};
  const auto base = reference_arg(args[0], ctx);
  if (!base) return base;
  const auto rows = functions::integer_arg(args, ctx, 1);
  if (!rows) return Err{rows.error()};
  const auto cols = functions::integer_arg(args, ctx, 2);
  if (!cols) return Err{cols.error()};
  std::optional<int64_t> height, width;
  // Left out and 0 differ here: an omitted height stays unset and later takes the base's rows,
  // while a 0 leads to #REF!.
  if (!omitted(args, 3)) {
    const auto h = extent_arg(args, ctx, 3);
    if (!h) return Err{h.error()};
    height = *h;
  }
  if (!omitted(args, 4)) {
    const auto w = extent_arg(args, ctx, 4);
    if (!w) return Err{w.error()};
    width = *w;
  }
  // The base's own size, also for whole columns and rows.
  if (!height) height = static_cast<int64_t>(base->rows);
  if (!width) width = static_cast<int64_t>(base->cols);
  // A one-cell range is enough, because height and width are both set by now and offset_area never
  // looks at its end.
  CellRange from;
  from.start = base->first;
  from.end = base->first;
  const auto block = offset_area(from, *rows, *cols, height, width);
  if (!block) return Err{ErrorCode::Ref};
  // The block comes back with its top left cell first even for negative sizes: OFFSET(A10,0,0,-3)
  // yields three rows starting at A8.
  return ReferenceArea{uint64_t{block->end.row} - block->start.row + 1, uint64_t{block->end.col} - block->start.col + 1,
                       base->sheet, CellRef{block->start.row, block->start.col}};
}

Result<ReferenceArea, ErrorCode> indirect_reference(std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 1 && args.size() != 2) return Err{ErrorCode::Value};
  if (args.size() == 2) {
    // The second argument is evaluated before the text, so its error wins; a false value is
    // answered with #REF! without reading the text.
    const auto a1 = eval::value_to_bool(eval::eval_scalar(args[1], ctx));
    if (!a1) return Err{a1.error()};
    if (!*a1) return Err{ErrorCode::Ref};
  }
  const CellValue v = eval::eval_scalar(args[0], ctx);
  if (v.is_error()) return Err{v.as_error()};
  if (!v.is_text()) return Err{ErrorCode::Ref};
  const auto parsed = lexer::parse_formula(v.as_text());
  if (!parsed) return Err{ErrorCode::Ref};
  // Parsing accepts more than references, so the kind is checked before evaluation: text that
  // parses to a sum, say, is #REF!.
  switch (parsed->kind()) {
    case ExprKind::Ref:
    case ExprKind::Range:
    case ExprKind::ColumnRange:
    case ExprKind::RowRange: break;
    default: return Err{ErrorCode::Ref};
  }
  if (const auto area = eval::eval_reference(*parsed, ctx)) return *area;
  return Err{ErrorCode::Ref};
}

}  // namespace lookups

namespace functions {

// The cell the reference form designates; a negative number is #VALUE! and a 0 keeps its whole
// line, so that only a line one cell wide gives a value.
CellResult index(std::span<const Expr> all, EvalContext& ctx) {
  std::vector<Expr> chosen;
  const std::span<const Expr> args = QX_TRY(lookups::index_single_area(all, ctx, chosen));
  // An array value is indexed as the array form does it.
  if (!eval::eval_reference(args[0], ctx)) {
    // The array form receives `args` with the area number already removed, and its result is
    // reduced to one scalar.
    Value v;
    array::form_index(v, args, ctx);
    return std::move(v).into_scalar();
  }
  const ReferenceArea area = QX_TRY(reference_arg(args[0], ctx));
  // Narrowing comes before the check on a lone number, so INDEX(A1:C3,-1) is #VALUE!, not #REF!.
  // index_reference makes no such check: there INDEX(A1:C3,2) is the whole second row.
  const ReferenceArea cell = QX_TRY(index_area(area, args, ctx));
  // One number for an area of several rows and columns names neither a row nor a column.
  if (args.size() == 2 && area.rows > 1 && area.cols > 1) return Err{ErrorCode::Ref};
  return single_cell_value(cell, ctx);
}

CellResult offset(std::span<const Expr> args, EvalContext& ctx) {
  const ReferenceArea area = QX_TRY(lookups::offset_reference(args, ctx));
  return single_cell_value(area, ctx);
}

// Takes the top left cell whatever the area's size, where index and offset answer #VALUE! for
// several cells.
CellResult indirect(std::span<const Expr> args, EvalContext& ctx) {
  const ReferenceArea area = QX_TRY(lookups::indirect_reference(args, ctx));
  return read_cell_at(area, ctx, 0, 0);
}

}  // namespace functions
}  // namespace qx

/*
 * Turns the argument expressions of worksheet functions into numbers, cells and lists of values,
 * or into the error that stands in their place. An argument is tried as a reference to several
 * areas, then as a single reference, then as a computed value. Referenced areas are clipped,
 * charged to the context's budget and only then read. The collectors share one loop and one set of
 * rules that treats a direct argument differently from a member of a range or array, and the first
 * error met ends the collection.
 */
#include "functions/args.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "functions/datetime.h"

namespace qx::functions {
namespace {

const CellValue& empty_constant() {
  static const CellValue empty;
  return empty;
}

// A whole column counts this many rows and a whole row this many columns; an area at least that
// large is clipped as open-ended.
constexpr uint64_t kWholeColumn = 1048576;
constexpr uint64_t kWholeRow = 16384;

}  // namespace

// Only a missing argument or a literal empty value counts as omitted. A reference to an empty cell
// is another kind of expression and does not.
bool omitted(std::span<const Expr> args, size_t i) {
  if (i >= args.size()) return true;
  const auto* v = args[i].get<expr::Value>();
  return v && v->value.is_empty();
}

void sort_total_order(std::vector<double>& values) {
  // The two zeros compare equal, so the sign bit decides and -0.0 goes before 0.0.
  std::sort(values.begin(), values.end(),
            [](double a, double b) { return a < b || (a == b && std::signbit(a) && !std::signbit(b)); });
}

int64_t truncate_saturating(double x) {
  const double t = std::trunc(x);
  // As a double this literal is 2^63, one more than int64 can hold, so >= must catch it before the
  // cast. 2.9 gives 2, -2.9 gives -2 and 1e300 the maximum.
  if (t >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (t <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(t);
}

const CellValue& error_constant(ErrorCode e) {
  static const std::array<CellValue, kErrorCodeCount> errors = [] {
    std::array<CellValue, kErrorCodeCount> a;
    for (int i = 0; i < kErrorCodeCount; ++i) a[i] = CellValue::error(static_cast<ErrorCode>(i));
    return a;
  }();
  return errors[static_cast<size_t>(e)];
}

const CellValue& check_result(const CellValue& v) {
  // UTF-8 text never has fewer bytes than characters, so the cheap size test spares counting for
  // nearly all texts. The result may be v itself and must not outlive it.
  if (v.is_text() && v.as_text().size() > eval::kMaxTextChars && eval::char_count(v.as_text()) > eval::kMaxTextChars)
    return error_constant(ErrorCode::Value);
  if (v.is_number() && !std::isfinite(v.as_number())) return error_constant(ErrorCode::Num);
  return v;
}

CellValue number_result(double x) {
  if (!std::isfinite(x)) return CellValue::error(ErrorCode::Num);
  // The application has no subnormal numbers: EXP(-745) is 0.
  return CellValue::number(std::fpclassify(x) == FP_SUBNORMAL ? 0.0 : x);
}

ReferenceArea clip_area(const ReferenceArea& area, const EvalContext& ctx) { return eval::clip_area(area, ctx); }

// Open-ended areas get one common size, the largest any of them needs, so that areas paired cell
// by cell keep equal shapes. With A:A on a sheet of 10 used rows and B:B on one of 25, both end
// with 25 rows; clipped one by one they would differ.
void clip_areas_together(std::span<ReferenceArea> areas, const EvalContext& ctx) {
  int64_t rows = 0, cols = 0;
  bool any_rows = false, any_cols = false;
  for (const auto& a : areas) {
    if (a.rows >= kWholeColumn) {
      any_rows = true;
      // The subtraction is signed because an area may start below the last used row; the negative
      // result then loses to the 0 that rows starts from.
      rows = std::max(rows, int64_t{ctx.access->used_rows(a.sheet)} - int64_t{a.first.row});
    }
    if (a.cols >= kWholeRow) {
      any_cols = true;
      cols = std::max(cols, int64_t{ctx.access->used_columns(a.sheet)} - int64_t{a.first.col});
    }
  }
  for (auto& a : areas) {
    // At least one row stays, so an area on an empty sheet still has a cell.
    if (any_rows && a.rows >= kWholeColumn) a.rows = static_cast<uint64_t>(std::max<int64_t>(rows, 1));
    if (any_cols && a.cols >= kWholeRow) a.cols = static_cast<uint64_t>(std::max<int64_t>(cols, 1));
  }
}

void clip_optional_areas_together(std::span<std::optional<ReferenceArea>> areas, const EvalContext& ctx) {
  std::vector<ReferenceArea> present;
  for (const auto& a : areas)
    if (a) present.push_back(*a);
  clip_areas_together(present, ctx);
  size_t i = 0;
  // Visits the present entries in the same order as the gathering loop, which is what keeps i in
  // step.
  for (auto& a : areas)
    if (a) *a = present[i++];
}

Result<CellList, ErrorCode> reference_to_array(const ReferenceArea& area, EvalContext& ctx) {
  uint64_t n = 0;
  if (__builtin_mul_overflow(area.rows, area.cols, &n)) return Err{ErrorCode::Num};
  // The charge comes before the read, so an area beyond the budget is refused before memory is
  // reserved for it. A cell count that overflows 64 bits fails the same way, with Num.
  if (auto c = ctx.charge_cells(n); !c) return Err{c.error()};
  return area_cells(area, ctx);
}

// Charges nothing and does not test the product for overflow; reference_to_array does both before
// calling it.
CellList area_cells(const ReferenceArea& area, const EvalContext& ctx) {
  CellList cells;
  cells.reserve(static_cast<size_t>(area.rows * area.cols));
  ctx.access->area_values(area.sheet, area.first, area.rows, area.cols, cells);
  // A null stands for a cell without a value. After this loop the list holds no nulls, and its
  // readers dereference the pointers without a test.
  for (const CellValue*& v : cells) v = v ? &check_result(*v) : &empty_constant();
  return cells;
}

// The row and column count from the area's first cell. A cell without a value still costs one cell
// of the budget and reads as empty; text costs its bytes as well.
Result<CellValue, ErrorCode> read_cell_at(const ReferenceArea& area, EvalContext& ctx, uint64_t row, uint64_t col) {
  if (auto c = ctx.charge_cells(1); !c) return Err{c.error()};
  const CellRef at{static_cast<uint32_t>(area.first.row + row), static_cast<uint32_t>(area.first.col + col)};
  const CellValue* v = ctx.access->cell_value_ref(area.sheet, at);
  if (!v) return CellValue();
  const CellValue& checked = check_result(*v);
  if (checked.is_text() && !ctx.charge_text(checked.as_text().size())) return Err{ErrorCode::Num};
  return checked;
}

Result<double, ErrorCode> number_from_value(const CellValue& v, const EvalContext& ctx) {
  if (v.is_text()) {
    const std::string_view t = v.as_text();
    // The number reading wins over the date reading. Text that is neither, such as "abc" or a date
    // with a space before it, ends in the Value error.
    if (const auto x = eval::text_to_number(t)) return *x;
    // A number may have spaces around it, a date not.
    if (t.size() == eval::trim_white_space(t).size())
      if (const auto x = datetime::parse_date_time_text(t, ctx.now_serial)) return *x;
    return Err{ErrorCode::Value};
  }
  return eval::value_to_number(v);
}

Result<double, ErrorCode> number_arg(std::span<const Expr> args, EvalContext& ctx, size_t index) {
  return number_from_value(eval::eval_scalar(args[index], ctx), ctx);
}

Result<double, ErrorCode> number_arg_no_bool(std::span<const Expr> args, EvalContext& ctx, size_t index) {
  const CellValue v = eval::eval_scalar(args[index], ctx);
  // Must come before the conversion, since number_from_value sets only text apart and would pass a
  // bool on.
  if (v.is_bool()) return Err{ErrorCode::Value};
  return number_from_value(v, ctx);
}

Result<int64_t, ErrorCode> truncated_arg(std::span<const Expr> args, EvalContext& ctx, size_t index) {
  const auto x = number_arg(args, ctx, index);
  if (!x) return Err{x.error()};
  return truncate_saturating(*x);
}

Result<double, ErrorCode> integer_arg_number(std::span<const Expr> args, EvalContext& ctx, size_t index) {
  const auto x = number_arg(args, ctx, index);
  if (x) return *x;
  const ErrorCode e = x.error();
  // Second try for an argument that is not a reference: it is evaluated again as a full value and
  // reduced to one cell. A reference keeps its first error, and so does a second try that finds no
  // number. Text is read only as a number here, not as a date.
  if (eval::eval_reference(args[index], ctx)) return Err{e};
  const CellValue v = eval::eval_value(args[index], ctx).into_scalar();
  switch (v.kind()) {
    case CellValue::Kind::Empty: return 0.0;
    case CellValue::Kind::Number:
      if (std::isfinite(v.as_number())) return v.as_number();
      break;
    case CellValue::Kind::Text:
      if (const auto t = eval::text_to_number(v.as_text())) return *t;
      break;
    case CellValue::Kind::Bool: return v.as_bool() ? 1.0 : 0.0;
    default: break;
  }
  return Err{e};
}

Result<int64_t, ErrorCode> integer_arg(std::span<const Expr> args, EvalContext& ctx, size_t index) {
  const auto x = integer_arg_number(args, ctx, index);
  if (!x) return Err{x.error()};
  return truncate_saturating(*x);
}

namespace {

// Every area of a union in written order, each item's spans and nested unions included.
Result<void, ErrorCode> union_areas(std::span<const Expr> items, EvalContext& ctx, std::vector<ReferenceArea>& out) {
  for (const Expr& item : items) {
    // This function and sheet_span_areas call each other, which flattens nesting: (A1,(B1,C1))
    // appends A1, B1, C1.
    if (auto span = sheet_span_areas(item, ctx)) {
      if (!*span) return Err{span->error()};
      out.insert(out.end(), (*span)->begin(), (*span)->end());
      continue;
    }
    const auto area = eval::range_operand_area(item, ctx);
    if (!area) return Err{area.error()};
    out.push_back(*area);
  }
  return {};
}

}  // namespace

// There are three outcomes: none when the argument is not a reference to several areas and the
// caller must read it another way, an error when it is one but cannot be resolved, and otherwise
// its areas. Unions, names and intersections return from inside the switch; plain references only
// leave their prefix, first cell and size for the sheet lookup at the end.
std::optional<Result<std::vector<ReferenceArea>, ErrorCode>> sheet_span_areas(const Expr& arg, EvalContext& ctx) {
  const std::optional<std::string>* sheet = nullptr;
  CellRef first;
  uint64_t rows = 1, cols = 1;
  switch (arg.kind()) {
    case ExprKind::Ref:
      sheet = &arg.get<expr::Ref>()->sheet;
      first = arg.get<expr::Ref>()->cell;
      break;
    case ExprKind::Range: {
      const auto& r = *arg.get<expr::Range>();
      sheet = &r.sheet;
      first = r.range.start;
      // Both ends belong to the range: A2:A5 has rows 1 to 4 counted from zero, so 4 - 1 + 1 gives
      // 4.
      rows = uint64_t{r.range.end.row} - r.range.start.row + 1;
      cols = uint64_t{r.range.end.col} - r.range.start.col + 1;
      break;
    }
    case ExprKind::ColumnRange: {
      const auto& r = *arg.get<expr::ColumnRange>();
      sheet = &r.sheet;
      first = CellRef{0, r.range.start};
      rows = kWholeColumn;
      cols = uint64_t{r.range.end} - r.range.start + 1;
      break;
    }
    case ExprKind::RowRange: {
      const auto& r = *arg.get<expr::RowRange>();
      sheet = &r.sheet;
      first = CellRef{r.range.start, 0};
      rows = uint64_t{r.range.end} - r.range.start + 1;
      cols = kWholeRow;
      break;
    }
    case ExprKind::Name: {
      const auto f = eval::union_name_formula(*arg.get<expr::Name>(), ctx);
      if (!f) return std::nullopt;
      using Areas = Result<std::vector<ReferenceArea>, ErrorCode>;
      std::vector<ReferenceArea> out;
      // The key stays listed only while the name's items are resolved. The outcome is held in r so
      // that the pop runs after a failure too.
      ctx.shared->names_in_progress.push_back(f->key);
      Result<void, ErrorCode> r;
      {
        EvalContext child = ctx.with_sheet(f->eval_sheet);
        r = union_areas(f->parsed->get<expr::Call>()->args, child, out);
      }
      ctx.shared->names_in_progress.pop_back();
      if (!r) return Areas(Err{r.error()});
      return Areas(std::move(out));
    }
    case ExprKind::Call: {
      const auto& c = *arg.get<expr::Call>();
      using Areas = Result<std::vector<ReferenceArea>, ErrorCode>;
      std::vector<ReferenceArea> out;
      if (reference_operator(c) == ReferenceOperator::Union) {
        if (auto r = union_areas(c.args, ctx, out); !r) return Areas(Err{r.error()});
        return Areas(std::move(out));
      }
      if (!is_multiple_areas(arg)) return std::nullopt;
      // An intersection with a union: the cells each area shares with each of the other side's.
      if (c.args.size() != 2) return Areas(Err{ErrorCode::Value});
      std::vector<ReferenceArea> sides[2];
      for (size_t i = 0; i < 2; ++i)
        if (auto r = union_areas(std::span<const Expr>(c.args).subspan(i, 1), ctx, sides[i]); !r)
          return Areas(Err{r.error()});
      for (const ReferenceArea& a : sides[0])
        for (const ReferenceArea& b : sides[1]) {
          // One pair on different sheets fails the whole intersection, even if other pairs
          // overlap. On one sheet, A1:B2 with the union (B2:C3,A1) gives B2 and A1; no overlap at
          // all gives Null.
          if (a.sheet != b.sheet) return Areas(Err{ErrorCode::Value});
          if (const auto shared = eval::intersect_areas(a, b)) out.push_back(*shared);
        }
      if (out.empty()) return Areas(Err{ErrorCode::Null});
      return Areas(std::move(out));
    }
    default: return std::nullopt;
  }
  // A sheet's name holds no ":", so one in a prefix joins the two ends of a span.
  if (!*sheet) return std::nullopt;
  const std::string_view text = **sheet;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  using Areas = Result<std::vector<ReferenceArea>, ErrorCode>;
  const auto a = ctx.access->sheet_index(text.substr(0, colon));
  const auto b = ctx.access->sheet_index(text.substr(colon + 1));
  if (!a || !b) return Areas(Err{ErrorCode::Ref});
  std::vector<ReferenceArea> out;
  // The ends may be written in either order: with Jan, Feb and Mar at positions 0 to 2, both
  // "Jan:Mar" and "Mar:Jan" give three areas in sheet order.
  for (uint32_t s = std::min(*a, *b); s <= std::max(*a, *b); ++s) out.push_back(ReferenceArea{rows, cols, s, first});
  return Areas(std::move(out));
}

Result<ArgumentValues, ErrorCode> argument_values(const Expr& arg, EvalContext& ctx) {
  ArgumentValues out;
  if (const auto span = sheet_span_areas(arg, ctx)) {
    if (!*span) return Err{span->error()};
    for (const ReferenceArea& area : **span) {
      auto cells = reference_to_array(clip_area(area, ctx), ctx);
      if (!cells) return Err{cells.error()};
      for (const CellValue* c : *cells) {
        if (c->is_text() && !ctx.charge_text(c->as_text().size())) return Err{ErrorCode::Num};
        out.values.push_back(*c);
      }
    }
    // Set for a reference of any size, even one cell, so that its text and bools follow the range
    // rules in take.
    out.multi = true;
    return out;
  }
  if (const auto area = eval::eval_reference(arg, ctx)) {
    auto cells = reference_to_array(clip_area(*area, ctx), ctx);
    if (!cells) return Err{cells.error()};
    out.values.reserve(cells->size());
    for (const CellValue* c : *cells) {
      if (c->is_text() && !ctx.charge_text(c->as_text().size())) return Err{ErrorCode::Num};
      out.values.push_back(*c);
    }
    out.multi = true;
    return out;
  }
  Value v = eval::eval_value(arg, ctx);
  if (v.is_lambda()) {
    // The error goes into the list instead of failing the call, so the caller treats it like an
    // error found in a cell.
    out.values.push_back(CellValue::error(ErrorCode::Value));
    return out;
  }
  Array a = std::move(v).into_array();
  out.values = std::move(a.cells);
  // An array of one cell counts as a direct value, so the text in {"5"} is converted as "5" would
  // be.
  out.multi = out.values.size() >= 2;
  return out;
}

namespace {

// Aggregate and Plain take values by the same rules but read references differently: Aggregate
// scans the cells in place. A also counts text in ranges and arrays as 0, and bools there as 1 or
// 0.
enum class Collect { Aggregate, Plain, A };

// Takes one value by the collector's rules; an error ends the collection.
Result<void, ErrorCode> take(const CellValue& v, bool multi, Collect mode, std::vector<double>& out) {
  switch (v.kind()) {
    case CellValue::Kind::Number: out.push_back(v.as_number()); break;
    case CellValue::Kind::Text:
      // Direct text must read as a number: "5" gives 5, "abc" the Value error. Inside a range or
      // array it is skipped unless the mode is A.
      if (!multi) {
        const auto x = eval::text_to_number(v.as_text());
        if (!x) return Err{ErrorCode::Value};
        out.push_back(*x);
      } else if (mode == Collect::A) {
        out.push_back(0);
      }
      break;
    case CellValue::Kind::Bool:
      if (!multi || mode == Collect::A) out.push_back(v.as_bool() ? 1 : 0);
      break;
    case CellValue::Kind::Empty: break;
    case CellValue::Kind::Error: return Err{v.as_error()};
  }
  return {};
}

Result<std::vector<double>, ErrorCode> collect(std::span<const Expr> args, EvalContext& ctx, Collect mode) {
  std::vector<double> out;
  for (const Expr& arg : args) {
    // Only numbers and errors matter in a single reference, so its cells are read without copying
    // them or charging for text. References to several areas go on to argument_values.
    if (mode == Collect::Aggregate && !sheet_span_areas(arg, ctx)) {
      if (const auto area = eval::eval_reference(arg, ctx)) {
        auto cells = reference_to_array(clip_area(*area, ctx), ctx);
        if (!cells) return Err{cells.error()};
        for (const CellValue* c : *cells) {
          if (c->is_number()) out.push_back(c->as_number());
          else if (c->is_error()) return Err{c->as_error()};
        }
        continue;
      }
      const Value v = eval::eval_value(arg, ctx);
      if (v.is_lambda()) return Err{ErrorCode::Value};
      if (v.is_scalar()) {
        if (auto t = take(v.scalar(), false, mode, out); !t) return Err{t.error()};
      } else {
        for (const CellValue& c : v.array().cells)
          if (auto t = take(c, true, mode, out); !t) return Err{t.error()};
      }
      continue;
    }
    auto values = argument_values(arg, ctx);
    if (!values) return Err{values.error()};
    for (const CellValue& c : values->values)
      if (auto t = take(c, values->multi, mode, out); !t) return Err{t.error()};
  }
  return out;
}

}  // namespace

Result<std::vector<double>, ErrorCode> collect_aggregate_numbers(std::span<const Expr> args, EvalContext& ctx) {
  return collect(args, ctx, Collect::Aggregate);
}
Result<std::vector<double>, ErrorCode> collect_numbers(std::span<const Expr> args, EvalContext& ctx) {
  return collect(args, ctx, Collect::Plain);
}
Result<std::vector<double>, ErrorCode> collect_numbers_a(std::span<const Expr> args, EvalContext& ctx) {
  return collect(args, ctx, Collect::A);
}

CellValue text_result(EvalContext& ctx, std::string text) {
  // Length is tested before the charge, so overlong text gives Value and costs nothing, while a
  // spent budget gives Num.
  if (text.size() > eval::kMaxTextChars && eval::char_count(text) > eval::kMaxTextChars)
    return CellValue::error(ErrorCode::Value);
  if (!ctx.charge_text(text.size())) return CellValue::error(ErrorCode::Num);
  return CellValue::text(std::move(text));
}

}  // namespace qx::functions

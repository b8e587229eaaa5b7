/*
 * Evaluates a parsed formula in three ways that call one another: to one value, to a value that
 * may be an array, and to the rectangle of cells an expression names. Errors travel as ordinary
 * values, and reads, array elements and kept texts are charged to the context's budgets, mostly
 * before the work is done. Defined names are parsed first and then evaluated in a child context,
 * with their key on a shared stack that stops circular names. Operators and functions that work
 * element by element stretch their operands to a common shape and build the result row by row. A
 * separate check of the tree tells whether reading areas as one value or as arrays could change a
 * formula's result.
 */
#include "calc/eval/eval.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "calc/eval/areas.h"
#include "calc/eval/lambda.h"
#include "calc/lexer.h"
#include "functions/args.h"
#include "functions/lookups.h"
#include "functions/table.h"

namespace qx::eval {
namespace {

// The rows of a full column and the columns of a full row. Whole-column and whole-row references
// are built with these sizes, and clip_area recognises them by the same sizes.
constexpr uint64_t kWholeColumn = 1048576;
constexpr uint64_t kWholeRow = 16384;

CellValue error(ErrorCode e) { return CellValue::error(e); }

// A copy of a value with its text charged to the text budgets.
CellValue copy_charged(const CellValue& v, EvalContext& ctx) {
  if (v.is_text() && !ctx.charge_text(v.as_text().size())) return error(ErrorCode::Num);
  return v;
}

// Without a sheet name this is the context's sheet, which for a defined name's formula is the
// sheet that with_sheet set. Callers that return an error turn none into #REF!.
std::optional<uint32_t> resolve_sheet(const std::optional<std::string>& name, const EvalContext& ctx) {
  if (!name) return ctx.sheet;
  const auto at = ctx.access->sheet_index(*name);
  // Another workbook's sheet, "[1]Sheet1", or a span of sheets where no function takes one.
  if (!at && (name->starts_with('[') || name->find(':') != std::string::npos)) ctx.note_unvouched();
  return at;
}

bool call_named(const expr::Call& c, std::string_view name) { return equal_ignore_ascii_case(c.name, name); }

bool is_anchor_array(const expr::Call& c) {
  // The id is looked up on the first call and kept for later ones.
  static const FunctionId anchor_array = functions::lookup_function("ANCHORARRAY");
  return c.id == anchor_array;
}

// The calls that may give a reference; CHOOSE gives one when it chooses one.
bool is_reference_call(const expr::Call& c) {
  // Keep this list in step with reference_call_area, which treats a call it does not recognise as
  // INDIRECT.
  return reference_operator(c) == ReferenceOperator::Intersection || call_named(c, "INDEX") || call_named(c, "OFFSET") || call_named(c, "INDIRECT") || call_named(c, "CHOOSE") ||
         is_anchor_array(c);
}

}  // namespace

std::optional<ReferenceArea> intersect_areas(const ReferenceArea& a, const ReferenceArea& b) {
  if (a.sheet != b.sheet) return std::nullopt;
  // The ends are exclusive. A1:C3 and B2:D4 give rows 1 up to 3 and columns 1 up to 3, so the
  // result is 2x2 at B2. Areas that merely touch have r0 equal to r1, or c0 to c1, and share
  // nothing.
  const uint64_t r0 = std::max(a.first.row, b.first.row), c0 = std::max(a.first.col, b.first.col);
  const uint64_t r1 = std::min(a.first.row + a.rows, b.first.row + b.rows);
  const uint64_t c1 = std::min(a.first.col + a.cols, b.first.col + b.cols);
  if (r0 >= r1 || c0 >= c1) return std::nullopt;
  return ReferenceArea{r1 - r0, c1 - c0, a.sheet, CellRef{static_cast<uint32_t>(r0), static_cast<uint32_t>(c0)}};
}

namespace {

// The cells two areas share: #VALUE! across sheets, #NULL! when they share none.
Result<ReferenceArea, ErrorCode> intersection_area(const expr::Call& c, EvalContext& ctx) {
  if (c.args.size() != 2) return Err{ErrorCode::Value};
  if (is_multiple_areas(c.args[0]) || is_multiple_areas(c.args[1])) {
    // Over a union: the one area shared, or several, which only the functions that take them read.
    const auto areas = functions::sheet_span_areas(Expr(c), ctx);
    if (!areas || !*areas) return Err{areas ? areas->error() : ErrorCode::Value};
    if ((*areas)->size() != 1) return Err{ErrorCode::Value};
    // One shared area can be used like any plain reference; several have no single rectangle and
    // were refused above.
    return (*areas)->front();
  }
  // The left operand is resolved first, so its error wins when both sides fail.
  const auto a = range_operand_area(c.args[0], ctx);
  if (!a) return Err{a.error()};
  const auto b = range_operand_area(c.args[1], ctx);
  if (!b) return Err{b.error()};
  if (a->sheet != b->sheet) return Err{ErrorCode::Value};
  const auto shared = intersect_areas(*a, *b);
  if (!shared) return Err{ErrorCode::Null};
  return *shared;
}

// Call it only after is_reference_call has accepted the call, since the last line takes what is
// left for INDIRECT.
Result<ReferenceArea, ErrorCode> reference_call_area(const expr::Call& c, EvalContext& ctx) {
  if (reference_operator(c) == ReferenceOperator::Intersection) return intersection_area(c, ctx);
  if (call_named(c, "INDEX")) return lookups::index_reference(c.args, ctx);
  if (call_named(c, "OFFSET")) return lookups::offset_reference(c.args, ctx);
  if (call_named(c, "CHOOSE")) return lookups::choose_reference(c.args, ctx);
  if (is_anchor_array(c)) return lookups::anchor_reference(c.args, ctx);
  return lookups::indirect_reference(c.args, ctx);
}

ReferenceArea area_of_range(uint32_t sheet, const CellRange& r) {
  // Both ends are inclusive, so A2:A4 gives 3 - 1 + 1 = 3 rows. The end must not come before the
  // start: the unsigned difference would wrap to a huge count.
  return ReferenceArea{uint64_t{r.end.row} - r.start.row + 1, uint64_t{r.end.col} - r.start.col + 1, sheet,
                       CellRef{r.start.row, r.start.col}};
}

// The rectangle a structured reference names: #REF! for an unknown table, else the resolver's
// answer. One written without its table names the table the formula is in.
Result<ReferenceArea, ErrorCode> table_area(const expr::TableRef& t, const EvalContext& ctx) {
  const Table* table = t.table.empty() ? ctx.access->table_at(ctx.sheet, ctx.cell) : ctx.access->table(t.table);
  if (!table) return Err{ErrorCode::Ref};
  // The formula's cell is passed along because a reference to "this row" depends on it.
  const auto range = resolve_table_rows(*table, *t.spec, ctx.cell);
  if (!range) return Err{range.error()};
  // The table's own sheet counts here, as a table can be named from a formula on another sheet.
  return area_of_range(table->sheet, *range);
}

// One value read from an area: its only cell, or (implicit intersection, outside array formulas)
// the cell in the formula's own row of a one-column area, in its column of a one-row area, or
// where both meet; #VALUE! when there is none.
CellValue read_one(const ReferenceArea& area, EvalContext& ctx) {
  // A formula in C5 reading A1:A10 has row 4 and gets offset 4, while the one-column direction
  // gives 0, so it reads A5. From row 12 the same area gives #VALUE!.
  uint64_t row = 0, col = 0;
  if (area.rows != 1 || area.cols != 1) {
    if (ctx.array_formula) return error(ErrorCode::Value);
    auto offset = [](uint32_t at, uint32_t first, uint64_t count) -> std::optional<uint64_t> {
      if (count == 1) return 0;
      // The first test must come first: the unsigned difference would wrap for a cell above or
      // left of the area.
      if (at < first || at - first >= count) return std::nullopt;
      return at - first;
    };
    const auto r = offset(ctx.cell.row, area.first.row, area.rows);
    const auto c = offset(ctx.cell.col, area.first.col, area.cols);
    if (!r || !c) return error(ErrorCode::Value);
    row = *r;
    col = *c;
  }
  auto v = functions::read_cell_at(area, ctx, row, col);
  return v ? std::move(*v) : error(v.error());
}

CellValue read_ref(const expr::Ref& r, EvalContext& ctx) {
  const auto sheet = resolve_sheet(r.sheet, ctx);
  if (!sheet) return error(ErrorCode::Ref);
  // The read is charged before the look-up, so an empty cell costs as much as a filled one.
  if (auto c = ctx.charge_cells(1); !c) return error(c.error());
  const CellValue* v = ctx.access->cell_value_ref(*sheet, r.cell);
  // No stored value means an empty cell, which is a value and not an error.
  if (!v) return CellValue();
  return copy_charged(functions::check_result(*v), ctx);
}

std::optional<NameKey> name_key(const expr::Name& n, const EvalContext& ctx) {
  const auto sheet = resolve_sheet(n.scope, ctx);
  if (!sheet) return std::nullopt;
  // Lower-casing makes differently written uses of a name share one cache entry and lets a
  // circular use be recognised. The sheet is part of the key, so a name looked up from two sheets
  // has two entries.
  return NameKey{*sheet, lower_unicode(n.name)};
}

CellValue name_scalar(const expr::Name& n, EvalContext& ctx) {
  // Local bindings come first, so a LET variable hides a defined name spelled the same.
  if (const auto local = lookup_local_name(n.scope, n.name, ctx.locals())) {
    const Value& v = *local->value;
    if (v.is_lambda()) return error(ErrorCode::Value);
    return copy_charged(v.into_scalar(), ctx);
  }
  const auto key = name_key(n, ctx);
  if (!key) return error(ErrorCode::Ref);
  // Under LET or lambda bindings a name's formula may read them: its value is not the name's alone.
  const bool cacheable = ctx.locals().empty();
  if (cacheable) {
    if (const auto it = ctx.shared->name_cache.find(*key); it != ctx.shared->name_cache.end()) {
      // A hit raises the same counters as the first evaluation did. Without this, a caller
      // comparing counts before and after would miss the problem on later uses.
      if (it->second.raised_name_errors) ctx.note_name_error();
      if (it->second.unvouched) ctx.note_unvouched();
      return it->second.value;
    }
  }
  const auto formula = eval_defined_name(*key, n.name, ctx);
  if (!formula) return error(formula.error());
  // The counters are shared and only grow, so the difference after the evaluation shows what this
  // name raised itself, including through the names it uses.
  const uint64_t before = ctx.name_errors(), unvouched_before = ctx.unvouched();
  CellValue v = eval_name_scalar(ctx, *formula);
  if (cacheable)
    ctx.shared->name_cache[*key] = CachedName{v, ctx.name_errors() > before, ctx.unvouched() > unvouched_before};
  return v;
}

// CONCATENATE outside array formulas joins one value of each argument, a range's by implicit
// intersection, as the application's legacy formulas do.
CellValue concatenate_values(std::span<const Expr> args, EvalContext& ctx) {
  std::string joined;
  // Arguments are joined from left to right, and the first error found ends the call before later
  // arguments are evaluated.
  for (const Expr& arg : args) {
    const CellValue v = eval_scalar(arg, ctx);
    auto piece = value_to_text(v);
    if (!piece) return error(piece.error());
    if (!ctx.charge_text(piece->size())) return error(ErrorCode::Num);
    joined += *piece;
    // A UTF-8 character takes at most four bytes, so more than 4 * 32767 = 131068 bytes must
    // exceed the character limit. This stops the growth early; the exact count is left to
    // capped_text_value.
    if (joined.size() > 4 * kMaxTextChars) return error(ErrorCode::Value);
  }
  return capped_text_value(std::move(joined));
}

// The table's row of a call: by its id when the registry knows it, else by its name.
const functions::FunctionInfo* called_function(const expr::Call& c) {
  // May be null for a name the registry lacks, so callers with an unknown id must test the result.
  return c.id != kUnknownFunction ? &functions::function_info(c.id) : functions::find_function(c.name);
}

CellValue call_scalar(const expr::Call& c, const Expr& e, EvalContext& ctx) {
  // Intersections and unions arrive as calls without a known function id, and are sorted out
  // before the name is looked up anywhere.
  if (c.id == kUnknownFunction) {
    switch (reference_operator(c)) {
      case ReferenceOperator::Intersection: {
        const auto area = intersection_area(c, ctx);
        return area ? read_one(*area, ctx) : error(area.error());
      }
      case ReferenceOperator::Union: return error(ErrorCode::Value);
      case ReferenceOperator::None: break;
    }
  }
  if (!ctx.array_formula && call_named(c, "CONCATENATE")) return concatenate_values(c.args, ctx);
  const functions::FunctionInfo* f = called_function(c);
  const bool special = f && f->form;
  if (c.id != kUnknownFunction) {
    // A function with a form of its own is called directly for one value, unless an argument
    // contains a call that needs array evaluation; then the form runs through eval_value and the
    // first cell of its result is taken.
    if (special && std::any_of(c.args.begin(), c.args.end(),
                               [](const Expr& a) { return needs_array_evaluation(a, kArrayEvaluationDepth); }))
      return eval_value(e, ctx).into_scalar();
    CellValue out;
    functions::call_function(out, c.id, c.args, ctx);
    return out;
  }
  // These calls may be special forms, calls of an expression's result, or lambdas held in a local
  // or defined name. call_value tells them apart, and the result is cut down to one value.
  if (special || c.name.empty() || lookup_local_name(std::nullopt, c.name, ctx.locals()) ||
      ctx.access->defined_name(ctx.sheet, c.name))
    return eval_value(e, ctx).into_scalar();
  // Both counters are raised: the name is an error here, but the application might know the
  // function.
  ctx.note_name_error();
  ctx.note_unvouched();
  return error(ErrorCode::Name);
}

ReferenceArea area_of(uint32_t sheet, CellRef first, uint64_t rows, uint64_t cols) {
  return ReferenceArea{rows, cols, sheet, first};
}

// Applies `op` to each element and keeps the shape. `op` is a plain function pointer, so whatever
// it needs beyond the element comes through `data`, which must outlive the call.
Value map_elements(const Array& a, EvalContext& ctx, CellValue (*op)(const CellValue&, const void*),
                   const void* data) {
  const uint64_t n = a.rows * a.cols;
  if (n > kMaxArrayCells) return Value(error(ErrorCode::Num));
  // Charged before the reserve, so a refused operation allocates no result.
  if (auto c = ctx.charge_cells(n); !c) return Value(error(c.error()));
  std::vector<CellValue> cells;
  cells.reserve(static_cast<size_t>(n));
  for (const CellValue& v : a.cells)
    if (!push_value_charged(cells, op(v, data), ctx)) return Value(error(ErrorCode::Num));
  return build_array_value(a.rows, a.cols, std::move(cells));
}

CellValue percent_of(const CellValue& v) {
  const auto x = value_to_number(v);
  if (!x) return error(x.error());
  return functions::number_result(*x / 100);
}

Value broadcast_binary(BinaryOp op, const Value& l, const Value& r, EvalContext& ctx) {
  // The result takes the larger extent in each direction: a 3x1 column with a 1x4 row gives 3x4,
  // or 12 elements. A 2x2 array with a 3x3 one gives 3x3, where the elements the smaller one lacks
  // become #N/A.
  const uint64_t rows = std::max(l.rows(), r.rows()), cols = std::max(l.cols(), r.cols());
  uint64_t n = 0;
  // The overflow test comes first, since `n` is meaningless once the product has wrapped.
  if (__builtin_mul_overflow(rows, cols, &n) || n > kMaxArrayCells) return Value(error(ErrorCode::Num));
  if (auto c = ctx.charge_cells(n); !c) return Value(error(c.error()));
  std::vector<CellValue> cells;
  cells.reserve(static_cast<size_t>(n));
  // Rows form the outer loop because arrays are stored row by row, as broadcast_get reads them.
  for (uint64_t i = 0; i < rows; ++i)
    for (uint64_t j = 0; j < cols; ++j)
      if (!push_value_charged(cells, apply_binary(op, l.broadcast_get(i, j), r.broadcast_get(i, j), ctx), ctx))
        return Value(error(ErrorCode::Num));
  return build_array_value(rows, cols, std::move(cells));
}

// No area means that the expression is not a reference or failed as one. Evaluating it as a scalar
// then gives its value, such as 5 for a name defined as =5, or the precise error.
Value reference_value(const std::optional<ReferenceArea>& area, const Expr& e, EvalContext& ctx) {
  if (area) return area_to_value(*area, ctx);
  return Value(eval_scalar(e, ctx));
}

Value call_value(const expr::Call& c, const Expr& e, EvalContext& ctx) {
  if (c.id == kUnknownFunction) {
    switch (reference_operator(c)) {
      case ReferenceOperator::Intersection: {
        const auto area = intersection_area(c, ctx);
        return area ? area_to_value(*area, ctx) : Value(error(area.error()));
      }
      case ReferenceOperator::Union: return Value(error(ErrorCode::Value));
      case ReferenceOperator::None: break;
    }
  }
  // These are read as whole areas, so a result of several cells becomes an array rather than one
  // intersected value.
  if (call_named(c, "OFFSET") || call_named(c, "INDIRECT")) return reference_value(eval_reference(e, ctx), e, ctx);
  if (call_named(c, "CHOOSE")) {
    const auto at = lookups::chosen_argument(c.args, ctx);
    // The chosen argument is evaluated as a value of its own, so a chosen range comes back as an
    // array.
    return at ? eval_value(c.args[*at], ctx) : Value(error(at.error()));
  }
  const functions::FunctionInfo* f = called_function(c);
  // A form receives its arguments unevaluated and decides itself how to read each one.
  if (f && f->form) {
    Value out;
    f->form(out, c.args, ctx);
    return out;
  }
  if (c.id == kUnknownFunction) {
    // A call without a name carries the called expression as its first argument, which is skipped
    // so that the lambda receives just its own arguments.
    if (const auto lambda = called_lambda(c, ctx))
      return apply_lambda_call(**lambda, std::span<const Expr>(c.args).subspan(c.name.empty() ? 1 : 0), ctx);
    // Something is there to call, but no lambda was found in it: that is #VALUE!, not an unknown
    // name.
    if (c.name.empty() || ctx.access->defined_name(ctx.sheet, c.name)) return Value(error(ErrorCode::Value));
    ctx.note_name_error();
    ctx.note_unvouched();
    return Value(error(ErrorCode::Name));
  }
  Value out;
  // An unknown id has returned by now, so `f` points at the registry's row. No list of positions
  // means that all arguments are lifted.
  if (f->has(functions::kElementWise)) {
    broadcast_call(out, c.id, c.args, ctx, std::nullopt);
    return out;
  }
  if (!f->lifted.empty()) {
    // Just the listed positions are spread over elements; the others reach the function as
    // written, so a range there stays a range.
    broadcast_call(out, c.id, c.args, ctx, f->lifted);
    return out;
  }
  // A function lifted over nothing reads its own arguments and gives one value, even from ranges.
  CellValue v;
  functions::call_function(v, c.id, c.args, ctx);
  return Value(std::move(v));
}

}  // namespace

SpecialForm special_form(std::string_view upper_name) {
  const functions::FunctionInfo* f = functions::find_unprefixed_function(upper_name);
  return f ? f->form : nullptr;
}

// Gives the positions spread element by element, despite the name. None means either that the
// function is unknown or that it lifts no argument.
std::optional<std::span<const uint8_t>> array_parameters(std::string_view upper_name) {
  const functions::FunctionInfo* f = functions::find_unprefixed_function(upper_name);
  if (!f || f->lifted.empty()) return std::nullopt;
  return f->lifted;
}

// Gives one value for an expression: areas go through implicit intersection, while array constants
// and array results give their first cell.
CellValue eval_scalar(const Expr& e, EvalContext& ctx) {
  switch (e.kind()) {
    case ExprKind::Number: return functions::number_result(e.get<expr::Number>()->value);
    case ExprKind::Value: {
      const CellValue& v = e.get<expr::Value>()->value;
      return copy_charged(functions::check_result(v), ctx);
    }
    case ExprKind::Array: return eval_value(e, ctx).into_scalar();
    case ExprKind::Text: {
      const std::string& t = e.get<expr::Text>()->value;
      if (!ctx.charge_text(t.size())) return error(ErrorCode::Num);
      return CellValue::text(t);
    }
    case ExprKind::Bool: return CellValue::boolean(e.get<expr::Bool>()->value);
    case ExprKind::Error: return error(e.get<expr::Error>()->code);
    case ExprKind::Ref: return read_ref(*e.get<expr::Ref>(), ctx);
    case ExprKind::Range:
    case ExprKind::ColumnRange:
    case ExprKind::RowRange: {
      const auto area = eval_reference(e, ctx);
      // The precise reason is lost in eval_reference, so a range that cannot be resolved is #REF!.
      return area ? read_one(*area, ctx) : error(ErrorCode::Ref);
    }
    case ExprKind::TableRef: {
      const auto area = table_area(*e.get<expr::TableRef>(), ctx);
      return area ? read_one(*area, ctx) : error(area.error());
    }
    case ExprKind::Name: return name_scalar(*e.get<expr::Name>(), ctx);
    case ExprKind::Unary: {
      const auto& u = *e.get<expr::Unary>();
      return apply_unary(u.op, eval_scalar(*u.operand, ctx));
    }
    case ExprKind::Binary: {
      const auto& b = *e.get<expr::Binary>();
      const CellValue l = eval_scalar(*b.left, ctx);
      // A failed left side returns before the right side is evaluated, so the right side charges
      // nothing and raises no counters.
      if (l.is_error()) return l;
      const CellValue r = eval_scalar(*b.right, ctx);
      if (r.is_error()) return r;
      return apply_binary(b.op, l, r, ctx);
    }
    case ExprKind::Percent: return percent_of(eval_scalar(*e.get<expr::Percent>()->operand, ctx));
    case ExprKind::RangeOp: {
      const auto& r = *e.get<expr::RangeOp>();
      const auto area = range_operator_area(*r.left, *r.right, ctx);
      return area ? read_one(*area, ctx) : error(area.error());
    }
    case ExprKind::Call: return call_scalar(*e.get<expr::Call>(), e, ctx);
  }
  return error(ErrorCode::Value);
}

CellValue apply_unary(UnaryOp op, const CellValue& v) {
  // Plus leaves its operand alone, even a text: +"abc" stays "abc", while -"abc" must be converted
  // and gives the conversion's error.
  if (op == UnaryOp::Plus) return v;
  const auto x = value_to_number(v);
  if (!x) return error(x.error());
  return CellValue::number(-*x);
}

CellValue apply_binary(BinaryOp op, const CellValue& left, const CellValue& right, EvalContext& ctx) {
  // Needed although eval_scalar has tested both sides already: the array paths pass elements
  // straight in, and an error among them must become the result of that element. The left error
  // wins.
  if (left.is_error()) return left;
  if (right.is_error()) return right;
  switch (op) {
    case BinaryOp::Add:
    case BinaryOp::Sub:
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Pow: {
      const auto a = value_to_number(left);
      if (!a) return error(a.error());
      const auto b = value_to_number(right);
      if (!b) return error(b.error());
      double r = 0;
      switch (op) {
        case BinaryOp::Add: r = *a + *b; break;
        case BinaryOp::Sub: r = *a - *b; break;
        case BinaryOp::Mul: r = *a * *b; break;
        case BinaryOp::Div:
          // Tested before dividing, as floating-point division would give an infinity or NaN
          // instead of #DIV/0!.
          if (*b == 0) return error(ErrorCode::Div0);
          r = *a / *b;
          break;
        default: r = std::pow(*a, *b); break;
      }
      return functions::number_result(r);
    }
    case BinaryOp::Concat: {
      auto a = value_to_text(left);
      if (!a) return error(a.error());
      auto b = value_to_text(right);
      if (!b) return error(b.error());
      // The size of the joined text is charged before the append, so a refused join does not build
      // it.
      if (!ctx.charge_text(a->size() + b->size())) return error(ErrorCode::Num);
      *a += *b;
      return capped_text_value(std::move(*a));
    }
    default: break;
  }
  // The six comparisons come from one ordering, so they cannot contradict each other: exactly one
  // of <, = and > holds for two values.
  const Ordering o = compare_values(left, right);
  bool r = false;
  switch (op) {
    case BinaryOp::Eq: r = o == Ordering::Equal; break;
    case BinaryOp::Ne: r = o != Ordering::Equal; break;
    case BinaryOp::Lt: r = o == Ordering::Less; break;
    case BinaryOp::Le: r = o != Ordering::Greater; break;
    case BinaryOp::Gt: r = o == Ordering::Greater; break;
    // The one operator left is greater-or-equal.
    default: r = o != Ordering::Less; break;
  }
  return CellValue::boolean(r);
}

std::optional<LocalBinding> lookup_local_name(const std::optional<std::string>& scope, std::string_view name,
                                              const std::vector<LocalBinding>& locals) {
  // A name written with a sheet never means a local binding.
  if (scope) return std::nullopt;
  // A file writes LET and LAMBDA parameters with "_xlpm.", a typed formula without.
  const auto bare = [](std::string_view n) {
    // The prefix is dropped just when something follows it, so a bare "_xlpm." keeps its text and
    // does not turn into an empty name.
    return n.size() > 6 && equal_ignore_ascii_case(n.substr(0, 6), "_xlpm.") ? n.substr(6) : n;
  };
  name = bare(name);
  // Searched from the newest binding back, so an inner LET or lambda parameter hides an outer one.
  // The binding is returned by copy, because evaluating its source may add locals and move the
  // vector.
  for (auto it = locals.rbegin(); it != locals.rend(); ++it)
    if (equal_ignore_ascii_case(bare(it->name), name)) return *it;
  return std::nullopt;
}

// Finds and parses the name's formula without evaluating it. The caller passes the result to
// eval_name_scalar or eval_name_reference, which put the key on the stack tested here.
Result<DefinedNameFormula, ErrorCode> eval_defined_name(const NameKey& key, std::string_view name, EvalContext& ctx) {
  const auto& in_progress = ctx.shared->names_in_progress;
  // If A uses B and B uses A, the second request for A finds its key on the stack and gives #NAME?
  // instead of recursing without end.
  if (std::find(in_progress.begin(), in_progress.end(), key) != in_progress.end()) return Err{ErrorCode::Name};
  if (in_progress.size() >= kMaxNamesInProgress) return Err{ErrorCode::Num};
  if (auto c = ctx.charge_cells(1); !c) return Err{c.error()};
  const DefinedName* dn = ctx.access->defined_name(key.first, name);
  if (!dn) return Err{ErrorCode::Name};
  std::string_view text = dn->formula;
  // The parser is given the text without its leading equals sign, so "=A1" and "A1" share one
  // parse.
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  std::shared_ptr<const Expr> parsed;
  if (ctx.parse_cache) {
    parsed = ctx.parse_cache->parse(text);
  } else if (auto p = lexer::parse_formula(text)) {
    parsed = std::make_shared<const Expr>(std::move(*p));
  }
  if (!parsed) return Err{ErrorCode::Name};
  // The formula of a name local to a sheet is evaluated on that sheet; any other on the sheet it
  // was looked up from.
  return DefinedNameFormula{key, std::move(parsed), dn->local_sheet ? *dn->local_sheet : key.first};
}

CellValue eval_name_scalar(EvalContext& ctx, const DefinedNameFormula& f) {
  // The key must stay on the stack for the whole evaluation and come off after it. If it stayed
  // behind, the next use of the name would look circular.
  ctx.shared->names_in_progress.push_back(f.key);
  CellValue v;
  {
    // The child shares the stack and the budgets with its parent; only the sheet for unqualified
    // references changes.
    EvalContext child = ctx.with_sheet(f.eval_sheet);
    v = eval_scalar(*f.parsed, child);
  }
  ctx.shared->names_in_progress.pop_back();
  return v;
}

std::optional<ReferenceArea> eval_name_reference(EvalContext& ctx, const DefinedNameFormula& f) {
  // Kept on the same stack as scalar evaluation, so a circle that passes through both kinds is
  // found too.
  ctx.shared->names_in_progress.push_back(f.key);
  std::optional<ReferenceArea> area;
  {
    EvalContext child = ctx.with_sheet(f.eval_sheet);
    area = eval_reference(*f.parsed, child);
  }
  ctx.shared->names_in_progress.pop_back();
  return area;
}

std::optional<DefinedNameFormula> union_name_formula(const expr::Name& n, EvalContext& ctx) {
  // A local binding hides the defined name, so the name's union must not be used.
  if (lookup_local_name(n.scope, n.name, ctx.locals())) return std::nullopt;
  const auto sheet = resolve_sheet(n.scope, ctx);
  if (!sheet) return std::nullopt;
  // Only a formula in parentheses can be a union: other names cost one look-up here.
  const DefinedName* dn = ctx.access->defined_name(*sheet, n.name);
  if (!dn) return std::nullopt;
  std::string_view text = dn->formula;
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  if (text.empty() || text.front() != '(') return std::nullopt;
  // The text is taken through the full look-up, which tests for circles and charges one cell.
  auto f = eval_defined_name(NameKey{*sheet, lower_unicode(n.name)}, n.name, ctx);
  if (!f) return std::nullopt;
  // An opening parenthesis proves nothing yet: "(A1+1)*2" starts with one as well, so the parsed
  // tree decides.
  const auto* c = f->parsed->get<expr::Call>();
  if (!c || reference_operator(*c) != ReferenceOperator::Union) return std::nullopt;
  return std::move(*f);
}

// Resolves an operand like eval_reference, but keeps the precise error of the kinds that can give
// one. The remaining kinds have no error to hand on, and become #REF!.
Result<ReferenceArea, ErrorCode> range_operand_area(const Expr& operand, EvalContext& ctx) {
  switch (operand.kind()) {
    case ExprKind::Error: return Err{operand.get<expr::Error>()->code};
    case ExprKind::TableRef: return table_area(*operand.get<expr::TableRef>(), ctx);
    case ExprKind::RangeOp: {
      const auto& r = *operand.get<expr::RangeOp>();
      return range_operator_area(*r.left, *r.right, ctx);
    }
    case ExprKind::Call:
      if (is_reference_call(*operand.get<expr::Call>())) return reference_call_area(*operand.get<expr::Call>(), ctx);
      break;
    default: break;
  }
  if (const auto area = eval_reference(operand, ctx)) return *area;
  return Err{ErrorCode::Ref};
}

// Gives the smallest rectangle that covers both operands. A1:B2 joined with D5 has first row and
// column 0, last row 4 and last column 3, so the result is A1:D5 with 5 rows and 4 columns.
Result<ReferenceArea, ErrorCode> range_operator_area(const Expr& left, const Expr& right, EvalContext& ctx) {
  const auto a = range_operand_area(left, ctx);
  if (!a) return Err{a.error()};
  const auto b = range_operand_area(right, ctx);
  if (!b) return Err{b.error()};
  if (a->sheet != b->sheet) return Err{ErrorCode::Ref};
  auto last = [](uint32_t first, uint64_t count) {
    // Computed in 64 bits and then capped, so a large count cannot wrap to a small last row or
    // column. The count must be at least 1.
    const uint64_t l = uint64_t{first} + count - 1;
    return static_cast<uint32_t>(std::min<uint64_t>(l, std::numeric_limits<uint32_t>::max()));
  };
  const uint32_t r0 = std::min(a->first.row, b->first.row), c0 = std::min(a->first.col, b->first.col);
  const uint32_t r1 = std::max(last(a->first.row, a->rows), last(b->first.row, b->rows));
  const uint32_t c1 = std::max(last(a->first.col, a->cols), last(b->first.col, b->cols));
  return area_of(a->sheet, CellRef{r0, c0}, uint64_t{r1} - r0 + 1, uint64_t{c1} - c0 + 1);
}

// Gives the rectangle an expression stands for without reading the cells in it. None covers both
// an expression that is no reference and a reference that failed; use range_operand_area where the
// error matters.
std::optional<ReferenceArea> eval_reference(const Expr& e, EvalContext& ctx) {
  switch (e.kind()) {
    case ExprKind::Ref: {
      const auto& r = *e.get<expr::Ref>();
      const auto sheet = resolve_sheet(r.sheet, ctx);
      if (!sheet) return std::nullopt;
      return area_of(*sheet, r.cell, 1, 1);
    }
    case ExprKind::Range: {
      const auto& r = *e.get<expr::Range>();
      const auto sheet = resolve_sheet(r.sheet, ctx);
      if (!sheet) return std::nullopt;
      return area_of(*sheet, r.range.start, uint64_t{r.range.end.row} - r.range.start.row + 1,
                     uint64_t{r.range.end.col} - r.range.start.col + 1);
    }
    case ExprKind::ColumnRange: {
      const auto& r = *e.get<expr::ColumnRange>();
      const auto sheet = resolve_sheet(r.sheet, ctx);
      if (!sheet) return std::nullopt;
      // B:C becomes 1048576 rows by 2 columns from row 0, whatever the sheet holds. The area is
      // trimmed to the used rows when it is read, not here.
      return area_of(*sheet, CellRef{0, r.range.start}, kWholeColumn, uint64_t{r.range.end} - r.range.start + 1);
    }
    case ExprKind::RowRange: {
      const auto& r = *e.get<expr::RowRange>();
      const auto sheet = resolve_sheet(r.sheet, ctx);
      if (!sheet) return std::nullopt;
      return area_of(*sheet, CellRef{r.range.start, 0}, uint64_t{r.range.end} - r.range.start + 1, kWholeRow);
    }
    case ExprKind::TableRef: {
      const auto area = table_area(*e.get<expr::TableRef>(), ctx);
      if (!area) return std::nullopt;
      return *area;
    }
    case ExprKind::Name: {
      const auto& n = *e.get<expr::Name>();
      if (const auto local = lookup_local_name(n.scope, n.name, ctx.locals())) {
        // A local keeps the expression it was bound to, so a variable bound to a range can still
        // serve as a reference. Without a source there is just a value, which has no position.
        if (!local->source) return std::nullopt;
        return eval_reference(*local->source, ctx);
      }
      const auto key = name_key(n, ctx);
      if (!key) return std::nullopt;
      const auto f = eval_defined_name(*key, n.name, ctx);
      if (!f) return std::nullopt;
      return eval_name_reference(ctx, *f);
    }
    case ExprKind::RangeOp: {
      const auto& r = *e.get<expr::RangeOp>();
      const auto area = range_operator_area(*r.left, *r.right, ctx);
      if (!area) return std::nullopt;
      return *area;
    }
    case ExprKind::Call: {
      const auto& c = *e.get<expr::Call>();
      if (!is_reference_call(c)) return std::nullopt;
      const auto area = reference_call_area(c, ctx);
      if (!area) return std::nullopt;
      return *area;
    }
    default: return std::nullopt;
  }
}

bool needs_array_evaluation(const Expr& e, uint32_t depth) {
  // When the depth runs out the answer is no, and the call is then evaluated for one value.
  if (depth == 0) return false;
  switch (e.kind()) {
    case ExprKind::Unary: return needs_array_evaluation(*e.get<expr::Unary>()->operand, depth - 1);
    case ExprKind::Percent: return needs_array_evaluation(*e.get<expr::Percent>()->operand, depth - 1);
    case ExprKind::Binary: {
      const auto& b = *e.get<expr::Binary>();
      return needs_array_evaluation(*b.left, depth - 1) || needs_array_evaluation(*b.right, depth - 1);
    }
    case ExprKind::RangeOp: {
      const auto& b = *e.get<expr::RangeOp>();
      return needs_array_evaluation(*b.left, depth - 1) || needs_array_evaluation(*b.right, depth - 1);
    }
    case ExprKind::Call: {
      const auto& c = *e.get<expr::Call>();
      // Only a special form without a registry id counts by itself; a function with an id counts
      // through its arguments.
      if (c.id == kUnknownFunction) {
        const functions::FunctionInfo* f = functions::find_function(c.name);
        if (f && f->form) return true;
      }
      return std::any_of(c.args.begin(), c.args.end(),
                         [&](const Expr& a) { return needs_array_evaluation(a, depth - 1); });
    }
    default: return false;
  }
}

namespace {

// The positions of the functions with a form of their own that read an area the same way
// whether their formula is a legacy one or a dynamic array.
bool form_takes_area(FunctionId id, size_t position) {
  namespace ids = functions::ids;
  // Positions count from 0, here and in reads_area: INDEX takes its area first, XLOOKUP takes one
  // second and third, and TEXTJOIN from its third argument on.
  switch (id) {
    case ids::kSum:
    case ids::kProduct:
    case ids::kAverage:
    case ids::kCount:
    case ids::kCounta:
    case ids::kMin:
    case ids::kMax:
    case ids::kSumproduct: return true;
    case ids::kIndex:
    case ids::kRows:
    case ids::kColumns: return position == 0;
    case ids::kMatch:
    case ids::kXmatch: return position == 1;
    case ids::kXlookup: return position == 1 || position == 2;
    case ids::kTextjoin: return position >= 2;
    default: return false;
  }
}

// The positions of the other functions lifted over no argument that read a whole area.
bool reads_area(FunctionId id, size_t position) {
  namespace ids = functions::ids;
  // These take areas beside single values: NPV reads them after its rate, and AGGREGATE after its
  // first two arguments.
  switch (id) {
    case ids::kSeriessum: return position == 3;
    case ids::kPercentile:
    case ids::kQuartile:
    case ids::kTrimmean: return position == 0;
    case ids::kNetworkdays:
    case ids::kWorkday: return position == 2;
    case ids::kNetworkdaysIntl:
    case ids::kWorkdayIntl: return position == 3;
    case ids::kSubtotal:
    case ids::kNpv: return position >= 1;
    case ids::kAggregate: return position >= 2;
    case ids::kLookup: return position >= 1;
    case ids::kCorrel:
    case ids::kCovar:
    case ids::kCovarianceS:
    case ids::kSlope:
    case ids::kIntercept:
    case ids::kCountblank:
    case ids::kMedian:
    case ids::kMode:
    case ids::kStdev:
    case ids::kStdevp:
    case ids::kVar:
    case ids::kVarp:
    case ids::kAveragea:
    case ids::kMaxa:
    case ids::kMina:
    case ids::kStdeva:
    case ids::kGeomean:
    case ids::kHarmean:
    case ids::kAvedev:
    case ids::kDevsq:
    case ids::kSkew:
    case ids::kKurt:
    case ids::kSumsq:
    case ids::kAnd:
    case ids::kOr:
    case ids::kXor: return true;
    default: return false;
  }
}

// `takes_area` says that the place holding this expression reads a whole area under either
// reading. SUM(A1:A3) gives no, because SUM takes the range; SUM(-A1:A3) gives yes, because the
// minus sign stands between them.
bool reading_differs(const Expr& e, bool takes_area, uint32_t depth) {
  // In doubt the answer is yes: a tree too deep to examine is reported as possibly different.
  if (depth == 0) return true;
  switch (e.kind()) {
    case ExprKind::Number:
    case ExprKind::Value:
    case ExprKind::Text:
    case ExprKind::Bool:
    case ExprKind::Error:
    case ExprKind::Ref: return false;
    case ExprKind::TableRef: {
      // This row of one column is one cell.
      const TableSpec& s = *e.get<expr::TableRef>()->spec;
      // The test for an empty list is needed because all_of is true over nothing, and a reference
      // without bands is not limited to this row.
      const bool this_row = !s.bands.empty() && std::all_of(s.bands.begin(), s.bands.end(),
                                                            [](TableBand b) { return b == TableBand::ThisRow; });
      return !takes_area && !(this_row && s.first_column && !s.last_column);
    }
    case ExprKind::Array:
    case ExprKind::Range:
    case ExprKind::ColumnRange:
    case ExprKind::RowRange:
    case ExprKind::Name:
    // A name counts as an area without being looked up, as it may stand for one.
    case ExprKind::RangeOp: return !takes_area;
    case ExprKind::Unary: return reading_differs(*e.get<expr::Unary>()->operand, false, depth - 1);
    case ExprKind::Percent: return reading_differs(*e.get<expr::Percent>()->operand, false, depth - 1);
    case ExprKind::Binary: {
      const auto& b = *e.get<expr::Binary>();
      return reading_differs(*b.left, false, depth - 1) || reading_differs(*b.right, false, depth - 1);
    }
    case ExprKind::Call: {
      const auto& c = *e.get<expr::Call>();
      const functions::FunctionInfo* f = called_function(c);
      // A spill reference is an area.
      if (c.spill || (f && f->name == "ANCHORARRAY")) return !takes_area;
      // The array functions may give arrays. An unknown function gives #NAME? either way.
      if (f && f->id == kUnknownFunction) return true;
      if (!f)
        return std::any_of(c.args.begin(), c.args.end(), [&](const Expr& a) { return reading_differs(a, false, depth - 1); });
      for (size_t i = 0; i < c.args.size(); ++i) {
        // Chosen by how the function treats its arguments: those with a form and those lifting
        // nothing have their own lists, element-wise ones take no area, and the rest take areas in
        // the positions they do not lift.
        const bool area = f->form                         ? form_takes_area(f->id, i)
                          : f->has(functions::kElementWise) ? false
                          : f->lifted.empty()               ? reads_area(f->id, i)
                                                            : std::find(f->lifted.begin(), f->lifted.end(), i) == f->lifted.end();
        if (reading_differs(c.args[i], area, depth - 1)) return true;
      }
      return false;
    }
  }
  return true;
}

}  // namespace

// Starts outside any function, where no area is expected, so a formula that is just a range counts
// as differing.
bool legacy_reading_may_differ(const Expr& e) { return reading_differs(e, false, kArrayEvaluationDepth); }

// Evaluates without implicit intersection: areas become arrays, and operators work on each
// element. Kinds that cannot give an array fall through to eval_scalar.
Value eval_value(const Expr& e, EvalContext& ctx) {
  switch (e.kind()) {
    case ExprKind::Array: {
      const auto& a = *e.get<expr::Array>();
      return eval_array_constant(a.items, a.cols, ctx);
    }
    case ExprKind::Range:
    case ExprKind::ColumnRange:
    case ExprKind::RowRange: {
      const auto area = eval_reference(e, ctx);
      if (!area) return Value(error(ErrorCode::Ref));
      return area_to_value(*area, ctx);
    }
    case ExprKind::TableRef: {
      const auto area = table_area(*e.get<expr::TableRef>(), ctx);
      if (!area) return Value(error(area.error()));
      return area_to_value(*area, ctx);
    }
    case ExprKind::Name: {
      const auto& n = *e.get<expr::Name>();
      if (const auto local = lookup_local_name(n.scope, n.name, ctx.locals())) {
        const Value& v = *local->value;
        if (v.is_array()) {
          // Each use of a bound array is charged again, since it is copied: using a 1000-cell
          // variable twice costs 2000 cells, before the cost of the operator between them.
          if (auto c = ctx.charge_cells(v.array().cells.size()); !c) return Value(error(c.error()));
          for (const CellValue& cell : v.array().cells)
            if (cell.is_text() && !ctx.charge_text(cell.as_text().size())) return Value(error(ErrorCode::Num));
        }
        return v;
      }
      return reference_value(eval_reference(e, ctx), e, ctx);
    }
    case ExprKind::Unary:
    case ExprKind::Percent: {
      const bool unary = e.kind() == ExprKind::Unary;
      const Expr& operand = unary ? *e.get<expr::Unary>()->operand : *e.get<expr::Percent>()->operand;
      Value v = eval_value(operand, ctx);
      // A lambda also comes this way, and into_scalar makes it #VALUE!.
      if (!v.is_array()) {
        const CellValue s = std::move(v).into_scalar();
        return Value(unary ? apply_unary(e.get<expr::Unary>()->op, s) : percent_of(s));
      }
      if (unary) {
        const UnaryOp op = e.get<expr::Unary>()->op;
        // The operator travels through the data pointer, because a lambda that captured it could
        // not become a function pointer.
        return map_elements(v.array(), ctx,
                            [](const CellValue& c, const void* d) { return apply_unary(*static_cast<const UnaryOp*>(d), c); },
                            &op);
      }
      return map_elements(v.array(), ctx, [](const CellValue& c, const void*) { return percent_of(c); }, nullptr);
    }
    case ExprKind::Binary: {
      const auto& b = *e.get<expr::Binary>();
      // Both sides are evaluated even if the left is an error, since an error may concern single
      // elements; apply_binary settles each pair.
      const Value l = eval_value(*b.left, ctx);
      const Value r = eval_value(*b.right, ctx);
      if (l.is_scalar() && r.is_scalar()) return Value(apply_binary(b.op, l.scalar(), r.scalar(), ctx));
      return broadcast_binary(b.op, l, r, ctx);
    }
    case ExprKind::RangeOp: return reference_value(eval_reference(e, ctx), e, ctx);
    case ExprKind::Call: return call_value(*e.get<expr::Call>(), e, ctx);
    default: return Value(eval_scalar(e, ctx));
  }
}

// Calls a function once for each element of the common shape of its lifted arguments. Those are
// evaluated once beforehand and handed over element by element, while the others are passed as
// expressions and may be evaluated anew in each call.
void broadcast_call(Value& out, FunctionId id, std::span<const Expr> args, EvalContext& ctx,
                    std::optional<std::span<const uint8_t>> lifted) {
  auto is_lifted = [&](size_t i) {
    return !lifted || std::find(lifted->begin(), lifted->end(), i) != lifted->end();
  };
  // An argument that is not lifted stays empty here, which the later loops use to tell the two
  // kinds apart.
  std::vector<std::optional<Value>> values(args.size());
  uint64_t rows = 1, cols = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!is_lifted(i)) continue;
    values[i] = eval_value(args[i], ctx);
    rows = std::max(rows, values[i]->rows());
    cols = std::max(cols, values[i]->cols());
  }
  // With single values throughout, the function gets the original expressions, not the values
  // found above, so it can still see a reference.
  if (rows == 1 && cols == 1) {
    // Once a limit was hit, the values found so far may stem from refused charges, so the call
    // gives #NUM! and counts another hit.
    if (ctx.limited()) {
      ctx.note_limit_hit();
      out = Value(error(ErrorCode::Num));
      return;
    }
    uint64_t nodes = 0;
    // The arguments are about to be evaluated again, so the size of their trees is charged.
    for (const Expr& a : args) nodes += a.node_count();
    if (auto c = ctx.charge_cells(nodes); !c) {
      out = Value(error(c.error()));
      return;
    }
    CellValue v;
    functions::call_function(v, id, args, ctx);
    out = Value(std::move(v));
    return;
  }
  uint64_t n = 0;
  if (__builtin_mul_overflow(rows, cols, &n) || n > kMaxArrayCells) {
    out = Value(error(ErrorCode::Num));
    return;
  }
  uint64_t per_cell = 0;
  // A lifted argument costs 1 per element and another its node count, with the first 8 free. Two
  // lifted arguments and one of 10 nodes make 12 - 8 = 4, so 100 elements cost 400 here and 100
  // more for the result below.
  for (size_t i = 0; i < args.size(); ++i) per_cell += values[i] ? 1 : args[i].node_count();
  per_cell = per_cell > 8 ? per_cell - 8 : 0;
  uint64_t cost = 0;
  // A wrapped product could look cheap, so it becomes the largest cost, which the budgets refuse.
  if (__builtin_mul_overflow(per_cell, n, &cost)) cost = std::numeric_limits<uint64_t>::max();
  if (auto c = ctx.charge_cells(cost); !c) {
    out = Value(error(c.error()));
    return;
  }
  // A copy of the arguments, so that lifted ones can be replaced for each element while the rest
  // keep their expressions.
  std::vector<Expr> call_args(args.begin(), args.end());
  if (auto c = ctx.charge_cells(n); !c) {
    out = Value(error(c.error()));
    return;
  }
  std::vector<CellValue> cells;
  cells.reserve(static_cast<size_t>(n));
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < cols; ++c) {
      // Replaced anew for each element, so nothing of the previous one is left. A lifted argument
      // too small for this position gives #N/A, which the function then sees as its argument.
      for (size_t i = 0; i < args.size(); ++i)
        if (values[i]) call_args[i] = Expr(expr::Value{values[i]->broadcast_get(r, c)});
      CellValue v;
      functions::call_function(v, id, call_args, ctx);
      if (!push_value_charged(cells, std::move(v), ctx)) {
        out = Value(error(ErrorCode::Num));
        return;
      }
      // Stops at the first call that ran into a limit, instead of returning an array in which
      // later elements failed for want of budget.
      if (ctx.limited()) {
        ctx.note_limit_hit();
        out = Value(error(ErrorCode::Num));
        return;
      }
    }
  }
  out = build_array_value(rows, cols, std::move(cells));
}

Value eval_array_constant(std::span<const Expr> items, uint32_t cols, EvalContext& ctx) {
  // Zero columns must be tested first, as the remainder would divide by zero. The items must fill
  // whole rows: {1,2;3,4} has 4 items in 2 columns, so 2 rows.
  if (cols == 0 || items.size() % cols != 0) return Value(error(ErrorCode::Value));
  const uint64_t rows = items.size() / cols;
  if (rows * cols > kMaxArrayCells) return Value(error(ErrorCode::Num));
  if (auto c = ctx.charge_cells(rows * cols); !c) return Value(error(c.error()));
  std::vector<CellValue> cells;
  cells.reserve(items.size());
  for (const Expr& item : items)
    if (!push_value_charged(cells, eval_value(item, ctx).into_scalar(), ctx)) return Value(error(ErrorCode::Num));
  return build_array_value(rows, cols, std::move(cells));
}

// Cuts whole columns and rows down to the part of the sheet in use, so that A:A on a sheet with 20
// used rows is read as 20 cells. An area one row short of a full column keeps its size.
ReferenceArea clip_area(const ReferenceArea& area, const EvalContext& ctx) {
  ReferenceArea a = area;
  if (a.rows > kWholeColumn - 1) {
    // Signed, because the area may begin beyond the used part. One row then remains: an area of no
    // rows would come out as #VALUE! instead of empty.
    const int64_t used = int64_t{ctx.access->used_rows(a.sheet)} - int64_t{a.first.row};
    a.rows = used > 0 ? static_cast<uint64_t>(used) : 1;
  }
  if (a.cols >= kWholeRow) {
    const int64_t used = int64_t{ctx.access->used_columns(a.sheet)} - int64_t{a.first.col};
    a.cols = used > 0 ? static_cast<uint64_t>(used) : 1;
  }
  return a;
}

Value area_to_value(const ReferenceArea& area, EvalContext& ctx) {
  const ReferenceArea a = clip_area(area, ctx);
  uint64_t n = 0;
  if (__builtin_mul_overflow(a.rows, a.cols, &n)) return Value(error(ErrorCode::Num));
  // Refused before anything is charged or read: the array could not be built.
  if (n > kMaxArrayCells) return Value(error(ErrorCode::Num));
  // The cells are charged as reads; their texts are paid for where a result keeps them (a spill,
  // a joined text), not here.
  if (auto c = ctx.charge_cells(n); !c) return Value(error(c.error()));
  // Holds one pointer per cell, row by row, with null for an empty cell. A count that does not
  // match the area makes build_array_value answer #VALUE!.
  std::vector<const CellValue*> stored;
  stored.reserve(static_cast<size_t>(n));
  ctx.access->area_values(a.sheet, a.first, a.rows, a.cols, stored);
  // Checked as they are copied: one pass over the stored values.
  std::vector<CellValue> cells;
  cells.reserve(stored.size());
  for (const CellValue* c : stored) cells.push_back(c ? functions::check_result(*c) : CellValue());
  return build_array_value(a.rows, a.cols, std::move(cells));
}

// The common end of the array paths. It refuses an empty shape and a cell count that does not
// match rows times columns, which broadcast_get relies on when it computes an index.
Value build_array_value(uint64_t rows, uint64_t cols, std::vector<CellValue> cells) {
  if (rows == 0 || cols == 0) return Value(error(ErrorCode::Value));
  uint64_t n = 0;
  if (__builtin_mul_overflow(rows, cols, &n) || n != cells.size()) return Value(error(ErrorCode::Value));
  if (n > kMaxArrayCells) return Value(error(ErrorCode::Num));
  // A 1x1 result becomes a scalar, so later steps can take their single-value path.
  if (n == 1) return Value(std::move(cells.front()));
  return Value(Array{std::move(cells), rows, cols});
}

Result<void, ErrorCode> push_value_charged(std::vector<CellValue>& cells, CellValue v, EvalContext& ctx) {
  // Charged before the append, so a refused text leaves `cells` as it was. Only texts cost
  // anything here; the elements themselves are charged by the callers.
  if (v.is_text() && !ctx.charge_text(v.as_text().size())) return Err{ErrorCode::Num};
  cells.push_back(std::move(v));
  return {};
}

}  // namespace qx::eval

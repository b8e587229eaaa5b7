/*
 * Evaluates the aggregates, SUMPRODUCT and MMULT over arguments that may be whole arrays, writing
 * the result or an error into `out`. The simple aggregates turn to scalar_fallback when an
 * argument is a union or when none evaluates to an array; otherwise they flatten the arguments
 * into one list of numbers, which finish_numbers reduces. COUNTA counts cells directly by the same
 * fallback rule. SUMPRODUCT and MMULT work position by position instead, and charge the context
 * for that work before their loops start.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "functions/args.h"
#include "functions/array/array_args.h"
#include "functions/array/array_forms.h"

namespace qx::array {
namespace {

// Results keep the order of the arguments, so values[i] belongs to args[i]; aggregate relies on
// this when it goes back to an expression to ask whether it is a reference.
std::vector<Value> eval_all(std::span<const Expr> args, EvalContext& ctx) {
  std::vector<Value> values;
  values.reserve(args.size());
  for (const Expr& a : args) values.push_back(eval::eval_value(a, ctx));
  return values;
}

// A union has no value of its own: the scalar routines read each of its areas.
bool any_union(std::span<const Expr> args) {
  return std::any_of(args.begin(), args.end(), [](const Expr& a) { return is_multiple_areas(a); });
}

bool any_array(const std::vector<Value>& values) {
  for (const Value& v : values)
    if (v.is_array()) return true;
  return false;
}

// Picks the start value and the step in finish_numbers; Count is also the choice that lets
// aggregate pass over errors held in references and arrays.
enum class Finish { Sum, Product, Min, Max, Average, Count };

// An empty list is settled first: AVERAGE would divide by zero, and MIN and MAX would give back
// their infinite start values.
Value finish_numbers(Finish finish, const std::vector<double>& numbers) {
  switch (finish) {
    case Finish::Count: return Value(CellValue::number(static_cast<double>(numbers.size())));
    case Finish::Average:
      if (numbers.empty()) return Value(CellValue::error(ErrorCode::Div0));
      break;
    case Finish::Min:
    case Finish::Max:
      if (numbers.empty()) return Value(CellValue::number(0));
      break;
    default: break;
  }
  // Each start value leaves the first number unchanged. The sum starts at -0.0 because 0.0 + -0.0
  // is 0.0, which would lose the sign of a sum made of negative zeros.
  double r = finish == Finish::Product ? 1.0 : finish == Finish::Min ? HUGE_VAL : finish == Finish::Max ? -HUGE_VAL : -0.0;
  for (const double x : numbers) {
    if (finish == Finish::Product) r *= x;
    else if (finish == Finish::Min) r = std::min(r, x);
    else if (finish == Finish::Max) r = std::max(r, x);
    else r += x;
  }
  if (finish == Finish::Average) r /= static_cast<double>(numbers.size());
  return Value(functions::number_result(r));
}

// The numbers of array-valued aggregate arguments; values given directly are coerced, cells of
// references and arrays only when they hold numbers. COUNT passes over the errors of references
// and arrays, the others stop at them.
Value aggregate(FunctionId id, Finish finish, std::span<const Expr> args, EvalContext& ctx) {
  if (any_union(args)) return scalar_fallback(id, args, ctx);
  std::vector<Value> values = eval_all(args, ctx);
  // The fallback receives the expressions, not the values just computed.
  if (!any_array(values)) return scalar_fallback(id, args, ctx);
  const bool count = finish == Finish::Count;
  std::vector<double> numbers;
  for (size_t i = 0; i < values.size(); ++i) {
    const Value& v = values[i];
    if (v.is_lambda()) return Value(CellValue::error(ErrorCode::Value));
    if (v.is_array()) {
      // Texts, Booleans and blanks inside an array are skipped, not converted: 1, "2" and TRUE
      // contribute just the 1.
      for (const CellValue& c : v.array().cells) {
        if (c.is_number()) numbers.push_back(c.as_number());
        else if (c.is_error() && !count) return Value(c);
      }
      continue;
    }
    const CellValue& s = v.scalar();
    // The value alone does not tell where it came from, so the expression is asked. A referenced
    // cell holding the text "5" is skipped, while "5" given directly is read as the number 5
    // below.
    if (eval::eval_reference(args[i], ctx)) {
      if (s.is_number()) numbers.push_back(s.as_number());
      else if (s.is_error() && !count) return Value(s);
      continue;
    }
    switch (s.kind()) {
      // A blank given directly adds a 0, so it raises COUNT and AVERAGE's divisor by one; a blank
      // from a reference or an array adds nothing.
      case CellValue::Kind::Empty: numbers.push_back(0); break;
      case CellValue::Kind::Number:
        if (!std::isfinite(s.as_number())) return Value(CellValue::error(ErrorCode::Num));
        numbers.push_back(s.as_number());
        break;
      case CellValue::Kind::Text: {
        const auto x = eval::text_to_number(s.as_text());
        if (!x) return Value(CellValue::error(ErrorCode::Value));
        numbers.push_back(*x);
        break;
      }
      case CellValue::Kind::Bool: numbers.push_back(s.as_bool() ? 1 : 0); break;
      case CellValue::Kind::Error: return Value(s);
    }
  }
  return finish_numbers(finish, numbers);
}

// An operand cell must hold a number, as for the scalar MMULT: an error is the result, a blank,
// a text or a Boolean #VALUE!.
Result<double, ErrorCode> mmult_number(const CellValue& v) {
  if (v.is_error()) return Err{v.as_error()};
  if (!v.is_number()) return Err{ErrorCode::Value};
  return v.as_number();
}

}  // namespace

void form_sum(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  out = aggregate(functions::ids::kSum, Finish::Sum, args, ctx);
}

void form_product(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  out = aggregate(functions::ids::kProduct, Finish::Product, args, ctx);
}

void form_min(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  out = aggregate(functions::ids::kMin, Finish::Min, args, ctx);
}

void form_max(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  out = aggregate(functions::ids::kMax, Finish::Max, args, ctx);
}

void form_average(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  out = aggregate(functions::ids::kAverage, Finish::Average, args, ctx);
}

void form_count(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  out = aggregate(functions::ids::kCount, Finish::Count, args, ctx);
}

// Errors and empty texts count, since just blank cells are left out: an array of 1, an error and a
// blank adds 2.
void form_counta(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  if (any_union(args)) {
    out = scalar_fallback(functions::ids::kCounta, args, ctx);
    return;
  }
  std::vector<Value> values = eval_all(args, ctx);
  if (!any_array(values)) {
    out = scalar_fallback(functions::ids::kCounta, args, ctx);
    return;
  }
  uint64_t n = 0;
  for (const Value& v : values) {
    if (v.is_lambda()) {
      out = Value(CellValue::error(ErrorCode::Value));
      return;
    }
    if (v.is_scalar()) n += v.scalar().is_empty() ? 0 : 1;
    else
      for (const CellValue& c : v.array().cells) n += c.is_empty() ? 0 : 1;
  }
  out = Value(CellValue::number(static_cast<double>(n)));
}

void form_sumproduct(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  std::vector<Value> values = eval_all(args, ctx);
  if (!any_array(values)) {
    out = scalar_fallback(functions::ids::kSumproduct, args, ctx);
    return;
  }
  // The product runs over the largest row and column counts among the arguments. A 3×1 and a 1×4
  // array give 12 positions, read once per argument: 24 visits, of which 24 - 7 = 17 are charged
  // beyond the arrays' own cells.
  uint64_t rows = 1, cols = 1, cells = 0;
  for (const Value& v : values) {
    rows = std::max(rows, v.rows());
    cols = std::max(cols, v.cols());
    if (v.is_array()) cells += v.array().cells.size();
  }
  uint64_t visits = 0;
  // Saturating keeps an overflowing product from wrapping round to a small charge.
  if (__builtin_mul_overflow(rows, cols, &visits) || __builtin_mul_overflow(visits, values.size(), &visits))
    visits = std::numeric_limits<uint64_t>::max();
  if (auto c = ctx.charge_cells(visits > cells ? visits - cells : 0); !c) {
    out = Value(CellValue::error(c.error()));
    return;
  }
  double sum = 0;
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < cols; ++c) {
      double p = 1;
      for (const Value& v : values) {
        const CellValue x = v.broadcast_get(r, c);
        switch (x.kind()) {
          case CellValue::Kind::Number: p *= x.as_number(); break;
          case CellValue::Kind::Bool: p *= x.as_bool() ? 1 : 0; break;
          case CellValue::Kind::Error: out = Value(x); return;
          // Texts and blanks make the product zero, but the loop goes on, so an error in a later
          // argument at this position is still returned.
          default: p *= 0; break;
        }
      }
      sum += p;
    }
  }
  out = Value(functions::number_result(sum));
}

void form_mmult(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 2) {
    out = Value(CellValue::error(ErrorCode::Value));
    return;
  }
  const auto a = array_arg(args, ctx, 0);
  if (!a) {
    out = Value(CellValue::error(a.error()));
    return;
  }
  const auto b = array_arg(args, ctx, 1);
  if (!b) {
    out = Value(CellValue::error(b.error()));
    return;
  }
  // The operands are r×q and q×c, the result r×c.
  const uint64_t r = a->rows, q = a->cols, c = b->cols;
  if (q != b->rows) {
    out = Value(CellValue::error(ErrorCode::Value));
    return;
  }
  auto cells = alloc_cells(ctx, r, c);
  if (!cells) {
    out = Value(CellValue::error(cells.error()));
    return;
  }
  const uint64_t n = r * c;
  // One multiplication per result cell and inner index, a sixteenth of them charged: two 100×100
  // operands take 1,000,000 and cost 62,500.
  uint64_t work = 0;
  if (__builtin_mul_overflow(n, q, &work)) work = std::numeric_limits<uint64_t>::max();
  if (auto charged = ctx.charge_cells(work / 16); !charged) {
    out = Value(CellValue::error(charged.error()));
    return;
  }
  for (uint64_t i = 0; i < r; ++i) {
    for (uint64_t j = 0; j < c; ++j) {
      double s = 0;
      for (uint64_t t = 0; t < q; ++t) {
        // Both operands are row-major, so (i, t) is at i * q + t and (t, j) at t * c + j. Cells
        // are checked as they are used: at equal t the left operand's error comes before the
        // right's.
        const auto x = mmult_number(a->cells[i * q + t]);
        if (!x) {
          out = Value(CellValue::error(x.error()));
          return;
        }
        const auto y = mmult_number(b->cells[t * c + j]);
        if (!y) {
          out = Value(CellValue::error(y.error()));
          return;
        }
        s += *x * *y;
      }
      // Numbers only: nothing here charges text.
      (void)cells->push(functions::number_result(s));
    }
  }
  out = std::move(*cells).finish(r, c);
}

}  // namespace qx::array

// CONCAT (and CONCATENATE) and TEXTJOIN: the scalar functions, which read references cell by cell,
// and their array forms, which join every cell of array arguments and otherwise hand the call to
// the scalar function.
#include <cmath>
#include <vector>

#include "functions/args.h"
#include "functions/array/array_args.h"
#include "functions/array/array_forms.h"
#include "functions/text.h"

namespace qx::functions {
namespace {

// Output under the 32,767-character cap, tested before each append.
struct Joined {
  std::string text;
  size_t chars = 0;

  bool append(std::string_view piece) { return text::push_capped(text, piece, chars); }
  // The text of a value; its error when it is one, #VALUE! past the cap.
  std::optional<ErrorCode> append_value(const CellValue& v) {
    if (v.is_text()) return append(v.as_text()) ? std::nullopt : std::optional(ErrorCode::Value);
    const auto t = eval::value_to_text(v);
    if (!t) return t.error();
    return append(*t) ? std::nullopt : std::optional(ErrorCode::Value);
  }
  // `piece` appended `k` times, refused as a whole when the last one would cross the cap.
  bool append_repeated(std::string_view piece, uint64_t k) {
    const uint64_t each = eval::char_count(piece);
    if (each != 0 && k > (eval::kMaxTextChars - chars) / each) return false;
    for (uint64_t i = 0; i < k; ++i) text.append(piece);
    chars += static_cast<size_t>(each * k);
    return true;
  }
};

// Hands each value of one text argument to `take` until it answers an error: a reference cell by
// cell, anything else as its one scalar value. Gives the count of cells that clipping a whole
// column or row left out.
template <typename Take>
Result<uint64_t, ErrorCode> each_value(const Expr& arg, EvalContext& ctx, Take&& take) {
  if (const auto area = eval::eval_reference(arg, ctx)) {
    const auto cells = reference_to_array(clip_area(*area, ctx), ctx);
    if (!cells) return Err{cells.error()};
    for (const CellValue* c : *cells)
      if (const auto e = take(*c)) return Err{*e};
    uint64_t written = 0;
    if (__builtin_mul_overflow(area->rows, area->cols, &written) || written < cells->size()) return uint64_t{0};
    return written - cells->size();
  }
  if (const auto e = take(eval::eval_scalar(arg, ctx))) return Err{*e};
  return uint64_t{0};
}

bool empty_value(const CellValue& v) { return v.is_empty() || (v.is_text() && v.as_text().empty()); }

// TEXTJOIN's ignore_empty as a number: texts are read as numbers, TRUE and FALSE refused.
Result<bool, ErrorCode> ignore_empty_arg(const Expr& arg, EvalContext& ctx) {
  const CellValue v = eval::eval_scalar(arg, ctx);
  switch (v.kind()) {
    case CellValue::Kind::Empty: return false;
    case CellValue::Kind::Bool: return v.as_bool();
    case CellValue::Kind::Error: return Err{v.as_error()};
    case CellValue::Kind::Number:
      if (!std::isfinite(v.as_number())) return Err{ErrorCode::Num};
      return v.as_number() != 0;
    case CellValue::Kind::Text:
      if (const auto x = eval::text_to_number(v.as_text())) return *x != 0;
      return Err{ErrorCode::Value};
  }
  return Err{ErrorCode::Value};
}

// Every cell of every argument when one of them evaluates to an array; none otherwise.
Result<std::optional<std::vector<CellValue>>, ErrorCode> flatten_text_args(std::span<const Expr> args,
                                                                          EvalContext& ctx) {
  std::vector<Value> values;
  values.reserve(args.size());
  bool any_array = false;
  for (const Expr& a : args) {
    values.push_back(eval::eval_value(a, ctx));
    any_array = any_array || values.back().is_array();
  }
  if (!any_array) return std::optional<std::vector<CellValue>>();
  std::vector<CellValue> flat;
  for (Value& v : values) {
    if (v.is_lambda()) return Err{ErrorCode::Value};
    if (v.is_scalar()) {
      flat.push_back(std::move(v.scalar()));
      continue;
    }
    for (CellValue& c : v.array().cells) flat.push_back(std::move(c));
  }
  return std::optional(std::move(flat));
}

CellValue join_cells(EvalContext& ctx, const std::vector<CellValue>& cells, std::string_view delimiter,
                     bool ignore_empty) {
  Joined out;
  bool first = true;
  for (const CellValue& c : cells) {
    if (ignore_empty && empty_value(c)) continue;
    if (c.is_error()) return c;
    if (!first && !out.append(delimiter)) return CellValue::error(ErrorCode::Value);
    if (const auto e = out.append_value(c)) return CellValue::error(*e);
    first = false;
  }
  return text_result(ctx, std::move(out.text));
}

}  // namespace

CellResult concat(std::span<const Expr> args, EvalContext& ctx) {
  Joined joined;
  for (const Expr& arg : args)
    QX_CHECK(each_value(arg, ctx, [&](const CellValue& c) { return joined.append_value(c); }));
  return text_result(ctx, std::move(joined.text));
}

CellResult textjoin(std::span<const Expr> args, EvalContext& ctx) {
  const auto delimiter = QX_TRY(text::text_arg(args, ctx, 0));
  const bool ignore_empty = QX_TRY(ignore_empty_arg(args[1], ctx));
  Joined joined;
  bool first = true;
  auto take = [&](const CellValue& c) -> std::optional<ErrorCode> {
    if (ignore_empty && empty_value(c)) return std::nullopt;
    if (c.is_error()) return c.as_error();
    if (!first && !joined.append(delimiter.text)) return ErrorCode::Value;
    first = false;
    return joined.append_value(c);
  };
  for (const Expr& arg : args.subspan(2)) {
    const uint64_t cut_off = QX_TRY(each_value(arg, ctx, take));
    // Cells cut off a whole column or row count as empty values after the cells read.
    if (cut_off > 0 && !ignore_empty) {
      if (!delimiter.text.empty() && !joined.append_repeated(delimiter.text, cut_off - (first ? 1 : 0)))
        return Err{ErrorCode::Value};
      first = false;
    }
  }
  return text_result(ctx, std::move(joined.text));
}

}  // namespace qx::functions

namespace qx::array {

void form_concat(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  auto flat = functions::flatten_text_args(args, ctx);
  if (!flat) return void(out = Value(CellValue::error(flat.error())));
  if (!*flat) return void(out = scalar_fallback(functions::ids::kConcat, args, ctx));
  out = Value(functions::join_cells(ctx, **flat, "", false));
}

void form_textjoin(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() < 3) return void(out = Value(CellValue::error(ErrorCode::Value)));
  auto flat = functions::flatten_text_args(args.subspan(2), ctx);
  if (!flat) return void(out = Value(CellValue::error(flat.error())));
  if (!*flat) return void(out = scalar_fallback(functions::ids::kTextjoin, args, ctx));
  const auto delimiter = eval::value_to_text(eval::eval_value(args[0], ctx).into_scalar());
  if (!delimiter) return void(out = Value(CellValue::error(delimiter.error())));
  const auto ignore_empty = bool_arg_or(args, ctx, 1, true);
  if (!ignore_empty) return void(out = Value(CellValue::error(ignore_empty.error())));
  out = Value(functions::join_cells(ctx, **flat, *delimiter, *ignore_empty));
}

}  // namespace qx::array

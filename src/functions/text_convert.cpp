// VALUE, NUMBERVALUE and TEXT: numbers read out of texts and values formatted by a number-format code.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>

#include "functions/args.h"
#include "functions/text.h"
#include "model/numfmt.h"

namespace qx::functions {
namespace {

// VALUE's reading: white space trimmed, one trailing "%" taken off before the number reader.
CellValue number_of_text(std::string_view s) {
  const std::string_view t = eval::trim_white_space(s);
  std::optional<double> x;
  if (!t.empty() && t.back() == '%') {
    x = eval::text_to_number(t.substr(0, t.size() - 1));
    if (x) *x /= 100;
  } else {
    x = eval::text_to_number(t);
  }
  if (!x) return CellValue::error(ErrorCode::Value);
  return number_result(*x);
}

// A separator argument: its first character, the default when the argument is missing.
Result<UChar32, ErrorCode> separator_arg(std::span<const Expr> args, EvalContext& ctx, size_t i, UChar32 fallback) {
  if (i >= args.size()) return fallback;
  const auto t = text::text_arg(args, ctx, i);
  if (!t) return Err{t.error()};
  if (t->text.empty()) return Err{ErrorCode::Value};
  UChar32 c;
  int32_t k = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(t->text.data()), k, static_cast<int32_t>(t->text.size()), c);
  return c;
}

}  // namespace

// Any text the application reads as a number: numbers, currency, percentages, dates and times.
// An empty cell is 0, though an empty text is not a number.
CellResult value(std::span<const Expr> args, EvalContext& ctx) {
  const CellValue v = eval::eval_scalar(args[0], ctx);
  if (v.is_empty()) return CellValue::number(0);
  auto t = eval::value_to_text(v);
  if (!t) return Err{t.error()};
  if (eval::char_count(*t) > eval::kMaxTextChars) return Err{ErrorCode::Value};
  const double x = QX_TRY(number_from_value(CellValue::text(std::move(*t)), ctx));
  return number_result(x);
}

CellResult numbervalue(std::span<const Expr> args, EvalContext& ctx) {
  const auto t = text::text_arg(args, ctx, 0);
  if (!t) return Err{t.error()};
  const auto decimal = separator_arg(args, ctx, 1, '.');
  const auto group = separator_arg(args, ctx, 2, ',');
  if (!decimal) return Err{decimal.error()};
  if (!group) return Err{group.error()};
  std::string normal;
  const auto* b = reinterpret_cast<const uint8_t*>(t->text.data());
  const int32_t n = static_cast<int32_t>(t->text.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(b, i, n, c);
    if (c == *group || (c >= 0 && u_isUWhiteSpace(c))) continue;
    if (c == *decimal) normal.push_back('.');
    else normal.append(t->text, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
  return number_of_text(normal);
}

CellResult text_format(std::span<const Expr> args, EvalContext& ctx) {
  CellValue v = eval::eval_scalar(args[0], ctx);
  if (v.is_error()) return v;
  if (v.is_empty()) v = CellValue::number(0);
  const auto code = text::text_arg(args, ctx, 1);
  if (!code) return Err{code.error()};
  if (code->text.empty()) return CellValue::text("");
  auto text = numfmt::text_function(v, code->text, ctx.date1904);
  if (!text) return Err{ErrorCode::Value};
  return text_result(ctx, std::move(*text));
}

}  // namespace qx::functions

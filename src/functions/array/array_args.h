// Argument helpers shared by the array and lambda functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "calc/eval/eval.h"

namespace qx::array {

// A cell list under construction whose cells were charged up front; texts are charged on push.
struct ChargedCells {
  std::vector<CellValue> cells;
  EvalContext* ctx = nullptr;

  Result<void, ErrorCode> push(CellValue v) { return eval::push_value_charged(cells, std::move(v), *ctx); }
  Value finish(uint64_t rows, uint64_t cols) && { return eval::build_array_value(rows, cols, std::move(cells)); }
};

// The form's result: its value, or its failure as an error scalar.
inline Value form_value(Result<Value, ErrorCode> r) {
  return r ? std::move(r).value() : Value(CellValue::error(r.error()));
}

Result<Array, ErrorCode> array_arg(std::span<const Expr> args, EvalContext& ctx, size_t i);
Result<double, ErrorCode> number_arg_or(std::span<const Expr> args, EvalContext& ctx, size_t i, double fallback);
// A count read by `number_arg_or`, refused with #VALUE! outside 1..1,048,576 before it is
// truncated.
Result<uint64_t, ErrorCode> count_arg(std::span<const Expr> args, EvalContext& ctx, size_t i, double fallback);
Result<bool, ErrorCode> bool_arg_or(std::span<const Expr> args, EvalContext& ctx, size_t i, bool fallback);
// Absent when missing or Empty; a Number, Text or Bool as it is.
Result<std::optional<CellValue>, ErrorCode> optional_text_arg(std::span<const Expr> args, EvalContext& ctx, size_t i);
// Refuses more than 1,048,576 cells (limited flag untouched), then charges a × b cell reads.
Result<uint64_t, ErrorCode> charge_cells(EvalContext& ctx, uint64_t a, uint64_t b);
Result<ChargedCells, ErrorCode> alloc_cells(EvalContext& ctx, uint64_t a, uint64_t b);
// The scalar function of the same name on the form's own arguments, their nodes charged as reads;
// #NUM! when the evaluation is already limited.
Value scalar_fallback(FunctionId id, std::span<const Expr> args, EvalContext& ctx);

}  // namespace qx::array

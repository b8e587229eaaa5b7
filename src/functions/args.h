// Argument evaluation, coercion, cell reading and budgets of the worksheet functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "functions/table.h"

namespace qx::functions {

// Views of stored values in row-major order; absent and replaced cells point at constants.
using CellList = std::vector<const CellValue*>;

struct ArgumentValues {
  std::vector<CellValue> values;
  bool multi = false;
};

// Runs the scalar function `id` (0 to 176) with its unevaluated arguments: #VALUE! when their
// count is outside the function's, else the routine's value.
void call_function(CellValue& out, FunctionId id, std::span<const Expr> args, EvalContext& ctx);

// The value, or #VALUE! for a text over 32,767 characters, #NUM! for a non-finite number.
const CellValue& check_result(const CellValue& v);
const CellValue& error_constant(ErrorCode e);

ReferenceArea clip_area(const ReferenceArea& area, const EvalContext& ctx);
void clip_areas_together(std::span<ReferenceArea> areas, const EvalContext& ctx);
void clip_optional_areas_together(std::span<std::optional<ReferenceArea>> areas, const EvalContext& ctx);

// A reference over a span of sheets (Sheet1:Sheet3!A1): its area on each sheet from the first to
// the last, #REF! when an end names no sheet; none for any other argument.
std::optional<Result<std::vector<ReferenceArea>, ErrorCode>> sheet_span_areas(const Expr& arg, EvalContext& ctx);

Result<CellList, ErrorCode> reference_to_array(const ReferenceArea& area, EvalContext& ctx);
// The cells `reference_to_array` gives, read without charging them: for callers that charged.
CellList area_cells(const ReferenceArea& area, const EvalContext& ctx);
Result<CellValue, ErrorCode> read_cell_at(const ReferenceArea& area, EvalContext& ctx, uint64_t row, uint64_t col);

// No argument at i, or nothing written there (an omitted argument parses as an Empty literal).
bool omitted(std::span<const Expr> args, size_t i);

// A number truncated toward zero, clamped to the 64-bit range.
int64_t truncate_saturating(double x);

Result<double, ErrorCode> number_arg(std::span<const Expr> args, EvalContext& ctx, size_t index);
// A value coerced as `number_arg` coerces its argument's: texts as numbers, else as dates.
Result<double, ErrorCode> number_from_value(const CellValue& v, const EvalContext& ctx);
// number_arg refusing TRUE and FALSE (#VALUE!), as the application's MROUND, EDATE and EOMONTH do.
Result<double, ErrorCode> number_arg_no_bool(std::span<const Expr> args, EvalContext& ctx, size_t index);
// number_arg truncated toward zero and clamped to the 64-bit range (no second evaluation, unlike
// integer_arg).
Result<int64_t, ErrorCode> truncated_arg(std::span<const Expr> args, EvalContext& ctx, size_t index);
Result<int64_t, ErrorCode> integer_arg(std::span<const Expr> args, EvalContext& ctx, size_t index);
// The finite number `integer_arg` truncates, for callers that look at its fraction.
Result<double, ErrorCode> integer_arg_number(std::span<const Expr> args, EvalContext& ctx, size_t index);
Result<ArgumentValues, ErrorCode> argument_values(const Expr& arg, EvalContext& ctx);

Result<std::vector<double>, ErrorCode> collect_aggregate_numbers(std::span<const Expr> args, EvalContext& ctx);
Result<std::vector<double>, ErrorCode> collect_numbers(std::span<const Expr> args, EvalContext& ctx);
Result<std::vector<double>, ErrorCode> collect_numbers_a(std::span<const Expr> args, EvalContext& ctx);

// Ascending in IEEE-754 total order over finite numbers: -0 before 0.
void sort_total_order(std::vector<double>& values);

CellValue text_result(EvalContext& ctx, std::string text);
// A number result: #NUM! when not finite, 0 when subnormal.
CellValue number_result(double x);

// Sums, products and series.
Routine sum, product, sumsq, sumproduct, mmult, seriessum;

}  // namespace qx::functions

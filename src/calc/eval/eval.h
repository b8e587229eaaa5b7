// Evaluation of parsed formulas: scalars, references and full values with arrays.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "calc/eval/coerce.h"
#include "calc/eval/context.h"
#include "calc/expr.h"
#include "calc/value.h"

namespace qx {

// A resolved rectangle of cells.
struct ReferenceArea {
  uint64_t rows = 1;
  uint64_t cols = 1;
  uint32_t sheet = 0;
  CellRef first;
  bool operator==(const ReferenceArea&) const = default;
};

struct DefinedNameFormula {
  NameKey key;
  std::shared_ptr<const Expr> parsed;
  uint32_t eval_sheet = 0;
};

using SpecialForm = void (*)(Value& out, std::span<const Expr> args, EvalContext& ctx);

namespace eval {

inline constexpr uint32_t kArrayEvaluationDepth = 32;
inline constexpr size_t kMaxNamesInProgress = 256;

CellValue eval_scalar(const Expr& e, EvalContext& ctx);
std::optional<ReferenceArea> eval_reference(const Expr& e, EvalContext& ctx);
Value eval_value(const Expr& e, EvalContext& ctx);

CellValue apply_unary(UnaryOp op, const CellValue& v);
CellValue apply_binary(BinaryOp op, const CellValue& left, const CellValue& right, EvalContext& ctx);

std::optional<LocalBinding> lookup_local_name(const std::optional<std::string>& scope, std::string_view name,
                                              const std::vector<LocalBinding>& locals);
Result<DefinedNameFormula, ErrorCode> eval_defined_name(const NameKey& key, std::string_view name, EvalContext& ctx);
CellValue eval_name_scalar(EvalContext& ctx, const DefinedNameFormula& f);
std::optional<ReferenceArea> eval_name_reference(EvalContext& ctx, const DefinedNameFormula& f);
// The cells two areas share; none across sheets or when they share none.
std::optional<ReferenceArea> intersect_areas(const ReferenceArea& a, const ReferenceArea& b);
// The formula of a defined name that stands for a union of areas; none for any other name.
std::optional<DefinedNameFormula> union_name_formula(const expr::Name& n, EvalContext& ctx);

Result<ReferenceArea, ErrorCode> range_operator_area(const Expr& left, const Expr& right, EvalContext& ctx);
Result<ReferenceArea, ErrorCode> range_operand_area(const Expr& operand, EvalContext& ctx);

bool needs_array_evaluation(const Expr& e, uint32_t depth);
// Whether `e`, read as a legacy formula (a range where one value is wanted giving the value in
// the formula's own row or column), may give another value than as a dynamic array. True
// wherever that is not plain from the tree alone.
bool legacy_reading_may_differ(const Expr& e);

// The special form of an upper-case name without a prefix, or none.
SpecialForm special_form(std::string_view upper_name);
// Lifted argument positions of a partly element-wise scalar function.
std::optional<std::span<const uint8_t>> array_parameters(std::string_view upper_name);

// Lifted positions none: every argument is lifted.
void broadcast_call(Value& out, FunctionId id, std::span<const Expr> args, EvalContext& ctx,
                    std::optional<std::span<const uint8_t>> lifted);
// LET(name, value, ..., calculation): binds each name in turn, then evaluates the calculation.
void form_let(Value& out, std::span<const Expr> args, EvalContext& ctx);

Value eval_array_constant(std::span<const Expr> items, uint32_t cols, EvalContext& ctx);
// Whole columns and rows cut to the used part of the area's sheet.
ReferenceArea clip_area(const ReferenceArea& area, const EvalContext& ctx);
Value area_to_value(const ReferenceArea& area, EvalContext& ctx);
Value build_array_value(uint64_t rows, uint64_t cols, std::vector<CellValue> cells);
Result<void, ErrorCode> push_value_charged(std::vector<CellValue>& cells, CellValue v, EvalContext& ctx);

}  // namespace eval
}  // namespace qx

// Reference shifting: how one cell, range or whole-row/column reference moves when rows or
// columns are inserted or deleted, whether a reference points into the edited sheet, and the walk
// that applies both to a parsed formula. Pure functions; nothing here changes a workbook.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calc/expr.h"
#include "model/workbook.h"
#include "ops/op.h"

namespace qx::remap {

// The structural edit an operation makes, none for the other kinds.
std::optional<StructuralEdit> structural_edit(const Op& op);
inline bool edits_rows(const StructuralEdit& e) {
  return e.kind == StructuralEdit::Kind::InsertRows || e.kind == StructuralEdit::Kind::DeleteRows;
}
inline bool inserts(const StructuralEdit& e) {
  return e.kind == StructuralEdit::Kind::InsertRows || e.kind == StructuralEdit::Kind::InsertColumns;
}

// The result of moving one reference: unchanged, moved to `value`, or invalid (deleted or pushed
// off the grid). A moved reference keeps every "$" flag.
template <class T>
struct ShiftOutcome {
  enum class Kind : uint8_t { Unchanged, Moved, Invalid };
  Kind kind = Kind::Unchanged;
  T value{};

  bool unchanged() const { return kind == Kind::Unchanged; }
  bool moved() const { return kind == Kind::Moved; }
  bool invalid() const { return kind == Kind::Invalid; }
};

// First and last index of a whole-row or whole-column span.
struct Span {
  uint32_t first = 0;
  uint32_t last = 0;
  bool operator==(const Span&) const = default;
};

ShiftOutcome<CellRef> shift_cell(const CellRef& c, const StructuralEdit& e);
ShiftOutcome<CellRange> shift_range(const CellRange& r, const StructuralEdit& e);
// A column span reacts only to column edits and a row span to row edits; insertions clamp it at
// the grid's edge instead of invalidating it.
ShiftOutcome<Span> shift_row_column_range(uint32_t first, uint32_t last, bool columns, const StructuralEdit& e);

// What one remapping pass knows of the sheets, built before anything changes.
struct RemapContext {
  std::unordered_map<std::string, SheetId> index_by_lower_name;  // a later sheet replaces an earlier one
  std::string edited_name;                                        // empty when the edit names no sheet
  SheetId edited = 0;

  static RemapContext build(const std::vector<Sheet>& sheets, SheetId edited);
  // The sheet of a name compared after full Unicode lower-casing.
  std::optional<SheetId> find(std::string_view name) const;
};

// A sheet qualifier as a name without quotes; a three-dimensional one holds "first:last".
using Qualifier = std::optional<std::string_view>;
using SheetPredicate = std::function<bool(Qualifier)>;

// Unqualified: the host is the edited sheet. Qualified: both ends name sheets and the edited
// sheet lies between them, both included.
bool reference_on_edited_sheet(Qualifier q, SheetId host, const RemapContext& ctx);
SheetPredicate on_edited_sheet(SheetId host, const RemapContext& ctx);

// The tree with every reference the predicate accepts moved (an invalid one becomes #REF!), or
// none when nothing moved; the input is left as it is.
std::optional<Expr> shift_expr_refs(const Expr& e, const StructuralEdit& edit, const SheetPredicate& accepts);

// Tests over a tree, descending through operators, range operators and call arguments.
bool has_row_column_range(const Expr& e);
bool has_table_ref(const Expr& e);
bool has_range_op(const Expr& e);
bool has_unqualified_ref(const Expr& e);

// Full Unicode lower-casing with an ASCII fast path.
std::string lower_name(std::string_view name);

}  // namespace qx::remap

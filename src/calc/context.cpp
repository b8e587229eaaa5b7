/*
 * Meters the work of an evaluation, caches parsed formulas and turns evaluated values into scalars
 * or arrays. Charges are taken from a budget shared between contexts and, when one is set, from a
 * second budget for the recalculation; a refusal is recorded in the shared state. The parse cache
 * guards its map with a mutex and hands out shared, immutable trees.
 */
#include "calc/context.h"

#include <limits>

#include "calc/lexer.h"

namespace qx {

// Both budgets are tested before either is reduced, so a refused charge leaves them as they were.
// A charge equal to what is left still passes.
Result<void, ErrorCode> EvalContext::charge_cells(uint64_t n) {
  if (shared->cell_budget < n || (recalc_budget && recalc_budget->cells_left < n)) {
    note_limit_hit();
    return Err{ErrorCode::Num};
  }
  shared->cell_budget -= n;
  if (recalc_budget) recalc_budget->cells_left -= n;
  return {};
}

bool EvalContext::charge_text(uint64_t n) {
  if (shared->text_budget < n || (recalc_budget && recalc_budget->text_bytes_left < n)) {
    note_limit_hit();
    return false;
  }
  shared->text_budget -= n;
  if (recalc_budget) recalc_budget->text_bytes_left -= n;
  return true;
}

void EvalContext::note_limit_hit() {
  shared->limited = true;
  // The count stops at its maximum, so it cannot wrap round to zero and look as if no limit had
  // been hit.
  if (shared->limit_hits != std::numeric_limits<uint64_t>::max()) ++shared->limit_hits;
}

void EvalContext::note_name_error() {
  if (shared->name_errors != std::numeric_limits<uint64_t>::max()) ++shared->name_errors;
}

// Only the sheet differs in the copy; charges made through it still reach the budgets behind the
// same pointers.
EvalContext EvalContext::with_sheet(uint32_t sheet_index) const {
  EvalContext child = *this;
  child.sheet = sheet_index;
  return child;
}

std::shared_ptr<const Expr> ParseCache::parse(std::string_view text) {
  const std::string key(text);
  {
    std::lock_guard lock(mutex_);
    if (const auto it = map_.find(key); it != map_.end()) return it->second;
  }
  // Parsing runs outside the lock so that other threads are not held up. Two threads may then
  // parse the same text; the later tree replaces the earlier in the map, which stays alive for its
  // holders. A failed parse is not stored and is tried again next time.
  auto parsed = lexer::parse_formula(text);
  if (!parsed) return nullptr;
  auto shared = std::make_shared<const Expr>(std::move(*parsed));
  std::lock_guard lock(mutex_);
  map_[key] = shared;
  return shared;
}

size_t ParseCache::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

bool eval::push_lambda_frame(std::vector<LocalBinding>& locals, LocalBinding binding) {
  // At the limit the frame is refused and `locals` stays unchanged.
  if (locals.size() >= kMaxLocals) return false;
  locals.push_back(std::move(binding));
  return true;
}

CellValue Value::into_scalar() const& {
  if (is_scalar()) return scalar();
  if (is_array()) return array().cells.empty() ? CellValue::error(ErrorCode::NA) : array().cells.front();
  return CellValue::error(ErrorCode::Value);
}

CellValue Value::into_scalar() && {
  if (is_scalar()) return std::move(scalar());
  if (is_array()) return array().cells.empty() ? CellValue::error(ErrorCode::NA) : std::move(array().cells.front());
  return CellValue::error(ErrorCode::Value);
}

// A single row or column is repeated along its short side: a 1 × 3 array read at row 5, column 2
// gives its third cell, while column 3 gives NA.
CellValue Value::broadcast_get(uint64_t row, uint64_t col) const {
  if (is_scalar()) return scalar();
  if (is_lambda()) return CellValue::error(ErrorCode::Value);
  const Array& a = array();
  if (a.rows == 1) row = 0;
  if (a.cols == 1) col = 0;
  if (row >= a.rows || col >= a.cols) return CellValue::error(ErrorCode::NA);
  return a.cells[row * a.cols + col];
}

Array Value::into_array() && {
  if (is_array()) return std::move(array());
  Array a;
  a.rows = a.cols = 1;
  a.cells.push_back(std::move(*this).into_scalar());
  return a;
}

}  // namespace qx

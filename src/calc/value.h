// The evaluator's value: one cell value, a rectangular array or a lambda.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "model/value.h"

namespace qx {

struct Lambda;  // a closure made by LAMBDA

struct Array {
  std::vector<CellValue> cells;  // row-major
  uint64_t rows = 0;
  uint64_t cols = 0;

  // Cell (row, col), or #N/A outside the array.
  CellValue get(uint64_t row, uint64_t col) const {
    return row < rows && col < cols ? cells[row * cols + col] : CellValue::error(ErrorCode::NA);
  }
};

inline constexpr uint64_t kMaxArrayCells = 1048576;

class Value {
 public:
  Value() = default;
  Value(CellValue v) : rep_(std::move(v)) {}
  Value(Array a) : rep_(std::move(a)) {}
  Value(std::shared_ptr<const Lambda> l) : rep_(std::move(l)) {}

  bool is_scalar() const { return rep_.index() == 0; }
  bool is_array() const { return rep_.index() == 1; }
  bool is_lambda() const { return rep_.index() == 2; }
  const CellValue& scalar() const { return *std::get_if<0>(&rep_); }
  CellValue& scalar() { return *std::get_if<0>(&rep_); }
  const Array& array() const { return *std::get_if<1>(&rep_); }
  Array& array() { return *std::get_if<1>(&rep_); }
  const std::shared_ptr<const Lambda>& lambda() const { return *std::get_if<2>(&rep_); }

  uint64_t rows() const { return is_array() ? array().rows : 1; }
  uint64_t cols() const { return is_array() ? array().cols : 1; }

  // A scalar as is, an array's top-left cell (#N/A when empty), #VALUE! for a lambda.
  CellValue into_scalar() const&;
  CellValue into_scalar() &&;
  // The element at (row, col), a single row or column repeating; #N/A outside, #VALUE! for a lambda.
  CellValue broadcast_get(uint64_t row, uint64_t col) const;
  // A scalar or lambda becomes one cell holding its scalar form.
  Array into_array() &&;

 private:
  std::variant<CellValue, Array, std::shared_ptr<const Lambda>> rep_;
};

}  // namespace qx

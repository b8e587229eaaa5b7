// Cell values and error codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace qx {

enum class ErrorCode : uint8_t { Div0, NA, Name, Null, Num, Ref, Value, Spill, Calc };

inline constexpr int kErrorCodeCount = 9;

// "#DIV/0!", "#N/A", … in code order.
std::string_view error_text(ErrorCode e);
// Diagnostic name of the case: "Div0", "NA", …
std::string_view error_name(ErrorCode e);

struct Empty {
  bool operator==(const Empty&) const = default;
};

// One scalar: Empty, Number, Text, Bool or Error, in that order.
class CellValue {
 public:
  enum class Kind : uint8_t { Empty, Number, Text, Bool, Error };

  CellValue() = default;
  static CellValue number(double v) { return CellValue(Rep(std::in_place_index<1>, v)); }
  static CellValue text(std::string v) { return CellValue(Rep(std::in_place_index<2>, std::move(v))); }
  static CellValue boolean(bool v) { return CellValue(Rep(std::in_place_index<3>, v)); }
  static CellValue error(ErrorCode v) { return CellValue(Rep(std::in_place_index<4>, v)); }

  Kind kind() const { return static_cast<Kind>(rep_.index()); }
  bool is_empty() const { return kind() == Kind::Empty; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_text() const { return kind() == Kind::Text; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_error() const { return kind() == Kind::Error; }

  // Payload accessors; valid only for the matching kind.
  double as_number() const { return *std::get_if<1>(&rep_); }
  const std::string& as_text() const { return *std::get_if<2>(&rep_); }
  std::string& as_text() { return *std::get_if<2>(&rep_); }
  bool as_bool() const { return *std::get_if<3>(&rep_); }
  ErrorCode as_error() const { return *std::get_if<4>(&rep_); }

  // Same case with equal payloads; numbers by value, so NaN equals nothing and 0 equals -0.
  bool operator==(const CellValue& o) const { return rep_ == o.rep_; }
  // Same case with identical payloads; numbers by bit pattern, so a value is always identical to
  // itself. Used where "did anything change" must be answered.
  bool identical(const CellValue& o) const;

 private:
  using Rep = std::variant<Empty, double, std::string, bool, ErrorCode>;
  explicit CellValue(Rep r) : rep_(std::move(r)) {}
  Rep rep_;
};

// Float equality by bit pattern.
bool same_bits(double a, double b);

}  // namespace qx

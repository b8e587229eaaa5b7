// The parsed form of a formula: a tree of `Expr` nodes, children owned by their parent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "functions/registry.h"
#include "model/addr.h"
#include "model/value.h"

namespace qx {

inline constexpr int kFormulaErrorCodes = 9;

// Whole columns (0-based indexes), start <= end; "$" flags as written on each end.
struct ColumnRange {
  uint32_t start = 0;
  uint32_t end = 0;
  bool abs_start = false;
  bool abs_end = false;
  bool operator==(const ColumnRange&) const = default;
};

// Whole rows (0-based indexes), the same layout.
struct RowRange {
  uint32_t start = 0;
  uint32_t end = 0;
  bool abs_start = false;
  bool abs_end = false;
  bool operator==(const RowRange&) const = default;
};

enum class TableBand : uint8_t { All, Headers, Data, Totals, ThisRow };

// Items of a structured reference: bands in written order, at most two column names.
struct TableSpec {
  std::vector<TableBand> bands;
  std::optional<std::string> first_column;
  std::optional<std::string> last_column;
  bool operator==(const TableSpec&) const = default;
};

// An owning pointer with value semantics: copies deeply, compares the pointees.
template <class T>
class Box {
 public:
  explicit Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  bool operator==(const Box& o) const { return *p_ == *o.p_; }

 private:
  std::unique_ptr<T> p_;
};

enum class ExprKind : uint8_t {
  Number, Value, Array, Text, Bool, Error, Ref, Range, ColumnRange, RowRange, TableRef, Name,
  Unary, Binary, Percent, RangeOp, Call,
};

enum class UnaryOp : uint8_t { Minus, Plus };

enum class BinaryOp : uint8_t { Add, Sub, Mul, Div, Pow, Concat, Eq, Ne, Lt, Le, Gt, Ge };

struct Expr;

namespace expr {

struct Number {
  double value = 0;
  bool operator==(const Number&) const = default;
};
// A ready cell value: Empty for an omitted call argument, or an element of a lifted call.
struct Value {
  CellValue value;
  bool operator==(const Value&) const = default;
};
struct Array {
  std::vector<Expr> items;  // row by row
  uint32_t cols = 0;
  bool operator==(const Array&) const = default;
};
struct Text {
  std::string value;
  bool operator==(const Text&) const = default;
};
struct Bool {
  bool value = false;
  bool operator==(const Bool&) const = default;
};
struct Error {
  ErrorCode code{};
  bool operator==(const Error&) const = default;
};
struct Ref {
  std::optional<std::string> sheet;
  CellRef cell;
  bool operator==(const Ref&) const = default;
};
struct Range {
  std::optional<std::string> sheet;
  CellRange range;
  bool operator==(const Range&) const = default;
};
struct ColumnRange {
  std::optional<std::string> sheet;
  qx::ColumnRange range;
  bool operator==(const ColumnRange&) const = default;
};
struct RowRange {
  std::optional<std::string> sheet;
  qx::RowRange range;
  bool operator==(const RowRange&) const = default;
};
struct TableRef {
  std::string table;
  Box<TableSpec> spec;
  bool operator==(const TableRef&) const = default;
};
struct Name {
  std::string name;
  std::optional<std::string> scope;
  bool operator==(const Name&) const = default;
};
struct Unary {
  UnaryOp op;
  Box<Expr> operand;
  bool operator==(const Unary&) const = default;
};
struct Binary {
  BinaryOp op;
  Box<Expr> left;
  Box<Expr> right;
  bool operator==(const Binary&) const = default;
};
struct Percent {
  Box<Expr> operand;
  bool operator==(const Percent&) const = default;
};
struct RangeOp {
  Box<Expr> left;
  Box<Expr> right;
  bool operator==(const RangeOp&) const = default;
};
struct Call {
  std::string name;  // as written, prefix and letter case included
  std::vector<Expr> args;
  FunctionId id = kUnknownFunction;
  bool spill = false;  // C1#: ANCHORARRAY over the one cell, written with "#"
  bool operator==(const Call&) const = default;
};

}  // namespace expr

// The reference operators are held as calls of no function under names no formula text can
// spell: the intersection (a space between two references) of its two arguments, and the union
// (a comma inside parentheses) of all its arguments.
inline constexpr std::string_view kIntersectionCall = " ";
inline constexpr std::string_view kUnionCall = ",";
enum class ReferenceOperator : uint8_t { None, Intersection, Union };
inline ReferenceOperator reference_operator(const expr::Call& c) {
  if (c.id != kUnknownFunction || c.name.size() != 1) return ReferenceOperator::None;
  if (c.name == kIntersectionCall) return ReferenceOperator::Intersection;
  if (c.name == kUnionCall) return ReferenceOperator::Union;
  return ReferenceOperator::None;
}

// Whether `e` is a union, or an intersection with one: an expression of several areas.
bool is_multiple_areas(const Expr& e);

struct Expr {
  // Alternatives in `ExprKind` order.
  using Node = std::variant<expr::Number, expr::Value, expr::Array, expr::Text, expr::Bool, expr::Error,
                            expr::Ref, expr::Range, expr::ColumnRange, expr::RowRange, expr::TableRef,
                            expr::Name, expr::Unary, expr::Binary, expr::Percent, expr::RangeOp, expr::Call>;
  Node node;

  template <class T>
  static constexpr bool is_node = []<size_t... I>(std::index_sequence<I...>) {
    return (std::is_same_v<T, std::variant_alternative_t<I, Node>> || ...);
  }(std::make_index_sequence<std::variant_size_v<Node>>{});

  Expr() = default;  // the number 0
  template <class T>
    requires is_node<std::remove_cvref_t<T>>
  Expr(T&& n) : node(std::forward<T>(n)) {}

  ExprKind kind() const { return static_cast<ExprKind>(node.index()); }
  // The evaluation cost: one per node, children included.
  uint64_t node_count() const;
  Expr clone() const { return *this; }
  template <class T>
  const T* get() const { return std::get_if<T>(&node); }
  template <class T>
  T* get() { return std::get_if<T>(&node); }

  bool operator==(const Expr&) const = default;
};

// The failure of parsing a formula: a lower-case message and a byte offset into the text.
struct FormulaParseError {
  std::string message;
  uint32_t offset = 0;

  // "formula error at {offset}: {message}"
  std::string to_string() const;
  bool operator==(const FormulaParseError&) const = default;
};

}  // namespace qx

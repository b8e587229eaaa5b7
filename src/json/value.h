// A JSON value tree for layers that read a value whole before converting it. Numbers keep
// the reader's classification; objects keep their members in text order, duplicates
// included (find() answers the last one). Conversions from a Value fail with the same
// wording as the Reader, without a position.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace qx::json {

struct Member;

class Value {
 public:
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // Defined after Member: the variant must not be instantiated while Member is incomplete.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(Number n);
  Value(std::string s);
  Value(Array a);
  Value(Object o);
  static Value from_u64(uint64_t u);
  static Value from_i64(int64_t i);
  static Value from_f64(double f);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors for a value of that kind.
  bool as_bool() const { return std::get<bool>(v_); }
  const Number& as_number() const { return std::get<Number>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Last member with this key of an object; nullptr when absent or not an object.
  const Value* find(std::string_view key) const;

  // How failures show this value: "null", "integer `1`", "string \"a\"", "sequence", "map".
  Unexpected unexpected() const;

  bool operator==(const Value&) const;

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(Number n) : v_(n) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}
inline Value Value::from_u64(uint64_t u) { return Number{Number::Kind::Unsigned, u, 0, static_cast<double>(u)}; }
inline Value Value::from_f64(double f) { return Number{Number::Kind::Float, 0, 0, f}; }

// The members of an object as a map: ordered by key bytes, a repeated key keeping its
// last value. The pointers live as long as the object.
std::vector<const Member*> map_view(const Value::Object& o);

// Reads one value at the reader's position.
Res<Value> read_value(Reader& r);
// The whole text as one value; only white space may follow it.
Res<Value> parse(std::string_view text, uint32_t depth_budget = kDepthBudget);

// Writes the tree compactly, members in their stored order.
void write(Writer& w, const Value& v);
std::string to_string(const Value& v);

// Typed conversions with the reader's rules and wording (unpositioned failures).
Res<bool> get_bool(const Value& v);
Res<uint8_t> get_u8(const Value& v);
Res<uint16_t> get_u16(const Value& v);
Res<uint32_t> get_u32(const Value& v);
Res<uint64_t> get_u64(const Value& v);
Res<uint64_t> get_usize(const Value& v);
Res<int64_t> get_i64(const Value& v);
Res<double> get_f64(const Value& v);
Res<std::string_view> get_str(const Value& v);

}  // namespace qx::json

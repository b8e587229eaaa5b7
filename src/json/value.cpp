/*
 * Builds value trees from JSON text, writes them back and converts single nodes to typed results.
 * Text is read by recursive descent: ValueReader::read() consumes one value and calls itself for
 * elements and members, all levels sharing one Reader and so its position and depth budget. The
 * get_ functions and find() work on a finished tree and need no Reader.
 */
#include "json/value.h"

#include <algorithm>
#include <limits>

namespace qx::json {

// Reads values through the reader's private scanning routines.
struct ValueReader {
  static Res<Value> read(Reader& r) {
    char c = r.peek();
    // peek() answers 0 at the end but also for a NUL byte in the text; at_end() tells the two
    // apart.
    if (r.at_end()) return Err{r.syntax_peek(Code::EofWhileParsingValue)};
    switch (c) {
      case 'n': ++r.pos_; QX_CHECK(r.ident("ull")); return Value();
      case 't': ++r.pos_; QX_CHECK(r.ident("rue")); return Value(true);
      case 'f': ++r.pos_; QX_CHECK(r.ident("alse")); return Value(false);
      case '"': {
        ++r.pos_;
        std::string_view s = QX_TRY(r.parse_str(true));
        return Value(std::string(s));
      }
      case '[': {
        Reader::Seq seq = QX_TRY(r.begin_array());
        Value::Array a;
        while (QX_TRY(seq.next())) a.push_back(QX_TRY(read(r)));
        return Value(std::move(a));
      }
      case '{': {
        QX_CHECK(r.enter());
        Value::Object o;
        for (bool first = true;; first = false) {
          char k = r.peek();
          // Tested before the comma, so this branch ends both {} and an object with members. In
          // {"a":1,} the comma is consumed first and the second peek meets the brace, which fails
          // as a trailing comma.
          if (k == '}') {
            ++r.pos_;
            r.leave();
            return Value(std::move(o));
          }
          if (r.at_end()) return Err{r.syntax_peek(Code::EofWhileParsingObject)};
          if (!first) {
            if (k != ',') return Err{r.syntax_peek(Code::ExpectedObjectCommaOrEnd)};
            ++r.pos_;
            k = r.peek();
          }
          if (k != '"') {
            if (k == '}') return Err{r.syntax_peek(Code::TrailingComma)};
            if (r.at_end()) return Err{r.syntax_peek(Code::EofWhileParsingValue)};
            return Err{r.syntax_peek(Code::KeyMustBeAString)};
          }
          ++r.pos_;
          // Copied at once: the view lives only until the next read, and the value is read before
          // the member is stored.
          std::string key(QX_TRY(r.parse_str(true)));
          QX_CHECK(r.object_colon());
          Value v = QX_TRY(read(r));
          o.push_back(Member{std::move(key), std::move(v)});
        }
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return Value(QX_TRY(r.parse_number()));
        return Err{r.syntax_peek(Code::ExpectedValue)};
    }
  }
};

Value Value::from_i64(int64_t i) {
  // Unsigned like the reader's own integers, since equality compares the kind too: from_i64(5)
  // equals from_u64(5).
  if (i >= 0) return from_u64(static_cast<uint64_t>(i));
  return Number{Number::Kind::Signed, 0, i, static_cast<double>(i)};
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& o = as_object();
  for (auto it = o.rbegin(); it != o.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

Unexpected Value::unexpected() const {
  switch (kind()) {
    case Kind::Null: return Unexpected::null();
    case Kind::Bool: return Unexpected::boolean(as_bool());
    case Kind::Number: return as_number().unexpected();
    case Kind::String: return Unexpected::string(as_string());
    case Kind::Array: return Unexpected::sequence();
    case Kind::Object: break;
  }
  return Unexpected::map();
}

bool Value::operator==(const Value& o) const { return v_ == o.v_; }

std::vector<const Member*> map_view(const Value::Object& o) {
  std::vector<const Member*> out;
  out.reserve(o.size());
  for (const Member& m : o) out.push_back(&m);
  // Stable: among equal keys the last one in text order ends up last.
  std::stable_sort(out.begin(), out.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
  size_t w = 0;
  for (size_t k = 0; k < out.size(); ++k) {
    // Skips an entry whose successor has the same key, so the last of a run stays. Keys b, a, a
    // sort to a, a, b; the second a lands in slot 0, b in slot 1, and w ends at 2.
    if (k + 1 < out.size() && out[k + 1]->key == out[k]->key) continue;
    out[w++] = out[k];
  }
  out.resize(w);
  return out;
}

Res<Value> read_value(Reader& r) { return ValueReader::read(r); }

Res<Value> parse(std::string_view text, uint32_t depth_budget) {
  Reader r(text, depth_budget);
  Value v = QX_TRY(read_value(r));
  QX_CHECK(r.finish());
  return v;
}

void write(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: w.null(); return;
    case Value::Kind::Bool: w.boolean(v.as_bool()); return;
    case Value::Kind::Number: {
      const Number& n = v.as_number();
      // Integers go out from their 64-bit fields, as f would round 9007199254740993 to
      // 9007199254740992. An integer beyond 64 bits is a Float and is written from its nearest
      // double.
      if (n.kind == Number::Kind::Unsigned) w.u64(n.u);
      else if (n.kind == Number::Kind::Signed) w.i64(n.i);
      else w.f64(n.f);
      return;
    }
    case Value::Kind::String: w.string(v.as_string()); return;
    case Value::Kind::Array:
      w.begin_array();
      for (const Value& e : v.as_array()) write(w, e);
      w.end_array();
      return;
    case Value::Kind::Object:
      w.begin_object();
      for (const Member& m : v.as_object()) {
        w.key(m.key);
        write(w, m.value);
      }
      w.end_object();
      return;
  }
}

std::string to_string(const Value& v) {
  Writer w;
  write(w, v);
  return w.take();
}

namespace {

template <class T>
Res<T> get_int(const Value& v, std::string_view expected) {
  if (!v.is_number()) return Err{invalid_type(v.unexpected(), expected)};
  const Number& n = v.as_number();
  // For u8 this is 255, so 256 is an invalid value; for i64 it is 2^63 - 1.
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<T>::max());
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u > kMax) return Err{invalid_value(n.unexpected(), expected)};
      return static_cast<T>(n.u);
    case Number::Kind::Signed:
      if constexpr (std::is_signed_v<T>) {
        // Needs no range check while int64_t is the one signed type used; a narrower one would.
        return static_cast<T>(n.i);
      } else {
        // The text -0 is Signed with i equal to 0 and converts to 0; -1 fails.
        if (n.i != 0) return Err{invalid_value(n.unexpected(), expected)};
        return T{0};
      }
    case Number::Kind::Float: break;
  }
  // An integer beyond 64 bits fails as an invalid value showing its digits; 1.5, and 1.0 too, fail
  // as the wrong type.
  if (n.big) return Err{n.out_of_range(expected)};
  return Err{invalid_type(n.unexpected(), expected)};
}

}  // namespace

Res<bool> get_bool(const Value& v) {
  if (!v.is_bool()) return Err{invalid_type(v.unexpected(), "a boolean")};
  return v.as_bool();
}
Res<uint8_t> get_u8(const Value& v) { return get_int<uint8_t>(v, "u8"); }
Res<uint16_t> get_u16(const Value& v) { return get_int<uint16_t>(v, "u16"); }
Res<uint32_t> get_u32(const Value& v) { return get_int<uint32_t>(v, "u32"); }
Res<uint64_t> get_u64(const Value& v) { return get_int<uint64_t>(v, "u64"); }
Res<uint64_t> get_usize(const Value& v) { return get_int<uint64_t>(v, "usize"); }
Res<int64_t> get_i64(const Value& v) { return get_int<int64_t>(v, "i64"); }
Res<double> get_f64(const Value& v) {
  if (!v.is_number()) return Err{invalid_type(v.unexpected(), "f64")};
  return v.as_number().f;
}
// The view points into v's own string, so it must not outlive v or a change to that string.
Res<std::string_view> get_str(const Value& v) {
  if (!v.is_string()) return Err{invalid_type(v.unexpected(), "a string")};
  return std::string_view(v.as_string());
}

}  // namespace qx::json

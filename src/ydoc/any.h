// Any: the atomic values of the shared document (the Yjs "any" kind).
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::ydoc {

class AnyArray;
namespace detail {
struct ArrayBlock;
class Packed;
class LentPacked;
}

class Any {
 public:
  enum class Kind : uint8_t { Undefined, Null, Bool, Number, BigInt, String, Bytes, Array, Map };
  using Array = AnyArray;
  // Keys keep the order in which they were first set.
  using Map = std::vector<std::pair<std::string, Any>>;
  using Bytes = std::vector<uint8_t>;

  Any() : kind_(Kind::Undefined), i_(0) {}
  static Any undefined() { return Any(); }
  static Any null() { Any a; a.kind_ = Kind::Null; return a; }
  Any(bool b) : kind_(Kind::Bool), i_(b ? 1 : 0) {}
  Any(double d) : kind_(Kind::Number), d_(d) {}
  Any(int v) : Any(static_cast<double>(v)) {}
  static Any bigint(int64_t v) { Any a; a.kind_ = Kind::BigInt; a.i_ = v; return a; }
  Any(std::string s);
  Any(std::string_view s) : Any(std::string(s)) {}
  Any(const char* s) : Any(std::string(s)) {}
  static Any bytes(Bytes b);
  static Any array(Array a);  // takes over the elements' storage
  static Any map(Map m);  // a repeated key keeps its first position and its last value

  Any(const Any& o) : kind_(o.kind_), i_(o.i_) { if (heap()) share(); }
  Any(Any&& o) noexcept : kind_(o.kind_), i_(o.i_) { o.kind_ = Kind::Undefined; o.i_ = 0; }
  Any& operator=(const Any& o) { Any t(o); swap(t); return *this; }
  Any& operator=(Any&& o) noexcept { Any t(std::move(o)); swap(t); return *this; }
  ~Any() { if (heap()) unref(); }
  void swap(Any& o) noexcept { std::swap(kind_, o.kind_); std::swap(i_, o.i_); }

  Kind kind() const { return kind_; }
  bool is_undefined() const { return kind_ == Kind::Undefined; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool as_bool() const { return i_ != 0; }
  double as_number() const { return d_; }
  int64_t as_bigint() const { return i_; }
  const std::string& as_string() const;
  const Bytes& as_bytes() const;
  std::span<const Any> as_array() const;
  const Map& as_map() const;
  const Any* find(std::string_view key) const;  // map member or null

  // Deep value equality; numbers compare as doubles (NaN equals nothing), map key order is ignored.
  friend bool operator==(const Any& a, const Any& b);

  // Raw form used by compact stores: the kind and 8 bytes (a scalar or an owned reference).
  struct Raw {
    Kind kind;
    uint64_t bits;
  };
  Raw release() && { Raw r{kind_, static_cast<uint64_t>(i_)}; kind_ = Kind::Undefined; i_ = 0; return r; }
  static Any adopt(Raw r) { Any a; a.kind_ = r.kind; a.i_ = static_cast<int64_t>(r.bits); return a; }
  static Any copy_of(Raw r) { Any a = adopt(r); if (a.heap()) a.share(); return a; }
  static void drop(Raw r) { Any a = adopt(r); }
  // The raw form n holders keep, its count raised by n in one step; none for a lent value, of
  // which each holder takes a copy of its own.
  std::optional<Raw> share_n(uint32_t n) const;
  // Releases n references of one raw form in one step, as n drops would.
  static void drop_n(Raw r, uint32_t n);

 private:
  friend class detail::Packed;
  friend class detail::LentPacked;
  struct Node;
  bool heap() const { return kind_ >= Kind::String; }
  // Takes a reference; a lent node (one that no count keeps alive) is copied instead.
  void share();
  void unref();
  Node* node() const { return p_; }
  Kind kind_;
  union {
    double d_;
    int64_t i_;
    Node* p_;              // strings, bytes and maps
    detail::ArrayBlock* a_;  // arrays: the count and the elements in one allocation
  };
};

namespace detail {
struct ArrayBlock {
  std::atomic<uint32_t> rc{1};
  uint32_t size = 0;
  uint32_t cap = 0;
  uint32_t pad = 0;
  Any* elems() { return reinterpret_cast<Any*>(this + 1); }
};
}  // namespace detail

// The elements of an array value as it is built; Any::array adopts their storage, so a value of
// a few elements costs one allocation.
class AnyArray {
 public:
  AnyArray() = default;
  AnyArray(std::initializer_list<Any> values);
  AnyArray(std::vector<Any> values);  // the elements moved in
  AnyArray(const AnyArray& o);
  AnyArray(AnyArray&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  AnyArray& operator=(AnyArray o) noexcept { std::swap(b_, o.b_); return *this; }
  ~AnyArray();

  size_t size() const { return b_ ? b_->size : 0; }
  bool empty() const { return size() == 0; }
  size_t capacity() const { return b_ ? b_->cap : 0; }
  Any* data() { return b_ ? b_->elems() : nullptr; }
  const Any* data() const { return b_ ? b_->elems() : nullptr; }
  Any* begin() { return data(); }
  Any* end() { return data() + size(); }
  const Any* begin() const { return data(); }
  const Any* end() const { return data() + size(); }
  Any& operator[](size_t i) { return data()[i]; }
  const Any& operator[](size_t i) const { return data()[i]; }
  Any& back() { return data()[size() - 1]; }
  const Any& back() const { return data()[size() - 1]; }

  void reserve(size_t n);  // std::length_error past 2^32 - 1 elements, std::bad_alloc
  void push_back(Any v);
  template <class... A>
  Any& emplace_back(A&&... a) {
    push_back(Any(std::forward<A>(a)...));
    return back();
  }
  void clear();

  friend bool operator==(const AnyArray& a, const AnyArray& b);

 private:
  friend class Any;
  detail::ArrayBlock* b_ = nullptr;
};

// The value a compact store holds as `r`, lent without touching its reference count; it must not
// outlive the holder (copying it takes a reference as usual).
class LentAny {
 public:
  explicit LentAny(Any::Raw r) : a_(Any::adopt(r)) {}
  ~LentAny() { (void)std::move(a_).release(); }
  LentAny(const LentAny&) = delete;
  LentAny& operator=(const LentAny&) = delete;
  const Any& get() const { return a_; }

 private:
  Any a_;
};

}  // namespace qx::ydoc

#include "ydoc/any.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <variant>

namespace qx::ydoc {

struct Any::Node {
  std::atomic<uint32_t> rc{1};
  std::variant<std::string, Bytes, Map> v;
  std::string& s() { return std::get<0>(v); }
  Bytes& b() { return std::get<1>(v); }
  Map& m() { return std::get<2>(v); }
};

namespace {

detail::ArrayBlock* new_block(size_t cap) {
  if (cap > UINT32_MAX) throw std::length_error("array too long");
  void* p = ::operator new(sizeof(detail::ArrayBlock) + cap * sizeof(Any));
  auto* b = new (p) detail::ArrayBlock();
  b->cap = static_cast<uint32_t>(cap);
  return b;
}

void free_block(detail::ArrayBlock* b) {
  Any* e = b->elems();
  for (uint32_t i = 0; i < b->size; ++i) e[i].~Any();
  b->~ArrayBlock();
  ::operator delete(b);
}

}  // namespace

// ---- AnyArray

AnyArray::AnyArray(std::initializer_list<Any> values) {
  reserve(values.size());
  for (const Any& v : values) push_back(v);
}

AnyArray::AnyArray(std::vector<Any> values) {
  reserve(values.size());
  for (Any& v : values) push_back(std::move(v));
}

AnyArray::AnyArray(const AnyArray& o) {
  reserve(o.size());
  for (const Any& v : o) push_back(v);
}

AnyArray::~AnyArray() {
  if (b_) free_block(b_);
}

void AnyArray::reserve(size_t n) {
  if (n <= capacity()) return;
  detail::ArrayBlock* nb = new_block(n);
  if (b_) {
    Any* from = b_->elems();
    Any* to = nb->elems();
    for (uint32_t i = 0; i < b_->size; ++i) new (to + i) Any(std::move(from[i]));
    nb->size = b_->size;
    free_block(b_);
  }
  b_ = nb;
}

void AnyArray::push_back(Any v) {
  if (size() == capacity()) reserve(capacity() < 4 ? 4 : capacity() * 2);
  new (b_->elems() + b_->size) Any(std::move(v));
  ++b_->size;
}

void AnyArray::clear() {
  if (!b_) return;
  Any* e = b_->elems();
  for (uint32_t i = 0; i < b_->size; ++i) e[i].~Any();
  b_->size = 0;
}

bool operator==(const AnyArray& a, const AnyArray& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// ---- Any

Any::Any(std::string s) : kind_(Kind::String) {
  p_ = new Node();
  p_->v = std::move(s);
}

Any Any::bytes(Bytes b) {
  Any r;
  r.kind_ = Kind::Bytes;
  r.p_ = new Node();
  r.p_->v = std::move(b);
  return r;
}

Any Any::array(Array a) {
  Any r;
  r.kind_ = Kind::Array;
  r.a_ = a.b_ ? std::exchange(a.b_, nullptr) : new_block(0);
  return r;
}

Any Any::map(Map m) {
  Any r;
  r.kind_ = Kind::Map;
  r.p_ = new Node();
  r.p_->v = Map{};
  bool dup = false;
  if (m.size() > 1) {
    std::vector<std::string_view> keys;
    keys.reserve(m.size());
    for (auto& [k, v] : m) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    dup = std::adjacent_find(keys.begin(), keys.end()) != keys.end();
  }
  if (!dup) {
    r.p_->m() = std::move(m);
  } else {
    // Keys are views of the strings already in `out`, which never reallocates here.
    auto& out = r.p_->m();
    out.reserve(m.size());
    std::unordered_map<std::string_view, size_t> at;
    at.reserve(m.size());
    for (auto& e : m) {
      auto it = at.find(e.first);
      if (it != at.end()) {
        out[it->second].second = std::move(e.second);
        continue;
      }
      out.emplace_back(std::move(e.first), std::move(e.second));
      at.emplace(out.back().first, out.size() - 1);
    }
  }
  return r;
}

void Any::ref() const {
  if (kind_ == Kind::Array) a_->rc.fetch_add(1, std::memory_order_relaxed);
  else p_->rc.fetch_add(1, std::memory_order_relaxed);
}
void Any::unref() {
  if (kind_ == Kind::Array) {
    if (a_->rc.fetch_sub(1, std::memory_order_acq_rel) == 1) free_block(a_);
  } else if (p_->rc.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete p_;
  }
  p_ = nullptr;
}

namespace {
const std::string kEmptyString;
const Any::Bytes kEmptyBytes;
const Any::Map kEmptyMap;
}  // namespace

const std::string& Any::as_string() const { return kind_ == Kind::String ? p_->s() : kEmptyString; }
const Any::Bytes& Any::as_bytes() const { return kind_ == Kind::Bytes ? p_->b() : kEmptyBytes; }
std::span<const Any> Any::as_array() const {
  if (kind_ != Kind::Array) return {};
  return {a_->elems(), a_->size};
}
const Any::Map& Any::as_map() const { return kind_ == Kind::Map ? p_->m() : kEmptyMap; }

const Any* Any::find(std::string_view key) const {
  for (auto& [k, v] : as_map())
    if (k == key) return &v;
  return nullptr;
}

bool operator==(const Any& a, const Any& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Any::Kind::Undefined:
    case Any::Kind::Null: return true;
    case Any::Kind::Bool:
    case Any::Kind::BigInt: return a.i_ == b.i_;
    case Any::Kind::Number: return a.d_ == b.d_;
    case Any::Kind::String: return a.p_ == b.p_ || a.p_->s() == b.p_->s();
    case Any::Kind::Bytes: return a.p_ == b.p_ || a.p_->b() == b.p_->b();
    case Any::Kind::Array: {
      if (a.a_ == b.a_) return true;
      auto x = a.as_array(), y = b.as_array();
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    case Any::Kind::Map: {
      if (a.p_ == b.p_) return true;
      auto& ma = a.p_->m();
      auto& mb = b.p_->m();
      if (ma.size() != mb.size()) return false;
      for (auto& [k, v] : ma) {
        const Any* o = b.find(k);
        if (!o || !(*o == v)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace qx::ydoc

#include "ydoc/any.h"

#include <algorithm>
#include <unordered_map>
#include <variant>

namespace qx::ydoc {

struct Any::Node {
  std::atomic<uint32_t> rc{1};
  std::variant<std::string, Bytes, Array, Map> v;
  std::string& s() { return std::get<0>(v); }
  Bytes& b() { return std::get<1>(v); }
  Array& a() { return std::get<2>(v); }
  Map& m() { return std::get<3>(v); }
};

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
  r.p_ = new Node();
  r.p_->v = std::move(a);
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

void Any::ref() const { p_->rc.fetch_add(1, std::memory_order_relaxed); }
void Any::unref() {
  if (p_->rc.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
  p_ = nullptr;
}

namespace {
const std::string kEmptyString;
const Any::Bytes kEmptyBytes;
const Any::Array kEmptyArray;
const Any::Map kEmptyMap;
}  // namespace

const std::string& Any::as_string() const { return kind_ == Kind::String ? p_->s() : kEmptyString; }
const Any::Bytes& Any::as_bytes() const { return kind_ == Kind::Bytes ? p_->b() : kEmptyBytes; }
const Any::Array& Any::as_array() const { return kind_ == Kind::Array ? p_->a() : kEmptyArray; }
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
    case Any::Kind::Array: return a.p_ == b.p_ || a.p_->a() == b.p_->a();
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

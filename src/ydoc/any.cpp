/*
 * Implements a dynamically typed value whose strings, bytes, maps and arrays sit in
 * reference-counted heap blocks, plus a compact byte form for short strings and small arrays.
 * share() gives a handle its own reference and unref() gives one back; a block whose count carries
 * kLent belongs to a LentPacked and is cloned instead of counted. The byte form is a header byte,
 * then tags with their data. Packed::put writes it, while unpack_one, equal_one, equal_packed,
 * drop and LentPacked::build each walk it separately, so a new tag concerns them all.
 */
#include "ydoc/any.h"

#include <cstring>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <variant>

#include "ydoc/packed.h"

namespace qx::ydoc {

// Heap part of a string, bytes or map value; arrays use detail::ArrayBlock instead. The
// alternative held in v must agree with the owning Any's kind_, because s(), b() and m() throw
// std::bad_variant_access on a mismatch.
struct Any::Node {
  Node() = default;
  Node(uint32_t count, const char* s, size_t n) : rc(count), v(std::in_place_index<0>, s, n) {}
  std::atomic<uint32_t> rc{1};
  std::variant<std::string, Bytes, Map> v;
  std::string& s() { return std::get<0>(v); }
  Bytes& b() { return std::get<1>(v); }
  Map& m() { return std::get<2>(v); }
};

namespace {

// Header and elements share one allocation. The element slots are raw memory: callers construct
// each with placement new and keep size equal to the number constructed, which is how many
// free_block destroys.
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

// Takes the values by value so that their elements can be moved in, which leaves the reference
// counts alone; the initializer list above can only be copied from.
AnyArray::AnyArray(std::vector<Any> values) {
  reserve(values.size());
  for (Any& v : values) push_back(std::move(v));
}

// Copies handle by handle, so heap elements end up shared rather than duplicated. An empty source
// allocates nothing, since reserve(0) returns at once.
AnyArray::AnyArray(const AnyArray& o) {
  reserve(o.size());
  for (const Any& v : o) push_back(v);
}

AnyArray::~AnyArray() {
  if (b_) free_block(b_);
}

// Allocates exactly n slots and never shrinks. new_block may throw, and comes first so that the
// old block is still intact then.
void AnyArray::reserve(size_t n) {
  if (n <= capacity()) return;
  detail::ArrayBlock* nb = new_block(n);
  if (b_) {
    Any* from = b_->elems();
    Any* to = nb->elems();
    for (uint32_t i = 0; i < b_->size; ++i) new (to + i) Any(std::move(from[i]));
    nb->size = b_->size;
    // The moved-from elements are still objects, so the old block goes through free_block, which
    // runs their destructors.
    free_block(b_);
  }
  b_ = nb;
}

// Capacity goes 4, 8, 16 and so on. Taking v by value keeps a.push_back(a[0]) valid: the argument
// is its own handle before reserve frees the old block.
void AnyArray::push_back(Any v) {
  if (size() == capacity()) reserve(capacity() < 4 ? 4 : capacity() * 2);
  new (b_->elems() + b_->size) Any(std::move(v));
  ++b_->size;
}

// Keeps the block, so refilling up to the old capacity allocates nothing.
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

// Takes over the array's block without copying. An array that never allocated gets an empty block,
// because a_ is dereferenced without a null check wherever the kind is Array.
Any Any::array(Array a) {
  Any r;
  r.kind_ = Kind::Array;
  r.a_ = a.b_ ? std::exchange(a.b_, nullptr) : new_block(0);
  return r;
}

// Keeps keys unique, which find and the comparison of maps rely on. A repeated key keeps its first
// position and takes its last value: a=1, b=2, a=3 becomes a=3, b=2.
Any Any::map(Map m) {
  Any r;
  r.kind_ = Kind::Map;
  r.p_ = new Node();
  r.p_->v = Map{};
  bool dup = false;
  if (m.size() > 1) {
    // Sorting views puts equal keys side by side, so the usual map without duplicates is moved in
    // whole and no hash table is built.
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
    // Growth would move the strings, and short ones carry their characters inside the object,
    // leaving the views in `at` dangling.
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
      // The view has to be of the key in `out`; e.first has just been moved from.
      at.emplace(out.back().first, out.size() - 1);
    }
  }
  return r;
}

namespace {
// The count of a node lent by a LentPacked: no count keeps it alive, so a copy gets its own.
constexpr uint32_t kLent = uint32_t{1} << 31;
}  // namespace

// Expects the handle to hold the pointer already and to be of a heap kind, since the last two
// branches dereference p_. Either the block gains a reference or, when lent, the handle is pointed
// at a clone of its own.
void Any::share() {
  if (kind_ == Kind::Array) {
    if (!(a_->rc.load(std::memory_order_relaxed) & kLent)) {
      a_->rc.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    detail::ArrayBlock* b = new_block(a_->size);
    const Any* from = a_->elems();
    // Copying each element repeats the choice one level down: lent strings and arrays are cloned
    // in turn, while ordinary nodes just gain a count.
    for (uint32_t i = 0; i < a_->size; ++i) new (b->elems() + i) Any(from[i]);
    b->size = a_->size;
    a_ = b;
  } else if (!(p_->rc.load(std::memory_order_relaxed) & kLent)) {
    p_->rc.fetch_add(1, std::memory_order_relaxed);
  } else {
    Node* n = new Node();
    n->v = p_->v;
    p_ = n;
  }
}
// A count of one is this reference alone: no other can take one meanwhile, so the node goes
// without the atomic decrement.
void Any::unref() {
  if (kind_ == Kind::Array) {
    // Acquire makes the writes of threads that dropped their references earlier visible before the
    // block is destroyed. A lent block must not get here: subtracting one from kLent would clear
    // the bit and make it look like an ordinary count.
    if (a_->rc.load(std::memory_order_acquire) == 1 || a_->rc.fetch_sub(1, std::memory_order_acq_rel) == 1)
      free_block(a_);
  } else if (p_->rc.load(std::memory_order_acquire) == 1 || p_->rc.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete p_;
  }
  p_ = nullptr;
}

// Adds n references in one atomic step and returns the raw bits they stand for, to be given back
// through drop_n or one at a time. Lent blocks give nullopt, as counting does not keep them alive.
// Kinds without a heap part need no count.
std::optional<Any::Raw> Any::share_n(uint32_t n) const {
  const Raw r{kind_, static_cast<uint64_t>(i_)};
  if (!heap() || n == 0) return r;
  std::atomic<uint32_t>& rc = kind_ == Kind::Array ? a_->rc : p_->rc;
  if (rc.load(std::memory_order_relaxed) & kLent) return std::nullopt;
  rc.fetch_add(n, std::memory_order_relaxed);
  return r;
}

// Gives back n references held as raw bits. `a` adopts one of them and releases it on return, so
// just n - 1 are taken off here; with a count of 5 and n = 3 the count goes to 3, then to 2. The
// test for zero must come before adopt, which would otherwise release a reference the caller does
// not hold.
void Any::drop_n(Raw r, uint32_t n) {
  if (n == 0) return;
  Any a = adopt(r);
  if (!a.heap() || n == 1) return;
  // Down to the one `a` then releases as unref does.
  std::atomic<uint32_t>& rc = a.kind_ == Kind::Array ? a.a_->rc : a.p_->rc;
  // The count being n means that every reference left is the caller's, so nobody else can change
  // it and a plain store will do; `a` then finds 1 and frees the block.
  if (rc.load(std::memory_order_acquire) == n) rc.store(1, std::memory_order_relaxed);
  else rc.fetch_sub(n - 1, std::memory_order_acq_rel);
}

namespace {
// The accessors return references, so a value of another kind needs an empty object that outlives
// the call.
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

// A linear scan. On a value that is not a map, as_map() is empty and the result is null.
const Any* Any::find(std::string_view key) const {
  for (auto& [k, v] : as_map())
    if (k == key) return &v;
  return nullptr;
}

// Kinds are compared first, so the BigInt 1 and the Number 1.0 differ. Handles on the same block
// are equal without a look inside.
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
      // With equal sizes and unique keys, finding each entry of one map in the other is enough,
      // whatever the order: a=1, b=2 equals b=2, a=1.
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

// ---- packed values

namespace detail {


// Output state of one packing attempt. The nodes stored by pointer are collected in refs rather
// than counted at once, so an attempt that fails has nothing to undo.
struct PackOut {
  uint8_t* at;
  uint8_t* end;
  // Each reference takes 9 bytes of output, a tag and a pointer, which bounds their number as long
  // as the room given to pack does not exceed kMaxPacked.
  uint64_t refs[kMaxPacked / 9];  // strings held by reference
  size_t nrefs = 0;
  bool copy_long = true;  // strings of 16 bytes or more copied in while they fit
  bool copied_long = false;
  bool room(size_t n) const { return static_cast<size_t>(end - at) >= n; }
};

namespace {

void put8(PackOut& o, uint64_t v) {
  std::memcpy(o.at, &v, 8);
  o.at += 8;
}

uint64_t get8(const uint8_t*& p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  p += 8;
  return v;
}

// Bytes of the tag's own data after it (elements of an array not included); p is past the tag.
size_t tail_of(uint8_t tag, const uint8_t* p) {
  if (tag == pBigInt || tag == pNumber || tag == pRef) return 8;
  if ((tag & 0xf0) == pShort) return tag & 0x0f;
  if (tag == pLong) return 1 + size_t{*p};
  return 0;
}

}  // namespace

// Appends one value, elements included. False means that it does not fit or has no packed form
// (bytes, maps, arrays of 16 or more); what was written up to there is then garbage for pack to
// discard.
bool Packed::put(const Any& v, PackOut& o) {
  if (!o.room(1)) return false;
  switch (v.kind_) {
    case Any::Kind::Undefined: *o.at++ = pUndefined; return true;
    case Any::Kind::Null: *o.at++ = pNull; return true;
    case Any::Kind::Bool: *o.at++ = v.i_ ? pTrue : pFalse; return true;
    case Any::Kind::BigInt:
      // 0 to 14 fit into the tag byte. The tag that 15 would give is left to pBigInt, which has
      // the same high four bits, so 15 and -1 both take 9 bytes.
      if (v.i_ >= 0 && v.i_ < 15) {
        *o.at++ = static_cast<uint8_t>(pSmallInt + v.i_);
        return true;
      }
      if (!o.room(9)) return false;
      *o.at++ = pBigInt;
      put8(o, static_cast<uint64_t>(v.i_));
      return true;
    case Any::Kind::Number:
      if (!o.room(9)) return false;
      *o.at++ = pNumber;
      // i_ shares its storage with the double, so this writes the double's bit pattern, not a
      // converted integer.
      put8(o, static_cast<uint64_t>(v.i_));
      return true;
    case Any::Kind::String: {
      const std::string& s = v.p_->s();
      if (s.size() < 16) {
        if (!o.room(1 + s.size())) return false;
        *o.at++ = static_cast<uint8_t>(pShort + s.size());
        std::memcpy(o.at, s.data(), s.size());
        o.at += s.size();
        return true;
      }
      if (o.copy_long && o.room(2 + s.size())) {
        *o.at++ = pLong;
        *o.at++ = static_cast<uint8_t>(s.size());
        std::memcpy(o.at, s.data(), s.size());
        o.at += s.size();
        o.copied_long = true;
        return true;
      }
      if (!o.room(9)) return false;
      *o.at++ = pRef;
      put8(o, reinterpret_cast<uint64_t>(v.p_));
      o.refs[o.nrefs++] = reinterpret_cast<uint64_t>(v.p_);
      return true;
    }
    case Any::Kind::Array: {
      const uint32_t n = v.a_->size;
      // The count has only the tag's low four bits.
      if (n >= 16) return false;
      *o.at++ = static_cast<uint8_t>(pArray + n);
      for (uint32_t i = 0; i < n; ++i)
        if (!put(v.a_->elems()[i], o)) return false;
      return true;
    }
    default: return false;
  }
}

// Returns the bytes used, header included, or 0 when v cannot be packed. At the top level only
// arrays and strings under 16 bytes qualify. The array "ab", 3 takes 6 bytes: header, array tag,
// string tag, two characters and one number tag.
size_t Packed::pack(const Any& v, uint8_t* out, size_t room) {
  if (v.kind_ != Any::Kind::Array && !(v.kind_ == Any::Kind::String && v.p_->s().size() < 16)) return 0;
  PackOut o{out + 1, out + room, {}, 0};
  if (!put(v, o)) {
    // A string copied in may have taken the room the rest needed; shared, they may all fit.
    if (!o.copied_long) return 0;
    // Two strings of 20 bytes in a room of 32: the first copied brings the total to 24, and the 9
    // bytes of a reference to the second no longer fit. Both by reference take 2 + 9 + 9 = 20.
    o = PackOut{out + 1, out + room, {}, 0, false};
    if (!put(v, o)) return 0;
  }
  // The packed bytes own one reference per stored pointer from here on, a node stored twice being
  // counted twice; drop gives them back.
  for (size_t i = 0; i < o.nrefs; ++i) reinterpret_cast<Any::Node*>(o.refs[i])->rc.fetch_add(1, std::memory_order_relaxed);
  const size_t n = static_cast<size_t>(o.at - out);
  // The size shares this byte with the kHoldsRefs flag, so it has to stay clear of that bit.
  out[0] = static_cast<uint8_t>(n | (o.nrefs ? kHoldsRefs : 0));
  return n;
}

namespace {

Any unpack_one(const uint8_t*& p) {
  const uint8_t tag = *p++;
  switch (tag & 0xf0) {
    case 0x00: return tag == pUndefined ? Any() : tag == pNull ? Any::null() : Any(tag == pTrue);
    case pSmallInt:
      // pBigInt must be tested first, since it has the same high four bits as the small numbers.
      if (tag == pBigInt) return Any::bigint(static_cast<int64_t>(get8(p)));
      return Any::bigint(tag - pSmallInt);
    case pNumber: {
      const uint64_t bits = get8(p);
      double d;
      std::memcpy(&d, &bits, 8);
      return Any(d);
    }
    case pShort: {
      const size_t n = tag & 0x0f;
      std::string s(reinterpret_cast<const char*>(p), n);
      p += n;
      return Any(std::move(s));
    }
    case pRef: return Any::copy_of(Any::Raw{Any::Kind::String, get8(p)});
    case pLong: {
      const size_t n = *p++;
      std::string s(reinterpret_cast<const char*>(p), n);
      p += n;
      return Any(std::move(s));
    }
    default: {
      Any::Array a;
      a.reserve(tag & 0x0f);
      for (size_t i = 0, n = tag & 0x0f; i < n; ++i) a.push_back(unpack_one(p));
      return Any::array(std::move(a));
    }
  }
}

}  // namespace

Any Packed::unpack(const uint8_t* p) {
  const uint8_t* q = p + 1;
  return unpack_one(q);
}

// Releases the references taken by pack. The walk is flat: tail_of answers 0 for an array, so the
// next tag read is its first element and nesting needs no recursion.
void Packed::drop(const uint8_t* p) {
  if (!(p[0] & kHoldsRefs)) return;
  const uint8_t* end = p + size(p);
  for (const uint8_t* q = p + 1; q < end;) {
    const uint8_t tag = *q++;
    if (tag == pRef) Any::drop(Any::Raw{Any::Kind::String, get8(q)});
    else q += tail_of(tag, q);
  }
}

namespace {

// Compares the value at p with v and moves p past it. After a false result p may stand anywhere,
// so callers have to stop at the first mismatch.
bool equal_one(const uint8_t*& p, const Any& v) {
  const uint8_t tag = *p++;
  const Any::Kind k = v.kind();
  switch (tag & 0xf0) {
    case 0x00:
      if (tag == pUndefined) return k == Any::Kind::Undefined;
      if (tag == pNull) return k == Any::Kind::Null;
      return k == Any::Kind::Bool && v.as_bool() == (tag == pTrue);
    case pSmallInt:
      return k == Any::Kind::BigInt &&
             v.as_bigint() == (tag == pBigInt ? static_cast<int64_t>(get8(p)) : int64_t{tag - pSmallInt});
    case pNumber: {
      const uint64_t bits = get8(p);
      double d;
      std::memcpy(&d, &bits, 8);
      return k == Any::Kind::Number && v.as_number() == d;
    }
    case pRef: {
      const Any::Raw r{Any::Kind::String, get8(p)};
      return k == Any::Kind::String && LentAny(r).get() == v;
    }
    case pShort:
    case pLong: {
      const size_t n = tag == pLong ? *p++ : tag & 0x0f;
      const std::string_view s(reinterpret_cast<const char*>(p), n);
      p += n;
      return k == Any::Kind::String && v.as_string() == s;
    }
    default: {
      // Fetching the elements before checking the kind is fine: as_array() is an empty span for
      // other kinds.
      const auto elems = v.as_array();
      const size_t n = tag & 0x0f;
      if (k != Any::Kind::Array || elems.size() != n) return false;
      for (size_t i = 0; i < n; ++i)
        if (!equal_one(p, elems[i])) return false;
      return true;
    }
  }
}

}  // namespace

bool Packed::equal(const uint8_t* p, const Any& v) {
  const uint8_t* q = p + 1;
  return equal_one(q, v);
}

namespace {

// A string element's bytes, the stream moved past it.
std::string_view string_of(uint8_t tag, const uint8_t*& p) {
  // The view points into the node's string, which the reference held by the packed bytes keeps
  // alive, not into the temporary LentAny.
  if (tag == pRef) return LentAny(Any::Raw{Any::Kind::String, get8(p)}).get().as_string();
  const size_t n = tag == pLong ? *p++ : tag & 0x0f;
  const std::string_view s(reinterpret_cast<const char*>(p), n);
  p += n;
  return s;
}

// Equal values can differ in their bytes: a string of 16 bytes or more is stored as pLong or pRef
// depending on the room there was, and 0.0 equals -0.0. Hence the walk over both streams instead
// of a memcmp, with the string tags folded into one kind.
bool equal_packed(const uint8_t*& p, const uint8_t*& q) {
  const uint8_t a = *p++, b = *q++;
  const uint8_t ka = a == pLong || a == pRef ? pShort : a & 0xf0;
  const uint8_t kb = b == pLong || b == pRef ? pShort : b & 0xf0;
  if (ka != kb) return false;
  switch (ka) {
    case 0x00: return a == b;
    case pSmallInt: {
      const int64_t x = a == pBigInt ? static_cast<int64_t>(get8(p)) : int64_t{a - pSmallInt};
      const int64_t y = b == pBigInt ? static_cast<int64_t>(get8(q)) : int64_t{b - pSmallInt};
      return x == y;
    }
    case pNumber: {
      const uint64_t x = get8(p), y = get8(q);
      double dx, dy;
      std::memcpy(&dx, &x, 8);
      std::memcpy(&dy, &y, 8);
      return dx == dy;
    }
    case pShort: return string_of(a, p) == string_of(b, q);
    default: {
      const size_t n = a & 0x0f;
      if (n != (b & 0x0f)) return false;
      for (size_t i = 0; i < n; ++i)
        if (!equal_packed(p, q)) return false;
      return true;
    }
  }
}

}  // namespace

bool Packed::equal(const uint8_t* p, const uint8_t* q) {
  const uint8_t* x = p + 1;
  const uint8_t* y = q + 1;
  return equal_packed(x, y);
}

// The tree is laid out in buf_ as the stream is read, in one pass: `open` holds the arrays whose
// elements are still to come, each with the slot its next element goes to.
Any::Raw LentPacked::build(const uint8_t*& p, unsigned char*& at) {
  // Long strings used by this call; made_ counts the nodes constructed over the object's lifetime.
  size_t longs = 0;
  struct Open {
    Any* next;
    Any* end;
  };
  // Each open array has used up at least one byte of the stream, so kMaxPacked entries are enough.
  Open open[kMaxPacked];
  size_t depth = 0;
  Any::Raw root{Any::Kind::Undefined, 0};
  // Reads one value per turn and ends once no array is open. A value may complete several arrays
  // at once, as the 1 in [[1]] does, so the closing step at the bottom is a loop.
  do {
    const uint8_t tag = *p++;
    Any::Raw r;
    switch (tag & 0xf0) {
      case 0x00:
        r = tag == pUndefined ? Any::Raw{Any::Kind::Undefined, 0}
            : tag == pNull    ? Any::Raw{Any::Kind::Null, 0}
                              : Any::Raw{Any::Kind::Bool, tag == pTrue ? 1u : 0u};
        break;
      case pSmallInt:
        r = {Any::Kind::BigInt, tag == pBigInt ? get8(p) : static_cast<uint64_t>(tag - pSmallInt)};
        break;
      case pNumber: r = {Any::Kind::Number, get8(p)}; break;
      case pShort: {
        auto* n = new (at) Any::Node(kLent, reinterpret_cast<const char*>(p), tag & 0x0f);
        // Rounded up to a multiple of 16 to keep what follows aligned; a node of 40 bytes would
        // advance by 48.
        at += (sizeof(Any::Node) + 15) & ~size_t{15};
        p += tag & 0x0f;
        r = {Any::Kind::String, reinterpret_cast<uint64_t>(n)};
        break;
      }
      // Borrows the reference that the packed bytes hold, without counting it, so those bytes must
      // keep it while the lent value is in use.
      case pRef: r = {Any::Kind::String, get8(p)}; break;
      case pLong: {
        auto* n = reinterpret_cast<Any::Node*>(longs_ + longs * kNodeBytes);
        // Constructs a node the first time that this many long strings are needed. Later calls
        // reuse it with its reserved buffer.
        if (longs++ == made_) {
          new (n) Any::Node();
          n->rc.store(kLent, std::memory_order_relaxed);
          n->s().reserve(kMaxPacked);  // room for any string that packs: none allocates again
          ++made_;
        }
        const size_t len = *p++;
        n->s().assign(reinterpret_cast<const char*>(p), len);
        p += len;
        r = {Any::Kind::String, reinterpret_cast<uint64_t>(n)};
        break;
      }
      default: {
        const uint32_t count = tag & 0x0f;
        auto* b = new (at) ArrayBlock();
        b->rc.store(kLent, std::memory_order_relaxed);
        // The size is set ahead of the elements; the turns that follow construct them in place.
        b->size = b->cap = count;
        at += sizeof(ArrayBlock) + count * sizeof(Any);
        r = {Any::Kind::Array, reinterpret_cast<uint64_t>(b)};
      }
    }
    if (depth == 0) root = r;
    else {
      Any* slot = new (open[depth - 1].next++) Any();
      // Kind and bits are written directly, bypassing the counts. These slots are therefore never
      // destroyed, or they would release references they do not own.
      slot->kind_ = r.kind;
      slot->i_ = static_cast<int64_t>(r.bits);
    }
    if (r.kind == Any::Kind::Array && (tag & 0x0f) != 0) {
      Any* first = reinterpret_cast<ArrayBlock*>(r.bits)->elems();
      open[depth++] = Open{first, first + (tag & 0x0f)};
    }
    while (depth > 0 && open[depth - 1].next == open[depth - 1].end) --depth;
  } while (depth > 0);
  return root;
}

// The nodes of the last lend in buf_ are left as they are: they own nothing (strings in them are
// short).
const Any& LentPacked::lend(const uint8_t* p) {
  static_assert(sizeof(Any::Node) <= kNodeBytes && sizeof(ArrayBlock) <= sizeof(Any) && sizeof(Any) == 16);
  unsigned char* at = buf_;
  const uint8_t* q = p + 1;
  const Any::Raw r = build(q, at);
  // Overwritten rather than assigned: assignment could release the previous root, whose count is
  // not a real one.
  root_.kind_ = r.kind;
  root_.i_ = static_cast<int64_t>(r.bits);
  return root_;
}

LentPacked::~LentPacked() {
  (void)std::move(root_).release();
  // Unlike the nodes in buf_, these own heap buffers, so their destructors have to run.
  for (size_t i = 0; i < made_; ++i) reinterpret_cast<Any::Node*>(longs_ + i * kNodeBytes)->~Node();
}

}  // namespace detail

}  // namespace qx::ydoc

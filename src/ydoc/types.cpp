// Map and array operations on shared types.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/parallel.h"
#include "base/text.h"
#include "ydoc/doc.h"
#include "ydoc/encoding.h"
#include "ydoc/packed.h"
#include "ydoc/store.h"

namespace qx::ydoc {

using namespace detail;

namespace {

Item* new_item(DocState& d, TxnState& t, Branch* parent, Key key, Item* left, Item* right) {
  Item* it = d.alloc_item();
  it->id = CId{d.self, d.state(d.self)};
  it->origin = left ? left->last_id() : CId{};
  it->left = left;
  it->right = right;
  it->parent = parent;
  it->set_key(key);
  set_right_origin(d, it, right ? right->id : CId{});
  (void)t;
  return it;
}

void set_single_any(DocState& d, Item* it, Any v) {
  it->kind = kAny;
  it->len = 1;
  it->flags |= fCountable;
  d.set_value(it, std::move(v));
}

Value value_of(const Item* it, uint32_t i) {
  if (it->kind == kType) {
    Branch* b = it->type();
    Value::Kind k = b->type == TypeRef::Map ? Value::Kind::Map : b->type == TypeRef::Array ? Value::Kind::Array : Value::Kind::Other;
    return Value(k, b);
  }
  return Value(item_value(it, i));
}

Any json_of(const Item* it, uint32_t i) {
  if (it->kind == kType) return branch_json(it->type());
  return item_value(it, i);
}

// The characters of a text, formats and embeds left out.
std::string text_chars(const Branch* b) {
  std::u16string s;
  for (Item* it = b->start; it; it = it->right)
    if (!it->deleted() && it->kind == kString) s += std::get<ContentString>(*it->ext()).str;
  return utf16_to_utf8(s);
}

// XML as a string: an element is <name key="value"...>children</name> with its attributes in key
// order and its name in lower case, a fragment its children, an XML text its characters.
void xml_string(const Branch* b, std::string& out) {
  if (b->type == TypeRef::XmlText || b->type == TypeRef::Text) {
    out += text_chars(b);
    return;
  }
  std::string name;
  if (b->type == TypeRef::XmlElement) {
    name = text::ascii_lowered(b->name);
    std::vector<std::pair<std::string_view, const Item*>> attrs;
    for (Item* it : b->map.items())  // only maps are filled from sources
      if (!it->deleted()) attrs.emplace_back(key_view(it->key()), it);
    std::sort(attrs.begin(), attrs.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    out += '<' + name;
    for (auto& [k, it] : attrs) {
      Any v = json_of(it, it->len - 1);
      out += ' ';
      out += k;
      out += "=\"";
      if (v.kind() == Any::Kind::String) out += v.as_string();
      else if (v.kind() == Any::Kind::Bool) out += v.as_bool() ? "true" : "false";
      else if (v.kind() == Any::Kind::Null) out += "null";
      out += '"';
    }
    out += '>';
  }
  for (Item* it = b->start; it; it = it->right)
    if (!it->deleted() && it->kind == kType) xml_string(it->type(), out);
  if (b->type == TypeRef::XmlElement) out += "</" + name + '>';
}

}  // namespace

Any detail::branch_json(const Branch* b) {
  switch (b->type) {
    case TypeRef::Map:
    case TypeRef::XmlHook: {
      Any::Map m;
      SlabLender lend;
      walk_entries(
          b->map, 0, b->map.size(),
          [&](size_t, Item* it) {
            if (!it->deleted()) m.emplace_back(std::string(key_view(it->key())), json_of(it, it->len - 1));
            return true;
          },
          [&](size_t i, bool deleted) {
            const Slab& sl = *b->map.slab();
            if (!deleted)
              m.emplace_back(std::string(lend.key(sl, static_cast<uint32_t>(i))), lend.value(sl, static_cast<uint32_t>(i)));
            return true;
          });
      return Any::map(std::move(m));
    }
    case TypeRef::Array: {
      Any::Array a;
      for (Item* it = b->start; it; it = it->right)
        if (!it->deleted() && it->countable())
          for (uint32_t i = 0; i < it->len; ++i) a.push_back(json_of(it, i));
      return Any::array(std::move(a));
    }
    case TypeRef::Text:
    case TypeRef::XmlText: return Any(text_chars(b));
    case TypeRef::XmlElement:
    case TypeRef::XmlFragment: {
      std::string s;
      xml_string(b, s);
      return Any(std::move(s));
    }
  }
  return Any();
}

namespace {

// A new item for key: its left is the key's current item, deleted or not. `fresh` tells that
// the parent never held the key, `hash` the key's hash for integrate_new_key.
Item* map_set_item(DocState& d, TxnState& ts, Branch* b, std::string_view key, uint64_t& hash, bool& fresh) {
  hash = KeyTable::hash(key);
  Item* left = entry_item(d, b, b->map.find(key, hash));
  fresh = left == nullptr;
  return new_item(d, ts, b, left ? left->key() : d.intern_key(key), left, nullptr);
}

void integrate_set(DocState& d, TxnState& ts, Item* it, uint64_t hash, bool fresh) {
  if (fresh) integrate_new_key(d, ts, it, hash);
  else integrate_item(d, ts, it, 0);
}

}  // namespace

std::optional<MapRef> Value::map() const {
  if (kind_ != Kind::Map) return std::nullopt;
  return MapRef(branch_);
}
std::optional<ArrayRef> Value::array() const {
  if (kind_ != Kind::Array) return std::nullopt;
  return ArrayRef(branch_);
}

// ---- FillValue

FillValue::FillValue(Any v) {
  if (Packed::pack(v, packed_, sizeof(packed_)) == 0) any_ = std::move(v);
}

void FillValue::drop_packed() {
  Packed::drop(packed_);
  packed_[0] = 0;
}

Any FillValue::value() const { return packed_[0] ? Packed::unpack(packed_) : any_; }

Any FillValue::take() && {
  Any v = packed_[0] ? Packed::unpack(packed_) : std::move(any_);
  release();
  return v;
}

// ---- MapRef

Result<void, Error> MapRef::set(WriteTxn& t, std::string_view key, Any value) {
  DocState& d = t.state();
  uint64_t hash;
  bool fresh;
  Item* it = map_set_item(d, *t.t_, b_, key, hash, fresh);
  if (value.kind() == Any::Kind::Bytes) set_content(d, it, ContentBinary{value.as_bytes()});
  else set_single_any(d, it, std::move(value));
  integrate_set(d, *t.t_, it, hash, fresh);
  return {};
}

MapRef MapRef::set_map(WriteTxn& t, std::string_view key) {
  DocState& d = t.state();
  uint64_t hash;
  bool fresh;
  Item* it = map_set_item(d, *t.t_, b_, key, hash, fresh);
  set_content(d, it, ContentType{TypeRef::Map, {}});
  integrate_set(d, *t.t_, it, hash, fresh);
  return MapRef(it->type());
}

ArrayRef MapRef::set_array(WriteTxn& t, std::string_view key) {
  DocState& d = t.state();
  uint64_t hash;
  bool fresh;
  Item* it = map_set_item(d, *t.t_, b_, key, hash, fresh);
  set_content(d, it, ContentType{TypeRef::Array, {}});
  integrate_set(d, *t.t_, it, hash, fresh);
  return ArrayRef(it->type());
}

bool MapRef::remove(WriteTxn& t, std::string_view key) {
  DocState& d = t.state();
  const EntryRef e = b_->map.find(key);
  if (!e || entry_deleted(b_, e)) return false;
  if (e.item) item_delete(d, *t.t_, e.item);
  else delete_slab_entries(*t.t_, *b_->map.slab(), e.slab, e.slab + 1);
  return true;
}

std::optional<Id> MapRef::item_id(const Txn& t) const {
  if (b_->item == nullptr) return std::nullopt;
  return Id{t.state().clients[b_->item->id.client], b_->item->id.clock};
}

std::optional<Id> MapRef::entry_id(const Txn& t, std::string_view key) const {
  const EntryRef e = b_->map.find(key);
  if (!e || entry_deleted(b_, e)) return std::nullopt;
  return last_entry_id(t, key);
}

std::optional<Id> MapRef::last_entry_id(const Txn& t, std::string_view key) const {
  const EntryRef e = b_->map.find(key);
  if (!e) return std::nullopt;
  if (e.item) return Id{t.state().clients[e.item->id.client], e.item->id.clock + e.item->len - 1};
  const Slab& s = *b_->map.slab();
  return Id{t.state().clients[s.client], s.first + e.slab};
}

void MapRef::reserve(WriteTxn&, size_t keys) { b_->map.reserve(keys); }

namespace {

// Makes a fill's value the fresh item's content, with `packs` (the document or an arena of its
// own) holding what is packed: prepared packed bytes, whose references pass to the document;
// bytes as binary content (which touches only the item); anything else as set_value would.
template <class Packs>
void set_prepared(DocState& d, Packs& packs, Item* it, uint8_t* packed, Any& any) {
  if (packed && packed[0]) {
    const size_t n = Packed::size(packed);
    uint8_t* p = packs.alloc_pack(n);
    std::memcpy(p, packed, n);
    packed[0] = 0;
    it->kind = kAny;
    it->len = 1;
    it->flags |= fCountable;
    it->atag = kAnyPacked;
    it->payload = reinterpret_cast<uint64_t>(p);
  } else if (any.kind() == Any::Kind::Bytes) {
    set_content(d, it, ContentBinary{any.as_bytes()});
  } else {
    it->kind = kAny;
    it->len = 1;
    it->flags |= fCountable;
    packs.set_value(it, std::move(any));
  }
}

}  // namespace

Result<void, Error> MapRef::fill_(WriteTxn& t, size_t count, void* ctx, bool (*next)(void*, std::string&, Any&),
                                  bool (*next_prepared)(void*, std::string&, FillValue&)) {
  if (b_->map.size() != 0) return Err{Error::of(ErrorKind::MapNotEmpty)};
  DocState& d = t.state();
  TxnState& ts = *t.t_;
  auto& own = d.store[d.self];
  const uint32_t clock = d.state(d.self);
  own.reserve(own.size() + count);
  b_->map.reserve_unindexed(count);
  std::string key, prev;
  Any plain;
  FillValue prepared;
  bool first = true;
  bool unordered = false;
  const bool parent_deleted = b_->item && b_->item->deleted();
  while (next ? next(ctx, key, plain) : next_prepared(ctx, key, prepared)) {
    if (!first && !(prev < key)) {
      unordered = true;
      break;
    }
    Item* it = new_item(d, ts, b_, d.intern_key(key), nullptr, nullptr);
    if (next) set_prepared(d, d, it, nullptr, plain);
    else set_prepared(d, d, it, prepared.packed_, prepared.any_);
    // As integrate_new_key, with the key table filled in once at the end.
    b_->map.append_unindexed(it);
    own.push_back(it);
    if (first) add_changed(ts, b_);
    if (parent_deleted) item_delete(d, ts, it);
    prev.swap(key);
    first = false;
  }
  b_->map.reindex();
  ts.fills.push_back({b_, clock, d.state(d.self)});
  if (unordered) return Err{Error::of(ErrorKind::FillKeysNotAscending)};
  return {};
}

namespace {
// Entries below which made entries are linked on the calling thread alone.
constexpr size_t kFillPart = size_t{1} << 15;
constexpr uint32_t kNoIndex = UINT32_MAX;
}  // namespace

// ---- MadeEntries

namespace detail {

struct MadePart {
  FillArena arena;
  std::vector<std::pair<Item*, size_t>> runs;  // the items made, in order
  size_t spare = 0;  // items taken for the last run and not yet made
  size_t count = 0;
  bool ordered = true;  // false from the first key out of order on: nothing more is kept
  std::vector<std::pair<size_t, Any>> binary;  // bytes, which become content once linked

  Item* item(size_t j) const {
    for (const auto& [first, n] : runs) {
      if (j < n) return first + j;
      j -= n;
    }
    return nullptr;
  }
  // A run's items are made as they are taken: a large run is not written twice.
  Item* next_item() {
    if (spare == 0) {
      const size_t n = std::clamp<size_t>(count, 64, size_t{1} << 16);
      runs.emplace_back(arena.items.take_unmade(n, n, n), 0);
      spare = n;
    }
    --spare;
    return new (runs.back().first + runs.back().second++) Item();
  }
  std::string_view first_key() const { return key_view(runs.front().first->key()); }
  std::string_view last_key() const { return key_view(runs.back().first[runs.back().second - 1].key()); }
};

struct MadeState {
  std::vector<MadePart> parts;
};

}  // namespace detail

namespace {

void set_packed(Item* it, uint8_t* bytes) {
  it->kind = kAny;
  it->len = 1;
  it->flags |= fCountable;
  it->atag = kAnyPacked;
  it->payload = reinterpret_cast<uint64_t>(bytes);
}

}  // namespace

static_assert(SmallValue::kRoom == kMaxPacked);

bool SmallValue::room(size_t n) {
  ok_ = ok_ && size_ + n <= kRoom;
  return ok_;
}

SmallValue& SmallValue::array(size_t n) {
  if (n >= 16) ok_ = false;
  if (room(1)) bytes_[size_++] = static_cast<uint8_t>(pArray + n);
  return *this;
}

SmallValue& SmallValue::bigint(int64_t v) {
  if (v >= 0 && v < 15) {
    if (room(1)) bytes_[size_++] = static_cast<uint8_t>(pSmallInt + v);
  } else if (room(9)) {
    bytes_[size_++] = pBigInt;
    std::memcpy(bytes_ + size_, &v, 8);
    size_ += 8;
  }
  return *this;
}

SmallValue& SmallValue::number(double v) {
  if (room(9)) {
    bytes_[size_++] = pNumber;
    std::memcpy(bytes_ + size_, &v, 8);
    size_ += 8;
  }
  return *this;
}

SmallValue& SmallValue::boolean(bool v) {
  if (room(1)) bytes_[size_++] = v ? pTrue : pFalse;
  return *this;
}

SmallValue& SmallValue::string(std::string_view s) {
  const bool is_short = s.size() < 16;
  if (room((is_short ? 1 : 2) + s.size())) {
    if (is_short) {
      bytes_[size_++] = static_cast<uint8_t>(pShort + s.size());
    } else {
      bytes_[size_++] = pLong;
      bytes_[size_++] = static_cast<uint8_t>(s.size());
    }
    std::memcpy(bytes_ + size_, s.data(), s.size());
    size_ += s.size();
  }
  return *this;
}

MadeEntries::MadeEntries(size_t parts) : s_(std::make_unique<MadeState>()) { s_->parts.resize(std::max<size_t>(parts, 1)); }
MadeEntries::MadeEntries(MadeEntries&&) noexcept = default;
MadeEntries& MadeEntries::operator=(MadeEntries&&) noexcept = default;
MadeEntries::~MadeEntries() {
  if (!s_) return;
  // Items never linked still own their content; their arenas go with them.
  for (MadePart& p : s_->parts)
    for (const auto& [first, n] : p.runs)
      for (size_t j = 0; j < n; ++j) {
        Item& it = first[j];
        if (it.kind != kAny) continue;
        if (it.atag == kAnyPacked) Packed::drop(reinterpret_cast<uint8_t*>(it.payload));
        else if (it.atag == kAnyExt) delete it.ext();
        else Any::drop(Any::Raw{static_cast<Any::Kind>(it.atag), it.payload});
      }
}

size_t MadeEntries::parts() const { return s_->parts.size(); }

size_t MadeEntries::size() const {
  size_t n = 0;
  for (const MadePart& p : s_->parts) n += p.count;
  return n;
}

void MadeEntries::reserve(size_t part, size_t n) {
  MadePart& p = s_->parts[part];
  if (n <= p.spare) return;
  if (!p.runs.empty() && p.runs.back().second == 0) p.runs.pop_back();  // no run is left empty
  p.runs.emplace_back(p.arena.items.take_unmade(n, n, n), 0);
  p.spare = n;
}

namespace {

// The part's next item, keyed; none once its keys stop ascending, which drops every later one.
Item* next_entry(MadePart& p, std::string_view key) {
  if (!p.ordered) return nullptr;
  if (p.count > 0 && !(p.last_key() < key)) {
    p.ordered = false;
    return nullptr;
  }
  Item* it = p.next_item();
  it->set_key(p.arena.intern_key(key));
  return it;
}

}  // namespace

void MadeEntries::add(size_t part, std::string_view key, FillValue value) {
  MadePart& p = s_->parts[part];
  Item* it = next_entry(p, key);
  if (!it) return;
  if (!value.packed_[0] && value.any_.kind() == Any::Kind::Bytes) {
    it->kind = kGc;  // until linked
    p.binary.emplace_back(p.count, std::move(value.any_));
  } else if (value.packed_[0]) {
    const size_t n = Packed::size(value.packed_);
    uint8_t* bytes = p.arena.alloc_pack(n);
    std::memcpy(bytes, value.packed_, n);
    value.packed_[0] = 0;
    set_packed(it, bytes);
  } else {
    it->kind = kAny;
    it->len = 1;
    it->flags |= fCountable;
    p.arena.set_value(it, std::move(value.any_));
  }
  ++p.count;
}

void MadeEntries::add(size_t part, std::string_view key, const SmallValue& value) {
  if (value.size_ <= sizeof(FillValue::packed_)) {
    FillValue packed;
    std::memcpy(packed.packed_, value.bytes_, value.size_);
    packed.packed_[0] = static_cast<uint8_t>(value.size_);
    add(part, key, std::move(packed));
    return;
  }
  // Longer than a FillValue holds: straight into the part's arena.
  MadePart& p = s_->parts[part];
  Item* it = next_entry(p, key);
  if (!it) return;
  uint8_t* bytes = p.arena.alloc_pack(value.size_);
  std::memcpy(bytes, value.bytes_, value.size_);
  bytes[0] = static_cast<uint8_t>(value.size_);
  set_packed(it, bytes);
  ++p.count;
}

void MadeEntries::visit(void* ctx, void (*fn)(void*, std::string_view, const Any&)) const {
  LentPacked lent;
  for (const MadePart& p : s_->parts) {
    auto binary = p.binary.begin();
    size_t j = 0;
    for (const auto& [first, n] : p.runs)
      for (size_t i = 0; i < n; ++i, ++j) {
        const Item* it = first + i;
        std::string_view k = key_view(it->key());
        if (binary != p.binary.end() && binary->first == j) fn(ctx, k, (binary++)->second);
        else if (it->atag == kAnyPacked) fn(ctx, k, lent.lend(it->packed()));
        else if (it->atag == kAnyExt) fn(ctx, k, std::get<ContentAny>(*it->ext()).values[0]);
        else fn(ctx, k, LentAny(Any::Raw{static_cast<Any::Kind>(it->atag), it->payload}).get());
      }
  }
}

Result<void, Error> MapRef::fill_made(WriteTxn& t, MadeEntries made) {
  if (b_->map.size() != 0) return Err{Error::of(ErrorKind::MapNotEmpty)};
  std::vector<MadePart>& parts = made.s_->parts;
  // As a serial fill, what comes from the first key out of order on is dropped.
  size_t total = 0;
  bool ordered = true;
  std::string_view last;
  for (const MadePart& p : parts) {
    if (p.count == 0) {
      if (!p.ordered) ordered = false;
      if (!ordered) break;
      continue;
    }
    if (total > 0 && !(last < p.first_key())) {
      ordered = false;
      break;
    }
    total += p.count;
    last = p.last_key();
    if (!p.ordered) {
      ordered = false;
      break;
    }
  }

  DocState& d = t.state();
  TxnState& ts = *t.t_;
  auto& own = d.store[d.self];
  const uint32_t clock = d.state(d.self);
  const size_t own_at = own.size();
  own.resize(own_at + total);
  Item** slots = b_->map.extend_unindexed(total);
  std::vector<size_t> offsets;
  for (size_t k = 0, at = 0; k < parts.size(); at += parts[k].count, ++k) offsets.push_back(at);
  auto link = [&](size_t k) {
    size_t i = offsets[k];
    for (const auto& [first, n] : parts[k].runs)
      for (size_t j = 0; j < n && i < total; ++j, ++i) {
        Item* it = first + j;
        it->id = CId{d.self, clock + static_cast<uint32_t>(i)};
        it->parent = b_;
        slots[i] = it;
        own[own_at + i] = it;
      }
  };
  if (total >= kFillPart) parallel::run_slices(static_cast<unsigned>(parts.size()), [&](unsigned k) { link(k); });
  else for (size_t k = 0; k < parts.size(); ++k) link(k);
  for (size_t k = 0; k < parts.size(); ++k) {
    MadePart& p = parts[k];
    for (auto& [j, bytes] : p.binary)
      if (offsets[k] + j < total) set_content(d, p.item(j), ContentBinary{bytes.as_bytes()});
    const size_t kept = offsets[k] < total ? std::min(total - offsets[k], p.count) : 0;
    std::vector<Item*> dropped;
    for (size_t j = kept; j < p.count; ++j) dropped.push_back(p.item(j));
    p.runs.clear();
    d.adopt(std::move(p.arena));
    for (Item* it : dropped) d.free_item(it);
  }
  if (total > 0) add_changed(ts, b_);
  if (b_->item && b_->item->deleted())
    for (size_t i = 0; i < total; ++i) item_delete(d, ts, slots[i]);
  b_->map.reindex();
  ts.fills.push_back({b_, clock, clock + static_cast<uint32_t>(total)});
  if (!ordered) return Err{Error::of(ErrorKind::FillKeysNotAscending)};
  return {};
}

namespace {

// Whether a live item holds the atomic value `value` (as ==).
bool item_holds(const Item* it, const Any& value) {
  if (!it || it->deleted() || it->kind == kType) return false;
  if (it->kind == kAny && it->atag == kAnyPacked) return Packed::equal(it->packed(), value);
  if (it->kind == kAny && it->atag != kAnyExt)
    return LentAny(Any::Raw{static_cast<Any::Kind>(it->atag), it->payload}).get() == value;
  return item_value(it, it->len - 1) == value;
}

// The same for a key's entry, without making a slab's entry into an item.
bool entry_holds(const Branch* b, EntryRef e, const Any& value, SlabLender& lend) {
  if (e.item || !e) return item_holds(e.item, value);
  if (entry_deleted(b, e)) return false;
  const Any* whole = nullptr;
  const uint8_t* p = lend.packed(*b->map.slab(), e.slab, whole);
  return p ? Packed::equal(p, value) : *whole == value;
}

// Slab entry i as the item slab_item would make of it, made in `arena` with the key word given;
// `p` or `whole` its value as the slab lends it, unless it is gone.
Item* old_slab_item(FillArena& arena, const Slab& sl, uint32_t i, Key key, bool gone, const uint8_t* p,
                    const Any* whole) {
  Item* x = arena.items.take(1, 1024, size_t{1} << 16);
  x->id = CId{sl.client, sl.first + i};
  x->len = 1;
  x->parent = sl.parent;
  x->set_key(key);
  x->flags = sl.deleted.get(i) ? fDeleted : 0;
  if (gone) {
    x->kind = kDeleted;
    return x;
  }
  x->kind = kAny;
  x->flags |= fCountable;
  uint8_t buf[kMaxPacked];
  size_t n = 0;
  if (p) {
    n = Packed::size(p);
    std::memcpy(buf, p, n);
  } else if (whole->kind() == Any::Kind::Array || whole->kind() == Any::Kind::String) {
    n = Packed::pack(*whole, buf);
  }
  if (n == 0) {
    arena.set_value(x, Any(*whole));
    return x;
  }
  uint8_t* bytes = arena.alloc_pack(n);
  std::memcpy(bytes, buf, n);
  x->atag = kAnyPacked;
  x->payload = reinterpret_cast<uint64_t>(bytes);
  return x;
}

// Slab entry i held from now on by `x`, as slab_item leaves it.
Item* link_slab_item(Slab& sl, uint32_t i, Item* x) {
  sl.made.set(i);
  sl.items.set(i, x);
  sl.parent->map.set_made(i, x);
  return x;
}

// Marks the items that a sync keeps while it looks for the keys it drops; cleared before it ends.
constexpr uint8_t fSyncKept = 128;
static_assert(fSyncKept > fTypeHeld);

}  // namespace

Result<void, Error> MapRef::sync_made(WriteTxn& t, MadeEntries made) {
  if (b_->map.size() == 0) return fill_made(t, std::move(made));
  DocState& d = t.state();
  TxnState& ts = *t.t_;
  std::vector<MadePart>& parts = made.s_->parts;
  // Kept small: a sync of a large map holds one per entry.
  struct Entry {
    Item* made;
    uint32_t index = kNoIndex;  // the key's entry among the map's (KeyTable::at), live or not
    bool same = false;          // that entry holds the made value
  };
  std::vector<Entry> entries;
  std::vector<std::pair<size_t, const Any*>> binaries;  // the entries holding bytes, by place
  // Each part's keys ascend as they were made; those of a part must follow the part before.
  std::vector<size_t> offsets;
  std::string_view last;
  size_t total = 0;
  for (const MadePart& p : parts) {
    if (!p.ordered) return Err{Error::of(ErrorKind::SyncKeysNotAscending)};
    offsets.push_back(total);
    if (p.count == 0) continue;
    if (total > 0 && !(last < p.first_key())) return Err{Error::of(ErrorKind::SyncKeysNotAscending)};
    last = p.last_key();
    total += p.count;
  }
  entries.resize(total);
  auto gather = [&](size_t k) {
    size_t at = offsets[k];
    for (const auto& [first, n] : parts[k].runs)
      for (size_t i = 0; i < n; ++i) entries[at++].made = first + i;
  };
  if (total >= kFillPart) parallel::run_slices(static_cast<unsigned>(parts.size()), [&](unsigned k) { gather(k); });
  else for (size_t k = 0; k < parts.size(); ++k) gather(k);
  for (size_t k = 0; k < parts.size(); ++k)
    for (auto& [j, bytes] : parts[k].binary) binaries.emplace_back(offsets[k] + j, &bytes);
  auto binary_of = [&](size_t i) -> const Any* {
    auto at = std::lower_bound(binaries.begin(), binaries.end(), std::pair<size_t, const Any*>(i, nullptr));
    return at != binaries.end() && at->first == i ? at->second : nullptr;
  };
  auto current_of = [&](const Entry& e) { return e.index == kNoIndex ? EntryRef{} : b_->map.at(e.index); };
  // Lookups and comparisons only read the map (each key differs), so large syncs run them in slices.
  // A slab's entry that a changed entry goes over is made into its item there too, apart from the
  // document, and held in the made item's left until the write links it.
  const unsigned slices = parallel::slice_count(entries.size(), kFillPart);
  std::vector<FillArena> olds(slices);
  const size_t held = b_->map.size();
  parallel::run_slices(slices, [&](unsigned k) {
    LentPacked lent;
    SlabLender lend;
    std::string room;
    // The keys ascend, as the map's entries mostly do: each is looked for first right after the
    // entry of the key before.
    auto key_at = [&](size_t i) -> std::string_view {
      const EntryRef at = b_->map.at(i);
      return at.item ? key_view(at.item->key()) : b_->map.slab()->source->key(at.slab, room);
    };
    size_t after = KeyTable::kNoPosition;
    const size_t from = entries.size() * k / slices, to = entries.size() * (k + 1) / slices;
    for (size_t i = from; i < to; ++i) {
      Entry& e = entries[i];
      Item* it = e.made;
      const std::string_view key = key_view(it->key());
      const size_t index = after < held && key_at(after) == key ? after : b_->map.position(key, KeyTable::hash(key));
      if (index == KeyTable::kNoPosition) continue;
      after = index + 1;
      e.index = static_cast<uint32_t>(index);
      const EntryRef now = b_->map.at(index);
      const Any* bytes = binaries.empty() ? nullptr : binary_of(i);
      auto compare = [&](auto&& holds) {
        e.same = bytes                    ? holds(*bytes)
                 : it->atag == kAnyPacked ? holds(lent.lend(it->packed()))
                 : it->atag == kAnyExt    ? holds(std::get<ContentAny>(*it->ext()).values[0])
                                          : holds(LentAny(Any::Raw{static_cast<Any::Kind>(it->atag), it->payload}).get());
      };
      // Two packed values are compared as they are, neither lent as a tree.
      const uint8_t* packed = !bytes && it->atag == kAnyPacked ? it->packed() : nullptr;
      if (now.item) {
        const Item* x = now.item;
        if (packed && x->kind == kAny && x->atag == kAnyPacked && !x->deleted()) e.same = Packed::equal(x->packed(), packed);
        else compare([&](const Any& v) { return item_holds(x, v); });
        continue;
      }
      const Slab& sl = *b_->map.slab();
      const uint32_t j = now.slab;
      const bool gone = sl.gone.get(j), deleted = sl.deleted.get(j);
      const Any* whole = nullptr;
      const uint8_t* p = gone ? nullptr : lend.packed(sl, j, whole);
      if (packed && p) e.same = !deleted && !gone && Packed::equal(p, packed);
      else compare([&](const Any& v) { return !deleted && !gone && (p ? Packed::equal(p, v) : *whole == v); });
      if (!e.same) it->left = old_slab_item(olds[k], sl, j, it->key(), gone, p, whole);
    }
  });
  // The live keys no entry names, in byte order, go first; the order of removals leaves no trace,
  // so stretches of a slab's entries go as whole runs. Each entry marks an entry of its own, and
  // each slice of the map's entries clears its own, so large maps are walked in slices.
  std::vector<uint8_t> slab_kept(b_->map.slab_count());  // bytes: slices write them at once
  parallel::run_slices(slices, [&](unsigned k) {
    for (size_t i = entries.size() * k / slices, to = entries.size() * (k + 1) / slices; i < to; ++i) {
      const EntryRef now = current_of(entries[i]);
      if (!now || entry_deleted(b_, now)) continue;
      if (now.item) now.item->flags |= fSyncKept;
      else slab_kept[now.slab] = 1;
    }
  });
  using Stretch = std::pair<uint32_t, uint32_t>;  // [first, end) of a slab's entries
  const size_t size = b_->map.size();
  const unsigned walks = parallel::slice_count(size, kFillPart);
  std::vector<std::vector<Item*>> stale_in(walks);
  std::vector<std::vector<Stretch>> stale_slab_in(walks);
  parallel::run_slices(walks, [&](unsigned k) {
    std::vector<Stretch>& stretches = stale_slab_in[k];
    walk_entries(
        b_->map, size * k / walks, size * (k + 1) / walks,
        [&](size_t, Item* it) {
          if (it->deleted()) return true;
          if (it->flags & fSyncKept) it->flags &= static_cast<uint8_t>(~fSyncKept);
          else stale_in[k].push_back(it);
          return true;
        },
        [&](size_t i, bool deleted) {
          if (deleted || slab_kept[i]) return true;
          if (!stretches.empty() && stretches.back().second == i) ++stretches.back().second;
          else stretches.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1));
          return true;
        });
  });
  std::vector<Item*> stale;
  for (const auto& in : stale_in) stale.insert(stale.end(), in.begin(), in.end());
  std::vector<Stretch> stale_slab;
  for (const auto& in : stale_slab_in)
    for (const Stretch& s : in)
      if (!stale_slab.empty() && stale_slab.back().second == s.first) stale_slab.back().second = s.second;
      else stale_slab.push_back(s);
  std::sort(stale.begin(), stale.end(),
            [](const Item* a, const Item* b) { return key_view(a->key()) < key_view(b->key()); });
  for (Item* it : stale) item_delete(d, ts, it);
  for (const auto& [first, end] : stale_slab) delete_slab_entries(ts, *b_->map.slab(), first, end);

  std::vector<Item*> unused;
  size_t fresh_keys = 0, writes = 0;
  for (const Entry& e : entries) {
    fresh_keys += e.index == kNoIndex;
    writes += !e.same;
  }
  if (fresh_keys) b_->map.reserve(b_->map.size() + fresh_keys);
  // Each write adds one struct: the store grows once, not by doubling over a copy of itself.
  std::vector<Item*>& own = d.store[d.self];
  if (own.capacity() < own.size() + writes) own.reserve(own.size() + writes);
  auto binary = binaries.begin();
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    Item* it = e.made;
    const Any* bytes = binary != binaries.end() && binary->first == i ? (binary++)->second : nullptr;
    if (e.same) {
      unused.push_back(it);
      continue;
    }
    // Each entry's key is its own: no write of this loop moves another entry's item. A slab's
    // entry becomes an item of its own here, the one made for it above.
    const EntryRef current = current_of(e);
    Item* now = current.item;
    if (!now && current) now = link_slab_item(*b_->map.slab(), current.slab, it->left);
    // As set() would: the key's item on the left, nothing on the right.
    it->id = CId{d.self, d.state(d.self)};
    it->origin = now ? now->last_id() : CId{};
    it->left = now;
    it->right = nullptr;
    it->parent = b_;
    if (now) it->set_key(now->key());
    set_right_origin(d, it, CId{});
    if (bytes) set_content(d, it, ContentBinary{bytes->as_bytes()});
    // The map's entry is the last item of its key: the new one goes over it in place.
    if (now && !now->right) integrate_over_entry(d, ts, it, b_->map.place_at(e.index));
    else if (now) integrate_item(d, ts, it, 0);
    else integrate_new_key(d, ts, it, KeyTable::hash(key_view(it->key())));
  }
  for (MadePart& p : parts) {
    p.runs.clear();
    d.adopt(std::move(p.arena));
  }
  for (FillArena& a : olds) d.adopt(std::move(a));
  for (Item* it : unused) d.free_item(it);
  return {};
}

std::optional<Value> MapRef::get(const Txn&, std::string_view key) const {
  const EntryRef e = b_->map.find(key);
  if (!e || entry_deleted(b_, e)) return std::nullopt;
  if (e.item) return value_of(e.item, e.item->len - 1);
  SlabLender lend;
  return Value(lend.value(*b_->map.slab(), e.slab));
}

bool MapRef::lend_value(const Txn&, std::string_view key, void* ctx, void (*fn)(void*, const Any*)) const {
  const EntryRef e = b_->map.find(key);
  if (!e || entry_deleted(b_, e)) return false;
  const Item* it = e.item;
  if (!it) {
    SlabLender lend;
    fn(ctx, &lend.value(*b_->map.slab(), e.slab));
  } else if (it->kind == kType) {
    fn(ctx, nullptr);
  } else if (it->kind == kAny && it->atag == kAnyPacked) {
    LentPacked lent;
    fn(ctx, &lent.lend(it->packed()));
  } else if (it->kind == kAny && it->atag != kAnyExt) {
    const LentAny lent(Any::Raw{static_cast<Any::Kind>(it->atag), it->payload});
    fn(ctx, &lent.get());
  } else {
    const Any v = item_value(it, it->len - 1);
    fn(ctx, &v);
  }
  return true;
}

bool MapRef::contains(const Txn&, std::string_view key) const {
  const EntryRef e = b_->map.find(key);
  return e && !entry_deleted(b_, e);
}

bool MapRef::set_if_changed(WriteTxn& t, std::string_view key, const Any& value) {
  DocState& d = t.state();
  TxnState& ts = *t.t_;
  const uint64_t hash = KeyTable::hash(key);
  const EntryRef e = b_->map.find(key, hash);
  SlabLender lend;
  if (entry_holds(b_, e, value, lend)) return false;
  Item* left = entry_item(d, b_, e);
  Item* it = new_item(d, ts, b_, left ? left->key() : d.intern_key(key), left, nullptr);
  if (value.kind() == Any::Kind::Bytes) set_content(d, it, ContentBinary{value.as_bytes()});
  else {
    it->kind = kAny;
    it->len = 1;
    it->flags |= fCountable;
    d.set_value_of(it, value);
  }
  if (left) integrate_over_entry(d, ts, it, b_->map.entry_place(key, hash, e));
  else integrate_new_key(d, ts, it, hash);
  return true;
}

namespace {

// A value many entries of one write take: a string too long to pack, a map or a scalar is
// held raw, its references taken in batches; the rest is made item by item as set_if_changed
// makes it.
struct SharedValue {
  static constexpr uint32_t kBatch = 1 << 16;
  const Any* value = nullptr;
  bool raw = false;
  Any::Raw bits{};
  uint32_t left = 0;  // references taken and not yet handed to an item

  explicit SharedValue(const Any* v) : value(v) {
    const Any::Kind k = v->kind();
    raw = k != Any::Kind::Bytes && k != Any::Kind::Array && !(k == Any::Kind::String && v->as_string().size() < 16);
  }
  // The raw form for one more item; false where it is made item by item.
  bool take(size_t wanted) {
    if (!raw) return false;
    if (left == 0) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(wanted, kBatch));
      auto r = value->share_n(n);
      if (!r) return raw = false;
      bits = *r;
      left = n;
    }
    --left;
    return true;
  }
  void settle() {
    if (raw && left) Any::drop_n(bits, left);
    left = 0;
  }
};

// A key of write_entries, a short one held in place: copied without a call, as its bytes are
// read only within its size, and its short-key word made of the same loads.
struct AheadKey {
  static constexpr size_t kInline = 16;
  char bytes[kInline] = {};
  size_t size = 0;
  Key word = kNoKey;  // short_key of it
  std::string longer;

  void set(std::string_view k) {
    size = k.size();
    const char* p = k.data();
    word = kNoKey;
    if (size > kInline) {
      longer.assign(k);
    } else if (size >= 8) {
      uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + size - 8, 8);
      std::memcpy(bytes, &a, 8);
      std::memcpy(bytes + size - 8, &b, 8);
    } else if (size >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + size - 4, 4);
      std::memcpy(bytes, &a, 4);
      std::memcpy(bytes + size - 4, &b, 4);
      word = make_word(uint64_t{a} | uint64_t{b} << (8 * (size - 4)));  // the bytes both hold agree
    } else {
      uint64_t w = 0;
      if (size > 0) {
        bytes[0] = p[0];
        bytes[size / 2] = p[size / 2];
        bytes[size - 1] = p[size - 1];
        w = uint64_t{static_cast<uint8_t>(p[0])} | uint64_t{static_cast<uint8_t>(p[size / 2])} << (8 * (size / 2)) |
            uint64_t{static_cast<uint8_t>(p[size - 1])} << (8 * (size - 1));
      }
      word = make_word(w);
    }
  }
  std::string_view view() const { return size > kInline ? std::string_view(longer) : std::string_view(bytes, size); }

 private:
  Key make_word(uint64_t w) const { return w << 8 | 1 | (static_cast<Key>(size) << 1); }
};

}  // namespace

size_t MapRef::write_entries_(WriteTxn& t, size_t count, void* ctx, Entry (*next)(void*)) {
  size_t written = 0;
  if (b_->item && b_->item->deleted()) {
    // What a deleted map takes is deleted with it, as the writes one by one do it.
    for (size_t i = 0; i < count; ++i) {
      const Entry e = next(ctx);
      written += e.value ? set_if_changed(t, e.key, *e.value) : remove(t, e.key);
    }
    return written;
  }
  DocState& d = t.state();
  TxnState& ts = *t.t_;
  KeyTable& map = b_->map;

  struct Ahead {
    AheadKey key;
    const Any* value = nullptr;
    Key word = kNoKey;
    uint64_t hash = 0;
    bool hashed = false;
    uint64_t hash_of() {
      if (!hashed) hash = KeyTable::hash(key.view()), hashed = true;
      return hash;
    }
  };
  constexpr size_t kAhead = 16;
  Ahead ring[kAhead];
  bool probing = true;  // the last key was looked up: the next ones are fetched ahead
  auto pull = [&](Ahead& a) {
    const Entry e = next(ctx);
    a.key.set(e.key);
    a.value = e.value;
    a.word = a.key.word;
    a.hashed = false;
    if (probing) map.prefetch(a.hash_of());
  };
  for (size_t i = 0; i < std::min(count, kAhead); ++i) pull(ring[i]);

  std::vector<SharedValue> shared;
  size_t last_shared = 0;
  struct Settle {
    std::vector<SharedValue>& s;
    ~Settle() {
      for (SharedValue& v : s) v.settle();
    }
  } settle{shared};

  // What the last comparison of a held raw value with a written one found.
  struct Compared {
    uint64_t payload = 0;
    uint8_t atag = 0;
    const Any* value = nullptr;
    bool holds = false;
  } compared;
  auto holds = [&](const Item* left, const Any* value) {
    if (!left || left->deleted() || left->kind != kAny || left->atag >= kAnyPacked) return item_holds(left, *value);
    if (compared.value != value || compared.payload != left->payload || compared.atag != left->atag)
      compared = Compared{left->payload, left->atag, value, item_holds(left, *value)};
    return compared.holds;
  };
  // The delete set's ranges of the last client whose item was deleted here.
  std::vector<Range>* deleted_of = nullptr;
  uint32_t deleted_client = kNoClient;
  bool noted = false;  // add_changed ran for this map: later changes only count
  auto note_change = [&] {
    if (noted) ++b_->revision;
    else add_changed(ts, b_), noted = true;
  };
  // A live item that holds no type marked deleted, as item_delete marks it.
  auto mark_deleted = [&](Item* it) {
    it->flags |= fDeleted;
    if (it->id.client != deleted_client) {
      deleted_client = it->id.client;
      deleted_of = &ts.ds.clients()[deleted_client];
    }
    std::vector<Range>& v = *deleted_of;
    if (!v.empty() && v.back().clock + v.back().len == it->id.clock) v.back().len += it->len;
    else v.push_back({it->id.clock, it->len});
    note_change();
  };
  std::vector<Item*>& own = d.store[d.self];
  if (own.capacity() < own.size() + count) own.reserve(std::max(own.size() + count, own.capacity() * 2));

  uint32_t clock = d.state(d.self);  // the next own item's
  // The new items since the last one whose origin is its left neighbour in the store.
  uint32_t run_first = clock;
  auto end_run = [&](uint32_t end) {
    if (end > run_first) ts.fills.push_back({b_, run_first, end});
  };
  // A slab's entry that no item holds is read from its source, removed as remove() removes it,
  // and made into an item only to be written over.
  Slab* const slab = map.slab();
  SlabLender lend;
  size_t prev = KeyTable::kNoPosition;  // the position of the key before
  for (size_t i = 0; i < count; ++i) {
    Ahead& a = ring[i % kAhead];
    size_t pos = KeyTable::kNoPosition;
    EntryRef e;
    if (prev != KeyTable::kNoPosition && prev + 1 < map.size()) {
      const EntryRef after = map.at(prev + 1);
      bool same;
      if (after.item) {
        const Key& k = after.item->key();
        same = a.word ? k == a.word : k && !(k & 1) && key_view(k) == a.key.view();
      } else {
        same = lend.key(*slab, after.slab) == a.key.view();
      }
      if (same) pos = prev + 1, e = after;
    }
    probing = pos == KeyTable::kNoPosition;
    if (probing) {
      pos = map.position(a.key.view(), a.hash_of());
      if (pos != KeyTable::kNoPosition) e = map.at(pos);
    }
    Item* left = e.item;
    Item** entry = left ? map.place_at(pos) : nullptr;
    const Any* value = a.value;
    if (!value) {
      if (left && !left->deleted()) {
        if (left->kind == kType) item_delete(d, ts, left);
        else mark_deleted(left);
        ++written;
      } else if (!left && e && !slab->deleted.get(e.slab)) {
        delete_slab_entries(ts, *slab, e.slab, e.slab + 1);
        noted = true;
        ++written;
      }
    } else if (left || !e ? !holds(left, value) : !entry_holds(b_, e, *value, lend)) {
      if (!left && e) {
        left = slab_item(d, *slab, e.slab);
        entry = map.place_at(pos);
      }
      Item* it = d.alloc_item();
      it->id = CId{d.self, clock++};
      it->origin = left ? left->last_id() : CId{};
      if (left && it->origin == CId{d.self, it->id.clock - 1}) {
        end_run(it->id.clock);
        run_first = it->id.clock + 1;
      }
      it->left = left;
      it->parent = b_;
      // A fresh item has no right origin to drop.
      it->set_key(left ? left->key() : d.intern_key(a.key.view()));
      if (shared.empty() || shared[last_shared].value != value) {
        last_shared = 0;
        while (last_shared < shared.size() && shared[last_shared].value != value) ++last_shared;
        if (last_shared == shared.size()) shared.emplace_back(value);
      }
      SharedValue& v = shared[last_shared];
      if (v.take(count - i)) {
        it->kind = kAny;
        it->len = 1;
        it->flags |= fCountable;
        it->atag = static_cast<uint8_t>(v.bits.kind);
        it->payload = v.bits.bits;
      } else if (value->kind() == Any::Kind::Bytes) {
        set_content(d, it, ContentBinary{value->as_bytes()});
      } else {
        it->kind = kAny;
        it->len = 1;
        it->flags |= fCountable;
        d.set_value_of(it, *value);
      }
      if (!left) {
        integrate_new_key(d, ts, it, a.hash_of());
        pos = map.size() - 1;
      } else if (left->kind == kType) {
        integrate_over_entry(d, ts, it, entry);
      } else {
        // integrate_over_entry, the key's item a plain value.
        left->right = it;
        *entry = it;
        if (!left->deleted()) mark_deleted(left);
        own.push_back(it);
        note_change();
      }
      ++written;
    }
    prev = pos;
    if (i + kAhead < count) pull(a);
  }
  end_run(clock);
  return written;
}

bool MapRef::holds(const Txn&, std::string_view key, const Any& value) const {
  SlabLender lend;
  return entry_holds(b_, b_->map.find(key), value, lend);
}

bool MapRef::holds(const Txn& t, std::string_view key, const FillValue& value) const {
  if (!value.packed_[0]) return holds(t, key, value.any_);
  LentPacked lent;
  return holds(t, key, lent.lend(value.packed_));
}

bool MapRef::holds(const Txn& t, std::string_view key, const SmallValue& value) const {
  uint8_t packed[SmallValue::kRoom];
  std::memcpy(packed, value.bytes_, value.size_);
  packed[0] = static_cast<uint8_t>(value.size_);
  LentPacked lent;
  return holds(t, key, lent.lend(packed));
}

std::vector<std::string> MapRef::keys(const Txn&) const {
  std::vector<std::string> r;
  SlabLender lend;
  walk_entries(
      b_->map, 0, b_->map.size(),
      [&](size_t, Item* it) {
        if (!it->deleted()) r.emplace_back(key_view(it->key()));
        return true;
      },
      [&](size_t i, bool deleted) {
        if (!deleted) r.emplace_back(lend.key(*b_->map.slab(), static_cast<uint32_t>(i)));
        return true;
      });
  return r;
}

std::vector<std::pair<std::string, Value>> MapRef::entries(const Txn&) const {
  std::vector<std::pair<std::string, Value>> r;
  r.reserve(b_->map.size());
  SlabLender lend;
  walk_entries(
      b_->map, 0, b_->map.size(),
      [&](size_t, Item* it) {
        if (!it->deleted()) r.emplace_back(key_view(it->key()), value_of(it, it->len - 1));
        return true;
      },
      [&](size_t i, bool deleted) {
        const Slab& sl = *b_->map.slab();
        if (!deleted) r.emplace_back(lend.key(sl, static_cast<uint32_t>(i)), Value(lend.value(sl, static_cast<uint32_t>(i))));
        return true;
      });
  return r;
}

// Lent values are built in this call's own buffer or point at the items without a count taken,
// and nothing of the store changes: walks on several threads share no mutable state.
bool MapRef::visit_entries(const Txn&, size_t from, size_t to, void* ctx,
                           bool (*fn)(void*, size_t, std::string_view, const Any*)) const {
  LentPacked lent;
  SlabLender lend;
  return walk_entries(
      b_->map, from, to,
      [&](size_t i, Item* it) {
        if (it->deleted()) return true;
        std::string_view k = key_view(it->key());
        if (it->kind == kType) return fn(ctx, i, k, nullptr);
        if (it->kind == kAny && it->atag == kAnyPacked) return fn(ctx, i, k, &lent.lend(it->packed()));
        if (it->kind == kAny && it->atag != kAnyExt) {
          LentAny v(Any::Raw{static_cast<Any::Kind>(it->atag), it->payload});
          return fn(ctx, i, k, &v.get());
        }
        if (it->kind == kAny) return fn(ctx, i, k, &std::get<ContentAny>(*it->ext()).values[it->len - 1]);
        Any v = item_value(it, it->len - 1);
        return fn(ctx, i, k, &v);
      },
      [&](size_t i, bool deleted) {
        if (deleted) return true;
        const Slab& sl = *b_->map.slab();
        const std::string_view k = lend.key(sl, static_cast<uint32_t>(i));
        return fn(ctx, i, k, &lend.value(sl, static_cast<uint32_t>(i)));
      });
}

size_t MapRef::key_count(const Txn&) const { return b_->map.size(); }

uint64_t MapRef::revision(const Txn&) const { return b_->revision; }

size_t MapRef::size(const Txn&) const {
  size_t n = 0;
  walk_entries(
      b_->map, 0, b_->map.size(),
      [&](size_t, Item* it) {
        n += it->deleted() ? 0 : 1;
        return true;
      },
      [&](size_t, bool deleted) {
        n += deleted ? 0 : 1;
        return true;
      });
  return n;
}

Any MapRef::to_json(const Txn&) const { return branch_json(b_); }

// ---- ArrayRef

namespace {

// The item after which index falls, splitting the item it falls inside.
Item* item_before(DocState& d, TxnState& t, Branch* b, uint32_t index) {
  if (index == 0) return nullptr;
  Item* n = b->start;
  for (; n; n = n->right) {
    if (!n->deleted() && n->countable()) {
      if (index <= n->len) {
        if (index < n->len) clean_start(d, t, CId{n->id.client, n->id.clock + index});
        break;
      }
      index -= n->len;
    }
  }
  return n;
}

struct Inserter {
  DocState& d;
  TxnState& t;
  Branch* b;
  Item* left;
  Item* right;
  std::vector<Any> run;
  void flush() {
    if (run.empty()) return;
    Item* it = new_item(d, t, b, 0, left, right);
    if (run.size() == 1) set_single_any(d, it, std::move(run[0]));
    else set_content(d, it, ContentAny{std::move(run)});
    run.clear();
    integrate_item(d, t, it, 0);
    left = it;
  }
  void add(Any v) {
    if (v.kind() != Any::Kind::Bytes) {
      run.push_back(std::move(v));
      return;
    }
    flush();
    Item* it = new_item(d, t, b, 0, left, right);
    set_content(d, it, ContentBinary{v.as_bytes()});
    integrate_item(d, t, it, 0);
    left = it;
  }
  Branch* add_type(TypeRef type) {
    flush();
    Item* it = new_item(d, t, b, 0, left, right);
    set_content(d, it, ContentType{type, {}});
    integrate_item(d, t, it, 0);
    left = it;
    return it->type();
  }
};

}  // namespace

Result<void, Error> ArrayRef::insert(WriteTxn& t, uint32_t index, std::vector<Any> values) {
  if (index > b_->length) return Err{Error::of(ErrorKind::LengthExceeded)};
  DocState& d = t.state();
  Item* left = item_before(d, *t.t_, b_, index);
  Inserter ins{d, *t.t_, b_, left, left ? left->right : b_->start, {}};
  for (auto& v : values) ins.add(std::move(v));
  ins.flush();
  return {};
}

Result<MapRef, Error> ArrayRef::insert_map(WriteTxn& t, uint32_t index) {
  if (index > b_->length) return Err{Error::of(ErrorKind::LengthExceeded)};
  DocState& d = t.state();
  Item* left = item_before(d, *t.t_, b_, index);
  Inserter ins{d, *t.t_, b_, left, left ? left->right : b_->start, {}};
  return MapRef(ins.add_type(TypeRef::Map));
}

Result<ArrayRef, Error> ArrayRef::insert_array(WriteTxn& t, uint32_t index) {
  if (index > b_->length) return Err{Error::of(ErrorKind::LengthExceeded)};
  DocState& d = t.state();
  Item* left = item_before(d, *t.t_, b_, index);
  Inserter ins{d, *t.t_, b_, left, left ? left->right : b_->start, {}};
  return ArrayRef(ins.add_type(TypeRef::Array));
}

void ArrayRef::push(WriteTxn& t, std::vector<Any> values) {
  Item* n = b_->start;
  if (n)
    while (n->right) n = n->right;
  Inserter ins{t.state(), *t.t_, b_, n, nullptr, {}};
  for (auto& v : values) ins.add(std::move(v));
  ins.flush();
}

Result<void, Error> ArrayRef::remove(WriteTxn& t, uint32_t index, uint32_t len) {
  if (len == 0) return {};
  DocState& d = t.state();
  Item* n = b_->start;
  for (; n && index > 0; n = n->right) {
    if (!n->deleted() && n->countable()) {
      if (index < n->len) clean_start(d, *t.t_, CId{n->id.client, n->id.clock + index});
      index -= std::min(index, n->len);
    }
  }
  while (len > 0 && n) {
    if (!n->deleted()) {
      if (len < n->len) clean_start(d, *t.t_, CId{n->id.client, n->id.clock + len});
      item_delete(d, *t.t_, n);
      len -= std::min(len, n->len);
    }
    n = n->right;
  }
  if (len > 0) return Err{Error::of(ErrorKind::LengthExceeded)};
  return {};
}

std::optional<Value> ArrayRef::get(const Txn&, uint32_t index) const {
  for (Item* n = b_->start; n; n = n->right) {
    if (n->deleted() || !n->countable()) continue;
    if (index < n->len) return value_of(n, index);
    index -= n->len;
  }
  return std::nullopt;
}

uint32_t ArrayRef::length(const Txn&) const { return static_cast<uint32_t>(b_->length); }

uint64_t ArrayRef::revision(const Txn&) const { return b_->revision; }

std::vector<Value> ArrayRef::values(const Txn&) const {
  std::vector<Value> r;
  for (Item* n = b_->start; n; n = n->right)
    if (!n->deleted() && n->countable())
      for (uint32_t i = 0; i < n->len; ++i) r.push_back(value_of(n, i));
  return r;
}

Any ArrayRef::to_json(const Txn&) const { return branch_json(b_); }

}  // namespace qx::ydoc

#include <algorithm>
#include <cassert>

#include "base/parallel.h"
#include "ydoc/encoding.h"
#include "ydoc/packed.h"
#include "ydoc/store.h"

namespace qx::ydoc::detail {

namespace {
// Chunks double from the first size to the last: a large document holds few of them, so
// dropping it frees few blocks.
constexpr size_t kItemChunk = 4096, kMaxItemChunk = 1 << 18;
constexpr size_t kKeyChunk = 1 << 16, kMaxKeyChunk = 1 << 22;
constexpr size_t kPackChunk = 1 << 16, kMaxPackChunk = 1 << 22;

uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}
}  // namespace

// ---- KeyTable

namespace {
// The slot a hash starts probing at, for any table size.
size_t home(uint64_t h, size_t n) { return static_cast<size_t>((static_cast<unsigned __int128>(h) * n) >> 64); }
}  // namespace

// Eight bytes at a time: map keys are mostly short (cell keys fit in one word).
uint64_t KeyTable::hash(std::string_view k) {
  uint64_t h = k.size() * 0x9e3779b97f4a7c15ull;
  size_t i = 0;
  uint64_t w;
  for (; i + 8 <= k.size(); i += 8) {
    std::memcpy(&w, k.data() + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 29;
  }
  if (i < k.size()) {
    w = 0;
    std::memcpy(&w, k.data() + i, k.size() - i);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
  }
  return mix(h);
}

// A slot holds the entry index + 1 (0: empty); its tag, a byte of the key's hash, lets probes
// compare keys only when the tags agree. The tag takes the low bits, the slot the high ones.
size_t KeyTable::slot_of(std::string_view k, uint64_t h) const {
  size_t n = slots_.size();
  size_t i = home(h, n);
  uint8_t tag = static_cast<uint8_t>(h);
  while (slots_[i] != 0) {
    if (tags_[i] == tag && key_view(entries_[slots_[i] - 1]->key()) == k) break;
    if (++i == n) i = 0;
  }
  return i;
}

Item* KeyTable::find_item(std::string_view k, uint64_t h) const {
  index();
  if (slots_.empty()) return nullptr;
  uint32_t s = slots_[slot_of(k, h)];
  return s ? entries_[s - 1] : nullptr;
}

EntryRef KeyTable::find(std::string_view k, uint64_t h) const {
  if (slab_)
    if (std::optional<size_t> i = slab_->source->find(k)) return at(*i);
  return EntryRef{find_item(k, h)};
}

size_t KeyTable::position(std::string_view k, uint64_t h) const {
  if (slab_)
    if (std::optional<size_t> i = slab_->source->find(k)) return *i;
  index();
  if (slots_.empty()) return kNoPosition;
  uint32_t s = slots_[slot_of(k, h)];
  return s ? slab_count() + s - 1 : kNoPosition;
}

Item** KeyTable::entry_place(std::string_view k, uint64_t h, EntryRef e) {
  if (e.slab != kNoEntry) return made_.place(e.slab);
  index();
  if (slots_.empty()) return nullptr;
  uint32_t s = slots_[slot_of(k, h)];
  return s ? &entries_[s - 1] : nullptr;
}

void KeyTable::prefetch(uint64_t h) const {
  index();
  if (slots_.empty()) return;
  const size_t i = home(h, slots_.size());
  __builtin_prefetch(&slots_[i]);
  __builtin_prefetch(&tags_[i]);
}

void KeyTable::reserve(size_t n) {
  n -= std::min(n, slab_count());
  index();
  if (n * 5 > slots_.size() * 4) grow(n * 5 / 4 + 1);
  entries_.reserve(n);
}

void KeyTable::reindex() {
  if (!entries_.empty()) state_.store(kUnindexed, std::memory_order_relaxed);
}

// One pass over entries in order: the slots are written independently of each other, which the
// processor overlaps, where probes interleaved with other work wait on memory one by one. Const
// lookups call it: only the hash part changes, and no table is a const object.
void KeyTable::build_index() const {
  uint8_t s = kUnindexed;
  if (state_.compare_exchange_strong(s, kIndexing, std::memory_order_acquire)) {
    const_cast<KeyTable*>(this)->grow(std::max(slots_.size(), entries_.size() * 5 / 3 + 1));
    state_.store(kIndexed, std::memory_order_release);
    state_.notify_all();
    return;
  }
  while (s == kIndexing) {
    state_.wait(kIndexing, std::memory_order_acquire);
    s = state_.load(std::memory_order_acquire);
  }
}

// Entries are placed in batches whose home slots are fetched ahead: a large table is written at
// random, and waiting on each slot in turn would leave the memory idle. A large one is written
// by several threads, each owning a run of slots; an entry whose probe leaves its thread's run
// is placed afterwards, which linear probing allows in any order.
void KeyTable::grow(size_t n) {
  slots_.assign(n, 0);
  tags_.assign(n, 0);
  const size_t m = entries_.size();
  const unsigned threads = std::min(parallel::slice_count(m, kEntriesPerThread), kMaxThreads);
  if (threads < 2) {
    place(0, m, 0, n, nullptr, nullptr);
    return;
  }
  std::vector<uint64_t> hashes(m);
  std::vector<std::vector<uint32_t>> left(threads);
  parallel::run_slices(threads, [&](size_t k) {
    for (size_t i = m * k / threads, e = m * (k + 1) / threads; i < e; ++i) hashes[i] = hash(key_view(entries_[i]->key()));
  });
  parallel::run_slices(threads, [&](size_t k) {
    place(0, m, n * k / threads, n * (k + 1) / threads, hashes.data(), &left[k]);
  });
  for (const auto& l : left)
    for (uint32_t e : l) {
      size_t i = home(hashes[e], n);
      while (slots_[i] != 0)
        if (++i == n) i = 0;
      slots_[i] = e + 1;
      tags_[i] = static_cast<uint8_t>(hashes[e]);
    }
}

// Places entries [from, to) whose home slot lies in [lo, hi) and probes within it; with
// `hashes` null, every entry, wrapping at the table's end. Entries that would leave the run go
// to `left`.
void KeyTable::place(size_t from, size_t to, size_t lo, size_t hi, const uint64_t* hashes,
                     std::vector<uint32_t>* left) {
  const size_t n = slots_.size();
  constexpr size_t kBatch = 16;
  uint64_t hs[kBatch];
  uint32_t at[kBatch];
  size_t m = 0;
  auto flush = [&] {
    for (size_t j = 0; j < m; ++j) {
      size_t i = home(hs[j], n);
      while (slots_[i] != 0) {
        if (++i == hi) {
          if (left) break;
          i = 0;
        }
      }
      if (i == hi) {
        left->push_back(at[j]);
        continue;
      }
      slots_[i] = at[j] + 1;
      tags_[i] = static_cast<uint8_t>(hs[j]);
    }
    m = 0;
  };
  for (size_t e = from; e < to; ++e) {
    const uint64_t h = hashes ? hashes[e] : hash(key_view(entries_[e]->key()));
    const size_t i = home(h, n);
    if (hashes && (i < lo || i >= hi)) continue;
    __builtin_prefetch(&slots_[i], 1);
    __builtin_prefetch(&tags_[i], 1);
    hs[m] = h;
    at[m++] = static_cast<uint32_t>(e);
    if (m == kBatch) flush();
  }
  flush();
}

void KeyTable::set(Item* it) {
  std::string_view k = key_view(it->key());
  if (slab_)
    if (std::optional<size_t> i = slab_->source->find(k)) {
      made_.set(static_cast<uint32_t>(*i), it);
      return;
    }
  if (full())  // at most 80% full
    grow(slots_.empty() ? 8 : slots_.size() + slots_.size() / 2);
  uint64_t h = hash(k);
  size_t i = slot_of(k, h);
  if (slots_[i]) {
    entries_[slots_[i] - 1] = it;
  } else {
    entries_.push_back(it);
    slots_[i] = static_cast<uint32_t>(entries_.size());
    tags_[i] = static_cast<uint8_t>(h);
  }
}

void KeyTable::insert_new(Item* it, uint64_t h) {
  if (full())
    grow(slots_.empty() ? 8 : slots_.size() + slots_.size() / 2);
  size_t n = slots_.size();
  size_t i = home(h, n);
  while (slots_[i] != 0)
    if (++i == n) i = 0;
  entries_.push_back(it);
  slots_[i] = static_cast<uint32_t>(entries_.size());
  tags_[i] = static_cast<uint8_t>(h);
}

// ---- DocState

// Packed values go with their arena; only the references they hold are released one by one.
DocState::~DocState() {
  auto drop = [&](Item* it) {
    if (it->kind == kAny && it->atag == kAnyPacked) Packed::drop(it->packed());
    else clear_payload(it);
  };
  for (auto& structs : store)
    for (Item* it : structs) drop(it);
  // A slab entry's own item is not in the store.
  for (auto& sl : slabs)
    sl->items.for_each(drop);
}

Item* DocState::alloc_item() {
  if (!free_items.empty()) {
    Item* it = free_items.back();
    free_items.pop_back();
    *it = Item();
    return it;
  }
  return items.take(1, kItemChunk, kMaxItemChunk);
}

void DocState::free_item(Item* it) {
  clear_payload(it);
  clear_links(*this, it);
  free_items.push_back(it);
}

CId right_origin(const DocState& d, const Item* it) {
  if (it->links == lRightOrigin) return std::bit_cast<CId>(it->link);
  if (it->links == lBoth) return d.keyed_right_origins.at(it);
  return CId{};
}

void set_right_origin(DocState& d, Item* it, CId ro) {
  if (it->links & lKey) {
    // Only an item linked both ways has an entry to drop.
    if (ro.none()) {
      if (it->links == lBoth) d.keyed_right_origins.erase(it);
    } else {
      d.keyed_right_origins.insert_or_assign(it, ro);
    }
    it->links = ro.none() ? lKey : lBoth;
  } else {
    it->link = ro.none() ? 0 : std::bit_cast<uint64_t>(ro);
    it->links = ro.none() ? lNone : lRightOrigin;
  }
}

void clear_links(DocState& d, Item* it) {
  if (it->links == lBoth) d.keyed_right_origins.erase(it);
  it->link = 0;
  it->links = lNone;
}

namespace {

Key intern_into(ChunkArena<char>& keys, std::string_view k) {
  // Shifted in rather than copied over the value's bytes: no store for the read to wait on.
  if (k.size() <= 7) return short_key(k);
  char* p = keys.take((4 + k.size() + 3) & ~size_t{3}, kKeyChunk, kMaxKeyChunk);
  uint32_t n = static_cast<uint32_t>(k.size());
  std::memcpy(p, &n, 4);
  std::memcpy(p + 4, k.data(), k.size());
  return reinterpret_cast<Key>(p);
}

size_t pack_class(size_t n) { return (n + 7) / 8 - 1; }

uint8_t* pack_into(ChunkArena<uint8_t>& packs, size_t n) {
  return packs.take((pack_class(n) + 1) * 8, kPackChunk, kMaxPackChunk);
}

template <class Owner>
bool set_packed(Owner& o, Item* it, const Any& v) {
  if (v.kind() == Any::Kind::Array || v.kind() == Any::Kind::String) {
    uint8_t buf[kMaxPacked];
    if (size_t n = Packed::pack(v, buf)) {
      uint8_t* p = o.alloc_pack(n);
      std::memcpy(p, buf, n);
      it->atag = kAnyPacked;
      it->payload = reinterpret_cast<uint64_t>(p);
      return true;
    }
  }
  return false;
}

void set_raw(Item* it, Any v) {
  Any::Raw r = std::move(v).release();
  it->atag = static_cast<uint8_t>(r.kind);
  it->payload = r.bits;
}

template <class Owner>
void set_packed_or_raw(Owner& o, Item* it, Any v) {
  if (!set_packed(o, it, v)) set_raw(it, std::move(v));
}

}  // namespace

Key DocState::intern_key(std::string_view k) { return intern_into(keys, k); }

uint8_t* DocState::alloc_pack(size_t n) {
  const size_t cls = pack_class(n);
  if (uint8_t* p = free_packs[cls]) {
    std::memcpy(&free_packs[cls], p, sizeof(uint8_t*));
    return p;
  }
  return pack_into(packs, n);
}

void DocState::free_pack(uint8_t* p, size_t n) {
  const size_t cls = pack_class(n);
  std::memcpy(p, &free_packs[cls], sizeof(uint8_t*));
  free_packs[cls] = p;
}

void DocState::set_value(Item* it, Any v) { set_packed_or_raw(*this, it, std::move(v)); }

void DocState::set_value_of(Item* it, const Any& v) {
  if (!set_packed(*this, it, v)) set_raw(it, v);
}

void DocState::adopt(FillArena&& a) {
  items.adopt(std::move(a.items));
  keys.adopt(std::move(a.keys));
  packs.adopt(std::move(a.packs));
}

Key FillArena::intern_key(std::string_view k) { return intern_into(keys, k); }
uint8_t* FillArena::alloc_pack(size_t n) { return pack_into(packs, n); }
void FillArena::set_value(Item* it, Any v) { set_packed_or_raw(*this, it, std::move(v)); }

uint32_t DocState::index_of(uint64_t client) {
  auto [it, inserted] = client_index.try_emplace(client, static_cast<uint32_t>(clients.size()));
  if (inserted) {
    clients.push_back(client);
    store.emplace_back();
  }
  return it->second;
}

const uint32_t* DocState::find_index(uint64_t client) const {
  auto it = client_index.find(client);
  return it == client_index.end() ? nullptr : &it->second;
}

Branch* DocState::new_branch(TypeRef t, std::string name) {
  branches.push_back(std::make_unique<Branch>());
  Branch* b = branches.back().get();
  b->type = t;
  b->name = std::move(name);
  return b;
}

Branch* DocState::root(std::string_view name) {
  auto it = roots.find(name);
  if (it != roots.end()) return it->second;
  Branch* b = new_branch(TypeRef::Map, {});
  b->typed = false;
  b->root = true;
  b->root_name = std::string(name);
  roots.emplace(std::string(name), b);
  return b;
}

void DocState::clear_payload(Item* it) {
  if (it->kind == kAny && it->atag == kAnyPacked) {
    uint8_t* p = reinterpret_cast<uint8_t*>(it->payload);
    Packed::drop(p);
    free_pack(p, Packed::size(p));
  } else if (it->kind == kAny && it->atag != kAnyExt) {
    Any::drop(Any::Raw{static_cast<Any::Kind>(it->atag), it->payload});
  } else if (it->kind == kSlab) {
    return;  // the run's slab is the document's
  } else if (it->kind != kGc && it->kind != kDeleted && it->kind != kType && it->payload) {
    delete it->ext();
  }
  it->payload = 0;
}

// ---- content

namespace {

std::vector<Any> any_values(const Item* it) {
  if (it->atag == kAnyPacked) return {Packed::unpack(it->packed())};
  if (it->atag != kAnyExt) return {Any::copy_of(Any::Raw{static_cast<Any::Kind>(it->atag), it->payload})};
  return std::get<ContentAny>(*it->ext()).values;
}

void set_any_values(DocState& d, Item* it, std::vector<Any> v) {
  d.clear_payload(it);
  if (v.size() == 1) {
    d.set_value(it, std::move(v[0]));
  } else {
    it->atag = kAnyExt;
    it->payload = reinterpret_cast<uint64_t>(new Content(ContentAny{std::move(v)}));
  }
}

}  // namespace

void set_content(DocState& d, Item* it, Content c) {
  d.clear_payload(it);
  it->kind = content_ref(c);
  it->len = content_length(c);
  it->flags = static_cast<uint8_t>((it->flags & ~fCountable) | (content_countable(c) ? fCountable : 0));
  switch (it->kind) {
    case kDeleted: break;
    case kAny: set_any_values(d, it, std::move(std::get<ContentAny>(c).values)); break;
    case kType: {
      auto& t = std::get<ContentType>(c);
      Branch* b = d.new_branch(t.type, std::move(t.name));
      b->item = it;
      it->flags |= fTypeHeld;
      it->payload = reinterpret_cast<uint64_t>(b);
      break;
    }
    default: it->payload = reinterpret_cast<uint64_t>(new Content(std::move(c))); break;
  }
}

Content copy_content(const DocState&, const Item* it) {
  switch (it->kind) {
    case kDeleted: return ContentDeleted{it->len};
    case kAny: return ContentAny{any_values(it)};
    case kType: return ContentType{it->type()->type, it->type()->name};
    default: return *it->ext();
  }
}

Any item_value(const Item* it, uint32_t i) {
  switch (it->kind) {
    case kAny:
      if (it->atag == kAnyPacked) return Packed::unpack(it->packed());
      if (it->atag != kAnyExt) return Any::copy_of(Any::Raw{static_cast<Any::Kind>(it->atag), it->payload});
      return std::get<ContentAny>(*it->ext()).values[i];
    case kBinary: return Any::bytes(std::get<ContentBinary>(*it->ext()).bytes);
    case kJson: {
      auto& t = std::get<ContentJson>(*it->ext()).texts[i];
      return t == "undefined" ? Any::undefined() : Any(t);
    }
    case kString: return Any(utf16_to_utf8(std::u16string_view(std::get<ContentString>(*it->ext()).str).substr(i, 1)));
    case kEmbed: return Any(std::get<ContentEmbed>(*it->ext()).json);
    case kDoc: return Any(std::get<ContentDoc>(*it->ext()).guid);
    default: return Any::undefined();
  }
}

namespace {

// Moves units [diff, len) of left's content into right.
void split_content(DocState& d, Item* left, Item* right, uint32_t diff) {
  right->kind = left->kind;
  right->flags = static_cast<uint8_t>(right->flags | (left->flags & fCountable));
  switch (left->kind) {
    case kDeleted: break;
    case kAny: {
      auto v = any_values(left);
      set_any_values(d, right, std::vector<Any>(v.begin() + diff, v.end()));
      v.resize(diff);
      set_any_values(d, left, std::move(v));
      break;
    }
    case kJson: {
      auto& t = std::get<ContentJson>(*left->ext()).texts;
      right->payload = reinterpret_cast<uint64_t>(new Content(ContentJson{std::vector<std::string>(t.begin() + diff, t.end())}));
      t.resize(diff);
      break;
    }
    case kString: {
      auto& s = std::get<ContentString>(*left->ext()).str;
      std::u16string r = s.substr(diff);
      s.resize(diff);
      // A surrogate pair cut in two becomes two replacement characters.
      if (!s.empty() && s.back() >= 0xd800 && s.back() <= 0xdbff) {
        s.back() = 0xfffd;
        if (!r.empty()) r[0] = 0xfffd;
      }
      right->payload = reinterpret_cast<uint64_t>(new Content(ContentString{std::move(r)}));
      break;
    }
    default: break;
  }
}

bool merge_content(DocState& d, Item* a, Item* b) {
  switch (a->kind) {
    case kDeleted: return true;
    case kAny: {
      auto v = any_values(a);
      auto w = any_values(b);
      v.insert(v.end(), std::make_move_iterator(w.begin()), std::make_move_iterator(w.end()));
      set_any_values(d, a, std::move(v));
      return true;
    }
    case kJson: {
      auto& t = std::get<ContentJson>(*a->ext()).texts;
      auto& u = std::get<ContentJson>(*b->ext()).texts;
      t.insert(t.end(), u.begin(), u.end());
      return true;
    }
    case kString:
      std::get<ContentString>(*a->ext()).str += std::get<ContentString>(*b->ext()).str;
      return true;
    default: return false;
  }
}

// Always true for well-formed documents; crafted updates must not merge across keys or parents.
bool same_key(const Key& a, const Key& b) { return a == b || (a && b && key_view(a) == key_view(b)); }

bool mergeable_kind(uint8_t k) { return k == kDeleted || k == kAny || k == kJson || k == kString; }

}  // namespace

// ---- store

size_t find_pos(const std::vector<Item*>& s, uint32_t clock) {
  size_t lo = 0, hi = s.size() - 1;
  Item* mid = s[hi];
  // The last struct is the usual target while an update is integrated in clock order.
  if (mid->id.clock <= clock) return clock < mid->id.clock + mid->len ? hi : SIZE_MAX;
  // Guess the position from the clock, as the structs are usually of similar length.
  size_t m = static_cast<size_t>((static_cast<double>(clock) / (mid->id.clock + mid->len - 1 + 1)) * hi);
  if (m > hi) m = hi;
  while (lo <= hi) {
    mid = s[m];
    if (mid->id.clock <= clock) {
      if (clock < mid->id.clock + mid->len) return m;
      lo = m + 1;
    } else {
      if (m == 0) break;
      hi = m - 1;
    }
    m = (lo + hi) / 2;
  }
  return SIZE_MAX;
}

const Item* find_struct(const DocState& d, CId id) {
  if (id.client >= d.store.size()) return nullptr;
  auto& s = d.store[id.client];
  if (s.empty() || id.clock >= s.back()->id.clock + s.back()->len) return nullptr;
  size_t p = find_pos(s, id.clock);
  return p == SIZE_MAX ? nullptr : s[p];
}

namespace {
// The slab entry at `id` of the slab's struct `run` as an item of its own.
Item* made_at(DocState& d, const Item* run, CId id) {
  Slab& sl = slab_of(run);
  return slab_item(d, sl, id.clock - sl.first);
}
}  // namespace

Item* get_item(DocState& d, CId id) {
  Item* it = const_cast<Item*>(find_struct(d, id));
  return it && it->kind == kSlab ? made_at(d, it, id) : it;
}

Item* split_item(DocState& d, TxnState& t, Item* l, uint32_t diff) {
  assert(l->kind != kSlab);  // its entries are reached one by one
  Item* r = d.alloc_item();
  r->id = CId{l->id.client, l->id.clock + diff};
  r->len = l->len - diff;
  r->origin = CId{l->id.client, l->id.clock + diff - 1};
  r->left = l;
  r->right = l->right;
  r->parent = l->parent;
  r->set_key(l->key());
  set_right_origin(d, r, right_origin(d, l));
  r->flags = static_cast<uint8_t>(l->flags & (fDeleted | fKeep));
  split_content(d, l, r, diff);
  if (l->flags & fRedone) {
    CId rd = d.redone[l];
    d.redone[r] = CId{rd.client, rd.clock + diff};
    r->flags |= fRedone;
  }
  l->right = r;
  if (r->right) r->right->left = r;
  t.merge.push_back(r->id);
  if (r->key() && !r->right) r->parent->map.set(r);
  l->len = diff;
  return r;
}

Item* clean_start(DocState& d, TxnState& t, CId id) {
  auto& s = d.store[id.client];
  size_t p = find_pos(s, id.clock);
  if (p == SIZE_MAX) return nullptr;
  Item* it = s[p];
  if (it->kind == kSlab) return made_at(d, it, id);
  if (!it->gc() && it->id.clock < id.clock) {
    Item* r = split_item(d, t, it, id.clock - it->id.clock);
    s.insert(s.begin() + static_cast<long>(p) + 1, r);
    return r;
  }
  return it;
}

Item* clean_end(DocState& d, TxnState& t, CId id) {
  auto& s = d.store[id.client];
  size_t p = find_pos(s, id.clock);
  if (p == SIZE_MAX) return nullptr;
  Item* it = s[p];
  if (it->kind == kSlab) return made_at(d, it, id);
  if (id.clock != it->id.clock + it->len - 1 && !it->gc()) {
    Item* r = split_item(d, t, it, id.clock - it->id.clock + 1);
    s.insert(s.begin() + static_cast<long>(p) + 1, r);
  }
  return it;
}

void add_struct(DocState& d, Item* it) { d.store[it->id.client].push_back(it); }

// Writes come in runs on one map: the set is asked again only for another.
void add_changed(TxnState& t, Branch* b) {
  ++b->revision;
  if (!t.list_changed || b == t.last_changed) return;
  Item* it = b->item;
  if (!it || (it->id.clock < (it->id.client < t.before.size() ? t.before[it->id.client] : 0) && !it->deleted())) {
    t.changed.insert(b);
    t.last_changed = b;
  }
}

namespace {

// The right-most item of every entry of the table that an item holds, in order.
std::vector<Item*> entry_items(const KeyTable& m) {
  std::vector<Item*> out;
  out.reserve(m.size() - m.slab_count() + m.made().size());
  walk_entries(
      m, 0, m.size(),
      [&](size_t, Item* it) {
        out.push_back(it);
        return true;
      },
      [](size_t, bool) { return true; });
  return out;
}

// Marks one live item deleted; true when it holds a type whose children are to follow.
bool mark_deleted(TxnState& t, Item* it) {
  Branch* p = it->parent;
  if (it->countable() && !it->key()) p->length -= it->len;
  it->flags |= fDeleted;
  t.ds.add(it->id.client, it->id.clock, it->len);
  add_changed(t, p);
  return it->kind == kType;
}

}  // namespace

// A type's children are deleted depth first, list items then keyed ones, as a recursion would; the
// stack is explicit because a peer can nest types without bound.
void item_delete(DocState&, TxnState& t, Item* it) {
  if (it->deleted() || !mark_deleted(t, it)) return;
  auto before = [&](Item* x) { return x->id.clock < (x->id.client < t.before.size() ? t.before[x->id.client] : 0); };
  struct Frame {
    Frame(Branch* branch) : b(branch), next(branch->start) {}
    Branch* b;
    Item* next;  // the next list item, while the list is walked
    bool keyed = false;
    std::vector<Item*> entries;
    size_t k = 0;
  };
  std::vector<Frame> stack;
  stack.emplace_back(it->type());
  while (!stack.empty()) {
    Frame& f = stack.back();
    Item* x;
    if (!f.keyed && f.next) {
      x = f.next;
      f.next = x->right;
    } else if (!f.keyed) {
      f.keyed = true;
      if (Slab* sl = f.b->map.slab()) delete_slab_entries(t, *sl, 0, sl->count);
      f.entries = entry_items(f.b->map);
      continue;
    } else if (f.k < f.entries.size()) {
      x = f.entries[f.k++];
    } else {
      t.changed.erase(f.b);
      if (t.last_changed == f.b) t.last_changed = nullptr;
      stack.pop_back();
      continue;
    }
    if (!x->deleted()) {
      if (mark_deleted(t, x)) stack.emplace_back(x->type());
    } else if (before(x)) {
      t.merge.push_back(x->id);
    }
  }
}

void integrate_item(DocState& d, TxnState& t, Item* self, uint32_t offset) {
  (void)offset;
  Branch* parent = self->parent;
  if ((!self->left && (!self->right || self->right->left)) || (self->left && self->left->right != self->right)) {
    Item* left = self->left;
    Item* o;
    if (left) o = left->right;
    else if (self->key()) {
      o = entry_item(d, parent, parent->map.find(key_view(self->key())));
      while (o && o->left) o = o->left;
    } else o = parent->start;
    std::unordered_set<Item*> conflicting, before_origin;
    while (o && o != self->right) {
      before_origin.insert(o);
      conflicting.insert(o);
      if (self->origin == o->origin) {
        if (o->id.client != self->id.client && d.clients[o->id.client] < d.clients[self->id.client]) {
          left = o;
          conflicting.clear();
        } else if (right_origin(d, self) == right_origin(d, o)) {
          break;
        }
      } else if (!o->origin.none()) {
        Item* oo = get_item(d, o->origin);
        if (oo && before_origin.count(oo)) {
          if (!conflicting.count(oo)) {
            left = o;
            conflicting.clear();
          }
        } else {
          break;
        }
      } else {
        break;
      }
      o = o->right;
    }
    self->left = left;
  }
  if (self->left) {
    self->right = self->left->right;
    self->left->right = self;
  } else {
    Item* r;
    if (self->key()) {
      r = entry_item(d, parent, parent->map.find(key_view(self->key())));
      while (r && r->left) r = r->left;
    } else {
      r = parent->start;
      parent->start = self;
    }
    self->right = r;
  }
  if (self->right) {
    self->right->left = self;
  } else if (self->key()) {
    parent->map.set(self);
    if (self->left) item_delete(d, t, self->left);
  }
  if (!self->key() && self->countable() && !self->deleted()) parent->length += self->len;
  add_struct(d, self);
  if (self->kind == kDeleted) {
    t.ds.add(self->id.client, self->id.clock, self->len);
    self->flags |= fDeleted;
  }
  add_changed(t, parent);
  if ((parent->item && parent->item->deleted()) || (self->key() && self->right)) item_delete(d, t, self);
}

void integrate_over_entry(DocState& d, TxnState& t, Item* self, Item** entry) {
  Branch* parent = self->parent;
  Item* left = self->left;
  self->right = nullptr;
  left->right = self;
  *entry = self;
  item_delete(d, t, left);
  add_struct(d, self);
  if (self->kind == kDeleted) {
    t.ds.add(self->id.client, self->id.clock, self->len);
    self->flags |= fDeleted;
  }
  add_changed(t, parent);
  if (parent->item && parent->item->deleted()) item_delete(d, t, self);
}

void integrate_new_key(DocState& d, TxnState& t, Item* self, uint64_t key_hash) {
  Branch* parent = self->parent;
  parent->map.insert_new(self, key_hash);
  add_struct(d, self);
  if (self->kind == kDeleted) {
    t.ds.add(self->id.client, self->id.clock, self->len);
    self->flags |= fDeleted;
  }
  add_changed(t, parent);
  if (parent->item && parent->item->deleted()) item_delete(d, t, self);
}

size_t try_merge_with_lefts(DocState& d, std::vector<Item*>& s, size_t pos) {
  size_t i = pos;
  for (; i > 0; --i) {
    Item* l = s[i - 1];
    Item* r = s[i];
    if (l->deleted() != r->deleted() || l->gc() != r->gc()) break;
    if (l->gc()) {
      l->len += r->len;
      continue;
    }
    if (!(r->origin == l->last_id() && l->right == r && right_origin(d, l) == right_origin(d, r) &&
          l->id.client == r->id.client && l->id.clock + l->len == r->id.clock && !(l->flags & fRedone) &&
          l->parent == r->parent && same_key(l->key(), r->key()) &&
          !(r->flags & fRedone) && l->kind == r->kind && mergeable_kind(l->kind)))
      break;
    merge_content(d, l, r);
    if (r->keep()) l->flags |= fKeep;
    l->right = r->right;
    if (l->right) l->right->left = l;
    l->len += r->len;
    if (r->key() && r->parent->map.find(key_view(r->key())).item == r) r->parent->map.set(l);
  }
  size_t merged = pos - i;
  if (merged) {
    for (size_t k = pos + 1 - merged; k <= pos; ++k) {
      d.redone.erase(s[k]);
      // A type's item leaves the store but stays where its branch points: a type still held
      // reads as deleted, under its own id, as the type of a peer would.
      if (!(s[k]->flags & fTypeHeld)) d.free_item(s[k]);
    }
    s.erase(s.begin() + static_cast<long>(pos + 1 - merged), s.begin() + static_cast<long>(pos + 1));
  }
  return merged;
}

namespace {

void gc_one(DocState& d, Item* it, bool parent_gcd) {
  if (it->kind == kSlab) {
    // Only with its map: its entries' own items go on their chains.
    assert(parent_gcd);
    slab_of(it).run = nullptr;
    it->kind = kGc;
    it->flags = 0;
    it->payload = 0;
    it->parent = nullptr;
    return;
  }
  if (parent_gcd) {
    d.clear_payload(it);
    it->kind = kGc;
    it->flags &= fTypeHeld;
    it->origin = CId{};
    clear_links(d, it);
    it->left = it->right = nullptr;
    it->parent = nullptr;
    d.redone.erase(it);
  } else {
    d.clear_payload(it);
    it->kind = kDeleted;
    it->flags &= static_cast<uint8_t>(~fCountable);
  }
}

}  // namespace

// Everything inside a collected type becomes GC, children before their type; the stack is explicit
// because nesting is unbounded. Each type's children are listed before any of them changes.
void gc_item(DocState& d, Item* it, bool parent_gcd) {
  if (it->gc()) return;
  if (it->kind != kType) return gc_one(d, it, parent_gcd);
  std::vector<std::pair<Item*, bool>> stack{{it, false}};  // (item, children already listed)
  while (!stack.empty()) {
    auto [x, listed] = stack.back();
    if (x->kind == kType && !listed) {
      stack.back().second = true;
      Branch* b = x->type();
      for (Item* c = b->start; c; c = c->right)
        if (!c->gc()) stack.push_back({c, false});
      if (Slab* sl = b->map.slab(); sl && sl->run) stack.push_back({sl->run, false});
      for (Item* c : entry_items(b->map))
        for (; c; c = c->left)
          if (!c->gc()) stack.push_back({c, false});
      continue;
    }
    stack.pop_back();
    if (x->kind == kType) {
      x->type()->start = nullptr;
      if (Slab* sl = x->type()->map.slab()) sl->source.reset();
      x->type()->map.clear();
    }
    gc_one(d, x, x != it || parent_gcd);
  }
}

}  // namespace qx::ydoc::detail

// Internal state of a document: items, types, the struct store and transactions in progress.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ydoc/any.h"
#include "ydoc/doc.h"
#include "ydoc/origin.h"
#include "ydoc/packed.h"
#include "ydoc/update.h"

namespace qx::ydoc::detail {

inline constexpr uint32_t kNoClient = UINT32_MAX;

// An id whose client is an index into the document's client table.
struct CId {
  uint32_t client = kNoClient;
  uint32_t clock = 0;
  bool none() const { return client == kNoClient; }
  friend bool operator==(const CId&, const CId&) = default;
};

struct Branch;

enum : uint8_t { kGc = 0, kDeleted = 1, kJson = 2, kBinary = 3, kString = 4, kEmbed = 5, kFormat = 6, kType = 7, kAny = 8, kDoc = 9 };
// The struct of a slab's entries (see Slab), which no peer ever sees as such.
inline constexpr uint8_t kSlab = 10;
// fTypeHeld: a type's item, which its branch points to for good: never freed, even once
// collected and merged into its neighbour.
enum : uint8_t { fDeleted = 1, fKeep = 2, fCountable = 4, fRedone = 8, fTypeHeld = 16 };
inline constexpr uint8_t kAnyExt = 0xff;  // atag of an Any content held out of line
inline constexpr uint8_t kAnyPacked = 0xfe;  // atag of a single Any value packed in the pack arena

// A key of a map chain. Keys of up to 7 bytes are held in the value itself (low bit set:
// the length in bits 1-3, the bytes after the first); longer ones point into the key arena
// (a 4-byte length, then the bytes).
using Key = uint64_t;
static_assert(std::endian::native == std::endian::little);
inline std::string_view key_view(const Key& k) {
  if (k & 1) return {reinterpret_cast<const char*>(&k) + 1, static_cast<size_t>((k >> 1) & 7)};
  const char* p = reinterpret_cast<const char*>(k);
  uint32_t n;
  std::memcpy(&n, p, 4);
  return {p + 4, n};
}

inline constexpr Key kNoKey = 0;

// The key word a short key is interned as (see DocState::intern_key); kNoKey for a longer one.
inline Key short_key(std::string_view k) {
  if (k.size() > 7) return kNoKey;
  Key v = 0;
  for (size_t i = k.size(); i-- > 0;) v = v << 8 | static_cast<uint8_t>(k[i]);
  return v << 8 | 1 | (static_cast<Key>(k.size()) << 1);
}

// What an item's link word holds: a map item's key, a list item's right origin, or (only a
// peer's map item can have both) the key, the right origin being kept by the document.
enum : uint8_t { lNone = 0, lKey = 1, lRightOrigin = 2, lBoth = lKey | lRightOrigin };

// One struct of the store: an Item, or (kind kGc) a garbage-collected range. A document holds
// one per entry it was ever given, so every word counts.
struct Item {
  CId id;
  uint32_t len = 0;
  uint8_t kind = kGc;
  uint8_t flags = 0;
  uint8_t atag = 0;  // Any content: the kind of the single inline value, kAnyPacked or kAnyExt
  uint8_t links = lNone;
  CId origin;
  Item* left = nullptr;
  Item* right = nullptr;
  Branch* parent = nullptr;
  uint64_t link = 0;  // see links
  uint64_t payload = 0;  // inline Any bits, a packed value, Branch*, or Content*

  // A reference: the view of a short key points into the word itself.
  const Key& key() const { return links & lKey ? link : kNoKey; }
  // Set before any right origin (see set_right_origin).
  void set_key(Key k) {
    link = k;
    links = k ? lKey : lNone;
  }
  bool gc() const { return kind == kGc; }
  bool deleted() const { return kind == kGc || (flags & fDeleted); }
  bool keep() const { return flags & fKeep; }
  bool countable() const { return flags & fCountable; }
  CId last_id() const { return CId{id.client, id.clock + len - 1}; }
  Branch* type() const { return reinterpret_cast<Branch*>(payload); }
  Content* ext() const { return reinterpret_cast<Content*>(payload); }
  const uint8_t* packed() const { return reinterpret_cast<const uint8_t*>(payload); }
};
static_assert(sizeof(Item) == 64);

// Bits by entry, for a slab's entries that no item stands for.
class EntryBits {
 public:
  explicit EntryBits(size_t n = 0) : words_((n + 63) / 64) {}
  bool get(size_t i) const { return words_[i / 64] >> (i % 64) & 1; }
  void set(size_t i) { words_[i / 64] |= uint64_t{1} << (i % 64); }

 private:
  std::vector<uint64_t> words_;
};

// Items by a slab's entry: a few kept by entry in an open-addressed table (one probe a lookup,
// no allocation an entry), many in place.
class EntryItems {
 public:
  explicit EntryItems(uint32_t count = 0) : count_(count) {}
  Item* at(uint32_t i) const {  // one set
    if (dense_.empty()) return slots_.empty() ? nullptr : slots_[slot_of(i)].item;
    return dense_[i];
  }
  Item** place(uint32_t i) { return dense_.empty() ? &slots_[slot_of(i)].item : &dense_[i]; }  // until the next set
  void set(uint32_t i, Item* it);
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  template <class F>
  void for_each(F&& fn) const {
    if (dense_.empty()) {
      for (const Slot& s : slots_)
        if (s.entry != kFree) fn(s.item);
    } else {
      for (Item* it : dense_)
        if (it) fn(it);
    }
  }

 private:
  static constexpr uint32_t kFree = UINT32_MAX;
  struct Slot {
    uint32_t entry = kFree;
    Item* item = nullptr;
  };
  // The slot holding entry i, or the free one where it would go; the table is never full.
  size_t slot_of(uint32_t i) const {
    const size_t mask = slots_.size() - 1;
    size_t s = (uint64_t{i} * 0x9E3779B97F4A7C15ull) >> 32 & mask;
    while (slots_[s].entry != i && slots_[s].entry != kFree) s = (s + 1) & mask;
    return s;
  }
  void grow();

  uint32_t count_;
  size_t size_ = 0;
  std::vector<Slot> slots_;  // a power of two of them, at most half taken
  std::vector<Item*> dense_;
};

// The entries a map was filled with from an EntrySource. One struct of the store (kind kSlab,
// payload the Slab) covers their clocks for good, and the slab keeps each entry's state: an item
// of its own once something needs one (slab_item; the key table then keeps the right-most item
// of its key), else the bits an item of it would carry.
struct Slab {
  std::shared_ptr<const EntrySource> source;
  Branch* parent = nullptr;
  Item* run = nullptr;  // the store's struct, until its map is collected
  uint32_t client = 0;  // index
  uint32_t first = 0;   // clock of entry 0
  uint32_t count = 0;
  EntryBits made, deleted, gone;  // gone: deleted and collected, its content let go
  EntryItems items;  // the made entries' own items, outside the store
};
inline Slab& slab_of(const Item* run) { return *reinterpret_cast<Slab*>(run->payload); }

inline constexpr uint32_t kNoEntry = UINT32_MAX;

// A key's entry in a map: the right-most item of the key's chain, null for an entry of the map's
// slab that no item stands for; `slab` its place among the slab's entries, for a slab's key.
struct EntryRef {
  Item* item = nullptr;
  uint32_t slab = kNoEntry;
  explicit operator bool() const { return item || slab != kNoEntry; }
};

// Insertion-ordered map from key to the right-most item of that key's chain. After a bulk load
// the hash part is built by the first call that needs it, which may be a lookup on any of the
// threads reading at once: most large tables are only ever walked in order. A table filled from a
// source has the slab's entries first; its source finds their keys, and only those made into
// items are held here.
class KeyTable {
 public:
  static uint64_t hash(std::string_view k);
  EntryRef find(std::string_view k) const { return find(k, hash(k)); }
  EntryRef find(std::string_view k, uint64_t hash) const;  // hash: hash(k)
  // The place of the key's entry `e` (found by find) once an item holds it, which stays valid
  // until the table next gains a key.
  Item** entry_place(std::string_view k, uint64_t hash, EntryRef e);
  // The position among size() of the key's entry, or kNoPosition; its place by place_at once an
  // item holds it.
  size_t position(std::string_view k, uint64_t hash) const;
  static constexpr size_t kNoPosition = SIZE_MAX;
  // The place of entry i, which an item holds, valid until the table next gains a key or a slab
  // entry of it is made into an item.
  Item** place_at(size_t i) {
    const size_t n = slab_count();
    return i < n ? made_.place(static_cast<uint32_t>(i)) : &entries_[i - n];
  }
  void set(Item* it);  // it->key names the entry
  void insert_new(Item* it, uint64_t hash);  // for a key the table does not hold
  void reserve(size_t n);  // room for n entries in all without growing
  bool full() const {  // the next new key grows it
    index();
    return (entries_.size() + 1) * 5 > slots_.size() * 4;
  }
  void prefetch(uint64_t hash) const;  // the slots a lookup of that hash starts at
  // For bulk loads: an entry for a key the table does not hold, found only after reindex().
  void append_unindexed(Item* it) { entries_.push_back(it); }
  void reserve_unindexed(size_t n) { entries_.reserve(n); }
  // n more entries, to be written in place before reindex(); shrink_unindexed drops the last ones.
  Item** extend_unindexed(size_t n) {
    entries_.resize(entries_.size() + n);
    return entries_.data() + entries_.size() - n;
  }
  void shrink_unindexed(size_t n) { entries_.resize(entries_.size() - n); }
  void reindex();  // takes the loaded entries in: the hash part is built when first needed
  // The entries after the slab's, in order.
  const std::vector<Item*>& items() const { return entries_; }
  EntryRef at(size_t i) const {  // entry i of size()
    const size_t n = slab_count();
    if (i >= n) return EntryRef{entries_[i - n]};
    if (slab_->made.get(i)) return EntryRef{made_.at(static_cast<uint32_t>(i)), static_cast<uint32_t>(i)};
    return EntryRef{nullptr, static_cast<uint32_t>(i)};
  }
  Slab* slab() const { return slab_; }
  size_t slab_count() const { return slab_ ? slab_->count : 0; }
  void set_slab(Slab* s) {  // on an empty table
    slab_ = s;
    made_ = EntryItems(s->count);
  }
  // Slab entry i is held by items from now on, `it` the right-most.
  void set_made(uint32_t i, Item* it) { made_.set(i, it); }
  const EntryItems& made() const { return made_; }
  void clear() {
    entries_.clear();
    slots_.clear();
    tags_.clear();
    slab_ = nullptr;
    made_ = EntryItems();
    state_.store(kIndexed, std::memory_order_relaxed);
  }
  size_t size() const { return slab_count() + entries_.size(); }

 private:
  enum : uint8_t { kIndexed, kUnindexed, kIndexing };
  // Builds the hash part if a bulk load left it out. Lookups under a shared read transaction
  // may race here: one builds, the others wait for it.
  void index() const {
    if (state_.load(std::memory_order_acquire) != kIndexed) build_index();
  }
  void build_index() const;
  size_t slot_of(std::string_view k, uint64_t hash) const;
  void grow(size_t n);
  Item* find_item(std::string_view k, uint64_t hash) const;  // among the entries after the slab's
  std::vector<Item*> entries_;
  // Entries per thread of a large rebuild, and the most threads it takes.
  static constexpr size_t kEntriesPerThread = size_t{1} << 16;
  static constexpr unsigned kMaxThreads = 8;
  void place(size_t from, size_t to, size_t lo, size_t hi, const uint64_t* hashes, std::vector<uint32_t>* left);
  std::vector<uint32_t> slots_;
  std::vector<uint8_t> tags_;
  mutable std::atomic<uint8_t> state_{kIndexed};
  Slab* slab_ = nullptr;
  EntryItems made_;
};

struct Branch {
  TypeRef type = TypeRef::Map;
  uint64_t revision = 0;  // counts the transactions' changes of this type's own entries
  bool typed = true;  // false for a root known only by name
  std::string name;   // node or hook name of XML types
  std::string root_name;
  bool root = false;
  Item* item = nullptr;
  Item* start = nullptr;
  KeyTable map;
  uint64_t length = 0;
};

struct UndoHook;

struct TxnState {
  Origin origin;
  bool local = true;
  std::vector<uint32_t> before;  // state per client index at the start
  std::vector<uint32_t> after;
  IdSet ds;  // keyed by client index
  IdSet gc_added;  // collected ranges an update brought, keyed by client index
  std::unordered_set<Branch*> changed;  // listed only for the hooks, where there are any
  bool list_changed = true;
  Branch* last_changed = nullptr;  // the branch `changed` took in last, while it still holds it
  std::vector<CId> merge;  // split or revived structs whose neighbours may merge at commit
  std::unordered_set<Branch*> changed_parents;  // the changed types and their ancestors, for the hooks
  // Own items, clocks [first, end), none of whose origins is its left neighbour in the store (map
  // fills give none, entry writes the key's item): none merges into that neighbour unless
  // collected with its map.
  struct FillRun {
    Branch* parent;
    uint32_t first, end;
  };
  std::vector<FillRun> fills;
  bool undoing = false, redoing = false;
  void* undo_manager = nullptr;  // the manager running this transaction, if any

  // As made, keeping the room small containers had for the next transaction: a large one's is
  // given back.
  void reset() {
    constexpr size_t kKeep = 256;
    auto empty = [](auto& c) {
      if (c.size() > kKeep) c = std::remove_reference_t<decltype(c)>();
      else c.clear();
    };
    origin = Origin();
    local = true;
    empty(before);
    empty(after);
    ds = IdSet();
    gc_added = IdSet();
    empty(changed);
    list_changed = true;
    last_changed = nullptr;
    empty(merge);
    empty(changed_parents);
    empty(fills);
    undoing = redoing = false;
    undo_manager = nullptr;
  }
};

struct AfterTxnHook {
  uint64_t token;
  std::function<void(struct DocState&, TxnState&)> fn;
};

struct Pending {
  Update update;  // blocks with real client ids
  std::map<uint64_t, uint32_t> missing;
};

// Bump allocation from chunks that double up to a cap: what it hands out lives as long as it.
// What it hands out is made then, not with the chunk: a large chunk is not written twice.
template <class T>
struct ChunkArena {
  static_assert(std::is_trivially_destructible_v<T>);
  struct Release {
    void operator()(T* p) const { ::operator delete(p); }
  };
  std::vector<std::unique_ptr<T, Release>> chunks;
  size_t used = 0, cap = 0;

  T* take(size_t n, size_t first, size_t last) {
    T* p = take_unmade(n, first, last);
    if constexpr (!std::is_trivially_default_constructible_v<T>)
      for (size_t i = 0; i < n; ++i) new (p + i) T();
    return p;
  }
  // Room for n, none of them made: each is made in place where it is first used.
  T* take_unmade(size_t n, size_t first, size_t last) {
    if (used + n > cap) {
      cap = std::max(cap == 0 ? first : std::min(cap * 2, last), n);
      chunks.emplace_back(static_cast<T*>(::operator new(cap * sizeof(T))));
      used = 0;
    }
    T* p = chunks.back().get() + used;
    used += n;
    return p;
  }
  // Takes over o's chunks; its own last one stays the one it bumps from.
  void adopt(ChunkArena&& o) {
    auto at = chunks.empty() ? chunks.end() : chunks.end() - 1;
    chunks.insert(at, std::make_move_iterator(o.chunks.begin()), std::make_move_iterator(o.chunks.end()));
    o.chunks.clear();
    o.used = o.cap = 0;
  }
};

// The items, keys and packed values one thread makes apart from the document, which then
// adopts them (DocState::adopt).
struct FillArena {
  ChunkArena<Item> items;
  ChunkArena<char> keys;
  ChunkArena<uint8_t> packs;

  Key intern_key(std::string_view k);
  uint8_t* alloc_pack(size_t n);  // n <= kMaxPacked
  // Makes v the fresh item's content, packed where it fits, as DocState::set_value does.
  void set_value(Item* it, Any v);
};

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

struct DocState {
  uint64_t client_id = 0;
  uint32_t self = 0;  // index of client_id
  bool gc = true;
  std::vector<uint64_t> clients;
  std::unordered_map<uint64_t, uint32_t> client_index;
  std::vector<std::vector<Item*>> store;  // per client index, ascending clocks
  std::unordered_map<std::string, Branch*, NameHash, std::equal_to<>> roots;  // found by a view, no copy
  std::vector<std::unique_ptr<Branch>> branches;
  std::unordered_map<const Item*, CId> redone;
  std::unordered_map<const Item*, CId> keyed_right_origins;  // of the items whose links are lBoth
  std::vector<std::unique_ptr<Slab>> slabs;
  std::optional<Pending> pending;
  // Every deleted or collected struct of the store, by client index, normalized: kept up to
  // date by each commit, so the whole delete set costs no walk over the store. The latest
  // commits' ids gather in `deleted_recent` and go into `deleted` in one pass once they are
  // many: ids deleted all over a long history would otherwise each move the ranges after them.
  IdSet deleted;
  IdSet deleted_recent;
  uint64_t deleted_count = 0;  // ids in both: each commit adds ids it did not hold
  IdSet pending_ds;  // real client ids
  std::vector<AfterTxnHook> hooks;
  uint64_t next_hook = 1;

  // Arenas.
  ChunkArena<Item> items;
  std::vector<Item*> free_items;
  ChunkArena<char> keys;
  ChunkArena<uint8_t> packs;
  uint8_t* free_packs[8] = {};  // freed packed values by size class (8-byte steps), linked through their first word
  std::unique_ptr<TxnState> spare_txn;  // the last write transaction's, reset

  ~DocState();
  Item* alloc_item();
  void free_item(Item* it);
  Key intern_key(std::string_view k);
  uint8_t* alloc_pack(size_t n);  // n <= kMaxPacked
  void free_pack(uint8_t* p, size_t n);
  // Makes v the item's content, packed where it fits: it must hold no content yet.
  void set_value(Item* it, Any v);
  void set_value_of(Item* it, const Any& v);  // set_value of a copy, made only where none is packed
  void adopt(FillArena&& a);
  uint32_t index_of(uint64_t client);
  const uint32_t* find_index(uint64_t client) const;
  uint32_t state(uint32_t c) const {
    if (c >= store.size() || store[c].empty()) return 0;
    auto* l = store[c].back();
    return l->id.clock + l->len;
  }
  Branch* new_branch(TypeRef t, std::string name);
  Slab* new_slab(std::shared_ptr<const EntrySource> source, Branch* parent, uint32_t first);
  Branch* root(std::string_view name);
  void clear_payload(Item* it);
};

// Store operations (store.cpp).
CId right_origin(const DocState& d, const Item* it);
void set_right_origin(DocState& d, Item* it, CId ro);  // after the key, if the item has one
void clear_links(DocState& d, Item* it);
size_t find_pos(const std::vector<Item*>& structs, uint32_t clock);
Item* get_item(DocState& d, CId id);  // the struct containing id, or null
Item* clean_start(DocState& d, TxnState& t, CId id);
Item* clean_end(DocState& d, TxnState& t, CId id);
Item* split_item(DocState& d, TxnState& t, Item* left, uint32_t diff);
void add_struct(DocState& d, Item* it);
void item_delete(DocState& d, TxnState& t, Item* it);
void integrate_item(DocState& d, TxnState& t, Item* it, uint32_t offset);
// integrate_item for a map item with neither neighbour whose key its parent never held.
void integrate_new_key(DocState& d, TxnState& t, Item* it, uint64_t key_hash);
// integrate_item for a local map item whose left is the key's item at `entry` (entry_place) and
// whose right is nothing.
void integrate_over_entry(DocState& d, TxnState& t, Item* it, Item** entry);
size_t try_merge_with_lefts(DocState& d, std::vector<Item*>& structs, size_t pos);
void gc_item(DocState& d, Item* it, bool parent_gcd);
void set_content(DocState& d, Item* it, Content c);
Content copy_content(const DocState& d, const Item* it);  // a type becomes a new empty type of its kind
Any item_value(const Item* it, uint32_t index);  // one element of countable atomic content
void add_changed(TxnState& t, Branch* b);

// The JSON form of a type as the reference peer gives it (types.cpp): texts and XML as strings.
Any branch_json(const Branch* b);

// Transactions (transaction.cpp).
void begin_txn(DocState& d, TxnState& t);
void commit_txn(DocState& d, TxnState& t, std::vector<uint8_t>* update_out);
void apply_update_in(DocState& d, TxnState& t, Update&& u, std::optional<Error>* error);

// Slab entries (slab.cpp).
// Entry i's own item, made when it has none; the key table keeps it while it is the right-most.
Item* slab_item(DocState& d, Slab& s, uint32_t i);
// The entry's right-most item, made when it is a slab's; null for no entry.
Item* entry_item(DocState& d, Branch* b, EntryRef e);
bool entry_deleted(const Branch* b, EntryRef e);
CId entry_id(const Branch* b, EntryRef e);  // the id of the entry's last unit
// Deletes the entries [from, to) that no item stands for and are live, as item_delete would.
void delete_slab_entries(TxnState& t, Slab& s, uint32_t from, uint32_t to);
// The struct of the store that holds `id`, a slab's included, or null; nothing changes.
const Item* find_struct(const DocState& d, CId id);

// Lends slab entries' keys and values, built in its own room; each lasts until the next call.
class SlabLender {
 public:
  std::string_view key(const Slab& s, uint32_t i) { return s.source->key(i, key_); }
  const Any& value(const Slab& s, uint32_t i);
  // The value as packed bytes, null where it does not pack.
  const uint8_t* packed(const Slab& s, uint32_t i, const Any*& whole);

 private:
  std::string key_;
  SmallValue small_;
  Any room_;
  LentPacked lent_;
};

// Walks the entries [from, to) of a table in order, reading only: item(i, Item*) for an entry an
// item holds, slab(i, deleted) for a slab's entry that none does. Stops at the first false.
template <class ItemFn, class SlabFn>
bool walk_entries(const KeyTable& m, size_t from, size_t to, ItemFn&& item, SlabFn&& slab) {
  to = std::min(to, m.size());
  const size_t n = m.slab_count();
  if (from < n && from < to) {
    const Slab& sl = *m.slab();
    for (size_t i = from, end = std::min(to, n); i < end; ++i) {
      if (sl.made.get(i)) {
        if (!item(i, m.at(i).item)) return false;
      } else if (!slab(i, sl.deleted.get(i))) {
        return false;
      }
    }
  }
  for (size_t i = std::max(from, n); i < to; ++i)
    if (!item(i, m.items()[i - n])) return false;
  return true;
}

// Encoding (encode.cpp).
void write_state_as_update(DocState& d, Encoder& e, const StateVector& sv);
void write_structs_from(DocState& d, Encoder& e, const std::vector<uint32_t>& before);  // per client index
void write_item(const DocState& d, Encoder& e, const Item* it, uint32_t offset);
IdSet store_delete_set(const DocState& d);  // real client ids
IdSet walk_delete_set(const DocState& d);   // the same found by a walk over the store
// Whether every id of [clock, end) of a client index was deleted by the last commit: a peer's
// whole delete set then costs a short search per range instead of a look at each item. Asked
// in ascending order, each search goes on from where the last one ended.
class HeldDeletions {
 public:
  HeldDeletions(const DocState& d, uint32_t c);
  bool covers(uint32_t clock, uint32_t end);

 private:
  struct Side {
    const Range* begin = nullptr;
    const Range* end = nullptr;
    const Range* next = nullptr;  // the first range past the clock last asked
  };
  uint32_t past(Side& s, uint32_t at);
  Side sides_[2];
};
StateVector state_vector(const DocState& d);

}  // namespace qx::ydoc::detail

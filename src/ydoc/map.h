// Maps of the shared document: reading and writing their entries inside a transaction
// (ydoc/doc.h), and the ways a large map is filled in bulk: values packed ahead (FillValue,
// SmallValue), entries made ahead on several threads (MadeEntries), or read from a source that
// keeps them (EntrySource).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "ydoc/any.h"
#include "ydoc/error.h"
#include "ydoc/update.h"

namespace qx::ydoc {

namespace detail {
struct Branch;
struct MadeState;
class SlabLender;
}  // namespace detail

class ArrayRef;
class Txn;
class Value;
class WriteTxn;
struct EntryForecast;
std::optional<EntryForecast> forecast_entry_writes(const Txn& t, const Update& u);

// An atomic value made ready for MapRef::fill away from the document (on any thread): a small
// one is packed here, so filling copies a few bytes instead of taking a tree of nodes apart.
class FillValue {
 public:
  FillValue() = default;
  FillValue(Any v);  // NOLINT: converts as the value it holds
  FillValue(const FillValue& o) : FillValue(o.value()) {}
  FillValue(FillValue&& o) noexcept : any_(std::move(o.any_)) {
    std::memcpy(packed_, o.packed_, sizeof(packed_));
    o.packed_[0] = 0;
  }
  FillValue& operator=(FillValue&& o) noexcept {
    if (this != &o) {
      release();
      any_ = std::move(o.any_);
      std::memcpy(packed_, o.packed_, sizeof(packed_));
      o.packed_[0] = 0;
    }
    return *this;
  }
  FillValue& operator=(const FillValue& o) { return *this = FillValue(o); }
  ~FillValue() { release(); }
  Any value() const;  // the value it holds
  Any take() &&;

 private:
  friend class MapRef;
  friend class MadeEntries;
  void release() {
    if (packed_[0]) drop_packed();
  }
  void drop_packed();
  Any any_;               // when packed_[0] is 0
  uint8_t packed_[24] = {};  // a packed value, its size first
};

// A small array value written straight in the form the document packs it in, with no tree of
// nodes on the way: the same value as the Any built of the same calls. Only what packs inline
// fits (arrays of under 16 elements, 64 bytes in all); ok() turns false at the first call that
// does not, and the Any is then the way to hold the value.
class SmallValue {
 public:
  static constexpr size_t kRoom = 64;
  SmallValue& array(size_t n);  // the n elements follow
  SmallValue& bigint(int64_t v);
  SmallValue& number(double v);
  SmallValue& boolean(bool v);
  SmallValue& string(std::string_view s);
  bool ok() const { return ok_; }

 private:
  friend class MadeEntries;
  friend class detail::SlabLender;
  friend class MapRef;
  bool room(size_t n);
  uint8_t bytes_[kRoom];
  size_t size_ = 1;  // bytes_[0] holds the size once complete
  bool ok_ = true;
};

// The entries of a map kept by whoever made them instead of by the document, which reads them
// from here and holds one as an item of its own only once something reaches it as one: a write
// over its key, its removal, an update that names it. Entry i is the map's entry at clock
// first + i, as a fill would have made it. It never changes, and several threads read it at once.
class EntrySource {
 public:
  virtual ~EntrySource() = default;
  virtual size_t size() const = 0;
  // Entry i's key, in `room` or in memory of the source's own; the keys ascend strictly in byte
  // order.
  virtual std::string_view key(size_t i, std::string& room) const = 0;
  // Entry i's value, an atomic value other than bytes: written into `small` (and null returned)
  // where it fits there, else a value the source keeps or one made into `room`.
  virtual const Any* value(size_t i, SmallValue& small, Any& room) const = 0;
  // The entry whose key is `key`.
  virtual std::optional<size_t> find(std::string_view key) const = 0;
};

// The entries of a fresh map made ahead of its fill, away from the document: MapRef::fill_made
// links them into the map where they were made instead of copying them. They come in parts,
// each after the ones below it; several threads may each make a part of their own at once.
class MadeEntries {
 public:
  explicit MadeEntries(size_t parts = 1);
  MadeEntries(MadeEntries&&) noexcept;
  MadeEntries& operator=(MadeEntries&&) noexcept;
  ~MadeEntries();

  size_t parts() const;
  size_t size() const;
  void reserve(size_t part, size_t n);  // room for n entries made in one piece
  // The next entry of `part`, whose key must come after that part's last one in byte order.
  void add(size_t part, std::string_view key, FillValue value);
  void add(size_t part, std::string_view key, const SmallValue& value);  // value.ok()
  // fn(key, value) for every entry in order, the value lent for the call only.
  template <class F>
  void for_each(F&& fn) const {
    using Fn = std::remove_reference_t<F>;
    visit(const_cast<void*>(static_cast<const void*>(&fn)),
          [](void* f, std::string_view k, const Any& v) { (*static_cast<Fn*>(f))(k, v); });
  }

 private:
  friend class MapRef;
  void visit(void* ctx, void (*fn)(void*, std::string_view, const Any&)) const;
  std::unique_ptr<detail::MadeState> s_;
};

class MapRef {
 public:
  Result<void, Error> set(WriteTxn& t, std::string_view key, Any value);  // bytes become binary content
  // set() unless holds() would be true, with the key looked up once: true when it set.
  bool set_if_changed(WriteTxn& t, std::string_view key, const Any& value);
  // One entry of write_entries: its key, whose bytes stay until the next entry is asked for,
  // and its value, which lives until the write ends; none to remove the key.
  struct Entry {
    std::string_view key;
    const Any* value = nullptr;
  };
  // Writes `count` entries in turn as set_if_changed, or remove for no value, would one by one,
  // the same items, deletions and update: next() gives each. It is called a few entries ahead of
  // their writes and must not read this map. A key that follows the previous key's entry in the
  // map's order is found there, the others are looked up with their slots fetched ahead, and a
  // value many entries take is referenced in one step. Returns how many it set or removed.
  template <class Next>
  size_t write_entries(WriteTxn& t, size_t count, Next&& next) {
    using Fn = std::remove_reference_t<Next>;
    return write_entries_(t, count, const_cast<void*>(static_cast<const void*>(&next)),
                          [](void* f) -> Entry { return (*static_cast<Fn*>(f))(); });
  }
  MapRef set_map(WriteTxn& t, std::string_view key);
  ArrayRef set_array(WriteTxn& t, std::string_view key);
  bool remove(WriteTxn& t, std::string_view key);  // false when the key had no live value
  void reserve(WriteTxn& t, size_t keys);  // room for this many keys; changes no content
  // Sets, as set() would one by one, the entries that next(key, value) yields until it returns
  // false, into a map that never held a key, with the keys in strictly ascending byte order;
  // `count` is the expected number. Fails on a map that held keys or on a key out of order
  // (what was set before it stays). next may yield an Any or a FillValue.
  template <class Next>
  Result<void, Error> fill(WriteTxn& t, size_t count, Next&& next) {
    using Fn = std::remove_reference_t<Next>;
    void* ctx = const_cast<void*>(static_cast<const void*>(&next));
    if constexpr (std::is_invocable_v<Fn&, std::string&, FillValue&>)
      return fill_(t, count, ctx, nullptr,
                   [](void* f, std::string& k, FillValue& v) { return (*static_cast<Fn*>(f))(k, v); });
    else
      return fill_(t, count, ctx, [](void* f, std::string& k, Any& v) { return (*static_cast<Fn*>(f))(k, v); },
                   nullptr);
  }

  // As fill with the entries `made` holds, in their order, taking them over in place.
  Result<void, Error> fill_made(WriteTxn& t, MadeEntries made);
  // As fill with the source's entries, which the document reads from the source from then on.
  Result<void, Error> fill_source(WriteTxn& t, std::shared_ptr<const EntrySource> source);
  // Makes the map hold exactly the entries `made` holds, whose keys ascend in byte order: the
  // keys it holds that `made` lacks removed in byte order, then every entry whose key does not
  // hold an equal atomic value set, in order. The same writes as removing and setting them one
  // by one; the entries are taken over in place and each key is looked up once.
  Result<void, Error> sync_made(WriteTxn& t, MadeEntries made);

  std::optional<Value> get(const Txn& t, std::string_view key) const;
  // Calls fn(value) with key's live atomic value lent for the call only (null for a shared
  // type), where get() would copy it out; false, without calling it, when the key holds nothing.
  template <class F>
  bool with_value(const Txn& t, std::string_view key, F&& fn) const {
    using Fn = std::remove_reference_t<F>;
    return lend_value(t, key, const_cast<void*>(static_cast<const void*>(&fn)),
                      [](void* f, const Any* v) { (*static_cast<Fn*>(f))(v); });
  }
  bool contains(const Txn& t, std::string_view key) const;
  // Whether key's live value is the atomic value `value` (as ==), without copying it out.
  bool holds(const Txn& t, std::string_view key, const Any& value) const;
  bool holds(const Txn& t, std::string_view key, const FillValue& value) const;
  bool holds(const Txn& t, std::string_view key, const SmallValue& value) const;  // value.ok()
  std::vector<std::string> keys(const Txn& t) const;  // live keys, in the order they first appeared here
  std::vector<std::pair<std::string, Value>> entries(const Txn& t) const;  // the live keys with their values, in that order
  // Calls fn(key, value) for the live entries in the order of entries(), with the atomic value
  // (null for a shared type) lent for the call only; stops at the first false and returns it.
  template <class F>
  bool for_each_entry(const Txn& t, F&& fn) const {
    return for_each_entry(t, 0, SIZE_MAX, std::forward<F>(fn));
  }
  // The same for the live ones among the entries [from, to) of the key_count() ever set, in that
  // order. It only reads: several threads may walk the same map at once under one read
  // transaction, each with its own fn.
  template <class F>
  bool for_each_entry(const Txn& t, size_t from, size_t to, F&& fn) const {
    return for_each_indexed_entry(t, from, to, [&fn](size_t, std::string_view k, const Any* v) { return fn(k, v); });
  }
  // The same calling fn(i, key, value) with the entry's place i among the key_count().
  template <class F>
  bool for_each_indexed_entry(const Txn& t, size_t from, size_t to, F&& fn) const {
    using Fn = std::remove_reference_t<F>;
    return visit_entries(t, from, to, const_cast<void*>(static_cast<const void*>(&fn)),
                         [](void* f, size_t i, std::string_view k, const Any* v) { return (*static_cast<Fn*>(f))(i, k, v); });
  }
  size_t size(const Txn& t) const;
  size_t key_count(const Txn& t) const;  // keys ever set here, deleted ones too: at least size()
  // Grows with every change of this map's own entries (not of the types nested in it): equal
  // revisions of one map of one document mean the same entries.
  uint64_t revision(const Txn& t) const;
  Any to_json(const Txn& t) const;
  // The id of the item that holds this map (its client id as peers know it); none for a root.
  std::optional<Id> item_id(const Txn& t) const;
  // The id of the item that holds key's live value; none when the key holds nothing.
  std::optional<Id> entry_id(const Txn& t, std::string_view key) const;
  // The id of the item that last held key's value, live or removed; none when it never held one.
  std::optional<Id> last_entry_id(const Txn& t, std::string_view key) const;

  friend bool operator==(const MapRef&, const MapRef&) = default;
  detail::Branch* branch() const { return b_; }

 private:
  friend class Value;
  friend class Txn;
  friend class WriteTxn;
  friend class ArrayRef;
  friend class UpdateSketch;
  friend std::optional<EntryForecast> forecast_entry_writes(const Txn& t, const Update& u);
  explicit MapRef(detail::Branch* b) : b_(b) {}
  bool lend_value(const Txn& t, std::string_view key, void* ctx, void (*fn)(void*, const Any*)) const;
  bool visit_entries(const Txn& t, size_t from, size_t to, void* ctx,
                     bool (*fn)(void*, size_t, std::string_view, const Any*)) const;
  size_t write_entries_(WriteTxn& t, size_t count, void* ctx, Entry (*next)(void*));
  Result<void, Error> fill_(WriteTxn& t, size_t count, void* ctx, bool (*next)(void*, std::string&, Any&),
                            bool (*next_prepared)(void*, std::string&, FillValue&));
  detail::Branch* b_;
};

}  // namespace qx::ydoc

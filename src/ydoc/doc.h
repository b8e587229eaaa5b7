// A shared document with the Yjs data model, exchanging state in the Yjs update encoding v1.
//
// Reads happen in a ReadTxn (shared), writes in a WriteTxn (exclusive); a write transaction
// commits when it ends; a thread holds at most one transaction of a document at a time.
// Documents are independent of each other and of any global state.
//
// The document and its transactions are here; a transaction hands out maps (ydoc/map.h) and
// arrays (ydoc/array.h). Updates worked out without applying them have headers of their own: a
// planned run of map writes (ydoc/sketch.h) and what a peer's update would do (ydoc/forecast.h).
// Inside: the struct store (store.h), integration and commit (transaction.cpp), state encoding
// (encode.cpp), bulk-filled maps (slab.cpp) and the undo manager (undo.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ydoc/any.h"
#include "ydoc/array.h"
#include "ydoc/map.h"
#include "ydoc/origin.h"
#include "ydoc/update.h"

namespace qx::ydoc {

namespace detail {
struct DocState;
struct TxnState;
}  // namespace detail

class ReadTxn;
struct WaitForecast;
std::optional<WaitForecast> forecast_waiting(const Txn& t, const Update& u);
size_t drop_held_deletions(const Txn& t, DeleteSet& ds);

struct DocOptions {
  bool gc = true;  // collect deleted content at the end of each transaction
};

class Doc {
 public:
  explicit Doc(uint64_t client_id, DocOptions options = {});
  Doc();  // a random 32-bit client id, as the reference peer draws it
  ~Doc();
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  uint64_t client_id() const;
  // Later local writes go under `client_id`; everything the document holds keeps its ids.
  void set_client_id(uint64_t client_id);
  bool gc_enabled() const;
  void set_gc(bool gc);  // for the transactions that follow
  // For a document that client `from` alone wrote, while nothing else is known to it: what
  // `from` wrote is `to`'s from here on, and the value under `key` of the root map `root`, an
  // atomic value, is `value`, in the item that holds it. False, changing nothing, otherwise.
  bool restamp(uint64_t from, uint64_t to, std::string_view root, std::string_view key, Any value);

  ReadTxn read() const;
  WriteTxn write(Origin origin = {});            // waits until it holds the document alone
  std::optional<WriteTxn> try_write(Origin origin = {});  // nothing when another transaction holds it

 private:
  friend class Txn;
  friend class ReadTxn;
  friend class WriteTxn;
  friend class UndoManager;
  std::unique_ptr<detail::DocState> s_;
  mutable std::shared_mutex lock_;
};

// A value read from the document: an atomic value or a shared type.
class Value {
 public:
  enum class Kind : uint8_t { Any, Map, Array, Other };
  Value(Any a) : kind_(Kind::Any), any_(std::move(a)) {}
  Value(Kind k, detail::Branch* b) : kind_(k), branch_(b) {}
  Kind kind() const { return kind_; }
  bool is_any() const { return kind_ == Kind::Any; }
  const Any& any() const { return any_; }
  std::optional<MapRef> map() const;
  std::optional<ArrayRef> array() const;
  detail::Branch* branch() const { return branch_; }

 private:
  Kind kind_;
  Any any_;
  detail::Branch* branch_ = nullptr;
};

// Operations common to read and write transactions.
class Txn {
 public:
  std::optional<MapRef> find_map(std::string_view name) const;  // an existing root map
  std::optional<ArrayRef> find_array(std::string_view name) const;
  std::vector<std::string> root_names() const;  // roots known, also those only an update named

  StateVector state_vector() const;
  // Whether state_vector() would equal `sv`, without building it.
  bool state_vector_is(const StateVector& sv) const;
  std::vector<uint8_t> encode_state_vector() const;
  // Everything this document holds beyond `sv` (empty: the whole state), with the whole delete set.
  // Pending structs and deletions are never part of it.
  std::vector<uint8_t> encode_state_as_update(const StateVector& sv = {}) const;
  Result<std::vector<uint8_t>, Error> encode_diff(std::span<const uint8_t> state_vector) const;
  DeleteSet delete_set() const;
  // How many ids delete_set() holds, without building it; it grows with every deletion.
  uint64_t deleted_length() const;

  bool has_pending_structs() const;
  bool has_pending_delete_set() const;
  bool has_pending() const { return has_pending_structs() || has_pending_delete_set(); }
  const Update* pending_structs() const;  // blocks waiting for missing dependencies
  StateVector pending_missing() const;     // per client, the clock whose arrival retries them
  DeleteSet pending_delete_set() const;

  Any to_json() const;  // the roots whose kind is known, by name; texts and XML as strings

  uint64_t client_id() const;

 protected:
  explicit Txn(const Doc* doc) : doc_(doc) {}
  const Doc* doc_;
  friend class MapRef;
  friend class ArrayRef;
  friend class UndoManager;
  friend class UpdateSketch;
  friend std::optional<EntryForecast> forecast_entry_writes(const Txn& t, const Update& u);
  friend std::optional<WaitForecast> forecast_waiting(const Txn& t, const Update& u);
  friend size_t drop_held_deletions(const Txn& t, DeleteSet& ds);
  friend class HeldDeletionSieve;
  detail::DocState& state() const;
};

class ReadTxn : public Txn {
 public:
  ReadTxn(ReadTxn&&) = default;

 private:
  friend class Doc;
  explicit ReadTxn(const Doc* d) : Txn(d), lock_(d->lock_) {}
  std::shared_lock<std::shared_mutex> lock_;
};

class WriteTxn : public Txn {
 public:
  WriteTxn(WriteTxn&& o) noexcept;
  ~WriteTxn();

  const Origin& origin() const;
  Result<MapRef, Error> map(std::string_view name);  // gets or creates a root map
  Result<ArrayRef, Error> array(std::string_view name);
  // A root of any kind; text and XML roots have no editing operations here, only their JSON form.
  Result<Value, Error> root(std::string_view name, TypeRef type);

  Result<void, Error> apply_update(std::span<const uint8_t> update);  // with the plain decoder
  // Integrates an update that a caller decoded; on failure what was integrated so far stays.
  Result<void, Error> apply(Update update);

  DeleteSet own_delete_set() const;  // what this transaction deleted so far

  void commit();
  // Commits and returns this transaction's own update; empty when it changed nothing.
  std::vector<uint8_t> commit_update();

 private:
  friend class Doc;
  friend class MapRef;
  friend class ArrayRef;
  friend class UndoManager;
  WriteTxn(Doc* d, Origin origin, bool locked);
  Doc* wdoc() const { return const_cast<Doc*>(doc_); }
  std::unique_lock<std::shared_mutex> lock_;
  std::unique_ptr<detail::TxnState> t_;
};

}  // namespace qx::ydoc

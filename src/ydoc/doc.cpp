/*
 * Connects the public document and transaction handles to the internal state in DocState. A Doc
 * owns that state and a shared mutex; a read transaction holds the mutex shared while it lives,
 * and a write transaction holds it alone from construction until commit. Inside the state a client
 * is an index into `clients`, so results that leave here are translated back to client ids. A
 * write transaction records its work in a TxnState, which commit closes and gives back to the
 * document for reuse before it unlocks.
 */
#include "ydoc/doc.h"

#include <algorithm>
#include <random>

#include "ydoc/encoding.h"
#include "ydoc/store.h"

namespace qx::ydoc {

using namespace detail;

namespace {
uint64_t random_client() {
  std::random_device rd;
  return rd();
}
}  // namespace

Doc::Doc(uint64_t client_id, DocOptions options) : s_(std::make_unique<DocState>()) {
  s_->client_id = client_id & kMaxClientId;
  s_->gc = options.gc;
  // `self` caches the index of the local client id, so the two are set together here and in
  // set_client_id.
  s_->self = s_->index_of(s_->client_id);
}
Doc::Doc() : Doc(random_client()) {}
Doc::~Doc() = default;

uint64_t Doc::client_id() const { return s_->client_id; }
void Doc::set_client_id(uint64_t client_id) {
  // Takes the mutex exclusively, so a thread that has a transaction of this document open must not
  // call this.
  std::unique_lock lock(lock_);
  s_->client_id = client_id & kMaxClientId;
  s_->self = s_->index_of(s_->client_id);
}
bool Doc::restamp(uint64_t from, uint64_t to, std::string_view root, std::string_view key, Any value) {
  std::unique_lock lock(lock_);
  detail::DocState& d = *s_;
  from &= kMaxClientId;
  to &= kMaxClientId;
  const uint32_t* index = d.find_index(from);
  // `from` must be the one client known. The lookup of `to` then also refuses a call where both
  // ids are equal after masking.
  if (!index || d.clients.size() != 1 || d.find_index(to) || d.pending) return false;
  const auto r = d.roots.find(root);
  if (r == d.roots.end()) return false;
  const detail::EntryRef e = r->second->map.find(key);
  // Requires a live item that holds exactly one atomic value, so swapping the payload leaves the
  // item's length, and with it the clocks, as they were.
  if (!e.item || detail::entry_deleted(r->second, e) || e.item->kind != detail::kAny || e.item->len != 1) return false;
  d.clear_payload(e.item);
  d.set_value(e.item, std::move(value));
  d.client_index.erase(from);
  d.client_index.emplace(to, *index);
  d.clients[*index] = to;
  if (d.client_id == from) d.client_id = to;
  return true;
}

bool Doc::gc_enabled() const { return s_->gc; }
void Doc::set_gc(bool gc) { s_->gc = gc; }

ReadTxn Doc::read() const { return ReadTxn(this); }

WriteTxn Doc::write(Origin origin) { return WriteTxn(this, std::move(origin), false); }

std::optional<WriteTxn> Doc::try_write(Origin origin) {
  if (!lock_.try_lock()) return std::nullopt;
  // The mutex is already held at this point; `true` makes the constructor adopt it, where locking
  // again would have the thread wait for itself.
  return WriteTxn(this, std::move(origin), true);
}

// ---- Txn

DocState& Txn::state() const { return *doc_->s_; }
uint64_t Txn::client_id() const { return doc_->s_->client_id; }

std::optional<MapRef> Txn::find_map(std::string_view name) const {
  auto it = state().roots.find(name);
  // A root not yet typed is accepted as a map, and the read leaves it untyped; only a root typed
  // as something else counts as absent.
  if (it == state().roots.end() || (it->second->typed && it->second->type != TypeRef::Map)) return std::nullopt;
  return MapRef(it->second);
}

std::optional<ArrayRef> Txn::find_array(std::string_view name) const {
  auto it = state().roots.find(name);
  if (it == state().roots.end() || (it->second->typed && it->second->type != TypeRef::Array)) return std::nullopt;
  return ArrayRef(it->second);
}

std::vector<std::string> Txn::root_names() const {
  std::vector<std::string> r;
  for (auto& [k, v] : state().roots) r.push_back(k);
  // Sorting makes the result independent of the order in which `roots` iterates; to_json takes its
  // member order from here.
  std::sort(r.begin(), r.end());
  return r;
}

StateVector Txn::state_vector() const { return detail::state_vector(state()); }
bool Txn::state_vector_is(const StateVector& sv) const {
  const detail::DocState& d = state();
  size_t held = 0;
  for (uint32_t c = 0; c < d.store.size(); ++c) {
    // A client can have an index without any structs, and such a client is not part of the state
    // vector.
    if (d.store[c].empty()) continue;
    const auto at = sv.find(d.clients[c]);
    if (at == sv.end() || at->second != d.state(c)) return false;
    ++held;
  }
  // The loop proves that what is held matches `sv`; the count rules out extra clients in `sv`.
  // With A at 5 held and `sv` = {A: 5, B: 2}, the loop passes but 1 != 2 gives false.
  return held == sv.size();
}
std::vector<uint8_t> Txn::encode_state_vector() const { return ydoc::encode_state_vector(state_vector()); }

std::vector<uint8_t> Txn::encode_state_as_update(const StateVector& sv) const {
  Encoder e;
  write_state_as_update(state(), e, sv);
  return e.take();
}

Result<std::vector<uint8_t>, Error> Txn::encode_diff(std::span<const uint8_t> sv) const {
  auto v = decode_state_vector(sv);
  if (!v) return Err{std::move(v).error()};
  return encode_state_as_update(*v);
}

DeleteSet Txn::delete_set() const { return store_delete_set(state()); }

uint64_t Txn::deleted_length() const { return state().deleted_count; }

bool Txn::has_pending_structs() const { return state().pending.has_value(); }
bool Txn::has_pending_delete_set() const { return !state().pending_ds.empty(); }
const Update* Txn::pending_structs() const { return state().pending ? &state().pending->update : nullptr; }
StateVector Txn::pending_missing() const {
  return state().pending ? StateVector(state().pending->missing.begin(), state().pending->missing.end()) : StateVector();
}
DeleteSet Txn::pending_delete_set() const { return state().pending_ds; }

Any Txn::to_json() const {
  Any::Map m;
  for (auto& name : root_names()) {
    Branch* b = state().roots.at(name);
    // Roots without a known kind appear in root_names() but are left out here, as there is no type
    // to render them by.
    if (b->typed) m.emplace_back(name, branch_json(b));
  }
  return Any::map(std::move(m));
}

// ---- WriteTxn

namespace {
void keep_spare(DocState& d, std::unique_ptr<TxnState> t) {
  // Reset before it is stored, so the next write transaction can take it as if it were new.
  t->reset();
  d.spare_txn = std::move(t);
}
}  // namespace

WriteTxn::WriteTxn(Doc* d, Origin origin, bool locked) : Txn(d) {
  if (locked) lock_ = std::unique_lock<std::shared_mutex>(d->lock_, std::adopt_lock);
  else lock_ = std::unique_lock<std::shared_mutex>(d->lock_);
  // Done after locking, because the spare belongs to the shared state. Moving it out leaves the
  // slot null until this transaction commits.
  t_ = d->s_->spare_txn ? std::move(d->s_->spare_txn) : std::make_unique<TxnState>();
  t_->origin = std::move(origin);
  begin_txn(*d->s_, *t_);
}

// The source is left with a null `t_`, which turns the commit in its destructor into a no-op, so
// the transaction is committed once, by its last owner.
WriteTxn::WriteTxn(WriteTxn&& o) noexcept : Txn(o.doc_), lock_(std::move(o.lock_)), t_(std::move(o.t_)) {}

WriteTxn::~WriteTxn() { commit(); }

// Valid only before commit, which gives `t_` away.
const Origin& WriteTxn::origin() const { return t_->origin; }

void WriteTxn::commit() {
  // A null `t_` means already committed or moved from; this lets the destructor follow an explicit
  // commit.
  if (!t_) return;
  commit_txn(state(), *t_, nullptr);
  // Must come before the unlock: it writes to the document's state, which another writer may use
  // as soon as the mutex is free.
  keep_spare(state(), std::move(t_));
  if (lock_.owns_lock()) lock_.unlock();
}

std::vector<uint8_t> WriteTxn::commit_update() {
  std::vector<uint8_t> out;
  if (!t_) return out;
  commit_txn(state(), *t_, &out);
  keep_spare(state(), std::move(t_));
  if (lock_.owns_lock()) lock_.unlock();
  return out;
}

namespace {
// The first typed request fixes the kind of an untyped root, and later requests must agree. After
// map("a"), array("a") fails with a root type mismatch and leaves the root a map.
Result<Branch*, Error> typed_root(DocState& d, std::string_view name, TypeRef type) {
  Branch* b = d.root(name);
  if (b->typed && b->type != type) return Err{Error::root_type_mismatch(std::string(name))};
  b->typed = true;
  b->type = type;
  return b;
}
}  // namespace

Result<MapRef, Error> WriteTxn::map(std::string_view name) {
  auto b = typed_root(state(), name, TypeRef::Map);
  if (!b) return Err{std::move(b).error()};
  return MapRef(*b);
}

Result<ArrayRef, Error> WriteTxn::array(std::string_view name) {
  auto b = typed_root(state(), name, TypeRef::Array);
  if (!b) return Err{std::move(b).error()};
  return ArrayRef(*b);
}

Result<Value, Error> WriteTxn::root(std::string_view name, TypeRef type) {
  auto b = typed_root(state(), name, type);
  if (!b) return Err{std::move(b).error()};
  Value::Kind k = type == TypeRef::Map ? Value::Kind::Map : type == TypeRef::Array ? Value::Kind::Array : Value::Kind::Other;
  return Value(k, *b);
}

Result<void, Error> WriteTxn::apply_update(std::span<const uint8_t> update) {
  auto u = decode_update(update);
  if (!u) return Err{std::move(u).error()};
  return apply(std::move(u).value());
}

Result<void, Error> WriteTxn::apply(Update update) {
  std::optional<Error> error;
  apply_update_in(state(), *t_, std::move(update), &error);
  if (error) return Err{std::move(*error)};
  return {};
}

DeleteSet WriteTxn::own_delete_set() const {
  IdSet r;
  // The transaction's set is keyed by client index, the returned one by client id: with clients[0]
  // == 77, the ranges under 0 come out under 77.
  for (auto& [c, v] : t_->ds.clients()) r.clients()[state().clients[c]] = v;
  r.normalize();
  return r;
}

}  // namespace qx::ydoc

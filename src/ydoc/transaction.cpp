#include <algorithm>

#include "ydoc/encoding.h"
#include "ydoc/store.h"
#include "base/parallel.h"

namespace qx::ydoc::detail {

namespace {

uint32_t state_of(const DocState& d, uint64_t client) {
  const uint32_t* i = d.find_index(client);
  return i ? d.state(*i) : 0;
}

struct Resolved {
  Item* left = nullptr;
  Item* right = nullptr;
  Branch* parent = nullptr;
  Key key = 0;
  bool gc = false;
  bool new_key = false;  // a key its parent never held, the item without neighbours
  uint64_t key_hash = 0;
};

// The item a run of blocks names as parent: consecutive blocks of one map share it.
struct ParentCache {
  Id id;
  CId cid;
  Item* item = nullptr;
};

enum class Need { None, Missing, Invalid };

// Checks the dependencies of b; when all are present, resolves its neighbours and parent.
Need resolve(DocState& d, TxnState& t, const Block& b, Resolved& r, ParentCache& pc, uint64_t& missing,
             std::optional<Error>* error) {
  r = Resolved();
  if (b.kind != Block::Kind::Item) return Need::None;
  uint32_t own = state_of(d, b.id.client);
  auto dep = [&](const Id& id) {
    if (id.client != b.id.client) {
      if (id.clock >= state_of(d, id.client)) { missing = id.client; return Need::Missing; }
    } else if (id.clock >= b.id.clock || id.clock >= own) {
      return Need::Invalid;
    }
    return Need::None;
  };
  if (b.origin) if (auto n = dep(*b.origin); n != Need::None) return n;
  if (b.right_origin) if (auto n = dep(*b.right_origin); n != Need::None) return n;
  if (auto* pid = std::get_if<Id>(&b.parent)) if (auto n = dep(*pid); n != Need::None) return n;

  if (b.origin) r.left = clean_end(d, t, CId{*d.find_index(b.origin->client), b.origin->clock});
  if (b.right_origin) r.right = clean_start(d, t, CId{*d.find_index(b.right_origin->client), b.right_origin->clock});
  if ((r.left && r.left->gc()) || (r.right && r.right->gc())) {
    r.gc = true;
  } else if (b.origin || b.right_origin || std::holds_alternative<std::monostate>(b.parent)) {
    Item* from = r.left ? r.left : r.right;
    if (from) {
      r.parent = from->parent;
      r.key = from->key();
    }
  } else if (auto* pid = std::get_if<Id>(&b.parent)) {
    // Items are neither freed nor merged before the commit; a split one no longer covers the id.
    Item* p = pc.item;
    if (!p || !(pc.id == *pid) || p->id.client != pc.cid.client || p->id.clock > pc.cid.clock ||
        pc.cid.clock - p->id.clock >= p->len) {
      pc.id = *pid;
      pc.cid = CId{*d.find_index(pid->client), pid->clock};
      p = pc.item = get_item(d, pc.cid);
    }
    if (!p || p->gc() || p->kind == kDeleted) {
      r.gc = true;
    } else if (p->kind == kType) {
      r.parent = p->type();
    } else {
      if (error && !*error) *error = Error::bad_parent(b.id.client, b.id.clock, p->kind);
      return Need::Invalid;
    }
  } else {
    r.parent = d.root(std::get<std::string>(b.parent));
  }
  if (r.parent && !r.key && b.parent_sub && !b.origin && !b.right_origin) {
    uint64_t h = KeyTable::hash(*b.parent_sub);
    if (const EntryRef cur = r.parent->map.find(*b.parent_sub, h)) {
      // A slab's entry becomes an item of its own as the block is integrated after it.
      r.key = cur.item ? cur.item->key() : d.intern_key(*b.parent_sub);
    } else {
      r.key = d.intern_key(*b.parent_sub);
      r.new_key = !r.gc;
      r.key_hash = h;
    }
  }
  if (!r.gc && !r.parent) r.gc = true;
  return Need::None;
}

Content slice(const Content& c, uint32_t k) {
  if (k == 0) return c;
  Block tmp;
  tmp.content = c;
  tmp.len = content_length(c);
  tmp.kind = Block::Kind::Item;
  return slice_block(tmp, k).content;
}

void integrate_block(DocState& d, TxnState& t, Block& b, Resolved& r, uint32_t offset, uint32_t self) {
  Item* it = d.alloc_item();
  it->id = CId{self, b.id.clock + offset};
  it->len = b.len - offset;
  if (b.kind == Block::Kind::Gc || r.gc) {
    it->kind = kGc;
    add_struct(d, it);
    t.gc_added.add(self, it->id.clock, it->len);
    return;
  }
  if (offset > 0) r.left = clean_end(d, t, CId{self, it->id.clock - 1});
  it->origin = r.left ? r.left->last_id() : CId{};
  it->left = r.left;
  it->right = r.right;
  it->parent = r.parent;
  it->set_key(r.key);
  set_right_origin(d, it, r.right ? r.right->id : CId{});
  set_content(d, it, offset ? slice(b.content, offset) : std::move(b.content));
  if (offset == 0 && r.new_key && !r.left && !r.right) integrate_new_key(d, t, it, r.key_hash);
  else integrate_item(d, t, it, offset);
}

// Before a new key grows its parent's table, room for the run of new keyed blocks of that parent
// that follows: a whole map arriving in one update fills its table without growing it again.
void reserve_key_run(KeyTable& m, const std::vector<Block>& refs, const Block* b) {
  if (!m.full()) return;
  size_t n = 0;
  for (const Block* x = b; x != refs.data() + refs.size(); ++x, ++n)
    if (x->kind != Block::Kind::Item || !x->parent_sub || x->origin || x->right_origin || !(x->parent == b->parent)) break;
  if (n > m.size() / 2) m.reserve(m.size() + n);
}

// A large table is probed at random, and the values decoded long before are cold: the slots of a
// key some blocks ahead in the run, and its values, are fetched while this one is integrated.
void prefetch_key_ahead(const KeyTable& m, const std::vector<Block>& refs, const Block* b) {
  constexpr size_t kAhead = 12;
  if (m.size() < 4096 || static_cast<size_t>(refs.data() + refs.size() - b) <= kAhead) return;
  const Block& x = b[kAhead];
  if (x.kind != Block::Kind::Item || !x.parent_sub || x.origin || x.right_origin || !(x.parent == b->parent)) return;
  m.prefetch(KeyTable::hash(*x.parent_sub));
  if (auto* a = std::get_if<ContentAny>(&x.content); a && !a->values.empty()) __builtin_prefetch(a->values.data());
}

// Joins two block lists of one client: ascending clocks, skips dropped, later duplicates trimmed off.
void merge_blocks(std::vector<Block>& into, std::vector<Block>&& more) {
  for (auto& b : more) into.push_back(std::move(b));
  std::stable_sort(into.begin(), into.end(), [](const Block& a, const Block& b) { return a.id.clock < b.id.clock; });
  std::vector<Block> out;
  uint64_t end = 0;
  for (auto& b : into) {
    if (b.kind == Block::Kind::Skip) continue;  // a gap, never content
    uint64_t bend = uint64_t{b.id.clock} + b.len;
    if (!out.empty() && bend <= end) continue;
    if (!out.empty() && b.id.clock < end) {
      out.push_back(slice_block(b, static_cast<uint32_t>(end - b.id.clock)));
    } else {
      out.push_back(std::move(b));
    }
    end = bend;
  }
  into = std::move(out);
}

struct ClientRefs {
  uint64_t client;
  std::vector<Block> refs;
  size_t i = 0;
  bool moved = false;  // to the rest
  // The client's state as integration goes on, once a block of it is met.
  bool state_known = false;
  uint32_t state = 0;
};

// Integrates what can be integrated; returns the rest (or nothing) with the lowest missing clock per client.
std::optional<Pending> integrate_structs(DocState& d, TxnState& t, Update& u, std::optional<Error>* error) {
  // Ascending client ids, the highest taken first; the vector never grows, so its entries stay put.
  // Its room is the thread's, kept between updates (one integrating inside another takes its own).
  struct Kept {
    static std::vector<ClientRefs>& spare() { return parallel::per_thread<std::vector<ClientRefs>, Kept>(); }
    std::vector<ClientRefs> v;
    ~Kept() {
      constexpr size_t kKeep = 256;
      v.clear();
      if (v.capacity() <= kKeep) spare() = std::move(v);
    }
  } kept{std::move(Kept::spare())};
  std::vector<ClientRefs>& targets = kept.v;
  targets.clear();
  targets.reserve(u.clients.size());
  for (auto& [c, v] : u.clients) targets.push_back({c, std::move(v)});
  if (targets.empty()) return std::nullopt;
  auto target_of = [&](uint64_t client) -> ClientRefs* {
    auto at = std::lower_bound(targets.begin(), targets.end(), client,
                               [](const ClientRefs& tg, uint64_t c) { return tg.client < c; });
    return at == targets.end() || at->client != client || at->moved ? nullptr : &*at;
  };
  size_t top = targets.size();  // the targets above it are done: their blocks only ever run out

  Pending rest;
  auto update_missing = [&](uint64_t c, uint32_t clock) {
    auto it = rest.missing.find(c);
    if (it == rest.missing.end() || it->second > clock) rest.missing[c] = clock;
  };
  std::vector<std::pair<size_t, Block*>> stack;  // (target index, block)
  // Moves every client with a stacked struct to the rest, from its earliest stacked struct on.
  auto add_stack_to_rest = [&]() {
    std::unordered_map<size_t, size_t> from;  // target index -> first block index to move
    for (auto& [ti, blk] : stack) {
      size_t k = static_cast<size_t>(blk - targets[ti].refs.data());
      auto [it, fresh] = from.try_emplace(ti, k);
      if (!fresh) it->second = std::min(it->second, k);
    }
    for (auto& [ti, k] : from) {
      auto& tg = targets[ti];
      auto& dst = rest.update.clients[tg.client];
      for (size_t j = k; j < tg.refs.size(); ++j) dst.push_back(std::move(tg.refs[j]));
      tg.refs.clear();
      tg.i = 0;
      tg.moved = true;
    }
    stack.clear();
  };
  auto next_target = [&]() -> ClientRefs* {
    for (; top > 0; --top)
      if (ClientRefs& tg = targets[top - 1]; tg.i < tg.refs.size()) return &tg;
    return nullptr;
  };
  ClientRefs* cur = next_target();
  if (!cur) return std::nullopt;
  size_t cur_index = static_cast<size_t>(cur - targets.data());
  std::pair<size_t, Block*> head{cur_index, &cur->refs[cur->i++]};
  uint64_t last_client = 0;
  uint32_t* last_state = nullptr;  // the state of last_client's target
  uint32_t last_index = kNoClient;  // its index in the document, once it has one
  Resolved r;
  ParentCache pc;
  while (true) {
    Block& b = *head.second;
    if (b.kind != Block::Kind::Skip) {
      // Runs of one client are the rule: its entry is looked up once per run.
      if (!last_state || last_client != b.id.client) {
        ClientRefs& tg = targets[head.first];  // a client's blocks carry its id
        if (!tg.state_known) tg.state = state_of(d, b.id.client);
        tg.state_known = true;
        last_client = b.id.client;
        last_state = &tg.state;
        last_index = kNoClient;
      }
      int64_t offset = int64_t{*last_state} - int64_t{b.id.clock};
      if (offset < 0) {
        stack.push_back(head);
        update_missing(b.id.client, b.id.clock - 1);
        add_stack_to_rest();
      } else {
        uint64_t missing = 0;
        Need need = resolve(d, t, b, r, pc, missing, error);
        if (need == Need::Invalid) {
          if (error && !*error) *error = Error::of(ErrorKind::ContentFollows);
          return std::nullopt;
        }
        if (need == Need::Missing) {
          stack.push_back(head);
          ClientRefs* tg = target_of(missing);
          if (!tg || tg->i == tg->refs.size()) {
            update_missing(missing, state_of(d, missing));
            add_stack_to_rest();
          } else {
            head = {static_cast<size_t>(tg - targets.data()), &tg->refs[tg->i++]};
            continue;
          }
        } else if (offset == 0 || offset < int64_t{b.len}) {
          uint32_t end = b.id.clock + b.len;
          if (r.new_key && offset == 0) {
            reserve_key_run(r.parent->map, targets[head.first].refs, &b);
            prefetch_key_ahead(r.parent->map, targets[head.first].refs, &b);
          }
          if (last_index == kNoClient) last_index = d.index_of(b.id.client);
          integrate_block(d, t, b, r, static_cast<uint32_t>(offset), last_index);
          *last_state = end;
        }
      }
    }
    if (!stack.empty()) {
      head = stack.back();
      stack.pop_back();
    } else if (cur && cur->i < cur->refs.size()) {
      head = {cur_index, &cur->refs[cur->i++]};
    } else {
      cur = next_target();
      if (!cur) break;
      cur_index = static_cast<size_t>(cur - targets.data());
      head = {cur_index, &cur->refs[cur->i++]};
    }
  }
  if (rest.update.clients.empty()) return std::nullopt;
  for (auto& [c, v] : rest.update.clients) {
    std::vector<Block> sorted;
    merge_blocks(sorted, std::move(v));
    v = std::move(sorted);
  }
  return rest;
}

// The deletion of the clocks [clock, end) of a slab's entries: their own items, and the bits of
// those that have none.
void delete_slab_range(DocState& d, TxnState& t, Slab& sl, uint32_t clock, uint32_t end) {
  const uint32_t from = std::max(clock, sl.first) - sl.first;
  const uint32_t to = std::min<uint64_t>(end, uint64_t{sl.first} + sl.count) - sl.first;
  delete_slab_entries(t, sl, from, to);
  if (!sl.items.empty())
    for (uint32_t i = from; i < to; ++i)
      if (sl.made.get(i)) item_delete(d, t, sl.items.at(i));
}

IdSet apply_delete_set(DocState& d, TxnState& t, const IdSet& ds) {
  IdSet unapplied;
  for (auto cit = ds.clients().rbegin(); cit != ds.clients().rend(); ++cit) {
    uint64_t client = cit->first;
    const uint32_t* idx = d.find_index(client);
    uint32_t state = idx ? d.state(*idx) : 0;
    std::optional<HeldDeletions> held;
    if (idx) held.emplace(d, *idx);
    for (const Range& rg : cit->second) {
      uint32_t clock = rg.clock;
      uint32_t end = rg.clock + rg.len;
      if (clock < state) {
        if (state < end) unapplied.add(client, state, end - state);
        if (held->covers(clock, std::min(end, state))) continue;
        auto& s = d.store[*idx];
        size_t index = find_pos(s, clock);
        Item* st = s[index];
        if (st->kind != kSlab && !st->deleted() && st->id.clock < clock) {
          s.insert(s.begin() + static_cast<long>(index) + 1, split_item(d, t, st, clock - st->id.clock));
          ++index;
        }
        while (index < s.size()) {
          st = s[index++];
          if (st->id.clock >= end) break;
          if (st->kind == kSlab) {
            delete_slab_range(d, t, slab_of(st), clock, end);
            continue;
          }
          if (!st->deleted()) {
            if (end < st->id.clock + st->len)
              s.insert(s.begin() + static_cast<long>(index), split_item(d, t, st, end - st->id.clock));
            item_delete(d, t, st);
          }
        }
      } else {
        unapplied.add(client, clock, end - clock);
      }
    }
  }
  unapplied.normalize();
  return unapplied;
}

void collect_roots(DocState& d, const Update& u) {
  for (auto& [c, v] : u.clients)
    for (auto& b : v)
      if (auto* n = std::get_if<std::string>(&b.parent)) d.root(*n);
}

}  // namespace

void begin_txn(DocState& d, TxnState& t) {
  // No hook is added while a transaction holds the document.
  t.list_changed = !d.hooks.empty();
  t.before.resize(d.store.size());
  for (uint32_t c = 0; c < d.store.size(); ++c) t.before[c] = d.state(c);
}

void apply_update_in(DocState& d, TxnState& t, Update&& u, std::optional<Error>* error) {
  t.local = false;
  collect_roots(d, u);
  bool retry = false;
  std::optional<Pending> rest = integrate_structs(d, t, u, error);
  if (error && *error) return;
  if (d.pending) {
    for (auto& [c, clock] : d.pending->missing)
      if (clock < state_of(d, c)) { retry = true; break; }
    if (rest) {
      for (auto& [c, clock] : rest->missing) {
        auto it = d.pending->missing.find(c);
        if (it == d.pending->missing.end() || it->second > clock) d.pending->missing[c] = clock;
      }
      for (auto& [c, v] : rest->update.clients) merge_blocks(d.pending->update.clients[c], std::move(v));
    }
  } else if (rest) {
    d.pending = std::move(rest);
  }
  IdSet ds_rest = apply_delete_set(d, t, u.ds);
  if (!d.pending_ds.empty()) {
    IdSet old = std::move(d.pending_ds);
    d.pending_ds = IdSet();
    IdSet ds_rest2 = apply_delete_set(d, t, old);
    ds_rest.merge(ds_rest2);
  }
  d.pending_ds = std::move(ds_rest);
  if (retry) {
    Update again = std::move(d.pending->update);
    d.pending.reset();
    apply_update_in(d, t, std::move(again), error);
  }
}

namespace {

// Whether a struct may merge into its left neighbour: a collected one, or one whose origin is
// the id just before its own (try_merge_with_lefts asks more). Merging changes neither.
bool may_merge_left(const Item* it) {
  return it->gc() || (it->id.clock > 0 && it->origin == CId{it->id.client, it->id.clock - 1});
}

// For each range of the delete set, in the order try_merge meets them, the positions of its
// structs that may merge into their left neighbours, ascending.
// The lists are kept with their room between commits on a thread: `used` of them are this
// commit's.
struct MergeCandidates {
  std::vector<std::vector<size_t>> lists;
  size_t used = 0;
  std::vector<size_t>& next() {
    if (used == lists.size()) lists.emplace_back();
    std::vector<size_t>& out = lists[used++];
    out.clear();
    return out;
  }
  const std::vector<size_t>& operator[](size_t k) const { return lists[k]; }
  // A large commit's room is given back.
  void release() {
    constexpr size_t kKeep = 256;
    if (lists.size() > kKeep) lists = {};
    for (size_t k = 0; k < used && k < lists.size(); ++k)
      if (lists[k].capacity() > kKeep) lists[k] = {};
    used = 0;
  }
};

// Deleted items side by side mostly held one value: its references go in one step. The
// structs are read here once for the merge too, unless a type collected here collected
// structs met before it (then false).
bool try_gc(DocState& d, TxnState& t, MergeCandidates& candidates) {
  candidates.used = 0;
  bool types = false;
  Any::Raw held{};
  uint32_t drops = 0;
  for (auto& [c, ranges] : t.ds.clients()) {
    auto& s = d.store[c];
    for (size_t di = ranges.size(); di-- > 0;) {
      const Range& r = ranges[di];
      uint32_t end = r.clock + r.len;
      std::vector<size_t>& may_merge = candidates.next();
      for (size_t si = find_pos(s, r.clock); si < s.size() && s[si]->id.clock < end; ++si) {
        Item* it = s[si];
        if (it->kind == kSlab) {
          // Each entry alone: its own item collected as any, or its content let go.
          Slab& sl = slab_of(it);
          const uint32_t from = std::max(r.clock, sl.first) - sl.first;
          const uint32_t to = std::min<uint64_t>(end, uint64_t{sl.first} + sl.count) - sl.first;
          for (uint32_t i = from; i < to; ++i) {
            if (sl.made.get(i)) {
              Item* x = sl.items.at(i);
              if (!x->gc() && x->deleted() && !x->keep()) gc_item(d, x, false);
            } else if (sl.deleted.get(i)) {
              sl.gone.set(i);
            }
          }
          continue;
        }
        if (it->gc() || !it->deleted() || it->keep()) {
          if (it->id.clock >= r.clock && may_merge_left(it)) may_merge.push_back(si);
          continue;
        }
        if (it->kind == kAny && it->atag < kAnyPacked) {
          // One value held inline, collected as gc_item collects it.
          if (it->atag >= static_cast<uint8_t>(Any::Kind::String)) {
            if (drops && (held.bits != it->payload || static_cast<uint8_t>(held.kind) != it->atag)) {
              Any::drop_n(held, drops);
              drops = 0;
            }
            held = Any::Raw{static_cast<Any::Kind>(it->atag), it->payload};
            ++drops;
          }
          it->payload = 0;
          it->kind = kDeleted;
          it->flags &= static_cast<uint8_t>(~fCountable);
        } else {
          types = types || it->kind == kType;
          gc_item(d, it, false);
        }
        if (it->id.clock >= r.clock && may_merge_left(it)) may_merge.push_back(si);
      }
    }
  }
  Any::drop_n(held, drops);
  return !types;
}

// `candidates`, when try_gc found them: a struct that cannot merge into its left neighbour is
// passed over unread, as trying it would merge nothing.
void try_merge(DocState& d, TxnState& t, const MergeCandidates* candidates) {
  size_t k = 0;
  for (auto& [c, ranges] : t.ds.clients()) {
    auto& s = d.store[c];
    for (size_t di = ranges.size(); di-- > 0;) {
      const Range& r = ranges[di];
      int64_t most_right = std::min<int64_t>(static_cast<int64_t>(s.size()) - 1,
                                             1 + static_cast<int64_t>(find_pos(s, r.clock + r.len - 1)));
      const std::vector<size_t>* may_merge = candidates ? &(*candidates)[k++] : nullptr;
      size_t left = may_merge ? may_merge->size() : 0;  // the candidates not yet passed, from the front
      for (int64_t si = most_right; si > 0 && s[static_cast<size_t>(si)]->id.clock >= r.clock;) {
        si -= 1 + static_cast<int64_t>(try_merge_with_lefts(d, s, static_cast<size_t>(si)));
        if (!may_merge) continue;
        while (left > 0 && static_cast<int64_t>((*may_merge)[left - 1]) > si) --left;
        if (left == 0) break;
        si = static_cast<int64_t>((*may_merge)[--left]);
      }
    }
  }
  for (uint32_t c = 0; c < t.after.size(); ++c) {
    uint32_t before = c < t.before.size() ? t.before[c] : 0;
    if (before == t.after[c]) continue;
    auto& s = d.store[c];
    int64_t first = std::max<int64_t>(before == 0 ? 0 : static_cast<int64_t>(find_pos(s, before)), 1);
    // A fill's items are skipped unread (a large one would cost a pass over its memory): merges
    // above a run erase only positions above it.
    std::vector<std::pair<int64_t, int64_t>> runs;  // first and last position, ascending
    if (c == d.self)
      for (const auto& f : t.fills)
        if (f.end > f.first)
          runs.emplace_back(static_cast<int64_t>(find_pos(s, f.first)), static_cast<int64_t>(find_pos(s, f.end - 1)));
    for (int64_t i = static_cast<int64_t>(s.size()) - 1; i >= first;) {
      if (!runs.empty() && i <= runs.back().second) {
        i = std::min(i, runs.back().first - 1);
        runs.pop_back();
        continue;
      }
      i -= 1 + static_cast<int64_t>(try_merge_with_lefts(d, s, static_cast<size_t>(i)));
    }
  }
  for (size_t k = t.merge.size(); k-- > 0;) {
    CId id = t.merge[k];
    auto& s = d.store[id.client];
    size_t pos = find_pos(s, id.clock);
    if (pos + 1 < s.size() && try_merge_with_lefts(d, s, pos + 1) > 1) continue;
    if (pos > 0) try_merge_with_lefts(d, s, pos);
  }
}

IdSet to_real(const DocState& d, const IdSet& s) {
  IdSet r;
  for (auto& [c, v] : s.clients()) r.clients()[d.clients[c]] = v;
  return r;
}

}  // namespace

// How many ranges of deleted ids wait before they are merged into the whole delete set.
constexpr size_t kRecentDeletedRanges = 1024;

void commit_txn(DocState& d, TxnState& t, std::vector<uint8_t>* update_out) {
  t.ds.normalize();
  t.gc_added.normalize();
  d.deleted_recent.merge_normalized(t.ds);
  d.deleted_recent.merge_normalized(t.gc_added);
  size_t recent = 0;
  for (const auto& [c, v] : d.deleted_recent.clients()) recent += v.size();
  if (recent > kRecentDeletedRanges) {
    d.deleted.merge_normalized(d.deleted_recent);
    d.deleted_recent = IdSet{};
  }
  // Both hold only structs that were not deleted before this transaction.
  for (const IdSet* added : {&t.ds, &t.gc_added})
    for (const auto& [c, v] : added->clients())
      for (const Range& r : v) d.deleted_count += r.len;
  t.after.resize(d.store.size());
  for (uint32_t c = 0; c < d.store.size(); ++c) t.after[c] = d.state(c);
  // Only the hooks read the changed types' ancestors.
  if (!d.hooks.empty())
    for (Branch* b : t.changed) {
      if (b->item && b->item->deleted()) continue;
      // A type already listed has its ancestors listed too: stopping there keeps deep nesting linear.
      for (Branch* x = b;;) {
        if (!t.changed_parents.insert(x).second || !x->item) break;
        x = x->item->parent;
      }
    }
  for (size_t i = 0; i < d.hooks.size(); ++i) d.hooks[i].fn(d, t);
  // The items of a deleted map may be collected into GC structs, which do merge.
  std::erase_if(t.fills, [](const TxnState::FillRun& f) { return f.parent->item && f.parent->item->deleted(); });
  MergeCandidates& candidates = parallel::per_thread<MergeCandidates>();
  const bool found = d.gc && try_gc(d, t, candidates);
  try_merge(d, t, found ? &candidates : nullptr);
  candidates.release();
  if (update_out) {
    bool moved = false;
    for (uint32_t c = 0; c < t.after.size(); ++c)
      if (t.after[c] != (c < t.before.size() ? t.before[c] : 0)) moved = true;
    update_out->clear();
    if (moved || !t.ds.empty()) {
      Encoder e;
      write_structs_from(d, e, t.before);
      write_delete_set(e, to_real(d, t.ds));
      *update_out = e.take();
    }
  }
}

}  // namespace qx::ydoc::detail

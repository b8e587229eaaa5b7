/*
 * Records finished transactions that changed one scope branch as stack items, which are sets of
 * inserted and deleted id ranges, and reverts them later. The constructor hooks capture() to the
 * document. pop() takes the top item in a write transaction, copies back what the item deleted and
 * deletes what it inserted. That transaction carries the manager's own origin, so capture() sees
 * it too and files the inverse on the other stack, choosing by undoing_ and redoing_. Deleted
 * items named by a stack carry the keep flag, because pop() needs their content. forecast()
 * follows the same steps as pop() but changes nothing.
 */
#include "ydoc/undo.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "ydoc/store.h"

namespace qx::ydoc {

using namespace detail;

namespace {

// Climbs from the item through the items that hold its enclosing branches, so nesting of any depth
// counts. A branch without an item ends the climb.
bool is_parent_of(const Branch* parent, const Item* child) {
  while (child) {
    if (child->parent == parent) return true;
    child = child->parent->item;
  }
  return false;
}

// Flags the item and its ancestors, stopping at the first one already in the wanted state, so a
// repeated call costs one test.
void keep_item(Item* it, bool keep) {
  while (it && it->keep() != keep) {
    if (keep) it->flags |= fKeep;
    else it->flags &= static_cast<uint8_t>(~fKeep);
    it = it->parent ? it->parent->item : nullptr;
  }
}

// Returns the index of a struct that starts at clock, splitting one that straddles it: clock 12 in
// an item covering 10 to 14 leaves 10 to 11 at i and returns i + 1. Slabs and collected structs
// are left whole, so there the result may start earlier.
size_t clean_start_index(DocState& d, TxnState& t, std::vector<Item*>& s, uint32_t clock) {
  size_t i = find_pos(s, clock);
  Item* it = s[i];
  if (it->kind != kSlab && it->id.clock < clock && !it->gc()) {
    s.insert(s.begin() + static_cast<long>(i) + 1, split_item(d, t, it, clock - it->id.clock));
    return i + 1;
  }
  return i;
}

// Calls f on every struct of the ranges, splitting items at the range edges; a slab's entries
// there one by one, as items of their own.
template <class F>
void iterate_deleted(DocState& d, TxnState& t, const IdSet& ids, F&& f) {
  for (auto& [client, ranges] : ids.clients()) {
    const uint32_t* ci = d.find_index(client);
    if (!ci) continue;
    auto& s = d.store[*ci];
    for (const Range& r : ranges) {
      // Ids the document does not hold are passed over, and the end is clamped to the known state
      // for the same reason.
      if (r.len == 0 || s.empty() || r.clock >= d.state(*ci)) continue;
      uint32_t end = std::min(r.clock + r.len, d.state(*ci));
      size_t i = clean_start_index(d, t, s, r.clock);
      Item* st;
      do {
        // The index advances before the tail split below. That split puts the remainder at i with
        // a clock equal to end, which stops the loop. For range 12 to 14 in an item covering 10 to
        // 19, f gets exactly 12 to 14.
        st = s[i++];
        if (st->kind == kSlab) {
          Slab& sl = slab_of(st);
          // Entry numbers are the overlap of range and slab, relative to the slab's first clock:
          // first 100, count 50 and range 120 to 129 give k from 20 to 29. The 64-bit sum keeps
          // the slab's end from wrapping.
          const uint32_t to = std::min<uint64_t>(end, uint64_t{sl.first} + sl.count) - sl.first;
          for (uint32_t k = std::max(r.clock, sl.first) - sl.first; k < to; ++k) f(slab_item(d, sl, k));
          continue;
        }
        if (end < st->id.clock + st->len) clean_start_index(d, t, s, end);
        f(st);
      } while (i < s.size() && s[i]->id.clock < end);
    }
  }
}

// A transaction's sets are keyed by index into d.clients, while stack items use the real client
// ids that iterate_deleted() looks up.
IdSet to_real(const DocState& d, const IdSet& s) {
  IdSet r;
  for (auto& [c, v] : s.clients()) r.clients()[d.clients[c]] = v;
  return r;
}

bool deleted_in_clock(const DocState& d, const IdSet& s, uint32_t client, uint32_t clock) {
  return s.contains(d.clients[client], clock);
}

// Tests the first clock alone, so the answer holds for the whole item only if the item does not
// straddle an edge of the set.
bool deleted_in(const DocState& d, const IdSet& s, const Item* it) {
  return deleted_in_clock(d, s, it->id.client, it->id.clock);
}

// Follows the chain of redone copies to its end, carrying the offset into each item. If id is
// clock 7 in an item starting at 5, and that item was redone at 20, the next lookup is 22.
Item* follow_redone(DocState& d, TxnState& t, CId id) {
  CId next = id;
  uint32_t diff = 0;
  Item* it;
  do {
    if (diff > 0) next = CId{next.client, next.clock + diff};
    it = get_item(d, next);
    diff = next.clock - it->id.clock;
    auto rd = (it->flags & fRedone) ? d.redone.find(it) : d.redone.end();
    next = rd == d.redone.end() ? CId{} : rd->second;
  } while (!next.none() && !it->gc());
  // The last item may begin before the wanted unit, so it is split to make the result start
  // exactly there.
  if (diff > 0) it = clean_start(d, t, CId{it->id.client, it->id.clock + diff});
  return it;
}

// The flag spares a map lookup for items without a copy; redo() sets the flag and the map entry
// together.
CId redone_of(const DocState& d, const Item* it) {
  if (!(it->flags & fRedone)) return CId{};
  auto r = d.redone.find(it);
  return r == d.redone.end() ? CId{} : r->second;
}

// Recreates deleted items for one popped step. The stacks are those left after the pop, so the
// step's own insertions are passed separately.
struct Redo {
  DocState& d;
  TxnState& t;
  const std::unordered_set<const Item*>& items;
  const IdSet& insertions;
  bool ignore_remote_map_changes;
  const std::vector<StackItem>& undo_stack;
  const std::vector<StackItem>& redo_stack;

  bool in_items(const Item* it) const { return items.count(it) != 0; }

  bool deleted_by_stacks(const Item* it) const {
    for (auto* st : {&undo_stack, &redo_stack})
      for (auto& s : *st)
        if (deleted_in(d, s.deletions, it)) return true;
    return false;
  }

  // Returns the item's copy, or null if it cannot be put back. It may recurse into a deleted
  // parent, so an item can be redone before its turn in pop()'s list; the later call then returns
  // the existing copy.
  Item* redo(Item* item) {
    CId rd = redone_of(d, item);
    if (!rd.none()) return clean_start(d, t, rd);
    Item* parent_item = item->parent->item;
    if (parent_item && parent_item->deleted()) {
      // A deleted parent comes back only if this step deleted it too or a copy already exists. The
      // loop after this walks to the newest copy, which becomes the new parent.
      if (redone_of(d, parent_item).none() && (!in_items(parent_item) || !redo(parent_item))) return nullptr;
      while (!redone_of(d, parent_item).none()) parent_item = clean_start(d, t, redone_of(d, parent_item));
    }
    if (parent_item && parent_item->kind != kType) return nullptr;  // its type was collected
    Branch* parent = parent_item ? parent_item->type() : item->parent;
    Item* left = nullptr;
    Item* right = nullptr;
    if (!item->key()) {
      left = item->left;
      // The deleted original serves as right neighbour, so under an unchanged parent the copy
      // lands directly before it.
      right = item;
      // Finds the version of a neighbour that stands under the chosen parent. If the parent was
      // itself recreated, the old neighbours belong to the old one and only their copies qualify;
      // null makes the loops below try the next neighbour out.
      auto trace = [&](Item* x) {
        while (x && x->parent->item != parent_item) {
          CId r = redone_of(d, x);
          x = r.none() ? nullptr : clean_start(d, t, r);
        }
        return x;
      };
      while (left) {
        Item* lt = trace(left);
        if (lt) { left = lt; break; }
        left = left->left;
      }
      while (right) {
        Item* rt = trace(right);
        if (rt) { right = rt; break; }
        right = right->right;
      }
    } else {
      if (item->right && !ignore_remote_map_changes) {
        left = item;
        // Walks the key's chain past values that were redone, inserted by this step or deleted by
        // a step still on a stack. Stopping before the end means some other change set the key
        // later, and that value wins: nothing is redone.
        while (left && left->right &&
               (!redone_of(d, left->right).none() || deleted_in(d, insertions, left->right) || deleted_by_stacks(left->right))) {
          left = left->right;
          while (!redone_of(d, left).none()) left = clean_start(d, t, redone_of(d, left));
        }
        if (left && left->right) return nullptr;
      } else {
        left = entry_item(d, parent, parent->map.find(key_view(item->key())));
      }
      // With a recreated parent, the chain found belongs to the old map, so the new map's current
      // entry is used instead.
      if (left && left->parent != parent) left = entry_item(d, parent, parent->map.find(key_view(item->key())));
    }
    Item* it = d.alloc_item();
    it->id = CId{d.self, d.state(d.self)};
    it->origin = left ? left->last_id() : CId{};
    it->left = left;
    it->right = right;
    it->parent = parent;
    it->set_key(item->key());
    set_right_origin(d, it, right ? right->id : CId{});
    set_content(d, it, copy_content(d, item));
    // Recorded for later steps that name the original: they reach the copy through redone_of().
    d.redone[item] = it->id;
    item->flags |= fRedone;
    keep_item(it, true);
    integrate_item(d, t, it, 0);
    return it;
  }
};

// One unit of a range, read only: an item, or a slab's entry that no item stands for.
struct Unit {
  const Item* item = nullptr;  // null for a slab's entry
  const Slab* slab = nullptr;
  uint32_t entry = 0;
  uint32_t from = 0, to = 0;  // the clocks of the item within the range
  // Requires item to be set; a slab's entry has none.
  bool whole() const { return from == item->id.clock && to == item->id.clock + item->len; }
};

// Calls f on every unit of the ranges without splitting anything; stops at the first false.
template <class F>
bool walk_units(const DocState& d, const IdSet& ids, F&& f) {
  for (auto& [client, ranges] : ids.clients()) {
    const uint32_t* ci = d.find_index(client);
    if (!ci) continue;
    const auto& s = d.store[*ci];
    for (const Range& r : ranges) {
      if (r.len == 0 || s.empty() || r.clock >= d.state(*ci)) continue;
      const uint32_t end = std::min(r.clock + r.len, d.state(*ci));
      for (size_t i = find_pos(s, r.clock); i != SIZE_MAX && i < s.size() && s[i]->id.clock < end; ++i) {
        const Item* st = s[i];
        if (st->kind != kSlab) {
          // Clamped to the range where iterate_deleted() would split: an item covering 10 to 19
          // under range 12 to 14 gives from 12, to 15.
          if (!f(Unit{st, nullptr, 0, std::max(st->id.clock, r.clock), std::min(st->id.clock + st->len, end)})) return false;
          continue;
        }
        const Slab& sl = slab_of(st);
        const uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(end, uint64_t{sl.first} + sl.count) - sl.first);
        for (uint32_t k = std::max(r.clock, sl.first) - sl.first; k < to; ++k)
          if (sl.made.get(k)) {
            const Item* it = sl.items.at(k);
            if (!f(Unit{it, nullptr, 0, it->id.clock, it->id.clock + it->len})) return false;
          } else if (!f(Unit{nullptr, &sl, k})) {
            return false;
          }
      }
    }
  }
  return true;
}

// Unlike is_parent_of(), this starts from a branch and also accepts the scope itself.
bool branch_within(const Branch* scope, const Branch* b) {
  for (; b; b = b->item ? b->item->parent : nullptr)
    if (b == scope) return true;
  return false;
}

// The keys from `scope` down to `key` of map `b`, every map on the way live; none otherwise.
std::optional<std::vector<std::string>> path_below(const Branch* scope, const Branch* b, std::string_view key) {
  std::vector<std::string> path{std::string(key)};
  // Keys are gathered from the inside out, as c, b, a, and reversed at the end to a, b, c.
  while (b != scope) {
    const Item* holder = b ? b->item : nullptr;
    if (!holder || holder->deleted() || !holder->key() || b->type != TypeRef::Map) return std::nullopt;
    path.emplace_back(key_view(holder->key()));
    b = holder->parent;
  }
  if (scope->type != TypeRef::Map) return std::nullopt;
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace

std::vector<StackItem> clone_stack(const std::vector<StackItem>& stack) { return stack; }

UndoManager::UndoManager(Doc& doc, Branch* scope, UndoOptions options, std::vector<StackItem> undo_stack,
                         std::vector<StackItem> redo_stack)
    : doc_(doc), scope_(scope), opts_(std::move(options)), undo_(std::move(undo_stack)), redo_(std::move(redo_stack)) {
  // Without its own origin in the list, capture() would ignore the transactions of pop() and a
  // undo could not be redone.
  opts_.tracked_origins.push_back(origin());
  std::unique_lock lock(doc_.lock_);
  DocState& d = *doc_.s_;
  hook_ = d.next_hook++;
  // The hook holds this, so it has to be removed before the manager is destroyed; the destructor
  // does so through detach().
  d.hooks.push_back({hook_, [this](DocState& s, TxnState& t) { capture(s, t); }});
}

UndoManager::~UndoManager() { detach(); }

void UndoManager::detach() {
  // A zero token means already detached, which makes a second call, such as the destructor's, do
  // nothing.
  if (hook_ == 0) return;
  std::unique_lock lock(doc_.lock_);
  auto& h = doc_.s_->hooks;
  h.erase(std::remove_if(h.begin(), h.end(), [&](const AfterTxnHook& x) { return x.token == hook_; }), h.end());
  hook_ = 0;
}

uint64_t UndoManager::now() const {
  if (opts_.clock) return opts_.clock();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void UndoManager::capture(DocState& d, TxnState& t) {
  if (!t.changed_parents.count(scope_)) return;
  if (std::find(opts_.tracked_origins.begin(), opts_.tracked_origins.end(), t.origin) == opts_.tracked_origins.end()) return;
  bool undoing = undoing_, redoing = redoing_;
  auto& stack = undoing ? redo_ : undo_;
  if (undoing) {
    // Edits made after an undo start a step of their own instead of merging into an older one.
    stop_capturing();
  } else if (!redoing) {
    // A fresh edit makes the redo steps obsolete. Their items lose the keep flag first, since the
    // ranges needed to find them go with the stack.
    for (auto& item : redo_)
      iterate_deleted(d, t, item.deletions, [&](Item* it) {
        if (!it->gc() && is_parent_of(scope_, it)) keep_item(it, false);
      });
    redo_.clear();
  }
  IdSet insertions;
  for (uint32_t c = 0; c < t.after.size(); ++c) {
    // A client unknown before the transaction starts from 0. States of 10 before and 14 after give
    // the range at 10 with length 4. This covers insertions outside the scope too; pop() filters
    // them.
    uint32_t from = c < t.before.size() ? t.before[c] : 0;
    if (t.after[c] > from) insertions.add(d.clients[c], from, t.after[c] - from);
  }
  IdSet deletions = to_real(d, t.ds);
  uint64_t at = now();
  // The window slides with each captured edit: with a timeout of 500, edits at 1000, 1400 and 1800
  // share one step. A clock that runs backwards wraps the unsigned difference to a huge value and
  // so starts a new step.
  if (last_change_ > 0 && at - last_change_ < opts_.capture_timeout_ms && !stack.empty() && !undoing && !redoing) {
    stack.back().deletions.merge(deletions);
    stack.back().insertions.merge(insertions);
  } else {
    insertions.normalize();
    stack.push_back(StackItem{std::move(insertions), std::move(deletions), Any()});
  }
  if (!undoing && !redoing) last_change_ = at;
  // The set is converted again because deletions may have been moved into the stack.
  iterate_deleted(d, t, to_real(d, t.ds), [&](Item* it) {
    if (!it->gc() && is_parent_of(scope_, it)) keep_item(it, true);
  });
}

bool UndoManager::pop(bool undo) {
  auto& stack = undo ? undo_ : redo_;
  WriteTxn w = doc_.write(origin());
  DocState& d = *doc_.s_;
  TxnState& t = *w.t_;
  bool applied = false;
  // Steps that turn out to change nothing are dropped, and the next one is tried within the same
  // transaction.
  while (!stack.empty() && !applied) {
    StackItem item = std::move(stack.back());
    stack.pop_back();
    std::vector<Item*> to_redo;
    std::unordered_set<const Item*> listed;  // to_redo's items, for the membership test
    std::vector<Item*> to_delete;
    iterate_deleted(d, t, item.insertions, [&](Item* st) {
      if (st->gc()) return;
      // An inserted item may have been deleted and redone since, in which case its latest copy is
      // the one to remove.
      if (!redone_of(d, st).none()) st = follow_redone(d, t, st->id);
      if (!st->deleted() && is_parent_of(scope_, st)) to_delete.push_back(st);
    });
    iterate_deleted(d, t, item.deletions, [&](Item* st) {
      // Items the step both inserted and deleted are left out, as they existed neither before nor
      // after it.
      if (!st->gc() && is_parent_of(scope_, st) && !deleted_in(d, item.insertions, st) && listed.insert(st).second)
        to_redo.push_back(st);
    });
    bool changed = false;
    Redo r{d, t, listed, item.insertions, opts_.ignore_remote_map_changes, undo_, redo_};
    // The call stands before the || so that it runs for every item, even once changed is true.
    for (Item* st : to_redo) changed = r.redo(st) != nullptr || changed;
    for (size_t i = to_delete.size(); i-- > 0;) {
      item_delete(d, t, to_delete[i]);
      changed = true;
    }
    applied = changed;
  }
  // The caller's undoing_ or redoing_ must still be set here, as capture() reads it to choose the
  // stack.
  w.commit();
  return applied;
}

std::optional<std::vector<UndoEntryWrite>> UndoManager::forecast(const Txn& txn, MapRef scope_ref, const StackItem& item) {
  const DocState& d = txn.state();
  const Branch* scope = scope_ref.branch();
  std::vector<UndoEntryWrite> out;
  // What pop() deletes: the live items the step inserted (or their redone copies); any of them
  // makes the item apply.
  const bool inserted = walk_units(d, item.insertions, [&](const Unit& u) {
    if (!u.item) return !branch_within(scope, u.slab->parent);
    const Item* st = u.item;
    if (st->gc() || !is_parent_of(scope, st)) return true;
    // pop() would split such an item and delete part of it, which an entry write cannot express.
    if (!u.whole()) return false;
    const Item* at = st;
    for (CId next = redone_of(d, st); !next.none() && !at->gc(); next = redone_of(d, at)) {
      at = find_struct(d, next);
      // Each copy must start exactly at the linked clock; otherwise follow_redone() would have to
      // split it.
      if (!at || at->kind == kSlab || at->id.clock != next.clock) return false;
    }
    if (at->deleted() || !is_parent_of(scope, at)) return true;
    if (at->kind != kAny || at->len != 1 || !at->key()) return false;
    auto path = path_below(scope, at->parent, key_view(at->key()));
    if (!path) return false;
    out.push_back(UndoEntryWrite{std::move(*path), std::nullopt});
    return true;
  });
  if (!inserted) return std::nullopt;
  // What it puts back: copies of the values the step deleted, each under the map it stood in.
  // One with nothing to its right in its key's chain, or already redone, makes the item apply.
  bool applies = !out.empty();
  SlabLender lend;
  const bool deleted = walk_units(d, item.deletions, [&](const Unit& u) {
    if (!u.item) {
      const Slab& sl = *u.slab;
      if (sl.gone.get(u.entry) || !branch_within(scope, sl.parent) ||
          deleted_in_clock(d, item.insertions, sl.client, sl.first + u.entry))
        return true;
      auto path = path_below(scope, sl.parent, lend.key(sl, u.entry));
      if (!path) return false;
      out.push_back(UndoEntryWrite{std::move(*path), lend.value(sl, u.entry)});
      return true;
    }
    // Of values merged into one item only one, split off as pop() splits it.
    const Item* st = u.item;
    if (st->gc() || !is_parent_of(scope, st) || deleted_in_clock(d, item.insertions, st->id.client, u.from)) return true;
    if (u.to != u.from + 1 || st->kind != kAny || !st->key()) return false;
    auto path = path_below(scope, st->parent, key_view(st->key()));
    if (!path) return false;
    // The offset picks one value out of a merged item: clock 11 in an item starting at 10 is value
    // 1.
    out.push_back(UndoEntryWrite{std::move(*path), item_value(st, u.from - st->id.clock)});
    // Certain to apply in two cases: a last value with no right neighbour skips redo()'s conflict
    // walk, and an already redone one returns its copy at once. A value before the item's end
    // gains a right neighbour when split, so it does not count.
    applies = applies || (u.to == st->id.clock + st->len && !st->right) || !redone_of(d, st).none();
    return true;
  });
  if (!deleted || !applies) return std::nullopt;
  return out;
}

bool UndoManager::undo() {
  undoing_ = true;
  bool r = pop(true);
  undoing_ = false;
  return r;
}

bool UndoManager::redo() {
  // While this is set, capture() pushes the inverse to undo_ and leaves the remaining redo steps
  // in place.
  redoing_ = true;
  bool r = pop(false);
  redoing_ = false;
  return r;
}

// Releases the keep flags while the ranges still exist, then empties the stacks. A write
// transaction is needed because iterate_deleted() may split items.
void UndoManager::clear() {
  WriteTxn w = doc_.write(origin());
  DocState& d = *doc_.s_;
  for (auto* st : {&undo_, &redo_})
    for (auto& item : *st)
      iterate_deleted(d, *w.t_, item.deletions, [&](Item* it) {
        if (!it->gc() && is_parent_of(scope_, it)) keep_item(it, false);
      });
  undo_.clear();
  redo_.clear();
}

}  // namespace qx::ydoc

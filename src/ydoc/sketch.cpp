// A write transaction's update worked out without the transaction. A set of key k in map m
// becomes one item right after the key's current item (its origin that item's last id), or,
// for a key the map never held, one item naming its parent and key; the current item, when
// live, joins the delete set. Nothing merges or splits: a new item's left is the key's item,
// which the set deletes, and different keys never merge.
#include <algorithm>
#include <map>

#include "ydoc/sketch.h"
#include "ydoc/packed.h"
#include "ydoc/store.h"

namespace qx::ydoc {

using namespace detail;

struct UpdateSketch::State {
  struct Planned {
    bool removed = false;
    Any value;
  };
  // (map, key) -> what it will hold
  std::map<std::pair<const Branch*, std::string>, Planned, std::less<>> planned;
  std::vector<Block> blocks;
  IdSet deleted;  // real client ids
};

namespace {
// The ids of the entry's item, or of the slab's entry no item stands for.
void add_entry(const DocState& d, const Branch* b, EntryRef e, IdSet& to) {
  if (e.item) {
    to.add(d.clients[e.item->id.client], e.item->id.clock, e.item->len);
    return;
  }
  const CId id = entry_id(b, e);
  to.add(d.clients[id.client], id.clock, 1);
}
}  // namespace

UpdateSketch::UpdateSketch(const Txn& t) : t_(t), s_(std::make_unique<State>()) {}
UpdateSketch::~UpdateSketch() = default;

std::optional<Value> UpdateSketch::get(const MapRef& map, std::string_view key) const {
  auto p = s_->planned.find(std::pair<const Branch*, std::string>(map.b_, std::string(key)));
  if (p != s_->planned.end()) {
    if (p->second.removed) return std::nullopt;
    return Value(p->second.value);
  }
  return map.get(t_, key);
}

bool UpdateSketch::holds(const MapRef& map, std::string_view key, const Any& value) const {
  auto p = s_->planned.find(std::pair<const Branch*, std::string>(map.b_, std::string(key)));
  if (p != s_->planned.end()) return !p->second.removed && p->second.value == value;
  return map.holds(t_, key, value);
}

Result<void, Error> UpdateSketch::set(const MapRef& map, std::string_view key, Any value) {
  const DocState& d = t_.state();
  std::pair<const Branch*, std::string> at(map.b_, std::string(key));
  if (s_->planned.contains(at)) return Err{Error::of(ErrorKind::KeyWrittenTwice)};
  const Branch* b = map.b_;
  if (b->item && b->item->deleted()) return Err{Error::of(ErrorKind::MapDeleted)};
  const uint64_t client = d.client_id;
  const uint32_t self = d.find_index(client) ? *d.find_index(client) : kNoClient;
  const uint32_t clock = (self == kNoClient ? 0 : d.state(self)) + static_cast<uint32_t>(s_->blocks.size());

  Block block;
  block.kind = Block::Kind::Item;
  block.id = Id{client, clock};
  block.len = 1;
  if (const EntryRef left = b->map.find(key)) {
    const CId last = entry_id(b, left);
    block.origin = Id{d.clients[last.client], last.clock};
    if (!entry_deleted(b, left)) add_entry(d, b, left, s_->deleted);
  } else if (b->item) {
    block.parent = Id{d.clients[b->item->id.client], b->item->id.clock};
  } else {
    block.parent = b->root_name;
  }
  block.parent_sub = std::string(key);
  if (value.kind() == Any::Kind::Bytes) block.content = ContentBinary{value.as_bytes()};
  else block.content = ContentAny{{value}};
  s_->blocks.push_back(std::move(block));
  s_->planned.emplace(std::move(at), State::Planned{false, std::move(value)});
  return {};
}

Result<bool, Error> UpdateSketch::remove(const MapRef& map, std::string_view key) {
  const DocState& d = t_.state();
  std::pair<const Branch*, std::string> at(map.b_, std::string(key));
  if (auto p = s_->planned.find(at); p != s_->planned.end()) {
    if (p->second.removed) return false;
    return Err{Error::of(ErrorKind::KeyWrittenTwice)};
  }
  const EntryRef it = map.b_->map.find(key);
  if (!it || entry_deleted(map.b_, it)) return false;
  add_entry(d, map.b_, it, s_->deleted);
  s_->planned.emplace(std::move(at), State::Planned{true, Any()});
  return true;
}

bool UpdateSketch::empty() const { return s_->planned.empty(); }

size_t UpdateSketch::items() const { return s_->blocks.size(); }

std::vector<uint8_t> UpdateSketch::encode(bool whole_delete_set) const {
  Update u;
  if (whole_delete_set) u.ds = store_delete_set(t_.state());
  IdSet added = s_->deleted;
  added.normalize();
  u.ds.merge_normalized(added);
  if (!s_->blocks.empty()) u.clients[s_->blocks.front().id.client] = s_->blocks;
  return encode_update(u);
}

}  // namespace qx::ydoc

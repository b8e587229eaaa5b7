#include <map>
#include <unordered_map>

#include "ydoc/doc.h"
#include "ydoc/store.h"

namespace qx::ydoc {

namespace {

using detail::Branch;
using detail::CId;
using detail::DocState;
using detail::Item;

uint32_t doc_state(const DocState& d, uint64_t client) {
  const uint32_t* i = d.find_index(client);
  return i ? d.state(*i) : 0;
}

// The document's item holding `id`, when it is a map entry the key's chain ends with.
Item* last_entry_item(DocState& d, const Id& id) {
  const uint32_t* i = d.find_index(id.client);
  if (!i || id.clock >= d.state(*i)) return nullptr;
  Item* it = detail::get_item(d, CId{*i, id.clock});
  if (!it || it->gc() || !(it->links & detail::lKey) || it->last_id() != CId{*i, id.clock}) return nullptr;
  Branch* p = it->parent;
  if (!p || p->type != TypeRef::Map || !p->typed || (p->item && p->item->deleted())) return nullptr;
  if (p->map.find(detail::key_view(it->key())) != it || it->right) return nullptr;
  return it;
}

bool single_value(const Block& b) {
  const auto* any = std::get_if<ContentAny>(&b.content);
  return b.kind == Block::Kind::Item && b.len == 1 && any && any->values.size() == 1 && !b.right_origin;
}

}  // namespace

std::optional<EntryForecast> forecast_entry_writes(const Txn& txn, const Update& u) {
  DocState& d = txn.state();
  if (d.pending || !d.pending_ds.empty()) return std::nullopt;

  struct Entry {
    Branch* parent;
    std::string key;
    Id last;  // the item the chain ends with
    std::optional<Any> value;
  };
  std::vector<Entry> entries;
  std::map<std::pair<Branch*, std::string>, size_t, std::less<>> by_key;
  auto hash = [](const Id& id) { return std::hash<uint64_t>()(id.client * 0x9e3779b97f4a7c15ull ^ id.clock); };
  std::unordered_map<Id, size_t, decltype(hash)> fresh(16, hash);  // new item -> its entry
  std::map<uint64_t, std::pair<uint32_t, uint32_t>> span;  // client -> clocks [held, new state)

  auto entry_of = [&](Branch* parent, std::string_view key, const Id& last) -> size_t {
    entries.push_back(Entry{parent, std::string(key), last, std::nullopt});
    by_key.emplace(std::pair<Branch*, std::string>(parent, key), entries.size() - 1);
    return entries.size() - 1;
  };
  auto touched = [&](Branch* parent, std::string_view key) { return by_key.find(std::pair(parent, std::string(key))); };

  EntryForecast out;
  for (const auto& [client, list] : u.clients) {
    uint32_t clock = doc_state(d, client);
    if (clock == 0) ++out.new_clients;
    span[client] = {clock, clock};
    for (const Block& b : list) {
      if (!single_value(b) || b.id.clock != clock) return std::nullopt;
      size_t e;
      if (b.origin) {
        if (auto f = fresh.find(*b.origin); f != fresh.end()) {
          e = f->second;
          if (!(entries[e].last == *b.origin)) return std::nullopt;
        } else {
          Item* it = last_entry_item(d, *b.origin);
          if (!it) return std::nullopt;
          const std::string_view key = detail::key_view(it->key());
          if (touched(it->parent, key) != by_key.end()) return std::nullopt;
          e = entry_of(it->parent, key, *b.origin);
        }
      } else {
        const Id* pid = std::get_if<Id>(&b.parent);
        if (!pid || !b.parent_sub || pid->clock >= doc_state(d, pid->client)) return std::nullopt;
        Item* p = detail::get_item(d, CId{*d.find_index(pid->client), pid->clock});
        if (!p || p->deleted() || p->kind != detail::kType || p->id.clock != pid->clock) return std::nullopt;
        Branch* parent = p->type();
        if (parent->type != TypeRef::Map || !parent->typed) return std::nullopt;
        if (parent->map.find(*b.parent_sub) || touched(parent, *b.parent_sub) != by_key.end()) return std::nullopt;
        e = entry_of(parent, *b.parent_sub, b.id);
      }
      entries[e].last = b.id;
      entries[e].value = std::get<ContentAny>(b.content).values[0];
      fresh.emplace(b.id, e);
      ++clock;
      ++out.new_items;
    }
    span[client].second = clock;
  }

  for (const auto& [client, ranges] : u.ds.clients()) {
    const uint32_t held = doc_state(d, client);
    auto s = span.find(client);
    const uint32_t known = s == span.end() ? held : s->second.second;
    for (const Range& r : ranges) {
      const uint64_t end = uint64_t{r.clock} + r.len;
      if (end > known) return std::nullopt;
      if (r.clock < held) {
        const auto& store = d.store[*d.find_index(client)];
        for (size_t pos = detail::find_pos(store, r.clock); pos < store.size() && store[pos]->id.clock < std::min<uint64_t>(end, held); ++pos) {
          Item* it = store[pos];
          if (it->deleted()) continue;
          if (it->len != 1 || !(it->links & detail::lKey)) return std::nullopt;
          const Id id{client, it->id.clock};
          if (last_entry_item(d, id) != it) return std::nullopt;
          const std::string_view key = detail::key_view(it->key());
          // Its value goes, unless a new item follows it: the key then holds what that gives.
          if (touched(it->parent, key) == by_key.end()) entry_of(it->parent, key, id);
        }
      }
      for (uint64_t c = std::max<uint64_t>(r.clock, held); c < end; ++c) {
        const Id id{client, static_cast<uint32_t>(c)};
        const size_t e = fresh.at(id);
        if (entries[e].last == id) entries[e].value.reset();
      }
    }
  }

  out.writes.reserve(entries.size());
  for (Entry& e : entries) out.writes.push_back(EntryWrite{MapRef(e.parent), std::move(e.key), std::move(e.value)});
  return out;
}

}  // namespace qx::ydoc

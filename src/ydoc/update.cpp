/*
 * Turns updates, state vectors and delete sets into bytes and back, and does the clock-range
 * arithmetic behind them. Decoding pulls fields from a Decoder that remembers failure, so loops
 * test ok() and a last check decides the result. Encoding writes the same fields in the same order
 * through an Encoder, so the two sides must change together. A group of structs carries one start
 * clock, and later ids follow from adding up block lengths. Range sets may be filled in any order,
 * but must be normalized before lookups or merge_normalized.
 */
#include "ydoc/update.h"

#include <algorithm>

#include "ydoc/encoding.h"

namespace qx::ydoc {

// Joins the new range to the last one only when it starts exactly where that one ends, so (0,3)
// then (3,2) is held as (0,5). Anything overlapping or out of order is appended as it is, and the
// set then needs normalize().
void IdSet::add(uint64_t client, uint32_t clock, uint32_t len) {
  // Returning before the map access keeps an empty add from creating an entry for the client.
  if (len == 0) return;
  auto& v = clients_[client];
  if (!v.empty() && v.back().clock + v.back().len == clock) v.back().len += len;
  else v.push_back({clock, len});
}

// Appends the other set's ranges unsorted and leaves the order to normalize(), so neither side has
// to be normalized beforehand.
void IdSet::merge(const IdSet& other) {
  for (auto& [c, rs] : other.clients_) {
    auto& v = clients_[c];
    v.insert(v.end(), rs.begin(), rs.end());
  }
  normalize();
}

// Chooses per client between appending, inserting a few ranges into a long list, and a two-way
// merge. All three rely on both lists being sorted and coalesced; unsorted input would give a
// wrong set without any error.
void IdSet::merge_normalized(const IdSet& other) {
  // Expects r to start no earlier than the last range in out. Ranges that overlap or just touch
  // are joined, with max keeping the longer end when r lies inside the last range. Ends are summed
  // in 64 bits, as a 32-bit sum could wrap.
  auto coalesce_into = [](std::vector<Range>& out, Range r) {
    if (!out.empty() && uint64_t{out.back().clock} + out.back().len >= r.clock) {
      const uint64_t end = std::max<uint64_t>(uint64_t{out.back().clock} + out.back().len, uint64_t{r.clock} + r.len);
      out.back().len = static_cast<uint32_t>(end - out.back().clock);
    } else {
      out.push_back(r);
    }
  };
  for (auto& [c, add] : other.clients_) {
    if (add.empty()) continue;
    auto& v = clients_[c];
    // Every new range starts at or after the last held one, so nothing earlier in v can be
    // affected and appending is enough.
    if (v.empty() || add.front().clock >= v.back().clock) {
      for (const Range& r : add) coalesce_into(v, r);
      continue;
    }
    // A few ranges go in where they belong; more are merged in one pass, since each insertion
    // moves every range after it.
    if (add.size() <= 4 && add.size() * 32 < v.size()) {
      for (const Range& r : add) {
        // The range before the insertion point is the only earlier one that can reach r. Adding
        // (2,3) to (0,2),(5,2),(9,1) gives i = 1; the range before ends at 2, so it grows to
        // (0,5), and the loop below then absorbs (5,2), leaving (0,7),(9,1).
        auto at = std::upper_bound(v.begin(), v.end(), r.clock, [](uint32_t k, const Range& x) { return k < x.clock; });
        size_t i = static_cast<size_t>(at - v.begin());
        if (i > 0 && uint64_t{v[i - 1].clock} + v[i - 1].len >= r.clock) {
          --i;
          const uint64_t end = std::max<uint64_t>(uint64_t{v[i].clock} + v[i].len, uint64_t{r.clock} + r.len);
          v[i].len = static_cast<uint32_t>(end - v[i].clock);
        } else {
          v.insert(v.begin() + static_cast<long>(i), r);
        }
        // The grown range may now reach the ones after it.
        size_t j = i + 1;
        uint64_t end = uint64_t{v[i].clock} + v[i].len;
        while (j < v.size() && v[j].clock <= end) {
          end = std::max<uint64_t>(end, uint64_t{v[j].clock} + v[j].len);
          ++j;
        }
        v[i].len = static_cast<uint32_t>(end - v[i].clock);
        // If nothing was absorbed, j is still i + 1 and the erased span is empty.
        v.erase(v.begin() + static_cast<long>(i + 1), v.begin() + static_cast<long>(j));
      }
      continue;
    }
    std::vector<Range> out;
    out.reserve(v.size() + add.size());
    size_t a = 0, b = 0;
    while (a < v.size() || b < add.size()) {
      // Takes the range with the lower start, which gives coalesce_into the ascending order it
      // expects. The end tests come first so that an exhausted list is not read.
      const bool take_v = b == add.size() || (a < v.size() && v[a].clock <= add[b].clock);
      coalesce_into(out, take_v ? v[a++] : add[b++]);
    }
    v = std::move(out);
  }
}

// After sorting by start, compacts in place: j is the last range kept, and a later one either
// extends it or moves to j + 1. For example (5,2),(0,3),(3,2) becomes (0,7).
void IdSet::normalize() {
  for (auto it = clients_.begin(); it != clients_.end();) {
    auto& v = it->second;
    std::sort(v.begin(), v.end(), [](const Range& a, const Range& b) { return a.clock < b.clock; });
    size_t j = 0;
    for (size_t i = 1; i < v.size(); ++i) {
      Range& l = v[j];
      const Range& r = v[i];
      if (uint64_t{l.clock} + l.len >= r.clock) {
        uint64_t end = std::max<uint64_t>(uint64_t{l.clock} + l.len, uint64_t{r.clock} + r.len);
        l.len = static_cast<uint32_t>(end - l.clock);
      } else {
        v[++j] = r;
      }
    }
    // An empty list is left out because resize(1) would invent a (0,0) range. Erasing such clients
    // also lets sets with the same ids compare equal.
    if (!v.empty()) v.resize(j + 1);
    if (v.empty()) it = clients_.erase(it);
    else ++it;
  }
}

// Binary search for the last range starting at or before clock, then a test against its end. With
// (0,3),(10,2), clock 11 is found since 11 < 12, while 5 falls to (0,3) and fails.
bool IdSet::contains(uint64_t client, uint32_t clock) const {
  auto it = clients_.find(client);
  if (it == clients_.end()) return false;
  auto& v = it->second;
  auto r = std::upper_bound(v.begin(), v.end(), clock, [](uint32_t c, const Range& x) { return c < x.clock; });
  if (r == v.begin()) return false;
  --r;
  return clock < uint64_t{r->clock} + r->len;
}

// A client may be present with no ranges, for instance through the mutable clients(), so the map's
// own emptiness is not enough.
bool IdSet::empty() const {
  for (auto& [c, v] : clients_)
    if (!v.empty()) return false;
  return true;
}

// Ties the wire number to the order of alternatives in Content. Reordering them would change the
// encoding and break the switches on index() in this file.
uint8_t content_ref(const Content& c) { return static_cast<uint8_t>(c.index() + 1); }

// Length in clock units, which decides how far ids advance. Strings count UTF-16 units, so a
// character outside the basic plane takes two; the kinds in the default case take one clock each.
uint32_t content_length(const Content& c) {
  switch (c.index()) {
    case 0: return std::get<ContentDeleted>(c).len;
    case 1: return static_cast<uint32_t>(std::get<ContentJson>(c).texts.size());
    case 3: return static_cast<uint32_t>(std::get<ContentString>(c).str.size());
    case 7: return static_cast<uint32_t>(std::get<ContentAny>(c).values.size());
    default: return 1;
  }
}

// False for deleted content and format marks, which still use up clocks.
bool content_countable(const Content& c) { return c.index() != 0 && c.index() != 5; }

// Writes the content from unit offset on. Only deleted, JSON, string and Any content can be cut;
// the other kinds are one unit long and ignore offset. It must not exceed the content's length, or
// the count subtractions would wrap.
void write_content(Encoder& e, const Content& c, uint32_t offset) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ContentDeleted>) {
          e.var_uint(x.len - offset);
        } else if constexpr (std::is_same_v<T, ContentJson>) {
          e.var_uint(x.texts.size() - offset);
          for (size_t i = offset; i < x.texts.size(); ++i) e.var_string(x.texts[i]);
        } else if constexpr (std::is_same_v<T, ContentBinary>) {
          e.var_bytes(x.bytes.data(), x.bytes.size());
        } else if constexpr (std::is_same_v<T, ContentString>) {
          e.var_string(utf16_to_utf8(std::u16string_view(x.str).substr(offset)));
        } else if constexpr (std::is_same_v<T, ContentEmbed>) {
          e.var_string(x.json);
        } else if constexpr (std::is_same_v<T, ContentFormat>) {
          e.var_string(x.key);
          e.var_string(x.json);
        } else if constexpr (std::is_same_v<T, ContentType>) {
          e.var_uint(static_cast<uint8_t>(x.type));
          if (x.type == TypeRef::XmlElement || x.type == TypeRef::XmlHook) e.var_string(x.name);
        } else if constexpr (std::is_same_v<T, ContentAny>) {
          e.var_uint(x.values.size() - offset);
          for (size_t i = offset; i < x.values.size(); ++i) e.any(x.values[i]);
        } else if constexpr (std::is_same_v<T, ContentDoc>) {
          e.var_string(x.guid);
          e.any(x.opts);
        }
      },
      c);
}

namespace {

// Counterpart of write_content at offset 0. On false the error is in d, and out may hold a partly
// read value.
bool read_content(Decoder& d, uint8_t ref, Content& out) {
  switch (ref) {
    case 1: {
      uint64_t n = d.var_uint();
      if (n > UINT32_MAX) { d.fail(ErrorKind::ClockOutOfRange); return false; }
      out = ContentDeleted{static_cast<uint32_t>(n)};
      break;
    }
    case 2: {
      uint64_t n = d.var_uint();
      // An entry takes at least one byte, so a count above the bytes left cannot be met. Checking
      // it first also bounds the reserve below.
      if (n > d.remaining()) { d.fail(ErrorKind::UpdateTruncated); return false; }
      ContentJson j;
      j.texts.reserve(n);
      for (uint64_t i = 0; i < n && d.ok(); ++i) j.texts.push_back(d.var_string());
      out = std::move(j);
      break;
    }
    case 3: out = ContentBinary{d.var_bytes()}; break;
    case 4: out = ContentString{utf8_to_utf16(d.var_string())}; break;
    case 5: out = ContentEmbed{d.var_string()}; break;
    case 6: {
      std::string k = d.var_string();
      out = ContentFormat{std::move(k), d.var_string()};
      break;
    }
    case 7: {
      uint64_t t = d.var_uint();
      if (t > 6) { d.fail(ErrorKind::UnknownTypeRef); return false; }
      ContentType ct{static_cast<TypeRef>(t), {}};
      if (ct.type == TypeRef::XmlElement || ct.type == TypeRef::XmlHook) ct.name = d.var_string();
      out = std::move(ct);
      break;
    }
    case 8: {
      uint64_t n = d.var_uint();
      if (n > d.remaining()) { d.fail(ErrorKind::UpdateTruncated); return false; }
      ContentAny a;
      a.values.reserve(n);
      for (uint64_t i = 0; i < n && d.ok(); ++i) a.values.push_back(d.any());
      out = std::move(a);
      break;
    }
    case 9: {
      std::string g = d.var_string();
      out = ContentDoc{std::move(g), d.any()};
      break;
    }
    default: d.fail(ErrorKind::UnknownContentRef); return false;
  }
  return d.ok();
}

// Gives nothing only for a clock beyond 32 bits. Other read failures show in d.ok(), which the
// caller has to check.
std::optional<Id> read_id(Decoder& d) {
  uint64_t c = d.var_uint();
  uint64_t k = d.var_uint();
  if (k > UINT32_MAX) { d.fail(ErrorKind::ClockOutOfRange); return std::nullopt; }
  return Id{c, static_cast<uint32_t>(k)};
}

void write_block(Encoder& e, const Block& b) {
  if (b.kind == Block::Kind::Gc) { e.u8(0); e.var_uint(b.len); return; }
  if (b.kind == Block::Kind::Skip) { e.u8(10); e.var_uint(b.len); return; }
  // The low five bits hold the content ref and the top three flag the optional fields: a string
  // with both origins gets 4 | 0x80 | 0x40 = 0xC4. Refs run from 1 to 9, so an item cannot be
  // mistaken for the 0 and 10 used above.
  uint8_t info = content_ref(b.content) | (b.origin ? 0x80 : 0) | (b.right_origin ? 0x40 : 0) | (b.parent_sub ? 0x20 : 0);
  e.u8(info);
  if (b.origin) { e.var_uint(b.origin->client); e.var_uint(b.origin->clock); }
  if (b.right_origin) { e.var_uint(b.right_origin->client); e.var_uint(b.right_origin->clock); }
  // The parent and its key are written only without origins, though the 0x20 flag is set either
  // way. The reader follows the same condition.
  if (!b.origin && !b.right_origin) {
    if (auto* name = std::get_if<std::string>(&b.parent)) {
      e.var_uint(1);
      e.var_string(*name);
    } else if (auto* id = std::get_if<Id>(&b.parent)) {
      e.var_uint(0);
      e.var_uint(id->client);
      e.var_uint(id->clock);
    } else {
      e.var_uint(1);
      e.var_string("");
    }
    if (b.parent_sub) e.var_string(*b.parent_sub);
  }
  write_content(e, b.content, 0);
}

}  // namespace

void write_delete_set(Encoder& e, const DeleteSet& ds) {
  size_t n = 0;
  // Clients without ranges are skipped below, so they must not be counted here or the reader would
  // expect more groups.
  for (auto& [c, v] : ds.clients()) n += v.empty() ? 0 : 1;
  e.var_uint(n);
  for (auto it = ds.clients().rbegin(); it != ds.clients().rend(); ++it) {
    if (it->second.empty()) continue;
    e.var_uint(it->first);
    e.var_uint(it->second.size());
    for (auto& r : it->second) { e.var_uint(r.clock); e.var_uint(r.len); }
  }
}

namespace {
// One byte per started group of seven bits: 127 takes 1, 128 takes 2 and 16384 takes 3.
uint64_t var_uint_length(uint64_t v) {
  uint64_t n = 1;
  while (v > 0x7f) {
    v >>= 7;
    ++n;
  }
  return n;
}
}  // namespace

// Must follow write_delete_set field by field. One client 5 with the range (0,300) gives 1 for the
// client count, 1 for the client, 1 for the range count, 1 for the clock and 2 for the length, 6
// in all.
uint64_t delete_set_length(const DeleteSet& ds) {
  uint64_t clients = 0, n = 0;
  for (const auto& [client, ranges] : ds.clients()) {
    if (ranges.empty()) continue;
    ++clients;
    n += var_uint_length(client) + var_uint_length(ranges.size());
    for (const Range& r : ranges) n += var_uint_length(r.clock) + var_uint_length(r.len);
  }
  return n + var_uint_length(clients);
}

// Adds ranges in the order read and does not normalize. After a failure ds keeps what was added
// before it.
void read_delete_set(Decoder& d, DeleteSet& ds) {
  uint64_t n = d.var_uint();
  if (n > d.remaining()) { d.fail(ErrorKind::UpdateTruncated); return; }
  for (uint64_t i = 0; i < n && d.ok(); ++i) {
    uint64_t client = d.var_uint();
    uint64_t m = d.var_uint();
    if (m > d.remaining()) { d.fail(ErrorKind::UpdateTruncated); return; }
    for (uint64_t j = 0; j < m && d.ok(); ++j) {
      uint64_t clock = d.var_uint();
      uint64_t len = d.var_uint();
      if (clock + len > UINT32_MAX) { d.fail(ErrorKind::ClockOutOfRange); return; }
      if (d.ok()) ds.add(client, static_cast<uint32_t>(clock), static_cast<uint32_t>(len));
    }
  }
}

Result<Update, Error> decode_update(std::span<const uint8_t> bytes) {
  Decoder d(bytes.data(), bytes.size());
  Update u;
  uint64_t groups = d.var_uint();
  if (groups > d.remaining()) return Err{Error::of(ErrorKind::UpdateTruncated)};
  for (uint64_t g = 0; g < groups && d.ok(); ++g) {
    uint64_t n = d.var_uint();
    uint64_t client = d.var_uint();
    uint64_t clock = d.var_uint();
    if (!d.ok()) break;
    if (n > d.remaining()) return Err{Error::of(ErrorKind::UpdateTruncated)};
    if (clock > UINT32_MAX) return Err{Error::of(ErrorKind::ClockOutOfRange)};
    auto& list = u.clients[client];
    for (uint64_t i = 0; i < n && d.ok(); ++i) {
      Block b;
      // Structs carry no clock of their own: a group starting at 10 whose first item is "abc"
      // gives that item 10 and the next one 13.
      b.id = Id{client, static_cast<uint32_t>(clock)};
      uint8_t info = d.u8();
      if (!d.ok()) break;
      if (info == 0 || info == 10) {
        b.kind = info == 0 ? Block::Kind::Gc : Block::Kind::Skip;
        uint64_t len = d.var_uint();
        if (!d.ok()) break;
        if (len == 0) return Err{Error::of(ErrorKind::EmptyStruct)};
        if (clock + len > UINT32_MAX) return Err{Error::of(ErrorKind::ClockOutOfRange)};
        b.len = static_cast<uint32_t>(len);
      } else {
        uint8_t ref = info & 0x1f;
        if (ref < 1 || ref > 9) return Err{Error::of(ErrorKind::UnknownContentRef)};
        if (info & 0x80) b.origin = read_id(d);
        if (info & 0x40) b.right_origin = read_id(d);
        // With an origin or right origin there is no parent field in the bytes, so reading one
        // here would throw off all that follows.
        if (!(info & 0xc0)) {
          if (d.var_uint() == 1) b.parent = d.var_string();
          else if (auto id = read_id(d)) b.parent = *id;
          if (info & 0x20) b.parent_sub = d.var_string();
        } else if (info & 0x20) {
          b.parent_sub = std::string();  // the key is taken from the neighbour at integration
        }
        if (!read_content(d, ref, b.content)) break;
        b.len = content_length(b.content);
        if (b.len == 0) continue;  // nothing to integrate; the next struct keeps this clock
        if (clock + b.len > UINT32_MAX) return Err{Error::of(ErrorKind::ClockOutOfRange)};
      }
      clock += b.len;
      list.push_back(std::move(b));
    }
    // A group with no structs, or with only empty items, should leave no client behind, since
    // Update::empty() looks at the map.
    if (list.empty()) u.clients.erase(client);
  }
  if (d.ok()) read_delete_set(d, u.ds);
  if (!d.ok()) return Err{d.error()};
  return u;
}

Result<StateVector, Error> decode_state_vector(std::span<const uint8_t> bytes) {
  Decoder d(bytes.data(), bytes.size());
  StateVector sv;
  uint64_t n = d.var_uint();
  if (n > d.remaining()) return Err{Error::of(ErrorKind::StateVectorTruncated)};
  for (uint64_t i = 0; i < n && d.ok(); ++i) {
    uint64_t c = d.var_uint();
    uint64_t k = d.var_uint();
    if (k > UINT32_MAX) return Err{Error::of(ErrorKind::ClockOutOfRange)};
    // A failed read must not leave an entry. If a client appears twice, the later clock wins.
    if (d.ok()) sv[c] = static_cast<uint32_t>(k);
  }
  if (!d.ok()) return Err{d.error()};
  return sv;
}

std::vector<uint8_t> encode_update(const Update& u) {
  Encoder e;
  e.var_uint(u.clients.size());
  for (auto it = u.clients.rbegin(); it != u.clients.rend(); ++it) {
    auto& list = it->second;
    e.var_uint(list.size());
    e.var_uint(it->first);
    // Only the first clock is written and the decoder derives the rest from lengths, so the list
    // must have no gaps; a hole has to be a Skip block.
    e.var_uint(list.empty() ? 0 : list.front().id.clock);
    for (auto& b : list) write_block(e, b);
  }
  write_delete_set(e, u.ds);
  return e.take();
}

std::vector<uint8_t> encode_state_vector(const StateVector& sv) {
  Encoder e;
  e.var_uint(sv.size());
  for (auto it = sv.rbegin(); it != sv.rend(); ++it) {
    e.var_uint(it->first);
    e.var_uint(it->second);
  }
  return e.take();
}

std::vector<uint8_t> encode_delete_set(const DeleteSet& ds) {
  Encoder e;
  write_delete_set(e, ds);
  return e.take();
}

std::optional<Block> make_item(Id id, std::optional<Id> origin, std::optional<Id> right_origin,
                               std::variant<std::monostate, std::string, Id> parent, std::optional<std::string> parent_sub,
                               Content content) {
  // Taken before content is moved into the block below.
  uint32_t len = content_length(content);
  if (len == 0) return std::nullopt;
  Block b;
  b.id = id;
  b.len = len;
  b.origin = origin;
  b.right_origin = right_origin;
  b.parent = std::move(parent);
  b.parent_sub = std::move(parent_sub);
  b.content = std::move(content);
  return b;
}

namespace {
Content slice_content(const Content& c, uint32_t k) {
  switch (c.index()) {
    case 0: return ContentDeleted{std::get<ContentDeleted>(c).len - k};
    case 1: {
      auto& t = std::get<ContentJson>(c).texts;
      return ContentJson{std::vector<std::string>(t.begin() + k, t.end())};
    }
    case 3: {
      auto& s = std::get<ContentString>(c).str;
      std::u16string r = s.substr(k);
      // The cut fell inside a surrogate pair, leaving its low half in front. Replacing that with
      // U+FFFD keeps the text valid and the length unchanged, so later clocks still match.
      if (k > 0 && s[k - 1] >= 0xd800 && s[k - 1] <= 0xdbff && !r.empty()) r[0] = 0xfffd;
      return ContentString{std::move(r)};
    }
    case 7: {
      auto& v = std::get<ContentAny>(c).values;
      return ContentAny{std::vector<Any>(v.begin() + k, v.end())};
    }
    default: return c;
  }
}
}  // namespace

// Cutting an item with clock 10 and length 5 at k = 2 gives clock 12, length 3 and origin clock
// 11, the unit just before the cut. Gc and Skip ranges only shift and shrink. k must stay below
// b.len, or the length would wrap.
Block slice_block(const Block& b, uint32_t k) {
  Block r;
  r.kind = b.kind;
  r.id = Id{b.id.client, b.id.clock + k};
  r.len = b.len - k;
  if (b.kind != Block::Kind::Item || k == 0) {
    if (k == 0) return b;
    return r;
  }
  r.origin = Id{b.id.client, b.id.clock + k - 1};
  r.right_origin = b.right_origin;
  // Only the presence of a key is kept, as the new origin means write_block emits the flag but not
  // the key.
  if (b.parent_sub) r.parent_sub = std::string();
  r.content = slice_content(b.content, k);
  return r;
}

}  // namespace qx::ydoc

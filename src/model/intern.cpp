#include "model/intern.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cmath>
#include <optional>
#include <string_view>

namespace qx {

namespace {

constexpr uint16_t kFirstCustomId = 164;

// ---- hashing: floats by bits with -0 as 0; NaN makes a value unhashable ----

struct Hasher {
  uint64_t h = 0x6a09e667f3bcc909ULL;
  bool ok = true;

  void add(uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
  }
  void add(std::string_view s) {
    add(s.size());
    uint64_t acc = 0;
    size_t n = 0;
    for (char c : s) {
      acc = (acc << 8) | static_cast<unsigned char>(c);
      if (++n == 8) add(acc), acc = 0, n = 0;
    }
    if (n) add(acc);
  }
  void add_float(double d) {
    if (std::isnan(d)) ok = false;
    add(std::bit_cast<uint64_t>(d == 0 ? 0.0 : d));
  }
  void add(const Color& c) {
    add(static_cast<uint64_t>(c.kind()));
    switch (c.kind()) {
      case Color::Kind::Rgb: add(std::string_view(std::get<Color::Rgb>(c.v).text)); break;
      case Color::Kind::Theme: {
        const auto& t = std::get<Color::Theme>(c.v);
        add(t.idx);
        add_float(t.tint);
        break;
      }
      case Color::Kind::Indexed: add(std::get<Color::Indexed>(c.v).index); break;
      case Color::Kind::Auto: break;
    }
  }
  void add(const std::optional<Color>& c) {
    add(c.has_value());
    if (c) add(*c);
  }
  void add(const Font& f) {
    add(f.name.has_value());
    if (f.name) add(std::string_view(*f.name));
    add(f.size_pt.has_value());
    if (f.size_pt) add_float(*f.size_pt);
    add((f.bold ? 1u : 0u) | (f.italic ? 2u : 0u) | (f.underline ? 4u : 0u) | (f.strike ? 8u : 0u));
    add(f.color);
    add(f.extra.hash());
  }
  void add(const Fill& f) {
    add(f.solid);
    add(f.extra.hash());
  }
  void add(const std::optional<BorderEdge>& e) {
    add(e.has_value());
    if (e) {
      add(static_cast<uint64_t>(e->style));
      add(e->color);
      add(e->extra.hash());
    }
  }
  void add(const Border& b) {
    add(b.left);
    add(b.right);
    add(b.top);
    add(b.bottom);
    add(b.extra.hash());
  }
  template <class T>
  void add_opt_int(const std::optional<T>& v) {
    add(v ? static_cast<uint64_t>(*v) + 1 : 0);
  }
  void add(const CellFormat& f) {
    add_opt_int(f.font);
    add_opt_int(f.fill);
    add_opt_int(f.border);
    add_opt_int(f.num_fmt_id);
    add(f.alignment.has_value());
    if (f.alignment) {
      add_opt_int(f.alignment->h);
      add_opt_int(f.alignment->v);
      add((f.alignment->wrap_text ? 1u : 0u) | (f.alignment->shrink_to_fit ? 2u : 0u));
      add(f.alignment->extra.hash());
    }
    add(f.extra.hash());
  }
};

template <class T>
std::optional<uint64_t> hash_of(const T& v) {
  Hasher h;
  h.add(v);
  if (!h.ok) return std::nullopt;
  return h.h;
}

// Lists are read through their views, so that finding an entry never copies a shared list.
template <class T>
uint32_t find_or_append_scan(CowVector<T>& list, const T& v) {
  const std::vector<T>& seen = list.view();
  for (size_t i = 0; i < seen.size(); ++i)
    if (seen[i].eq(v)) return static_cast<uint32_t>(i);
  list.push_back(v);
  return static_cast<uint32_t>(list.size() - 1);
}

// A table holds while its list keeps the stamp it recorded and is no shorter than what it took
// in: it then takes in the entries appended since it last looked, and otherwise indexes the list
// again. So a hashable value that misses it has no equal entry: equal values hash alike, and an
// unhashable entry (a NaN size or tint) equals nothing. Only unhashable values are scanned.
template <class T>
bool in_step(const CowVector<T>& list, const InternTables::HashIndex& table) {
  return table.stamp == list.stamp() && table.recorded <= list.size();
}

template <class T>
void record(const CowVector<T>& list, InternTables::HashIndex& table) {
  if (!in_step(list, table)) {
    table.map.clear();
    table.recorded = 0;
    table.stamp = list.stamp();
  }
  const std::vector<T>& seen = list.view();
  for (size_t i = table.recorded; i < seen.size(); ++i)
    if (const auto h = hash_of(seen[i])) table.map[*h].push_back(static_cast<uint32_t>(i));
  table.recorded = list.size();
}

// The entries from `saved` on leave a table in step, latest first; one out of step stays so.
template <class T>
void forget(const CowVector<T>& list, InternTables::HashIndex& table, size_t saved) {
  if (!in_step(list, table) || table.recorded <= saved) return;
  const std::vector<T>& seen = list.view();
  for (size_t i = table.recorded; i-- > saved;) {
    const auto h = hash_of(seen[i]);
    if (!h) continue;
    auto bucket = table.map.find(*h);
    if (bucket == table.map.end()) continue;
    std::vector<uint32_t>& at = bucket->second;
    at.erase(std::remove(at.begin(), at.end(), static_cast<uint32_t>(i)), at.end());
    if (at.empty()) table.map.erase(bucket);
  }
  table.recorded = saved;
}

// After the table's own append: the list holds what the table took in and the new entry, though
// taking a buffer of its own may have given it a new stamp.
template <class T>
uint32_t appended(const CowVector<T>& list, InternTables::HashIndex& table) {
  table.recorded = list.size();
  table.stamp = list.stamp();
  return static_cast<uint32_t>(list.size() - 1);
}

template <class T>
uint32_t find_or_append_table(CowVector<T>& list, const T& v, InternTables::HashIndex& table) {
  record(list, table);
  const auto h = hash_of(v);
  if (!h) {
    list.push_back(v);  // equal to no entry
    return appended(list, table);
  }
  auto& candidates = table.map[*h];
  for (uint32_t idx : candidates)
    if (list.view()[idx].eq(v)) return idx;
  list.push_back(v);
  const uint32_t idx = appended(list, table);
  candidates.push_back(idx);
  return idx;
}

template <class T>
uint32_t find_or_append(CowVector<T>& list, const T& v, InternTables* tables, InternTables::HashIndex InternTables::*which) {
  if (!tables || list.size() < kInternTableThreshold) return find_or_append_scan(list, v);
  return find_or_append_table(list, v, tables->*which);
}

CellFormat build_cell_format(const CapturedFormat& f, uint32_t font, uint32_t fill, uint32_t border, bool has_num_fmt,
                             uint16_t num_fmt_id) {
  CellFormat cf;
  if (!f.font.is_default()) cf.font = font;
  if (f.fill || !f.fill_extra.empty()) cf.fill = fill;
  if (f.border.has_edges() || !f.border.extra.empty()) cf.border = border;
  if (has_num_fmt) cf.num_fmt_id = num_fmt_id;
  if (!f.alignment.is_default()) cf.alignment = f.alignment;
  cf.extra = f.extra;
  return cf;
}

Fill fill_of(const CapturedFormat& f) { return Fill{f.fill, f.fill_extra}; }

// Interning by plain scans, for stylesheets with few cell formats.
uint32_t intern_by_scan(Stylesheet& s, const CapturedFormat& f, bool has_num_fmt, uint16_t num_fmt_id,
                        bool font_only_shortcut) {
  const uint32_t i = find_or_append_scan(s.fonts, f.font);
  const uint32_t j = find_or_append_scan(s.fills, fill_of(f));
  const uint32_t k = find_or_append_scan(s.borders, f.border);
  CellFormat cf = build_cell_format(f, i, j, k, has_num_fmt, num_fmt_id);
  if (font_only_shortcut && cf.font && !cf.fill && !cf.border && !cf.num_fmt_id && !cf.alignment &&
      cf.extra.empty() && i < s.cell_xfs.size()) {
    const CellFormat& at = s.cell_xfs.view()[i];
    if (at.font == i && !at.fill && !at.border && !at.num_fmt_id && !at.alignment && at.extra.empty()) return i;
  }
  return find_or_append_scan(s.cell_xfs, cf);
}

// ---- custom number formats ----

// `code` served by the entry at `pos`, which carries `id`; the entry that served it before, if
// any, serves nothing now.
void serve(InternTables& t, const std::string& code, uint16_t id, uint32_t pos) {
  const auto [it, fresh] = t.num_fmts.try_emplace(code, static_cast<uint32_t>(t.num_fmt_slots.size()));
  if (fresh) {
    t.num_fmt_slots.push_back({id, pos});
  } else {
    InternTables::NumFmtEntry& e = t.num_fmt_slots[it->second];
    if (e.pos < t.slot_at.size() && t.slot_at[e.pos] == it->second) t.slot_at[e.pos] = InternTables::kNoSlot;
    e = {id, pos};
  }
  if (t.slot_at.size() <= pos) t.slot_at.resize(size_t{pos} + 1, InternTables::kNoSlot);
  t.slot_at[pos] = it->second;
}

const InternTables::NumFmtEntry* served_entry(const InternTables& t, const std::string& code) {
  auto it = t.num_fmts.find(code);
  return it == t.num_fmts.end() ? nullptr : &t.num_fmt_slots[it->second];
}

// Takes in the entries from `from` on: each is the first of its id or comes after it, and serves
// its code when it is the first entry that may.
void record_num_fmts(InternTables& t, std::span<const CustomNumberFormat> list, size_t from) {
  t.slot_at.resize(list.size(), InternTables::kNoSlot);
  for (size_t p = from; p < list.size(); ++p) {
    const auto [first, fresh] = t.first_of_id.try_emplace(list[p].id, static_cast<uint32_t>(p));
    t.used_ids.set(list[p].id);
    if (fresh && list[p].id >= kFirstCustomId && !t.num_fmts.contains(list[p].code))
      serve(t, list[p].code, list[p].id, static_cast<uint32_t>(p));
  }
  t.num_fmts_recorded = list.size();
}

bool num_fmts_in_step(const InternTables& t, const CowVector<CustomNumberFormat>& list) {
  return t.num_fmts_stamp == list.stamp() && t.num_fmts_recorded <= list.size();
}

void rebuild_num_fmts(InternTables& t, const CowVector<CustomNumberFormat>& list) {
  t.num_fmts_stamp = list.stamp();
  t.num_fmts.clear();
  t.num_fmt_slots.clear();
  t.slot_at.clear();
  t.first_of_id.clear();
  t.used_ids.reset();
  t.free_from = kFirstCustomId;
  record_num_fmts(t, list, 0);
}

// The entries from `saved` on leave the tables, latest first: an id no earlier entry carries is
// free again, and a code no longer served by them is served by none.
void forget_num_fmts(InternTables& t, const CowVector<CustomNumberFormat>& list, size_t saved) {
  if (!num_fmts_in_step(t, list) || t.num_fmts_recorded <= saved) return;
  for (size_t p = t.num_fmts_recorded; p-- > saved;) {
    const CustomNumberFormat& e = list[p];
    auto first = t.first_of_id.find(e.id);
    if (first == t.first_of_id.end() || first->second != p) continue;
    t.first_of_id.erase(first);
    t.used_ids.reset(e.id);
    t.free_from = std::min<uint32_t>(t.free_from, e.id);
    if (auto served = t.num_fmts.find(e.code);
        served != t.num_fmts.end() && t.num_fmt_slots[served->second].pos == p) {
      if (served->second + 1 == t.num_fmt_slots.size()) t.num_fmt_slots.pop_back();
      t.num_fmts.erase(served);
    }
  }
  if (t.slot_at.size() > saved) t.slot_at.resize(saved);
  t.num_fmts_recorded = saved;
}

// The entry may serve `code`: it is where the table says, has the id and code recorded, is a
// custom id, and is the first entry carrying its id.
bool accepts(const InternTables& t, std::span<const CustomNumberFormat> list, const std::string& code) {
  const InternTables::NumFmtEntry* e = served_entry(t, code);
  if (!e) return false;
  const auto [id, pos] = *e;
  if (pos >= list.size() || list[pos].id != id || list[pos].code != code || id < kFirstCustomId) return false;
  auto first = t.first_of_id.find(id);
  return first != t.first_of_id.end() && first->second < list.size() && list[first->second].id == id &&
         list[first->second].code == code;
}

// The number-format table brought in step with its list before `code` is looked up: recorded
// again when it is out of step, or when a hit for `code` does not hold.
InternTables& num_fmt_tables_for(Stylesheet& s, const std::string& code) {
  InternTables& t = s.intern.get();
  auto& list = s.num_fmts;
  if (!num_fmts_in_step(t, list)) rebuild_num_fmts(t, list);
  else record_num_fmts(t, list, t.num_fmts_recorded);
  if (t.num_fmts.contains(code) && !accepts(t, list, code)) rebuild_num_fmts(t, list);
  return t;
}

// Through the tables, so that a new code costs the same however many the stylesheet holds.
std::optional<uint16_t> find_or_allocate_custom(Stylesheet& s, const std::string& code) {
  InternTables& t = num_fmt_tables_for(s, code);
  auto& list = s.num_fmts;
  if (const InternTables::NumFmtEntry* e = served_entry(t, code)) return e->id;
  uint32_t id = std::max<uint32_t>(t.free_from, kFirstCustomId);
  while (id <= 65535 && t.used_ids.test(id)) ++id;
  t.free_from = id;
  if (id > 65535) return std::nullopt;
  const auto pos = static_cast<uint32_t>(list.size());
  list.push_back({static_cast<uint16_t>(id), code});
  serve(t, code, static_cast<uint16_t>(id), pos);
  t.first_of_id.try_emplace(static_cast<uint16_t>(id), pos);
  t.used_ids.set(id);
  t.num_fmts_recorded = list.size();
  t.num_fmts_stamp = list.stamp();
  return static_cast<uint16_t>(id);
}

// ---- placing a format ahead of the entries past a point ----

// The first entry equal to `v`, as interning finds it.
template <class T>
std::optional<uint32_t> find_first(const CowVector<T>& list, const T& v, InternTables::HashIndex& table) {
  const std::vector<T>& seen = list.view();
  if (list.size() < kInternTableThreshold) {
    for (size_t i = 0; i < seen.size(); ++i)
      if (seen[i].eq(v)) return static_cast<uint32_t>(i);
    return std::nullopt;
  }
  record(list, table);
  const auto h = hash_of(v);
  if (!h) return std::nullopt;
  auto bucket = table.map.find(*h);
  if (bucket == table.map.end()) return std::nullopt;
  for (uint32_t idx : bucket->second)
    if (seen[idx].eq(v)) return idx;
  return std::nullopt;
}

template <class T>
ListShift place(const CowVector<T>& list, const T& v, size_t at, InternTables::HashIndex& table) {
  ListShift s;
  s.at = static_cast<uint32_t>(at);
  s.own = s.at;
  const auto found = find_first(list, v, table);
  if (found && *found < at) {
    s.own = *found;
  } else {
    s.added = true;
    s.merged = found;
  }
  return s;
}

bool held(const InternTables::HashIndex& table, size_t length, uint64_t stamp) {
  return table.stamp == stamp && table.recorded == length;
}

void table_add(InternTables::HashIndex& table, uint64_t h, uint32_t idx) {
  auto& at = table.map[h];
  at.insert(std::upper_bound(at.begin(), at.end(), idx), idx);
}

void table_remove(InternTables::HashIndex& table, uint64_t h, uint32_t idx) {
  auto bucket = table.map.find(h);
  if (bucket == table.map.end()) return;
  std::vector<uint32_t>& at = bucket->second;
  at.erase(std::remove(at.begin(), at.end(), idx), at.end());
  if (at.empty()) table.map.erase(bucket);
}

// Entry `from` of the values hashing to `h` now stands at `to`, no other entry lying between.
void table_renumber(InternTables::HashIndex& table, uint64_t h, uint32_t from, uint32_t to) {
  auto bucket = table.map.find(h);
  if (bucket == table.map.end()) return;
  std::vector<uint32_t>& at = bucket->second;
  if (auto it = std::lower_bound(at.begin(), at.end(), from); it != at.end() && *it == from) *it = to;
}

// Puts `v` at `s.at`, the merged entry leaving its place; a table that held the list is
// renumbered with it rather than filled again. Returns the merged entry as it was.
template <class T>
std::optional<T> shift_list(CowVector<T>& list, T v, const ListShift& s, InternTables::HashIndex& table) {
  if (!s.added) return std::nullopt;
  const size_t before = list.size();
  const bool kept = held(table, before, list.stamp());
  std::optional<T> was;
  if (s.merged) {
    was = std::move(list.begin()[*s.merged]);
    list.erase(list.begin() + *s.merged, list.begin() + *s.merged + 1);
  }
  list.insert(list.begin() + s.at, std::move(v));
  if (!kept) return was;
  const size_t moved = (s.merged ? *s.merged + 1 : before) - s.at;
  if (table.map.size() < 4 * moved) {
    for (auto& [h, at] : table.map) {
      bool reorder = false;
      for (uint32_t& idx : at) {
        const uint32_t now = s.index(idx);
        reorder = reorder || (s.merged && idx == *s.merged);
        idx = now;
      }
      if (reorder) std::sort(at.begin(), at.end());
    }
  } else {
    // Few moved among many: each found under its value, the last first so that none is met twice.
    if (s.merged)
      if (const auto h = hash_of(list.view()[s.at])) table_remove(table, *h, *s.merged);
    for (size_t q = s.merged ? *s.merged : before; q-- > s.at;) {
      const auto h = hash_of(list.view()[q + 1]);
      if (!h) continue;
      auto& at = table.map[*h];
      std::replace(at.begin(), at.end(), static_cast<uint32_t>(q), static_cast<uint32_t>(q + 1));
    }
  }
  if (const auto h = hash_of(list.view()[s.at])) {
    auto& at = table.map[*h];
    if (!std::binary_search(at.begin(), at.end(), s.at)) table_add(table, *h, s.at);
  }
  table.recorded = list.size();
  table.stamp = list.stamp();
  return was;
}

template <class T>
void unshift_list(CowVector<T>& list, const ListShift& s, std::optional<T> was) {
  if (!s.added) return;
  list.erase(list.begin() + s.at, list.begin() + s.at + 1);
  if (s.merged) list.insert(list.begin() + *s.merged, std::move(*was));
}

// The smallest custom id no entry carries.
std::optional<uint16_t> free_custom_id(InternTables& t) {
  uint32_t id = std::max<uint32_t>(t.free_from, kFirstCustomId);
  while (id <= 65535 && t.used_ids.test(id)) ++id;
  t.free_from = id;
  if (id > 65535) return std::nullopt;
  return static_cast<uint16_t>(id);
}

// The entry that serves `code`, as find_or_allocate_custom finds it.
std::optional<uint32_t> served_at(Stylesheet& s, const std::string& code) {
  const InternTables::NumFmtEntry* e = served_entry(num_fmt_tables_for(s, code), code);
  if (!e) return std::nullopt;
  return e->pos;
}

}  // namespace

std::optional<StyleShift> Stylesheet::intern_ahead(const CapturedFormat& f, const StyleLengths& at) {
  const StyleLengths was = lengths();
  if (at.fonts > was.fonts || at.fills > was.fills || at.borders > was.borders || at.cell_xfs > was.cell_xfs ||
      at.num_fmts > was.num_fmts)
    return std::nullopt;
  InternTables& t = intern.get();
  StyleShift out;
  out.was = was;
  // The number formats past `at`, each taken in turn, carry the smallest ids then free.
  const std::vector<CustomNumberFormat>& codes_seen = num_fmts.view();
  for (size_t q = at.num_fmts + 1; q < codes_seen.size(); ++q)
    if (codes_seen[q - 1].id >= codes_seen[q].id) return std::nullopt;
  ListShift& nums = out.num_fmts;
  nums.at = static_cast<uint32_t>(at.num_fmts);
  bool has_num_fmt = false;
  uint16_t num_fmt_id = 0;
  std::optional<uint16_t> fresh_id;  // the id the list takes at its end
  if (f.numberFormat.is_builtin()) {
    num_fmt_id = std::get<NumberFormat::Builtin>(f.numberFormat.v).id;
    has_num_fmt = num_fmt_id != 0;
  } else {
    has_num_fmt = true;
    const std::string& code = std::get<NumberFormat::Custom>(f.numberFormat.v).pattern;
    const auto served = served_at(*this, code);
    if (served && *served < at.num_fmts) {
      num_fmt_id = num_fmts.view()[*served].id;
      nums.own = *served;
    } else {
      nums.added = true;
      nums.own = nums.at;
      nums.merged = served;
      if (!served) {
        fresh_id = free_custom_id(t);
        if (!fresh_id) return std::nullopt;
      }
      num_fmt_id = at.num_fmts < was.num_fmts ? num_fmts.view()[at.num_fmts].id : *fresh_id;
    }
  }
  // The new id of an id past `at`, found among them by value (they ascend). The cell formats are
  // met in turn, mostly each naming the entry beside the last one found.
  size_t near = at.num_fmts;
  auto id_of = [&](std::optional<uint16_t> id) -> std::optional<uint16_t> {
    if (!id || !nums.added || *id < kFirstCustomId) return id;
    const std::vector<CustomNumberFormat>& list = num_fmts.view();
    size_t p = was.num_fmts;
    for (size_t q = near > at.num_fmts ? near - 1 : near; q < std::min(near + 2, was.num_fmts) && p == was.num_fmts; ++q)
      if (list[q].id == *id) p = q;
    if (p == was.num_fmts) {
      const auto first = list.begin() + static_cast<std::ptrdiff_t>(at.num_fmts);
      const auto last = list.begin() + static_cast<std::ptrdiff_t>(was.num_fmts);
      const auto it = std::lower_bound(first, last, *id, [](const CustomNumberFormat& e, uint16_t v) { return e.id < v; });
      if (it == last || it->id != *id) return id;
      p = static_cast<size_t>(it - list.begin());
    }
    near = p;
    const uint32_t now = nums.index(static_cast<uint32_t>(p));
    return now < was.num_fmts ? list[now].id : *fresh_id;
  };

  const Fill fill = fill_of(f);
  out.fonts = place(fonts, f.font, at.fonts, t.fonts);
  out.fills = place(fills, fill, at.fills, t.fills);
  out.borders = place(borders, f.border, at.borders, t.borders);
  const bool renumbered = out.fonts.added || out.fills.added || out.borders.added || nums.added;
  auto remap = [&](CellFormat x) {
    if (x.font) x.font = out.fonts.index(*x.font);
    if (x.fill) x.fill = out.fills.index(*x.fill);
    if (x.border) x.border = out.borders.index(*x.border);
    x.num_fmt_id = id_of(x.num_fmt_id);
    return x;
  };
  CellFormat xf = build_cell_format(f, out.fonts.own, out.fills.own, out.borders.own, has_num_fmt, num_fmt_id);
  ListShift& xfs = out.cell_xfs;
  xfs.at = static_cast<uint32_t>(at.cell_xfs);
  xfs.own = xfs.at;
  xfs.added = true;
  auto names_new = [](const std::optional<uint32_t>& ref, const ListShift& s) { return ref && s.added && *ref == s.at; };
  std::optional<uint32_t> found;
  if (!names_new(xf.font, out.fonts) && !names_new(xf.fill, out.fills) && !names_new(xf.border, out.borders) &&
      !nums.added) {
    found = find_first(cell_xfs, xf, t.cell_xfs);
    if (found && *found < at.cell_xfs) {
      xfs.added = false;
      xfs.own = *found;
    }
  }
  if (xfs.added && !renumbered) {
    xfs.merged = found;
  } else if (xfs.added) {
    // A later format equal to it once renumbered names, where it names a new entry, the merged one.
    auto may_equal = [](const std::optional<uint32_t>& ref, const ListShift& s) {
      return !ref || !s.added || *ref != s.at || s.merged;
    };
    if (may_equal(xf.font, out.fonts) && may_equal(xf.fill, out.fills) && may_equal(xf.border, out.borders) &&
        (!nums.added || nums.merged))
      for (size_t q = at.cell_xfs; q < was.cell_xfs; ++q)
        if (remap(cell_xfs.view()[q]).eq(xf)) {
          xfs.merged = static_cast<uint32_t>(q);
          break;
        }
  }
  out.index = xfs.own;

  // Nothing is left to fail: the lists change.
  out.font = shift_list(fonts, f.font, out.fonts, t.fonts);
  out.fill = shift_list(fills, fill, out.fills, t.fills);
  out.border = shift_list(borders, f.border, out.borders, t.borders);
  if (nums.added) {
    const uint64_t stamp = num_fmts.stamp();
    const bool kept = num_fmts_in_step(t, num_fmts) && t.num_fmts_recorded == was.num_fmts;
    if (!nums.merged) num_fmts.push_back({*fresh_id, std::string()});
    // The codes move one place on past `at` while the ids stay: each code takes the id after its own.
    const size_t last = nums.merged ? *nums.merged : num_fmts.size() - 1;
    auto w = num_fmts.begin();
    for (size_t q = last; q > at.num_fmts; --q) w[q].code = std::move(w[q - 1].code);
    w[at.num_fmts].code = std::get<NumberFormat::Custom>(f.numberFormat.v).pattern;
    if (kept) {
      // Each code past `at` takes its slot along; one that served nothing leaves the table to be
      // recorded again.
      std::vector<uint32_t>& slot_at = t.slot_at;
      slot_at.resize(num_fmts.size(), InternTables::kNoSlot);
      bool carried = true;
      for (size_t q = last; q > at.num_fmts; --q) {
        const uint32_t slot = slot_at[q] = slot_at[q - 1];
        if (slot == InternTables::kNoSlot) carried = false;
        else t.num_fmt_slots[slot] = {w[q].id, static_cast<uint32_t>(q)};
      }
      slot_at[at.num_fmts] = InternTables::kNoSlot;
      serve(t, w[at.num_fmts].code, w[at.num_fmts].id, static_cast<uint32_t>(at.num_fmts));
      if (!nums.merged) {
        t.first_of_id.try_emplace(*fresh_id, static_cast<uint32_t>(num_fmts.size() - 1));
        t.used_ids.set(*fresh_id);
      }
      t.num_fmts_recorded = num_fmts.size();
      t.num_fmts_stamp = num_fmts.stamp();
      if (!carried) rebuild_num_fmts(t, num_fmts);
    }
    codes.kept_ids(num_fmts, stamp);
  }
  if (!renumbered) {
    out.cell_xf = shift_list(cell_xfs, std::move(xf), xfs, t.cell_xfs);
    return out;
  }
  // The cell formats past `at` name moved entries: each place is written where its value changes.
  out.rewritten = true;
  InternTables::HashIndex& table = t.cell_xfs;
  const bool kept = held(table, was.cell_xfs, cell_xfs.stamp());
  // Where number-format ids move, most places keep their value and the table is mended by
  // place; else most entries keep their value and go to their new place.
  const bool by_place = kept && nums.added;
  if (kept && !by_place) {
    const std::vector<CellFormat>& old = cell_xfs.view();
    for (size_t q = was.cell_xfs; q-- > at.cell_xfs;) {
      const auto h = hash_of(old[q]);
      if (xfs.merged && q == *xfs.merged) {
        if (h) table_remove(table, *h, static_cast<uint32_t>(q));
        continue;
      }
      const uint32_t now = xfs.index(static_cast<uint32_t>(q));
      const CellFormat v = remap(old[q]);
      const auto hv = v.eq(old[q]) ? h : hash_of(v);
      if (h == hv) {
        if (h && now != q) table_renumber(table, *h, static_cast<uint32_t>(q), now);
        continue;
      }
      if (h) table_remove(table, *h, static_cast<uint32_t>(q));
      if (hv) table_add(table, *hv, now);
    }
    if (xfs.added)
      if (const auto h = hash_of(xf)) table_add(table, *h, xfs.at);
  }
  const size_t length = was.cell_xfs + (xfs.added && !xfs.merged ? 1 : 0);
  if (length > was.cell_xfs) cell_xfs.push_back(CellFormat{});
  auto w = cell_xfs.begin();
  // Most places keep their value: that is seen on the references, without a copy.
  auto same_remapped = [&](const CellFormat& x, const CellFormat& from) {
    auto moved = [](const std::optional<uint32_t>& ref, const ListShift& s) {
      return ref ? std::optional<uint32_t>(s.index(*ref)) : std::nullopt;
    };
    return x.font == moved(from.font, out.fonts) && x.fill == moved(from.fill, out.fills) &&
           x.border == moved(from.border, out.borders) && x.num_fmt_id == id_of(from.num_fmt_id) &&
           x.alignment.has_value() == from.alignment.has_value() && (!x.alignment || x.alignment->eq(*from.alignment)) &&
           x.extra.eq(from.extra);
  };
  for (size_t j = length; j-- > at.cell_xfs;) {
    CellFormat v;
    if (xfs.added && j == at.cell_xfs) {
      v = xf;
    } else {
      const size_t from = !xfs.added || (xfs.merged && j > *xfs.merged) ? j : j - 1;
      if (j < was.cell_xfs && same_remapped(w[j], w[from])) continue;
      v = remap(w[from]);
    }
    if (j < was.cell_xfs) {
      if (w[j].eq(v)) continue;
      if (by_place)
        if (const auto h = hash_of(w[j])) table_remove(table, *h, static_cast<uint32_t>(j));
      out.cell_xfs_was.emplace_back(static_cast<uint32_t>(j), std::move(w[j]));
    }
    w[j] = std::move(v);
    if (by_place)
      if (const auto h = hash_of(w[j])) table_add(table, *h, static_cast<uint32_t>(j));
  }
  if (kept) {
    table.recorded = cell_xfs.size();
    table.stamp = cell_xfs.stamp();
  }
  return out;
}

void Stylesheet::undo_shift(StyleShift shift) {
  if (shift.rewritten) {
    cell_xfs.truncate(shift.was.cell_xfs);
    auto w = cell_xfs.begin();
    for (auto& [j, v] : shift.cell_xfs_was) w[j] = std::move(v);
  } else {
    unshift_list(cell_xfs, shift.cell_xfs, std::move(shift.cell_xf));
  }
  if (const ListShift& nums = shift.num_fmts; nums.added) {
    const size_t last = nums.merged ? *nums.merged : num_fmts.size() - 1;
    auto w = num_fmts.begin();
    std::string code = std::move(w[nums.at].code);
    for (size_t q = nums.at; q < last; ++q) w[q].code = std::move(w[q + 1].code);
    w[last].code = std::move(code);
    num_fmts.truncate(shift.was.num_fmts);
  }
  unshift_list(borders, shift.borders, std::move(shift.border));
  unshift_list(fills, shift.fills, std::move(shift.fill));
  unshift_list(fonts, shift.fonts, std::move(shift.font));
  intern = InternCache();
  codes.reset();
}

InternTables& InternCache::get() {
  if (!tables_) tables_ = std::make_shared<InternTables>();
  else if (tables_.use_count() != 1) tables_ = std::make_shared<InternTables>(*tables_);
  return *tables_;
}

void InternCache::cut(const Stylesheet& s, const StyleLengths& saved) {
  if (!tables_) return;
  if (tables_.use_count() != 1) {
    tables_.reset();  // another stylesheet's still
    return;
  }
  InternTables& t = *tables_;
  forget(s.fonts, t.fonts, saved.fonts);
  forget(s.fills, t.fills, saved.fills);
  forget(s.borders, t.borders, saved.borders);
  forget(s.cell_xfs, t.cell_xfs, saved.cell_xfs);
  forget_num_fmts(t, s.num_fmts, saved.num_fmts);
}

uint32_t Stylesheet::intern_format(const CapturedFormat& f, bool has_num_fmt, uint16_t num_fmt_id) {
  InternTables* t = &intern.get();
  const uint32_t i = find_or_append(fonts, f.font, t, &InternTables::fonts);
  const uint32_t j = find_or_append(fills, fill_of(f), t, &InternTables::fills);
  const uint32_t k = find_or_append(borders, f.border, t, &InternTables::borders);
  return find_or_append(cell_xfs, build_cell_format(f, i, j, k, has_num_fmt, num_fmt_id), t,
                        &InternTables::cell_xfs);
}

uint32_t Stylesheet::intern_with_builtin_id(const CapturedFormat& f, uint16_t builtin_id) {
  if (cell_xfs.size() >= kInternTableThreshold) return intern_format(f, builtin_id != 0, builtin_id);
  return intern_by_scan(*this, f, builtin_id != 0, builtin_id, builtin_id == 0);
}

Result<uint32_t, NumFmtTableFull> Stylesheet::intern_with_custom_code(const CapturedFormat& f, const std::string& code) {
  auto id = find_or_allocate_custom(*this, code);
  if (!id) return Err{NumFmtTableFull{}};
  if (cell_xfs.size() >= kInternTableThreshold) return intern_format(f, true, *id);
  return intern_by_scan(*this, f, true, *id, false);
}

}  // namespace qx

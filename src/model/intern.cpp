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

// Takes in the entries from `from` on: each is the first of its id or comes after it, and serves
// its code when it is the first entry that may.
void record_num_fmts(InternTables& t, std::span<const CustomNumberFormat> list, size_t from) {
  for (size_t p = from; p < list.size(); ++p) {
    const auto [first, fresh] = t.first_of_id.try_emplace(list[p].id, static_cast<uint32_t>(p));
    t.used_ids.set(list[p].id);
    if (fresh && list[p].id >= kFirstCustomId)
      t.num_fmts.try_emplace(list[p].code, InternTables::NumFmtEntry{list[p].id, static_cast<uint32_t>(p)});
  }
  t.num_fmts_recorded = list.size();
}

bool num_fmts_in_step(const InternTables& t, const CowVector<CustomNumberFormat>& list) {
  return t.num_fmts_stamp == list.stamp() && t.num_fmts_recorded <= list.size();
}

void rebuild_num_fmts(InternTables& t, const CowVector<CustomNumberFormat>& list) {
  t.num_fmts_stamp = list.stamp();
  t.num_fmts.clear();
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
    if (auto served = t.num_fmts.find(e.code); served != t.num_fmts.end() && served->second.pos == p)
      t.num_fmts.erase(served);
  }
  t.num_fmts_recorded = saved;
}

// The entry may serve `code`: it is where the table says, has the id and code recorded, is a
// custom id, and is the first entry carrying its id.
bool accepts(const InternTables& t, std::span<const CustomNumberFormat> list, const std::string& code) {
  auto it = t.num_fmts.find(code);
  if (it == t.num_fmts.end()) return false;
  const auto [id, pos] = it->second;
  if (pos >= list.size() || list[pos].id != id || list[pos].code != code || id < kFirstCustomId) return false;
  auto first = t.first_of_id.find(id);
  return first != t.first_of_id.end() && first->second < list.size() && list[first->second].id == id &&
         list[first->second].code == code;
}

// Through the tables, so that a new code costs the same however many the stylesheet holds; a
// table is recorded again when it is out of step with its list, or when a hit does not hold.
std::optional<uint16_t> find_or_allocate_custom(Stylesheet& s, const std::string& code) {
  InternTables& t = s.intern.get();
  auto& list = s.num_fmts;
  if (!num_fmts_in_step(t, list)) rebuild_num_fmts(t, list);
  else record_num_fmts(t, list, t.num_fmts_recorded);
  if (t.num_fmts.contains(code) && !accepts(t, list, code)) rebuild_num_fmts(t, list);
  if (auto it = t.num_fmts.find(code); it != t.num_fmts.end()) return it->second.id;
  uint32_t id = std::max<uint32_t>(t.free_from, kFirstCustomId);
  while (id <= 65535 && t.used_ids.test(id)) ++id;
  t.free_from = id;
  if (id > 65535) return std::nullopt;
  const auto pos = static_cast<uint32_t>(list.size());
  list.push_back({static_cast<uint16_t>(id), code});
  t.num_fmts.insert_or_assign(code, InternTables::NumFmtEntry{static_cast<uint16_t>(id), pos});
  t.first_of_id.try_emplace(static_cast<uint16_t>(id), pos);
  t.used_ids.set(id);
  t.num_fmts_recorded = list.size();
  t.num_fmts_stamp = list.stamp();
  return static_cast<uint16_t>(id);
}

}  // namespace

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

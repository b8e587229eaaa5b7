#include "authority/sheet_codec.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/pages.h"
#include "base/parallel.h"
#include "authority/cell_format.h"
#include "authority/checked_update.h"
#include "authority/doc_edits.h"
#include "authority/schema.h"
#include "authority/sheet_state.h"
#include "model/resolve.h"

namespace qx::authority {

using ydoc::Any;

Result<void, Error> set_if_changed(ydoc::MapRef& map, ydoc::WriteTxn& t, std::string_view key, Any value) {
  map.set_if_changed(t, key, value);
  return {};
}

ydoc::MapRef nested_map(ydoc::MapRef& map, ydoc::WriteTxn& t, std::string_view key) {
  if (auto cur = map.get(t, key))
    if (auto m = cur->map()) return *m;
  return map.set_map(t, key);
}

Any freeze_pane_value(const std::optional<FreezePane>& pane) {
  if (!pane) return Any::null();
  return Any::array({Any(static_cast<double>(pane->frozen_rows)), Any(static_cast<double>(pane->frozen_cols)),
                     Any(static_cast<double>(pane->top_left.row)), Any(static_cast<double>(pane->top_left.col)),
                     Any(pane->top_left.abs_row), Any(pane->top_left.abs_col)});
}

Any merges_value(const std::vector<CellRange>& merges) {
  Any::Array list;
  list.reserve(merges.size());
  for (const CellRange& g : merges)
    list.push_back(Any::array({Any(static_cast<double>(g.start.row)), Any(static_cast<double>(g.start.col)),
                               Any(g.start.abs_row), Any(g.start.abs_col), Any(static_cast<double>(g.end.row)),
                               Any(static_cast<double>(g.end.col)), Any(g.end.abs_row), Any(g.end.abs_col)}));
  return Any::array(std::move(list));
}

namespace {

std::string decimal(uint32_t v) {
  char buf[12];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Removes, in byte order, the live keys for which `keep` is false.
template <class Keep>
void remove_stale(ydoc::MapRef& map, ydoc::WriteTxn& t, Keep keep) {
  std::vector<std::string> stale;
  for (std::string& k : map.keys(t))
    if (!keep(k)) stale.push_back(std::move(k));
  std::sort(stale.begin(), stale.end());
  for (const std::string& k : stale) map.remove(t, k);
}

// Byte order of the keys, equal keys in list order. The keys' first 16 bytes, packed big-endian
// with zeros after the end, decide nearly every comparison of cell keys; only the order of
// indexes moves while sorting.
void sort_by_key(std::vector<std::pair<std::string, Any>>& entries) {
  struct Rank {
    uint64_t hi = 0;
    uint64_t lo = 0;
    uint32_t index = 0;
  };
  std::vector<Rank> ranks(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& k = entries[i].first;
    Rank& r = ranks[i];
    for (size_t b = 0; b < 16; ++b) {
      const uint64_t byte = b < k.size() ? static_cast<uint8_t>(k[b]) : 0;
      if (b < 8) r.hi |= byte << (56 - 8 * b);
      else r.lo |= byte << (120 - 8 * b);
    }
    r.index = static_cast<uint32_t>(i);
  }
  std::sort(ranks.begin(), ranks.end(), [&](const Rank& a, const Rank& b) {
    if (a.hi != b.hi) return a.hi < b.hi;
    if (a.lo != b.lo) return a.lo < b.lo;
    const int c = entries[a.index].first.compare(entries[b.index].first);
    return c != 0 ? c < 0 : a.index < b.index;
  });
  std::vector<std::pair<std::string, Any>> sorted;
  sorted.reserve(entries.size());
  for (const Rank& r : ranks) sorted.push_back(std::move(entries[r.index]));
  entries = std::move(sorted);
}

}  // namespace

Result<void, Error> sync_size_map(ydoc::MapRef& map, ydoc::WriteTxn& t, const SizeMap& sizes) {
  std::vector<std::string> keys;
  keys.reserve(sizes.size());
  for (auto& [i, v] : sizes) keys.push_back(decimal(i));
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  remove_stale(map, t, [&](const std::string& k) { return std::binary_search(sorted.begin(), sorted.end(), k); });
  size_t n = 0;
  for (auto& [i, v] : sizes) QX_CHECK(set_if_changed(map, t, keys[n++], Any(v)));
  return {};
}

Result<void, Error> sync_keyed_map(ydoc::MapRef& map, ydoc::WriteTxn& t,
                                   std::vector<std::pair<std::string, Any>> entries) {
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(entries.begin(), entries.end(), by_key)) sort_by_key(entries);
  remove_stale(map, t, [&](const std::string& k) {
    auto it = std::lower_bound(entries.begin(), entries.end(), k,
                               [](const auto& e, const std::string& key) { return e.first < key; });
    return it != entries.end() && it->first == k;
  });
  // Into an empty map every key of a strictly ascending list is new: nothing to compare with.
  bool fresh = map.size(t) == 0;
  for (size_t i = 1; fresh && i < entries.size(); ++i) fresh = entries[i - 1].first < entries[i].first;
  if (fresh) map.reserve(t, entries.size());
  for (auto& [k, v] : entries) {
    if (fresh) QX_CHECK(typed(map.set(t, k, std::move(v))));
    else QX_CHECK(set_if_changed(map, t, k, std::move(v)));
  }
  return {};
}

namespace {

// A decimal (and a ':' after a row) as big-endian bytes, zeros after the end: comparing these
// compares the cell keys "row:col" byte by byte.
unsigned __int128 key_bytes(uint32_t v, bool row) {
  char buf[16];
  auto r = std::to_chars(buf, buf + 10, v);
  if (row) *r.ptr++ = ':';
  unsigned __int128 k = 0;
  for (const char* p = buf; p < r.ptr; ++p) k = k << 8 | static_cast<uint8_t>(*p);
  return k << (8 * (16 - (r.ptr - buf)));
}

int decimal_digits(uint32_t v) {
  int n = 1;
  while (v >= 10) v /= 10, ++n;
  return n;
}

// Sets the entries in order: into an empty map each is new, else the map is synchronised.
Result<void, Error> write_entries(ydoc::MapRef& map, ydoc::WriteTxn& t, ydoc::MadeEntries entries) {
  if (map.key_count(t) == 0) return typed(map.fill_made(t, std::move(entries)));
  return typed(map.sync_made(t, std::move(entries)));
}

}  // namespace

std::vector<CellPos> spilled_cells(const CellMap& cells, const std::map<CellPos, CellRange>& ranges) {
  std::vector<CellPos> out;
  for (const auto& [anchor, range] : ranges)
    for (CellRangeIter it(cells, range); auto item = it.next();) {
      const CellPos at{item->pos.row, item->pos.col};
      if (at != anchor && !item->cell->formula) out.push_back(at);
    }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

// Below this many cells a sheet is prepared on the calling thread alone.
constexpr size_t kParallelCells = 1 << 16;

using CellEntry = CellMap::value_type;

// A sheet's "contents" and "styles" entries in the order the document holds them, the byte order
// of the cell keys: the cells of each, pointing into the sheet's cells.
struct EntryOrder {
  CellMap cells;  // when kept: the sheet's cells shared, which the lists point into
  std::vector<const CellEntry*> contents;
  std::vector<const CellEntry*> styled;  // empty after a format failure
  // Each row with cells, in row order: where its entries start in each list and how many it has.
  struct RowAt {
    uint32_t row;
    uint32_t contents, content_count;
    uint32_t styles, style_count;
  };
  std::vector<RowAt> rows;
  // The catalogue key of each format index the cells use.
  std::vector<Any> format_keys;
  std::unordered_map<uint32_t, Any> other_keys;
  bool contents_are_cells = false;
  // The stretch of both lists each slice of rows fills, for callers that fill on threads too.
  std::vector<std::pair<size_t, size_t>> content_slices, style_slices;

  const Any& format_key(uint32_t index) const {
    return index < format_keys.size() ? format_keys[index] : other_keys.at(index);
  }
};

// The contents always; the styles unless a format index fails, which goes to `failure`.
// `threads` 0 picks by the sheet's size; the result does not depend on it.
EntryOrder order_entries(const Sheet& sheet, const Stylesheet& styles, std::optional<Error>& failure,
                         unsigned threads) {
  // Rows are ordered as wholes, and the cells inside one only when their columns differ in digit
  // count: the entries of a row are its cells in their own order otherwise.
  struct Row {
    unsigned __int128 key;
    uint32_t row;
    uint32_t contents;  // entries of the row
    uint32_t styles;
    int first_digits, last_digits;  // of its first and last column
    bool cut = false;  // between two stretches
    bool mixed() const { return first_digits != last_digits; }
  };
  if (threads == 0) threads = parallel::slice_count(sheet.cells.size(), kParallelCells);
  const std::vector<CellPos> spilled = spilled_cells(sheet.cells, sheet.array_ranges);
  auto content = [&](const CellEntry& e) {
    const Cell& c = e.second;
    return (c.formula || !c.value.is_empty()) &&
           (spilled.empty() || !std::binary_search(spilled.begin(), spilled.end(), e.first));
  };
  // The cells are walked in stretches on the threads twice: to count each row's entries (and
  // find the formats met first), then to put each entry in its place. A row cut between two
  // stretches is joined again.
  struct Stretch {
    pages::Vector<Row> rows;
    std::vector<uint32_t> formats;
    CellMap::const_iterator last_row_begin;
    size_t first_row = 0;  // the place of its first row among all
    uint32_t contents_before = 0, styles_before = 0;  // of that row, in the stretches before
  };
  std::vector<Stretch> stretches(threads);
  const std::vector<CellMap::const_iterator> bounds = sheet.cells.cut(threads);
  const size_t known_formats = styles.cell_xfs.size();
  parallel::run_slices(threads, [&](unsigned k) {
    Stretch& st = stretches[k];
    std::vector<bool> seen(known_formats);
    std::unordered_set<uint32_t> seen_others;
    for (auto e = bounds[k]; e != bounds[k + 1]; ++e) {
      const int digits = decimal_digits(e->first.col);
      if (st.rows.empty() || st.rows.back().row != e->first.row) {
        st.rows.push_back(Row{0, e->first.row, 0, 0, digits, digits, false});
        st.last_row_begin = e;
      }
      Row& r = st.rows.back();
      r.last_digits = digits;
      const Cell& cell = e->second;
      r.contents += content(*e);
      r.styles += cell.style.has_value();
      if (!cell.style) continue;
      const uint32_t index = *cell.style;
      const bool first = index < known_formats ? !seen[index] : seen_others.insert(index).second;
      if (!first) continue;
      if (index < known_formats) seen[index] = true;
      st.formats.push_back(index);
    }
  });
  // A sheet uses few formats for many cells: each format's catalogue key is worked out once, in
  // cell order, so the first failure is that of the first cell with a bad index.
  EntryOrder out;
  out.format_keys.resize(known_formats);
  pages::Vector<Row> rows;
  std::vector<std::pair<size_t, CellMap::const_iterator>> cut_rows;  // and where each begins
  CellMap::const_iterator last_begin;
  for (Stretch& st : stretches) {
    for (const uint32_t index : st.formats) {
      if (failure) break;
      const bool known = index < known_formats ? !out.format_keys[index].is_undefined() : out.other_keys.contains(index);
      if (known) continue;
      auto key = base_cell_format_key(styles, index);
      if (!key) failure = std::move(key).error();
      else if (index < known_formats) out.format_keys[index] = Any(std::move(key).value());
      else out.other_keys.emplace(index, Any(std::move(key).value()));
    }
    auto first = st.rows.begin();
    st.first_row = rows.size();
    if (!rows.empty() && first != st.rows.end() && rows.back().row == first->row) {
      Row& joined = rows.back();
      if (!joined.cut) cut_rows.emplace_back(rows.size() - 1, last_begin);
      joined.cut = true;
      st.first_row = rows.size() - 1;
      st.contents_before = joined.contents;
      st.styles_before = joined.styles;
      joined.contents += first->contents;
      joined.styles += first->styles;
      joined.last_digits = first->last_digits;
      ++first;
    }
    if (first != st.rows.end()) last_begin = st.last_row_begin;
    rows.insert(rows.end(), first, st.rows.end());
    pages::Vector<Row>().swap(st.rows);
  }
  // Rows come in ascending order, so their digit counts only grow: the rows of one digit count
  // follow each other in key order already, and their runs are merged.
  pages::Vector<uint32_t> by_key(rows.size());
  for (uint32_t i = 0; i < rows.size(); ++i) by_key[i] = i;
  if (!rows.empty() && decimal_digits(rows.front().row) != decimal_digits(rows.back().row)) {
    for (Row& r : rows) r.key = key_bytes(r.row, true);
    auto less = [&](uint32_t a, uint32_t b) { return rows[a].key < rows[b].key; };
    for (auto run = by_key.begin(); run != by_key.end();) {
      const int digits = decimal_digits(rows[*run].row);
      auto next = std::find_if(run, by_key.end(), [&](uint32_t r) { return decimal_digits(rows[r].row) != digits; });
      std::inplace_merge(by_key.begin(), run, next, less);
      run = next;
    }
  }
  out.rows.resize(rows.size());
  uint32_t contents = 0;
  uint32_t styled = 0;
  for (uint32_t i : by_key) {
    out.rows[i] = EntryOrder::RowAt{rows[i].row, contents, rows[i].contents, styled, rows[i].styles};
    contents += rows[i].contents;
    styled += rows[i].styles;
  }
  pages::Vector<uint32_t>().swap(by_key);

  // Each stretch puts its entries where their rows' entries start. Whether each content entry
  // decodes to exactly its cell's formula and value, and each cell has an entry of some kind:
  // then the sheet's cells are what the entries bind to.
  out.contents.resize(contents);
  if (!failure) out.styled.resize(styled);
  std::vector<uint8_t> as_cells(threads, 1);
  auto place = [&](unsigned k, const CellEntry* e, size_t& c, size_t& s) {
    const Cell& cell = e->second;
    if (content(*e)) {
      if (!cell_content_round_trips(cell)) as_cells[k] = 0;
      out.contents[c++] = e;
    } else if (!cell.style && cell.value.is_empty()) {
      as_cells[k] = 0;
    }
    if (cell.style && !failure) out.styled[s++] = e;
  };
  // A row whose columns differ in digit count, its cells put in key order.
  auto place_sorted = [&](unsigned k, size_t row, std::vector<std::pair<unsigned __int128, const CellEntry*>>& cells) {
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t c = out.rows[row].contents, s = out.rows[row].styles;
    for (const auto& [key, e] : cells) place(k, e, c, s);
    cells.clear();
  };
  parallel::run_slices(threads, [&](unsigned k) {
    const Stretch& st = stretches[k];
    size_t row = st.first_row;
    bool first = true;
    size_t c = 0, s = 0;
    std::vector<std::pair<unsigned __int128, const CellEntry*>> mixed;
    for (auto e = bounds[k]; e != bounds[k + 1]; ++e) {
      if (first || rows[row].row != e->first.row) {
        if (!first) {
          if (!mixed.empty()) place_sorted(k, row, mixed);
          ++row;
        }
        c = out.rows[row].contents + (first ? st.contents_before : 0);
        s = out.rows[row].styles + (first ? st.styles_before : 0);
        first = false;
      }
      const Row& r = rows[row];
      if (!r.mixed()) place(k, &*e, c, s);
      else if (!r.cut) mixed.emplace_back(key_bytes(e->first.col, false), &*e);
    }
    if (!mixed.empty()) place_sorted(k, row, mixed);
  });
  // Mixed rows that stretches cut, each walked whole from its first cell.
  std::vector<std::pair<unsigned __int128, const CellEntry*>> mixed;
  for (const auto& [row, begin] : cut_rows) {
    if (!rows[row].mixed()) continue;
    for (auto e = begin; e != sheet.cells.end() && e->first.row == rows[row].row; ++e)
      mixed.emplace_back(key_bytes(e->first.col, false), &*e);
    place_sorted(0, row, mixed);
  }
  out.contents_are_cells = std::all_of(as_cells.begin(), as_cells.end(), [](uint8_t b) { return b != 0; });
  for (size_t k = 0; k < threads; ++k) {
    out.content_slices.emplace_back(out.contents.size() * k / threads, out.contents.size() * (k + 1) / threads);
    out.style_slices.emplace_back(out.styled.size() * k / threads, out.styled.size() * (k + 1) / threads);
  }
  return out;
}

// The entries made ahead, for a map to synchronise: each slice of rows makes a part of each list.
struct MadeSheet {
  ydoc::MadeEntries contents;
  ydoc::MadeEntries styles;
};

MadeSheet make_entries(const EntryOrder& order) {
  const size_t slices = order.content_slices.size();
  MadeSheet out{ydoc::MadeEntries(slices), ydoc::MadeEntries(slices)};
  parallel::run_slices(static_cast<unsigned>(slices), [&](unsigned slice) {
    std::string key;
    const auto [c0, c1] = order.content_slices[slice];
    out.contents.reserve(slice, c1 - c0);
    for (size_t i = c0; i < c1; ++i) {
      const auto& [pos, cell] = *order.contents[i];
      key.clear();
      append_cell_key(key, pos.row, pos.col);
      ydoc::SmallValue small;
      if (encode_small_cell_content(cell, small)) out.contents.add(slice, key, small);
      else out.contents.add(slice, key, *encode_cell_content(cell));
    }
    if (order.styled.empty()) return;
    const auto [s0, s1] = order.style_slices[slice];
    out.styles.reserve(slice, s1 - s0);
    for (size_t i = s0; i < s1; ++i) {
      const auto& [pos, cell] = *order.styled[i];
      key.clear();
      append_cell_key(key, pos.row, pos.col);
      out.styles.add(slice, key, order.format_key(*cell.style));
    }
  });
  return out;
}

// A canonical cell key "row:col", without building an error for anything else.
std::optional<CellPos> cell_key_pos(std::string_view k) {
  uint64_t v[2] = {0, 0};
  size_t part = 0, digits = 0;
  for (size_t i = 0; i < k.size(); ++i) {
    const char ch = k[i];
    if (ch == ':') {
      if (part == 1 || digits == 0) return std::nullopt;
      part = 1;
      digits = 0;
      continue;
    }
    if (ch < '0' || ch > '9' || (digits == 1 && v[part] == 0) || digits == 10) return std::nullopt;
    v[part] = v[part] * 10 + static_cast<uint64_t>(ch - '0');
    ++digits;
  }
  if (part != 1 || digits == 0 || v[0] > UINT32_MAX || v[1] > UINT32_MAX) return std::nullopt;
  return CellPos{static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1])};
}

// One of a sheet's lists read straight from its cells, which it shares: the document holds none
// of its entries until something reaches one.
class CellEntries : public ydoc::EntrySource {
 public:
  CellEntries(std::shared_ptr<const EntryOrder> order, bool styles)
      : order_(std::move(order)), styles_(styles), list_(styles ? order_->styled : order_->contents) {}
  size_t size() const override { return list_.size(); }
  std::string_view key(size_t i, std::string& room) const override {
    room.clear();
    append_cell_key(room, list_[i]->first.row, list_[i]->first.col);
    return room;
  }
  const Any* value(size_t i, ydoc::SmallValue& small, Any& room) const override {
    const Cell& cell = list_[i]->second;
    if (styles_) return &order_->format_key(*cell.style);
    if (encode_small_cell_content(cell, small)) return nullptr;
    room = *encode_cell_content(cell);
    return &room;
  }
  std::optional<size_t> find(std::string_view k) const override {
    const std::optional<CellPos> pos = cell_key_pos(k);
    if (!pos) return std::nullopt;
    const auto& rows = order_->rows;
    if (rows.empty()) return std::nullopt;
    // Rows, and the columns of a row, mostly follow each other without gaps: the place one would
    // have then is tried first.
    auto r = rows.begin();
    if (const uint64_t guess = uint64_t{pos->row} - rows.front().row;
        pos->row >= rows.front().row && guess < rows.size() && rows[guess].row == pos->row)
      r += static_cast<std::ptrdiff_t>(guess);
    else
      r = std::lower_bound(rows.begin(), rows.end(), pos->row,
                           [](const EntryOrder::RowAt& a, uint32_t row) { return a.row < row; });
    if (r == rows.end() || r->row != pos->row) return std::nullopt;
    // A row's entries are in the byte order of their columns' digits.
    const size_t first = styles_ ? r->styles : r->contents;
    const size_t count = styles_ ? r->style_count : r->content_count;
    if (count == 0) return std::nullopt;
    if (const uint32_t lead = list_[first]->first.col;
        pos->col >= lead && pos->col - lead < count && list_[first + (pos->col - lead)]->first.col == pos->col)
      return first + (pos->col - lead);
    const unsigned __int128 want = key_bytes(pos->col, false);
    size_t lo = first, hi = first + count;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (key_bytes(list_[mid]->first.col, false) < want) lo = mid + 1;
      else hi = mid;
    }
    if (lo == first + count || list_[lo]->first.col != pos->col) return std::nullopt;
    return lo;
  }

 private:
  std::shared_ptr<const EntryOrder> order_;
  bool styles_;
  const std::vector<const CellEntry*>& list_;
};

PreparedSheet prepare(const Sheet& sheet, const Stylesheet& styles, std::optional<Error>& failure,
                      unsigned threads) {
  auto order = std::make_shared<EntryOrder>(order_entries(sheet, styles, failure, threads));
  order->cells = sheet.cells.share();
  PreparedSheet out;
  out.contents_are_cells = order->contents_are_cells;
  out.contents = std::make_shared<CellEntries>(order, false);
  if (!failure) out.styles = std::make_shared<CellEntries>(order, true);
  return out;
}

// Everything but the styles is written before a format failure is reported. write(map, styles)
// writes a list.
template <class Write>
Result<void, Error> write_sheet(ydoc::MapRef& sheet_map, ydoc::WriteTxn& t, const Sheet& sheet, Write&& write,
                                std::optional<Error> failure) {
  ydoc::MapRef widths = nested_map(sheet_map, t, kColWidthsKey);
  ydoc::MapRef contents = nested_map(sheet_map, t, kContentsKey);
  QX_CHECK(set_if_changed(sheet_map, t, kFreezePaneKey, freeze_pane_value(sheet.freeze_pane)));
  QX_CHECK(set_if_changed(sheet_map, t, kHyperlinksKey, Any(hyperlink_state_text(sheet.hyperlinks))));
  QX_CHECK(set_if_changed(sheet_map, t, kChartsKey, Any(chart_state_text(sheet.chart_frames))));
  QX_CHECK(set_if_changed(sheet_map, t, kMergesKey, merges_value(sheet.merges)));
  QX_CHECK(set_if_changed(sheet_map, t, kNameKey, Any(sheet.name)));
  ydoc::MapRef heights = nested_map(sheet_map, t, kRowHeightsKey);
  ydoc::MapRef style_map = nested_map(sheet_map, t, kStylesKey);
  QX_CHECK(sync_size_map(widths, t, sheet.column_widths));
  QX_CHECK(write(contents, false));
  QX_CHECK(sync_size_map(heights, t, sheet.row_heights));
  if (failure) return Err{std::move(*failure)};
  return write(style_map, true);
}

// A source's entries into an empty map as they are; into one that holds keys, synchronised.
Result<void, Error> write_source(ydoc::MapRef& map, ydoc::WriteTxn& t,
                                 std::shared_ptr<const ydoc::EntrySource> source) {
  if (map.key_count(t) == 0) return typed(map.fill_source(t, std::move(source)));
  ydoc::MadeEntries made;
  std::string room;
  Any whole;
  for (size_t i = 0; i < source->size(); ++i) {
    ydoc::SmallValue small;
    const std::string_view key = source->key(i, room);
    if (const Any* v = source->value(i, small, whole)) made.add(0, key, ydoc::FillValue(*v));
    else made.add(0, key, small);
  }
  return typed(map.sync_made(t, std::move(made)));
}

}  // namespace

Result<PreparedSheet, Error> prepare_sheet(const Sheet& sheet, const Stylesheet& styles, unsigned threads) {
  std::optional<Error> failure;
  PreparedSheet out = prepare(sheet, styles, failure, threads);
  if (failure) return Err{std::move(*failure)};
  return out;
}

Result<void, Error> encode_prepared_sheet(ydoc::MapRef& sheet_map, ydoc::WriteTxn& t, const Sheet& sheet,
                                          PreparedSheet prepared) {
  auto write = [&](ydoc::MapRef& map, bool styles) {
    return write_source(map, t, styles ? std::move(prepared.styles) : std::move(prepared.contents));
  };
  return write_sheet(sheet_map, t, sheet, write, std::nullopt);
}

Result<void, Error> encode_sheet(ydoc::MapRef& sheet_map, ydoc::WriteTxn& t, const Sheet& sheet,
                                 const Stylesheet& styles) {
  std::optional<Error> failure;
  MadeSheet made = make_entries(order_entries(sheet, styles, failure, 0));
  auto write = [&](ydoc::MapRef& map, bool styles) {
    return write_entries(map, t, styles ? std::move(made.styles) : std::move(made.contents));
  };
  return write_sheet(sheet_map, t, sheet, write, std::move(failure));
}

Result<void, Error> write_cell_format_catalog(DocEdits& edits, ydoc::MapRef& catalog, const Stylesheet& styles) {
  auto empty = QX_TRY(canonical_cell_format_text(CapturedFormat{}));
  QX_CHECK(set_if_changed(edits, catalog, empty.key, Any(std::move(empty.text))));
  if (styles.cell_xfs.size() > size_t{UINT32_MAX} + 1) return Err{Error::of(ErrorKind::FormatTableTooLarge)};
  for (size_t i = 0; i < styles.cell_xfs.size(); ++i) {
    auto f = QX_TRY(canonical_cell_format_text(styles::resolve_cell_format(styles, static_cast<uint32_t>(i))));
    QX_CHECK(set_if_changed(edits, catalog, f.key, Any(std::move(f.text))));
  }
  return {};
}

Result<void, Error> write_cell_format_catalog(ydoc::MapRef& catalog, ydoc::WriteTxn& t,
                                              const Stylesheet& styles) {
  TxnEdits edits(t);
  return write_cell_format_catalog(edits, catalog, styles);
}

namespace {

// `prepared`, when given, holds every sheet's entries; else each sheet is prepared as it is written.
Result<void, Error> write_content(ydoc::WriteTxn& t, const WorkbookModel& wb, std::string_view base_fingerprint,
                                  std::vector<PreparedSheet>* prepared) {
  ydoc::MapRef catalog = QX_TRY(typed(t.map(kRootCellFormats)));
  QX_CHECK(write_cell_format_catalog(catalog, t, wb.styles));
  ydoc::MapRef meta = QX_TRY(typed(t.map(kRootMeta)));
  QX_CHECK(set_if_changed(meta, t, kBaseFingerprintKey, Any(base_fingerprint)));
  QX_CHECK(set_if_changed(meta, t, kSchemaVersionKey, Any(static_cast<double>(kSchemaVersion))));
  QX_CHECK(set_if_changed(meta, t, kStructureGenerationKey, Any(0.0)));
  ydoc::ArrayRef order = QX_TRY(typed(t.array(kRootSheetOrder)));
  std::vector<std::string> keys;
  std::vector<Any> values;
  for (size_t i = 0; i < wb.sheets.size(); ++i) {
    keys.push_back("sheet:" + std::to_string(i));
    values.emplace_back(keys.back());
  }
  if (!values.empty()) order.push(t, std::move(values));
  ydoc::MapRef sheets = QX_TRY(typed(t.map(kRootSheets)));
  for (size_t i = 0; i < wb.sheets.size(); ++i) {
    ydoc::MapRef sheet_map = nested_map(sheets, t, keys[i]);
    if (prepared) QX_CHECK(encode_prepared_sheet(sheet_map, t, wb.sheets[i], std::move((*prepared)[i])));
    else QX_CHECK(encode_sheet(sheet_map, t, wb.sheets[i], wb.styles));
  }
  return {};
}

}  // namespace

Result<void, Error> write_workbook_content(ydoc::WriteTxn& t, const WorkbookModel& wb,
                                           std::string_view base_fingerprint) {
  return write_content(t, wb, base_fingerprint, nullptr);
}

Result<void, Error> write_workbook_content(ydoc::WriteTxn& t, const WorkbookModel& wb,
                                           std::string_view base_fingerprint,
                                           std::vector<PreparedSheet> prepared) {
  if (prepared.size() != wb.sheets.size())
    return Err{Error::of(ErrorKind::PreparedSheetsMismatch)};
  return write_content(t, wb, base_fingerprint, &prepared);
}

Result<std::vector<uint8_t>, Error> bootstrap_update(const WorkbookModel& wb, std::string_view base_fingerprint,
                                                     uint64_t bootstrap_id) {
  ydoc::Doc doc(bootstrap_id);
  {
    auto t = doc.write(ydoc::Origin::text(kOriginBootstrap));
    QX_CHECK(write_workbook_content(t, wb, base_fingerprint));
  }
  return state_as_update(doc);
}

Result<void, Error> apply_update_hydrating(ydoc::Doc& doc, std::span<const uint8_t> update) {
  ydoc::Update decoded = QX_TRY(decode_update_checked(update, own_update_limits(update)));
  auto t = doc.write(ydoc::Origin::text(kOriginHydrate));
  return typed(t.apply(std::move(decoded)));
}

std::vector<uint8_t> state_as_update(const ydoc::Doc& doc) { return doc.read().encode_state_as_update(); }

}  // namespace qx::authority

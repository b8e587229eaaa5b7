/*
 * Works out which rows and columns a scrolled, partly frozen view shows, and finds the merge or
 * hyperlink over a cell. view_axis lays out one direction as bands: frozen ones at their sheet
 * position, the rest shifted by the scroll origin. CellSpanIndex groups spans by row so that find
 * can avoid scanning the whole list. cell_rect joins the two, with near edges from the bands and
 * far edges from the geometry and any merge.
 */
#include "render/view.h"

#include <algorithm>

namespace qx::render {

// The binary search works because view_axis adds bands in ascending index order, frozen ones
// first.
const AxisBand* ViewAxis::band(uint32_t index) const {
  auto it = std::lower_bound(bands.begin(), bands.end(), index, [](const AxisBand& b, uint32_t i) { return b.index < i; });
  return it != bands.end() && it->index == index ? &*it : nullptr;
}

ViewAxis view_axis(const SheetGeometry& g, bool rows, uint32_t frozen, float position, float size) {
  const uint32_t count_cap = rows ? kMaxRows : kMaxCols;
  const uint32_t index_cap = count_cap - 1;
  auto offset = [&](uint64_t i) { return rows ? g.row_edge(i) : g.column_edge(i); };
  auto at = [&](float p) { return rows ? row_at(g, p) : column_at(g, p); };
  ViewAxis a;
  const uint32_t f = std::min(frozen, count_cap);
  a.frozen_count = f;
  if (frozen > 0) {
    a.frozen_extent = offset(f);
    a.origin = std::max(position, 0.0f);
    for (uint32_t i = 0; i < f && offset(i) < size; ++i) a.bands.push_back({i, offset(i), offset(i), offset(i + 1), true});
  } else {
    a.frozen_extent = offset(0);
    a.origin = position;
  }
  const float e = a.frozen_extent, o = a.origin;
  if (frozen < count_cap && e < size) {
    // Two frozen 20-pixel rows, position 30 and size 100 make e 40; s is the row at 70, which is
    // 3, and l the row at 130, which is 6. The lower bound f keeps frozen rows from appearing
    // twice, and the bound s leaves at least one band.
    const uint32_t s = std::min(std::max(at(o + e), f), index_cap);
    const uint32_t l = std::min(std::max(at(o + size), s), index_cap);
    a.bands.reserve(a.bands.size() + (l - s) + 1);
    for (uint32_t r = s;; ++r) {
      const float start = offset(r) - o;
      // The first scrolling band may begin under the frozen part: in that example row 3 starts at
      // 30 but is visible only from 40.
      const float visible = r == s && frozen > 0 ? std::max(e, start) : start;
      a.bands.push_back({r, start, visible, offset(uint64_t{r} + 1) - o, false});
      if (r == l) break;
    }
  }
  a.frozen_split = frozen > 0 && e < size;
  // A run is a half-open span of positions in bands whose indexes are consecutive: indexes 0, 1,
  // 3, 4, 5, 6 give (0, 2) and (2, 6).
  for (size_t i = 0; i < a.bands.size();) {
    size_t j = i + 1;
    while (j < a.bands.size() && a.bands[j].index == a.bands[j - 1].index + 1) ++j;
    a.runs.emplace_back(i, j);
    i = j;
  }
  return a;
}

CellSpanIndex CellSpanIndex::merges(std::span<const CellRange> list, uint32_t first_row, uint32_t last_row) {
  CellSpanIndex x;
  x.ranges_.assign(list.begin(), list.end());
  for (uint32_t i = 0; i < list.size(); ++i) {
    const CellRange& m = list[i];
    // Inverted ranges and those over more than 64 rows go on a list that find scans, so tall
    // merges do not swell the entries.
    if (m.end.row < m.start.row || m.end.row - m.start.row >= 64) {
      x.long_spans_.push_back(i);
      continue;
    }
    x.entries_.push_back({m.start.row, m.start.col, m.end.col, i});
    // The first row is entered even outside the window, later rows only inside it: rows 5 to 10
    // with window 8 to 20 give 5, 8, 9 and 10.
    for (uint32_t r = std::max(m.start.row + 1, first_row); r <= m.end.row && r <= last_row; ++r)
      x.entries_.push_back({r, m.start.col, m.end.col, i});
  }
  x.finish();
  return x;
}

CellSpanIndex CellSpanIndex::hyperlinks(std::span<const Hyperlink> list) {
  constexpr uint64_t kMaxEntries = 1048576;
  CellSpanIndex x;
  x.ranges_.reserve(list.size());
  for (uint32_t i = 0; i < list.size(); ++i) {
    const CellRange& r = list[i].range;
    x.ranges_.push_back(r);
    // Links that would take the entries past the cap are scanned instead, so they are still found,
    // only more slowly.
    if (r.end.row < r.start.row || r.end.row - r.start.row >= 64 ||
        x.entries_.size() + (r.end.row - r.start.row) >= kMaxEntries) {
      x.long_spans_.push_back(i);
      continue;
    }
    for (uint32_t row = r.start.row; row <= r.end.row; ++row) x.entries_.push_back({row, r.start.col, r.end.col, i});
  }
  x.finish();
  return x;
}

void CellSpanIndex::finish() {
  std::stable_sort(entries_.begin(), entries_.end(), [](const SpanEntry& a, const SpanEntry& b) {
    return a.row != b.row ? a.row < b.row : a.first_column < b.first_column;
  });
  for (size_t i = 0; i < entries_.size();) {
    size_t j = i + 1;
    while (j < entries_.size() && entries_[j].row == entries_[i].row) ++j;
    bool disjoint = true;
    for (size_t k = i + 1; k < j; ++k)
      if (!(entries_[k - 1].last_column < entries_[k].first_column)) disjoint = false;
    // Overlapping spans go back to list order, so the scan in find meets the earliest listed
    // first. Disjoint ones stay in column order for its binary search.
    if (!disjoint)
      std::sort(entries_.begin() + static_cast<long>(i), entries_.begin() + static_cast<long>(j),
                [](const SpanEntry& a, const SpanEntry& b) { return a.item < b.item; });
    runs_.push_back({entries_[i].row, static_cast<uint32_t>(i), static_cast<uint32_t>(j), disjoint});
    i = j;
  }
}

std::optional<uint32_t> CellSpanIndex::find(uint32_t row, uint32_t column) const {
  std::optional<uint32_t> candidate;
  auto run = std::lower_bound(runs_.begin(), runs_.end(), row, [](const Run& r, uint32_t v) { return r.row < v; });
  if (run != runs_.end() && run->row == row) {
    const SpanEntry* first = entries_.data() + run->first;
    const SpanEntry* end = entries_.data() + run->end;
    if (run->disjoint) {
      const SpanEntry* it =
          std::upper_bound(first, end, column, [](uint32_t c, const SpanEntry& e) { return c < e.first_column; });
      if (it != first && (it - 1)->last_column >= column) candidate = (it - 1)->item;
    } else {
      for (const SpanEntry* e = first; e != end; ++e)
        if (e->first_column <= column && column <= e->last_column) {
          candidate = e->item;
          break;
        }
    }
  }
  // Long spans are in list order, so the first hit is the lowest. Taking the smaller of it and the
  // candidate lets the earliest listed range win.
  for (uint32_t item : long_spans_) {
    if (ranges_[item].contains(row, column)) return candidate ? std::min(*candidate, item) : item;
  }
  return candidate;
}

// The list must be the one the index was built from, since find returns a position in it.
std::optional<CellRange> merge_at(const CellSpanIndex& merges, std::span<const CellRange> list, uint32_t row, uint32_t col) {
  auto i = merges.find(row, col);
  if (!i) return std::nullopt;
  return list[*i];
}

const Hyperlink* hyperlink_at(const CellSpanIndex& links, std::span<const Hyperlink> list, uint32_t row, uint32_t col) {
  auto i = links.find(row, col);
  return i ? &list[*i] : nullptr;
}

std::optional<CellRect> cell_rect(const SheetGeometry& g, const ViewAxis& rows, const ViewAxis& columns,
                                  const CellSpanIndex& merges, std::span<const CellRange> merge_list, uint32_t row,
                                  uint32_t col) {
  uint32_t far_row = row, far_col = col;
  // A merge moves only the far edges, so pass its first cell to get the whole rectangle.
  if (auto m = merge_at(merges, merge_list, row, col)) far_row = m->end.row, far_col = m->end.col;
  const AxisBand* cb = columns.band(col);
  if (!cb) return std::nullopt;
  uint64_t next = uint64_t{far_col} + 1;
  float right = 0;
  if (cb->frozen) {
    // A merge that starts in the frozen part is cut at its edge: with 2 frozen columns, one over
    // columns 1 to 3 ends at edge 2.
    right = g.column_edge(std::min<uint64_t>(next, columns.frozen_count));
  } else {
    right = g.column_edge(next) - columns.origin;
  }
  const AxisBand* rb = rows.band(row);
  if (!rb) return std::nullopt;
  next = uint64_t{far_row} + 1;
  float bottom = 0;
  if (rb->frozen) {
    bottom = g.row_edge(std::min<uint64_t>(next, rows.frozen_count));
  } else {
    bottom = g.row_edge(next) - rows.origin;
  }
  return CellRect{{cb->visible_start, rb->visible_start, right - cb->visible_start, bottom - rb->visible_start},
                  {cb->start, rb->start, right - cb->start, bottom - rb->start}};
}

bool overflow_cell_free(const OverflowProbe& p, uint32_t column) {
  if (p.merges->find(p.row, column)) return false;
  if (const Cell* c = p.sheet->cell(p.row, column))
    if (c->formula || !c->value.is_empty()) return false;
  // A link blocks only its first cell, and only when it has display text.
  if (const Hyperlink* h = hyperlink_at(*p.links, p.sheet->hyperlinks, p.row, column))
    if (h->range.start.row == p.row && h->range.start.col == column && h->display && !h->display->empty()) return false;
  return true;
}

// Consecutive bands need no list, as the first index gives the rest; indexes 0, 1, 3 are returned
// in full.
std::optional<std::vector<uint32_t>> axis_indexes(std::span<const AxisBand> bands) {
  bool consecutive = true;
  for (size_t i = 1; i < bands.size(); ++i)
    if (bands[i].index != bands[i - 1].index + 1) consecutive = false;
  if (bands.empty() || consecutive) return std::nullopt;
  std::vector<uint32_t> out;
  out.reserve(bands.size());
  for (const AxisBand& b : bands) out.push_back(b.index);
  return out;
}

std::vector<float> axis_lines(std::span<const AxisBand> bands) {
  std::vector<float> out;
  if (bands.empty()) return out;
  out.reserve(bands.size() + 1);
  out.push_back(bands.front().visible_start);
  for (const AxisBand& b : bands) out.push_back(b.end);
  return out;
}

bool is_renderable_chart_family(std::string_view f) {
  // The match is exact, capitals included.
  static constexpr std::string_view kFamilies[] = {"bar",   "pie",   "line",   "area",    "radar",   "stock",
                                                   "ofPie", "column", "bubble", "scatter", "surface", "doughnut"};
  return std::find(std::begin(kFamilies), std::end(kFamilies), f) != std::end(kFamilies);
}

}  // namespace qx::render

// Ordered lines and the cache of them that one recalculation keeps.
#include "functions/lookup_index.h"

#include <algorithm>

#include "calc/eval/coerce.h"
#include "functions/args.h"

namespace qx::lookups {
namespace {

using eval::compare_values;
using eval::Ordering;

// Lines shorter than this are searched faster than they are ordered.
constexpr uint64_t kMinIndexedLength = 64;
// Bounds on what one recalculation keeps: lines noted, and cells copied into indexes (about 36
// bytes each with their order).
constexpr size_t kMaxLines = 4096;
constexpr uint64_t kMaxIndexedCells = uint64_t{1} << 22;

const CellValue& empty_value() {
  static const CellValue empty;
  return empty;
}

// The sheet fills the high 32 bits and the row or column the low ones: sheet 2, column 5 gives 2 *
// 2^32 + 5.
uint64_t line_of(uint32_t sheet, uint32_t at) { return uint64_t{sheet} << 32 | at; }

}  // namespace

LineIndex::LineIndex(std::vector<const CellValue*> cells) : cells_(std::move(cells)) { build(); }

// `cells_` points into `owned_`, which must therefore not be resized once the pointers are taken.
LineIndex::LineIndex(std::vector<CellValue> cells) : owned_(std::move(cells)) {
  cells_.reserve(owned_.size());
  for (const CellValue& c : owned_) cells_.push_back(&c);
  build();
}

// Empty cells stay out of `order_` and leave only their first and last positions: for 5, empty, 3,
// 5 the order is 2, 0, 3 and both empty positions are 1.
void LineIndex::build() {
  order_.reserve(cells_.size());
  for (uint32_t i = 0; i < cells_.size(); ++i) {
    if (!at(i).is_empty()) {
      order_.push_back(i);
      continue;
    }
    if (!first_empty_) first_empty_ = i;
    last_empty_ = i;
  }
  // Stable, so that the cells of one value keep the order of their positions.
  std::stable_sort(order_.begin(), order_.end(),
                   [&](uint32_t a, uint32_t b) { return compare_values(at(a), at(b)) == Ordering::Less; });
}

// The ends index `order_`, not the line, and coincide when no cell is equal. An empty `v` is
// barred because the values it equals need not lie together in the order.
std::pair<size_t, size_t> LineIndex::equal_run(const CellValue& v) const {
  const auto lo = std::partition_point(order_.begin(), order_.end(),
                                       [&](uint32_t p) { return compare_values(at(p), v) == Ordering::Less; });
  const auto hi = std::partition_point(lo, order_.end(),
                                       [&](uint32_t p) { return compare_values(at(p), v) != Ordering::Greater; });
  return {static_cast<size_t>(lo - order_.begin()), static_cast<size_t>(hi - order_.begin())};
}

std::optional<size_t> LineIndex::equal(const CellValue& v, bool last) const {
  std::optional<size_t> best;
  const auto take = [&](std::optional<size_t> p) {
    if (p && (!best || (last ? *p > *best : *p < *best))) best = p;
  };
  const auto take_run = [&](const CellValue& value) {
    const auto [lo, hi] = equal_run(value);
    // Positions ascend within a run thanks to the stable sort, so its two ends are the first and
    // last cell.
    if (lo < hi) take(last ? order_[hi - 1] : order_[lo]);
  };
  // An empty cell is equal to 0, the empty text and FALSE, and an empty value to all of them.
  if (compare_values(empty_value(), v) == Ordering::Equal) take(last ? last_empty_ : first_empty_);
  if (!v.is_empty()) {
    take_run(v);
  } else {
    take_run(CellValue::number(0));
    take_run(CellValue::text(""));
    take_run(CellValue::boolean(false));
  }
  return best;
}

std::optional<size_t> LineIndex::first_nonempty_equal(const CellValue& v) const {
  const auto [lo, hi] = equal_run(v);
  if (lo == hi) return std::nullopt;
  return order_[lo];
}

// A cell equal to `v` is skipped in both modes, so `equal` has to be tried first. One binary
// search finds the nearest value, a second the far end of its ties: for cells 3, 7, 3 and `v` 5,
// mode -1 gives position 0, or 2 in reverse, and mode 1 gives 1.
std::optional<size_t> LineIndex::closest(const CellValue& v, int mode, bool reverse) const {
  const auto begin = order_.begin(), end = order_.end();
  if (mode < 0) {
    const auto below = std::partition_point(begin, end, [&](uint32_t p) { return compare_values(at(p), v) == Ordering::Less; });
    if (below == begin) return std::nullopt;
    const CellValue& target = at(*(below - 1));
    const auto run = std::partition_point(begin, below, [&](uint32_t p) { return compare_values(at(p), target) == Ordering::Less; });
    return reverse ? *(below - 1) : *run;
  }
  const auto above = std::partition_point(begin, end, [&](uint32_t p) { return compare_values(at(p), v) != Ordering::Greater; });
  if (above == end) return std::nullopt;
  const CellValue& target = at(*above);
  const auto run = std::partition_point(above, end, [&](uint32_t p) { return compare_values(at(p), target) != Ordering::Greater; });
  return reverse ? *(run - 1) : *above;
}

// The line need not be sorted, but its running extreme is, which allows a binary search: cells 1,
// 5, 3 have running maxima 1, 5, 5, so the first one greater than 4 is at 1. The first call in a
// direction fills its table, and later calls reuse it.
size_t LineIndex::first_past(const CellValue& v, bool ascending) const {
  std::vector<uint32_t>& extreme = ascending ? prefix_max_ : prefix_min_;
  const Ordering past = ascending ? Ordering::Greater : Ordering::Less;
  if (extreme.empty() && !cells_.empty()) {
    extreme.resize(cells_.size());
    extreme[0] = 0;
    for (uint32_t i = 1; i < cells_.size(); ++i)
      extreme[i] = compare_values(at(i), at(extreme[i - 1])) == past ? i : extreme[i - 1];
  }
  // The prefix extreme passes the value exactly from the first cell that does.
  const auto it = std::partition_point(extreme.begin(), extreme.end(),
                                       [&](uint32_t p) { return compare_values(at(p), v) != past; });
  return static_cast<size_t>(it - extreme.begin());
}

std::optional<Found> indexed_match(const LineIndex& index, const CellValue& v, MatchWalk walk) {
  const size_t n = index.size();
  if (walk == MatchWalk::Exact) {
    if (ExactMatch(v).pattern()) return std::nullopt;
    const auto p = v.is_empty() ? std::nullopt : index.first_nonempty_equal(v);
    return p ? Found{true, *p, *p + 1} : Found{false, 0, n};
  }
  if (index.has_empty() || v.is_empty()) return std::nullopt;
  const size_t i = index.first_past(v, walk == MatchWalk::Ascending);
  if (i == 0) return Found{false, 0, 1};
  // The walk must read the cell past the value before it stops, hence the extra probe: with ten
  // cells and i = 4 it finds index 3 after 5 probes.
  return i == n ? Found{true, n - 1, n} : Found{true, i - 1, i + 1};
}

std::optional<Found> indexed_xmatch(const LineIndex& index, const CellValue& v, XMatchModes modes, bool tail) {
  if (modes.match >= 2) return std::nullopt;
  const size_t stored = index.size(), n = stored + tail;
  const auto p = index.equal(v, modes.reverse());
  const bool tail_equal = tail && compare_values(empty_value(), v) == Ordering::Equal;
  if (!modes.reverse()) {
    if (p) return Found{true, *p, *p + 1};
    if (tail_equal) return Found{true, stored, stored + 1};
  } else {
    if (tail_equal) return Found{true, stored, 1};
    // The reverse pass starts at the tail, if there is one, and reaches position p after n - p
    // visits: with n = 11 and p = 7 those are 10, 9, 8 and 7, so 4 probes.
    if (p) return Found{true, *p, n - *p};
  }
  if (modes.match == 0) return Found{false, 0, n};
  // Around empty cells the closest cell depends on the visiting order.
  if (tail || index.has_empty() || v.is_empty()) return std::nullopt;
  // Of equal closest cells the first visited, or below the value in a binary search the last.
  const bool later_on_tie = modes.match == -1 && (modes.search == 2 || modes.search == -2);
  // `closest` picks by position while ties are settled by visit, so preferring the later visit
  // flips the direction: in mode -1, search 2 takes the last position of the run and search -2 the
  // first.
  const auto c = index.closest(v, modes.match, modes.reverse() != later_on_tie);
  return Found{c.has_value(), c.value_or(0), n};
}

Result<void, ErrorCode> charge_probes(EvalContext& ctx, uint64_t n) {
  uint64_t left = ctx.shared->cell_budget;
  if (ctx.recalc_budget) left = std::min(left, ctx.recalc_budget->cells_left);
  if (n <= left) return ctx.charge_cells(n);
  (void)ctx.charge_cells(left);
  // With 30 left and 100 asked, the 30 are spent first, and the charge of the other 70 supplies
  // the error.
  return ctx.charge_cells(n - left);
}

const LineIndex* workbook_line(EvalContext& ctx, const ReferenceArea& line) {
  if (!ctx.lookup_cache || !ctx.access || (line.rows != 1 && line.cols != 1)) return nullptr;
  const bool vertical = line.cols == 1;
  return ctx.lookup_cache->find(*ctx.access, line.sheet, line.first, vertical ? line.rows : line.cols, vertical);
}

LookupCache::~LookupCache() = default;

size_t LookupCache::KeyHash::operator()(const Key& k) const {
  uint64_t h = k.sheet;
  for (const uint64_t x : {uint64_t{k.row}, uint64_t{k.col}, uint64_t{k.length}, uint64_t{k.vertical}})
    h = (h ^ x) * 0x100000001b3ULL;
  return static_cast<size_t>(h);
}

// The first search notes a line with a null index, the second copies its cells and builds the
// index, later ones reuse it. The key holds the exact start and length, so overlapping ranges are
// separate lines. The cache owns the result, and a change to one of the line's cells destroys it.
const LineIndex* LookupCache::find(const WorkbookAccess& access, uint32_t sheet, CellRef first, uint64_t length,
                                   bool vertical) {
  if (length < kMinIndexedLength || length > UINT32_MAX) return nullptr;
  const Key key{sheet, first.row, first.col, static_cast<uint32_t>(length), vertical};
  const auto it = lines_.find(key);
  if (it == lines_.end()) {
    if (lines_.size() >= kMaxLines) return nullptr;
    lines_.emplace(key, nullptr);
    (vertical ? columns_[line_of(sheet, first.col)] : rows_[line_of(sheet, first.row)]).push_back(key);
    return nullptr;
  }
  if (it->second) return it->second.get();
  // The line stays noted, so a later search can still index it once `forget` has given back room.
  if (indexed_cells_ + length > kMaxIndexedCells) return nullptr;
  std::vector<const CellValue*> stored;
  stored.reserve(static_cast<size_t>(length));
  access.area_values(sheet, first, vertical ? length : 1, vertical ? 1 : length, stored);
  std::vector<CellValue> cells;
  cells.reserve(stored.size());
  for (const CellValue* v : stored) cells.push_back(v ? functions::check_result(*v) : CellValue());
  it->second = std::make_unique<LineIndex>(std::move(cells));
  indexed_cells_ += length;
  return it->second.get();
}

void LookupCache::forget(std::vector<Key>& keys, uint32_t at) {
  for (size_t i = 0; i < keys.size();) {
    const Key& k = keys[i];
    const uint32_t start = k.vertical ? k.row : k.col;
    // Testing `at < start` first keeps the subtraction from wrapping. A line from 10 of length 64
    // covers 10 to 73; for 74 the difference is 64, just outside.
    if (at < start || at - start >= k.length) {
      ++i;
      continue;
    }
    if (const auto it = lines_.find(k); it != lines_.end()) {
      if (it->second) indexed_cells_ -= k.length;
      lines_.erase(it);
    }
    // The last key fills the gap, and `i` stays put so that it is tested too. `k` refers to this
    // slot, so the lookup and the subtraction must come before the overwrite.
    keys[i] = keys.back();
    keys.pop_back();
  }
}

void LookupCache::cell_changed(uint32_t sheet, uint32_t row, uint32_t col) {
  if (lines_.empty()) return;
  // A cell can lie in vertical lines of its column and in horizontal lines of its row, so both
  // maps are searched.
  if (const auto it = columns_.find(line_of(sheet, col)); it != columns_.end()) forget(it->second, row);
  if (const auto it = rows_.find(line_of(sheet, row)); it != rows_.end()) forget(it->second, col);
}

}  // namespace qx::lookups

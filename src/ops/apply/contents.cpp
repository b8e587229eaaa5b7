/*
 * Rewrites a sheet's position-keyed contents in place when rows or columns are inserted or
 * deleted. Sizes and column styles are shifted by plain index arithmetic, while merges and
 * hyperlinks take their new positions from the remap functions. Removed sizes and merges are
 * handed back for undoing the edit; dropped column styles and hyperlinks are not, so a caller
 * needing them must copy them first.
 */
#include "ops/apply/contents.h"

#include <algorithm>
#include <limits>

#include "ops/remap/shift.h"

namespace qx::apply {

namespace {

uint32_t add_saturating(uint32_t a, uint32_t b) {
  // The sum is taken in 64 bits, so a huge count stops at the maximum instead of wrapping to a
  // small index.
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{a} + b, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

void shift_sizes_for_insert(SizeMap& sizes, uint32_t at, uint32_t count) {
  auto first = sizes.lower_bound(at);
  if (first == sizes.end()) return;
  std::vector<std::pair<uint32_t, double>> moved;
  // Moved entries are collected before any is put back: with keys 5 and 7 and a count of 2, 5
  // would otherwise land on the 7 still waiting to move.
  for (auto it = first; it != sizes.end(); ++it) moved.emplace_back(add_saturating(it->first, count), it->second);
  sizes.erase(first, sizes.end());
  for (auto& [k, v] : moved) sizes.emplace_hint(sizes.end(), k, v);
}

RemovedSizes shift_sizes_for_delete(SizeMap& sizes, uint32_t at, uint32_t count) {
  const uint32_t end = add_saturating(at, count);
  RemovedSizes removed;
  SizeMap out;
  // Deleting 3 at 2 gives end 5: key 1 stays, 2 to 4 are removed, 5 becomes 2.
  for (const auto& [k, v] : sizes) {
    if (k < at) out.emplace_hint(out.end(), k, v);
    else if (k < end) removed.emplace_back(k, v);
    else out.emplace_hint(out.end(), k - count, v);
  }
  sizes.swap(out);
  return removed;
}

void shift_column_styles_for_insert(std::vector<ColumnStyle>& styles, uint32_t at, uint32_t count) {
  auto move = [&](uint32_t c) { return std::min(add_saturating(c, count), kMaxCols - 1); };
  for (ColumnStyle& s : styles) {
    if (s.last < at) continue;
    // A style that starts before the insertion and reaches it only grows: 2..5 with 2 inserted at
    // 3 becomes 2..7.
    if (s.first >= at) s.first = move(s.first);
    s.last = move(s.last);
  }
}

void shift_column_styles_for_delete(std::vector<ColumnStyle>& styles, uint32_t at, uint32_t count) {
  const uint32_t end = add_saturating(at, count);
  std::vector<ColumnStyle> out;
  out.reserve(styles.size());
  for (ColumnStyle s : styles) {
    if (s.first >= at && s.last < end) continue;
    // Deleting 2 at 3 turns 1..8 into 1..6, 1..3 into 1..2 and 4..7 into 3..5. Here `at` is above
    // zero, so `at - 1` cannot wrap.
    if (s.first < at) {
      if (s.last >= end) s.last -= count;
      else if (s.last >= at) s.last = at - 1;
    } else {
      s.first = s.first < end ? at : s.first - count;
      s.last -= count;
    }
    out.push_back(s);
  }
  styles.swap(out);
}

std::optional<CellRange> shift_merge(const CellRange& merge, const StructuralEdit& edit) {
  const bool rows = remap::edits_rows(edit);
  CellRef corners[2] = {merge.start, merge.end};
  for (CellRef& c : corners) {
    auto s = remap::shift_cell(c, edit);
    if (s.invalid()) return std::nullopt;
    if (s.moved()) c = s.value;
  }
  CellRange out{corners[0], corners[1]};
  // Each corner keeps its own flags; the moved coordinates are ordered again.
  if (rows) {
    out.start.row = std::min(corners[0].row, corners[1].row);
    out.end.row = std::max(corners[0].row, corners[1].row);
  } else {
    out.start.col = std::min(corners[0].col, corners[1].col);
    out.end.col = std::max(corners[0].col, corners[1].col);
  }
  return out;
}

std::vector<CellRange> shift_merges_for_insert(std::vector<CellRange>& merges, const StructuralEdit& edit) {
  // The edit itself says what happens, so one loop serves both.
  return shift_merges_for_delete(merges, edit);
}

std::vector<CellRange> shift_merges_for_delete(std::vector<CellRange>& merges, const StructuralEdit& edit) {
  std::vector<CellRange> out, removed;
  out.reserve(merges.size());
  for (const CellRange& m : merges) {
    if (auto moved = shift_merge(m, edit)) out.push_back(*moved);
    else removed.push_back(m);
  }
  merges.swap(out);
  return removed;
}

OpList merge_list_restore(SheetId sheet, const std::vector<CellRange>& before, const std::vector<CellRange>& current) {
  size_t k = 0;
  while (k < before.size() && k < current.size() && before[k] == current[k]) ++k;
  OpList out;
  // Removals come first, so no merge is added while still listed. From A, C back to A, B, C:
  // remove C, add B, add C.
  for (size_t i = k; i < current.size(); ++i) out.push_back(Op{Op::RemoveMerge{sheet, current[i]}});
  for (size_t i = k; i < before.size(); ++i) out.push_back(Op{Op::AddMerge{sheet, before[i]}});
  return out;
}

void shift_hyperlink_ranges(std::vector<Hyperlink>& hyperlinks, const StructuralEdit& edit) {
  std::vector<Hyperlink> out;
  out.reserve(hyperlinks.size());
  for (Hyperlink& h : hyperlinks) {
    auto s = remap::shift_range(h.range, edit);
    if (s.invalid()) continue;
    if (s.moved()) h.range = s.value;
    out.push_back(std::move(h));
  }
  hyperlinks.swap(out);
}

}  // namespace qx::apply

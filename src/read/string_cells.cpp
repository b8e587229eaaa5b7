#include "read/string_cells.h"

#include <algorithm>

namespace qx::read {

namespace {

bool by_position(const SharedStringCells::Entry& a, const SharedStringCells::Entry& b) { return a.first < b.first; }

}  // namespace

SharedStringCells::SharedStringCells(std::vector<Entry> records) {
  if (records.empty()) return;
  // A sheet's cells come in order but for hand-made parts: check before sorting.
  auto out_of_order = std::adjacent_find(records.begin(), records.end(),
                                         [](const Entry& a, const Entry& b) { return !by_position(a, b); });
  if (out_of_order != records.end()) {
    // Stable, so that the last record of a position stays last among its equals.
    std::stable_sort(records.begin(), records.end(), by_position);
    size_t kept = 0;
    for (const Entry& e : records) {
      if (kept > 0 && records[kept - 1].first == e.first) records[kept - 1] = e;
      else records[kept++] = e;
    }
    records.resize(kept);
  }
  // Kept for the workbook's life: drop the reader's growth slack.
  records.shrink_to_fit();
  entries_ = std::make_shared<const std::vector<Entry>>(std::move(records));
}

SharedStringCells::const_iterator SharedStringCells::find(CellPos pos) const {
  const_iterator at = std::lower_bound(begin(), end(), pos, [](const Entry& e, CellPos p) { return e.first < p; });
  return at != end() && at->first == pos ? at : end();
}

bool SharedStringCells::operator==(const SharedStringCells& other) const {
  if (entries_ == other.entries_) return true;
  return std::ranges::equal(entries(), other.entries());
}

}  // namespace qx::read

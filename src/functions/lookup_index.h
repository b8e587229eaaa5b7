// Repeated searches of one column or row: the line's cells ordered by value once, so that each
// later exact or approximate search costs O(log n) instead of a pass. Every answer, and every
// count of cells a search is charged for, is the one the linear searches of `lookup_search.h`
// give; the searches fall back to them where the order cannot answer (wildcards, empty cells in an
// approximate search, an empty lookup value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "calc/eval/eval.h"
#include "calc/eval/context.h"
#include "functions/lookup_search.h"
#include "model/value.h"

namespace qx::lookups {

class LineIndex {
 public:
  // Over cells that outlive the index.
  explicit LineIndex(std::vector<const CellValue*> cells);
  // Over its own copies.
  explicit LineIndex(std::vector<CellValue> cells);
  LineIndex(const LineIndex&) = delete;
  LineIndex& operator=(const LineIndex&) = delete;

  size_t size() const { return cells_.size(); }
  bool has_empty() const { return first_empty_.has_value(); }

  // The first (or last) position whose cell compares equal to `v`, empty cells and values included.
  std::optional<size_t> equal(const CellValue& v, bool last) const;
  // The first position of a non-empty cell equal to `v`: MATCH's exact search of a value that is
  // neither empty nor a wildcard pattern.
  std::optional<size_t> first_nonempty_equal(const CellValue& v) const;
  // XMATCH's approximate modes once no cell is equal: the closest cells below `v` (mode -1) or
  // above it (mode 1), and of those the first visited. Only without empty cells, for a non-empty `v`.
  std::optional<size_t> closest(const CellValue& v, int mode, bool reverse) const;
  // MATCH's approximate walk: the position of the first cell greater (ascending) or less than `v`,
  // or size() when there is none. Only without empty cells, for a non-empty `v`.
  size_t first_past(const CellValue& v, bool ascending) const;

 private:
  void build();
  // The range of `order_` whose cells compare equal to the non-empty `v`.
  std::pair<size_t, size_t> equal_run(const CellValue& v) const;
  const CellValue& at(uint32_t pos) const { return *cells_[pos]; }

  std::vector<CellValue> owned_;
  std::vector<const CellValue*> cells_;
  std::vector<uint32_t> order_;  // positions of the non-empty cells by value, then by position
  std::optional<size_t> first_empty_, last_empty_;
  // The position of the greatest (least) cell of each prefix, made on first use.
  mutable std::vector<uint32_t> prefix_max_, prefix_min_;
};

// MATCH's search of a line through its index, or none where only the pass can answer.
std::optional<Found> indexed_match(const LineIndex& index, const CellValue& v, MatchWalk walk);
// XMATCH's search of a line through its index, followed by `tail` further empty cells visited as
// one (the rest of a whole column); none where only the pass can answer. Positions past the index
// stand for the tail.
std::optional<Found> indexed_xmatch(const LineIndex& index, const CellValue& v, XMatchModes modes, bool tail);

// Charges `n` probes as charging them one at a time would: all of them, or as many as the budgets
// hold and then the failure of the next.
Result<void, ErrorCode> charge_probes(EvalContext& ctx, uint64_t n);
// The index of a line of the workbook when the context keeps indexes and the line is searched
// again; none for areas of several rows and columns.
const LineIndex* workbook_line(EvalContext& ctx, const ReferenceArea& line);

// The indexes of the lines searched during one recalculation. A line is indexed the second time
// it is searched, and forgotten as soon as one of its cells changes.
class LookupCache {
 public:
  LookupCache() = default;
  LookupCache(const LookupCache&) = delete;
  LookupCache& operator=(const LookupCache&) = delete;
  ~LookupCache();

  // The index of the `length` cells from `first` down (vertical) or across, or none while the
  // line has been searched only once, is too short to gain from it, or the cache is full.
  const LineIndex* find(const WorkbookAccess& access, uint32_t sheet, CellRef first, uint64_t length, bool vertical);
  void cell_changed(uint32_t sheet, uint32_t row, uint32_t col);

 private:
  struct Key {
    uint32_t sheet = 0, row = 0, col = 0, length = 0;
    bool vertical = true;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  void forget(std::vector<Key>& keys, uint32_t at);

  std::unordered_map<Key, std::unique_ptr<LineIndex>, KeyHash> lines_;  // null: searched once
  // Lines by (sheet, column) when vertical and by (sheet, row) when not.
  std::unordered_map<uint64_t, std::vector<Key>> columns_, rows_;
  uint64_t indexed_cells_ = 0;
};

}  // namespace qx::lookups

// Moving stored cells and array ranges when rows or columns are inserted or deleted.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "model/workbook.h"

namespace qx {

namespace {

// The position rule of one edit. Sums are taken in 64 bits: an insertion cannot wrap, and a
// deleted band whose end passes 32 bits reaches to the last coordinate, so no cell moves back
// onto a kept one.
class Rule {
 public:
  explicit Rule(const StructuralEdit& e)
      : rows_(e.kind == StructuralEdit::Kind::InsertRows || e.kind == StructuralEdit::Kind::DeleteRows),
        insert_(e.kind == StructuralEdit::Kind::InsertRows || e.kind == StructuralEdit::Kind::InsertColumns),
        at_(e.at),
        count_(e.count),
        limit_(rows_ ? kMaxRows : kMaxCols) {}

  // The new position, or false when the edit removes the cell.
  bool apply(CellPos p, CellPos& out) const {
    out = p;
    uint32_t& c = rows_ ? out.row : out.col;
    if (c < at_) return true;
    const uint64_t moved = uint64_t{c} + count_;
    if (insert_) {
      if (moved >= limit_) return false;
      c = static_cast<uint32_t>(moved);
      return true;
    }
    if (c < uint64_t{at_} + count_) return false;
    c -= count_;
    return true;
  }

 private:
  bool rows_;
  bool insert_;
  uint32_t at_;
  uint32_t count_;
  uint32_t limit_;
};

uint32_t extent(uint32_t first, uint32_t last) { return last > first ? last - first : 0; }

uint32_t clamped_end(uint32_t anchor, uint32_t extent, uint32_t limit) {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{anchor} + extent, limit - 1));
}

void shift_array_ranges(std::map<CellPos, CellRange>& ranges, const Rule& rule) {
  std::map<CellPos, CellRange> out;
  for (const auto& [anchor, range] : ranges) {
    CellPos to;
    if (!rule.apply(anchor, to)) continue;
    const uint32_t end_row = clamped_end(to.row, extent(range.start.row, range.end.row), kMaxRows);
    const uint32_t end_col = clamped_end(to.col, extent(range.start.col, range.end.col), kMaxCols);
    const CellRange moved{CellRef{std::min(to.row, end_row), std::min(to.col, end_col), false, false},
                          CellRef{std::max(to.row, end_row), std::max(to.col, end_col), false, false}};
    // The rule keeps the order of surviving positions, so each entry goes at the end.
    out.emplace_hint(out.end(), to, moved);
  }
  ranges.swap(out);
}

struct PlanStep {
  CellPos from;
  CellPos to;
  bool stays;
};

[[noreturn]] void plan_mismatch() {
  std::fputs("plan covers every split-off cell\n", stderr);
  std::abort();
}

RemovedCell removed(CellPos from, Cell&& cell) {
  return RemovedCell{CellRef{from.row, from.col, false, false}, std::move(cell)};
}

// Re-keys every cell in one ordered pass. The rule keeps the order of the cells it keeps, so
// each goes back at the end of the map.
std::vector<RemovedCell> rebuild(CellMap& cells, const Rule& rule) {
  std::vector<RemovedCell> out;
  CellMap old;
  old.swap(cells);
  while (!old.empty()) {
    auto node = old.extract(old.begin());
    CellPos to;
    if (!rule.apply(node.key(), to)) {
      out.push_back(removed(node.key(), std::move(node.mapped())));
      continue;
    }
    node.key() = to;
    cells.insert(cells.end(), std::move(node));
  }
  return out;
}

}  // namespace

std::vector<RemovedCell> Sheet::shift_cells(const StructuralEdit& edit, ShiftPath path) {
  const Rule rule(edit);
  if (!array_ranges.empty()) shift_array_ranges(array_ranges, rule);

  if (path == ShiftPath::Rebuild) {
    std::erase_if(cells, [](const auto& entry) { return entry.second.is_blank(); });
    return rebuild(cells, rule);
  }

  // One pass drops the blank cells and plans the rest.
  std::vector<PlanStep> plan;
  plan.reserve(cells.size());
  bool unchanged_after_change = false;
  for (auto it = cells.begin(); it != cells.end();) {
    if (it->second.is_blank()) {
      it = cells.erase(it);
      continue;
    }
    // Once the map must be rebuilt, the pass only drops blank cells.
    CellPos to;
    if (!unchanged_after_change) {
      const bool stays = rule.apply(it->first, to);
      if (stays && to == it->first) {
        if (!plan.empty()) unchanged_after_change = true;
      } else {
        plan.push_back(PlanStep{it->first, to, stays});
      }
    }
    ++it;
  }
  if (plan.empty()) return {};
  // The map splits into an untouched head and a tail of exactly the planned cells only when no
  // unchanged cell follows a changed one. The rule keeps the order of the cells it keeps, so the
  // re-keyed tail then lands behind the head.
  if (unchanged_after_change) return rebuild(cells, rule);

  std::vector<RemovedCell> out;
  std::vector<CellMap::node_type> moved;
  moved.reserve(plan.size());
  auto it = cells.lower_bound(plan.front().from);
  for (const PlanStep& step : plan) {
    if (it == cells.end() || it->first != step.from) plan_mismatch();
    auto node = cells.extract(it++);
    if (!step.stays) {
      out.push_back(removed(step.from, std::move(node.mapped())));
      continue;
    }
    node.key() = step.to;
    moved.push_back(std::move(node));
  }
  if (it != cells.end()) plan_mismatch();
  // Every new position lies behind the head, in ascending order.
  for (auto& node : moved) cells.insert(cells.end(), std::move(node));
  return out;
}

}  // namespace qx

#include "recalc/engine.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <unordered_set>
#include <utility>

#include "base/parallel.h"
#include "calc/eval/eval.h"
#include "calc/lexer.h"
#include "functions/lookup_index.h"

namespace qx::engine {

// `evaluate_cell` with the cell's graph entry already found.
CellOutcome evaluate_entry(const WorkbookAccess& access, const WorkbookModel& model, CellKey cell,
                           const FormulaEntry* entry, std::optional<double> now_serial,
                           const std::shared_ptr<RecalcBudget>& budget, const DependencyGraph& graph,
                           lookups::LookupCache* lookups);

namespace {

using KeySet = std::unordered_set<CellKey, CellKeyHash>;

CellAddress address_of(CellKey k) { return CellAddress{k.sheet, CellRef{k.row, k.col}}; }

bool blank_text(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

bool holds_formula(const Cell& c) { return c.formula && !blank_text(*c.formula); }

// A result of -0 is stored as 0: equal to it, it would otherwise stay or not depending on what
// the cell held before, which the order of evaluation decides.
void settle_zero(CellValue& v) {
  if (v.is_number() && v.as_number() == 0) v = CellValue::number(0.0);
}

const Cell* stored_cell(const std::vector<Sheet>& sheets, CellKey k) {
  return k.sheet < sheets.size() ? sheets[k.sheet].cell(k.row, k.col) : nullptr;
}

std::optional<CellRange> recorded_range(const WorkbookModel& model, uint32_t sheet, CellPos at) {
  if (sheet >= model.sheets.size()) return std::nullopt;
  const auto& map = model.sheets[sheet].array_ranges;
  const auto it = map.find(at);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

bool inside(const CellRange& outer, uint32_t row, uint32_t col) { return outer.contains(row, col); }

bool wholly_inside(const CellRange& inner, const CellRange& outer) {
  return inside(outer, inner.start.row, inner.start.col) && inside(outer, inner.end.row, inner.end.col);
}

bool blocks(CellPos anchor, const std::optional<CellRange>& previous, const Cell& cell, uint32_t sheet, CellPos at,
            const KeySet& typed) {
  if (at == anchor) return false;
  // A formula is never what a spill left: it blocks wherever it stands.
  if (holds_formula(cell)) return true;
  const bool content = !cell.value.is_empty();
  // A value typed over a spilled cell is the user's, not the spill's: it blocks.
  if (content && !typed.empty() && typed.contains(CellKey{sheet, at.row, at.col})) return true;
  if (previous && previous->contains(at.row, at.col)) return false;
  return content;
}

// The block's cells other than the anchor, as `store_spill_cell` writes them one by one, in one
// walk along the sheet's cells; cells to add or remove wait until the walk is over.
// Notes, the first time only, what a spill whose extent moves is about to overwrite.
class SpillTracer {
 public:
  explicit SpillTracer(SpillTrace& out) : out_(out) {}
  void range(CellKey anchor, const std::optional<CellRange>& before) {
    if (anchors_.insert(anchor).second) out_.ranges.emplace_back(anchor, before);
  }
  void cell(const std::vector<Sheet>& sheets, CellKey k) {
    if (!cells_.insert(k).second) return;
    const Cell* c = stored_cell(sheets, k);
    out_.cells.emplace_back(k, c ? std::optional<Cell>(*c) : std::nullopt);
  }

 private:
  SpillTrace& out_;
  KeySet anchors_, cells_;
};

// What a run changed: the cells, and where asked what each of them held first.
class Notes {
 public:
  Notes(RecalcReport& report, bool keep_before) : report_(report), keep_(keep_before) {}
  bool keeps() const { return keep_; }
  // Stores the value; true, the cell noted, when that changed it.
  bool store(std::vector<Sheet>& sheets, CellKey k, CellValue v) {
    if (keep_) {
      const Cell* c = stored_cell(sheets, k);
      std::optional<CellValue> old = c ? std::optional<CellValue>(c->value) : std::nullopt;
      if (!store_value(sheets, k, std::move(v))) return false;
      report_.before.emplace_back(k, std::move(old));
    } else if (!store_value(sheets, k, std::move(v))) {
      return false;
    }
    report_.changed.push_back(address_of(k));
    return true;
  }
  // A change made in place, the cell having held `old` (none: there was no cell).
  void changed(CellKey k, const std::optional<CellValue>& old) {
    if (keep_) report_.before.emplace_back(k, old);
    report_.changed.push_back(address_of(k));
  }

 private:
  RecalcReport& report_;
  bool keep_;
};

void mark_limited(std::vector<Sheet>& sheets, CellKey cell, Notes& notes) {
  const Cell* c = stored_cell(sheets, cell);
  if (c && !c->value.is_empty()) return;
  notes.store(sheets, cell, CellValue::error(ErrorCode::Num));
}

void store_spill_cell(std::vector<Sheet>& sheets, CellKey cell, CellValue value, Notes& notes,
                      std::vector<CellAddress>& spill_changed) {
  const Cell* c = stored_cell(sheets, cell);
  if (c && holds_formula(*c)) return;
  if (notes.store(sheets, cell, std::move(value))) spill_changed.push_back(address_of(cell));
}

void write_block(std::vector<Sheet>& sheets, CellKey anchor, SpillBlock& block, Notes& notes,
                 std::vector<CellAddress>& spill_changed, SpillTracer* trace) {
  Sheet& sheet = sheets[anchor.sheet];
  CellMap& cells = sheet.cells;
  std::vector<std::pair<CellPos, CellValue>> added;
  std::vector<CellPos> removed;
  const CellRange& range = block.range;
  auto it = cells.lower_bound(CellPos{range.start.row, range.start.col});
  constexpr uint32_t kStepsBeforeLookup = 16;
  size_t i = 0;
  for (uint32_t r = range.start.row; r <= range.end.row; ++r)
    for (uint32_t c = range.start.col; c <= range.end.col; ++c, ++i) {
      const CellPos at{r, c};
      if (r == anchor.row && c == anchor.col) continue;
      for (uint32_t steps = 0; it != cells.end() && it->first < at; ++it)
        if (++steps == kStepsBeforeLookup) {
          it = cells.lower_bound(at);
          break;
        }
      CellValue& v = block.cells[i];
      settle_zero(v);
      const CellKey k{anchor.sheet, r, c};
      if (it != cells.end() && it->first == at) {
        Cell& cell = it->second;
        if (holds_formula(cell) || cell.value == v) continue;
        if (trace) trace->cell(sheets, k);
        notes.changed(k, cell.value);
        if (v.is_empty() && !cell.formula && !cell.style) removed.push_back(at);
        else cell.value = std::move(v);
      } else if (v.is_empty()) {
        continue;
      } else {
        if (trace) trace->cell(sheets, k);
        notes.changed(k, std::nullopt);
        added.emplace_back(at, std::move(v));
      }
      spill_changed.push_back(address_of(k));
    }
  for (const CellPos at : removed) cells.erase(at);
  for (auto& [at, v] : added) cells.emplace(at, Cell{std::nullopt, std::move(v), std::nullopt});
}

// A dynamic array let go of before a run: the range it held and the values it spilled there.
struct Released {
  CellRange range;
  std::vector<std::pair<CellKey, CellValue>> cells;
};
using ReleasedArrays = std::map<CellKey, Released>;

// One pass's shared state.
struct Pass {
  WorkbookModel& model;
  DependencyGraph& graph;
  const std::shared_ptr<RecalcBudget>& budget;
  const KeySet& typed;
  RecalcReport& report;
  SpillTracer& tracer;
  Notes& notes;
  int number;  // of the pass, from 0
  std::vector<CellAddress> spill_changed;
  std::vector<CellKey> spilled;  // the anchors whose placement changed cells
  std::vector<CellRange> spilled_areas;  // of each, the range it held and the one it holds, together
  ReleasedArrays* released = nullptr;  // where the run began with the dynamic arrays let go of
};

CellRange bounding(const CellRange& a, const CellRange& b) {
  return CellRange{CellRef{std::min(a.start.row, b.start.row), std::min(a.start.col, b.start.col)},
                   CellRef{std::max(a.end.row, b.end.row), std::max(a.end.col, b.end.col)}};
}

bool typed_inside(const KeySet& typed, uint32_t sheet, const CellRange& area) {
  return std::any_of(typed.begin(), typed.end(),
                     [&](const CellKey& k) { return k.sheet == sheet && area.contains(k.row, k.col); });
}

void place_spill(Pass& pass, CellKey anchor_key, CellOutcome& outcome) {
  std::vector<Sheet>& sheets = pass.model.sheets;
  if (anchor_key.sheet >= sheets.size()) return;
  Sheet& sheet = sheets[anchor_key.sheet];
  const CellPos anchor{anchor_key.row, anchor_key.col};
  const std::optional<CellRange> old = recorded_range(pass.model, anchor_key.sheet, anchor);
  SpillBlock block = std::move(outcome.block);
  const size_t changes_before = pass.spill_changed.size();

  bool collided = false;
  // Inside the anchor's previous block only a value typed over it can be in the way.
  const bool own_area = old && wholly_inside(block.range, *old) && !typed_inside(pass.typed, anchor_key.sheet, *old);
  if (block.range.start != block.range.end && !own_area) {
    CellRangeIter it = sheet.cells_in(block.range);
    while (const auto item = it.next()) {
      if (blocks(anchor, old, *item->cell, anchor_key.sheet, CellPos{item->pos.row, item->pos.col}, pass.typed)) {
        collided = true;
        break;
      }
    }
  }
  if (collided) {
    // Its range now its anchor alone, a result of one value fills that next time.
    if (outcome.fills_recorded) pass.report.unsteady = true;
    pass.graph.blocked_spills[anchor_key] = block.range;
    block.cells.assign(1, CellValue::error(ErrorCode::Spill));
    block.range = CellRange::single(CellRef{anchor.row, anchor.col});
  } else {
    pass.graph.blocked_spills.erase(anchor_key);
  }

  std::vector<CellKey> clear;
  if (old && !wholly_inside(*old, block.range)) {
    const bool abandon = [&] {
      const uint64_t cost = 2 * uint64_t{static_cast<uint32_t>(old->end.row - old->start.row)} + 3;
      if (pass.budget->cells_left < cost) return true;
      pass.budget->cells_left -= cost;
      CellRangeIter it = sheet.cells_in(*old);
      while (const auto item = it.next()) {
        if (pass.budget->cells_left == 0) return true;
        --pass.budget->cells_left;
        const CellPos at{item->pos.row, item->pos.col};
        if (at == anchor || block.range.contains(at.row, at.col)) continue;
        const CellKey k{anchor_key.sheet, at.row, at.col};
        if (pass.typed.contains(k)) continue;
        clear.push_back(k);
      }
      return false;
    }();
    if (abandon) {
      pass.graph.blocked_spills.erase(anchor_key);
      if (!outcome.limited) pass.report.limited.push_back(address_of(anchor_key));
      mark_limited(sheets, anchor_key, pass.notes);
      return;
    }
  }
  // A typed formula of one value is no array: it keeps no range. A blocked one keeps its anchor,
  // so that it is saved as the dynamic array it is.
  const std::optional<CellRange> kept =
      block.range.start == block.range.end && !collided && sheet.typed_dynamic(anchor)
          ? std::nullopt
          : std::optional(block.range);
  // Undo cannot work a moved extent out again from the cells: what it overwrites is noted.
  SpillTracer* trace = old == kept ? nullptr : &pass.tracer;
  if (trace) {
    trace->range(anchor_key, old);
    trace->cell(sheets, anchor_key);
    for (const CellKey k : clear) trace->cell(sheets, k);
  }
  for (const CellKey k : clear) store_spill_cell(sheets, k, CellValue(), pass.notes, pass.spill_changed);

  pass.notes.store(sheets, anchor_key, std::move(block.cells[0]));
  write_block(sheets, anchor_key, block, pass.notes, pass.spill_changed, trace);
  if (kept) sheet.array_ranges[anchor] = *kept;
  else sheet.array_ranges.erase(anchor);
  if (pass.spill_changed.size() == changes_before) return;
  pass.spilled.push_back(anchor_key);
  pass.spilled_areas.push_back(old ? bounding(*old, block.range) : block.range);
  if (pass.number > 0) pass.report.later_spills = true;
  // Outside the range its readers are ordered after it by, a reader may have been evaluated first.
  const auto order = pass.graph.order_ranges.find(anchor_key);
  for (size_t i = changes_before; i < pass.spill_changed.size(); ++i)
    if (const CellRef& at = pass.spill_changed[i].cell;
        order == pass.graph.order_ranges.end() || !order->second.contains(at.row, at.col))
      pass.report.unordered = true;
}

// An array that keeps what it holds (it reads what the engine cannot compute) keeps its spill too.
void restore_released(Pass& pass, CellKey key) {
  if (!pass.released || pass.released->empty()) return;
  const auto it = pass.released->find(key);
  if (it == pass.released->end()) return;
  Sheet& sheet = pass.model.sheets[key.sheet];
  const CellPos anchor{key.row, key.col};
  if (const auto now = recorded_range(pass.model, key.sheet, anchor); !now || now->start == now->end) {
    sheet.array_ranges[anchor] = it->second.range;
    for (auto& [k, v] : it->second.cells) {
      const Cell* c = stored_cell(pass.model.sheets, k);
      if (!c || (!holds_formula(*c) && c->value.is_empty()))
        store_spill_cell(pass.model.sheets, k, std::move(v), pass.notes, pass.spill_changed);
    }
  }
  pass.released->erase(it);
}

void apply_outcome(Pass& pass, CellKey key, CellOutcome& outcome) {
  switch (outcome.kind) {
    case CellOutcome::Kind::Keep: restore_released(pass, key); break;
    case CellOutcome::Kind::Scalar:
      // A typed formula that gives one value no longer wants the block it was blocked from.
      if (!pass.graph.blocked_spills.empty()) pass.graph.blocked_spills.erase(key);
      pass.notes.store(pass.model.sheets, key, std::move(outcome.value));
      break;
    case CellOutcome::Kind::Limited:
      // An array anchor that could not be sized shows #NUM! alone: its old area goes.
      if (recorded_range(pass.model, key.sheet, CellPos{key.row, key.col})) {
        outcome.block = array::build_spill(key.row, key.col, std::nullopt, Value(CellValue::error(ErrorCode::Num)));
        place_spill(pass, key, outcome);
      } else {
        mark_limited(pass.model.sheets, key, pass.notes);
      }
      break;
    case CellOutcome::Kind::Spill: place_spill(pass, key, outcome); break;
  }
}

// The dirty cells by column: for each (sheet, column) holding one, its rows ascending with the
// cells' indexes in the sorted key list. A range then costs a search per dirty column it spans,
// not a step per row: a lookup table beside a column of formulas is no longer walked row by row.
class DirtyColumns {
 public:
  explicit DirtyColumns(const std::vector<CellKey>& keys) {
    std::unordered_map<uint64_t, size_t> slot;
    for (uint32_t i = 0; i < keys.size(); ++i) {
      const uint64_t column = uint64_t{keys[i].sheet} << 32 | keys[i].col;
      const auto [it, added] = slot.try_emplace(column, lines_.size());
      if (added) lines_.push_back(Line{column, {}});
      lines_[it->second].cells.emplace_back(keys[i].row, i);
    }
    std::sort(lines_.begin(), lines_.end(), [](const Line& a, const Line& b) { return a.column < b.column; });
  }

  template <class F>
  void each_in(uint32_t sheet, const CellRange& r, F&& f) const {
    const uint64_t first = uint64_t{sheet} << 32 | r.start.col, last = uint64_t{sheet} << 32 | r.end.col;
    auto line = std::lower_bound(lines_.begin(), lines_.end(), first,
                                 [](const Line& l, uint64_t c) { return l.column < c; });
    for (; line != lines_.end() && line->column <= last; ++line) {
      auto cell = std::lower_bound(line->cells.begin(), line->cells.end(), std::pair<uint32_t, uint32_t>{r.start.row, 0});
      for (; cell != line->cells.end() && cell->first <= r.end.row; ++cell) f(cell->second);
    }
  }

 private:
  struct Line {
    uint64_t column;
    std::vector<std::pair<uint32_t, uint32_t>> cells;  // (row, index in the key list)
  };
  std::vector<Line> lines_;
};

// Adds to `dirty` the cells found in or behind a cycle that a dirty cell reads, and those they
// read in turn: the cycle is then met whole, as a full recalculation meets it.
void take_unresolved_behind(const DependencyGraph& graph, KeySet& dirty) {
  if (graph.unresolved.empty() || dirty.empty()) return;
  std::vector<std::pair<CellKey, std::vector<CellKey>>> readers;
  for (const CellKey u : graph.unresolved)
    if (!dirty.contains(u) && graph.formulas.contains(u)) {
      std::vector<CellKey> found;
      graph::dependents_of(graph, u.sheet, u.row, u.col, found);
      readers.emplace_back(u, std::move(found));
    }
  for (bool grew = true; grew;) {
    grew = false;
    for (auto& [u, found] : readers) {
      if (found.empty() || !std::any_of(found.begin(), found.end(), [&](CellKey d) { return dirty.contains(d); }))
        continue;
      dirty.insert(u);
      found.clear();
      grew = true;
    }
  }
}

struct Ordered {
  CellKey key;
  const FormulaEntry* entry;  // none for a key the graph does not hold
  // The longest chain of dirty cells it reads through: along the order it never decreases, and
  // cells of one level read none of each other.
  uint32_t level = 0;
};

std::vector<Ordered> evaluation_order(const DependencyGraph& graph, const std::vector<CellKey>& keys,
                                      std::vector<CellKey>& cyclic) {
  const uint32_t n = static_cast<uint32_t>(keys.size());
  if (n == 1) {
    // One key (a single edit's dependant): its only possible edge is to itself.
    const CellKey k = keys[0];
    const auto entry = graph.formulas.find(k);
    if (entry == graph.formulas.end()) return {Ordered{k, nullptr}};
    for (const Precedent& pre : entry->second.precedents)
      if (pre.sheet == k.sheet && pre.range.contains(k.row, k.col)) {
        cyclic.push_back(k);
        return {};
      }
    return {Ordered{k, &entry->second}};
  }
  std::vector<uint32_t> indegree(n, 0), stamp(n, UINT32_MAX);
  std::vector<const FormulaEntry*> entries(n, nullptr);
  std::vector<std::pair<uint32_t, uint32_t>> edges;  // (precedent, dependant) in recording order
  const DirtyColumns dirty(keys);
  const auto index_of = [&](CellKey k) -> std::optional<uint32_t> {
    const auto it = std::lower_bound(keys.begin(), keys.end(), k);
    if (it == keys.end() || *it != k) return std::nullopt;
    return static_cast<uint32_t>(it - keys.begin());
  };
  for (uint32_t d = 0; d < n; ++d) {
    // A graph built afresh holds its cells in key order: all of them, in order, are found in place.
    const auto entry = d < graph.formulas.size() && graph.formulas.begin()[d].first == keys[d]
                           ? graph.formulas.begin() + d
                           : graph.formulas.find(keys[d]);
    if (entry == graph.formulas.end()) continue;
    entries[d] = &entry->second;
    const auto edge = [&](uint32_t p) {
      if (stamp[p] == d) return;
      stamp[p] = d;
      edges.emplace_back(p, d);
      ++indegree[d];
    };
    for (const Precedent& pre : entry->second.precedents) {
      dirty.each_in(pre.sheet, pre.range, edge);
      const auto arrays = graph.order_index.find(pre.sheet);
      if (arrays == graph.order_index.end() || arrays->second.size() == 0) continue;
      arrays->second.for_each_intersecting(pre.range, [&](const RangeDependent& a) {
        if (a.dependent == keys[d]) return;
        if (const auto p = index_of(a.dependent)) edge(*p);
      });
    }
  }
  // Successor lists, packed: each precedent's dependants in the order the edges were recorded.
  std::vector<uint32_t> first(n + 1, 0), successors(edges.size());
  for (const auto& [p, d] : edges) ++first[p + 1];
  for (uint32_t i = 0; i < n; ++i) first[i + 1] += first[i];
  {
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (const auto& [p, d] : edges) successors[fill[p]++] = d;
  }
  std::vector<uint32_t> queue;
  queue.reserve(n);
  for (uint32_t i = 0; i < n; ++i)
    if (indegree[i] == 0) queue.push_back(i);
  std::vector<uint32_t> batch;
  std::vector<uint32_t>& level = stamp;  // reused: every stamp is spent
  std::fill(level.begin(), level.end(), 0);
  for (size_t head = 0; head < queue.size(); ++head) {
    batch.clear();
    const uint32_t p = queue[head];
    for (uint32_t e = first[p]; e < first[p + 1]; ++e) {
      const uint32_t d = successors[e];
      level[d] = std::max(level[d], level[p] + 1);
      if (--indegree[d] == 0) batch.push_back(d);
    }
    std::sort(batch.begin(), batch.end());
    queue.insert(queue.end(), batch.begin(), batch.end());
  }
  std::vector<Ordered> order;
  order.reserve(queue.size());
  std::vector<bool> reached(n, false);
  for (const uint32_t i : queue) {
    order.push_back(Ordered{keys[i], entries[i], level[i]});
    reached[i] = true;
  }
  for (uint32_t i = 0; i < n; ++i)
    if (!reached[i]) cyclic.push_back(keys[i]);
  return order;
}

// An array in a cycle fills nothing, and never comes out of it here: first it lets go of what it
// spilled, which would otherwise stay behind and be read in the cycle. Its range stays, so that
// the cycle through it stays too, unless a value typed into it would block it: it then keeps its
// anchor alone, and is found blocked when it next spills.
void release_cyclic_array(Pass& pass, CellKey k) {
  const std::optional<CellRange> range = recorded_range(pass.model, k.sheet, CellPos{k.row, k.col});
  if (!range || range->start == range->end) return;
  std::vector<CellKey> spilled;
  bool typed_over = false;
  CellRangeIter it = pass.model.sheets[k.sheet].cells_in(*range);
  while (const auto item = it.next()) {
    const CellKey at{k.sheet, item->pos.row, item->pos.col};
    if (at == k || (item->cell->value.is_empty() && !holds_formula(*item->cell))) continue;
    if (holds_formula(*item->cell) || pass.typed.contains(at)) typed_over = true;
    else spilled.push_back(at);
  }
  if (spilled.empty() && !typed_over) return;
  pass.tracer.range(k, range);
  for (const CellKey at : spilled) {
    pass.tracer.cell(pass.model.sheets, at);
    store_spill_cell(pass.model.sheets, at, CellValue(), pass.notes, pass.spill_changed);
  }
  if (typed_over) {
    // A typed array keeps no range of its anchor alone, as when it is found blocked.
    Sheet& sheet = pass.model.sheets[k.sheet];
    const CellPos at{k.row, k.col};
    if (sheet.typed_dynamic(at)) sheet.array_ranges.erase(at);
    else sheet.array_ranges[at] = CellRange::single(CellRef{k.row, k.col});
    pass.report.unsteady = true;  // what the cycle ran through its range may be gone
  }
}

void note_kept(DependencyGraph& graph, CellKey k, const CellOutcome& outcome) {
  if (outcome.kept) graph.kept.insert(k);
  else if (!graph.kept.empty()) graph.kept.erase(k);
  if (outcome.kind == CellOutcome::Kind::Keep) graph.held_arrays.insert(k);
  else if (!graph.held_arrays.empty()) graph.held_arrays.erase(k);
}

}  // namespace

void list_kept(const DependencyGraph& graph, RecalcReport& report) {
  if (graph.kept.empty()) return;
  std::unordered_set<CellKey, CellKeyHash> met;
  for (const CellAddress& a : report.limited) met.insert(CellKey{a.sheet, a.cell.row, a.cell.col});
  for (const CellKey k : graph.kept)
    if (!met.contains(k) && graph.formulas.contains(k)) {
      report.limited.push_back(address_of(k));
      ++report.kept;
    }
}

namespace {

bool dynamic_array(const WorkbookModel& model, CellKey k) {
  if (k.sheet >= model.sheets.size()) return false;
  const Sheet& sheet = model.sheets[k.sheet];
  const CellPos at{k.row, k.col};
  const bool recorded = sheet.array_ranges.contains(at);
  if (recorded && sheet.legacy_arrays.contains(at)) return false;
  return recorded || sheet.typed_dynamic(at);
}

void sweep_cycles(Pass& pass, const std::vector<CellKey>& cyclic, std::optional<double> now_serial) {
  constexpr size_t kMaxProbedCells = 4096;
  for (const CellKey k : cyclic) {
    pass.graph.unresolved.insert(k);
    // What it would fill waits until it is out of the cycle. A dynamic array keeps the area it was
    // blocked from: a change there sends it, and the cycle, to be settled again.
    if (dynamic_array(pass.model, k)) pass.report.array_cycles = true;
    else pass.graph.blocked_spills.erase(k);
    release_cyclic_array(pass, k);
  }
  std::set<CellKey> pending(cyclic.begin(), cyclic.end());
  if (!cyclic.empty() && cyclic.size() <= kMaxProbedCells) {
    for (size_t sweep = 1;; ++sweep) {
      bool progress = false;
      for (const CellKey k : cyclic) {
        if (!pending.contains(k)) continue;
        CycleProbeAccess probe(pass.model, pending);
        CellOutcome outcome = evaluate_cell(probe, pass.model, k, now_serial, pass.budget, pass.graph);
        if (probe.read_pending() || outcome.kind == CellOutcome::Kind::Limited) continue;
        if (outcome.kind == CellOutcome::Kind::Spill) {
          // One value over the anchor alone spills nothing: it settles as a formula of one value
          // does, whether the array is typed or a file's (whose save reads back as typed).
          const CellRange& block = outcome.block.range;
          const auto held = recorded_range(pass.model, k.sheet, CellPos{k.row, k.col});
          if (block.start != block.end || (held && held->start != held->end)) continue;
          outcome.kind = CellOutcome::Kind::Scalar;
          outcome.value = std::move(outcome.block.cells[0]);
        }
        pending.erase(k);
        pass.graph.left_in_cycles.erase(k);
        note_kept(pass.graph, k, outcome);
        if (outcome.kind == CellOutcome::Kind::Keep) restore_released(pass, k);
        progress = true;
        if (outcome.limited) pass.report.limited.push_back(address_of(k));
        if (outcome.kind == CellOutcome::Kind::Scalar) pass.notes.store(pass.model.sheets, k, std::move(outcome.value));
      }
      if (!progress || sweep >= cyclic.size()) break;
    }
  }
  for (const CellKey k : cyclic) {
    if (!pending.contains(k)) continue;
    // A dynamic array shows 0 as a formula of one value does, whatever range it last held, and
    // typed or read from a file alike: a save tells the two apart no longer.
    const CellPos at{k.row, k.col};
    const bool anchor = recorded_range(pass.model, k.sheet, at) && pass.model.sheets[k.sheet].legacy_arrays.contains(at);
    pass.notes.store(pass.model.sheets, k, anchor ? CellValue::text("") : CellValue::number(0));
    pass.graph.left_in_cycles.insert(k);
    pass.graph.kept.erase(k);
    pass.report.cycles.push_back(address_of(k));
  }
}

bool holds_arrays(const WorkbookModel& model) {
  return std::any_of(model.sheets.begin(), model.sheets.end(),
                     [](const Sheet& s) { return !s.array_ranges.empty() || !s.dynamic_formulas.empty() || s.formulas_dynamic; });
}

// Keeps, of what the cells held before, the first entry of each, and leaves out of `changed`
// the cells that hold it again: which of them a spill changed for a while depends on the order
// its readers were evaluated in, what the run leaves does not.
// Of entries by key, the first of each, ascending.
template <typename Entry>
void keep_first_sightings(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  entries.erase(std::unique(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                entries.end());
}

void net_changes(const WorkbookModel& model, RecalcReport& report) {
  auto& before = report.before;
  keep_first_sightings(before);
  size_t i = 0;
  std::erase_if(report.changed, [&](const CellAddress& a) {
    const CellKey k{a.sheet, a.cell.row, a.cell.col};
    while (i < before.size() && before[i].first < k) ++i;
    if (i == before.size() || before[i].first != k) return false;
    const Cell* c = stored_cell(model.sheets, k);
    return (c ? c->value : CellValue()) == before[i].second.value_or(CellValue());
  });
}

// Formula cells of one level evaluated side by side ahead of their turn, each against the model
// as the level found it, with a budget of the run's size and a lookup cache per worker: a cell of
// one level reads none of the others, so its outcome is the one its turn would give, as long as
// the run's budget then still holds all it charged and no charge was refused.
class LevelAhead {
 public:
  struct Evaluated {
    CellOutcome outcome;
    uint64_t cells = 0;  // what it charged
    uint64_t text = 0;
    bool holds = false;  // a Scalar outcome the cell holds already
  };

  // `worth`: the cells read that are worth a worker.
  LevelAhead(const WorkbookModel& model, const DependencyGraph& graph, std::optional<double> now_serial,
             uint64_t worth)
      : model_(model), graph_(graph), now_serial_(now_serial), worth_(worth) {}
  uint64_t worth() const { return worth_; }

  // Whether a cell can be evaluated ahead, and what it is worth: about the cells it reads. It must
  // read nothing beyond its precedents (no volatile formula) and place no array it held before.
  std::optional<uint64_t> cost(const Ordered& o) const {
    if (!o.entry || o.key.sheet >= model_.sheets.size()) return std::nullopt;
    if (!graph_.volatile_cells.empty() && graph_.volatile_cells.contains(o.key)) return std::nullopt;
    const auto& arrays = model_.sheets[o.key.sheet].array_ranges;
    if (!arrays.empty() && arrays.contains(CellPos{o.key.row, o.key.col})) return std::nullopt;
    uint64_t cells = 1;
    for (const Precedent& p : o.entry->precedents) {
      const uint64_t used_rows = p.sheet < model_.sheets.size() ? model_.used_rows(p.sheet) : 0;
      const uint64_t last = std::min<uint64_t>(p.range.end.row, used_rows == 0 ? 0 : used_rows - 1);
      const uint64_t rows = last >= p.range.start.row ? last - p.range.start.row + 1 : 1;
      cells += rows * (uint64_t{p.range.end.col} - p.range.start.col + 1);
    }
    return cells;
  }

  // Evaluates order[from, to) on the workers, against `left` of the run's budget; `costs` are
  // those of the cells.
  void evaluate(const std::vector<Ordered>& order, size_t from, const std::vector<uint64_t>& costs,
                const RecalcBudget& left) {
    const size_t n = costs.size();
    uint64_t total = 0;
    for (const uint64_t c : costs) total += c;
    done_.clear();
    done_.resize(n);
    const unsigned workers = static_cast<unsigned>(std::min<uint64_t>(parallel::slice_count(total, worth_), n));
    while (workers_.size() < workers) workers_.push_back(std::make_unique<Worker>());
    // Pieces of about equal worth, many a worker, handed out in order.
    pieces_.assign(1, 0);
    const uint64_t piece = std::max<uint64_t>(1, total / (uint64_t{workers} * 16));
    for (size_t i = 0, worth = 0; i < n; ++i) {
      worth += costs[i];
      if (worth >= piece || i + 1 == n) {
        pieces_.push_back(i + 1);
        worth = 0;
      }
    }
    std::atomic<size_t> next{0};
    parallel::run_slices(workers, [&](unsigned w) {
      Worker& worker = *workers_[w];
      const ModelAccess access(model_);
      for (size_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) + 1 < pieces_.size();)
        for (size_t i = pieces_[p]; i < pieces_[p + 1]; ++i) {
          *worker.budget = left;
          const Ordered& o = order[from + i];
          Evaluated& e = done_[i];
          e.outcome = evaluate_entry(access, model_, o.key, o.entry, now_serial_, worker.budget, graph_, &worker.lookups);
          e.cells = left.cells_left - worker.budget->cells_left;
          e.text = left.text_bytes_left - worker.budget->text_bytes_left;
          // Only the cell itself writes its value: what storing it would find is known now.
          const Cell* c = e.outcome.kind == CellOutcome::Kind::Scalar ? stored_cell(model_.sheets, o.key) : nullptr;
          e.holds = c && c->value == e.outcome.value;
        }
    });
  }
  Evaluated& at(size_t i) { return done_[i]; }
  // Every change of the run, which the workers' indexes of searched lines forget.
  void cell_changed(uint32_t sheet, uint32_t row, uint32_t col) {
    for (auto& w : workers_) w->lookups.cell_changed(sheet, row, col);
  }

  static constexpr size_t kAtOnce = size_t{1} << 14;  // cells evaluated ahead at a time

 private:
  struct Worker {
    std::shared_ptr<RecalcBudget> budget = std::make_shared<RecalcBudget>();
    lookups::LookupCache lookups;
  };
  const WorkbookModel& model_;
  const DependencyGraph& graph_;
  std::optional<double> now_serial_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Evaluated> done_;
  std::vector<size_t> pieces_;  // bounds of the pieces in the cells evaluated
  uint64_t worth_;
};

// Every dynamic array back at its anchor alone, what it spilled cleared (a value written there
// aside): a run over every formula from there finds the arrays' ranges from the formulas and the
// values alone, whatever ranges they held before. Legacy arrays keep the ranges they were entered with.
void release_dynamic_arrays(WorkbookModel& model, DependencyGraph& graph, const KeySet& typed, SpillTracer& tracer,
                            Notes& notes, ReleasedArrays& released) {
  for (uint32_t s = 0; s < model.sheets.size(); ++s) {
    Sheet& sheet = model.sheets[s];
    std::vector<std::pair<CellPos, CellRange>> arrays;
    for (const auto& [at, range] : sheet.array_ranges)
      if (!sheet.legacy_arrays.contains(at) && graph.formulas.contains(CellKey{s, at.row, at.col}))
        arrays.emplace_back(at, range);
    for (const auto& [at, range] : arrays) {
      const CellKey anchor{s, at.row, at.col};
      // A typed array of one value holds no range; a file's keeps its anchor, which makes it an array.
      const bool typed_array = sheet.typed_dynamic(at);
      if (range.start == range.end && !typed_array) continue;
      Released& r = released[anchor];
      r.range = range;
      tracer.range(anchor, range);
      tracer.cell(model.sheets, anchor);
      std::vector<CellKey> spilled;
      CellRangeIter it = sheet.cells_in(range);
      while (const auto item = it.next()) {
        const CellKey k{s, item->pos.row, item->pos.col};
        if (k == anchor || holds_formula(*item->cell) || item->cell->value.is_empty() || typed.contains(k)) continue;
        spilled.push_back(k);
      }
      for (const CellKey k : spilled) {
        tracer.cell(model.sheets, k);
        r.cells.emplace_back(k, stored_cell(model.sheets, k)->value);
        notes.store(model.sheets, k, CellValue());
      }
      if (typed_array) sheet.array_ranges.erase(at);
      else sheet.array_ranges[at] = CellRange::single(CellRef{at.row, at.col});
    }
  }
  graph::rebuild_array_ranges(graph, model.sheets);
}

// An array that read, through other formulas, what it spilled holds the area it spilled over in
// that pass (where nothing else stands there now): the cycle through it is then met whole.
void hold_loops(WorkbookModel& model, DependencyGraph& graph, const std::vector<std::pair<CellKey, CellRange>>& loops,
                SpillTracer& tracer) {
  bool held = false;
  for (const auto& [anchor, area] : loops) {
    if (!graph.formulas.contains(anchor) || !dynamic_array(model, anchor)) continue;
    Sheet& sheet = model.sheets[anchor.sheet];
    const CellPos at{anchor.row, anchor.col};
    const std::optional<CellRange> now = recorded_range(model, anchor.sheet, at);
    const CellRange wanted = now ? bounding(*now, area) : area;
    if (wanted.start == wanted.end || (now && *now == wanted)) continue;
    bool clear = true;
    CellRangeIter it = sheet.cells_in(wanted);
    while (const auto item = it.next())
      if (item->pos.row != at.row || item->pos.col != at.col)
        if (!(now && now->contains(item->pos.row, item->pos.col)) &&
            (holds_formula(*item->cell) || !item->cell->value.is_empty()))
          clear = false;
    if (!clear) continue;
    tracer.range(anchor, now);
    sheet.array_ranges[at] = wanted;
    held = true;
  }
  if (held) graph::rebuild_array_ranges(graph, model.sheets);
}

// `side_by_side`, where the graph was built from the model as it stands (its precedents then
// cover every read of a formula that is not volatile): levels worth that many workers evaluated
// ahead on several threads; 0 for none. `release`: the dynamic arrays are let go of first, and
// then those of `held` hold their areas; `loops` gathers the arrays that read what they spilled.
RecalcReport run(WorkbookModel& model, DependencyGraph& graph, std::vector<CellKey> dirty,
                 std::optional<double> now_serial, const KeySet& typed, bool keep_before,
                 uint64_t side_by_side = 0, bool release = false,
                 const std::vector<std::pair<CellKey, CellRange>>* held = nullptr,
                 std::vector<std::pair<CellKey, CellRange>>* loops = nullptr) {
  RecalcReport report;
  SpillTracer tracer(report.spills);
  Notes notes(report, keep_before || holds_arrays(model));
  ReleasedArrays released;
  if (release) release_dynamic_arrays(model, graph, typed, tracer, notes, released);
  if (held && !held->empty()) hold_loops(model, graph, *held, tracer);
  const auto budget = std::make_shared<RecalcBudget>();
  const ModelAccess access(model);
  // The lines searched in this run, ordered once; every cell that changes is forgotten from them.
  lookups::LookupCache lookups;
  std::optional<LevelAhead> ahead;
  if (side_by_side != 0) ahead.emplace(model, graph, now_serial, side_by_side);
  size_t seen_changes = 0;
  const auto forget_changes = [&] {
    for (; seen_changes < report.changed.size(); ++seen_changes) {
      const CellAddress& a = report.changed[seen_changes];
      lookups.cell_changed(a.sheet, a.cell.row, a.cell.col);
      if (ahead) ahead->cell_changed(a.sheet, a.cell.row, a.cell.col);
    }
  };
  for (int number = 0; number <= 3; ++number) {
    std::sort(dirty.begin(), dirty.end());
    dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
    Pass pass{model, graph, budget, typed, report, tracer, notes, number, {}, {}, {}, release ? &released : nullptr};
    std::vector<CellKey> cyclic;
    const std::vector<Ordered> order = evaluation_order(graph, dirty, cyclic);
    size_t ahead_from = 0, ahead_to = 0;  // the positions of the order evaluated ahead
    std::vector<uint64_t> costs;
    for (size_t i = 0; i < order.size(); ++i) {
      const auto& [k, entry, level] = order[i];
      if (ahead && i >= ahead_to) {
        costs.clear();
        uint64_t worth = 0;
        for (size_t j = i; j < order.size() && costs.size() < LevelAhead::kAtOnce && order[j].level == level; ++j) {
          const std::optional<uint64_t> cost = ahead->cost(order[j]);
          if (!cost) break;
          costs.push_back(*cost);
          worth += *cost;
        }
        if (costs.size() > 1 && worth >= 2 * ahead->worth()) {
          ahead->evaluate(order, i, costs, *budget);
          ahead_from = i;
          ahead_to = i + costs.size();
        }
      }
      graph.unresolved.erase(k);
      graph.left_in_cycles.erase(k);
      if (number > 0 && recorded_range(model, k.sheet, CellPos{k.row, k.col})) report.later_arrays = true;
      CellOutcome outcome;
      if (i >= ahead_from && i < ahead_to) {
        LevelAhead::Evaluated& e = ahead->at(i - ahead_from);
        if (!e.outcome.limited && e.cells <= budget->cells_left && e.text <= budget->text_bytes_left) {
          budget->cells_left -= e.cells;
          budget->text_bytes_left -= e.text;
          if (e.holds) {
            // Stored, it would change nothing; it no longer wants a block it was blocked from.
            note_kept(graph, k, e.outcome);
            if (!graph.blocked_spills.empty()) graph.blocked_spills.erase(k);
            continue;
          }
          outcome = std::move(e.outcome);
          // What it places may be read by the cells after it.
          if (outcome.kind != CellOutcome::Kind::Scalar && outcome.kind != CellOutcome::Kind::Keep) ahead_to = i + 1;
        } else {
          ahead_to = i;
        }
      }
      if (i >= ahead_to || i < ahead_from)
        outcome = evaluate_entry(access, model, k, entry, now_serial, budget, graph, &lookups);
      note_kept(graph, k, outcome);
      if (outcome.limited) report.limited.push_back(address_of(k));
      apply_outcome(pass, k, outcome);
      forget_changes();
    }
    if (number > 0 && !cyclic.empty()) report.later_cycles = true;
    sweep_cycles(pass, cyclic, now_serial);
    forget_changes();
    if (number == 0) report.first_pass_cycles = report.cycles.size();
    if (pass.spill_changed.empty()) break;
    KeySet visited, next_set;
    std::vector<CellKey> stack, next, found;
    // A spilled cell holds no formula and anchors no array, so no walk reaches it again and only
    // the ranges holding it give its dependants.
    for (const CellAddress& a : pass.spill_changed) {
      const auto list = graph.range_dependents.find(a.sheet);
      if (list == graph.range_dependents.end()) continue;
      list->second.for_each_containing(a.cell.row, a.cell.col, [&](const RangeDependent& e) {
        if (next_set.insert(e.dependent).second) {
          next.push_back(e.dependent);
          stack.push_back(e.dependent);
        }
      });
      // A spill that moved off the area a blocked spill wanted lets it spill.
      for (const auto& [anchor, area] : graph.blocked_spills)
        if (anchor.sheet == a.sheet && area.contains(a.cell.row, a.cell.col) && next_set.insert(anchor).second) {
          next.push_back(anchor);
          stack.push_back(anchor);
        }
    }
    while (!stack.empty()) {
      const CellKey k = stack.back();
      stack.pop_back();
      if (!visited.insert(k).second) continue;
      found.clear();
      graph::dependents_of(graph, k.sheet, k.row, k.col, found);
      for (const CellKey d : found)
        if (next_set.insert(d).second) {
          next.push_back(d);
          stack.push_back(d);
        }
    }
    if (next.empty()) break;
    for (size_t i = 0; i < pass.spilled.size(); ++i)
      if (const CellKey a = pass.spilled[i]; next_set.contains(a)) {
        report.spill_loop = report.array_cycles = true;
        if (loops) loops->emplace_back(a, pass.spilled_areas[i]);
      }
    take_unresolved_behind(graph, next_set);
    dirty.assign(next_set.begin(), next_set.end());
    report.cut = number == 3;
  }
  std::stable_sort(report.changed.begin(), report.changed.end(), [](const CellAddress& a, const CellAddress& b) {
    return std::tie(a.sheet, a.cell.row, a.cell.col) < std::tie(b.sheet, b.cell.row, b.cell.col);
  });
  report.changed.erase(std::unique(report.changed.begin(), report.changed.end()), report.changed.end());
  graph.vacated.clear();
  list_kept(graph, report);
  if (notes.keeps()) net_changes(model, report);
  if (!keep_before) report.before = {};
  // Each anchor and cell is noted once: in key order the trace does not depend on the order of evaluation.
  std::sort(report.spills.ranges.begin(), report.spills.ranges.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(report.spills.cells.begin(), report.spills.cells.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  report.cells_read = kRecalcCellBudget - budget->cells_left;
  report.text_bytes = kRecalcTextBudget - budget->text_bytes_left;
  return report;
}

}  // namespace

bool store_value(std::vector<Sheet>& sheets, CellKey cell, CellValue value) {
  if (cell.sheet >= sheets.size()) return false;
  settle_zero(value);
  CellMap& cells = sheets[cell.sheet].cells;
  const CellPos pos{cell.row, cell.col};
  // Read first: finding a cell to write copies its block where another model shares it.
  const Cell* held = std::as_const(sheets[cell.sheet]).cell(cell.row, cell.col);
  if (held ? held->value == value : value.is_empty()) return false;
  const auto it = cells.find(pos);
  if (it == cells.end()) {
    cells.emplace(pos, Cell{std::nullopt, std::move(value), std::nullopt});
    return true;
  }
  if (value.is_empty() && !it->second.formula && !it->second.style) {
    cells.erase(it);
  } else {
    it->second.value = std::move(value);
  }
  return true;
}


bool cell_blocks_spill(CellPos anchor, const std::optional<CellRange>& previous, const WorkbookModel& model,
                       uint32_t sheet, CellPos at) {
  if (sheet >= model.sheets.size()) return false;
  const Cell* c = model.sheets[sheet].cell(at.row, at.col);
  return c && blocks(anchor, previous, *c, sheet, at, KeySet{});
}

CellValue evaluate_once(const WorkbookModel& model, CellAddress at, std::string_view formula,
                        std::optional<double> now_serial) {
  auto parsed = lexer::parse_formula(formula);
  if (!parsed) return CellValue::error(ErrorCode::Name);
  const ModelAccess access(model);
  ParseCache names;
  EvalContext ctx(access);
  ctx.now_serial = now_serial;
  ctx.recalc_budget = std::make_shared<RecalcBudget>();
  ctx.parse_cache = &names;
  ctx.cell = CellRef{at.cell.row, at.cell.col};
  ctx.sheet = at.sheet;
  ctx.date1904 = model.date1904;
  CellValue v = eval::eval_scalar(*parsed, ctx);
  return v.is_empty() ? CellValue::number(0) : v;
}

namespace {

bool single_value(const Value& v) { return !v.is_array() || (v.rows() == 1 && v.cols() == 1 && !v.array().cells.empty()); }

// A legacy array shows its result over the range it was entered with: a single row or column
// repeats across it, what the result lacks shows #N/A and what lies beyond the range is cut.
Value fit_legacy(Value v, const CellRange& range) {
  if (!v.is_array()) return v;
  const uint64_t rows = uint64_t{range.end.row} - range.start.row + 1;
  const uint64_t cols = uint64_t{range.end.col} - range.start.col + 1;
  if (v.rows() == rows && v.cols() == cols) return v;
  Array fitted;
  fitted.rows = rows;
  fitted.cols = cols;
  fitted.cells.reserve(rows * cols);
  for (uint64_t i = 0; i < rows; ++i)
    for (uint64_t j = 0; j < cols; ++j) fitted.cells.push_back(v.broadcast_get(i, j));
  return Value(std::move(fitted));
}

}  // namespace

CellOutcome evaluate_cell(const WorkbookAccess& access, const WorkbookModel& model, CellKey cell,
                          std::optional<double> now_serial, const std::shared_ptr<RecalcBudget>& budget,
                          const DependencyGraph& graph) {
  const auto entry = graph.formulas.find(cell);
  return evaluate_entry(access, model, cell, entry == graph.formulas.end() ? nullptr : &entry->second, now_serial,
                        budget, graph, nullptr);
}

CellOutcome evaluate_entry(const WorkbookAccess& access, const WorkbookModel& model, CellKey cell,
                           const FormulaEntry* entry, std::optional<double> now_serial,
                           const std::shared_ptr<RecalcBudget>& budget, const DependencyGraph& graph,
                           lookups::LookupCache* lookups) {
  CellOutcome out;
  if (!entry) return out;
  const std::shared_ptr<const Expr> parsed = entry->parsed;
  const CellPos pos{cell.row, cell.col};
  const std::optional<CellRange> recorded = recorded_range(model, cell.sheet, pos);

  EvalContext ctx(access);
  ctx.now_serial = now_serial;
  ctx.recalc_budget = budget;
  ctx.parse_cache = graph.parse_cache.get();
  ctx.lookup_cache = lookups;
  ctx.cell = CellRef{cell.row, cell.col};
  ctx.sheet = cell.sheet;
  ctx.date1904 = model.date1904;
  const Sheet* sheet = cell.sheet < model.sheets.size() ? &model.sheets[cell.sheet] : nullptr;
  const bool legacy = recorded && sheet->legacy_arrays.contains(pos);
  const bool typed = sheet && !legacy && sheet->typed_dynamic(pos);
  const bool dynamic = !legacy && (recorded || typed);
  ctx.array_formula = legacy || dynamic;

  // A result of one value fills the range the array was declared with, where the sheet keeps
  // one, rather than whatever the anchor filled last.
  std::optional<CellRange> fill_range = recorded;
  if (recorded) {
    const auto& declared = sheet->declared_arrays;
    if (const auto d = declared.find(pos); d != declared.end()) fill_range = d->second.range;
  }
  if (!ctx.array_formula) {
    CellValue v = eval::eval_scalar(*parsed, ctx);
    out.kind = CellOutcome::Kind::Scalar;
    out.value = v.is_empty() ? CellValue::number(0) : std::move(v);
  } else {
    Value v = eval::eval_value(*parsed, ctx);
    if (legacy) {
      v = fit_legacy(std::move(v), *recorded);
    } else if (typed && single_value(v)) {
      // One value is no array: it spills nothing, and what it spilled before goes, whatever
      // range the array was declared with.
      fill_range.reset();
      CellValue one = v.is_array() ? std::move(v.array().cells[0]) : std::move(v).into_scalar();
      if (one.is_empty()) one = CellValue::number(0);
      if (!recorded) {
        out.kind = CellOutcome::Kind::Scalar;
        out.value = std::move(one);
      } else {
        v = Value(std::move(one));
      }
    } else if (dynamic && single_value(v) && ctx.name_errors() == 0) {
      // A file's dynamic array of one value keeps its anchor alone as its range; one that names
      // an unknown function keeps the range the file gives it.
      fill_range.reset();
    }
    if (out.kind != CellOutcome::Kind::Scalar) {
      out.fills_recorded = !v.is_array() && fill_range && fill_range == recorded;
      if (auto block = array::spill_extent(ctx, pos, fill_range, std::move(v))) {
        out.kind = CellOutcome::Kind::Spill;
        out.block = std::move(*block);
      } else {
        out.kind = CellOutcome::Kind::Limited;
      }
    }
  }

  const Cell* stored = ctx.unvouched() != 0 || ctx.limit_hits() != 0 ? stored_cell(model.sheets, cell) : nullptr;
  // What it holds is what it computes (a fresh clock formula's #VALUE!): nothing is kept.
  const bool holds_computed = stored && out.kind == CellOutcome::Kind::Scalar && out.value == stored->value;
  if (ctx.name_errors() != 0 || ctx.limit_hits() != 0) {
    if (stored && !stored->value.is_empty()) {
      out.kind = CellOutcome::Kind::Keep;
    } else if (ctx.array_formula && out.kind != CellOutcome::Kind::Scalar && ctx.limit_hits() != 0) {
      out.kind = CellOutcome::Kind::Limited;
    } else if (ctx.name_errors() != 0 && out.kind == CellOutcome::Kind::Spill && fill_range &&
               out.block.range != *fill_range) {
      if (auto block = array::spill_extent(ctx, pos, fill_range, Value(CellValue::error(ErrorCode::Name)))) {
        out.block = std::move(*block);
        out.fills_recorded = fill_range == recorded;
      } else {
        out.kind = CellOutcome::Kind::Limited;
      }
    }
  }
  if (ctx.unvouched() != 0 && !ctx.limited()) {
    // An empty text is what a file's formula cell written without its result reads as.
    if (stored && !stored->value.is_empty() && !(stored->value.is_text() && stored->value.as_text().empty())) {
      out.kind = CellOutcome::Kind::Keep;
      out.kept = !holds_computed;
    }
  }
  out.limited = ctx.limited();
  return out;
}

RecalcReport run_recalculation(WorkbookModel& model, DependencyGraph& graph, std::vector<CellKey> dirty,
                               std::optional<double> now_serial) {
  return run(model, graph, std::move(dirty), now_serial, KeySet{}, false);
}

DirtySet dirty_after(const WorkbookModel& model, const DependencyGraph& graph, const std::vector<CellAddress>& changed,
                     bool volatile_seeds) {
  KeySet dirty, visited, typed;
  std::vector<CellKey> stack, found;
  for (const CellAddress& a : changed) {
    const CellKey k{a.sheet, a.cell.row, a.cell.col};
    stack.push_back(k);
    if (graph.formulas.contains(k)) dirty.insert(k);
    // A cell written inside another formula's spill area, or inside the area a blocked spill
    // wanted, sends that anchor back for evaluation; one holding content now blocks it.
    if (const auto arrays = graph.array_index.find(k.sheet); arrays != graph.array_index.end())
      arrays->second.for_each_containing(k.row, k.col, [&](const RangeDependent& e) {
        if (e.dependent == k) return;
        dirty.insert(e.dependent);
        stack.push_back(e.dependent);
        const Cell* c = stored_cell(model.sheets, k);
        if (c && (holds_formula(*c) || !c->value.is_empty())) typed.insert(k);
      });
    for (const auto& [anchor, area] : graph.blocked_spills)
      if (anchor.sheet == k.sheet && anchor != k && area.contains(k.row, k.col) && graph.formulas.contains(anchor)) {
        dirty.insert(anchor);
        stack.push_back(anchor);
      }
  }
  for (const auto& [sheet, area] : graph.vacated)
    if (const auto list = graph.range_dependents.find(sheet); list != graph.range_dependents.end())
      list->second.for_each_intersecting(area, [&](const RangeDependent& e) {
        dirty.insert(e.dependent);
        stack.push_back(e.dependent);
      });
  if (volatile_seeds)
    for (const CellKey v : graph.volatile_cells) {
      dirty.insert(v);
      stack.push_back(v);
    }
  while (!stack.empty()) {
    const CellKey k = stack.back();
    stack.pop_back();
    if (!visited.insert(k).second) continue;
    found.clear();
    graph::dependents_of(graph, k.sheet, k.row, k.col, found);
    for (const CellKey d : found) {
      dirty.insert(d);
      stack.push_back(d);
    }
  }
  // A written anchor has left the graph's array ranges, not the sheet's: what is written into
  // its range is typed there, as a full recalculation finds it.
  for (const CellAddress& a : changed) {
    const CellKey k{a.sheet, a.cell.row, a.cell.col};
    const std::optional<CellRange> range = recorded_range(model, k.sheet, CellPos{k.row, k.col});
    if (!range || range->start == range->end || !graph.formulas.contains(k)) continue;
    for (const CellAddress& b : changed) {
      const CellKey w{b.sheet, b.cell.row, b.cell.col};
      if (w == k || w.sheet != k.sheet || !range->contains(w.row, w.col)) continue;
      const Cell* c = stored_cell(model.sheets, w);
      if (c && (holds_formula(*c) || !c->value.is_empty())) typed.insert(w);
    }
  }
  take_unresolved_behind(graph, dirty);
  return DirtySet{std::vector<CellKey>(dirty.begin(), dirty.end()), std::move(typed)};
}

bool spills_apart(const WorkbookModel& model, const DependencyGraph& graph, const RecalcReport& report) {
  if (report.at_fixed_point) return true;
  struct Area {
    CellKey anchor;
    CellRange range;
  };
  std::vector<Area> moved;
  for (const auto& [anchor, before] : report.spills.ranges) {
    if (before) moved.push_back(Area{anchor, *before});
    if (const auto now = recorded_range(model, anchor.sheet, CellPos{anchor.row, anchor.col})) moved.push_back(Area{anchor, *now});
    if (const auto b = graph.blocked_spills.find(anchor); b != graph.blocked_spills.end()) moved.push_back(Area{anchor, b->second});
  }
  const auto meet = [](const CellRange& a, const CellRange& b) {
    return a.start.row <= b.end.row && b.start.row <= a.end.row && a.start.col <= b.end.col && b.start.col <= a.end.col;
  };
  for (const Area& m : moved) {
    bool clash = false;
    if (const auto index = graph.array_index.find(m.anchor.sheet); index != graph.array_index.end())
      index->second.for_each_intersecting(m.range, [&](const RangeDependent& e) { clash = clash || e.dependent != m.anchor; });
    for (const auto& [anchor, area] : graph.blocked_spills)
      clash = clash || (anchor != m.anchor && anchor.sheet == m.anchor.sheet && meet(area, m.range));
    for (const Area& o : moved)
      clash = clash || (o.anchor != m.anchor && o.anchor.sheet == m.anchor.sheet && meet(o.range, m.range));
    if (clash) return false;
  }
  return true;
}

void put_back(WorkbookModel& model, const RecalcReport& report) {
  for (const auto& [k, held] : report.before) {
    CellMap& cells = model.sheets[k.sheet].cells;
    const CellPos at{k.row, k.col};
    const auto it = cells.find(at);
    if (!held) {
      if (it != cells.end()) cells.erase(it);  // the run made it
    } else if (it != cells.end()) {
      it->second.value = *held;
    } else {
      cells.emplace(at, Cell{std::nullopt, *held, std::nullopt});  // the run let it go
    }
  }
  for (const auto& [anchor, range] : report.spills.ranges) {
    auto& ranges = model.sheets[anchor.sheet].array_ranges;
    if (range) ranges.insert_or_assign(CellPos{anchor.row, anchor.col}, *range);
    else ranges.erase(CellPos{anchor.row, anchor.col});
  }
}

RecalcReport recalculate_dirty(WorkbookModel& model, DependencyGraph& graph, DirtySet dirty,
                               std::optional<double> now_serial, bool keep_before) {
  RecalcReport report = run(model, graph, std::move(dirty.cells), now_serial, dirty.typed, keep_before);
  // Only a full recalculation settles a dynamic array met in a cycle as every road does.
  if (report.array_cycles) report.unsteady = true;
  graph::rebuild_array_ranges(graph, model.sheets);
  return report;
}

namespace {

// Appends `later` to `entries`: kept first, an entry of `entries` wins over one of `later`.
template <typename Entry>
void append_sightings(std::vector<Entry>& entries, std::vector<Entry>& later) {
  entries.insert(entries.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
  keep_first_sightings(entries);
}

// One report of two runs in a row, each asked to keep what the cells held before it: what changed
// from before the first, the second's account of the workbook it left (cycles, limited cells, how
// it went), the budgets both took.
RecalcReport merged_runs(RecalcReport first, RecalcReport second, const WorkbookModel& model) {
  RecalcReport out = std::move(second);
  out.cells_read += first.cells_read;
  out.array_cycles = out.array_cycles || first.array_cycles;
  out.text_bytes += first.text_bytes;
  append_sightings(first.spills.ranges, out.spills.ranges);
  append_sightings(first.spills.cells, out.spills.cells);
  out.spills = std::move(first.spills);
  first.before.insert(first.before.end(), std::make_move_iterator(out.before.begin()),
                      std::make_move_iterator(out.before.end()));
  out.before = std::move(first.before);
  const auto key = [](const CellAddress& a) { return std::tuple(a.sheet, a.cell.row, a.cell.col); };
  std::vector<CellAddress> changed;
  std::set_union(first.changed.begin(), first.changed.end(), out.changed.begin(), out.changed.end(),
                 std::back_inserter(changed), [&](const CellAddress& a, const CellAddress& b) { return key(a) < key(b); });
  out.changed = std::move(changed);
  // A cell the second run put back as it was before the first is not changed.
  net_changes(model, out);
  return out;
}

std::vector<CellKey> all_formulas(const DependencyGraph& graph) {
  std::vector<CellKey> keys;
  keys.reserve(graph.formulas.size());
  for (const auto& [key, entry] : graph.formulas) keys.push_back(key);
  return keys;
}

// A range a run shrank (a cycle ran through it, or a blocked array filled it) orders the cells
// otherwise next time: run again, the whole graph built anew, until the workbook is what a
// recalculation of its save finds. A run only shrinks ranges, so this ends. `again`: run once
// more whatever the report says.
RecalcReport settled_runs(WorkbookModel& model, DependencyGraph& graph, RecalcReport report,
                          std::optional<double> now_serial, const KeySet& typed, bool again = false,
                          uint64_t side_by_side = kSideBySideWorth) {
  for (int runs = 0; (again || report.unsteady) && runs < 4; ++runs, again = false) {
    graph = graph::build_graph(model);
    report = merged_runs(std::move(report),
                         run(model, graph, all_formulas(graph), now_serial, typed, true, side_by_side), model);
  }
  return report;
}

// The spills the runs moved, as the workbook they began with and the one they left differ:
// letting go of every array and spilling again puts most of them back where they were, which is
// no move. Kept: the anchors whose range differs, each with its cell and the cells whose value
// changed over the areas it held and holds, as they were. `report.before` holds what every
// changed cell held first, ascending.
void net_spills(const WorkbookModel& model, RecalcReport& report) {
  auto& ranges = report.spills.ranges;
  std::erase_if(ranges, [&](const auto& e) {
    return recorded_range(model, e.first.sheet, CellPos{e.first.row, e.first.col}) == e.second;
  });
  std::vector<std::pair<uint32_t, CellRange>> areas;
  for (const auto& [anchor, before] : ranges) {
    if (before) areas.emplace_back(anchor.sheet, *before);
    if (const auto now = recorded_range(model, anchor.sheet, CellPos{anchor.row, anchor.col}))
      areas.emplace_back(anchor.sheet, *now);
  }
  const auto held = [&](CellKey k) -> std::optional<Cell> {
    const Cell* c = stored_cell(model.sheets, k);
    const auto it = std::lower_bound(report.before.begin(), report.before.end(), k,
                                     [](const auto& e, CellKey key) { return e.first < key; });
    if (it == report.before.end() || it->first != k) return c ? std::optional<Cell>(*c) : std::nullopt;
    if (!it->second) return std::nullopt;
    Cell was = c ? *c : Cell{std::nullopt, CellValue(), std::nullopt};
    was.value = *it->second;
    return was;
  };
  std::vector<std::pair<CellKey, std::optional<Cell>>> cells;
  for (const auto& [anchor, before] : ranges) cells.emplace_back(anchor, held(anchor));
  for (const auto& [k, value] : report.before) {
    const Cell* c = stored_cell(model.sheets, k);
    if ((c ? std::optional<CellValue>(c->value) : std::nullopt) == value) continue;
    if (std::any_of(areas.begin(), areas.end(),
                    [&](const auto& a) { return a.first == k.sheet && a.second.contains(k.row, k.col); }))
      cells.emplace_back(k, held(k));
  }
  keep_first_sightings(cells);
  report.spills.cells = std::move(cells);
}

// Where a dynamic array was met in or behind a cycle, two workbooks holding the same formulas and
// values may have reached different ranges, each of which the other's recalculation would keep:
// the runs start again from every dynamic array let go of, on a graph built anew each time, until
// a run changes nothing. The outcome is then one of the formulas and values alone, which a
// recalculation of the workbook's save reaches too.
RecalcReport from_released_arrays(WorkbookModel& model, DependencyGraph& graph, RecalcReport report,
                                  std::optional<double> now_serial, const KeySet& typed,
                                  uint64_t side_by_side = kSideBySideWorth) {
  constexpr int kMaxRuns = 5;
  std::vector<std::pair<CellKey, CellRange>> loops, held;
  for (int runs = 0; runs < kMaxRuns; ++runs) {
    DependencyGraph fresh = graph::build_graph(model);
    // Where the runs before found an array blocked stays known, the array left in a cycle since.
    if (runs > 0)
      for (const auto& [anchor, area] : graph.blocked_spills)
        if (fresh.formulas.contains(anchor)) fresh.blocked_spills.try_emplace(anchor, area);
    graph = std::move(fresh);
    held = std::move(loops);
    loops.clear();
    RecalcReport next =
        run(model, graph, all_formulas(graph), now_serial, typed, true, side_by_side, runs == 0, &held, &loops);
    const bool still = runs > 0 && next.changed.empty() && next.spills.empty() && loops.empty();
    report = merged_runs(std::move(report), std::move(next), model);
    report.at_fixed_point = still;
    if (still) break;
  }
  net_spills(model, report);
  return report;
}

}  // namespace

std::pair<DependencyGraph, RecalcReport> build_and_recalculate(WorkbookModel& model, std::optional<double> now_serial) {
  return build_and_recalculate(model, now_serial, {}, kSideBySideWorth);
}

std::pair<DependencyGraph, RecalcReport> build_and_recalculate(WorkbookModel& model, std::optional<double> now_serial,
                                                               const std::vector<CellAddress>& written,
                                                               uint64_t side_by_side) {
  DependencyGraph graph = graph::build_graph(model);
  KeySet typed;
  for (const CellAddress& a : written) {
    const CellKey k{a.sheet, a.cell.row, a.cell.col};
    const Cell* c = stored_cell(model.sheets, k);
    if (!c || (!holds_formula(*c) && c->value.is_empty())) continue;
    if (const auto arrays = graph.array_index.find(k.sheet); arrays != graph.array_index.end())
      arrays->second.for_each_containing(k.row, k.col, [&](const RangeDependent& e) {
        if (e.dependent != k) typed.insert(k);
      });
  }
  // What the cells held before is kept where a run may be followed by another (only arrays make
  // one), for the runs' report to say what changed from before the first.
  const bool arrays = holds_arrays(model);
  RecalcReport report = settled_runs(
      model, graph, run(model, graph, all_formulas(graph), now_serial, typed, arrays, side_by_side), now_serial, typed,
      false, side_by_side);
  if (report.array_cycles)
    report = from_released_arrays(model, graph, std::move(report), now_serial, typed, side_by_side);
  report.before = {};
  graph::rebuild_array_ranges(graph, model.sheets);
  return {std::move(graph), std::move(report)};
}

RecalcReport recalculate(WorkbookModel& model, DependencyGraph& graph, const std::vector<CellAddress>& changed,
                         std::optional<double> now_serial) {
  DirtySet dirty = dirty_after(model, graph, changed);
  RecalcReport report = run(model, graph, std::move(dirty.cells), now_serial, dirty.typed, holds_arrays(model));
  // A dynamic array met in or behind a cycle (one that read, through other formulas, what it
  // spilled among them) is settled as a full recalculation settles it.
  if (!report.array_cycles && report.unsteady)
    report = settled_runs(model, graph, std::move(report), now_serial, dirty.typed);
  if (report.array_cycles) report = from_released_arrays(model, graph, std::move(report), now_serial, dirty.typed);
  report.before = {};
  graph::rebuild_array_ranges(graph, model.sheets);
  return report;
}

}  // namespace qx::engine

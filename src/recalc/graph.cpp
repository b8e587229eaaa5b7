/*
 * Keeps the dependency graph in step with the workbook's formulas. build_graph fills the sheet,
 * name and table indexes first, then files each formula through register_formula, which parses it,
 * files the ranges it reads and tests it for volatility by looking names up in those indexes.
 * update_cell takes one cell out of the graph's records and registers its new formula, using the
 * ids kept at filing to remove the old ranges. dependents_of answers from the same range index,
 * widened by the array ranges that rebuild_array_ranges copies from the sheets. The hash map at
 * the top stores the formula entries densely, with a separate table of slots pointing into them.
 */
#include "recalc/graph.h"

#include <algorithm>

#include "base/text.h"
#include "calc/coerce.h"
#include "recalc/precedents.h"

namespace qx {

// Linear probing from the key's home slot, giving the key's slot or the empty one where it would
// go. The table must have slots, a power of two of them for the mask to work, and at least one
// empty, or the search for an absent key would not end.
size_t FormulaMap::slot_of(const CellKey& key) const {
  const size_t mask = table_.size() - 1;
  const uint64_t hash = CellKeyHash{}(key);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t slot = table_[i];
    if (slot == kEmpty) return i;
    // The tag bits taken from the hash rule out most other keys without touching items_; the low
    // 32 bits are the item's position.
    if ((slot & kTagBits) == (hash & kTagBits) && items_[static_cast<uint32_t>(slot)].first == key) return i;
  }
}

// An absent key gives items_.size(), the end position. The empty table is caught first because
// slot_of would compute its mask from size zero.
size_t FormulaMap::position(const CellKey& key) const {
  if (table_.empty()) return items_.size();
  const uint64_t slot = table_[slot_of(key)];
  return slot == kEmpty ? items_.size() : static_cast<uint32_t>(slot);
}

// Rebuilds the slots from items_ alone. The keys there are distinct, so the first empty slot will
// do and no keys are compared.
void FormulaMap::rehash(size_t slots) {
  table_.assign(slots, kEmpty);
  const size_t mask = slots - 1;
  for (size_t at = 0; at < items_.size(); ++at) {
    const uint64_t hash = CellKeyHash{}(items_[at].first);
    size_t i = hash & mask;
    while (table_[i] != kEmpty) i = (i + 1) & mask;
    table_[i] = (hash & kTagBits) | at;
  }
}

// Keeps the table at most half full for n items: 100 items take 256 slots, as 128 is less than
// 200. The table is never made smaller.
void FormulaMap::reserve(size_t n) {
  items_.reserve(n);
  size_t slots = 16;
  while (slots < 2 * n) slots *= 2;
  if (slots > table_.size()) rehash(slots);
}

void FormulaMap::insert_or_assign(const CellKey& key, FormulaEntry entry) {
  // Growing comes before the slot is looked up, since a rehash moves every slot, and it gives an
  // empty map its first 16. With 16 slots the ninth item doubles them: 2 * 9 is more than 16.
  if (2 * (items_.size() + 1) > table_.size()) rehash(std::max<size_t>(16, 2 * table_.size()));
  const size_t slot = slot_of(key);
  if (table_[slot] != kEmpty) {
    items_[static_cast<uint32_t>(table_[slot])].second = std::move(entry);
    return;
  }
  table_[slot] = (CellKeyHash{}(key) & kTagBits) | items_.size();
  items_.emplace_back(key, std::move(entry));
}

// Leaves no tombstone in the table and no gap in items_: the last item takes the erased one's
// position, so positions and iterators to either no longer hold.
void FormulaMap::erase(const_iterator it) {
  const size_t at = static_cast<size_t>(it - begin());
  if (at >= items_.size()) return;
  const size_t mask = table_.size() - 1;
  // Empties the key's slot, shifting back the later slots of its run that may move.
  size_t hole = slot_of(items_[at].first);
  for (size_t j = (hole + 1) & mask; table_[j] != kEmpty; j = (j + 1) & mask) {
    const size_t home = CellKeyHash{}(items_[static_cast<uint32_t>(table_[j])].first) & mask;
    // An entry may move back only if its home is not between the hole and itself, or probing from
    // home would miss it. With the hole at 5 and the entry at 7, home 5 moves and home 6 stays.
    // The second case is a run that wrapped past the table's end: hole 15, entry at 1, home 15
    // moves, home 0 stays.
    const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
    if (!movable) continue;
    table_[hole] = table_[j];
    hole = j;
  }
  table_[hole] = kEmpty;
  const size_t last = items_.size() - 1;
  if (at != last) {
    // The slot is found while the last item is still in the place its slot points to, because
    // slot_of compares the stored key. Only the position changes; the tag stays.
    uint64_t& moved = table_[slot_of(items_[last].first)];
    moved = (moved & kTagBits) | at;
    items_[at] = std::move(items_[last]);
  }
  items_.pop_back();
}

}  // namespace qx

namespace qx::graph {

namespace {

std::string ascii_lower_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = text::ascii_lower(c);
  return out;
}

bool upper_equals(std::string_view name, std::string_view upper) {
  if (name.size() != upper.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (text::ascii_upper(name[i]) != upper[i]) return false;
  return true;
}

// True as soon as something volatile is met, so `noted` may then be incomplete. Defined names are
// only noted, for the caller to follow.
bool volatile_walk(uint32_t sheet, const Expr& e, std::vector<NameRef>& noted) {
  switch (e.kind()) {
    case ExprKind::Call: {
      const auto& call = *e.get<expr::Call>();
      for (const std::string_view v : {"NOW", "RAND", "TODAY", "INDIRECT", "RANDBETWEEN"})
        if (upper_equals(call.name, v)) return true;
      // OFFSET counts as volatile only when its area cannot be worked out from the arguments as
      // written.
      if (upper_equals(call.name, "OFFSET") && std::holds_alternative<OffsetDynamic>(static_offset_area(call.args)))
        return true;
      for (const Expr& arg : call.args)
        if (volatile_walk(sheet, arg, noted)) return true;
      return false;
    }
    case ExprKind::RangeOp: {
      const auto& op = *e.get<expr::RangeOp>();
      if (!static_range_union(*op.left, *op.right)) return true;
      return volatile_walk(sheet, *op.left, noted) || volatile_walk(sheet, *op.right, noted);
    }
    case ExprKind::Name: {
      const auto& n = *e.get<expr::Name>();
      noted.push_back(NameRef{n.scope, sheet, n.name});
      return false;
    }
    case ExprKind::Array:
      for (const Expr& item : e.get<expr::Array>()->items)
        if (volatile_walk(sheet, item, noted)) return true;
      return false;
    case ExprKind::Unary: return volatile_walk(sheet, *e.get<expr::Unary>()->operand, noted);
    case ExprKind::Percent: return volatile_walk(sheet, *e.get<expr::Percent>()->operand, noted);
    case ExprKind::Binary: {
      const auto& b = *e.get<expr::Binary>();
      return volatile_walk(sheet, *b.left, noted) || volatile_walk(sheet, *b.right, noted);
    }
    default: return false;
  }
}

// Follows defined names through their definitions. `visited` ends circular ones: with A defined by
// B and B by A, the second meeting of A is skipped. Names that are not found or do not parse add
// nothing.
bool formula_is_volatile(const DependencyGraph& graph, uint32_t sheet, const Expr& formula) {
  std::vector<NameRef> worklist;
  if (is_volatile_formula(sheet, formula, worklist)) return true;
  std::set<std::pair<uint32_t, std::string>> visited;
  while (!worklist.empty()) {
    const NameRef ref = std::move(worklist.back());
    worklist.pop_back();
    const auto [at, def] = lookup_defined_name(graph, ref.sheet, ref.scope, ref.name);
    if (!def || !visited.emplace(at, ascii_lower_copy(ref.name)).second) continue;
    std::string_view text = def->formula;
    if (!text.empty() && text.front() == '=') text.remove_prefix(1);
    const auto parsed = graph.parse_cache->parse(text);
    if (!parsed) continue;
    // Names inside a definition are looked up from the sheet the definition is local to, otherwise
    // from the one the lookup gave.
    if (is_volatile_formula(def->local_sheet ? *def->local_sheet : at, *parsed, worklist)) return true;
  }
  return false;
}

}  // namespace

// Appends to `names` only when the result is false; a volatile formula leaves the list as it was.
bool is_volatile_formula(uint32_t sheet, const Expr& formula, std::vector<NameRef>& names) {
  std::vector<NameRef> noted;
  if (volatile_walk(sheet, formula, noted)) return true;
  for (NameRef& n : noted) names.push_back(std::move(n));
  return false;
}

// A text that does not parse leaves the cell unregistered. Registering a cell twice would
// overwrite its entry and lose the ids needed to remove the earlier ranges from the index.
void register_formula(DependencyGraph& graph, CellKey cell, std::string_view formula) {
  auto parsed = graph.parse_cache->parse(formula);
  if (!parsed) return;
  thread_local std::vector<Precedent> collected;
  collect_precedents(graph, cell, *parsed, collected);
  FormulaEntry entry;
  entry.precedents = PrecedentList(collected);
  // The buffer is reused between calls on a thread; one formula with very many ranges should not
  // keep its memory held.
  if (collected.capacity() > 256) collected = {};
  entry.filed.reserve(entry.precedents.size());
  DependentIndex* index = nullptr;
  uint32_t index_sheet = 0;
  for (const Precedent& p : entry.precedents) {
    if (!index || index_sheet != p.sheet) {
      index = &graph.range_dependents[p.sheet];
      index_sheet = p.sheet;
    }
    // One id per precedent in the same order, which update_cell relies on to pair them.
    entry.filed.push_back(index->add(p.range, cell));
  }
  // Must come before the parse is moved into the entry, as it still reads the tree.
  if (formula_is_volatile(graph, cell.sheet, *parsed)) graph.volatile_cells.insert(cell);
  entry.parsed = std::move(parsed);
  graph.formulas.insert_or_assign(cell, std::move(entry));
}

void update_cell(DependencyGraph& graph, uint32_t sheet, uint32_t row, uint32_t col,
                 std::optional<std::string_view> formula) {
  const CellKey key{sheet, row, col};
  if (const auto it = graph.formulas.find(key); it != graph.formulas.end()) {
    const FormulaEntry& entry = it->second;
    for (size_t i = 0; i < entry.precedents.size(); ++i) {
      const auto list = graph.range_dependents.find(entry.precedents[i].sheet);
      // The ids live in the entry, so the ranges are removed before the entry is erased.
      if (list != graph.range_dependents.end()) list->second.remove(entry.filed[i]);
    }
    graph.formulas.erase(it);
  }
  graph.volatile_cells.erase(key);
  graph.array_ranges.erase(key);
  graph.blocked_spills.erase(key);
  if (const auto filed = graph.array_filed.find(key); filed != graph.array_filed.end()) {
    graph.array_index[sheet].remove(filed->second);
    graph.array_filed.erase(filed);
  }
  if (const auto by = graph.array_ranges_by_sheet.find(sheet); by != graph.array_ranges_by_sheet.end())
    std::erase_if(by->second, [&](const ArrayRangeEntry& e) { return e.anchor == key; });
  // Comes last: registering may mark the cell volatile again, which the erasures above would undo.
  // An array range is not restored here but by rebuild_array_ranges.
  if (formula) register_formula(graph, key, *formula);
}

void rebuild_array_ranges(DependencyGraph& graph, const std::vector<Sheet>& sheets) {
  graph.array_ranges.clear();
  graph.array_ranges_by_sheet.clear();
  graph.array_index.clear();
  graph.array_filed.clear();
  for (uint32_t s = 0; s < sheets.size(); ++s) {
    for (const auto& [pos, range] : sheets[s].array_ranges) {
      // A one-cell array needs no entry: the readers of its anchor are found directly.
      if (range.start == range.end) continue;
      const CellKey anchor{s, pos.row, pos.col};
      if (!graph.formulas.contains(anchor)) continue;
      graph.array_ranges[anchor] = range;
      graph.array_ranges_by_sheet[s].push_back(ArrayRangeEntry{anchor, range});
      graph.array_filed[anchor] = graph.array_index[s].add(range, anchor);
    }
  }
}

void dependents_of(const DependencyGraph& graph, uint32_t sheet, uint32_t row, uint32_t col,
                   std::vector<CellKey>& out) {
  const auto list = graph.range_dependents.find(sheet);
  // An array lies on its anchor's sheet, so with no reader on the sheet there is none of the array
  // either.
  if (list == graph.range_dependents.end()) return;
  list->second.for_each_containing(row, col, [&](const RangeDependent& e) { out.push_back(e.dependent); });
  const CellKey self{sheet, row, col};
  if (const auto a = graph.array_ranges.find(self); a != graph.array_ranges.end()) {
    // A change at an anchor can change all it fills: with A1 filling A1:A3, a formula reading only
    // A2 is a dependent of A1. One reading A1:A3 is appended twice.
    list->second.for_each_intersecting(a->second, [&](const RangeDependent& e) {
      if (e.dependent != self) out.push_back(e.dependent);
    });
  }
}

DependencyGraph build_graph(const WorkbookModel& model) {
  DependencyGraph graph;
  for (uint32_t s = 0; s < model.sheets.size(); ++s) graph.sheet_index[eval::lower_unicode(model.sheets[s].name)] = s;
  graph.defined_names = model.defined_names;
  for (size_t i = 0; i < graph.defined_names.size(); ++i) {
    const DefinedName& d = graph.defined_names[i];
    // Of two names equal in scope and lower-cased text the first is kept, while for tables below
    // the last wins.
    graph.name_index.emplace(NameKey{d.local_sheet, ascii_lower_copy(d.name)}, i);
  }
  for (const Table& t : model.tables) graph.table_index.insert_or_assign(eval::lower_unicode(t.name), t);
  // One walk of the cell maps finds the formulas, so the maps can be sized before filling.
  std::vector<std::pair<CellKey, const std::string*>> found;
  for (uint32_t s = 0; s < model.sheets.size(); ++s)
    for (const auto& [pos, cell] : model.sheets[s].cells)
      if (cell.formula) found.emplace_back(CellKey{s, pos.row, pos.col}, &*cell.formula);
  graph.formulas.reserve(found.size());
  graph.parse_cache->reserve(found.size());
  // Most precedents lie on their formula's own sheet.
  for (size_t i = 0; i < found.size();) {
    size_t j = i;
    while (j < found.size() && found[j].first.sheet == found[i].first.sheet) ++j;
    // `found` is grouped by sheet, so each stretch is one sheet's formulas: three on sheet 0 and
    // two on sheet 2 reserve 3 and 2.
    graph.range_dependents[found[i].first.sheet].reserve(j - i);
    i = j;
  }
  for (const auto& [key, text] : found) register_formula(graph, key, *text);
  // A sheet has a list only once something is filed in it.
  std::erase_if(graph.range_dependents, [](const auto& list) { return list.second.size() == 0; });
  // Needs the formulas registered, since anchors without one are skipped.
  rebuild_array_ranges(graph, model.sheets);
  // An anchor stored with #SPILL! was blocked somewhere below or to its right; until it is
  // evaluated again, any change there lets it try once more.
  for (uint32_t s = 0; s < model.sheets.size(); ++s)
    for (const auto& [pos, range] : model.sheets[s].array_ranges) {
      // Walks the sheets' ranges rather than the graph's, which leave out one-cell ranges, so that
      // an anchor holding only its error is found too.
      const Cell* c = model.sheets[s].cell(pos.row, pos.col);
      const CellKey anchor{s, pos.row, pos.col};
      if (c && c->value == CellValue::error(ErrorCode::Spill) && graph.formulas.contains(anchor))
        graph.blocked_spills[anchor] = CellRange{CellRef{pos.row, pos.col}, CellRef{1048575, 16383}};
    }
  return graph;
}

}  // namespace qx::graph

// The dependency graph: every formula cell's parse and the ranges it reads, filed by sheet,
// with the volatile cells, the array ranges by anchor and the parse cache.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calc/context.h"
#include "recalc/dependents.h"

namespace qx {

struct CellKeyHash {
  size_t operator()(const CellKey& k) const {
    uint64_t h = (uint64_t{k.sheet} << 40) ^ (uint64_t{k.row} << 14) ^ k.col;
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<size_t>(h ^ (h >> 31));
  }
};

// One range a formula reads: normalised corners, "$" flags false.
struct Precedent {
  uint32_t sheet = 0;
  CellRange range;
  bool operator==(const Precedent&) const = default;
};

struct FormulaEntry {
  std::vector<Precedent> precedents;
  std::shared_ptr<const Expr> parsed;
  std::vector<DependentIndex::Id> filed;  // one per precedent, in its sheet's index
};

struct ArrayRangeEntry {
  CellKey anchor;
  CellRange range;
};

namespace graph {

// Scope of a defined name in the graph's index: no sheet for a workbook-level name.
struct NameKey {
  std::optional<uint32_t> sheet;
  std::string name;  // ASCII lower-case
  auto operator<=>(const NameKey&) const = default;
};

}  // namespace graph

struct DependencyGraph {
  std::vector<DefinedName> defined_names;
  std::unordered_map<std::string, uint32_t> sheet_index;  // Unicode lower-case name -> position
  std::map<graph::NameKey, size_t> name_index;
  std::unordered_map<std::string, Table> table_index;  // Unicode lower-case name -> copy
  std::unordered_map<CellKey, FormulaEntry, CellKeyHash> formulas;
  std::map<uint32_t, DependentIndex> range_dependents;  // by the precedent's sheet
  std::set<CellKey> volatile_cells;
  std::unordered_map<CellKey, CellRange, CellKeyHash> array_ranges;
  std::map<uint32_t, std::vector<ArrayRangeEntry>> array_ranges_by_sheet;
  // The same ranges filed for area queries, the anchor as the entry's cell.
  std::map<uint32_t, DependentIndex> array_index;
  std::unordered_map<CellKey, DependentIndex::Id, CellKeyHash> array_filed;
  std::unique_ptr<ParseCache> parse_cache = std::make_unique<ParseCache>();
  // Anchors whose last spill was blocked, with the area they would have filled: a change
  // there lets them spill again.
  std::unordered_map<CellKey, CellRange, CellKeyHash> blocked_spills;
};

namespace graph {

DependencyGraph build_graph(const WorkbookModel& model);
// The cell must not be registered.
void register_formula(DependencyGraph& graph, CellKey cell, std::string_view formula);
// Re-registers one cell after an edit; no formula: the cell holds none any more.
void update_cell(DependencyGraph& graph, uint32_t sheet, uint32_t row, uint32_t col,
                 std::optional<std::string_view> formula);
void rebuild_array_ranges(DependencyGraph& graph, const std::vector<Sheet>& sheets);
// Appends the formula cells that read the cell; duplicates and the cell itself may appear.
void dependents_of(const DependencyGraph& graph, uint32_t sheet, uint32_t row, uint32_t col,
                   std::vector<CellKey>& out);

struct NameRef {
  std::optional<std::string> scope;
  uint32_t sheet = 0;
  std::string name;
};

bool is_volatile_formula(uint32_t sheet, const Expr& formula, std::vector<NameRef>& names);

}  // namespace graph
}  // namespace qx

// The dependency graph: every formula cell's parse and the ranges it reads, filed by sheet,
// with the volatile cells, the array ranges by anchor and the parse cache.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "calc/eval/context.h"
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

// A formula's precedents in collection order, each with the id it is filed under in its sheet's
// index (zero until set): a single one is held in place, more in one block, ids after ranges.
class PrecedentList {
 public:
  using Id = uint32_t;

  PrecedentList() : one_{} {}
  explicit PrecedentList(std::span<const Precedent> list);
  PrecedentList(const PrecedentList& o);
  PrecedentList(PrecedentList&& o) noexcept;
  PrecedentList& operator=(const PrecedentList& o);
  PrecedentList& operator=(PrecedentList&& o) noexcept;
  ~PrecedentList() { release(); }

  const Precedent* begin() const { return size_ > 1 ? many_ : &one_; }
  const Precedent* end() const { return begin() + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Precedent& operator[](size_t i) const { return begin()[i]; }
  Id filed(size_t i) const { return size_ > 1 ? ids()[i] : one_id_; }
  void set_filed(size_t i, Id id) { (size_ > 1 ? ids()[i] : one_id_) = id; }

 private:
  Id* ids() const { return reinterpret_cast<Id*>(many_ + size_); }
  void release();
  void copy_from(const PrecedentList& o);

  union {
    Precedent one_;
    Precedent* many_;
  };
  uint32_t size_ = 0;
  Id one_id_ = 0;
};

// A formula cell's tree. Formulas filled down or across share one tree, parsed for the first
// of them: the others keep how far their cell lies from that one, and get a copy moved by as
// much when they ask.
class FormulaParse {
 public:
  FormulaParse() = default;
  FormulaParse(std::nullptr_t) {}
  FormulaParse(std::shared_ptr<const Expr> tree, int32_t rows, int32_t cols)
      : tree_(std::move(tree)), rows_(rows), cols_(cols) {}

  // The cell's own tree: the shared one itself where no move is needed.
  std::shared_ptr<const Expr> tree() const;
  // The evaluator takes a cell's tree as a shared pointer.
  operator std::shared_ptr<const Expr>() const { return tree(); }
  explicit operator bool() const { return tree_ != nullptr; }
  const std::shared_ptr<const Expr>& shared_tree() const { return tree_; }
  int32_t rows() const { return rows_; }
  int32_t cols() const { return cols_; }

 private:
  std::shared_ptr<const Expr> tree_;
  int32_t rows_ = 0;
  int32_t cols_ = 0;
};

// One tree per formula shape: a formula's tree with the relative parts of its references
// measured from its cell. Formulas of one shape differ only in where they stand.
class FormulaShapes {
 public:
  // The parse of `tree`, the formula at (row, col), sharing the tree of its shape's first formula.
  FormulaParse share(Expr tree, uint32_t row, uint32_t col);
  // The key `share` files the tree under, appended to `key`, and whether the tree reads cells
  // relative to its own; none for a tree kept apart. It reads nothing of the shapes.
  static std::optional<bool> write_key(const Expr& tree, uint32_t row, uint32_t col, std::string& key);
  // `share` with the key written already: none for a tree kept apart. The tree is moved from
  // only where it is kept; else the caller frees it.
  FormulaParse share_keyed(Expr& tree, uint32_t row, uint32_t col, std::optional<std::string_view> key, bool relative);
  size_t size() const { return shapes_.size(); }

 private:
  struct Shape {
    std::shared_ptr<const Expr> tree;
    uint32_t row = 0;
    uint32_t col = 0;
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  std::unordered_map<std::string, Shape, KeyHash, std::equal_to<>> shapes_;
};

struct FormulaEntry {
  PrecedentList precedents;
  FormulaParse parsed;
};

// The formula cells: entries packed in one array, found through an open-addressed table of
// positions. An erase moves the last entry into the gap, so positions and pointers hold only
// until the next insertion or erase.
class FormulaMap {
 public:
  using value_type = std::pair<CellKey, FormulaEntry>;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  iterator begin() { return items_.data(); }
  iterator end() { return items_.data() + items_.size(); }
  const_iterator begin() const { return items_.data(); }
  const_iterator end() const { return items_.data() + items_.size(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  iterator find(const CellKey& key) { return begin() + position(key); }
  const_iterator find(const CellKey& key) const { return begin() + position(key); }
  bool contains(const CellKey& key) const { return position(key) != items_.size(); }
  void reserve(size_t n);
  void insert_or_assign(const CellKey& key, FormulaEntry entry);
  // Appends the entry of a key the map does not hold, for filling the map in bulk: it is found
  // only once index_appended has run, and nothing may be looked up, inserted or erased before.
  void append_unindexed(const CellKey& key, FormulaEntry entry) { items_.emplace_back(key, std::move(entry)); }
  void index_appended();
  void erase(const_iterator it);

 private:
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  static constexpr uint64_t kTagBits = 0xFFFFFFFF00000000ULL;
  size_t position(const CellKey& key) const;  // items_.size() when absent
  // The table slot holding the key, or the empty slot where it would go.
  size_t slot_of(const CellKey& key) const;
  void rehash(size_t slots);

  std::vector<value_type> items_;
  // The item's position in the low half, the key's hash's high half above; all ones when free.
  std::vector<uint64_t> table_;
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
  FormulaMap formulas;
  std::map<uint32_t, DependentIndex> range_dependents;  // by the precedent's sheet
  std::set<CellKey> volatile_cells;
  // By table (its name lower-cased by Unicode rules), the formula cells naming it, whatever
  // they read of it: a renamed column is looked for there.
  std::unordered_map<std::string, std::set<CellKey>> table_readers;
  std::unordered_map<CellKey, CellRange, CellKeyHash> array_ranges;
  std::map<uint32_t, std::vector<ArrayRangeEntry>> array_ranges_by_sheet;
  // The same ranges filed for area queries, the anchor as the entry's cell.
  std::map<uint32_t, DependentIndex> array_index;
  std::unordered_map<CellKey, DependentIndex::Id, CellKeyHash> array_filed;
  // What evaluation orders a reader of an array's cells after: the array's range, or the range
  // its sheet declares for it, which does not move with what the array last filled (a blocked
  // one included), so that a cycle through the cells it fills is there or not whatever it did
  // before.
  std::map<uint32_t, DependentIndex> order_index;
  std::unordered_map<CellKey, DependentIndex::Id, CellKeyHash> order_filed;
  std::unordered_map<CellKey, CellRange, CellKeyHash> order_ranges;
  // Defined names' parses; the formula cells' trees are shared by shape instead.
  std::unique_ptr<ParseCache> parse_cache = std::make_unique<ParseCache>();
  FormulaShapes shapes;
  // Anchors whose last evaluation kept what they held instead of placing a spill: what their
  // range holds may be the user's, not theirs.
  std::unordered_set<CellKey, CellKeyHash> held_arrays;
  // Anchors whose last spill was blocked, with the area they would have filled: a change
  // there lets them spill again.
  std::unordered_map<CellKey, CellRange, CellKeyHash> blocked_spills;
  // Formula cells their last evaluation found in a cycle or behind one: a recalculation of what an
  // edit dirtied takes them in again, so that the cycle is met whole, as in a full recalculation.
  std::unordered_set<CellKey, CellKeyHash> unresolved;
  // Those of them their last evaluation left in the cycle, with its fixed value: a full
  // recalculation lists them again.
  std::set<CellKey> left_in_cycles;
  // Formula cells whose last evaluation kept the value they held, the engine unable to compute
  // them as the application does: every recalculation lists them among its limited cells.
  std::set<CellKey> kept;
  // The ranges of arrays whose anchor was written since the last recalculation: their readers
  // read what the array left there (a cycle through it included), whatever the cells hold now.
  std::vector<std::pair<uint32_t, CellRange>> vacated;
};

namespace graph {

DependencyGraph build_graph(const WorkbookModel& model);
// The cell must not be registered.
void register_formula(DependencyGraph& graph, CellKey cell, std::string_view formula);
// Re-registers one cell after an edit; no formula: the cell holds none any more.
void update_cell(DependencyGraph& graph, uint32_t sheet, uint32_t row, uint32_t col,
                 std::optional<std::string_view> formula);
void rebuild_array_ranges(DependencyGraph& graph, const std::vector<Sheet>& sheets);
// The defined names and tables as the model now has them (where they differ), for the formulas
// registered from then on; those registered before keep their precedents, which stay right while
// the names and tables cover the same cells (a renamed table column).
void update_names_and_tables(DependencyGraph& graph, const WorkbookModel& model);
// Appends the formula cells that read the cell; duplicates and the cell itself may appear.
void dependents_of(const DependencyGraph& graph, uint32_t sheet, uint32_t row, uint32_t col,
                   std::vector<CellKey>& out);

struct NameRef {
  std::optional<std::string> scope;
  uint32_t sheet = 0;
  std::string name;
  bool shape = false;  // taken for its shape alone (ROWS(name)): only the spills it names are read
};

bool is_volatile_formula(uint32_t sheet, const Expr& formula, std::vector<NameRef>& names);

}  // namespace graph
}  // namespace qx

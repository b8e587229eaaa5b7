#include "recalc/graph/graph.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/parallel.h"
#include "base/task.h"
#include "base/text.h"
#include "calc/eval/coerce.h"
#include "calc/formula_shape.h"
#include "calc/lexer.h"
#include "functions/table.h"
#include "recalc/graph/precedents.h"

namespace qx {

PrecedentList::PrecedentList(std::span<const Precedent> list) : one_{}, size_(static_cast<uint32_t>(list.size())) {
  if (size_ == 1) {
    one_ = list[0];
  } else if (size_ > 1) {
    many_ = static_cast<Precedent*>(::operator new(size_ * (sizeof(Precedent) + sizeof(Id))));
    std::uninitialized_copy(list.begin(), list.end(), many_);
    std::uninitialized_fill_n(ids(), size_, Id{0});
  }
}

void PrecedentList::copy_from(const PrecedentList& o) {
  size_ = o.size_;
  one_id_ = o.one_id_;
  if (size_ > 1) {
    many_ = static_cast<Precedent*>(::operator new(size_ * (sizeof(Precedent) + sizeof(Id))));
    std::uninitialized_copy(o.begin(), o.end(), many_);
    std::uninitialized_copy(o.ids(), o.ids() + size_, ids());
  } else {
    one_ = o.one_;
  }
}

PrecedentList::PrecedentList(const PrecedentList& o) : one_{} { copy_from(o); }

PrecedentList::PrecedentList(PrecedentList&& o) noexcept : one_{} { *this = std::move(o); }

PrecedentList& PrecedentList::operator=(const PrecedentList& o) {
  if (this != &o) {
    release();
    copy_from(o);
  }
  return *this;
}

PrecedentList& PrecedentList::operator=(PrecedentList&& o) noexcept {
  if (this != &o) {
    release();
    size_ = o.size_;
    one_id_ = o.one_id_;
    if (size_ > 1) {
      many_ = o.many_;
    } else {
      one_ = o.one_;
    }
    o.size_ = 0;
    o.one_ = Precedent{};
  }
  return *this;
}

void PrecedentList::release() {
  if (size_ > 1) ::operator delete(many_);
  size_ = 0;
  one_ = Precedent{};
}

namespace {

void shift_ref(CellRef& at, int32_t rows, int32_t cols) {
  if (!at.abs_row) at.row = static_cast<uint32_t>(static_cast<int64_t>(at.row) + rows);
  if (!at.abs_col) at.col = static_cast<uint32_t>(static_cast<int64_t>(at.col) + cols);
}

void shift_line(uint32_t& at, bool absolute, int32_t by) {
  if (!absolute) at = static_cast<uint32_t>(static_cast<int64_t>(at) + by);
}

// Moves the relative parts of every reference in the tree.
void shift_tree(Expr& e, int32_t rows, int32_t cols) {
  switch (e.kind()) {
    case ExprKind::Ref: shift_ref(e.get<expr::Ref>()->cell, rows, cols); break;
    case ExprKind::Range: {
      CellRange& r = e.get<expr::Range>()->range;
      shift_ref(r.start, rows, cols);
      shift_ref(r.end, rows, cols);
      break;
    }
    case ExprKind::ColumnRange: {
      qx::ColumnRange& r = e.get<expr::ColumnRange>()->range;
      shift_line(r.start, r.abs_start, cols);
      shift_line(r.end, r.abs_end, cols);
      break;
    }
    case ExprKind::RowRange: {
      qx::RowRange& r = e.get<expr::RowRange>()->range;
      shift_line(r.start, r.abs_start, rows);
      shift_line(r.end, r.abs_end, rows);
      break;
    }
    case ExprKind::Array:
      for (Expr& item : e.get<expr::Array>()->items) shift_tree(item, rows, cols);
      break;
    case ExprKind::Unary: shift_tree(*e.get<expr::Unary>()->operand, rows, cols); break;
    case ExprKind::Percent: shift_tree(*e.get<expr::Percent>()->operand, rows, cols); break;
    case ExprKind::Binary:
      shift_tree(*e.get<expr::Binary>()->left, rows, cols);
      shift_tree(*e.get<expr::Binary>()->right, rows, cols);
      break;
    case ExprKind::RangeOp:
      shift_tree(*e.get<expr::RangeOp>()->left, rows, cols);
      shift_tree(*e.get<expr::RangeOp>()->right, rows, cols);
      break;
    case ExprKind::Call:
      for (Expr& arg : e.get<expr::Call>()->args) shift_tree(arg, rows, cols);
      break;
    default: break;
  }
}

// Writes a tree's shape: every field of every node, lengths before contents so that no two
// trees write the same bytes, with relative rows and columns as distances from the cell.
class ShapeWriter {
 public:
  ShapeWriter(std::string& out, uint32_t row, uint32_t col) : out_(out), row_(row), col_(col) {}

  // False for a tree that is kept apart (a ready value other than an omitted argument).
  bool write(const Expr& e) {
    byte(static_cast<uint8_t>(e.kind()));
    switch (e.kind()) {
      case ExprKind::Number: word(std::bit_cast<uint64_t>(e.get<expr::Number>()->value)); return true;
      case ExprKind::Value: return e.get<expr::Value>()->value.is_empty();
      case ExprKind::Array: {
        const auto& a = *e.get<expr::Array>();
        word(a.items.size());
        word(a.cols);
        for (const Expr& item : a.items)
          if (!write(item)) return false;
        return true;
      }
      case ExprKind::Text: text(e.get<expr::Text>()->value); return true;
      case ExprKind::Bool: byte(e.get<expr::Bool>()->value); return true;
      case ExprKind::Error: byte(static_cast<uint8_t>(e.get<expr::Error>()->code)); return true;
      case ExprKind::Ref: {
        const auto& r = *e.get<expr::Ref>();
        optional_text(r.sheet);
        cell(r.cell);
        return true;
      }
      case ExprKind::Range: {
        const auto& r = *e.get<expr::Range>();
        optional_text(r.sheet);
        cell(r.range.start);
        cell(r.range.end);
        return true;
      }
      case ExprKind::ColumnRange: {
        const auto& r = *e.get<expr::ColumnRange>();
        optional_text(r.sheet);
        line(r.range.start, r.range.abs_start, col_);
        line(r.range.end, r.range.abs_end, col_);
        return true;
      }
      case ExprKind::RowRange: {
        const auto& r = *e.get<expr::RowRange>();
        optional_text(r.sheet);
        line(r.range.start, r.range.abs_start, row_);
        line(r.range.end, r.range.abs_end, row_);
        return true;
      }
      case ExprKind::TableRef: {
        const auto& t = *e.get<expr::TableRef>();
        text(t.table);
        word(t.spec->bands.size());
        for (const TableBand b : t.spec->bands) byte(static_cast<uint8_t>(b));
        optional_text(t.spec->first_column);
        optional_text(t.spec->last_column);
        return true;
      }
      case ExprKind::Name: {
        const auto& n = *e.get<expr::Name>();
        text(n.name);
        optional_text(n.scope);
        return true;
      }
      case ExprKind::Unary:
        byte(static_cast<uint8_t>(e.get<expr::Unary>()->op));
        return write(*e.get<expr::Unary>()->operand);
      case ExprKind::Percent: return write(*e.get<expr::Percent>()->operand);
      case ExprKind::Binary: {
        const auto& b = *e.get<expr::Binary>();
        byte(static_cast<uint8_t>(b.op));
        return write(*b.left) && write(*b.right);
      }
      case ExprKind::RangeOp: {
        const auto& b = *e.get<expr::RangeOp>();
        return write(*b.left) && write(*b.right);
      }
      case ExprKind::Call: {
        const auto& c = *e.get<expr::Call>();
        text(c.name);
        byte(c.id);
        byte(c.spill);
        word(c.args.size());
        for (const Expr& arg : c.args)
          if (!write(arg)) return false;
        return true;
      }
    }
    return false;
  }

  bool relative() const { return relative_; }

 private:
  void byte(uint8_t b) { out_.push_back(static_cast<char>(b)); }
  void word(uint64_t w) {
    // Seven bits a byte, the high bit marking more to come.
    while (w >= 0x80) {
      byte(static_cast<uint8_t>(w | 0x80));
      w >>= 7;
    }
    byte(static_cast<uint8_t>(w));
  }
  void text(std::string_view s) {
    word(s.size());
    out_.append(s);
  }
  void optional_text(const std::optional<std::string>& s) {
    byte(s.has_value());
    if (s) text(*s);
  }
  void line(uint32_t at, bool absolute, uint32_t from) {
    byte(absolute);
    if (absolute) {
      word(at);
    } else {
      relative_ = true;
      // Zigzag, so that short distances either way stay short.
      const int64_t d = static_cast<int64_t>(at) - static_cast<int64_t>(from);
      word((static_cast<uint64_t>(d) << 1) ^ static_cast<uint64_t>(d >> 63));
    }
  }
  void cell(const CellRef& c) {
    line(c.row, c.abs_row, row_);
    line(c.col, c.abs_col, col_);
  }

  std::string& out_;
  uint32_t row_;
  uint32_t col_;
  bool relative_ = false;
};

}  // namespace

std::shared_ptr<const Expr> FormulaParse::tree() const {
  if (!tree_ || (rows_ == 0 && cols_ == 0)) return tree_;
  // Cells of one shape are often evaluated one after another: a moved copy that nobody holds
  // any more is moved again in place rather than copied anew.
  struct Moved {
    std::shared_ptr<const Expr> shape;
    std::shared_ptr<Expr> copy;
    int32_t rows = 0;
    int32_t cols = 0;
  };
  std::array<Moved, 4>& recent = parallel::per_thread<std::array<Moved, 4>>();
  thread_local size_t next = 0;
  for (Moved& m : recent) {
    if (m.shape != tree_ || m.copy.use_count() != 1) continue;
    shift_tree(*m.copy, rows_ - m.rows, cols_ - m.cols);
    m.rows = rows_;
    m.cols = cols_;
    return m.copy;
  }
  auto moved = std::make_shared<Expr>(tree_->clone());
  shift_tree(*moved, rows_, cols_);
  recent[next] = Moved{tree_, moved, rows_, cols_};
  next = (next + 1) % recent.size();
  return moved;
}

std::optional<bool> FormulaShapes::write_key(const Expr& tree, uint32_t row, uint32_t col, std::string& key) {
  ShapeWriter writer(key, row, col);
  if (!writer.write(tree)) return std::nullopt;
  return writer.relative();
}

FormulaParse FormulaShapes::share(Expr tree, uint32_t row, uint32_t col) {
  std::string& key = parallel::per_thread<std::string, struct ShareKey>();
  key.clear();
  const std::optional<bool> relative = write_key(tree, row, col, key);
  FormulaParse out = relative ? share_keyed(tree, row, col, std::string_view(key), *relative)
                              : share_keyed(tree, row, col, std::nullopt, false);
  if (key.capacity() > 4096) key = {};
  return out;
}

FormulaParse FormulaShapes::share_keyed(Expr& tree, uint32_t row, uint32_t col, std::optional<std::string_view> key,
                                        bool relative) {
  if (!key) return FormulaParse(std::make_shared<const Expr>(std::move(tree)), 0, 0);
  if (const auto it = shapes_.find(*key); it != shapes_.end()) {
    const Shape& s = it->second;
    // A shape without relative parts reads the same cells wherever it stands.
    if (!relative) return FormulaParse(s.tree, 0, 0);
    return FormulaParse(s.tree, static_cast<int32_t>(static_cast<int64_t>(row) - s.row),
                        static_cast<int32_t>(static_cast<int64_t>(col) - s.col));
  }
  auto shared = std::make_shared<const Expr>(std::move(tree));
  shapes_.emplace(std::string(*key), Shape{shared, row, col});
  return FormulaParse(std::move(shared), 0, 0);
}

size_t FormulaMap::slot_of(const CellKey& key) const {
  const size_t mask = table_.size() - 1;
  const uint64_t hash = CellKeyHash{}(key);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t slot = table_[i];
    if (slot == kEmpty) return i;
    if ((slot & kTagBits) == (hash & kTagBits) && items_[static_cast<uint32_t>(slot)].first == key) return i;
  }
}

size_t FormulaMap::position(const CellKey& key) const {
  if (table_.empty()) return items_.size();
  const uint64_t slot = table_[slot_of(key)];
  return slot == kEmpty ? items_.size() : static_cast<uint32_t>(slot);
}

void FormulaMap::rehash(size_t slots) {
  table_.assign(slots, kEmpty);
  const size_t mask = slots - 1;
  // The slots are met at random: those of the items a few ahead are asked for meanwhile.
  constexpr size_t kAhead = 16;
  for (size_t at = 0; at < items_.size(); ++at) {
    if (at + kAhead < items_.size()) __builtin_prefetch(&table_[CellKeyHash{}(items_[at + kAhead].first) & mask], 1);
    const uint64_t hash = CellKeyHash{}(items_[at].first);
    size_t i = hash & mask;
    while (table_[i] != kEmpty) i = (i + 1) & mask;
    table_[i] = (hash & kTagBits) | at;
  }
}

void FormulaMap::reserve(size_t n) {
  items_.reserve(n);
  size_t slots = 16;
  while (slots < 2 * n) slots *= 2;
  if (slots > table_.size()) rehash(slots);
}

void FormulaMap::index_appended() {
  size_t slots = std::max<size_t>(16, table_.size());
  while (slots < 2 * items_.size()) slots *= 2;
  rehash(slots);
}

void FormulaMap::insert_or_assign(const CellKey& key, FormulaEntry entry) {
  if (2 * (items_.size() + 1) > table_.size()) rehash(std::max<size_t>(16, 2 * table_.size()));
  const size_t slot = slot_of(key);
  if (table_[slot] != kEmpty) {
    items_[static_cast<uint32_t>(table_[slot])].second = std::move(entry);
    return;
  }
  table_[slot] = (CellKeyHash{}(key) & kTagBits) | items_.size();
  items_.emplace_back(key, std::move(entry));
}

void FormulaMap::erase(const_iterator it) {
  const size_t at = static_cast<size_t>(it - begin());
  if (at >= items_.size()) return;
  const size_t mask = table_.size() - 1;
  // Empties the key's slot, shifting back the later slots of its run that may move.
  size_t hole = slot_of(items_[at].first);
  for (size_t j = (hole + 1) & mask; table_[j] != kEmpty; j = (j + 1) & mask) {
    const size_t home = CellKeyHash{}(items_[static_cast<uint32_t>(table_[j])].first) & mask;
    const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
    if (!movable) continue;
    table_[hole] = table_[j];
    hole = j;
  }
  table_[hole] = kEmpty;
  const size_t last = items_.size() - 1;
  if (at != last) {
    uint64_t& moved = table_[slot_of(items_[last].first)];
    moved = (moved & kTagBits) | at;
    items_[at] = std::move(items_[last]);
  }
  items_.pop_back();
}

}  // namespace qx

namespace qx::graph {

namespace {

// Volatility goes by the name as written, so "_xlfn.NOW" is not volatile; a volatile function has
// no second name, so a name of its row's length carries no prefix.
bool volatile_call(const expr::Call& call) {
  const functions::FunctionInfo* f = call.id != kUnknownFunction ? &functions::function_info(call.id)
                                                                 : functions::find_unprefixed_function(call.name);
  if (!f || !f->has(functions::kVolatile) || call.name.size() != f->name.size()) return false;
  return f->id != functions::ids::kOffset || std::holds_alternative<OffsetDynamic>(static_offset_area(call.args));
}

bool volatile_walk(uint32_t sheet, const Expr& e, std::vector<NameRef>& noted) {
  switch (e.kind()) {
    case ExprKind::Call: {
      const auto& call = *e.get<expr::Call>();
      if (volatile_call(call)) return true;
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

bool formula_is_volatile(const DependencyGraph& graph, uint32_t sheet, const Expr& formula) {
  std::vector<NameRef> worklist;
  if (is_volatile_formula(sheet, formula, worklist)) return true;
  std::set<std::pair<uint32_t, std::string>> visited;
  while (!worklist.empty()) {
    const NameRef ref = std::move(worklist.back());
    worklist.pop_back();
    const auto [at, def] = lookup_defined_name(graph, ref.sheet, ref.scope, ref.name);
    if (!def || !visited.emplace(at, text::ascii_lowered(ref.name)).second) continue;
    std::string_view text = def->formula;
    if (!text.empty() && text.front() == '=') text.remove_prefix(1);
    const auto parsed = graph.parse_cache->parse(text);
    if (!parsed) continue;
    if (is_volatile_formula(def->local_sheet ? *def->local_sheet : at, *parsed, worklist)) return true;
  }
  return false;
}

}  // namespace

bool is_volatile_formula(uint32_t sheet, const Expr& formula, std::vector<NameRef>& names) {
  std::vector<NameRef> noted;
  if (volatile_walk(sheet, formula, noted)) return true;
  for (NameRef& n : noted) names.push_back(std::move(n));
  return false;
}

namespace {

// Formulas that differ only in the row numbers of their cell and range references, as a column
// filled down does, parse to one tree with other rows: the texts with their runs of digits cut
// out are equal, and the runs that are no row the same. The first of such a shape is parsed and
// teaches which runs are rows; the second is parsed too and must give the tree the shape gives
// it; the others take a copy with their rows set. Digits in any other place of the text, or a
// row the lexer would read otherwise (a leading zero, past the grid, range ends descending),
// go to the parser.
class ShapedParses {
 public:
  std::optional<Expr> parse(std::string_view text) {
    if (!cut_.cut(text)) return plain(text);
    auto it = shapes_.find(cut_.key);
    if (it == shapes_.end()) {
      std::optional<Expr> tree = plain(text);
      if (tree && shapes_.size() < kMaxShapes) shapes_.emplace(cut_.key, teach(text, *tree));
      return tree;
    }
    Shape& shape = it->second;
    if (!shape.usable) return plain(text);
    std::optional<Expr> tree = patched(text, shape);
    if (!tree) return plain(text);
    if (!shape.checked) {
      std::optional<Expr> parsed = plain(text);
      shape.checked = true;
      if (!parsed || !(*parsed == *tree)) {
        shape.usable = false;
        return parsed;
      }
    }
    return tree;
  }

 private:
  static constexpr size_t kMaxShapes = 64;

  struct Shape {
    bool usable = false;
    bool checked = false;  // a second text of the shape parsed to the tree the shape gives it
    Expr tree;
    std::vector<std::string> literals;  // by run: the digits that must stay, empty for a row
    std::vector<std::pair<uint32_t, uint32_t>> refs;  // by reference: the runs of its rows
  };

  static std::optional<Expr> plain(std::string_view text) {
    auto p = lexer::parse_formula(text);
    if (!p) return std::nullopt;
    return std::move(*p);
  }

  Shape teach(std::string_view text, const Expr& tree) const {
    Shape shape;
    auto paired = formula_shape::pair_refs(text, tree, cut_);
    if (!paired) return shape;
    for (size_t i = 0; i < cut_.runs.size(); ++i) shape.literals.emplace_back(cut_.digits(text, i));
    for (const formula_shape::RefRuns& p : *paired) {
      const Expr& node = *p.node;
      const std::pair<uint32_t, uint32_t> at{p.first, p.second};
      uint32_t first_row = 0, last_row = 0;
      if (const auto* ref = node.get<expr::Ref>()) {
        first_row = last_row = ref->cell.row;
      } else {
        const auto& range = node.get<expr::Range>()->range;
        first_row = range.start.row;
        last_row = range.end.row;
        if (first_row > last_row) return shape;
      }
      if (formula_shape::row_of(shape.literals[at.first]) != first_row ||
          formula_shape::row_of(shape.literals[at.second]) != last_row)
        return shape;
      shape.literals[at.first].clear();
      shape.literals[at.second].clear();
      shape.refs.push_back(at);
    }
    shape.tree = tree.clone();
    shape.usable = true;
    return shape;
  }

  std::optional<Expr> patched(std::string_view text, const Shape& shape) const {
    if (shape.literals.size() != cut_.runs.size()) return std::nullopt;
    for (size_t i = 0; i < cut_.runs.size(); ++i)
      if (!shape.literals[i].empty() && cut_.digits(text, i) != shape.literals[i]) return std::nullopt;
    Expr tree = shape.tree.clone();
    std::vector<Expr*> refs;
    formula_shape::collect_refs(tree, refs);
    for (size_t k = 0; k < refs.size(); ++k) {
      const auto [a, b] = shape.refs[k];
      const auto first = formula_shape::row_of(cut_.digits(text, a));
      const auto last = formula_shape::row_of(cut_.digits(text, b));
      if (!first || !last) return std::nullopt;
      if (auto* ref = refs[k]->get<expr::Ref>()) {
        ref->cell.row = *first;
      } else {
        if (*first > *last) return std::nullopt;
        CellRange& range = refs[k]->get<expr::Range>()->range;
        range.start.row = *first;
        range.end.row = *last;
      }
    }
    return tree;
  }

  formula_shape::Cut cut_;
  std::unordered_map<std::string, Shape> shapes_;
};

// The last few texts registered while a graph is built, with their parses: a text written in
// many cells, as absolute references are, is parsed once. The texts are the model's.
class RecentTexts {
 public:
  // Texts filled down differ mostly in their last bytes, compared first.
  const FormulaParse* find(std::string_view text) const {
    const uint64_t last = tail(text);
    for (const Item& i : items_)
      if (i.tail == last && i.parse && i.text == text) return &i.parse;
    return nullptr;
  }
  void add(std::string_view text, const FormulaParse& parse) {
    items_[next_] = Item{text, tail(text), parse};
    next_ = (next_ + 1) % items_.size();
  }

 private:
  static uint64_t tail(std::string_view text) {
    uint64_t out = 0;
    const size_t n = std::min<size_t>(text.size(), sizeof out);
    if (n) std::memcpy(&out, text.data() + text.size() - n, n);
    return out;
  }
  struct Item {
    std::string_view text;
    uint64_t tail = 0;
    FormulaParse parse;
  };
  std::array<Item, 16> items_;
  size_t next_ = 0;
};

// What filing a parsed formula takes from its tree, worked out ahead: the precedents it collects,
// its volatility and its shape's key (none for a tree kept apart).
struct FormulaFacts {
  std::span<const Precedent> precedents;
  bool is_volatile = false;
  std::optional<std::string_view> shape_key;
  bool relative = false;
};

// The cell's entry without its parse, its precedents filed and its volatility noted.
// `bulk`: the graph is being built, its indexes filled in bulk (FormulaMap::append_unindexed,
// DependentIndex::add_unfiled).
FormulaEntry file_collected(DependencyGraph& graph, CellKey cell, const Expr& tree, bool names_tables,
                            std::span<const Precedent> collected, bool is_volatile, bool bulk = false) {
  FormulaEntry entry;
  entry.precedents = PrecedentList(collected);
  DependentIndex* index = nullptr;
  uint32_t index_sheet = 0;
  for (size_t i = 0; i < entry.precedents.size(); ++i) {
    const Precedent& p = entry.precedents[i];
    if (!index || index_sheet != p.sheet) {
      index = &graph.range_dependents[p.sheet];
      index_sheet = p.sheet;
    }
    entry.precedents.set_filed(i, bulk ? index->add_unfiled(p.range, cell) : index->add(p.range, cell));
  }
  if (is_volatile) graph.volatile_cells.insert(cell);
  if (names_tables)
    for (std::string& t : tables_named(graph, cell, tree)) graph.table_readers[std::move(t)].insert(cell);
  return entry;
}

FormulaEntry file_formula(DependencyGraph& graph, CellKey cell, const Expr& tree, bool names_tables, bool bulk) {
  std::vector<Precedent>& collected = parallel::per_thread<std::vector<Precedent>, struct FiledPrecedents>();
  collect_precedents(graph, cell, tree, collected);
  FormulaEntry entry =
      file_collected(graph, cell, tree, names_tables, collected, formula_is_volatile(graph, cell.sheet, tree), bulk);
  if (collected.capacity() > 256) collected = {};
  return entry;
}

// `register_formula` through the texts registered just before, and the text's tree when it was
// parsed already (`ready`), with what filing it takes when that was worked out too (`facts`).
// `bulk`: build_graph files a cell not filed yet, in bulk (file_collected).
void register_text(DependencyGraph& graph, CellKey cell, std::string_view formula, RecentTexts* recent,
                   std::optional<Expr>* ready = nullptr, const FormulaFacts* facts = nullptr, bool bulk = false) {
  const auto insert = [&](FormulaEntry entry) {
    if (bulk) graph.formulas.append_unindexed(cell, std::move(entry));
    else graph.formulas.insert_or_assign(cell, std::move(entry));
  };
  // The same text is the same tree wherever it stands.
  // Only a text with a "[" can name a table.
  const bool names_tables = formula.find('[') != std::string_view::npos;
  if (const FormulaParse* seen = recent ? recent->find(formula) : nullptr) {
    FormulaEntry entry = file_formula(graph, cell, *seen->tree(), names_tables, bulk);
    entry.parsed = *seen;
    insert(std::move(entry));
    return;
  }
  if (ready && *ready && facts) {
    FormulaEntry entry =
        file_collected(graph, cell, **ready, names_tables, facts->precedents, facts->is_volatile, bulk);
    // The tree, when its shape holds one already, is left to the parsing threads to free.
    entry.parsed = graph.shapes.share_keyed(**ready, cell.row, cell.col, facts->shape_key, facts->relative);
    if (recent) recent->add(formula, entry.parsed);
    insert(std::move(entry));
    return;
  }
  auto parsed = ready && *ready ? Result<Expr, FormulaParseError>(std::move(**ready)) : lexer::parse_formula(formula);
  if (!parsed) return;
  FormulaEntry entry = file_formula(graph, cell, *parsed, names_tables, bulk);
  entry.parsed = graph.shapes.share(std::move(*parsed), cell.row, cell.col);
  if (recent) recent->add(formula, entry.parsed);
  insert(std::move(entry));
}

}  // namespace

void register_formula(DependencyGraph& graph, CellKey cell, std::string_view formula) {
  register_text(graph, cell, formula, nullptr);
}

void update_cell(DependencyGraph& graph, uint32_t sheet, uint32_t row, uint32_t col,
                 std::optional<std::string_view> formula) {
  const CellKey key{sheet, row, col};
  if (const auto it = graph.formulas.find(key); it != graph.formulas.end()) {
    const FormulaEntry& entry = it->second;
    for (size_t i = 0; i < entry.precedents.size(); ++i) {
      const auto list = graph.range_dependents.find(entry.precedents[i].sheet);
      if (list != graph.range_dependents.end()) list->second.remove(entry.precedents.filed(i));
    }
    if (!graph.table_readers.empty())
      if (const auto tree = entry.parsed.tree())
        for (const std::string& t : tables_named(graph, key, *tree))
          if (const auto readers = graph.table_readers.find(t); readers != graph.table_readers.end()) {
            readers->second.erase(key);
            if (readers->second.empty()) graph.table_readers.erase(readers);
          }
    graph.formulas.erase(it);
  }
  graph.volatile_cells.erase(key);
  for (const auto* ranges : {&graph.array_ranges, &graph.order_ranges})
    if (const auto a = ranges->find(key); a != ranges->end()) graph.vacated.emplace_back(sheet, a->second);
  graph.array_ranges.erase(key);
  graph.blocked_spills.erase(key);
  graph.unresolved.erase(key);
  graph.left_in_cycles.erase(key);
  graph.kept.erase(key);
  graph.held_arrays.erase(key);
  if (const auto filed = graph.array_filed.find(key); filed != graph.array_filed.end()) {
    graph.array_index[sheet].remove(filed->second);
    graph.array_filed.erase(filed);
  }
  if (const auto filed = graph.order_filed.find(key); filed != graph.order_filed.end()) {
    graph.order_index[sheet].remove(filed->second);
    graph.order_filed.erase(filed);
  }
  graph.order_ranges.erase(key);
  if (const auto by = graph.array_ranges_by_sheet.find(sheet); by != graph.array_ranges_by_sheet.end())
    std::erase_if(by->second, [&](const ArrayRangeEntry& e) { return e.anchor == key; });
  if (formula) register_formula(graph, key, *formula);
}

void rebuild_array_ranges(DependencyGraph& graph, const std::vector<Sheet>& sheets) {
  graph.array_ranges.clear();
  graph.array_ranges_by_sheet.clear();
  graph.array_index.clear();
  graph.array_filed.clear();
  graph.order_index.clear();
  graph.order_filed.clear();
  graph.order_ranges.clear();
  for (uint32_t s = 0; s < sheets.size(); ++s) {
    const auto& declared = sheets[s].declared_arrays;
    for (const auto& [pos, range] : sheets[s].array_ranges) {
      const CellKey anchor{s, pos.row, pos.col};
      if (!graph.formulas.contains(anchor)) continue;
      const auto d = declared.find(pos);
      // A dynamic array orders its readers by what it fills now: a blocked one fills none of
      // the range it was declared with, so reading there is no cycle through it. A legacy array
      // written over by another formula is no longer one.
      const bool legacy = d != declared.end() && d->second.legacy && sheets[s].legacy_arrays.contains(pos);
      const CellRange order = legacy ? d->second.range : range;
      if (order.start != order.end) {
        graph.order_filed[anchor] = graph.order_index[s].add(order, anchor);
        graph.order_ranges[anchor] = order;
      }
      if (range.start == range.end) continue;
      graph.array_ranges[anchor] = range;
      graph.array_ranges_by_sheet[s].push_back(ArrayRangeEntry{anchor, range});
      graph.array_filed[anchor] = graph.array_index[s].add(range, anchor);
    }
  }
}

void dependents_of(const DependencyGraph& graph, uint32_t sheet, uint32_t row, uint32_t col,
                   std::vector<CellKey>& out) {
  const auto list = graph.range_dependents.find(sheet);
  if (list == graph.range_dependents.end()) return;
  list->second.for_each_containing(row, col, [&](const RangeDependent& e) { out.push_back(e.dependent); });
  const CellKey self{sheet, row, col};
  // The readers of what an array fills, and of what it is ordered before.
  for (const auto* ranges : {&graph.array_ranges, &graph.order_ranges})
    if (const auto a = ranges->find(self); a != ranges->end())
      list->second.for_each_intersecting(a->second, [&](const RangeDependent& e) {
        if (e.dependent != self) out.push_back(e.dependent);
      });
}

void update_names_and_tables(DependencyGraph& graph, const WorkbookModel& model) {
  const bool same_tables = graph.table_index.size() == model.tables.size() &&
                           std::all_of(model.tables.begin(), model.tables.end(), [&](const Table& t) {
                             const auto it = graph.table_index.find(eval::lower_unicode(t.name));
                             return it != graph.table_index.end() && it->second == t;
                           });
  if (same_tables && graph.defined_names == model.defined_names) return;
  graph.defined_names = model.defined_names;
  graph.name_index.clear();
  for (size_t i = 0; i < graph.defined_names.size(); ++i) {
    const DefinedName& d = graph.defined_names[i];
    graph.name_index.emplace(NameKey{d.local_sheet, text::ascii_lowered(d.name)}, i);
  }
  graph.table_index.clear();
  for (const Table& t : model.tables) graph.table_index.insert_or_assign(eval::lower_unicode(t.name), t);
}

// Formulas parsed ahead of filing at a time, and at least per thread. The trees of a stretch are
// freed into the parsing threads' heaps, which the rest of the open cannot reuse: a short stretch
// keeps that memory small.
constexpr size_t kParsedAtOnce = size_t{1} << 13;
constexpr size_t kParsedPerSlice = size_t{1} << 10;
constexpr size_t kWalkedPerSlice = size_t{1} << 16;

DependencyGraph build_graph(const WorkbookModel& model) {
  DependencyGraph graph;
  for (uint32_t s = 0; s < model.sheets.size(); ++s) graph.sheet_index[eval::lower_unicode(model.sheets[s].name)] = s;
  update_names_and_tables(graph, model);
  // One walk of the cell maps finds the formulas, so the maps can be sized before filling; a
  // large sheet is walked in stretches side by side, their finds joined in order.
  std::vector<std::pair<CellKey, std::string_view>> found;
  for (uint32_t s = 0; s < model.sheets.size(); ++s) {
    const CellMap& cells = model.sheets[s].cells;
    const unsigned slices = parallel::slice_count(cells.size(), kWalkedPerSlice);
    if (slices <= 1) {
      for (const auto& [pos, cell] : cells)
        if (cell.formula) found.emplace_back(CellKey{s, pos.row, pos.col}, *cell.formula);
      continue;
    }
    const std::vector<CellMap::const_iterator> cuts = cells.cut(slices);
    std::vector<std::vector<std::pair<CellKey, std::string_view>>> parts(slices);
    parallel::run_slices(slices, [&](unsigned k) {
      for (auto it = cuts[k]; it != cuts[k + 1]; ++it)
        if (it->second.formula) parts[k].emplace_back(CellKey{s, it->first.row, it->first.col}, *it->second.formula);
    });
    size_t total = found.size();
    for (const auto& part : parts) total += part.size();
    found.reserve(total);
    for (const auto& part : parts) found.insert(found.end(), part.begin(), part.end());
  }
  graph.formulas.reserve(found.size());
  // Most precedents lie on their formula's own sheet.
  for (size_t i = 0; i < found.size();) {
    size_t j = i;
    while (j < found.size() && found[j].first.sheet == found[i].first.sheet) ++j;
    graph.range_dependents[found[i].first.sheet].reserve(j - i);
    i = j;
  }
  // Parsing reads nothing of the graph: a large one parses its texts on several threads first, a
  // stretch at a time so that few trees wait at once, a text repeating the one before it once.
  // The threads also collect each tree's precedents, its volatility and its shape's key, which
  // read only the names, tables and sheets filed above and the parse cache, which locks. While
  // one stretch is filed, the threads parse the next.
  RecentTexts recent;
  struct Ahead {
    uint32_t first = 0, count = 0;  // its precedents in its slice's list
    uint32_t key_at = 0, key_length = 0;
    bool is_volatile = false, shaped = false, relative = false;
  };
  struct SliceFacts {
    std::vector<Precedent> precedents;
    std::string keys;
  };
  struct Stretch {
    size_t from = 0, to = 0;
    unsigned slices = 0;
    std::vector<std::optional<Expr>> trees;
    std::vector<Ahead> ahead;
    std::vector<SliceFacts> slice_facts;
  };
  const auto parse_stretch = [&](Stretch& st, size_t from) {
    st.from = from;
    st.to = std::min(found.size(), from + kParsedAtOnce);
    const size_t to = st.to;
    const unsigned slices = st.slices = parallel::slice_count(to - from, kParsedPerSlice);
    if (slices <= 1) return;
    // Each thread frees the trees of the stretch before as it parses over them.
    if (st.trees.size() < to - from) st.trees.resize(to - from);
    st.ahead.assign(to - from, Ahead{});
    st.slice_facts.resize(slices);
    parallel::run_slices(slices, [&](unsigned k) {
      const size_t first = from + (to - from) * k / slices, last = from + (to - from) * (k + 1) / slices;
      ShapedParses shaped;
      SliceFacts& facts = st.slice_facts[k];
      facts.precedents.clear();
      facts.keys.clear();
      std::vector<Precedent> collected;
      for (size_t i = first; i < last; ++i) {
        std::optional<Expr>& tree = st.trees[i - from];
        if (i > first && found[i].second == found[i - 1].second) {
          tree.reset();
          continue;
        }
        tree = shaped.parse(found[i].second);
        if (!tree) continue;
        const CellKey cell = found[i].first;
        Ahead& a = st.ahead[i - from];
        collect_precedents(graph, cell, *tree, collected);
        a.first = static_cast<uint32_t>(facts.precedents.size());
        a.count = static_cast<uint32_t>(collected.size());
        facts.precedents.insert(facts.precedents.end(), collected.begin(), collected.end());
        a.is_volatile = formula_is_volatile(graph, cell.sheet, *tree);
        a.key_at = static_cast<uint32_t>(facts.keys.size());
        const std::optional<bool> relative = FormulaShapes::write_key(*tree, cell.row, cell.col, facts.keys);
        a.shaped = relative.has_value();
        a.relative = relative.value_or(false);
        if (!a.shaped) facts.keys.resize(a.key_at);
        a.key_length = static_cast<uint32_t>(facts.keys.size()) - a.key_at;
      }
    });
  };
  std::array<Stretch, 2> stretches;
  std::vector<FormulaFacts> facts;
  // Files a stretch's ranges in their buckets while the next stretch is filed.
  std::optional<parallel::Task<void>> filer;
  if (!found.empty()) parse_stretch(stretches[0], 0);
  for (unsigned cur = 0; stretches[cur].from < stretches[cur].to; cur ^= 1) {
    Stretch& st = stretches[cur];
    Stretch& following = stretches[cur ^ 1];
    std::optional<parallel::Task<void>> next;
    if (st.to < found.size() && st.slices > 1) next.emplace([&, at = st.to] { parse_stretch(following, at); });
    facts.clear();
    for (unsigned k = 0; k < (st.slices > 1 ? st.slices : 0); ++k)
      for (size_t i = st.from + (st.to - st.from) * k / st.slices; i < st.from + (st.to - st.from) * (k + 1) / st.slices;
           ++i) {
        const Ahead& a = st.ahead[i - st.from];
        const SliceFacts& sf = st.slice_facts[k];
        facts.push_back(FormulaFacts{
            std::span<const Precedent>(sf.precedents).subspan(a.first, a.count), a.is_volatile,
            a.shaped ? std::optional<std::string_view>(std::string_view(sf.keys).substr(a.key_at, a.key_length))
                     : std::nullopt,
            a.relative});
      }
    for (size_t i = 0; i < facts.size(); ++i)
      register_text(graph, found[st.from + i].first, found[st.from + i].second, &recent, &st.trees[i], &facts[i],
                    true);
    if (st.slices <= 1)
      for (size_t i = st.from; i < st.to; ++i)
        register_text(graph, found[i].first, found[i].second, &recent, nullptr, nullptr, true);
    if (filer) {
      filer->get();
      filer.reset();
    }
    // A stretch too small to parse side by side leaves its ranges to the end: a thread would cost
    // more than it saves.
    if (st.slices > 1) {
      std::vector<std::pair<DependentIndex*, std::pair<DependentIndex::Id, DependentIndex::Id>>> taken;
      for (auto& [sheet, index] : graph.range_dependents)
        if (const auto ids = index.take_unfiled(); ids.first < ids.second) taken.emplace_back(&index, ids);
      if (!taken.empty())
        filer.emplace([taken = std::move(taken)] {
          for (const auto& [index, ids] : taken) index->file_ids(ids.first, ids.second);
        });
    }
    if (next) next->get();
    else if (st.to < found.size()) parse_stretch(following, st.to);
    else following.from = following.to = 0;
  }
  for (Stretch& st : stretches)
    if (const unsigned slices = parallel::slice_count(st.trees.size(), kParsedPerSlice); slices > 1)
      parallel::run_slices(slices, [&](unsigned k) {
        for (size_t i = st.trees.size() * k / slices; i < st.trees.size() * (k + 1) / slices; ++i) st.trees[i].reset();
      });
  if (filer) {
    filer->get();
    filer.reset();
  }
  // Every cell of `found` is filed once: the map's table and the ranges' buckets are filled last,
  // side by side where there are many.
  if (found.size() < kParsedAtOnce) {
    graph.formulas.index_appended();
    for (auto& [sheet, index] : graph.range_dependents) index.file_added();
  } else {
    auto formulas = parallel::start([&] { graph.formulas.index_appended(); });
    for (auto& [sheet, index] : graph.range_dependents) index.file_added();
    formulas.get();
  }
  // A sheet has a list only once something is filed in it.
  std::erase_if(graph.range_dependents, [](const auto& list) { return list.second.size() == 0; });
  rebuild_array_ranges(graph, model.sheets);
  // An anchor stored with #SPILL! was blocked somewhere below or to its right; until it is
  // evaluated again, any change there lets it try once more.
  for (uint32_t s = 0; s < model.sheets.size(); ++s)
    for (const auto& [pos, range] : model.sheets[s].array_ranges) {
      const Cell* c = model.sheets[s].cell(pos.row, pos.col);
      const CellKey anchor{s, pos.row, pos.col};
      if (c && c->value == CellValue::error(ErrorCode::Spill) && graph.formulas.contains(anchor))
        graph.blocked_spills[anchor] = CellRange{CellRef{pos.row, pos.col}, CellRef{1048575, 16383}};
    }
  return graph;
}

}  // namespace qx::graph

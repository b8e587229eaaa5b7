/*
 * Turns a list of operations into document changes in two phases. Planning compares the document's
 * sheet order with the target order and notes either that every sheet is written whole or which
 * cells, sizes and merges were touched. Writing then takes each value from the state after the
 * operations, so several operations on one cell end in its final state. The writing steps go
 * through DocEdits, which lets the same code run in a real write transaction or in a sketch that
 * leaves the document alone.
 */
#include "authority/local_write.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "authority/cell_format.h"
#include "authority/doc_edits.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "authority/sheet_order.h"
#include "authority/sheet_state.h"
#include "ydoc/doc.h"

namespace qx::authority {

// Packs the fields into one word by shifts: row 1, column 2, no flags, sheet 0 gives 65536 ^ 8 =
// 65544. Columns from 16384 up run into the row bits, which costs collisions only, since equality
// still decides.
size_t CellSlotHash::operator()(const CellSlot& s) const {
  uint64_t h = (uint64_t{s.sheet} << 40) ^ (uint64_t{s.cell.row} << 16) ^ (uint64_t{s.cell.col} << 2) ^
               (uint64_t{s.cell.abs_row} << 1) ^ uint64_t{s.cell.abs_col};
  // The low bits of a product depend only on the low bits of its factors, so the sheet and row
  // bits are folded down before multiplying, and the product once more after it.
  h = (h ^ (h >> 31)) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h ^ (h >> 29));
}

// The kinds listed first settle the answer alone. InsertSheet and SetCell force whole sheets only
// together, in either order, so that pair is judged after the loop. An empty list gives false.
bool needs_full_rewrite(const OpList& ops) {
  bool insert_sheet = false;
  bool set_cell = false;
  for (const Op& op : ops) {
    switch (op.kind()) {
      case Op::Kind::InsertRows:
      case Op::Kind::DeleteRows:
      case Op::Kind::InsertColumns:
      case Op::Kind::DeleteColumns:
      case Op::Kind::SetFreezePane:
      case Op::Kind::SetHyperlinks:
      case Op::Kind::SetColumnStyles:
      case Op::Kind::SetRowStyles:
      case Op::Kind::SetChartFrames:
      case Op::Kind::MoveChartFrame:
      case Op::Kind::RemoveSheet:
      case Op::Kind::RenameSheet:
      case Op::Kind::RestoreSheetName:
      case Op::Kind::RestoreSheet: return true;
      case Op::Kind::InsertSheet: insert_sheet = true; break;
      case Op::Kind::SetCell: set_cell = true; break;
      default: break;
    }
  }
  return insert_sheet && set_cell;
}

namespace {

// A set that keeps the order elements first came in.
template <class T, class Hash>
struct OrderedSet {
  // Entries are written in the order of this list, because the iteration order of the hash set is
  // unspecified. A repeated element keeps its first place.
  std::vector<T> items;
  std::unordered_set<T, Hash> seen;
  void add(T v) {
    if (seen.insert(v).second) items.push_back(std::move(v));
  }
  bool empty() const { return items.empty(); }
};

struct KeyedCell {
  SheetKey key;
  CellRef cell;
  bool operator==(const KeyedCell&) const = default;
};
struct KeyedCellHash {
  size_t operator()(const KeyedCell& k) const {
    // The sheet is fixed at 0 here because the key already tells sheets apart.
    return std::hash<std::string>()(k.key) ^ CellSlotHash()(CellSlot{0, k.cell});
  }
};
// The index is a column in the widths and a row in the heights; the two live in separate sets, so
// equal numbers never mix.
struct KeyedIndex {
  SheetKey key;
  uint32_t index;
  bool operator==(const KeyedIndex&) const = default;
};
struct KeyedIndexHash {
  size_t operator()(const KeyedIndex& k) const { return std::hash<std::string>()(k.key) * 31 + k.index; }
};

// Steps 1 to 5: what the transaction writes.
struct Plan {
  std::vector<SheetKey> current;
  TargetOrder target;
  bool order_changed = false;
  // When set, the entry sets below stay empty: whole sheets already cover them.
  bool full = false;
  uint64_t increment = 0;
  OrderedSet<KeyedCell, KeyedCellHash> contents;
  OrderedSet<KeyedCell, KeyedCellHash> styles;
  OrderedSet<KeyedIndex, KeyedIndexHash> widths;
  OrderedSet<KeyedIndex, KeyedIndexHash> heights;
  OrderedSet<SheetKey, std::hash<std::string>> merges;
  // The range of the one operation that writes styles, when it is a format operation: its cells
  // are then written straight from the range instead of being listed one by one.
  std::optional<std::pair<SheetKey, CellRange>> style_range;

  // Every field that leads to a write must be tested here, since a plan that counts as nothing
  // opens no transaction and does not even run the catalogue writer.
  bool nothing() const {
    return !order_changed && !full && increment == 0 && contents.empty() && styles.empty() && widths.empty() &&
           heights.empty() && merges.empty() && !style_range;
  }
};

// Whether one format operation writes every style of the list: no other format operation nor a
// cell write does, so its cells need no check against the others'.
bool styles_from_one_range(const OpList& ops) {
  size_t formats = 0;
  for (const Op& op : ops) {
    if (op.kind() == Op::Kind::SetCell) return false;
    if (format_range(op)) ++formats;
  }
  // Two or more ranges may overlap, so they go through the ordered set, which lists a shared cell
  // once.
  return formats == 1;
}

// An absent style equals only an absent one; index 0 against none counts as a change.
bool same_style(const std::optional<uint32_t>& a, const std::optional<uint32_t>& b) { return a == b; }

// Runs before any transaction is opened, so a failure here stops the operation with no entry
// written. Planning inserted sheets can advance next_sheet_serial, which the sketch has to put
// back.
Result<Plan, Error> plan_write(Replica& replica, const LocalWrite& w) {
  Plan p;
  p.current = QX_TRY(read_current_order(*replica.document));
  p.target = QX_TRY(plan_target_order(replica, w.ops, w.origin, w.authored.sheets.size(), p.current));
  QX_CHECK(check_sheet_maps(*replica.document, p.current, p.target.order));
  p.order_changed = p.target.order != p.current;
  p.full = needs_full_rewrite(w.ops);
  p.increment = generation_increment(w.ops);
  if (p.full) return p;
  // One target per operation, at the same index as the operation.
  std::vector<SheetTarget> targets = QX_TRY(plan_sheet_targets(w.ops, p.current, p.target.order));
  const bool one_range = styles_from_one_range(w.ops);
  for (size_t i = 0; i < w.ops.size(); ++i) {
    const SheetTarget& target = targets[i];
    // Other targets get no entries of their own. A sheet whose key is new in the target order is
    // written whole by write_planned.
    if (target.kind != SheetTarget::Kind::Existing) continue;
    const SheetKey& k = target.key;
    const Op& op = w.ops[i];
    if (const auto* set = op.as<Op::SetCell>()) {
      p.contents.add(KeyedCell{k, set->at});
      // The comparison is with the style before the whole list, and a cell missing from `prior`
      // counts as unstyled. With prior style 4, setting style 4 lists only the content, while
      // setting no style also lists the style entry, which is then removed.
      auto prior = w.prior.find(CellSlot{set->sheet, set->at});
      const std::optional<uint32_t> before = prior == w.prior.end() ? std::nullopt : prior->second;
      if (!same_style(set->cell.style, before)) p.styles.add(KeyedCell{k, set->at});
    } else if (const auto* width = op.as<Op::SetColumnWidth>()) {
      p.widths.add(KeyedIndex{k, width->col});
    } else if (const auto* height = op.as<Op::SetRowHeight>()) {
      p.heights.add(KeyedIndex{k, height->row});
    } else if (op.kind() == Op::Kind::AddMerge || op.kind() == Op::Kind::RemoveMerge) {
      // A sheet's merges are stored as one value, so any number of merge operations on it leads to
      // one write.
      p.merges.add(k);
    } else if (const CellRange* range = format_range(op); range && one_range) {
      // A reversed range must not get through: range_styles would compute its size from wrapped
      // differences, and RangeStyleRun's column loop would run past the end column.
      if (range->start.row <= range->end.row && range->start.col <= range->end.col) p.style_range.emplace(k, *range);
    } else if (const CellRange* range = format_range(op)) {
      for (uint32_t r = range->start.row; r <= range->end.row; ++r)
        for (uint32_t c = range->start.col; c <= range->end.col; ++c) p.styles.add(KeyedCell{k, CellRef{r, c}});
    } else {
      // An operation on an existing sheet that no branch handles fails the plan, rather than being
      // dropped silently from the write.
      return Err{Error::of(ErrorKind::NeedsFullSync)};
    }
  }
  return p;
}

// The largest value, 4294967295, has ten digits, so the buffer always suffices.
std::string decimal(uint32_t v) {
  char buf[12];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The entry is removed when the model has no such cell or the cell has nothing to encode, left
// alone when its content is equal, and replaced otherwise.
Result<void, Error> write_cell_content(DocEdits& e, ydoc::MapRef& contents, const Sheet& sheet, CellRef c) {
  const std::string key = cell_key(c.row, c.col);
  const Cell* cell = sheet.cell(c.row, c.col);
  if (!cell) return e.remove(contents, key);
  if (auto live = e.get(contents, key)) {
    // A stored entry that is not a plain value is reported, not overwritten.
    if (!live->is_any()) return Err{Error::with(ErrorKind::ContentNotAtomic, key)};
    auto stored = QX_TRY(decode_cell_content(live->any()));
    if (same_content(stored, *cell)) return {};
  }
  auto encoded = encode_cell_content(*cell);
  if (!encoded) return e.remove(contents, key);
  return set_if_changed(e, contents, key, std::move(*encoded));
}

// The sheet map of a key and the authored sheet it stands for, found once per key.
class ChangedSheets {
 public:
  // Keeps references to the order and the model, so both must outlive this object.
  ChangedSheets(DocEdits& e, const std::vector<SheetKey>& order, const WorkbookModel& authored)
      : e_(e), order_(order), authored_(authored) {}

  struct Found {
    ydoc::MapRef map;
    const Sheet* sheet;
    std::optional<ydoc::MapRef> nested[4];  // contents, styles, colWidths, rowHeights
  };

  // Position links the two sides: with order {a, b}, key b stands for authored.sheets[1]. The
  // pointer returned stays valid while further sheets are added, as unordered_map does not move
  // its elements on rehashing.
  Result<Found*, Error> locate(const SheetKey& key) {
    if (auto it = found_.find(key); it != found_.end()) return &it->second;
    auto at = std::find(order_.begin(), order_.end(), key);
    if (at == order_.end()) return Err{Error::with(ErrorKind::SheetNotActive, key)};
    std::optional<ydoc::MapRef> sheets = e_.txn().find_map(kRootSheets);
    std::optional<ydoc::Value> v = sheets ? e_.get(*sheets, key) : std::nullopt;
    std::optional<ydoc::MapRef> map = v ? v->map() : std::nullopt;
    if (!map) return Err{Error::with(ErrorKind::MissingSheet, key)};
    const size_t p = static_cast<size_t>(at - order_.begin());
    if (p >= authored_.sheets.size()) return Err{Error::with(ErrorKind::SheetMissingFromProjection, key)};
    return &found_.emplace(key, Found{*map, &authored_.sheets[p], {}}).first->second;
  }

  // The cache goes by `which` alone, so a caller must pair each slot with the same name every
  // time.
  Result<ydoc::MapRef, Error> nested(Found& f, int which, std::string_view name) {
    if (!f.nested[which]) f.nested[which] = QX_TRY(e_.nested_map(f.map, name));
    return *f.nested[which];
  }

 private:
  DocEdits& e_;
  const std::vector<SheetKey>& order_;
  const WorkbookModel& authored_;
  std::unordered_map<SheetKey, Found> found_;
};

constexpr uint32_t kNoStyle = Op::SetStyles::kNone;

// The style of every position of the range in the sheet, row-major.
std::vector<uint32_t> range_styles(const Sheet& sheet, const CellRange& range) {
  // Counted in 64 bits: 1048576 rows of 16384 columns are 2^34 positions, more than 32 bits hold.
  const uint64_t cols = uint64_t{range.end.col} - range.start.col + 1;
  std::vector<uint32_t> out((uint64_t{range.end.row} - range.start.row + 1) * cols, kNoStyle);
  CellRangeIter stored = sheet.cells_in(range);
  // Only stored cells are visited; the other positions keep kNoStyle. In a range from row 2,
  // column 1 to row 4, column 3, the cell at row 3, column 2 lands at (3 - 2) * 3 + (2 - 1) = 4.
  while (auto item = stored.next())
    if (item->cell->style)
      out[(uint64_t{item->pos.row} - range.start.row) * cols + (item->pos.col - range.start.col)] = *item->cell->style;
  return out;
}

// A range's style entries, row-major as listing its cells would give: each position's format
// key, or its removal where the position has no style.
class RangeStyleRun final : public EntryRun {
 public:
  // The digits of each column are made once and reused for every row. The range and the styles are
  // held by reference and must outlive the run.
  RangeStyleRun(const CellRange& range, const std::vector<uint32_t>& styles)
      : range_(range), styles_(styles), row_(range.start.row), col_(range.start.col) {
    for (uint32_t c = range.start.col;; ++c) {
      char digits[8] = {};
      Digits& d = cols_.emplace_back();
      d.size = static_cast<uint8_t>(std::to_chars(digits, digits + sizeof digits, c).ptr - digits);
      std::memcpy(&d.bytes, digits, sizeof digits);
      if (c == range.end.col) break;
    }
  }

  // The key of every format the positions take, worked out before anything is written.
  Result<void, Error> describe(const Stylesheet& sheet_styles) {
    for (uint32_t s : styles_) {
      if (s == kNoStyle || s == last_) continue;
      last_ = s;
      if (keys_.contains(s)) continue;
      keys_.emplace(s, ydoc::Any(QX_TRY(base_cell_format_key(sheet_styles, s))));
    }
    // Reset so that next() looks up the value at its first styled position. If the last style seen
    // here stayed and the range began with it, next() would return the still null value_, which
    // means removal.
    last_ = kNoStyle;
    return {};
  }

  // Needs describe() first, since the lookup below takes for granted that the format is known, and
  // at most one call per position. The key returned is a view of key_, overwritten by the
  // following call.
  ydoc::MapRef::Entry next() override {
    if (prefix_size_ == 0) {
      char prefix[16] = {};
      const auto r = std::to_chars(prefix, prefix + 10, row_);
      *r.ptr = ':';
      prefix_size_ = static_cast<size_t>(r.ptr + 1 - prefix);
      std::memcpy(&prefix_, prefix, sizeof prefix);
    }
    // The key made in registers and stored whole: reading it back in words then waits on no
    // store of a byte.
    const Digits& d = cols_[col_ - range_.start.col];
    // For row 12, column 3 the prefix "12:" has three bytes, so the digit "3" moves up 24 bits and
    // memory reads "12:3". The digits are widened first because a prefix such as "1048575:" shifts
    // by 64, too far for a 64-bit value.
    const unsigned __int128 bytes = prefix_ | static_cast<unsigned __int128>(d.bytes) << (8 * prefix_size_);
    std::memcpy(key_, &bytes, sizeof bytes);
    const std::string_view key(key_, prefix_size_ + d.size);
    const uint32_t s = styles_[at_++];
    if (col_ == range_.end.col) {
      col_ = range_.start.col;
      ++row_;
      prefix_size_ = 0;
    } else {
      ++col_;
    }
    // last_ is left as it is here, so a format that resumes after a gap needs no new lookup.
    if (s == kNoStyle) return {key, nullptr};
    if (s != last_) {
      last_ = s;
      value_ = &keys_.find(s)->second;
    }
    return {key, value_};
  }

 private:
  static_assert(std::endian::native == std::endian::little);
  struct Digits {
    uint64_t bytes = 0;  // the column's digits, in memory order
    uint8_t size = 0;
  };
  const CellRange& range_;
  const std::vector<uint32_t>& styles_;
  std::vector<Digits> cols_;
  // value_ points into this map, so nothing may be removed from it once next() has begun.
  std::unordered_map<uint32_t, ydoc::Any> keys_;
  uint32_t last_ = kNoStyle;
  const ydoc::Any* value_ = nullptr;
  size_t at_ = 0;
  uint32_t row_, col_;
  unsigned __int128 prefix_ = 0;  // "row:", in memory order
  size_t prefix_size_ = 0;        // 0 until made for the row
  // Row, colon and column must fit in these 16 bytes; "1048575:16383" takes 13.
  alignas(16) char key_[16];
};

// Steps 8 and 9, inside the transaction (or the sketch).
Result<void, Error> write_planned(DocEdits& e, const Plan& p, const LocalWrite& w) {
  // The root collections are looked up and not created: a document lacking one makes the write
  // fail.
  std::optional<ydoc::MapRef> catalog = e.txn().find_map(kRootCellFormats);
  if (!catalog) return Err{Error::of(ErrorKind::MissingCatalog)};
  QX_CHECK(w.catalog(e, *catalog));
  if (!e.txn().find_array(kRootSheetOrder)) return Err{Error::of(ErrorKind::MissingSheetOrder)};
  std::optional<ydoc::MapRef> sheets = e.txn().find_map(kRootSheets);
  if (!sheets) return Err{Error::of(ErrorKind::MissingSheetMap)};
  QX_CHECK(raise_structure_generation(e, p.increment));
  const std::vector<SheetKey>& order = p.target.order;
  // Null when sketching. Reordering and whole sheets need a real transaction and fail without one.
  ydoc::WriteTxn* t = e.transaction();
  if (p.order_changed) {
    if (!t) return Err{Error::of(ErrorKind::OrderNeedsTransaction)};
    std::optional<ydoc::ArrayRef> array = t->find_array(kRootSheetOrder);
    QX_CHECK(rewrite_sheet_order(*array, *t, p.current, order));
  }

  const size_t n = std::min(w.authored.sheets.size(), order.size());
  auto whole_sheet = [&](size_t m) -> Result<void, Error> {
    if (!t) return Err{Error::of(ErrorKind::SheetsNeedTransaction)};
    // A key without an entry gets a new map, but an entry of another type is an error, not
    // something to replace.
    auto v = sheets->get(*t, order[m]);
    std::optional<ydoc::MapRef> map = v ? v->map() : std::nullopt;
    if (v && !map) return Err{Error::with(ErrorKind::SheetNotMap, order[m])};
    if (!map) map = sheets->set_map(*t, order[m]);
    return encode_sheet(*map, *t, w.authored.sheets[m], w.styles);
  };
  if (p.full) {
    for (size_t m = 0; m < n; ++m) QX_CHECK(whole_sheet(m));
    return {};
  }
  // On the entry road only sheets absent from the current order are written whole; the others
  // change through the sets below.
  for (size_t m = 0; m < n; ++m)
    if (std::find(p.current.begin(), p.current.end(), order[m]) == p.current.end()) QX_CHECK(whole_sheet(m));

  ChangedSheets changed(e, order, w.authored);
  for (const KeyedCell& c : p.contents.items) {
    auto* f = QX_TRY(changed.locate(c.key));
    ydoc::MapRef contents = QX_TRY(changed.nested(*f, 0, kContentsKey));
    QX_CHECK(write_cell_content(e, contents, *f->sheet, c.cell));
  }
  std::unordered_map<uint32_t, ydoc::Any> format_keys;  // each format's key worked out once
  auto write_style = [&](ydoc::MapRef& styles, const std::string& key, const Cell* cell) -> Result<void, Error> {
    if (!cell || !cell->style) return e.remove(styles, key);
    auto known = format_keys.find(*cell->style);
    if (known == format_keys.end()) {
      std::string format = QX_TRY(base_cell_format_key(w.styles, *cell->style));
      known = format_keys.emplace(*cell->style, ydoc::Any(std::move(format))).first;
    }
    return e.set_if_changed(styles, key, known->second);
  };
  for (const KeyedCell& c : p.styles.items) {
    auto* f = QX_TRY(changed.locate(c.key));
    ydoc::MapRef styles = QX_TRY(changed.nested(*f, 1, kStylesKey));
    QX_CHECK(write_style(styles, cell_key(c.cell.row, c.cell.col), f->sheet->cell(c.cell.row, c.cell.col)));
  }
  if (p.style_range) {
    const auto& [sheet_key, range] = *p.style_range;
    auto* f = QX_TRY(changed.locate(sheet_key));
    ydoc::MapRef styles = QX_TRY(changed.nested(*f, 1, kStylesKey));
    std::vector<uint32_t> own;
    // `own` keeps the computed styles alive, because `at` is only a reference, either to them or
    // to the caller's vector.
    const std::vector<uint32_t>& at = w.range_styles ? *w.range_styles : (own = range_styles(*f->sheet, range));
    RangeStyleRun run(range, at);
    // Works out every format key first, so that one that fails stops the range before its first
    // entry is written.
    QX_CHECK(run.describe(w.styles));
    QX_CHECK(e.write_entries(styles, at.size(), run));
  }
  auto write_sizes = [&](const auto& set, int which, std::string_view name, const SizeMap Sheet::*sizes) -> Result<void, Error> {
    for (const KeyedIndex& s : set.items) {
      auto* f = QX_TRY(changed.locate(s.key));
      ydoc::MapRef map = QX_TRY(changed.nested(*f, which, name));
      // The member pointer chooses widths or heights. An index the model holds no size for loses
      // its entry, so resetting column 3 removes key "3".
      const SizeMap& m = f->sheet->*sizes;
      auto it = m.find(s.index);
      if (it == m.end()) QX_CHECK(e.remove(map, decimal(s.index)));
      else QX_CHECK(set_if_changed(e, map, decimal(s.index), ydoc::Any(it->second)));
    }
    return {};
  };
  QX_CHECK(write_sizes(p.widths, 2, kColWidthsKey, &Sheet::column_widths));
  QX_CHECK(write_sizes(p.heights, 3, kRowHeightsKey, &Sheet::row_heights));
  for (const SheetKey& k : p.merges.items) {
    auto* f = QX_TRY(changed.locate(k));
    QX_CHECK(set_if_changed(e, f->map, kMergesKey, merges_value(f->sheet->merges)));
  }
  return {};
}

}  // namespace

bool same_content(const std::pair<std::optional<std::string>, CellValue>& stored, const Cell& cell) {
  // With a stored formula the value is not compared: the same formula whose result went from 5 to
  // 6 needs no write.
  if (stored.first) return cell.formula && *cell.formula == *stored.first;
  return !cell.formula && stored.second == cell.value;
}

Result<void, Error> write_local_operation(Replica& replica, const LocalWrite& w) {
  Plan p = QX_TRY(plan_write(replica, w));
  if (!p.nothing()) {
    auto t = replica.document->write(ydoc::Origin::text(local_origin_label(w.origin)));
    TxnEdits edits(t);
    QX_CHECK(write_planned(edits, p, w));
  }
  // Reached even when nothing was written, but not after a failure, and only once the transaction
  // has gone out of scope.
  record_sheet_order_step(replica.sheet_order, std::move(p.target.record));
  return {};
}

Result<SketchedWrite, Error> sketch_local_operation(Replica& replica, const LocalWrite& w, bool whole_update) {
  // Sheets inserted on the way would draw keys from the counter: it is the trial's, not the replica's.
  const uint64_t serial = replica.next_sheet_serial;
  auto planned = plan_write(replica, w);
  // Put back before the result is looked at, so that a failed plan restores the counter too.
  replica.next_sheet_serial = serial;
  if (!planned) return Err{std::move(planned).error()};
  Plan p = std::move(planned).value();
  // Refused up front, as both would need the transaction a sketch does not have.
  if (p.full || p.order_changed) return Err{Error::of(ErrorKind::WriteNeedsTransaction)};
  auto t = replica.document->read();
  ydoc::UpdateSketch sketch(t);
  if (!p.nothing()) {
    SketchEdits edits(t, sketch);
    QX_CHECK(write_planned(edits, p, w));
  }
  SketchedWrite out;
  if (whole_update) out.update = sketch.encode(true);
  out.delta = sketch.encode(false);
  out.items = sketch.items();
  // Handed to the caller; the replica's own sheet-order history is not touched here.
  out.record = std::move(p.target.record);
  return out;
}

}  // namespace qx::authority

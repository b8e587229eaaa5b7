// The short road of a remote update: one that only writes and removes entries of the active
// sheets' "contents", "styles", "colWidths" and "rowHeights" maps (concurrent writes of a key
// settled as integration settles them) and adds formats to the catalogue where they intern after
// those it holds is worked out on the live document without changing it
// (ydoc::forecast_entry_writes), checked, and only then taken into the document; the model takes
// the touched cells and sizes and recalculates what depends on the cells. Everything else takes
// the long road in remote.cpp. A collaborative undo or redo known to bind writes the same maps:
// the entries it may write are read off the undo manager before the step, what they hold after
// it is projected the same way (project), and the rest takes the long road in edit.cpp.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <tuple>
#include <utility>

#include "authority/bind.h"
#include "authority/catalog.h"
#include "authority/checked_update.h"
#include "authority/hydrate.h"
#include "authority/local_operation.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "authority/tracked_update.h"
#include "calc/access.h"
#include "workbook/bootstrap.h"
#include "workbook/change.h"
#include "workbook/commit.h"
#include "workbook/edit.h"
#include "workbook/headers.h"
#include "workbook/listeners.h"
#include "workbook/prepare.h"
#include "workbook/recalc_entry.h"
#include "workbook/remote.h"
#include "workbook/sheets.h"
#include "workbook/state.h"
#include "workbook/validate.h"
#include "workbook/view_cache.h"
#include "recalc/engine.h"
#include "recalc/graph/graph.h"
#include "ydoc/doc.h"
#include "ydoc/forecast.h"
#include "ydoc/undo.h"

namespace qx::workbook {

namespace {

using authority::SharedTypeId;

// A cell the update touches: where it is and what the document then holds for it.
struct TouchedCell {
  SheetId sheet;
  CellPos pos;
  std::optional<ydoc::Any> content;  // none: as the document holds it
  std::optional<ydoc::Any> style;
  bool content_written = false;
  bool style_written = false;
  bool typed = false;  // the content's writer is another client than the file's
};

// Each active sheet's cell and size maps, by position, lent from the authored state.
struct CellMaps {
  const authority::SheetBranchIds* ids;
  bool base_sheet = false;  // binding reads its formats against the working model's cells
};

// A column width or row height the update writes or removes.
struct TouchedSize {
  SheetId sheet;
  bool row;
  uint32_t index;
  std::optional<double> size;
};

// The size a "colWidths" or "rowHeights" entry binds to, as the sheet decoder reads it; none
// when binding would fail on it.
std::optional<TouchedSize> bound_size(SheetId sheet, bool row, std::string_view key, const std::optional<ydoc::Any>& v) {
  const uint32_t bound = row ? authority::kGridRows : authority::kGridColumns;
  uint32_t index = 0;
  if (key.empty() || key.size() > 7 || (key.size() > 1 && key[0] == '0')) return std::nullopt;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<uint32_t>(c - '0');
  }
  if (index >= bound) return std::nullopt;
  TouchedSize out{sheet, row, index, std::nullopt};
  if (!v) return out;
  if (v->kind() == ydoc::Any::Kind::Number) out.size = v->as_number();
  else if (v->kind() == ydoc::Any::Kind::BigInt) out.size = static_cast<double>(v->as_bigint());
  else return std::nullopt;
  if (!std::isfinite(*out.size)) return std::nullopt;
  return out;
}

// Puts the size in, answering what the map held before.
std::optional<double> put_size(WorkbookModel& m, const TouchedSize& s, std::optional<double> size) {
  SizeMap& sizes = s.row ? m.sheets[s.sheet].row_heights : m.sheets[s.sheet].column_widths;
  std::optional<double> was;
  if (const auto at = sizes.find(s.index); at != sizes.end()) was = at->second;
  if (size) sizes[s.index] = *size;
  else sizes.erase(s.index);
  return was;
}

// The formulas calling SUBTOTAL or AGGREGATE that read row `row` of `sheet`: what they pass
// over changes as the row is hidden or shown.
void hidden_row_readers(const WorkbookModel& m, const DependencyGraph& graph, SheetId sheet, uint32_t row,
                        std::vector<CellAddress>& out) {
  const auto list = graph.range_dependents.find(sheet);
  if (list == graph.range_dependents.end()) return;
  const CellRange whole{CellRef{row, 0}, CellRef{row, kMaxCols - 1}};
  list->second.for_each_intersecting(whole, [&](const RangeDependent& e) {
    const CellKey k = e.dependent;
    const Cell* c = k.sheet < m.sheets.size() ? m.sheets[k.sheet].cell(k.row, k.col) : nullptr;
    if (c && c->formula && calls_subtotal(*c->formula)) out.push_back(CellAddress{k.sheet, CellRef{k.row, k.col}});
  });
}

bool row_hidden(const Sheet& s, std::optional<double> height) { return height ? *height <= 0 : s.format.zero_height; }

// The sheets' cell maps, when every active sheet is the base sheet at its own position or one
// inserted since: the cells binding reads a touched cell's format against are then its own.
std::optional<std::vector<CellMaps>> cell_maps(const authority::AuthoredState& a) {
  std::vector<CellMaps> out;
  out.reserve(a.sheet_keys.size());
  for (size_t i = 0; i < a.sheet_keys.size(); ++i) {
    const std::string& key = a.sheet_keys[i];
    const auto n = authority::base_sheet_position(key);
    if (n && *n != i) return std::nullopt;
    auto ids = a.sheet_branches.find(key);
    if (ids == a.sheet_branches.end()) return std::nullopt;
    out.push_back(CellMaps{&ids->second, n.has_value()});
  }
  return out;
}

// The cell binding gives for the entries, the working model's cell standing for the one its
// format is read against; none when binding would fail on them.
std::optional<std::optional<Cell>> bound_cell(const ydoc::Any* content, const ydoc::Any* style,
                                               const authority::CellFormatCatalog& catalog, const Cell* reference) {
  Cell cell;
  if (content) {
    auto decoded = authority::decode_cell_content(*content);
    if (!decoded) return std::nullopt;
    // A formula binding reads otherwise when a peer wrote it, which the whole binding tells.
    if (decoded->first && authority::settle_peer_formula(decoded->first, decoded->second)) return std::nullopt;
    cell.formula = std::move(decoded->first);
    cell.value = std::move(decoded->second);
  }
  if (style) {
    if (style->kind() != ydoc::Any::Kind::String) return std::nullopt;
    auto index = catalog.index_for(style->as_string(), reference ? reference->style : std::nullopt);
    if (!index) return std::nullopt;
    cell.style = *index;
  }
  if (!content && !style) return std::optional<Cell>();
  return std::optional<Cell>(std::move(cell));
}

// Whether a formula its `writer` wrote at `pos` of sheet `s` is a typed one, as binding reads
// it: another client's is, the file's where the file saved it so.
bool typed_by(const WorkbookState& state, bool base_sheet, SheetId s, CellPos pos, uint64_t writer) {
  const authority::WorkbookBase& base = *state.collab.replica().base;
  if (writer != base.bootstrap_id) return true;
  return base_sheet && s < base.dynamic_formulas.size() && base.dynamic_formulas[s].contains(pos);
}

bool typed_entry(const WorkbookState& state, bool base_sheet, SheetId s, CellPos pos, const ydoc::Txn& t,
                 const ydoc::MapRef& map, std::string_view key) {
  const auto id = map.entry_id(t, key);
  return id && typed_by(state, base_sheet, s, pos, id->client);
}

bool same_cell(const Cell* a, const Cell* b) {
  if (!a || !b) return a == b;
  return same_content(*a, *b);
}

bool same_formula_and_value(const Cell* a, const Cell* b) {
  static const Cell kNone;
  const Cell& x = a ? *a : kNone;
  const Cell& y = b ? *b : kNone;
  return x.formula == y.formula && x.value.identical(y.value);
}

bool has_array_ranges(const WorkbookModel& m) {
  return std::any_of(m.sheets.begin(), m.sheets.end(), [](const Sheet& s) { return !s.array_ranges.empty(); });
}

bool no_arrays(const WorkbookModel& m) {
  return std::none_of(m.sheets.begin(), m.sheets.end(), [](const Sheet& s) {
    return !s.array_ranges.empty() || !s.declared_arrays.empty() || !s.legacy_arrays.empty();
  });
}

// What writing the touched cells may change of the arrays of their sheets, kept aside to put
// the model back: the sheets' array ranges, and the cells of the ranges anchored at them.
struct ArraysAside {
  std::vector<std::pair<SheetId, std::map<CellPos, CellRange>>> ranges;
  std::map<std::tuple<SheetId, uint32_t, uint32_t>, Cell> cells;

  ArraysAside(const WorkbookModel& model, const OpList& ops) {
    for (const Op& op : ops) {
      const auto& set = *op.as<Op::SetCell>();
      const Sheet& sheet = model.sheets[set.sheet];
      if (std::none_of(ranges.begin(), ranges.end(), [&](const auto& r) { return r.first == set.sheet; }))
        ranges.emplace_back(set.sheet, sheet.array_ranges);
      if (const auto range = sheet.array_ranges.find(CellPos{set.at.row, set.at.col}); range != sheet.array_ranges.end())
        for (auto it = sheet.cells_in(range->second); auto item = it.next();)
          cells.emplace(std::tuple(set.sheet, item->pos.row, item->pos.col), *item->cell);
    }
  }
  void put_back(WorkbookModel& model) const {
    for (const auto& [at, cell] : cells) {
      const auto& [sheet, row, col] = at;
      model.sheets[sheet].cells.insert_or_assign(CellPos{row, col}, cell);
    }
    for (const auto& [sheet, kept] : ranges) model.sheets[sheet].array_ranges = kept;
  }
  const Cell* cell(const CellAddress& a) const {
    const auto it = cells.find(std::tuple(a.sheet, a.cell.row, a.cell.col));
    return it == cells.end() ? nullptr : &it->second;
  }
};

// The cells that differ from before a short recalculation: the touched cells whose cell is not
// the one they held, the cells released from arrays whose cell is not the one they held (the
// recalculation may have spilled into them again), and the other cells the recalculation
// changed (it left the rest as they were); ascending.
std::vector<CellAddress> changed_cells(const std::vector<TouchedCell>& touched, const std::vector<std::optional<Cell>>& previous,
                                       const std::vector<CellAddress>& released,
                                       const std::function<const Cell*(const CellAddress&)>& released_before,
                                       const WorkbookModel& after, const std::vector<CellAddress>& recalculated) {
  if (touched.size() == 1 && released.empty() && recalculated.empty()) {
    const CellAddress a{touched[0].sheet, CellRef{touched[0].pos.row, touched[0].pos.col}};
    if (same_cell(previous[0] ? &*previous[0] : nullptr, after.sheets[a.sheet].cell(a.cell.row, a.cell.col))) return {};
    return {a};
  }
  auto key = [](const CellAddress& a) { return std::tuple(a.sheet, a.cell.row, a.cell.col); };
  constexpr size_t kReleased = SIZE_MAX - 1;
  std::vector<std::pair<CellAddress, size_t>> all;  // with the touched cell's index, kReleased or SIZE_MAX
  all.reserve(touched.size() + released.size() + recalculated.size());
  for (size_t i = 0; i < touched.size(); ++i)
    all.emplace_back(CellAddress{touched[i].sheet, CellRef{touched[i].pos.row, touched[i].pos.col}}, i);
  for (const CellAddress& a : released) all.emplace_back(a, kReleased);
  for (const CellAddress& a : recalculated) all.emplace_back(a, SIZE_MAX);
  std::sort(all.begin(), all.end(), [&](const auto& x, const auto& y) {
    return key(x.first) < key(y.first) || (key(x.first) == key(y.first) && x.second < y.second);
  });
  std::vector<CellAddress> out;
  for (size_t k = 0; k < all.size(); ++k) {
    const auto& [a, i] = all[k];
    if (k > 0 && key(all[k - 1].first) == key(a)) continue;
    const Cell* now = after.sheets[a.sheet].cell(a.cell.row, a.cell.col);
    if (i == kReleased && same_cell(released_before(a), now)) continue;
    if (i < kReleased && same_cell(previous[i] ? &*previous[i] : nullptr, now)) continue;
    out.push_back(a);
  }
  return out;
}

// Notes what each changed cell held before the update: the model as it was when kept, else the
// touched cells' previous cells, the released cells' held ones, the restyled cells' held ones
// (`restyled_before`), and for the cells the recalculation changed their cell with the value it
// held (`values`, ascending).
void note_before(RunBefore& run, const std::vector<CellAddress>& changed, const std::vector<TouchedCell>& touched,
                 const std::vector<std::optional<Cell>>& previous, const std::vector<CellAddress>& released,
                 const std::function<const Cell*(const CellAddress&)>& released_before,
                 const std::vector<std::pair<CellAddress, Cell>>& restyled_before, const WorkbookModel* before,
                 const std::vector<std::pair<CellKey, std::optional<CellValue>>>& values, const WorkbookModel& after) {
  auto key = [](const CellAddress& a) { return std::tuple(a.sheet, a.cell.row, a.cell.col); };
  std::map<std::tuple<SheetId, uint32_t, uint32_t>, const Cell*> held;
  if (!before) {
    for (const CellAddress& a : released) held.emplace(key(a), released_before(a));
    for (const auto& [a, cell] : restyled_before) held.emplace(key(a), &cell);
    for (size_t i = 0; i < touched.size(); ++i)
      held.insert_or_assign(std::tuple(touched[i].sheet, touched[i].pos.row, touched[i].pos.col),
                            previous[i] ? &*previous[i] : nullptr);
  }
  for (const CellAddress& a : changed) {
    if (before) {
      run.note(a, before->sheets[a.sheet].cell(a.cell.row, a.cell.col));
      continue;
    }
    if (const auto at = held.find(key(a)); at != held.end()) {
      run.note(a, at->second);
      continue;
    }
    const CellKey k{a.sheet, a.cell.row, a.cell.col};
    const auto v = std::lower_bound(values.begin(), values.end(), k, [](const auto& e, const CellKey& x) { return e.first < x; });
    const Cell* now = after.sheets[a.sheet].cell(a.cell.row, a.cell.col);
    if (v == values.end() || !(v->first == k) || !v->second) {
      run.note(a, nullptr);
      continue;
    }
    Cell was = now ? *now : Cell{};
    was.value = *v->second;
    run.note(a, &was);
  }
}

// Formats an update adds to the catalogue, grown into the kept catalogue and the working
// stylesheet, and put back unless kept.
class CatalogGrowthHold {
 public:
  explicit CatalogGrowthHold(WorkbookState& state) : state_(state) {}
  CatalogGrowthHold(const CatalogGrowthHold&) = delete;
  CatalogGrowthHold& operator=(const CatalogGrowthHold&) = delete;
  ~CatalogGrowthHold() {
    if (growth_)
      authority::drop_catalog_growth(state_.collab.mutable_replica(), state_.content.mutable_model().styles,
                                     std::move(*growth_));
  }
  bool grow(std::vector<authority::CatalogEntry> entries) {
    growth_ = authority::grow_kept_catalog(state_.collab.mutable_replica(), state_.content.mutable_model().styles,
                                           std::move(entries));
    return growth_.has_value();
  }
  // The formats placed again: index before -> after.
  std::span<const std::pair<uint32_t, uint32_t>> moved() const {
    if (!growth_) return {};
    return growth_->moved;
  }
  void keep() {
    if (!growth_) return;
    authority::keep_catalog_growth(state_.collab.mutable_replica(), state_.content.mutable_model().styles);
    growth_.reset();
  }

 private:
  WorkbookState& state_;
  std::optional<authority::CatalogGrowth> growth_;
};

// The place of the cell among those touched, taken in when new: a few are scanned, more indexed.
size_t touched_slot(std::vector<TouchedCell>& touched, std::map<std::pair<SheetId, CellPos>, size_t>& index,
                    SheetId sheet, CellPos pos) {
  constexpr size_t kScanned = 16;
  if (index.empty() && touched.size() < kScanned) {
    for (size_t k = 0; k < touched.size(); ++k)
      if (touched[k].sheet == sheet && touched[k].pos == pos) return k;
  } else {
    if (index.empty())
      for (size_t k = 0; k < touched.size(); ++k) index.emplace(std::pair(touched[k].sheet, touched[k].pos), k);
    auto [slot, fresh] = index.try_emplace({sheet, pos}, touched.size());
    if (!fresh) return slot->second;
  }
  touched.push_back(TouchedCell{sheet, pos, {}, {}, false, false});
  return touched.size() - 1;
}

// The state vector once the update is in: it integrates as forecast.
ydoc::StateVector advanced(ydoc::StateVector sv, const ydoc::Update& u) {
  for (const auto& [client, list] : u.clients)
    for (const ydoc::Block& b : list) {
      auto [at, fresh] = sv.try_emplace(client, b.id.clock + b.len);
      if (!fresh) at->second = std::max(at->second, b.id.clock + b.len);
    }
  return sv;
}

using Long = std::optional<Result<EditOutcome, EngineError>>;

// Whether the update writes an entry the model leaves out, or adds formats while a style is left
// out: binding the whole document then tells what the model leaves out.
bool left_out_met(const WorkbookState& state, const std::vector<TouchedCell>& touched,
                  const std::vector<TouchedSize>& sizes, bool new_formats) {
  const auto& left = state.collab.left_out();
  if (left.empty()) return false;
  if (new_formats && std::any_of(left.begin(), left.end(), [](const auto& e) { return e.map == authority::kStylesKey; }))
    return true;
  const std::vector<std::string>& keys = state.collab.authored()->sheet_keys;
  std::string key;
  auto met = [&](SheetId sheet, std::string_view map, const std::string& k) {
    return std::any_of(left.begin(), left.end(), [&](const auto& e) {
      return e.map == map && e.key == k && sheet < keys.size() && e.sheet == keys[sheet];
    });
  };
  for (const TouchedCell& c : touched) {
    key.clear();
    authority::append_cell_key(key, c.pos.row, c.pos.col);
    if (met(c.sheet, authority::kContentsKey, key) || met(c.sheet, authority::kStylesKey, key)) return true;
  }
  for (const TouchedSize& z : sizes)
    if (met(z.sheet, z.row ? authority::kRowHeightsKey : authority::kColWidthsKey, std::to_string(z.index))) return true;
  return false;
}

// How a road writes the document and keeps its records around the projection of what it
// wrote into the working model.
struct Road {
  FunctionRef<Result<CommitWrite, EngineError>()> document;  // the document written, the update for the listeners
  FunctionRef<void()> record;
  // The whole model bound from the document as it then is, `reference` being the model before.
  FunctionRef<Result<WorkbookModel, EngineError>(const WorkbookModel& reference)> bind;
  RunBefore* run = nullptr;  // takes what the change changed when given
  bool share_kept_styles = true;  // the model bound again shares the kept catalogue's stylesheet
  uint8_t kind = ChangeEvent::kRemote;
  bool reselect_active = false;
};

// The touched cells (`next`: what binding gives for each; `held`, when given, what the working
// model holds for each) and sizes projected into the working model and recalculated, the
// document written by the road; none, with nothing changed, when the model would not take them.
Long project(WorkbookState& state, const std::vector<TouchedCell>& touched, std::vector<std::optional<Cell>> next,
             std::vector<std::optional<Cell>>* held, const std::vector<TouchedSize>& sizes,
             std::span<const std::pair<uint32_t, uint32_t>> moved, std::optional<double> now_serial,
             const Road& road) {
  RunBefore* run = road.run;
  // The touched cells go into the working model, checked as the long road checks the bound one
  // and put back should that fail. Settled, recalculating what they dirty then gives what the
  // full recalculation of the bound model gives. Otherwise (or when that recalculation does not
  // come to rest: a cycle keeps the values it meets, which the bound model takes from the
  // document) the model is bound from the document as the long road binds it, against the model
  // as it was: kept aside wherever that may happen, a new formula being what makes a cycle.
  WorkbookModel& model = state.content.mutable_model();
  std::vector<CellAddress> written_cells;
  written_cells.reserve(touched.size());
  OpList ops;
  ops.reserve(touched.size());
  bool formulas = false;
  for (size_t i = 0; i < touched.size(); ++i) {
    const TouchedCell& c = touched[i];
    written_cells.push_back(CellAddress{c.sheet, CellRef{c.pos.row, c.pos.col}});
    formulas = formulas || (next[i] && next[i]->formula);
    ops.push_back(Op{Op::SetCell{c.sheet, CellRef{c.pos.row, c.pos.col}, next[i] ? *next[i] : Cell{}}});
  }
  std::vector<SizeAt> written_sizes;
  written_sizes.reserve(sizes.size());
  for (const TouchedSize& size : sizes) written_sizes.push_back(SizeAt{size.sheet, size.row, size.index});
  const bool short_recalc = settled_now(state);
  // Nothing recalculated or committed since the open: the working model is the document's
  // binding, values and all.
  const bool as_opened = !state.calc.recalculated();
  std::optional<WorkbookModel> before;
  if (!short_recalc || formulas) before = model.share();
  // Without it, what writing the cells does to arrays can be put back from this.
  const std::optional<ArraysAside> aside =
      !before && has_array_ranges(model) ? std::optional<ArraysAside>(std::in_place, model, ops) : std::nullopt;
  const std::vector<std::optional<Cell>> previous = held ? std::move(*held) : cells_before(model, ops);
  // Where the cell keeps its formula and value (a formula written again keeps the value it
  // held), and whether any keeps a formula or meets an array, which carry_into_written asks.
  std::vector<bool> stays(touched.size());
  bool carried = false;
  for (size_t i = 0; i < touched.size(); ++i) {
    const Cell* was = previous[i] ? &*previous[i] : nullptr;
    const Cell* now = next[i] ? &*next[i] : nullptr;
    const bool same_formula = was && now && was->formula && now->formula && *was->formula == *now->formula;
    const Sheet& sheet = model.sheets[touched[i].sheet];
    // A formula of another kind than it was may read otherwise.
    const bool same_kind = sheet.dynamic_formulas.contains(touched[i].pos) == (touched[i].typed && now && now->formula);
    stays[i] = same_kind && (same_formula || same_formula_and_value(was, now));
    carried = carried || same_formula || !sheet.array_ranges.empty() || !sheet.declared_arrays.empty();
  }
  // The formats placed again take their cells with them.
  const std::vector<MovedCell> restyled = move_format_cells(state, moved);
  // Without the model as it was, what the cells moved held before.
  std::vector<std::pair<CellAddress, Cell>> restyled_before;
  if (!before)
    for (const MovedCell& m : restyled) {
      Cell was = *model.sheets[m.sheet].cell(m.pos.row, m.pos.col);
      was.style = m.was;
      restyled_before.emplace_back(CellAddress{m.sheet, CellRef{m.pos.row, m.pos.col}}, std::move(was));
    }
  const std::optional<uint64_t> mark = format_cells_mark(state);
  // Which of the touched cells held a typed formula, to put back.
  std::vector<bool> was_typed(touched.size());
  for (size_t i = 0; i < touched.size(); ++i)
    was_typed[i] = model.sheets[touched[i].sheet].dynamic_formulas.contains(touched[i].pos);
  auto put = [&](size_t i, std::optional<Cell> cell, bool typed) {
    const TouchedCell& c = touched[i];
    Sheet& sheet = model.sheets[c.sheet];
    if (typed && cell && cell->formula) sheet.dynamic_formulas.insert(c.pos);
    else sheet.dynamic_formulas.erase(c.pos);
    // A format entry naming the empty format binds to a cell holding nothing, which stays.
    if (cell) sheet.cells.insert_or_assign(c.pos, std::move(*cell));
    else sheet.set_cell(c.pos.row, c.pos.col, Cell{});
  };
  for (size_t i = 0; i < ops.size(); ++i) put(i, std::move(next[i]), touched[i].typed);
  const std::vector<CellAddress> released = carried ? carry_into_written(previous, model, ops) : std::vector<CellAddress>{};
  std::vector<std::optional<double>> sizes_before;
  sizes_before.reserve(sizes.size());
  for (const TouchedSize& size : sizes) sizes_before.push_back(put_size(model, size, size.size));
  const auto put_cells_back = [&] {
    for (size_t i = 0; i < ops.size(); ++i) put(i, previous[i], was_typed[i]);
    if (aside) aside->put_back(model);
  };
  auto put_model_back = [&] {
    if (before) {
      model = std::move(*before);
    } else {
      put_cells_back();
      for (size_t i = 0; i < sizes.size(); ++i) put_size(model, sizes[i], sizes_before[i]);
    }
    unmove_format_cells(state, restyled);
  };
  if (!validate_model_writing(model, written_cells, written_sizes)) {
    put_model_back();
    return Long{};
  }

  std::vector<CellAddress> changed;
  auto write = [&]() -> Result<CommitWrite, EngineError> {
    // A document that refuses the update leaves the model as it was too.
    auto written = road.document();
    if (!written) put_model_back();
    CommitWrite out = QX_TRY(std::move(written));
    if (!model.tables.empty()) {
      std::set<std::pair<SheetId, CellPos>> moved;
      for (size_t i = 0; i < touched.size(); ++i)
        if (!same_cell(previous[i] ? &*previous[i] : nullptr,
                       model.sheets[touched[i].sheet].cell(touched[i].pos.row, touched[i].pos.col)))
          moved.emplace(touched[i].sheet, touched[i].pos);
      follow_document_headers(state, model, [&](SheetId s, CellPos p) { return moved.contains({s, p}); });
    }
    return out;
  };
  bool rebound_whole = false;  // the model bound again whole, its format-cells index made with it
  auto recalc = [&]() -> Result<RecalcReport, EngineError> {
    RecalcReport report;
    bool settled = false;
    if (short_recalc) {
      // No formula reads a format: where no array may meet it, a cell whose formula and value
      // stay dirties nothing.
      std::vector<CellAddress> dirtying;
      const bool arrays_apart =
          !aside && !before && state.calc.graph()->array_ranges.empty() && state.calc.graph()->blocked_spills.empty();
      for (size_t i = 0; i < ops.size(); ++i) {
        if (arrays_apart && stays[i]) continue;
        const auto& set = *ops[i].as<Op::SetCell>();
        const Cell* c = model.sheets[set.sheet].cell(set.at.row, set.at.col);
        graph::update_cell(*state.calc.mutable_graph(), set.sheet, set.at.row, set.at.col,
                           c && c->formula ? std::optional<std::string_view>(*c->formula) : std::nullopt);
        dirtying.push_back(CellAddress{set.sheet, set.at});
      }
      dirtying.insert(dirtying.end(), released.begin(), released.end());  // their readers read them empty now
      for (size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i].row && row_hidden(model.sheets[sizes[i].sheet], sizes_before[i]) !=
                                row_hidden(model.sheets[sizes[i].sheet], sizes[i].size))
          hidden_row_readers(model, *state.calc.graph(), sizes[i].sheet, sizes[i].index, dirtying);
      if (recalculate_dirtied(state, true, dirtying, now_serial, report, {}, run != nullptr)) {
        settled = true;
      } else if (before) {
        std::vector<CellAddress> written = written_cells;
        written.insert(written.end(), released.begin(), released.end());
        report = recalculate_all(state, now_serial, written);
        settled = settled_now(state);
      }
      if (settled) {
        const auto held = [&](const CellAddress& a) -> const Cell* {
          if (before) return before->sheets[a.sheet].cell(a.cell.row, a.cell.col);
          return aside ? aside->cell(a) : nullptr;
        };
        std::vector<CellAddress> others = std::move(report.changed);
        for (const MovedCell& m : restyled) others.push_back(CellAddress{m.sheet, CellRef{m.pos.row, m.pos.col}});
        changed = changed_cells(touched, previous, released, held, state.content.model(), others);
        if (run)
          note_before(*run, changed, touched, previous, released, held, restyled_before, before ? &*before : nullptr,
                      report.before, state.content.model());
        report.changed.clear();
      }
    }
    // The model as opened with the cells put in is what binding the whole document again gives,
    // where no array, formula or format placed again is involved.
    if (!settled && before && as_opened && !formulas && restyled.empty() && released.empty() &&
        no_arrays(*before)) {
      WorkbookModel reference = std::move(*before);
      report = recalculate_all(state, now_serial, {});
      changed = diff_sheet_cells(reference, state.content.model());
      if (run)
        for (const CellAddress& a : changed) run->note(a, reference.sheets[a.sheet].cell(a.cell.row, a.cell.col));
      return report;
    }
    if (!settled) {
      // Without the model as it was (no formula written), the cells written put back in it stand
      // for it: the cells, formulas and formats binding reads it for are the same.
      if (!before) {
        put_cells_back();
        for (const MovedCell& m : restyled) {
          auto& cells = model.sheets[m.sheet].cells;
          if (auto c = cells.find(m.pos); c != cells.end()) c->second.style = m.was;
        }
      }
      WorkbookModel reference = before ? std::move(*before) : std::move(state.content.model());
      auto bound = road.bind(reference);
      if (!bound) {
        if (!before) state.content.mutable_model() = std::move(reference);
        return Err{std::move(bound).error()};
      }
      WorkbookModel rebound = std::move(bound).value();
      const std::vector<CellAddress> typed = carry_arrays(reference.sheets, rebound.sheets).typed;
      replace_model(state, std::move(rebound));
      index_bound_model(state);
      rebound_whole = true;
      if (road.share_kept_styles)
        authority::share_kept_styles(state.collab.mutable_replica(), state.content.mutable_model().styles);
      report = recalculate_all(state, now_serial, typed);
      changed = diff_sheet_cells(reference, state.content.model());
      if (run)
        for (const CellAddress& a : changed) run->note(a, reference.sheets[a.sheet].cell(a.cell.row, a.cell.col));
    }
    return report;
  };
  auto outcome = [&](RecalcReport& report) {
    if (!rebound_whole) note_format_cells(state, mark, written_cells);
    state.calc.mutable_last_calculation().changed = changed;
    return EditOutcome{true, std::move(changed), report.cycles, report.limited};
  };
  // The model took the change in place; the view does not follow it.
  CommitSteps steps = rebound_steps(write, road.record, recalc, outcome, road.kind);
  steps.reselect_active = road.reselect_active;
  return Long{commit(state, steps)};
}

// The short road of one update. `retry_waits` given (a queued update tried again), an update that
// still waits tells what it waits for there, having changed nothing or taken in the deletions
// that integrate at once; otherwise it is queued after them, or dropped when it can never go on.
// `queue_moves`, when given, tells whether the queue may move after the update; `run` takes what
// the update changed when given, and `queue_moves` is not or tells so.
Long in_place(WorkbookState& state, std::span<const uint8_t> update, std::optional<double> now_serial,
              std::optional<ydoc::WaitForecast>* retry_waits, RunBefore* run, bool* queue_moves) {
  if (!state.incremental() || !state.collab.authored()) return Long{};
  ydoc::Doc& doc = *state.collab.replica().document;
  // Deletions the document holds already add nothing to its state: the update counts as if
  // sent without them, and they are left out as it is read, under a read of the document.
  std::optional<ydoc::ReadTxn> reading(doc.read());
  ydoc::HeldDeletionSieve held(*reading);
  auto decoded = authority::decode_update_checked(update, authority::remote_update_limits(update), held);
  reading.reset();
  if (!decoded || (decoded->clients.empty() && held.clients_seen() == 0)) return Long{};
  const auto maps = cell_maps(*state.collab.authored());
  if (!maps) return Long{};

  std::vector<TouchedCell> touched;
  std::vector<TouchedSize> sizes;
  // Formats new to the catalogue, grown into the kept one and the working stylesheet, which are
  // put back unless the document takes the update.
  CatalogGrowthHold growth(state);
  std::vector<std::optional<Cell>> next;
  std::vector<std::optional<Cell>> cells_held;  // what the working model holds for each touched cell
  // The state vector is the kept length bound's where that still describes the document, else
  // built once; the one after the update follows from it and the update.
  std::optional<WorkbookCollaboration::StateSizeBound>& kept = state.collab.mutable_state_size();
  ydoc::StateVector built;
  const ydoc::StateVector* sv_before = &built;
  uint64_t deleted_before = 0;
  uint64_t new_items = 0;
  // The update's length less what it sends the document holds.
  uint64_t taken_bytes = update.size() - std::min<uint64_t>(update.size(), held.shortened());
  bool nothing_new = false;  // an update delivered again, or one that waits: nothing changes
  std::optional<ydoc::WaitForecast> waiting;
  // Of an update that waits, the deletions integrating at once, which the document takes alone.
  std::optional<ydoc::Update> now_part;
  {
    auto t = doc.read();
    deleted_before = t.deleted_length();
    const bool described = kept && kept->deleted == deleted_before && t.state_vector_is(kept->state_vector);
    if (described) sv_before = &kept->state_vector;
    else built = t.state_vector();
    const bool fresh = pristine(state, *sv_before, deleted_before);
    if (!described || !kept->schema_checked) {
      std::optional<ydoc::MapRef> meta = t.find_map(authority::kRootMeta);
      if (!meta || authority::read_document_integer(t, *meta, authority::kSchemaVersionKey) != authority::kSchemaVersion)
        return Long{};
    }
    auto forecast = ydoc::forecast_entry_writes(t, *decoded);
    if (!forecast) {
      // An update that waits for what it depends on is queued, once what its deletions of
      // entries held make at once is in.
      waiting = ydoc::forecast_waiting(t, *decoded);
      if (!waiting || fresh) return Long{};
      if (waiting->now.empty()) {
        forecast.emplace();
      } else {
        now_part.emplace();
        now_part->ds = std::move(waiting->now);
        forecast = ydoc::forecast_entry_writes(t, *now_part);
        if (!forecast || forecast->writes.empty()) return Long{};
      }
    }
    // What goes on from what a pristine replica holds may be a peer's whole state, to adopt.
    if (forecast->held_structs != 0 && fresh) return Long{};
    if (forecast->writes.empty() && forecast->new_items == 0) nothing_new = true;
    if (sv_before->size() + forecast->new_clients > kMaxStateVectorEntries) return Long{};
    new_items = forecast->new_items;
    const authority::CatalogRead* catalog = authority::authored_catalog_read(state.collab.mutable_replica(), t);
    if (!catalog || !catalog->styles.identical(state.content.model().styles)) return Long{};

    // Writes of one map come together: the last map's place is kept.
    enum class Kind { Contents, Styles, Widths, Heights, Formats };
    std::optional<std::optional<ydoc::MapRef>> formats;  // looked up once a write is in no sheet's map
    std::vector<authority::CatalogEntry> new_formats;
    std::optional<ydoc::MapRef> last_map;
    std::pair<SheetId, Kind> last_place{0, Kind::Contents};
    std::map<std::pair<SheetId, CellPos>, size_t> index;
    for (ydoc::EntryWrite& w : forecast->writes) {
      if (!last_map || !(*last_map == w.map)) {
        last_map = w.map;
        // The catalogue is a root map, which no sheet's map is.
        const SharedTypeId id = authority::shared_type_id(t, w.map);
        auto at = std::find_if(maps->begin(), maps->end(), [&](const CellMaps& m) {
          return m.ids->contents == id || m.ids->styles == id || m.ids->col_widths == id || m.ids->row_heights == id;
        });
        if (at == maps->end()) {
          if (!formats) formats = t.find_map(authority::kRootCellFormats);
          if (!*formats || !(**formats == w.map)) return Long{};
          last_place = {0, Kind::Formats};
        } else {
          const Kind kind = at->ids->contents == id ? Kind::Contents
                            : at->ids->styles == id ? Kind::Styles
                            : at->ids->col_widths == id ? Kind::Widths
                                                        : Kind::Heights;
          last_place = {static_cast<SheetId>(at - maps->begin()), kind};
        }
      }
      if (last_place.second == Kind::Formats) {
        // Entries never change once written: a removal takes the long road.
        if (!w.value) return Long{};
        authority::CatalogEntry e{std::move(w.key), std::nullopt};
        if (w.value->kind() == ydoc::Any::Kind::String) e.text = w.value->as_string();
        new_formats.push_back(std::move(e));
        continue;
      }
      if (last_place.second == Kind::Widths || last_place.second == Kind::Heights) {
        auto size = bound_size(last_place.first, last_place.second == Kind::Heights, w.key, w.value);
        if (!size) return Long{};
        sizes.push_back(*size);
        continue;
      }
      const bool style = last_place.second == Kind::Styles;
      auto key = authority::parse_cell_key(w.key);
      if (!key) return Long{};
      const CellPos pos{key->row, key->col};
      TouchedCell& cell = touched[touched_slot(touched, index, last_place.first, pos)];
      if (!style) cell.typed = w.value && typed_by(state, (*maps)[last_place.first].base_sheet, last_place.first, pos, w.writer);
      (style ? cell.style : cell.content) = std::move(w.value);
      (style ? cell.style_written : cell.content_written) = true;
    }

    if (left_out_met(state, touched, sizes, !new_formats.empty())) return Long{};
    if (!new_formats.empty() && !growth.grow(std::move(new_formats))) return Long{};

    // What binding the document after the update gives for each touched cell.
    std::optional<ydoc::MapRef> sheets;
    if (!touched.empty() && !(sheets = t.find_map(authority::kRootSheets))) return Long{};
    // Each sheet's maps, looked up as a cell not written needs them: a live map the update
    // writes is its sheet's entry, or the update would take the long road.
    struct SheetMaps {
      std::optional<ydoc::MapRef> sheet, contents, styles;
    };
    std::vector<SheetMaps> sheet_maps(touched.empty() ? 0 : maps->size());
    auto nested = [&](SheetId s, std::optional<ydoc::MapRef>& out, std::string_view name) -> bool {
      if (out) return true;
      SheetMaps& m = sheet_maps[s];
      if (!m.sheet) {
        auto v = sheets->get(t, state.collab.authored()->sheet_keys[s]);
        if (!v || !(m.sheet = v->map())) return false;
      }
      auto v = m.sheet->get(t, name);
      return v && (out = v->map());
    };
    std::string key;
    next.reserve(touched.size());
    cells_held.reserve(touched.size());
    for (TouchedCell& c : touched) {
      key.clear();
      authority::append_cell_key(key, c.pos.row, c.pos.col);
      SheetMaps& m = sheet_maps[c.sheet];
      const ydoc::Any* content = c.content ? &*c.content : nullptr;
      const ydoc::Any* style = c.style ? &*c.style : nullptr;
      // The entry the update leaves alone is read lent, the cell bound while it lasts.
      const bool content_left = !c.content_written;
      std::optional<ydoc::MapRef>* left_map = content_left ? &m.contents : !c.style_written ? &m.styles : nullptr;
      if (left_map && !nested(c.sheet, *left_map, content_left ? authority::kContentsKey : authority::kStylesKey))
        return Long{};
      const Cell* was = c.sheet < state.content.model().sheets.size()
                            ? state.content.model().sheets[c.sheet].cell(c.pos.row, c.pos.col)
                            : nullptr;
      cells_held.push_back(was ? std::optional<Cell>(*was) : std::nullopt);
      const Cell* reference = (*maps)[c.sheet].base_sheet ? was : nullptr;
      std::optional<std::optional<Cell>> cell;
      bool shared_type = false;
      const bool held = left_map && (**left_map).with_value(t, key, [&](const ydoc::Any* v) {
        if (!v) shared_type = true;
        else cell = bound_cell(content_left ? v : content, content_left ? style : v, catalog->catalog, reference);
      });
      if (held && content_left) c.typed = typed_entry(state, (*maps)[c.sheet].base_sheet, c.sheet, c.pos, t, **left_map, key);
      if (shared_type) return Long{};
      if (!held) cell = bound_cell(content, style, catalog->catalog, reference);
      if (!cell) return Long{};
      next.push_back(std::move(*cell));
    }
  }

  if (nothing_new) {
    if (waiting && retry_waits) {
      *retry_waits = std::move(waiting);
    } else if (waiting) {
      if (auto blocked = blocked_by_refusal(state, waiting->waits))
        return Long{Err{update_error(std::move(*blocked))}};
      if (auto room = check_queue_room(state, update.size()); !room) return Long{Err{std::move(room).error()}};
      state.collab.mutable_pending_updates().push_back(
          PendingUpdate{{update.begin(), update.end()}, std::move(waiting->waits)});
    }
    if (queue_moves) *queue_moves = queue_may_move(state);
    return Long{EditOutcome{}};
  }

  for (const TouchedCell& c : touched)
    if (c.sheet >= state.content.model().sheets.size()) return Long{};
  for (const TouchedSize& size : sizes)
    if (size.sheet >= state.content.model().sheets.size()) return Long{};
  const uint64_t length = state_length_bound(state, *sv_before, deleted_before) + taken_bytes + 32 * new_items + 128;
  if (length > kMaxCollaborationBytes) return Long{};
  // The long road queues an update that waits, or drops it when it never can go on, after
  // taking in its deletions: the queue's room is checked before.
  std::optional<authority::Error> blocked;
  if (now_part && !retry_waits) {
    if (!check_queue_room(state, update.size())) return Long{};
    blocked = blocked_by_refusal(state, waiting->waits);
  }
  ydoc::Update& applied = now_part ? *now_part : *decoded;
  if (queue_moves)
    *queue_moves = !state.collab.pending_updates().empty() && queue_may_move(state, advanced(*sv_before, applied));
  if (queue_moves && !*queue_moves) run = nullptr;

  auto document = [&]() -> Result<CommitWrite, EngineError> {
    // Checked: the document takes the update, which integrates as forecast.
    // Past here only listeners read the state vector before.
    std::optional<ydoc::StateVector> listened;
    if (has_listeners(*state.caches.listeners)) listened = *sv_before;
    ydoc::StateVector sv_after =
        advanced(sv_before == &built ? std::move(built) : std::move(kept->state_vector), applied);
    {
      auto t = doc.write(ydoc::Origin::text(authority::kOriginRemote));
      if (auto took = t.apply(std::move(applied)); !took) return Err{update_error(std::move(took).error())};
    }
    growth.keep();
    CommitWrite out;
    out.update.emplace();
    auto t = doc.read();
    if (listened) *out.update = t.encode_state_as_update(*listened);
    kept = WorkbookCollaboration::StateSizeBound{std::move(sv_after), t.deleted_length(), length, true};
    return out;
  };
  auto record = [&] {
    forget_local_records(state);
    authority::clear_sheet_order_history(state.collab.mutable_replica().sheet_order);
  };
  auto bind = [&](const WorkbookModel& reference) -> Result<WorkbookModel, EngineError> {
    auto bound = authority::bind_authored_state(doc, *state.collab.replica().base, true, &reference);
    if (!bound) return Err{state_error(std::move(bound).error())};
    return std::move(bound->model);
  };
  Road road{document, record, bind};
  road.run = run;
  Long out = project(state, touched, std::move(next), &cells_held, sizes, growth.moved(), now_serial, road);
  if (!now_part || !out || !*out) return out;
  if (retry_waits) {
    *retry_waits = std::move(waiting);
  } else if (blocked) {
    // What integrated stays; the rest never can.
    note_refused(state, update);
    state.collab.mutable_dropped_updates().push_back(DroppedUpdate{{update.begin(), update.end()}, std::move(*blocked), {}});
  } else {
    state.collab.mutable_pending_updates().push_back(
        PendingUpdate{{update.begin(), update.end()}, std::move(waiting->waits)});
  }
  return out;
}

}  // namespace

std::optional<Result<EditOutcome, EngineError>> apply_remote_in_place(WorkbookState& state,
                                                                      std::span<const uint8_t> update,
                                                                      std::optional<double> now_serial) {
  // The queue is retried after the update when that may move it, as the long road retries it.
  unqueue(state, update);
  RunBefore run;
  bool moves = false;
  Long out = in_place(state, update, now_serial, nullptr, &run, &moves);
  if (!out || !*out || !moves) return out;
  const authority::AuthoredState snapshot = *state.collab.authored();
  auto retried = retry_pending_updates(state, snapshot, now_serial, &run);
  if (!retried) return Long{Err{std::move(retried).error()}};
  if (!*retried) return out;
  if (run.model) return Long{remote_mutation(state, *run.model, true)};
  // Every retry went in place: of the cells they and the update changed, those that differ.
  std::vector<CellAddress> cells;
  for (const auto& [at, held] : run.cells) {
    const auto& [sheet, row, col] = at;
    if (!same_cell(held ? &*held : nullptr, state.content.model().sheets[sheet].cell(row, col)))
      cells.push_back(CellAddress{sheet, CellRef{row, col}});
  }
  return Long{
      EditOutcome{true, std::move(cells), state.calc.last_calculation().cycles, state.calc.last_calculation().limited}};
}

std::optional<Result<EditOutcome, EngineError>> retry_in_place(WorkbookState& state, std::span<const uint8_t> update,
                                                               std::optional<double> now_serial,
                                                               std::optional<ydoc::WaitForecast>& waits,
                                                               RunBefore* run) {
  return in_place(state, update, now_serial, &waits, run, nullptr);
}

std::optional<Result<EditOutcome, EngineError>> undo_redo_in_place(
    WorkbookState& state, std::optional<double> now_serial, bool redo, std::optional<uint64_t> bound_before,
    FunctionRef<Result<EditOutcome, EngineError>(std::vector<uint8_t>)> bound_step) {
  if (!state.incremental() || !state.collab.authored()) return Long{};
  const auto maps = cell_maps(*state.collab.authored());
  if (!maps) return Long{};
  authority::Replica& replica = state.collab.mutable_replica();
  const std::vector<std::string>& keys = state.collab.authored()->sheet_keys;

  // The entries the step may write, found before it; binding reads what they hold after it.
  std::vector<TouchedCell> touched;
  std::vector<std::tuple<SheetId, bool, std::string>> size_keys;
  {
    const authority::UndoStack& stack = redo ? replica.redo_stack : replica.undo_stack;
    if (stack.empty()) return Long{};
    auto t = replica.document->read();
    const authority::CatalogRead* catalog = authority::authored_catalog_read(replica, t);
    if (!catalog || !catalog->styles.identical(state.content.model().styles)) return Long{};
    const std::optional<ydoc::MapRef> sheets = t.find_map(authority::kRootSheets);
    if (!sheets) return Long{};
    const auto writes = ydoc::UndoManager::forecast(t, *sheets, stack.back());
    if (!writes) return Long{};
    std::map<std::pair<SheetId, CellPos>, size_t> index;
    std::set<std::tuple<SheetId, bool, std::string>> sized;
    for (const ydoc::UndoEntryWrite& w : *writes) {
      if (w.path.size() != 3) return Long{};
      const auto sheet = std::find(keys.begin(), keys.end(), w.path[0]);
      if (sheet == keys.end()) return Long{};
      const SheetId s = static_cast<SheetId>(sheet - keys.begin());
      if (s >= state.content.model().sheets.size()) return Long{};
      const std::string_view map = w.path[1];
      if (map == authority::kColWidthsKey || map == authority::kRowHeightsKey) {
        auto key = std::tuple(s, map == authority::kRowHeightsKey, w.path[2]);
        if (sized.insert(key).second) size_keys.push_back(std::move(key));
        continue;
      }
      const bool style = map == authority::kStylesKey;
      if (!style && map != authority::kContentsKey) return Long{};
      auto at = authority::parse_cell_key(w.path[2]);
      if (!at) return Long{};
      const CellPos pos{at->row, at->col};
      auto [slot, fresh] = index.try_emplace({s, pos}, touched.size());
      if (fresh) touched.push_back(TouchedCell{s, pos, {}, {}, false, false});
      (style ? touched[slot->second].style_written : touched[slot->second].content_written) = true;
    }
  }

  auto stepped = authority::apply_undo_redo_step(replica, redo);
  if (!stepped) return Long{Err{authority_error(std::move(stepped).error())}};
  if (!*stepped) return Long{EditOutcome{}};
  std::vector<uint8_t> update = std::move(**stepped);

  // What binding the document after the step gives for each touched cell and size, a cell's
  // format read against its cell in the workbook as opened, as the long road binds.
  std::vector<std::optional<Cell>> next;
  std::vector<TouchedSize> sizes;
  const bool read = [&] {
    auto t = replica.document->read();
    const authority::CatalogRead* catalog = authority::authored_catalog_read(replica, t);
    const std::optional<ydoc::MapRef> sheets = t.find_map(authority::kRootSheets);
    if (!catalog || !sheets) return false;
    auto nested = [&](SheetId s, std::string_view name) -> std::optional<ydoc::MapRef> {
      auto v = sheets->get(t, keys[s]);
      auto sheet = v ? v->map() : std::nullopt;
      auto m = sheet ? sheet->get(t, name) : std::nullopt;
      return m ? m->map() : std::nullopt;
    };
    const WorkbookModel& opened = state.content.source().model;
    std::string key;
    next.reserve(touched.size());
    for (TouchedCell& c : touched) {
      key.clear();
      authority::append_cell_key(key, c.pos.row, c.pos.col);
      for (auto [value, name] : {std::pair(&c.content, authority::kContentsKey), std::pair(&c.style, authority::kStylesKey)}) {
        const std::optional<ydoc::MapRef> map = nested(c.sheet, name);
        if (!map) return false;
        if (auto v = map->get(t, key)) {
          if (!v->is_any()) return false;
          *value = v->any();
          if (value == &c.content) c.typed = typed_entry(state, (*maps)[c.sheet].base_sheet, c.sheet, c.pos, t, *map, key);
        }
      }
      const Cell* reference =
          (*maps)[c.sheet].base_sheet && c.sheet < opened.sheets.size() ? opened.sheets[c.sheet].cell(c.pos.row, c.pos.col) : nullptr;
      auto cell = bound_cell(c.content ? &*c.content : nullptr, c.style ? &*c.style : nullptr, catalog->catalog, reference);
      if (!cell) return false;
      next.push_back(std::move(*cell));
    }
    for (const auto& [s, row, k] : size_keys) {
      const std::optional<ydoc::MapRef> map = nested(s, row ? authority::kRowHeightsKey : authority::kColWidthsKey);
      if (!map) return false;
      std::optional<ydoc::Any> value;
      if (auto v = map->get(t, k)) {
        if (!v->is_any()) return false;
        value = v->any();
      }
      auto size = bound_size(s, row, k, value);
      if (!size) return false;
      sizes.push_back(*size);
    }
    return true;
  }();
  if (!read) return Long{bound_step(std::move(update))};

  const size_t update_bytes = update.size();
  auto document = [&]() -> Result<CommitWrite, EngineError> {
    CommitWrite out;
    if (!update.empty()) out.update = std::move(update);
    return out;
  };
  auto record = [&] { record_collaborative_step(state, bound_before, update_bytes); };
  auto bind = [&](const WorkbookModel&) -> Result<WorkbookModel, EngineError> {
    auto bound = authority::bind_after_step(state.collab.replica(), &state.content.source().model);
    if (!bound) return Err{authority_error(std::move(bound).error())};
    return std::move(bound->model);
  };
  Road road{document, record, bind};
  road.share_kept_styles = false;
  road.kind = ChangeEvent::kLocal;
  road.reselect_active = true;
  if (auto done = project(state, touched, std::move(next), nullptr, sizes, {}, now_serial, road)) return done;
  return Long{bound_step(std::move(update))};
}

}  // namespace qx::workbook

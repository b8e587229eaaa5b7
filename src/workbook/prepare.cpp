#include "workbook/prepare.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <set>
#include <utility>

#include "authority/catalog.h"
#include "authority/cell_format.h"
#include "authority/checked_update.h"
#include "authority/local_operation.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "authority/tracked_update.h"
#include "workbook/bootstrap.h"
#include "workbook/change.h"
#include "workbook/commit.h"
#include "workbook/sheets.h"
#include "workbook/listeners.h"
#include "workbook/format_cells.h"
#include "model/resolve.h"
#include "ops/apply/apply.h"
#include "workbook/state.h"
#include "workbook/view_cache.h"
#include "ydoc/doc.h"

namespace qx::workbook {

std::optional<uint64_t> current_state_bound(const WorkbookState& state) {
  if (!state.collab.state_size()) return std::nullopt;
  auto t = state.collab.replica().document->read();
  if (state.collab.state_size()->state_vector != t.state_vector() ||
      state.collab.state_size()->deleted != t.deleted_length())
    return std::nullopt;
  return state.collab.state_size()->bytes;
}

void grow_state_bound(WorkbookState& state, uint64_t before, uint64_t change_bytes) {
  auto t = state.collab.replica().document->read();
  state.collab.mutable_state_size() =
      WorkbookCollaboration::StateSizeBound{t.state_vector(), t.deleted_length(), before + 33 * change_bytes + 128};
}

void record_collaborative_step(WorkbookState& state, std::optional<uint64_t> bound_before, size_t update_bytes) {
  for (size_t i = 0; i < state.content.sheet_origins().source_cells.size(); ++i) {
    state.content.mutable_sheet_origins().source_cells[i] = SourceCellMap{};
    state.content.mutable_sheet_origins().position_maps[i].reset();
  }
  // The state grows by at most what the step added.
  if (bound_before) grow_state_bound(state, *bound_before, update_bytes);
  else state.collab.mutable_state_size().reset();
  state.proposals.clear();
}

uint64_t state_length_bound(WorkbookState& state, uint64_t exact_above) {
  if (auto known = current_state_bound(state); known && *known <= exact_above) return *known;
  const ydoc::Doc& doc = *state.collab.replica().document;
  WorkbookCollaboration::StateSizeBound measured;
  {
    auto t = doc.read();
    measured.state_vector = t.state_vector();
    measured.deleted = t.deleted_length();
  }
  measured.bytes = authority::state_as_update(doc).size();
  state.collab.mutable_state_size() = std::move(measured);
  return state.collab.state_size()->bytes;
}

uint64_t state_length_bound(WorkbookState& state, const ydoc::StateVector& now, uint64_t deleted) {
  auto& bound = state.collab.mutable_state_size();
  if (bound && bound->state_vector == now && bound->deleted == deleted) return bound->bytes;
  bound = WorkbookCollaboration::StateSizeBound{now, deleted,
                                                authority::state_as_update(*state.collab.replica().document).size()};
  return bound->bytes;
}

namespace {

std::vector<CellAddress> written_cells(const OpList& ops) {
  std::vector<CellAddress> out;
  for (const Op& op : ops)
    if (const auto* set = op.as<Op::SetCell>()) out.push_back(CellAddress{set->sheet, set->at});
  return out;
}

// Cells, and the tables and names the base holds beside the document.
bool only_cell_writes(const OpList& ops) {
  for (const Op& op : ops)
    if (op.kind() != Op::Kind::SetCell && op.kind() != Op::Kind::SetTables && op.kind() != Op::Kind::SetDefinedNames)
      return false;
  return true;
}

bool only_formats(const OpList& ops) {
  return std::all_of(ops.begin(), ops.end(), [](const Op& op) { return format_range(op) != nullptr; });
}

// How long the trial's whole state can be at most: the live state's length (kept for the state
// it was measured at, and measured again where the kept one would leave the bound above the
// limit), plus the update's own bytes, plus for each new item room for the delete range of the
// entry it replaces and the headers a new client takes. Nothing else grows.
uint64_t trial_length_bound(WorkbookState& state, const std::vector<uint8_t>& update, uint64_t items) {
  const uint64_t growth = update.size() + 32 * items + 128;
  return state_length_bound(state, kMaxCollaborationBytes - std::min(growth, kMaxCollaborationBytes)) + growth;
}

// The entries of the live document's state vector once a local operation that made `new_items`
// items is in: this replica's client joins it with its first item.
uint64_t state_vector_entries_after(const WorkbookState& state, uint64_t new_items) {
  auto t = state.collab.replica().document->read();
  const ydoc::StateVector sv = t.state_vector();
  const uint64_t own = state.collab.replica().document->client_id() & ydoc::kMaxClientId;
  return sv.size() + (new_items > 0 && !sv.contains(own) ? 1 : 0);
}

// The trial worked out on the live replica; none when it needs the trial replica.
std::optional<Trial> trial_in_place(WorkbookState& state, const OpList& ops, authority::LocalOrigin origin) {
  const bool collaborative = is_collaborative(state);
  const bool cells_only = only_cell_writes(ops);
  if (collaborative && !cells_only && !only_formats(ops)) return std::nullopt;
  const bool whole_update = collaborative || has_listeners(*state.caches.listeners);
  auto local = authority::try_local_trial(state.collab.mutable_replica(), ops, origin,
                                          state.content.mutable_model().styles, whole_update);
  if (!local) return std::nullopt;
  Trial out;
  PreparedState& s = out.state;
  s.base = authority::base_after(state.collab.replica(), ops);
  s.next_sheet_serial = state.collab.replica().next_sheet_serial;
  s.sheet_order_step = std::move(local->sheet_order_step);
  s.update = std::move(local->update);
  s.delta = std::move(local->delta);
  s.grown = std::move(local->catalog);
  if (collaborative) {
    // Cells written into maps already there leave the structure as it is, and the model bound
    // from the trial is the working one with the written cells, as long as no format moves.
    // Format operations restyle cells of maps already there the same way, as long as the working
    // stylesheet is the authored one and stays so.
    if (!local->catalog_kept || (!cells_only && !local->styles_kept)) return std::nullopt;
    s.authored = state.collab.authored();
    s.state_length = trial_length_bound(state, s.update, local->new_items);
    s.length_is_bound = true;
    if (s.state_length > kMaxCollaborationBytes) return std::nullopt;  // the exact length is needed
    s.state_vector_entries = state_vector_entries_after(state, local->new_items);
  }
  return out;
}

}  // namespace

std::vector<std::optional<Cell>> cells_before(const WorkbookModel& model, const OpList& ops) {
  std::vector<std::optional<Cell>> out;
  out.reserve(ops.size());
  for (const Op& op : ops) {
    std::optional<Cell> c;
    if (const auto* set = op.as<Op::SetCell>())
      if (const Sheet* s = model.sheet(set->sheet))
        if (const Cell* found = s->cell(set->at.row, set->at.col)) c = *found;
    out.push_back(std::move(c));
  }
  return out;
}

void restore_written_cells(WorkbookModel& model, const OpList& ops, const std::vector<std::optional<Cell>>& previous,
                    size_t count) {
  for (size_t i = count; i-- > 0;) {
    const auto& set = *ops[i].as<Op::SetCell>();
    const CellPos at{set.at.row, set.at.col};
    if (previous[i]) model.sheets[set.sheet].cells.insert_or_assign(at, *previous[i]);
    else model.sheets[set.sheet].cells.erase(at);
  }
}

std::vector<CellAddress> carry_into_written(const std::vector<std::optional<Cell>>& previous, WorkbookModel& model,
                                            const OpList& ops) {
  std::vector<CellAddress> released;
  std::optional<std::vector<CellAddress>> written;  // listed once an array range needs it
  auto was_written = [&](SheetId s, CellRef at) {
    if (!written) written = written_cells(ops);
    return std::any_of(written->begin(), written->end(),
                       [&](const CellAddress& w) { return w.sheet == s && w.cell.row == at.row && w.cell.col == at.col; });
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    const auto* set = ops[i].as<Op::SetCell>();
    if (!set || set->sheet >= model.sheets.size()) continue;
    Sheet& sheet = model.sheets[set->sheet];
    const Cell* prev = previous[i] ? &*previous[i] : nullptr;
    const Cell* now = sheet.cell(set->at.row, set->at.col);
    const bool same_formula = now && prev && now->formula && prev->formula && *now->formula == *prev->formula;
    if (same_formula) {
      Cell c = *now;
      c.value = prev->value;
      sheet.set_cell(set->at.row, set->at.col, std::move(c));
      continue;
    }
    const CellPos anchor{set->at.row, set->at.col};
    // A model bound from the document holds nothing of what the dropped array spilled.
    if (const auto range = sheet.array_ranges.find(anchor); range != sheet.array_ranges.end()) {
      std::vector<CellRef> spilled;
      for (auto it = sheet.cells_in(range->second); auto item = it.next();)
        if (item->pos != CellRef{anchor.row, anchor.col} && !item->cell->formula && !item->cell->value.is_empty() &&
            !was_written(set->sheet, item->pos))
          spilled.push_back(CellRef{item->pos.row, item->pos.col});
      for (const CellRef& at : spilled) {
        Cell c = *sheet.cell(at.row, at.col);
        c.value = CellValue();
        sheet.set_cell(at.row, at.col, std::move(c));
        released.push_back(CellAddress{set->sheet, at});
      }
      sheet.array_ranges.erase(range);
      sheet.legacy_arrays.erase(anchor);
    }
    restore_declared_array(sheet, anchor);
  }
  return released;
}

void keep_empty_format_cells(WorkbookState& state, WorkbookModel& model, const OpList& ops) {
  if (!state.collab.authored()) return;
  std::optional<ydoc::ReadTxn> t;
  const authority::CatalogRead* catalog = nullptr;
  std::optional<ydoc::MapRef> sheets;
  for (const Op& op : ops) {
    const auto* set = op.as<Op::SetCell>();
    if (!set || set->sheet >= model.sheets.size() || set->sheet >= state.collab.authored()->sheet_keys.size()) continue;
    Sheet& sheet = model.sheets[set->sheet];
    if (sheet.cell(set->at.row, set->at.col)) continue;
    if (!t) {
      t.emplace(state.collab.replica().document->read());
      catalog = authority::authored_catalog_read(state.collab.mutable_replica(), *t);
      sheets = t->find_map(authority::kRootSheets);
    }
    if (!catalog || !sheets) return;
    auto v = sheets->get(*t, state.collab.authored()->sheet_keys[set->sheet]);
    auto sheet_map = v ? v->map() : std::nullopt;
    auto styles = sheet_map ? sheet_map->get(*t, authority::kStylesKey) : std::nullopt;
    auto style = styles && styles->map() ? styles->map()->get(*t, authority::cell_key(set->at.row, set->at.col)) : std::nullopt;
    if (!style || !style->is_any() || style->any().kind() != ydoc::Any::Kind::String) continue;
    const auto index = catalog->catalog.find(style->any().as_string());
    if (index && !*index) sheet.cells.insert_or_assign(CellPos{set->at.row, set->at.col}, Cell{});
  }
}

Result<Trial, EngineError> run_trial(WorkbookState& state, const OpList& ops, authority::LocalOrigin origin,
                                     std::optional<std::span<const uint8_t>> base_update) {
  if (state.incremental() && !base_update)
    if (auto t = trial_in_place(state, ops, origin)) return std::move(*t);
  const bool collaborative = is_collaborative(state);
  authority::LocalOperation step = authority::local_operation_step(ops, origin, state.content.model().styles);
  const WorkbookModel* reference = collaborative ? &state.content.model() : nullptr;
  auto outcome = base_update ? authority::bootstrap_replica(state.collab.replica(), step, *base_update, reference)
                             : authority::encode_state_for_bootstrap(state.collab.replica(), step, reference);
  if (!outcome) return Err{authority_error(std::move(outcome).error())};
  Trial out;
  PreparedState& s = out.state;
  s.update = std::move(outcome->update);
  s.state_length = outcome->state_length;
  s.state_vector_entries = outcome->state_vector_entries;
  s.base = std::move(outcome->base);
  s.next_sheet_serial = outcome->next_sheet_serial;
  s.sheet_order_step = std::move(outcome->sheet_order_step);
  if (collaborative) {
    s.authored = std::move(outcome->bound.authored);
    // A trial of another state than the live one tells nothing of the live catalogue.
    if (!base_update)
      s.catalog = std::make_shared<authority::CatalogRead>(
          authority::CatalogRead{outcome->bound.model.styles, std::move(outcome->bound.catalog),
                                   std::move(outcome->bound.catalog_left_out)});
    WorkbookModel model = std::move(outcome->bound.model);
    carry_cached_values(state.content.model().sheets, model.sheets);
    out.released = carry_arrays(state.content.model().sheets, model.sheets, written_cells(ops)).released;
    out.bound_model = std::move(model);
  }
  return out;
}

Result<void, EngineError> check_collaborative_trial(const WorkbookState& state, const PreparedState& trial) {
  if (!trial.authored || !trial.authored->same_structure(*state.collab.authored()))
    return Err{EngineError{EngineError::CollaborativeStructureChanged{}}};
  if (trial.update.size() > kMaxCollaborationBytes)
    return Err{EngineError{EngineError::CollaborationDataTooLarge{trial.update.size(), kMaxCollaborationBytes}}};
  if (trial.state_length > kMaxCollaborationBytes)
    return Err{EngineError{EngineError::CollaborationDataTooLarge{trial.state_length, kMaxCollaborationBytes}}};
  if (trial.state_vector_entries > kMaxStateVectorEntries)
    return Err{state_error(authority::Error::with(authority::ErrorKind::StateVectorTooLong, trial.state_vector_entries,
                                               kMaxStateVectorEntries))};
  return {};
}

void keep_trial_catalog(WorkbookState& state, PreparedState& trial) {
  if (!trial.catalog) return;
  authority::keep_authored_catalog(state.collab.mutable_replica(), std::move(*trial.catalog));
  trial.catalog.reset();
}

void note_state_length(WorkbookState& state, const PreparedState& trial) {
  if (!trial.length_is_bound) {
    state.collab.mutable_state_size().reset();
    return;
  }
  auto t = state.collab.replica().document->read();
  state.collab.mutable_state_size() =
      WorkbookCollaboration::StateSizeBound{t.state_vector(), t.deleted_length(), trial.state_length};
}

Result<std::optional<std::vector<uint8_t>>, EngineError> write_local_operation(WorkbookState& state, const OpList& ops,
                                                                               authority::LocalOrigin origin,
                                                                               authority::LocalRoad road,
                                                                               const Stylesheet* styles,
                                                                               const WorkbookModel* after,
                                                                               const WorkbookModel* before) {
  const bool listening = has_listeners(*state.caches.listeners);
  const std::optional<uint64_t> bound = current_state_bound(state);
  auto local = authority::apply_local_operation(state.collab.mutable_replica(), ops, origin,
                                                styles ? *styles : state.content.mutable_model().styles, road,
                                                listening || bound, after, before);
  if (!local) return Err{authority_error(std::move(local).error())};
  if (bound) grow_state_bound(state, *bound, *local ? (*local)->size() : 0);
  if (!listening) return std::optional<std::vector<uint8_t>>();
  return std::move(local).value();
}

std::optional<Result<EditOutcome, EngineError>> commit_collaborative_formats_in_place(
    WorkbookState& state, const OpList& ops, const OpList& inverse, const StyleLengths& authored, CommitSteps steps) {
  using Committed = Result<EditOutcome, EngineError>;
  WorkbookModel& model = state.content.mutable_model();
  if (ops.size() != 1) return std::nullopt;
  const CellRange& range = *format_range(ops[0]);
  const SheetId sheet = *ops[0].sheet();
  // A cell the operation gave a format past the authored ones, or a base format whose key binds
  // it to another: the format it gave and the cell's format before.
  struct Restyled {
    CellPos pos;
    uint32_t now = 0;
    std::optional<uint32_t> before;
  };
  std::vector<Restyled> restyled;
  // The catalogue key of each format the operation interned. Formats that differ only in what the
  // catalogue does not carry share one; those new to the catalogue are placed as their texts read
  // (without what it does not carry), and a cell given one it holds binds to that entry.
  std::vector<std::string> interned_keys;
  std::vector<authority::CatalogEntry> formats;
  // Of each restyled cell whose format's key the catalogue holds (a base format's always), the
  // entry binding gives it (which looks at the cell's format before), as the catalogue holds it now.
  std::vector<std::optional<std::optional<uint32_t>>> held;
  {
    auto t = state.collab.replica().document->read();
    const authority::CatalogRead* catalog = authority::authored_catalog_read(state.collab.mutable_replica(), t);
    if (!catalog) return std::nullopt;
    const authority::CellFormatCatalog* cat = &catalog->catalog;
    // A restyled cell given a base format whose key another base format shares binds to the one
    // binding picks for its key and its format before (CellFormatCatalog::index_for); so does
    // one given an interned format whose key the catalogue holds.
    for (const Op& back : inverse) {
      const auto* restore = back.as<Op::SetStyles>();
      if (!restore || restore->sheet != sheet) continue;
      const CellRange& r = restore->range;
      const uint64_t cols = uint64_t{r.end.col} - r.start.col + 1;
      for (auto it = model.sheets[sheet].cells_in(r); auto item = it.next();) {
        const std::optional<uint32_t> now = item->cell->style;
        if (!now || (*now >= cat->base_keys.size() && *now < authored.cell_xfs)) continue;
        const uint64_t k = (uint64_t{item->pos.row} - r.start.row) * cols + (item->pos.col - r.start.col);
        if (k >= restore->styles.size()) return std::nullopt;
        const uint32_t was = restore->styles[k];
        const std::optional<uint32_t> before = was == Op::SetStyles::kNone ? std::nullopt : std::optional<uint32_t>(was);
        if (*now < authored.cell_xfs) {
          if (before == now) continue;
          const auto bound = cat->index_for(cat->base_keys[*now], before);
          if (!bound) return std::nullopt;
          if (*bound == now) continue;
        }
        restyled.push_back(Restyled{CellPos{item->pos.row, item->pos.col}, *now, before});
      }
    }
    std::set<std::string> keys;
    for (size_t i = authored.cell_xfs; i < model.styles.cell_xfs.size(); ++i) {
      CapturedFormat f = styles::resolve_cell_format(model.styles, static_cast<uint32_t>(i));
      auto text = authority::canonical_cell_format_text(f);
      if (!text) return std::nullopt;
      interned_keys.push_back(text->key);
      if (!cat->find(text->key) && keys.insert(text->key).second)
        formats.push_back(authority::CatalogEntry{std::move(text->key), std::move(text->text)});
    }
    for (const Restyled& r : restyled)
      held.push_back(cat->index_for(
          r.now < authored.cell_xfs ? cat->base_keys[r.now] : interned_keys[r.now - authored.cell_xfs], r.before));
  }
  auto local = authority::try_local_format_trial(state.collab.mutable_replica(), ops, authority::LocalOrigin::User,
                                                 model, authored.cell_xfs, true);
  if (!local) return std::nullopt;
  PreparedState trial;
  trial.authored = state.collab.authored();
  trial.update = std::move(local->update);
  trial.delta = std::move(local->delta);
  trial.state_length = trial_length_bound(state, trial.update, local->new_items);
  trial.length_is_bound = true;
  if (trial.state_length > kMaxCollaborationBytes) return std::nullopt;  // the exact length is needed
  trial.state_vector_entries = state_vector_entries_after(state, local->new_items);
  if (auto ok = check_collaborative_trial(state, trial); !ok) return Committed{Err{std::move(ok).error()}};

  // The range's cells hold the operation's formats past the authored ones, where they were
  // interned; the catalogue places the new ones among those it holds, moving some of those.
  // A cell given an entry the catalogue held follows that entry where the growth moves it.
  StyleTail interned = model.styles.take_tail(authored);
  auto growth = authority::grow_kept_catalog(state.collab.mutable_replica(), model.styles, std::move(formats));
  if (!growth) {
    model.styles.append_tail(std::move(interned));
    return std::nullopt;
  }
  // The moves come in the order of the indexes before.
  const std::vector<std::pair<uint32_t, uint32_t>>& moves = growth->moved;
  std::vector<std::optional<uint32_t>> placed;
  placed.reserve(restyled.size());
  for (size_t c = 0; c < restyled.size(); ++c) {
    if (held[c]) {
      std::optional<uint32_t> at = *held[c];
      if (at)
        if (auto m = std::lower_bound(moves.begin(), moves.end(), std::pair(*at, uint32_t{0}));
            m != moves.end() && m->first == *at)
          at = m->second;
      placed.push_back(at);
      continue;
    }
    const std::string& key = interned_keys[restyled[c].now - authored.cell_xfs];
    auto at = std::lower_bound(growth->added.begin(), growth->added.end(), key,
                               [](const auto& e, const std::string& k) { return e.first < k; });
    placed.push_back(at->second);
  }
  // The range's cells may hold a format that moves: the index lists them before the move, which
  // leaves it current, so that it goes on with the model.
  const auto in_range = cells_written(model, ops);
  note_format_cells(state, in_range ? format_cells_mark(state, authored.cell_xfs) : std::nullopt,
                    in_range ? *in_range : std::vector<CellAddress>{});
  const std::vector<MovedCell> moved = move_format_cells(state, growth->moved);
  const std::optional<uint64_t> mark = format_cells_mark(state);
  Sheet& target = model.sheets[sheet];
  for (size_t c = 0; c < restyled.size(); ++c) target.cells.find(restyled[c].pos)->second.style = placed[c];

  if (auto applied = authority::apply_tracked_local_update(state.collab.mutable_replica(),
                                                           trial.delta.empty() ? trial.update : trial.delta);
      !applied) {
    for (const Restyled& r : restyled) target.cells.find(r.pos)->second.style = r.now;
    unmove_format_cells(state, moved);
    authority::undo_kept_growth(state.collab.mutable_replica(), model.styles, std::move(*growth));
    model.styles.append_tail(std::move(interned));
    return Committed{Err{authority_error(std::move(applied).error())}};
  }
  // The range's cells without a style lose their entries in the document: one that held nothing
  // but a pointer to the empty format no longer binds.
  std::vector<CellPos> blanks;
  for (auto it = target.cells_in(range); auto item = it.next();)
    if (item->cell->is_blank()) blanks.push_back(CellPos{item->pos.row, item->pos.col});
  for (const CellPos& pos : blanks) target.cells.erase(pos);
  note_state_length(state, trial);
  authority::keep_catalog_growth(state.collab.mutable_replica(), model.styles);
  auto write = [&]() -> Result<CommitWrite, EngineError> {
    CommitWrite out;
    if (!(trial.update.size() == 2 && trial.update[0] == 0 && trial.update[1] == 0))
      out.update = std::move(trial.update);
    return out;
  };
  const FunctionRef<void()> road_record = steps.record;
  auto record = [&] {
    const auto written = cells_written(model, ops);
    note_format_cells(state, written ? mark : std::nullopt, written ? *written : std::vector<CellAddress>{});
    if (road_record) road_record();
  };
  steps.ops = &ops;
  // Formats placed again move cells of other ranges to new indexes.
  steps.view = growth->moved.empty() ? ViewStep::Follow : ViewStep::Drop;
  steps.sources = SourceStep::Follow;
  steps.write = write;
  steps.record = record;
  return Committed{commit(state, steps)};
}

Result<PreparedChange, EngineError> prepare_change(WorkbookState& state, OpList ops, ScratchEdit scratch,
                                                   authority::LocalOrigin origin, bool untracked,
                                                   std::optional<std::span<const uint8_t>> base_update) {
  Trial trial = QX_TRY(run_trial(state, ops, origin, base_update));
  PreparedChange out;
  out.untracked = untracked;
  if (is_collaborative(state)) {
    QX_CHECK(check_collaborative_trial(state, trial.state));
    if (trial.bound_model) {
      out.model = std::move(*trial.bound_model);
      out.released = std::move(trial.released);
    } else {
      out.model = std::move(scratch.model);
      out.released = carry_into_written(cells_before(state.content.model(), ops), out.model, ops);
      keep_empty_format_cells(state, out.model, ops);
      out.in_place = true;
    }
  } else {
    out.model = std::move(scratch.model);
    out.in_place = true;
  }
  out.ops = std::move(ops);
  out.inverse = std::move(scratch.inverse);
  out.state = std::move(trial.state);
  return out;
}

Result<PreparedChange, EngineError> prepare_applied_change(WorkbookState& state, OpList ops, OpList inverse,
                                                           authority::LocalOrigin origin) {
  Trial trial = QX_TRY(run_trial(state, ops, origin));
  PreparedChange out;
  if (is_collaborative(state)) QX_CHECK(check_collaborative_trial(state, trial.state));
  if (trial.bound_model) {
    out.model = std::move(*trial.bound_model);
    out.released = std::move(trial.released);
  } else {
    out.in_place = true;
    out.apply_ops = true;
  }
  out.ops = std::move(ops);
  out.inverse = std::move(inverse);
  out.state = std::move(trial.state);
  return out;
}

namespace {

// A local change made straight into the replica: its inverse goes on the history beside what the
// road records, and the source records are kept beside it.
Result<EditOutcome, EngineError> commit_recorded(WorkbookState& state, const OpList& ops, OpList&& inverse,
                                                 FunctionRef<Result<CommitWrite, EngineError>()> write,
                                                 CommitSteps steps) {
  const FunctionRef<void()> road_record = steps.record;
  auto record = [&] {
    state.history.record(std::move(inverse));
    if (road_record) road_record();
  };
  steps.ops = &ops;
  steps.sources = SourceStep::Recorded;
  steps.write = write;
  steps.record = record;
  return commit(state, steps);
}

}  // namespace

Result<EditOutcome, EngineError> commit_local_change(WorkbookState& state, OpList ops, ScratchEdit scratch,
                                                     CommitSteps steps, AlongsideWrite alongside) {
  auto write = [&]() -> Result<CommitWrite, EngineError> {
    CommitWrite out;
    std::optional<Result<std::optional<std::vector<uint8_t>>, EngineError>> written;
    auto document = [&] {
      written = write_local_operation(state, ops, authority::LocalOrigin::User, authority::LocalRoad::Incremental,
                                      &scratch.model.styles, &scratch.model, &state.content.model());
    };
    if (alongside) alongside(scratch.model, document);
    else document();
    out.update = QX_TRY(std::move(*written));
    out.model = std::move(scratch.model);
    return out;
  };
  return commit_recorded(state, ops, std::move(scratch.inverse), write, steps);
}

Result<EditOutcome, EngineError> commit_local_change_in_place(WorkbookState& state, const OpList& ops,
                                                              OpList&& inverse, const OpList* written,
                                                              CommitSteps steps) {
  // Operations that give their effect need no model to read it from.
  auto write = [&]() -> Result<CommitWrite, EngineError> {
    CommitWrite out;
    out.update = QX_TRY(write_local_operation(state, written ? *written : ops, authority::LocalOrigin::User,
                                              authority::LocalRoad::Incremental, &state.content.model().styles,
                                              written ? nullptr : &state.content.model()));
    return out;
  };
  return commit_recorded(state, ops, std::move(inverse), write, steps);
}

namespace {

// An undo step cuts the stylesheet back to its lengths before the step, and the redo of a format
// step puts its formats back at the lengths its undo left. Formats a change outside the history
// added since sit past those lengths, in cells no step restores: an undo keeps them, and the redo
// steps, whose formats would take their places, are dropped as a new change drops them.
void keep_formats_added_outside_history(WorkbookState& state) {
  // A tail's cut alone, or a cut that puts formats back.
  auto cuts = [](const Op& op, bool puts_back) {
    const auto* tail = op.as<Op::SetStyleTail>();
    return tail && tail->tail.empty() != puts_back;
  };
  OpHistory& history = state.history.mutable_ops();
  for (OpList& entry : history.undo) std::erase_if(entry, [&](const Op& op) { return cuts(op, false); });
  if (std::none_of(history.redo.begin(), history.redo.end(), [&](const OpList& entry) {
        return std::any_of(entry.begin(), entry.end(), [&](const Op& op) { return cuts(op, true); });
      }))
    return;
  state.history.clear_redo();
  state.collab.mutable_replica().sheet_order.redo.clear();
}

}  // namespace

Result<EditOutcome, EngineError> commit_change(WorkbookState& state, PreparedChange change, CommitSteps steps) {
  const bool collaborative = is_collaborative(state);
  const bool local_history = !collaborative && !change.untracked;
  const StyleLengths styles_before = state.content.model().styles.lengths();
  std::optional<std::vector<CellAddress>> written;
  std::optional<uint64_t> mark;
  FormatCells format_cells;
  auto write_document = [&]() -> Result<CommitWrite, EngineError> {
    const std::vector<uint8_t>& update = change.state.update;
    // The live document already holds the rest of the update's delete set.
    const std::vector<uint8_t>& applied_update = change.state.delta.empty() ? update : change.state.delta;
    // A collaborative trial's length is of a document rebuilt from the live state, no bound on it.
    const std::optional<uint64_t> bound_before =
        collaborative && change.state.length_is_bound ? std::nullopt : current_state_bound(state);
    const bool grows = change.state.grown && authority::trial_growth_holds(state.collab.replica(), *change.state.grown);
    if (collaborative && !change.untracked) {
      if (auto applied = authority::apply_tracked_local_update(state.collab.mutable_replica(), applied_update);
          !applied)
        return Err{authority_error(std::move(applied).error())};
    } else {
      auto decoded = authority::decode_update_checked(applied_update, authority::own_update_limits(applied_update));
      if (!decoded) return Err{update_error(std::move(decoded).error())};
      auto t = state.collab.replica().document->write(ydoc::Origin::text(authority::kOriginUntracked));
      if (auto applied = t.apply(std::move(decoded).value()); !applied)
        return Err{update_error(std::move(applied).error())};
    }
    if (collaborative && !bound_before) {
      note_state_length(state, change.state);
    } else if (bound_before) {
      // The state grows by at most what the document took in.
      grow_state_bound(state, *bound_before, std::max(change.state.delta.size(), update.size()));
    }
    state.collab.mutable_replica().base = std::move(change.state.base);
    state.collab.mutable_replica().next_sheet_serial = change.state.next_sheet_serial;
    if (collaborative && !change.in_place) keep_trial_catalog(state, change.state);
    if (grows) authority::keep_trial_growth(state.collab.mutable_replica(), *change.state.grown);
    if (local_history && change.state.sheet_order_step)
      authority::record_sheet_order_step(state.collab.mutable_replica().sheet_order,
                                         authority::SheetOrderRecord{authority::SheetOrderStepKind::NewChange,
                                                                     std::move(*change.state.sheet_order_step)});
    CommitWrite out;
    if (!update.empty() && !(update.size() == 2 && update[0] == 0 && update[1] == 0))
      out.update = std::move(change.state.update);
    // The working model with the operations applied: the cells holding added formats go on with it.
    if (collaborative && change.in_place && (mark = format_cells_mark(state)))
      written = cells_written(change.apply_ops ? state.content.model() : change.model, change.ops);
    if (change.in_place) format_cells = std::move(state.collab.mutable_format_cells());
    if (!change.apply_ops) out.model = std::move(change.model);
    out.bound = collaborative && !change.in_place;
    return out;
  };
  // A collaborative change's cells written into the working model, as a model bound after it
  // holds them; put back exactly (a cell holding nothing is a cell) if the document refuses it.
  auto write_cells = [&]() -> Result<CommitWrite, EngineError> {
    WorkbookModel& model = state.content.mutable_model();
    const std::vector<std::optional<Cell>> previous = cells_before(model, change.ops);
    for (size_t i = 0; i < change.ops.size(); ++i) {
      assert(change.ops[i].kind() == Op::Kind::SetCell);
      if (auto applied = apply::apply_op(model, change.ops[i]); !applied) {
        restore_written_cells(model, change.ops, previous, i);
        return Err{EngineError{EngineError::Operation{applied.error()}}};
      }
    }
    // It reads the document before the update.
    keep_empty_format_cells(state, model, change.ops);
    auto written_into = write_document();
    if (!written_into) {
      restore_written_cells(model, change.ops, previous, change.ops.size());
      return written_into;
    }
    std::vector<CellAddress> released = carry_into_written(previous, model, change.ops);
    if (change.released_into) *change.released_into = std::move(released);
    return written_into;
  };
  auto write = [&]() -> Result<CommitWrite, EngineError> {
    if (collaborative && change.apply_ops) return write_cells();
    std::optional<OpList> undo_ops;  // puts the working model back if the document refuses the update
    if (change.apply_ops) {
      auto applied = apply::apply_batch(state.content.mutable_model(), change.ops);
      if (!applied) return Err{EngineError{EngineError::Operation{applied.error()}}};
      undo_ops = std::move(applied).value();
    }
    auto written_into = write_document();
    if (!written_into && undo_ops) {
      [[maybe_unused]] auto back = apply::apply_batch(state.content.mutable_model(), *undo_ops);
      assert(back.ok());
    }
    return written_into;
  };
  const FunctionRef<void()> road_record = steps.record;
  auto record = [&] {
    if (local_history) state.history.record(std::move(change.inverse));
    else if (!collaborative && !(state.content.model().styles.lengths() == styles_before))
      keep_formats_added_outside_history(state);
    if (change.in_place) {
      state.collab.mutable_format_cells() = std::move(format_cells);
      note_format_cells(state, written ? mark : std::nullopt, written ? *written : std::vector<CellAddress>{});
    }
    if (road_record) road_record();
  };
  steps.ops = &change.ops;
  steps.sources = local_history ? SourceStep::Recorded : SourceStep::Follow;
  steps.write = write;
  steps.record = record;
  return commit(state, steps);
}

}  // namespace qx::workbook

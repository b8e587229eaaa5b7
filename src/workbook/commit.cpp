/*
 * Runs a change's callbacks in one fixed sequence and moves the caches, source records and history
 * along with them. What the later steps compare against (sheet names, origins, the active sheet's
 * name, the touched view cells) is gathered before the write, since the write may already change
 * the model in place. A refused write returns before a model is installed or `record` runs; a
 * failed recalculation returns after both, with no version counted and no listener told.
 */
#include "workbook/commit.h"

#include <algorithm>
#include <string>
#include <utility>

#include "workbook/change.h"
#include "workbook/edit.h"
#include "workbook/format_cells.h"
#include "workbook/sheets.h"
#include "workbook/state.h"
#include "workbook/view_cache.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "recalc/engine.h"
#include "ydoc/doc.h"

namespace qx::workbook {

namespace {

std::optional<std::string> active_sheet_name(const WorkbookState& state) {
  if (const Sheet* s = state.content.model().sheet(state.content.active_sheet())) return s->name;
  return std::nullopt;
}

// The sheet is found by name because its index may have shifted: with C active at 2, removing
// sheet 0 finds it at 1. If C itself was removed or renamed, the index is only clamped, 2 becoming
// 1 among two sheets. The count is at least 1, so an empty model gives 0 instead of wrapping.
void reselect_active_sheet(WorkbookState& state, const std::optional<std::string>& name) {
  const uint32_t was = state.content.active_sheet();
  std::optional<uint32_t> found;
  if (name) found = sheet_index_by_name(state.content.model().sheets, *name);
  const uint32_t count = static_cast<uint32_t>(std::max<size_t>(state.content.model().sheets.size(), 1));
  state.content.set_active_sheet(found ? *found : std::min(state.content.active_sheet(), count - 1));
  if (state.content.active_sheet() != was) invalidate_view_cache(state);
}

// A peer may remove a sheet map's nested maps, write them anew or write a new sheet map under
// a key, which leaves the structure as it was: the authored state takes the document's maps as
// they now are. Only the sheet maps whose own entries changed are read again.
void follow_sheet_maps(WorkbookState& state) {
  auto& authored = state.collab.mutable_authored();
  if (!authored) return;
  const std::shared_ptr<ydoc::Doc>& doc = state.collab.replica().document;
  auto t = doc->read();
  const std::optional<ydoc::MapRef> sheets = t.find_map(authority::kRootSheets);
  if (!sheets) return;
  auto& seen = state.collab.sheet_maps_seen();
  // Compared by ownership, so a new document at a freed address is not taken for the one seen.
  const bool same_doc = !seen.doc.expired() && !seen.doc.owner_before(doc) && !doc.owner_before(seen.doc);
  if (same_doc && seen.root == sheets->revision(t) && seen.sheets.size() == authored->sheet_branches.size()) {
    // `seen.sheets` holds revisions only, in the iteration order of `sheet_branches`, so the two
    // are walked in step.
    auto at = seen.sheets.begin();
    bool held = true;
    for (auto& [key, ids] : authored->sheet_branches) {
      const auto v = sheets->get(t, key);
      const std::optional<ydoc::MapRef> sheet = v ? v->map() : std::nullopt;
      if (!sheet) {
        held = false;
        break;
      }
      if (const uint64_t r = sheet->revision(t); r != *at) {
        ids = authority::sheet_branch_ids(t, *sheet);
        *at = r;
      }
      ++at;
    }
    if (held) return;
  }
  authored->sheet_branches.clear();
  seen.sheets.clear();
  for (std::string& key : sheets->keys(t)) {
    const auto v = sheets->get(t, key);
    if (const std::optional<ydoc::MapRef> sheet = v ? v->map() : std::nullopt)
      authored->sheet_branches.emplace(std::move(key), authority::sheet_branch_ids(t, *sheet));
  }
  // Walks the authored map, not the document's keys, to give the order the comparison above relies
  // on.
  for (const auto& [key, ids] : authored->sheet_branches) seen.sheets.push_back(sheets->get(t, key)->map()->revision(t));
  seen.doc = doc;
  seen.root = sheets->revision(t);
}

}  // namespace

Result<EditOutcome, EngineError> commit(WorkbookState& state, const CommitSteps& s) {
  const bool follow_view = s.ops && s.view == ViewStep::Follow;
  const bool follow_sources = s.ops && s.sources != SourceStep::None;
  std::vector<std::string> names;
  if (follow_sources) names = sheet_names(state.content.model());
  WorkbookHistory::Origins before;
  if (follow_sources && s.sources == SourceStep::Recorded) before = state.history.origins_snapshot(state.content.sheet_origins());
  std::optional<std::string> active;
  if (s.reselect_active) active = active_sheet_name(state);
  TouchedCells touched;
  if (follow_view) touched = refresh_view_cells(state, *s.ops);

  CommitWrite written = QX_TRY(s.write());

  if (written.model) {
    replace_model(state, std::move(*written.model));
    if (written.bound) index_bound_model(state);
  } else {
    // Changed in place: unlike in replace_model, the format-cell record is not marked out of date
    // here.
    state.calc.count_model_change();
    state.caches.render.clear();
  }
  if (follow_view) refresh_view_for_ops(state, *s.ops, touched);
  else invalidate_view_cache(state);
  if (s.record) s.record();
  follow_sheet_maps(state);
  if (follow_sources) {
    refresh_caches_for_ops(state, std::move(names), *s.ops);
    if (before) {
      const SheetOriginState& now = state.content.sheet_origins();
      // Equal origins share one snapshot for both sides of the pair instead of a second copy.
      WorkbookHistory::Origins after = *before == now ? before : std::make_shared<const SheetOriginState>(now);
      state.history.record_sheet_origins(std::move(before), std::move(after));
    }
  }
  state.calc.mark_recalculated();
  if (s.reselect_active) reselect_active_sheet(state, active);

  RecalcReport report = QX_TRY(s.recalculate());
  refresh_view_for_recalc(state, report.changed);
  // Spills are put into the newest entry on that side, so the write or `record` must have pushed
  // the change's entry by now.
  if (s.spills_into) keep_spills_in_history(state, report.spills, *s.spills_into);
  static const std::vector<CellAddress> kNone;
  EditOutcome out = s.outcome
                        ? s.outcome(report)
                        : build_mutation(state.calc.mutable_last_calculation(), report, s.written ? *s.written : kNone);
  // A change that does not count a version still reaches the listeners when it has update bytes.
  if (s.count_version) notify_change(state, std::move(written.update), s.kind);
  else if (written.update) notify_listeners(*state.caches.listeners, ChangeEvent{std::move(*written.update), s.kind});
  return out;
}

}  // namespace qx::workbook

/*
 * Keeps what is derived from the workbook's model in step with it, and turns collaboration
 * failures into engine errors. A commit installs a new model through replace_model, moves the
 * per-sheet source records with refresh_caches_for_ops, and ends in notify_change, which counts
 * the version. Rendered results are cleared both when a model is installed and when a version is
 * counted.
 */
#include "workbook/change.h"

#include <algorithm>

#include "authority/bootstrap_replica.h"
#include "workbook/state.h"
#include "ops/remap/shift.h"
#include "package/source_queries.h"

namespace qx::workbook {

void notify_change(WorkbookState& state, std::optional<std::vector<uint8_t>> update, uint8_t kind) {
  // Counted before the listeners run, so that they find the new version. Without update bytes, the
  // count and the cleared renders are all that happens.
  state.version.count();
  state.caches.render.clear();
  if (update) notify_listeners(*state.caches.listeners, ChangeEvent{std::move(*update), kind});
}

void replace_model(WorkbookState& state, WorkbookModel model) {
  state.content.model_ = std::move(model);
  state.calc.count_model_change();
  state.caches.render.clear();
  state.collab.mutable_format_cells().current = false;
}

EngineError authority_error(authority::AuthorityError e) {
  using A = authority::AuthorityError;
  return std::visit(
      [](auto& k) -> EngineError {
        using T = std::decay_t<decltype(k)>;
        // The last branch takes each alternative not named before it and moves its `error`, so a
        // new alternative without that member does not compile.
        if constexpr (std::is_same_v<T, A::ClientIdConflict>) return {EngineError::ClientIdConflict{k.client_id}};
        else if constexpr (std::is_same_v<T, A::InvalidStateVector>)
          return {EngineError::InvalidStateVector{std::move(k.error)}};
        else if constexpr (std::is_same_v<T, A::InvalidUpdate>) return update_error(std::move(k.error));
        else return state_error(std::move(k.error));
      },
      e.v);
}

EngineError state_error(authority::Error e) { return EngineError{EngineError::CollaborativeState{std::move(e), nullptr}}; }
EngineError update_error(authority::Error e) { return EngineError{EngineError::InvalidUpdate{std::move(e)}}; }

std::vector<std::string> sheet_names(const WorkbookModel& model) {
  std::vector<std::string> names;
  names.reserve(model.sheets.size());
  for (const Sheet& s : model.sheets) names.push_back(s.name);
  return names;
}

void refresh_caches_for_ops(WorkbookState& state, std::vector<std::string> names, const OpList& ops) {
  // An operation's sheet index counts the sheets as the operations before it left them, so `names`
  // is replayed along. With sheets A and B, inserting X at 0 gives X, A, B, and a row insert on
  // sheet 2 then looks up B.
  for (const Op& op : ops) {
    if (auto edit = remap::structural_edit(op)) {
      const SheetId s = *op.sheet();
      const bool rows = edit->kind == StructuralEdit::Kind::InsertRows || edit->kind == StructuralEdit::Kind::DeleteRows;
      // With no name to look the sheet up by, the anchored parts are taken as moved.
      if (s >= names.size()) {
        state.content.mark_anchored_parts_moved();
      } else {
        const auto& graph = state.content.source().part_graph;
        auto found = rows ? package::find_pivot_at_or_after_row(graph, names[s], edit->at)
                          : package::find_pivot_at_or_after_column(graph, names[s], edit->at);
        if (found) state.content.mark_anchored_parts_moved();
      }
    }
    if (const auto* insert = op.as<Op::InsertSheet>()) {
      // An index past the end appends: 9 among two names becomes 2.
      names.insert(names.begin() + static_cast<long>(std::min<uint64_t>(insert->index, names.size())), insert->name);
    } else if (const auto* restore = op.as<Op::RestoreSheet>(); restore && restore->sheet) {
      names.insert(names.begin() + static_cast<long>(std::min<uint64_t>(restore->index, names.size())),
                   restore->sheet->name);
    } else if (const auto* remove = op.as<Op::RemoveSheet>()) {
      if (remove->index < names.size()) names.erase(names.begin() + static_cast<long>(remove->index));
    } else if (const auto* rename = op.as<Op::RenameSheet>()) {
      if (rename->sheet < names.size()) names[rename->sheet] = rename->name;
    } else if (const auto* restore = op.as<Op::RestoreSheetName>()) {
      if (restore->sheet < names.size()) names[restore->sheet] = restore->name;
    }
  }
  SheetOriginState& origins = state.content.mutable_sheet_origins();
  // Replayed in order as well, for the same reason; renames are absent because the origins go by
  // position.
  for (const Op& op : ops) {
    if (const auto* insert = op.as<Op::InsertSheet>()) origins.insert_sheet(insert->index);
    else if (const auto* restore = op.as<Op::RestoreSheet>()) origins.insert_sheet(restore->index);
    else if (const auto* remove = op.as<Op::RemoveSheet>()) origins.remove_sheet(remove->index);
    else if (auto edit = remap::structural_edit(op)) origins.apply_structural_edit(*op.sheet(), *edit);
  }
}

}  // namespace qx::workbook

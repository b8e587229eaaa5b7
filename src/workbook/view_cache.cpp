#include "workbook/view_cache.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "workbook/change.h"
#include "workbook/state.h"
#include "ops/op.h"

namespace qx::workbook {

namespace {

uint64_t key_of(uint32_t row, uint32_t col) { return uint64_t{row} << 32 | col; }

bool on_edge(const CellRange& r, uint32_t row, uint32_t col) {
  return r.contains(row, col) &&
         (row == r.start.row || row == r.end.row || col == r.start.col || col == r.end.col);
}

void widen(std::optional<CellRange>& used, uint32_t row, uint32_t col) {
  if (!used) {
    used = CellRange::single(CellRef{row, col});
    return;
  }
  used->start.row = std::min(used->start.row, row);
  used->start.col = std::min(used->start.col, col);
  used->end.row = std::max(used->end.row, row);
  used->end.col = std::max(used->end.col, col);
}

// The view of the active sheet, already checked to be the state's, taking in cells one by one.
class ViewUpdate {
 public:
  ViewUpdate(const WorkbookState& state, ViewCache& view)
      : styles_(state.content.model().styles), view_(view), sheet_(state.content.model().sheets[view.active_sheet]) {}

  // False where the view no longer holds: a cell stored now with that style, which may not have
  // been there before.
  bool added(uint32_t row, uint32_t col, std::optional<uint32_t> style) {
    if (moves_rows(row, col, style)) return false;
    if (!view_.used_range || !view_.used_range->contains(row, col)) {
      widen(view_.used_range, row, col);
      widened_ = true;
    }
    return true;
  }
  // A cell no longer stored, which had that style if it was.
  bool removed(uint32_t row, uint32_t col, std::optional<uint32_t> style) const {
    const auto& used = view_.used_range;
    if (!used || !used->contains(row, col)) return true;
    return !on_edge(*used, row, col) && !moves_rows(row, col, style);
  }

  void finish() {
    if (widened_) view_.extent = grid_extent(view_.used_range, sheet_.freeze_pane, view_.geometry);
  }

 private:
  bool moves_rows(uint32_t row, uint32_t col, std::optional<uint32_t> style) const {
    return render::cell_drives_row_height(sheet_, styles_, CellRef{row, col}, style);
  }

  const Stylesheet& styles_;
  ViewCache& view_;
  const Sheet& sheet_;
  bool widened_ = false;
};

void keep_view(ViewCacheSlot& slot, std::unique_ptr<ViewCache> view) {
  slot.view = std::move(view);
  slot.held.store(slot.view != nullptr, std::memory_order_release);
}

// The view, when one is cached for the active sheet as it stands; any other is dropped. The
// slot's mutex is held.
ViewCache* current_view(WorkbookState& state) {
  ViewCache* view = state.caches.view.view.get();
  if (view && (view->active_sheet != state.content.active_sheet() ||
               view->active_sheet >= state.content.model().sheets.size())) {
    keep_view(state.caches.view, nullptr);
    return nullptr;
  }
  return view;
}

bool view_held(const WorkbookState& state) { return state.caches.view.held.load(std::memory_order_acquire); }

}  // namespace

GridExtent grid_extent(const std::optional<CellRange>& used, const std::optional<FreezePane>& pane,
                       const render::SheetGeometry& g) {
  uint64_t rows = 50, cols = 26;
  if (used) {  // counted from the first row and column, two more than the used range reaches
    rows = std::min<uint64_t>(uint64_t{used->end.row} + 3, kMaxRows);
    cols = std::min<uint64_t>(uint64_t{used->end.col} + 3, kMaxCols);
  }
  GridExtent out;
  if (pane) {
    const uint64_t a = pane->frozen_rows, b = pane->frozen_cols, c = pane->top_left.row, d = pane->top_left.col;
    rows = std::min<uint64_t>(std::max({rows, a + 1, c + 2}), kMaxRows);
    cols = std::min<uint64_t>(std::max({cols, b + 1, d + 2}), kMaxCols);
    out.frozen_rows = pane->frozen_rows;
    out.frozen_columns = pane->frozen_cols;
    out.scroll_x = std::max(g.column_edge(d) - g.column_edge(b), 0.0f);
    out.scroll_y = std::max(g.row_edge(c) - g.row_edge(a), 0.0f);
  }
  out.grid_width = g.column_edge(cols);
  out.grid_height = g.row_edge(rows);
  return out;
}

ViewCache build_view_cache(const WorkbookState& state) {
  const Sheet& sheet = state.content.model().sheets[state.content.active_sheet()];
  ViewCache v;
  v.sheet_ids = sheet_ids(state);
  v.sheet_names = sheet_names(state.content.model());
  v.active_sheet = state.content.active_sheet();
  v.geometry = render::sheet_geometry(sheet, state.content.model().styles);
  v.used_range = sheet.used_range();
  v.extent = grid_extent(v.used_range, sheet.freeze_pane, v.geometry);
  return v;
}

Result<ViewSummary, EngineError> ensure_view_cache(WorkbookState& state) {
  std::lock_guard lock(state.caches.view.mutex);
  const ViewCache* view = current_view(state);
  if (!view) {
    if (state.content.active_sheet() >= state.content.model().sheets.size())
      return Err{EngineError{EngineError::SheetOutOfRange{state.content.active_sheet()}}};
    keep_view(state.caches.view, std::make_unique<ViewCache>(build_view_cache(state)));
    view = state.caches.view.view.get();
  }
  return ViewSummary{view->sheet_ids, view->sheet_names, view->active_sheet, view->extent};
}

void invalidate_view_cache(WorkbookState& state) {
  if (!view_held(state)) return;
  std::lock_guard lock(state.caches.view.mutex);
  keep_view(state.caches.view, nullptr);
}

TouchedCells refresh_view_cells(WorkbookState& state, const std::vector<Op>& ops) {
  TouchedCells out;
  if (!view_held(state)) return out;
  {
    std::lock_guard lock(state.caches.view.mutex);
    out.viewed = current_view(state) != nullptr;
  }
  if (!out.viewed) return out;
  const Sheet& sheet = state.content.model().sheets[state.content.active_sheet()];
  for (const Op& op : ops)
    if (const auto* set = op.as<Op::SetCell>(); set && set->sheet == state.content.active_sheet())
      if (const Cell* c = sheet.cell(set->at.row, set->at.col))
        out.styles.emplace(key_of(set->at.row, set->at.col), c->style);
  return out;
}

void refresh_view_for_ops(WorkbookState& state, const std::vector<Op>& ops, const TouchedCells& touched) {
  if (!view_held(state)) return;
  std::lock_guard lock(state.caches.view.mutex);
  ViewCache* view = current_view(state);
  if (!view) return;
  // A view cached since the cells were collected describes the model before the change.
  if (!touched.viewed) {
    keep_view(state.caches.view, nullptr);
    return;
  }
  const SheetId active = view->active_sheet;
  ViewUpdate update(state, *view);
  auto keeps = [&](const Op& op) {
    switch (op.kind()) {
      case Op::Kind::SetCell: {
        const auto& set = *op.as<Op::SetCell>();
        if (set.sheet != active) return true;
        // Judged by the cell as the whole change left it, so that several writes of one cell agree.
        const uint32_t row = set.at.row, col = set.at.col;
        const Cell* now = state.content.model().sheets[active].cell(row, col);
        const auto before = touched.styles.find(key_of(row, col));
        if (before == touched.styles.end()) return !now || update.added(row, col, now->style);
        if (!now) return update.removed(row, col, before->second);
        return before->second == now->style;
      }
      case Op::Kind::SetChartFrames:
      case Op::Kind::MoveChartFrame:
      case Op::Kind::SetDefinedNames:
      case Op::Kind::SetTables: return true;
      default: {
        // Sheets inserted, removed or renamed; the stylesheet's tail cut back; the active sheet's
        // structure, sizes or formats.
        const std::optional<SheetId> sheet = op.sheet();
        return sheet && *sheet != active && op.kind() != Op::Kind::RenameSheet &&
               op.kind() != Op::Kind::RestoreSheetName;
      }
    }
  };
  for (const Op& op : ops)
    if (!keeps(op)) {
      keep_view(state.caches.view, nullptr);
      return;
    }
  update.finish();
}

void refresh_view_for_recalc(WorkbookState& state, const std::vector<CellAddress>& changed) {
  if (changed.empty() || !view_held(state)) return;
  std::lock_guard lock(state.caches.view.mutex);
  ViewCache* view = current_view(state);
  if (!view) return;
  const Sheet& sheet = state.content.model().sheets[view->active_sheet];
  ViewUpdate update(state, *view);
  for (const CellAddress& a : changed) {
    if (a.sheet != view->active_sheet) continue;
    const Cell* now = sheet.cell(a.cell.row, a.cell.col);
    // A formula cell was there before and keeps its style; only spilled values come and go.
    if (now && now->formula) continue;
    // A spilled value comes in place of no cell or of a blank one, which keeps its style; one
    // that goes leaves no cell only where it had no style.
    const bool kept = now ? update.added(a.cell.row, a.cell.col, now->style)
                          : update.removed(a.cell.row, a.cell.col, std::nullopt);
    if (!kept) {
      keep_view(state.caches.view, nullptr);
      return;
    }
  }
  update.finish();
}

}  // namespace qx::workbook

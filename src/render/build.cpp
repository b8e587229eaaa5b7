/*
 * Turns a sheet and a viewport into a flat list of paint items, where later items cover earlier
 * ones. The two view axes come first, as bands (one displayed row or column each) grouped into
 * runs, then the stored cells they show are gathered once into the shared context. Each layer then
 * reads that context and appends to the same item vector, so the order of the calls is the paint
 * order. Fills, gridlines and borders have to agree on which style a cell takes and which merge
 * covers it, so a change to one usually needs the same change in the others.
 */
#include "render/build.h"

#include <algorithm>

#include "model/resolve.h"
#include "render/build_context.h"

namespace qx::render {

namespace {

std::optional<uint32_t> column_style_xf(const Sheet& sheet, uint32_t col) {
  // Searched from the back, so the later of two overlapping entries wins: with columns 0-5 on xf 3
  // followed by column 2 on xf 7, column 2 gets 7.
  for (auto it = sheet.column_styles.rbegin(); it != sheet.column_styles.rend(); ++it)
    if (it->first <= col && col <= it->last) return it->xf;
  return std::nullopt;
}

// The stored cells of the displayed rows and columns, merged-over cells left out.
std::vector<VisibleCell> visible_cells(const BuildContext& c) {
  std::vector<VisibleCell> out;
  const auto& rb = c.rows.bands;
  const auto& cb = c.columns.bands;
  for (const auto& [rf, re] : c.rows.runs)
    for (size_t i = rf; i < re; ++i) {
      const uint32_t row = rb[i].index;
      for (const auto& [cf, ce] : c.columns.runs) {
        // Runs are half-open ranges of band positions, hence `ce - 1`. One ordered lookup per row
        // and run, then a walk to the run's last column, costs by stored cells and not by columns.
        const uint32_t first = cb[cf].index, last = cb[ce - 1].index;
        for (auto it = c.sheet.cells.lower_bound({row, first}); it != c.sheet.cells.end() && it->first.row == row &&
                                                                it->first.col <= last;
             ++it)
          out.push_back({it->first, &it->second});
      }
    }
  // Erasing duplicates only compares neighbours, so the sort must come first. A position met
  // through two runs would otherwise be painted twice.
  std::sort(out.begin(), out.end(), [](const VisibleCell& a, const VisibleCell& b) { return a.pos < b.pos; });
  out.erase(std::unique(out.begin(), out.end(), [](const VisibleCell& a, const VisibleCell& b) { return a.pos == b.pos; }),
            out.end());
  // Only the top-left cell speaks for a merge: of a merge over rows 1-2 and columns 1-2, (1,1)
  // stays and the other three go, even if they hold values.
  std::erase_if(out, [&](const VisibleCell& v) {
    auto m = merge_at(c.merges, c.sheet.merges, v.pos.row, v.pos.col);
    return m && !(m->start.row == v.pos.row && m->start.col == v.pos.col);
  });
  return out;
}

void column_style_fills(BuildContext& c) {
  const Stylesheet& st = c.styles.styles();
  for (const AxisBand& col : c.columns.bands) {
    auto xf = column_style_xf(c.sheet, col.index);
    // An xf, fill or colour that cannot be resolved leaves the column unpainted; it is not an
    // error.
    if (!xf || *xf >= st.cell_xfs.size()) continue;
    const auto& fill = st.cell_xfs[*xf].fill;
    if (!fill || *fill >= st.fills.size() || !st.fills[*fill].solid) continue;
    auto colour_text = styles::resolve_color(st, *st.fills[*fill].solid);
    if (!colour_text) continue;
    const SharedText colour = shared_text(std::move(*colour_text));
    const float width = std::max(0.0f, col.end - col.visible_start);
    const AxisBand* first = nullptr;
    const AxisBand* last = nullptr;
    // Closes the open stretch of rows as one rectangle. It does nothing when no stretch is open,
    // so it can be called at each break without a check.
    auto flush = [&] {
      if (first && last->end - first->visible_start > 0)
        c.items.push_back(FillRect{col.visible_start, first->visible_start, width, last->end - first->visible_start,
                                   std::nullopt, colour});
      first = last = nullptr;
    };
    for (const AxisBand& row : c.rows.bands) {
      // A stored cell or a merge decides its own background, even if that is none, so the column's
      // colour must not show beneath it.
      const bool occupied = c.sheet.cell(row.index, col.index) || c.merges.find(row.index, col.index);
      if (occupied) {
        flush();
        continue;
      }
      // A jump in row numbers also ends the stretch, as between frozen and scrolled rows: bands 0,
      // 1, 2, 40, 41 give two rectangles, 0-2 and 40-41.
      if (!first || row.index != last->index + 1) {
        flush();
        first = &row;
      }
      last = &row;
    }
    // The stretch that reaches the last band has no later row to close it.
    flush();
  }
}

void cell_fills(BuildContext& c) {
  for (const VisibleCell& v : c.cells) {
    // The cell's own style hides the column's completely: a styled cell without a fill stays
    // unfilled in a coloured column. The gridlines repeat this choice.
    auto xf = v.cell->style ? v.cell->style : column_style_xf(c.sheet, v.pos.col);
    if (!xf) continue;
    const SharedStyle& s = c.styles.style(xf);
    if (!s->fill) continue;
    if (auto r = c.rect(v.pos.row, v.pos.col); r && r->full.width > 0 && r->full.height > 0)
      c.items.push_back(FillRect{r->visible.x, r->visible.y, r->visible.width, r->visible.height, std::nullopt, s->fill});
  }
}

// The gridlines, left out inside merged ranges and along filled cells. Each line runs between
// two displayed bands (hidden ones passed over) and is cut where a cell beside it stops it.
void gridlines(BuildContext& c, const std::vector<float>& rows, const std::vector<float>& cols) {
  const auto& rb = c.rows.bands;
  const auto& cb = c.columns.bands;
  // Without bands on one axis there are no cells to cut the lines, so they run whole between the
  // outermost positions.
  if (rb.empty() || cb.empty()) {
    const float top = rows.empty() ? 0 : rows.front(), bottom = rows.empty() ? 0 : rows.back();
    const float left = cols.empty() ? 0 : cols.front(), right = cols.empty() ? 0 : cols.back();
    for (float x : cols) c.items.push_back(StrokeLine{x, top, x, bottom, 1.0f, std::nullopt, nullptr, c.grid});
    for (float y : rows) c.items.push_back(StrokeLine{left, y, right, y, 1.0f, std::nullopt, nullptr, c.grid});
    return;
  }
  // Per displayed cell: filled, and the merge (number + 1) that covers it.
  const size_t nr = rb.size(), nc = cb.size();
  // Both tables are row-major over band positions, not sheet indexes: with 5 columns shown, row
  // band 2 and column band 3 is entry 13. Column styles, stored cells and merges write `filled` in
  // that order, each overriding the one before.
  std::vector<uint8_t> filled(nr * nc, 0);
  std::vector<uint32_t> merged(nr * nc, 0);
  const Stylesheet& st = c.styles.styles();
  for (size_t j = 0; j < nc; ++j) {
    auto xf = column_style_xf(c.sheet, cb[j].index);
    if (!xf || *xf >= st.cell_xfs.size() || !c.styles.style(xf)->fill) continue;
    for (size_t i = 0; i < nr; ++i) filled[i * nc + j] = 1;  // cells and merges below decide again
  }
  auto band_of = [](const ViewAxis& a, uint32_t index) -> size_t {
    const AxisBand* b = a.band(index);
    return b ? static_cast<size_t>(b - a.bands.data()) : SIZE_MAX;
  };
  for (const VisibleCell& v : c.cells) {
    const size_t i = band_of(c.rows, v.pos.row), j = band_of(c.columns, v.pos.col);
    if (i == SIZE_MAX || j == SIZE_MAX) continue;
    auto xf = v.cell->style ? v.cell->style : column_style_xf(c.sheet, v.pos.col);
    // Written as 0 as well as 1, since a stored cell without a fill must undo the mark its column
    // style left.
    filled[i * nc + j] = xf && c.styles.style(xf)->fill ? 1 : 0;
  }
  const uint32_t last_row = rb.back().index, last_col = cb.back().index;
  for (size_t k = 0; k < c.sheet.merges.size(); ++k) {
    const CellRange& m = c.sheet.merges[k];
    if (m.end.row < m.start.row || m.end.col < m.start.col || m.start.row > last_row || m.start.col > last_col) continue;
    // Looked up in the sheet and not among the visible cells, as the corner may be scrolled out of
    // view. Without a stored corner the merge counts as unfilled, matching the column fills, which
    // skip merged cells.
    const Cell* top_left = c.sheet.cell(m.start.row, m.start.col);
    std::optional<uint32_t> xf;
    if (top_left) xf = top_left->style ? top_left->style : column_style_xf(c.sheet, m.start.col);
    const uint8_t fill = xf && c.styles.style(xf)->fill ? 1 : 0;
    auto first_band = [](const ViewAxis& a, uint32_t index) {
      return static_cast<size_t>(std::lower_bound(a.bands.begin(), a.bands.end(), index,
                                                  [](const AxisBand& b, uint32_t x) { return b.index < x; }) -
                                 a.bands.begin());
    };
    // Starts at the first displayed band at or after the merge's start: a merge over rows 2-9 seen
    // from row 5 on is marked from row 5.
    for (size_t i = first_band(c.rows, m.start.row); i < nr && rb[i].index <= m.end.row; ++i)
      for (size_t j = first_band(c.columns, m.start.col); j < nc && cb[j].index <= m.end.col; ++j) {
        // An earlier merge keeps a cell that two cover, as lookups do.
        if (merged[i * nc + j]) continue;
        merged[i * nc + j] = static_cast<uint32_t>(k + 1);
        filled[i * nc + j] = fill;
      }
  }
  auto wide = [](const AxisBand& b) { return b.end - b.visible_start > 0; };
  // One axis's lines: at each distinct position between band `k` - 1 and the next shown band,
  // over the bands of the other axis, cut where `stops`(cross band, before, after) holds.
  auto lines = [&](const std::vector<AxisBand>& along, const std::vector<AxisBand>& across, const std::vector<float>& at,
                   auto&& stops, auto&& add) {
    for (size_t k = 0; k < at.size(); ++k) {
      // Hidden bands put several lines at one position, and only the first is drawn. With
      // positions 0, 20, 20, 40 and band 1 hidden, k = 1 compares bands 0 and 2, and k = 2 is
      // skipped.
      if (k > 0 && !(at[k] > at[k - 1])) continue;
      const size_t before = k > 0 ? k - 1 : SIZE_MAX;
      size_t after = k;
      while (after < along.size() && !wide(along[after])) ++after;
      if (after >= along.size()) after = SIZE_MAX;
      std::optional<float> from;
      float to = 0;
      for (size_t i = 0; i < across.size(); ++i) {
        // A band without size neither cuts nor extends the segment, so a line passes a hidden row
        // unbroken.
        if (!wide(across[i])) continue;
        // A stop ends the open segment and the next free band starts another: bands ending at 20,
        // 40 and 60 with the middle one stopped give 0-20 and 40-60.
        if (stops(i, before, after)) {
          if (from) add(at[k], *from, to);
          from.reset();
          continue;
        }
        if (!from) from = across[i].visible_start;
        to = across[i].end;
      }
      if (from) add(at[k], *from, to);
    }
  };
  auto stops = [&](auto cell) {
    // `cell` is captured by value because the returned predicate outlives the call that received
    // it.
    return [&, cell](size_t i, size_t before, size_t after) {
      const bool a = before != SIZE_MAX, b = after != SIZE_MAX;
      if ((a && filled[cell(i, before)]) || (b && filled[cell(i, after)])) return true;
      // Only the same merge on both sides removes the line; two different merges side by side keep
      // the line between them.
      return a && b && merged[cell(i, before)] && merged[cell(i, before)] == merged[cell(i, after)];
    };
  };
  lines(cb, rb, cols, stops([nc](size_t i, size_t j) { return i * nc + j; }),
        [&](float x, float y0, float y1) { c.items.push_back(StrokeLine{x, y0, x, y1, 1.0f, std::nullopt, nullptr, c.grid}); });
  // The cross band is now a column, so the parameters swap to reach the same row-major entry.
  lines(rb, cb, rows, stops([nc](size_t j, size_t i) { return i * nc + j; }),
        [&](float y, float x0, float x1) { c.items.push_back(StrokeLine{x0, y, x1, y, 1.0f, std::nullopt, nullptr, c.grid}); });
}

// Whether a row or column is hidden: no pixels in the geometry.
bool hidden_row(const SheetGeometry& g, uint64_t r) { return !(g.row_edge(r + 1) > g.row_edge(r)); }
bool hidden_column(const SheetGeometry& g, uint64_t k) { return !(g.column_edge(k + 1) > g.column_edge(k)); }

// Whether the neighbour below (`top`) or to the right draws this shared edge itself. Off the grid,
// hidden or not stored means no, and the asking cell keeps its own line. The limits are tested
// before the indexes are narrowed to 32 bits.
bool has_edge(BuildContext& c, uint64_t row, uint64_t col, bool top) {
  if (row >= kMaxRows || col >= kMaxCols || hidden_row(c.geometry, row) || hidden_column(c.geometry, col)) return false;
  const Cell* n = c.sheet.cell(static_cast<uint32_t>(row), static_cast<uint32_t>(col));
  if (!n) return false;
  const SharedStyle& s = c.styles.style(n->style);
  return s->borders && (top ? s->borders->top : s->borders->left).has_value();
}

void borders(BuildContext& c) {
  for (const VisibleCell& v : c.cells) {
    const SharedStyle& s = c.styles.style(v.cell->style);
    if (!s->borders) continue;
    auto r = c.rect(v.pos.row, v.pos.col);
    if (!r || !(r->full.width > 0) || !(r->full.height > 0)) continue;
    auto m = merge_at(c.merges, c.sheet.merges, v.pos.row, v.pos.col);
    // For a merge the neighbour lies past its far end: one over rows 1-2 asks row 3, not row 2.
    const uint32_t last_row = m ? m->end.row : v.pos.row, last_col = m ? m->end.col : v.pos.col;
    const float vx = r->visible.x, vy = r->visible.y, rr = vx + r->visible.width, bb = vy + r->visible.height;
    const float fx = r->full.x, fy = r->full.y, fr = fx + r->full.width, fb = fy + r->full.height;
    auto line = [&](const RenderBorderEdge& e, float x1, float y1, float x2, float y2) {
      c.items.push_back(StrokeLine{x1, y1, x2, y2, e.width, std::nullopt, e.line_style, e.colour});
    };
    const RenderBorders& b = *s->borders;
    // An edge is drawn only where the cell's true edge lies in its visible part. A cell spanning x
    // -30 to 50 but visible from 0 gets its right border at 50 and no left border at 0.
    if (b.top && vy <= fy && fy <= bb) line(*b.top, vx, fy, rr, fy);
    if (b.left && vx <= fx && fx <= rr) line(*b.left, fx, vy, fx, bb);
    // When both cells define the shared edge, the lower one's top border wins and the line is
    // drawn once; the right edge yields to the next column likewise.
    if (b.bottom && vy <= fb && fb <= bb && !has_edge(c, uint64_t{last_row} + 1, v.pos.col, true))
      line(*b.bottom, vx, fb, rr, fb);
    if (b.right && vx <= fr && fr <= rr && !has_edge(c, v.pos.row, uint64_t{last_col} + 1, false))
      line(*b.right, fr, vy, fr, bb);
  }
}

std::vector<LinkRegion> link_regions(const BuildContext& c) {
  std::vector<LinkRegion> out;
  auto overlaps = [](const ViewAxis& a, uint32_t first, uint32_t last) {
    // Each run is tested by itself, so a link in the gap between them is left out: with runs 0-1
    // and 40-60, rows 5-9 match neither. A link partly in view keeps its whole range.
    for (const auto& [f, e] : a.runs)
      if (a.bands[f].index <= last && first <= a.bands[e - 1].index) return true;
    return false;
  };
  for (const Hyperlink& h : c.sheet.hyperlinks) {
    const CellRange& r = h.range;
    if (!overlaps(c.rows, r.start.row, r.end.row) || !overlaps(c.columns, r.start.col, r.end.col)) continue;
    out.push_back({h.external_target, h.location, h.tooltip, r.start.row, r.start.col, r.end.row, r.end.col});
  }
  return out;
}

}  // namespace

Result<DisplayList, DisplayListError> build_display_list(const WorkbookModel& model, SheetId sheet_id,
                                                         const PixelRect& viewport, const ChartSource& charts,
                                                         const std::string& sheet_name, bool frozen_panes) {
  DisplayList list;
  list.width = viewport.width;
  list.height = viewport.height;
  const SharedText white = shared_text("#ffffff");
  list.items.push_back(FillRect{0, 0, viewport.width, viewport.height, std::nullopt, white});
  const Sheet* sheet = model.sheet(sheet_id);
  // An unknown sheet gives a plain white picture, not an error.
  if (!sheet) return list;

  SheetGeometry g = sheet_geometry(*sheet, model.styles);
  const bool panes = frozen_panes && sheet->freeze_pane;
  const uint32_t frozen_rows = panes ? sheet->freeze_pane->frozen_rows : 0;
  const uint32_t frozen_cols = panes ? sheet->freeze_pane->frozen_cols : 0;
  ViewAxis rows = view_axis(g, true, frozen_rows, viewport.y, viewport.height);
  ViewAxis cols = view_axis(g, false, frozen_cols, viewport.x, viewport.width);
  // Taken before the axes move into the context: brace initialisers run in order, so `rows` is
  // already moved from when the merge index is built.
  const uint32_t first_shown = rows.bands.empty() ? 0 : rows.bands.front().index;
  const uint32_t last_shown = rows.bands.empty() ? 0 : rows.bands.back().index;
  // The context refers to `list.items` and does not copy it, so the layers and the direct pushes
  // below fill one vector.
  BuildContext c{*sheet,
                 model.date1904,
                 std::move(g),
                 std::move(rows),
                 std::move(cols),
                 CellSpanIndex::merges(sheet->merges, first_shown, last_shown),
                 CellSpanIndex::hyperlinks(sheet->hyperlinks),
                 {},
                 CellStyleCache(model.styles),
                 white,
                 shared_text("#000000"),
                 shared_text("#d4d4d4"),
                 shared_text("#8a8a8a"),
                 shared_text(model.styles.theme.colors[10]),
                 list.items};
  list.row_lines = axis_lines(c.rows.bands);
  list.column_lines = axis_lines(c.columns.bands);
  list.row_indexes = axis_indexes(c.rows.bands);
  list.column_indexes = axis_indexes(c.columns.bands);
  list.first_row = c.rows.bands.empty() ? 0 : c.rows.bands.front().index;
  list.first_column = c.columns.bands.empty() ? 0 : c.columns.bands.front().index;
  list.link_regions = link_regions(c);
  // Must precede the layers: cell fills, gridlines, borders and texts loop over these cells and
  // would find none.
  c.cells = visible_cells(c);

  column_style_fills(c);
  cell_fills(c);
  if (sheet->format.show_grid_lines) gridlines(c, list.row_lines, list.column_lines);
  borders(c);
  add_cell_texts(c);
  // The geometry is read from the context because `g` was moved into it.
  ChartsInView in_view{sheet->chart_frames, &c.geometry, viewport, frozen_rows, frozen_cols};
  QX_CHECK(draw_sheet_charts(in_view, list.items, list.chart_regions, charts, sheet_name));
  if (c.columns.frozen_split)
    list.items.push_back(
        StrokeLine{c.columns.frozen_extent, 0, c.columns.frozen_extent, viewport.height, 2.0f, std::nullopt, nullptr, c.separator});
  if (c.rows.frozen_split)
    list.items.push_back(
        StrokeLine{0, c.rows.frozen_extent, viewport.width, c.rows.frozen_extent, 2.0f, std::nullopt, nullptr, c.separator});
  return list;
}

}  // namespace qx::render

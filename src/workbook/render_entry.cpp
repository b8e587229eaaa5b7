/*
 * Turns a sheet, or one range of it, into a PNG with its pixel size and the labels of charts drawn
 * as placeholders. render_png goes from cheap refusals to costly work: scale, sheet and range
 * first, then the viewport cut to the caller's maxima, then the size caps and the cell count, and
 * only then a display list. The viewport stays in unscaled sheet pixels; the scale is used to
 * convert the maxima, measure the picture's sides and enlarge or shrink the finished list.
 */
#include "workbook/render_entry.h"

#include <cmath>
#include <limits>

#include "workbook/state.h"
#include "raster/raster.h"
#include "render/build.h"

namespace qx::workbook {

namespace {

using render::PixelRect;

// Rounds up so that a partly covered pixel still counts, and keeps the result from 1 to
// 4294967295: 100.25 gives 101, while 0, negative values and NaN give 1. The bound 4294967040 is
// the largest float below 2^32; casting a larger one to uint32_t would be undefined.
uint32_t picture_side(float v) {
  const float c = std::ceil(v);
  uint32_t n = 0;
  if (std::isnan(c) || c <= 0) n = 0;
  else if (c > 4294967040.0f) n = 4294967295u;
  else n = static_cast<uint32_t>(c);
  return std::max<uint32_t>(n, 1);
}

bool fits_picture(const PixelRect& r, float scale) {
  const uint32_t w = picture_side(r.width * scale), h = picture_side(r.height * scale);
  // Both caps are inclusive: 16384 by 1024 is exactly 16777216 pixels and fits, 16384 by 1025 does
  // not.
  return w <= kMaxRenderSide && h <= kMaxRenderSide && uint64_t{w} * h <= kMaxRenderPixels;
}

// The far edges are tested as well, since two finite floats can add up to infinity.
bool finite_viewport(const PixelRect& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.width) && std::isfinite(v.height) && v.width > 0 &&
         v.height > 0 && std::isfinite(v.x + v.width) && std::isfinite(v.y + v.height);
}

// The used area widened to take in each chart whose picture still fits the caps.
PixelRect widened_by_charts(const Sheet& sheet, const render::SheetGeometry& g, PixelRect v, float scale) {
  const uint32_t fr = sheet.freeze_pane ? sheet.freeze_pane->frozen_rows : 0;
  const uint32_t fc = sheet.freeze_pane ? sheet.freeze_pane->frozen_cols : 0;
  for (const ChartFrame& f : sheet.chart_frames) {
    auto r = render::anchor_pixel_rect(f.anchor, g, fr, fc);
    if (!r) continue;
    // A NaN chart edge leaves the area's own edge in place; NaN compares false with everything and
    // would make min and max depend on argument order.
    auto keep = [](float own, double other, bool low) {
      if (std::isnan(other)) return own;
      return static_cast<float>(low ? std::min<double>(own, other) : std::max<double>(own, other));
    };
    const float x0 = keep(v.x, r->x, true), y0 = keep(v.y, r->y, true);
    const float x1 = keep(v.x + v.width, r->x + r->width, false), y1 = keep(v.y + v.height, r->y + r->height, false);
    const PixelRect candidate{x0, y0, x1 - x0, y1 - y0};
    // The whole widened box is tested, including any gap up to the chart. A refused chart leaves v
    // as it was and later charts are still tried: from x 0 at scale 1, a chart ending at 20000 is
    // passed over as wider than 16384, and one ending at 1500 can still widen the area.
    if (!fits_picture(candidate, scale) || !check_render_viewport(sheet, g, candidate)) continue;
    v = candidate;
  }
  return v;
}

}  // namespace

Result<void, EngineError> check_render_viewport(const Sheet& sheet, const render::SheetGeometry& g,
                                                const PixelRect& v) {
  if (!finite_viewport(v)) return Err{EngineError{EngineError::InvalidViewport{}}};
  if (v.x + v.width > g.column_edge(kMaxCols) || v.y + v.height > g.row_edge(kMaxRows))
    return Err{EngineError{EngineError::InvalidViewport{}}};
  const render::GridSpan span = render::offset_index(g, v);
  const uint64_t fr = sheet.freeze_pane ? sheet.freeze_pane->frozen_rows : 0;
  const uint64_t fc = sheet.freeze_pane ? sheet.freeze_pane->frozen_cols : 0;
  // The span's rows and columns, from the top edge's index to the bottom edge's.
  const uint64_t rows = uint64_t{span.end_row - 1 - span.first_row} + fr;
  // Frozen panes add to the count: first_row 10 and end_row 61 give 50 rows, and 2 frozen rows
  // make 52.
  const uint64_t cols = uint64_t{span.end_column - 1 - span.first_column} + fc;
  uint64_t cells = 0;
  // A product past 64 bits becomes the maximum, so it cannot wrap round to a count under the cap.
  if (__builtin_mul_overflow(rows, cols, &cells)) cells = std::numeric_limits<uint64_t>::max();
  if (cells > kMaxDisplayCells) return Err{EngineError{EngineError::DisplayTooLarge{cells, kMaxDisplayCells}}};
  return {};
}

Result<void, EngineError> check_render_viewport(const Sheet& sheet, const Stylesheet& styles, const PixelRect& v) {
  return check_render_viewport(sheet, render::sheet_geometry(sheet, styles), v);
}

Result<RenderedPng, EngineError> render_png(const WorkbookState& state, SheetId sheet_id, double given_scale,
                                            std::optional<CellRange> range, std::optional<uint32_t> max_width,
                                            std::optional<uint32_t> max_height) {
  // Checked before and after narrowing, so a positive scale too small or too large for a float
  // is refused with the value the caller gave.
  const float scale = static_cast<float>(given_scale);
  if (!std::isfinite(given_scale) || !(given_scale > 0) || !std::isfinite(scale) || !(scale > 0))
    return Err{EngineError{EngineError::InvalidScale{given_scale}}};
  const WorkbookModel& model = state.content.model();
  const Sheet* sheet = model.sheet(sheet_id);
  if (!sheet) return Err{EngineError{EngineError::SheetOutOfRange{sheet_id}}};
  const render::SheetGeometry g = render::sheet_geometry(*sheet, model.styles);
  PixelRect v;
  if (range) {
    for (const CellRef& c : {range->start, range->end})
      if (c.row >= kMaxRows || c.col >= kMaxCols) return Err{EngineError{EngineError::CellOutOfRange{c}}};
    if (range->start.row > range->end.row || range->start.col > range->end.col)
      return Err{engine_error::invalid_operation(InvalidOperationKind::RangeInverted)};
    v = render::range_pixel_rect(g, *range);
  } else {
    // With no used range the picture falls back to rows 0 to 49 and columns 0 to 25, which is
    // A1:Z50.
    const CellRange used = sheet->used_range().value_or(CellRange{{0, 0}, {49, 25}});
    v = widened_by_charts(*sheet, g, render::range_pixel_rect(g, used), scale);
    if (!(v.width > 0) || !(v.height > 0)) return Err{EngineError{EngineError::InvalidViewport{true}}};
  }
  if (max_width) {
    // The maxima are in picture pixels, so they are divided by the scale: 800 at scale 2 leaves a
    // viewport at most 400 wide. The picture is cropped, not shrunk. A maximum of 0 gives width 0,
    // which finite_viewport refuses below.
    const float w = std::min(v.width, static_cast<float>(*max_width) / scale);
    if (!std::isnan(w)) v.width = w;
  }
  if (max_height) {
    const float h = std::min(v.height, static_cast<float>(*max_height) / scale);
    if (!std::isnan(h)) v.height = h;
  }
  if (!finite_viewport(v)) return Err{EngineError{EngineError::InvalidViewport{}}};
  const uint32_t w = picture_side(v.width * scale), h = picture_side(v.height * scale);
  if (w > kMaxRenderSide || h > kMaxRenderSide) return Err{EngineError{EngineError::RenderTooLarge{w, h, kMaxRenderSide}}};
  if (uint64_t{w} * h > kMaxRenderPixels) return Err{EngineError{EngineError::RenderAreaTooLarge{w, h, kMaxRenderPixels}}};
  // Counted without the scale, since a small scale can bring a huge stretch of cells under the
  // pixel caps.
  QX_CHECK(check_render_viewport(*sheet, g, v));

  const auto* parts = state.content.source().parts.empty() ? nullptr : &state.content.source().parts;
  render::ChartSource charts{&model, parts, &state.caches.render, state.calc.model_generation()};
  // A range asked for is drawn whole; frozen panes only shape the default picture.
  auto list = render::build_display_list(model, sheet_id, v, charts, sheet->name, !range);
  if (!list) return Err{EngineError{EngineError::DisplayList{std::move(list).error()}}};
  render::DisplayList drawn = std::move(list).value();
  std::vector<std::string> placeholders;
  for (const render::ChartRegion& r : drawn.chart_regions)
    if (r.placeholder) placeholders.push_back(r.label);
  if (scale != 1.0f) drawn = render::scale_display_list(std::move(drawn), scale);
  auto png = raster::render_to_png(drawn);
  if (!png) return Err{EngineError{EngineError::Raster{std::move(png).error()}}};
  return RenderedPng{std::move(png).value(), w, h, std::move(placeholders)};
}

}  // namespace qx::workbook

/*
 * Turns stored row heights and column widths into running pixel edges and answers position
 * questions from them. sheet_geometry fills two offset arrays, each with one entry more than the
 * rows or columns it covers. Edge lookups, hit tests, range rectangles and anchors read those
 * arrays through edge and index_at, which step by the default size past the end.
 * scale_display_list stands apart and resizes a finished drawing.
 */
#include "render/geometry.h"

#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace qx::render {

namespace {

constexpr double kFourThirds = 1.3333333333333333;

// The array ends at edge number count, and later edges add default steps. With 3 rows ending at 60
// and a default of 20, edge 5 is 60 + 2 * 20 = 100.
float edge(const std::vector<float>& offsets, uint32_t count, float def, uint64_t i) {
  if (i < offsets.size()) return offsets[i];
  return offsets.back() + static_cast<float>(i - count) * def;
}

uint32_t index_at(const std::vector<float>& offsets, uint32_t count, float def, double p) {
  const float last = offsets.back();
  if (p < last) {
    // upper_bound finds the first edge beyond p, so one step back is the last edge at or before
    // it. A hidden row repeats an edge: with edges 0, 20, 20, 40 and p = 20 the result is 2, past
    // hidden row 1.
    const auto n = std::upper_bound(offsets.begin(), offsets.end(), p,
                                    [](double v, float o) { return v < o; }) - offsets.begin();
    return n == 0 ? 0 : static_cast<uint32_t>(n - 1);
  }
  const double q = (p - last) / def;
  // The negated test also catches NaN, which a zero default size gives at the last edge.
  if (!(q > 0)) return count;
  const double whole = std::trunc(q);
  const double sum = static_cast<double>(count) + whole;
  // Clamped before the cast, since converting a double too large for uint32_t is undefined.
  return sum >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(sum);
}

// Saturates, so an exclusive end never wraps round to 0.
uint32_t plus_one(uint32_t v) { return v == std::numeric_limits<uint32_t>::max() ? v : v + 1; }

bool usable_size(const std::optional<double>& s) { return s && std::isfinite(*s) && *s > 0; }

// The font of cell format 0, else the first font.
const Font* default_font(const Stylesheet& st) {
  if (!st.cell_xfs.empty() && st.cell_xfs[0].font && *st.cell_xfs[0].font < st.fonts.size())
    return &st.fonts[*st.cell_xfs[0].font];
  return st.fonts.empty() ? nullptr : &st.fonts[0];
}

double default_font_size(const Stylesheet& st) {
  const Font* f = default_font(st);
  return f && usable_size(f->size_pt) ? *f->size_pt : 11.0;
}

// The size of a format's font when the format names a usable one.
std::optional<double> format_font_size(const Stylesheet& st, std::optional<uint32_t> xf) {
  if (!xf || *xf >= st.cell_xfs.size()) return std::nullopt;
  const auto& font = st.cell_xfs[*xf].font;
  if (!font || *font >= st.fonts.size() || !usable_size(st.fonts[*font].size_pt)) return std::nullopt;
  return st.fonts[*font].size_pt;
}

std::optional<uint32_t> column_style_xf(const Sheet& sheet, uint32_t col) {
  // Searched from the back, so where ranges overlap the one listed last wins.
  for (auto it = sheet.column_styles.rbegin(); it != sheet.column_styles.rend(); ++it)
    if (it->first <= col && col <= it->last) return it->xf;
  return std::nullopt;
}

// Automatic heights in points of the rows whose cells call for one.
std::vector<std::pair<uint32_t, double>> automatic_heights(const Sheet& sheet, const Stylesheet& st) {
  // Filled in ascending row order with one entry a row, as sheet_geometry needs. The single pass
  // relies on sheet.cells being in row order: a cell is compared only with the last entry.
  std::vector<std::pair<uint32_t, double>> out;
  if (sheet.format.custom_height) return out;
  // The first cell of a merge over several rows must not set the height of one row. Row and column
  // share a 64-bit key.
  std::unordered_set<uint64_t> multi_row_firsts;
  for (const CellRange& m : sheet.merges)
    if (m.start.row < m.end.row) multi_row_firsts.insert(uint64_t{m.start.row} << 32 | m.start.col);
  const bool declared = sheet.format.default_row_height.has_value();
  const double base = declared ? *sheet.format.default_row_height : 15.0;
  const double fallback = natural_row_height(default_font_size(st));
  // Natural heights per cell format, worked out once each.
  std::vector<double> by_xf(st.cell_xfs.size(), -1.0);
  auto natural = [&](std::optional<uint32_t> xf) {
    if (!xf || *xf >= by_xf.size()) return fallback;
    double& h = by_xf[*xf];
    // A negative value marks a format not yet worked out; natural_row_height never returns one.
    if (h < 0) {
      auto size = format_font_size(st, xf);
      h = size ? natural_row_height(*size) : fallback;
    }
    return h;
  };
  auto stored = sheet.row_heights.begin();
  for (const auto& [pos, cell] : sheet.cells) {
    while (stored != sheet.row_heights.end() && stored->first < pos.row) ++stored;
    if (stored != sheet.row_heights.end() && stored->first == pos.row) continue;
    if (!multi_row_firsts.empty() && multi_row_firsts.count(uint64_t{pos.row} << 32 | pos.col)) continue;
    const double r = natural(cell.style ? cell.style : column_style_xf(sheet, pos.col));
    // With no declared default only heights above 15 points count: 11-point type gives 14 and is
    // dropped, 12-point gives 15.5 and is kept. With a declared default, lower heights count too.
    if (!declared && !(base < r)) continue;
    if (!out.empty() && out.back().first == pos.row)
      out.back().second = std::max(out.back().second, r);
    else
      out.emplace_back(pos.row, r);
  }
  return out;
}

// The factor for stored heights when the declared default differs from the natural height of the
// default font. An 11-point font gives 14, so a declared 15 yields 14 / 15. A default font with a
// name other than Calibri turns scaling off.
std::optional<double> height_scale(const Sheet& sheet, const Stylesheet& st) {
  const auto& d = sheet.format.default_row_height;
  if (!d || !std::isfinite(*d) || !(*d > 0) || sheet.format.custom_height) return std::nullopt;
  const Font* f = default_font(st);
  if (f && f->name && !text::ascii_iequals(*f->name, "calibri")) return std::nullopt;
  const double n = natural_row_height(default_font_size(st));
  if (!std::isfinite(n) || !(n > 0) || n == *d) return std::nullopt;
  return n / *d;
}

// 12700 EMU make a point, so 914400 become 72 points and 96 pixels.
double emu_px(int64_t v) { return static_cast<double>(v) / 12700.0 * kFourThirds; }

}  // namespace

float SheetGeometry::column_edge(uint64_t i) const { return edge(column_offsets, column_count, default_column_width_px, i); }
float SheetGeometry::row_edge(uint64_t i) const { return edge(row_offsets, row_count, default_row_height_px, i); }

std::string_view message(AnchorError e) {
  switch (e) {
    case AnchorError::CellOutOfBounds: return "anchor cell is outside the worksheet grid";
    case AnchorError::NegativeOffset: return "anchor has a negative cell offset or position";
    case AnchorError::NonPositiveExtent: return "anchor extent must be positive";
    case AnchorError::InvertedCorners: return "anchor corners are inverted or coincident";
    case AnchorError::OutsideGrid: return "anchor extends beyond the worksheet grid";
    case AnchorError::NonFinite: return "anchor does not resolve to finite pixel geometry";
  }
  return "";
}

// Linear in the type size, then rounded to quarter points: size 11 gives 13.9996, which becomes
// 14. A negative result or NaN becomes 0.
double natural_row_height(double s) {
  const double n = std::round((s * 1.4615 - 2.0769) * 4) * 0.25;
  return n > 0 ? n : 0.0;
}

SheetGeometry sheet_geometry(const Sheet& sheet, const Stylesheet& st) {
  SheetGeometry g;
  const auto& declared = sheet.format.default_row_height;
  g.default_row_height_px = static_cast<float>((declared ? *declared : 15.0) * kFourThirds);

  if (!sheet.column_widths.empty()) {
    g.column_count = sheet.column_widths.rbegin()->first + 1;
    // Entry 0 keeps its initial 0; the loop writes edge j + 1 after adding column j.
    g.column_offsets.resize(size_t{g.column_count} + 1);
    auto it = sheet.column_widths.begin();
    float sum = 0;
    for (uint32_t j = 0; j < g.column_count; ++j) {
      float w = g.default_column_width_px;
      if (it != sheet.column_widths.end() && it->first == j) {
        const double chars = it->second;
        // A width counts characters of 7 pixels, with 5 pixels of padding, rounded to 1/256
        // character. 8.43 gives 64.01 / 7 = 9.1443, then 2341 / 256 * 7 = 64.01171875, the default
        // width. Zero or less hides the column.
        w = chars > 0 ? static_cast<float>(std::round((chars * 7 + 5) / 7 * 256) / 256 * 7) : 0.0f;
        ++it;
      }
      sum += w;
      g.column_offsets[j + 1] = sum;
    }
  }

  const auto automatic = automatic_heights(sheet, st);
  uint32_t rows = sheet.row_heights.empty() ? 0 : sheet.row_heights.rbegin()->first + 1;
  if (!automatic.empty()) rows = std::max(rows, automatic.back().first + 1);
  if (rows > 0) {
    g.row_count = rows;
    g.row_offsets.resize(size_t{rows} + 1);
    const auto scale = height_scale(sheet, st);
    auto stored = sheet.row_heights.begin();
    auto autos = automatic.begin();
    float sum = 0;
    for (uint32_t k = 0; k < rows; ++k) {
      float h = g.default_row_height_px;
      while (autos != automatic.end() && autos->first < k) ++autos;
      // Order of choice: stored height, hidden through zero_height, automatic height, default. The
      // scale applies to stored heights alone.
      if (stored != sheet.row_heights.end() && stored->first == k) {
        const double pts = stored->second;
        // Scaled heights drop to whole points. Stored 30 at 14 / 15 comes to 28, and the tiny
        // addend keeps a product just below 28 from falling to 27.
        if (!(pts > 0)) h = 0;
        else if (scale) h = static_cast<float>(std::floor(pts * *scale + 0.000000001) * kFourThirds);
        else h = static_cast<float>(pts * kFourThirds);
        ++stored;
      } else if (sheet.format.zero_height) {
        h = 0;
      } else if (autos != automatic.end() && autos->first == k) {
        h = static_cast<float>(autos->second * kFourThirds);
      }
      sum += h;
      g.row_offsets[k + 1] = sum;
    }
  }
  return g;
}

PixelRect range_pixel_rect(const SheetGeometry& g, const CellRange& r) {
  // The range's end is inclusive, so the far edge is that of the next index, widened so that
  // adding 1 cannot wrap.
  const float x = g.column_edge(r.start.col), y = g.row_edge(r.start.row);
  return {x, y, g.column_edge(uint64_t{r.end.col} + 1) - x, g.row_edge(uint64_t{r.end.row} + 1) - y};
}

// Rebuilds the whole geometry on each call; for several ranges, build it once and use the other
// overload.
PixelRect range_pixel_rect(const Sheet& sheet, const Stylesheet& st, const CellRange& r) {
  return range_pixel_rect(sheet_geometry(sheet, st), r);
}

uint32_t row_at(const SheetGeometry& g, double p) { return index_at(g.row_offsets, g.row_count, g.default_row_height_px, p); }
uint32_t column_at(const SheetGeometry& g, double p) {
  return index_at(g.column_offsets, g.column_count, g.default_column_width_px, p);
}

// The far edge counts as touched: with 20-pixel rows, a rectangle from 0 to 40 gives first row 0
// and end row 3.
GridSpan offset_index(const SheetGeometry& g, const PixelRect& r) {
  return {row_at(g, r.y), plus_one(row_at(g, static_cast<double>(r.y + r.height))), column_at(g, r.x),
          plus_one(column_at(g, static_cast<double>(r.x + r.width)))};
}

// Cells and offsets are checked before edges are looked up. Offsets are added to the cell's edge
// unclamped, so one larger than the cell reaches into the next.
Result<AnchorRect, AnchorError> anchor_pixel_rect(const ChartAnchor& anchor, const SheetGeometry& g, uint32_t frozen_rows,
                                                  uint32_t frozen_columns) {
  auto out_of_grid = [](const AnchorCell& c) { return c.col >= kMaxCols || c.row >= kMaxRows; };
  auto negative = [](const AnchorCell& c) { return c.colOff < 0 || c.rowOff < 0; };
  AnchorRect r;
  const AnchorCell* from = nullptr;
  if (const auto* two = std::get_if<AnchorTwoCell>(&anchor.v)) {
    if (out_of_grid(two->from)) return Err{AnchorError::CellOutOfBounds};
    if (negative(two->from)) return Err{AnchorError::NegativeOffset};
    if (out_of_grid(two->to)) return Err{AnchorError::CellOutOfBounds};
    if (negative(two->to)) return Err{AnchorError::NegativeOffset};
    const double left = g.column_edge(two->from.col) + emu_px(two->from.colOff);
    const double right = g.column_edge(two->to.col) + emu_px(two->to.colOff);
    // Equal edges are refused as well. A NaN edge passes this test and is caught as NonFinite
    // below.
    if (left >= right) return Err{AnchorError::InvertedCorners};
    const double top = g.row_edge(two->from.row) + emu_px(two->from.rowOff);
    const double bottom = g.row_edge(two->to.row) + emu_px(two->to.rowOff);
    if (top >= bottom) return Err{AnchorError::InvertedCorners};
    r = {left, top, right - left, bottom - top};
    from = &two->from;
  } else if (const auto* one = std::get_if<AnchorOneCell>(&anchor.v)) {
    if (one->extent.cx <= 0 || one->extent.cy <= 0) return Err{AnchorError::NonPositiveExtent};
    if (out_of_grid(one->from)) return Err{AnchorError::CellOutOfBounds};
    if (negative(one->from)) return Err{AnchorError::NegativeOffset};
    r = {g.column_edge(one->from.col) + emu_px(one->from.colOff), g.row_edge(one->from.row) + emu_px(one->from.rowOff),
         emu_px(one->extent.cx), emu_px(one->extent.cy)};
    from = &one->from;
  } else {
    const auto& abs = std::get<AnchorAbsolute>(anchor.v);
    if (abs.pos.x < 0 || abs.pos.y < 0) return Err{AnchorError::NegativeOffset};
    if (abs.extent.cx <= 0 || abs.extent.cy <= 0) return Err{AnchorError::NonPositiveExtent};
    r = {emu_px(abs.pos.x), emu_px(abs.pos.y), emu_px(abs.extent.cx), emu_px(abs.extent.cy)};
  }
  using std::isfinite;
  // The far edges are tested too, since finite values can add up to infinity. This must come
  // before the grid test, whose comparisons are false for NaN.
  if (!isfinite(r.x) || !isfinite(r.y) || !isfinite(r.width) || !isfinite(r.height) || !isfinite(r.x + r.width) ||
      !isfinite(r.y + r.height))
    return Err{AnchorError::NonFinite};
  if (r.y + r.height > g.row_edge(kMaxRows) || r.x + r.width > g.column_edge(kMaxCols) || r.x < 0 || r.y < 0 ||
      r.width <= 0 || r.height <= 0)
    return Err{AnchorError::OutsideGrid};
  // Only the starting cell decides the frozen flags, however far the anchor reaches. An absolute
  // anchor has no such cell and keeps both false.
  if (from) {
    r.in_frozen_columns = from->col < frozen_columns;
    r.in_frozen_rows = from->row < frozen_rows;
  }
  return r;
}

// Applies the rules of automatic_heights to one cell without the pass over all of them. Change the
// rules in both places, or the answer disagrees with the heights sheet_geometry lays out.
bool cell_drives_row_height(const Sheet& sheet, const Stylesheet& st, const CellRef& cell, std::optional<uint32_t> style) {
  if (sheet.format.custom_height || sheet.row_heights.count(cell.row)) return false;
  const bool declared = sheet.format.default_row_height.has_value();
  const double d = declared ? *sheet.format.default_row_height : 15.0;
  const auto size = format_font_size(st, style ? style : column_style_xf(sheet, cell.col));
  if (!declared && !(natural_row_height(size.value_or(default_font_size(st))) > d)) return false;
  // A sheet may hold many merges: they come last.
  for (const CellRange& m : sheet.merges)
    if (m.start.row < m.end.row && m.start.row == cell.row && m.start.col == cell.col) return false;
  return true;
}

namespace {

void scale_rect(RectF& r, float s) {
  r.x *= s;
  r.y *= s;
  r.width *= s;
  r.height *= s;
}
void scale_clip(std::optional<RectF>& c, float s) {
  if (c) scale_rect(*c, s);
}

}  // namespace

// The list is taken by value, so a caller can move it in and avoid a copy. Link regions and
// indexes name cells, not pixels, and stay unchanged.
DisplayList scale_display_list(DisplayList list, float s) {
  const double sd = s;
  for (DisplayItem& item : list.items) {
    std::visit(
        [&](auto& it) {
          using T = std::decay_t<decltype(it)>;
          if constexpr (std::is_same_v<T, FillRect>) {
            it.x *= s, it.y *= s, it.width *= s, it.height *= s;
            scale_clip(it.clip, s);
          } else if constexpr (std::is_same_v<T, StrokeLine>) {
            it.x1 *= s, it.y1 *= s, it.x2 *= s, it.y2 *= s, it.width *= s;
            scale_clip(it.clip, s);
          } else if constexpr (std::is_same_v<T, PathItem>) {
            scale_clip(it.clip, s);
            it.stroke_width *= s;
            for (PathCommand& c : it.commands) {
              c.x *= sd, c.y *= sd, c.x1 *= sd, c.y1 *= sd, c.x2 *= sd, c.y2 *= sd;
            }
          } else {
            // Takes any item type not named above, so a new type without these members fails to
            // compile here.
            it.origin_x *= s, it.origin_y *= s, it.size *= s;
            scale_rect(it.box, s);
          }
        },
        item);
  }
  for (float& v : list.row_lines) v *= s;
  for (float& v : list.column_lines) v *= s;
  for (ChartRegion& c : list.chart_regions) {
    scale_rect(c.rect, s);
    scale_rect(c.clip, s);
  }
  list.width *= s;
  list.height *= s;
  return list;
}

}  // namespace qx::render

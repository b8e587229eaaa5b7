// Cell and hyperlink texts as one-line text items: colour, emphasis, anchor and baseline from
// the cell's rectangle and style, and a box widened over the free neighbours a text may run
// into. Nothing here measures glyphs: the box only bounds what painting may cover.
#include <algorithm>

#include "render/build_context.h"

namespace qx::render {

namespace {

constexpr float kPixelsPerPoint = 1.3333334f;

uint8_t alignment_of(const CellRenderStyle& s, const CellValue& v) {
  using H = HorizontalAlignment;
  if (s.horizontal && *s.horizontal != H::General) {
    switch (*s.horizontal) {
      case H::Left:
      case H::Fill:
      case H::Justify: return 0;
      case H::Center:
      case H::CenterContinuous:
      case H::Distributed: return 1;
      case H::Right: return 2;
      case H::General: break;
    }
  }
  if (v.kind() == CellValue::Kind::Number) return 2;
  if (v.kind() == CellValue::Kind::Bool) return 1;
  return 0;
}

float baseline(const CellRenderStyle& s, const PixelRect& full, float px) {
  using V = VerticalAlignment;
  if (!s.vertical || *s.vertical == V::Bottom) return full.y + full.height - 2 - 0.2f * px;
  if (*s.vertical == V::Top) return full.y + 2 + 0.7f * px;
  return full.y + 0.5f * (full.height + 0.5f * px);
}

// The box of a text run over its free neighbours, or the visible rectangle when none is free.
PixelRect overflow_box(BuildContext& c, const VisibleCell& vc, const CellRect& r, uint8_t align) {
  const auto& bands = c.columns.bands;
  const AxisBand* own = c.columns.band(vc.pos.col);
  if (!own) return r.visible;
  const size_t at = static_cast<size_t>(own - bands.data());
  OverflowProbe probe{vc.pos.row, &c.merges, &c.sheet, &c.styles, c.date1904, c.black, &c.links};
  auto taken = [&](size_t from, size_t to) {
    return bands[to].frozen == bands[from].frozen &&
           (to > from ? bands[to].index == bands[from].index + 1 : bands[to].index + 1 == bands[from].index) &&
           overflow_cell_free(probe, bands[to].index);
  };
  size_t left = at, right = at;
  if (align != 0)
    while (left > 0 && taken(left, left - 1)) --left;
  if (align != 2)
    while (right + 1 < bands.size() && taken(right, right + 1)) ++right;
  if (left == at && right == at) return r.visible;
  const AxisBand& last = bands[right];
  const uint64_t next = uint64_t{last.index} + 1;
  const float right_edge = last.frozen ? c.geometry.column_edge(std::min<uint64_t>(next, c.columns.frozen_count))
                                       : c.geometry.column_edge(next) - c.columns.origin;
  const float x = bands[left].visible_start;
  return {x, r.visible.y, right_edge - x, r.visible.height};
}

void add_cell_text(BuildContext& c, const VisibleCell& vc) {
  const Cell& cell = *vc.cell;
  const Hyperlink* link = hyperlink_at(c.links, c.sheet.hyperlinks, vc.pos.row, vc.pos.col);
  const CellRenderStyle& style = *c.styles.style(cell.style);
  SharedText text, colour;
  bool linked = false;
  if (auto shown = cell_display_value(style, c.date1904, cell, c.black)) {
    text = std::move(shown->text);
    colour = link ? c.hyperlink : std::move(shown->colour);
    linked = link != nullptr;
  } else if (link && link->range.start.row == vc.pos.row && link->range.start.col == vc.pos.col && link->display &&
             !link->display->empty()) {
    text = shared_text(*link->display);
    colour = c.hyperlink;
    linked = true;
  } else {
    return;
  }
  auto r = c.rect(vc.pos.row, vc.pos.col);
  if (!r) return;
  const float size = style.font && style.font->size_pt ? static_cast<float>(*style.font->size_pt) : 11.0f;
  const float px = size * kPixelsPerPoint;
  const uint8_t align = alignment_of(style, cell.value);
  const PixelRect& f = r->full;
  TextItem item;
  item.align = align;
  item.origin_x = align == 0 ? f.x + 2 : align == 1 ? f.x + f.width * 0.5f : f.x + f.width - 2;
  item.origin_y = baseline(style, f, px);
  item.size = size;
  PixelRect box = r->visible;
  if (cell.value.kind() == CellValue::Kind::Text && !style.no_overflow && !c.merges.find(vc.pos.row, vc.pos.col))
    box = overflow_box(c, vc, *r, align);
  item.box = {box.x, box.y, box.width, box.height};
  if (style.font) {
    item.bold = style.font->bold;
    item.italic = style.font->italic;
    item.strike = style.font->strike;
    item.underline = style.font->underline;
    item.family = style.font->family;
  }
  if (linked) item.underline = 1;
  item.text = std::move(text);
  item.color = std::move(colour);
  c.items.push_back(std::move(item));
}

void add_link_text(BuildContext& c, const Hyperlink& h) {
  const uint32_t row = h.range.start.row, col = h.range.start.col;
  if (c.sheet.cell(row, col) || !c.rows.band(row) || !c.columns.band(col) || !h.display || h.display->empty()) return;
  auto r = c.rect(row, col);
  if (!r) return;
  const PixelRect& f = r->full;
  TextItem item;
  item.underline = 1;
  item.origin_x = f.x + 2;
  item.origin_y = f.y + f.height - 2 - 2.9333334f;
  item.size = 11.0f;
  item.box = {r->visible.x, r->visible.y, r->visible.width, r->visible.height};
  item.text = shared_text(*h.display);
  item.color = c.hyperlink;
  c.items.push_back(std::move(item));
}

}  // namespace

void add_cell_texts(BuildContext& c) {
  for (const VisibleCell& vc : c.cells) add_cell_text(c, vc);
  for (const Hyperlink& h : c.sheet.hyperlinks) add_link_text(c, h);
}

}  // namespace qx::render

// Cell formats resolved into what drawing needs (number-format code, font, fill colour, border
// strokes, alignment), cached per format index for one build, and a cell's display text and
// colour. `cell_display_text` is the one display text of a cell every part of the module shows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/workbook.h"
#include "render/display_list.h"

namespace qx::render {

struct RenderFont {
  std::optional<double> size_pt;
  SharedText family;  // null without a name
  SharedText colour;  // null when the font has no colour that resolves
  bool bold = false, italic = false, underline = false, strike = false;
};

struct RenderBorderEdge {
  SharedText colour;
  SharedText line_style;  // null for a solid line
  float width = 1;
};

struct RenderBorders {
  std::optional<RenderBorderEdge> top, left, bottom, right;
};

struct CellRenderStyle {
  SharedText number_format;
  std::optional<RenderFont> font;
  SharedText fill;
  std::optional<RenderBorders> borders;
  std::optional<HorizontalAlignment> horizontal;
  std::optional<VerticalAlignment> vertical;
  bool no_overflow = false;  // wrapped, shrunk or rotated text stays in its cell
  bool wrap = false, shrink = false;
  uint16_t rotation = 0;  // textRotation: 1-90 up, 91-180 down, 255 stacked
};
using SharedStyle = std::shared_ptr<const CellRenderStyle>;

struct RenderDisplayValue {
  SharedText text;
  SharedText colour;
};

// One per build: each format index is resolved once.
class CellStyleCache {
 public:
  explicit CellStyleCache(const Stylesheet& styles) : styles_(&styles), by_index_(styles.cell_xfs.size()) {}
  const Stylesheet& styles() const { return *styles_; }
  const SharedStyle& style(std::optional<uint32_t> index);

 private:
  const Stylesheet* styles_;
  std::vector<SharedStyle> by_index_;
  SharedStyle default_;
};

// The built-in code of ids 0 to 49 that have one.
std::optional<std::string_view> builtin_format_code(uint16_t id);
std::string cell_display_text(const Stylesheet& styles, bool date1904, const Cell& cell);
RenderBorderEdge border_edge_stroke(const Stylesheet& styles, const BorderEdge& edge);
inline const SharedStyle& cell_render_style(CellStyleCache& cache, std::optional<uint32_t> index) {
  return cache.style(index);
}
std::optional<RenderDisplayValue> cell_display_value(const CellRenderStyle& style, bool date1904, const Cell& cell,
                                                     const SharedText& default_colour);

}  // namespace qx::render

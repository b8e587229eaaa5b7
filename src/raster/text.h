// Text items: shaped on the embedded face, placed by their anchor, painted straight onto the
// image when the run fits its box and cut to the box's pixel bounds otherwise, with synthetic
// bold and italic, an optional background and the three line decorations.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "canvas/canvas.h"
#include "raster/error.h"
#include "render/display_list.h"

namespace qx::raster {

// One glyph's outline in font units, y up, as the face gives it.
struct GlyphOutline {
  std::vector<canvas::Path::Verb> verbs;
  std::vector<float> coords;  // x, y pairs: one per move or line, three per cubic
};

// Outlines fetched from the face, kept for one render.
class GlyphCache {
 public:
  const GlyphOutline& outline(uint32_t glyph);

 private:
  std::unordered_map<uint32_t, GlyphOutline> outlines_;
};

// The one failure is a colour text that does not parse.
Result<void, Error> draw_text(canvas::Surface& surface, const render::TextItem& item, GlyphCache& glyphs);

// The rectangle rule every filled rectangle meets: finite edges, not inverted, and sizes below
// the largest 32-bit float.
bool valid_rect(float x, float y, float w, float h);

}  // namespace qx::raster

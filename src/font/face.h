// The one font face of the module: Carlito Regular 1.104 (SIL Open Font License 1.1, OFL.txt
// beside it), its bytes built into the module. Chart layout measures text with its advances and
// sheet rendering shapes and outlines every text with it, whatever family a style names. The face
// is parsed by HarfBuzz on first use, once per process, and only read afterwards, from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qx::font {

// Values of the face in font units (y up; the descender is negative).
struct FaceMetrics {
  uint16_t units_per_em = 0;
  int16_t ascender = 0;
  int16_t descender = 0;
  std::optional<int16_t> underline_position, underline_thickness;
  std::optional<int16_t> strikeout_position, strikeout_size;
};

// One glyph of a shaped run, in visual order, font units.
struct ShapedGlyph {
  uint32_t glyph = 0;
  int32_t x_advance = 0;
  int32_t x_offset = 0;
  int32_t y_offset = 0;
};

// Receives one glyph's outline in font units, y up.
class OutlineSink {
 public:
  virtual ~OutlineSink() = default;
  virtual void move_to(float x, float y) = 0;
  virtual void line_to(float x, float y) = 0;
  virtual void quad_to(float x1, float y1, float x, float y) = 0;
  virtual void cubic_to(float x1, float y1, float x2, float y2, float x, float y) = 0;
  virtual void close() = 0;
};

// The font file as built in.
std::span<const uint8_t> face_bytes();

const FaceMetrics& metrics();

// Shapes UTF-8 text with direction, script and language guessed from the text and the shaper's
// default features. Invalid UTF-8 shapes as replacement characters; control characters (a line
// break among them) give no glyph.
std::vector<ShapedGlyph> shape(std::string_view text);
// The glyphs of text[from, to) (boundaries of characters) shaped as a part of the whole text: the
// text around it is its context and its properties are the whole text's, so that each of its
// glyphs is placed as shaping the whole would place it, the last one's advance aside.
std::vector<ShapedGlyph> shape_part(std::string_view text, size_t from, size_t to);
// Whether shaping lays the text out right to left.
bool right_to_left(std::string_view text);

// The sum of the nominal advances of the text's characters (character map and horizontal
// metrics, no shaping): a measure that kerning and ligatures only ever make smaller on this face
// for the texts charts hold, and cheap enough for every label of a chart.
int64_t nominal_advance(std::string_view text);

// Hands the outline of a glyph to the sink; a glyph without contours hands nothing.
void glyph_outline(uint32_t glyph, OutlineSink& sink);

// The name table's family and version strings, and the glyph count.
struct FaceNames {
  std::string_view family;
  std::string_view version;
  uint32_t glyph_count = 0;
};
const FaceNames& names();

}  // namespace qx::font

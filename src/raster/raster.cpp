/*
 * Paints a display list and hands the finished surface to the PNG encoder. render_to_png fixes the
 * surface size, then std::visit picks the Painter overload for each item, and the first error ends
 * the render. Items share two pieces of state: the last accepted clip, which spares repeated
 * checks, and the glyph outlines used by text. Text items are passed on to draw_text, while the
 * other kinds resolve their clip here and draw directly.
 */
#include "raster/raster.h"

#include <cmath>
#include <limits>
#include <optional>

#include "base/text.h"
#include "png/encode.h"
#include "raster/text.h"

namespace qx::raster {

namespace {

using render::DisplayItem;
using render::RectF;

// At four bytes a pixel this is 2147483644 bytes, the last multiple of four within 2^31 - 1.
constexpr uint32_t kMaxRowPixels = 536870911;  // a row of 2^31 - 1 bytes

// None unless both characters are hexadecimal digits; '8' and '0' give 8 * 16 + 0 = 128.
std::optional<uint8_t> hex_pair(char hi, char lo) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const int a = digit(hi), b = digit(lo);
  if (a < 0 || b < 0) return std::nullopt;
  return static_cast<uint8_t>(a * 16 + b);
}

// Rounds up to whole pixels, so 100.2 becomes 101. NaN, zero and negative sizes become 1, which
// keeps the surface from being empty.
uint32_t surface_side(float v) {
  const float c = std::ceil(v);
  uint32_t n = 0;
  if (std::isnan(c) || c <= 0) n = 0;
  else if (c > 4294967040.0f) n = 4294967295u;
  else n = static_cast<uint32_t>(c);
  return n == 0 ? 1 : n;
}

// Converting a double outside the int32_t range is undefined, so the ends are tested before the
// cast; NaN becomes 0.
int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// If one operand is NaN the other one wins, so an unusable clip edge falls back to the edge of the
// surface.
float nan_max(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
float nan_min(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }

// The clip state consecutive clipped items share. Painting straight through an anti-aliased
// clip of the same rectangle gives what painting on a cleared layer and compositing it would,
// without a layer the size of the clip per item; the checks on the layer's bounds stay.
struct ClipLayer {
  bool active = false;
  float left = 0, top = 0, width = 0, height = 0;
};

// The clip inside the surface, or none when nothing of it is left.
Result<std::optional<canvas::Rect>, Error> prepare_clip(ClipLayer& layer, const RectF& c, const canvas::Surface& s) {
  // Cuts the clip to the surface: x = -10 with width 50 on a surface 100 wide gives left 0 and
  // right 40. A NaN x gives 0 and 100, the full width.
  const float left = nan_max(c.x, 0), top = nan_max(c.y, 0);
  const float right = nan_min(c.x + c.width, static_cast<float>(s.width()));
  const float bottom = nan_min(c.y + c.height, static_cast<float>(s.height()));
  // No overlap is not an error: the empty optional makes the caller skip the item.
  if (bottom <= top || right <= left || left == INFINITY || top == INFINITY || !std::isfinite(right) ||
      !std::isfinite(bottom))
    return std::optional<canvas::Rect>();
  const float width = right - left, height = bottom - top;
  const canvas::Rect rect{left, top, width, height};
  // The same cut rectangle as last time has already been through the checks below.
  if (layer.active && layer.left == left && layer.top == top && layer.width == width && layer.height == height)
    return std::optional(rect);
  // Bounds in whole pixels around the clip: left 10.5 and width 3 give x0 = 10 and x1 = 14.
  const int32_t x0 = saturate_i32(std::floor(left)), y0 = saturate_i32(std::floor(top));
  const int32_t x1 = saturate_i32(std::ceil(left + width)), y1 = saturate_i32(std::ceil(top + height));
  if (x1 == x0 || y1 == y0) return Err{Error(ErrorKind::InvalidClipMaskSize)};
  if (!valid_rect(left - static_cast<float>(x0), top - static_cast<float>(y0), width, height))
    return Err{Error(ErrorKind::InvalidClipRectangle)};
  layer = {true, left, top, width, height};
  if (int64_t{x1} - x0 > kMaxRowPixels) return Err{Error(ErrorKind::InvalidClipSize)};
  return std::optional(rect);
}

struct Painter {
  canvas::Surface& surface;
  ClipLayer layer;
  GlyphCache glyphs;

  // The clip of an item: none to paint unclipped, a skip when nothing of it shows.
  Result<bool, Error> clip_of(const std::optional<RectF>& clip, std::optional<canvas::Rect>& out) {
    // True with `out` left empty means paint unclipped; false means leave the item out.
    if (!clip) return true;
    out = QX_TRY(prepare_clip(layer, *clip, surface));
    return out.has_value();
  }

  Result<void, Error> paint(const render::FillRect& r) {
    // The rectangle and colour are checked before the clip, so a bad one fails the render even
    // when the item would be clipped away.
    if (!valid_rect(r.x, r.y, r.width, r.height)) return Err{Error(ErrorKind::InvalidFillRectangle)};
    // A missing colour turns into empty text, which parse_color refuses; there is no default
    // colour.
    const canvas::Color c = QX_TRY(parse_color(r.color ? *r.color : std::string_view()));
    std::optional<canvas::Rect> clip;
    if (!QX_TRY(clip_of(r.clip, clip))) return {};
    surface.fill_rect({r.x, r.y, r.width, r.height}, c, clip ? &*clip : nullptr);
    return {};
  }

  Result<void, Error> paint(const render::StrokeLine& l) {
    std::optional<canvas::Rect> clip;
    // Here the clip comes first, so a line that is clipped away is skipped without its colour
    // being looked at.
    if (!QX_TRY(clip_of(l.clip, clip))) return {};
    const canvas::Color c = QX_TRY(parse_color(l.color ? *l.color : std::string_view()));
    const canvas::Rect* cp = clip ? &*clip : nullptr;
    const std::string_view style = l.line_style ? std::string_view(*l.line_style) : std::string_view();
    if (style == "double") {
      // Two thinner strokes on either side of the line. Width 2 gives offsets of 1.6 and strokes
      // 1.2 thick, leaving 3.2 - 1.2 = 2 between them on a horizontal line. The lower limits keep
      // very thin lines visible as two.
      const float offset = std::max(0.8f * l.width, 0.8f);
      const canvas::Stroke s{std::max(0.6f * l.width, 0.5f), {}};
      // A mostly horizontal line is doubled in y and a mostly vertical one in x; an exact diagonal
      // counts as horizontal.
      const bool across_y = std::fabs(l.x1 - l.x2) >= std::fabs(l.y1 - l.y2);
      for (float d : {-offset, offset}) {
        const float dx = across_y ? 0 : d, dy = across_y ? d : 0;
        surface.stroke_segment(l.x1 + dx, l.y1 + dy, l.x2 + dx, l.y2 + dy, c, s, cp);
      }
      return {};
    }
    canvas::Stroke s{l.width, {}};
    // Any other style text, or none, leaves the dash list empty.
    if (style == "dotted") s.dashes = {1, 2};
    else if (style == "dashed") s.dashes = {4, 2};
    surface.stroke_segment(l.x1, l.y1, l.x2, l.y2, c, s, cp);
    return {};
  }

  Result<void, Error> paint(const render::PathItem& p) {
    canvas::Path path;
    // Checked after narrowing, because a value such as 1e39 is finite as a double but infinite as
    // a float.
    auto f = [](double v, float& out) {
      out = static_cast<float>(v);
      return std::isfinite(out);
    };
    for (const render::PathCommand& c : p.commands) {
      float x = 0, y = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      bool ok = true;
      // Converts and checks only the coordinates the verb uses, before anything is appended; a
      // stray NaN in an unused control point does no harm.
      switch (c.verb) {
        case render::PathVerb::MoveTo:
        case render::PathVerb::LineTo: ok = f(c.x, x) && f(c.y, y); break;
        case render::PathVerb::QuadTo: ok = f(c.x1, x1) && f(c.y1, y1) && f(c.x, x) && f(c.y, y); break;
        case render::PathVerb::CubicTo: ok = f(c.x1, x1) && f(c.y1, y1) && f(c.x2, x2) && f(c.y2, y2) && f(c.x, x) && f(c.y, y); break;
        case render::PathVerb::Close: break;
      }
      if (!ok) return Err{Error(ErrorKind::NonfiniteCoordinate)};
      switch (c.verb) {
        case render::PathVerb::MoveTo: path.move_to(x, y); break;
        case render::PathVerb::LineTo: path.line_to(x, y); break;
        case render::PathVerb::QuadTo: path.quad_to(x1, y1, x, y); break;
        case render::PathVerb::CubicTo: path.cubic_to(x1, y1, x2, y2, x, y); break;
        case render::PathVerb::Close: path.close(); break;
      }
    }
    // No commands, or a lone move (a series of one point): nothing to draw, and the rest goes on.
    if (path.verb_count() <= 1) return {};
    if (!path.drawable()) return Err{Error(ErrorKind::NoDrawableCommands)};
    const canvas::Color fill = QX_TRY(parse_color(p.fill_color ? *p.fill_color : std::string_view()));
    std::optional<canvas::Color> stroke;
    // The outline is optional, whereas the fill colour above is required.
    if (p.stroke_color) stroke = QX_TRY(parse_color(*p.stroke_color));
    std::optional<canvas::Rect> clip;
    if (!QX_TRY(clip_of(p.clip, clip))) return {};
    const canvas::Rect* cp = clip ? &*clip : nullptr;
    // The fill goes down first, so that the stroke's inner half is not covered by it.
    surface.fill_path(path, fill, cp);
    if (stroke) surface.stroke_path(path, *stroke, canvas::Stroke{p.stroke_width, {}}, cp);
    return {};
  }

  Result<void, Error> paint(const render::TextItem& t) { return draw_text(surface, t, glyphs); }
};

}  // namespace

std::string Error::message() const {
  switch (kind) {
    case ErrorKind::InvalidPixmapSize: return "invalid pixmap size";
    case ErrorKind::InvalidClipMaskSize: return "invalid clip mask size";
    case ErrorKind::InvalidClipRectangle: return "invalid clip rectangle";
    case ErrorKind::InvalidClipSize: return "invalid clip size";
    case ErrorKind::InvalidFillRectangle: return "invalid fill rectangle";
    case ErrorKind::NonfiniteCoordinate: return "path contains a non-finite coordinate";
    case ErrorKind::NoDrawableCommands: return "path has no drawable commands";
    case ErrorKind::BadColor: return "bad color: " + text::shown(color);
    case ErrorKind::Encode: return encode.message();
  }
  // Reached only by a value outside the enumeration, since the switch returns for each kind.
  return "invalid pixmap size";
}

Result<canvas::Color, Error> parse_color(std::string_view text) {
  auto bad = [&] { return Err{Error::bad_color(text)}; };
  if (text.empty() || text[0] != '#' || (text.size() != 7 && text.size() != 9)) return bad();
  // Alpha starts at 255 and is overwritten only by the nine-character form. "#FF8000" runs the
  // loop three times and gives 1, 128 / 255, 0 and alpha 1.
  uint8_t v[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < (text.size() - 1) / 2; ++i) {
    auto b = hex_pair(text[1 + 2 * i], text[2 + 2 * i]);
    if (!b) return bad();
    v[i] = *b;
  }
  return canvas::Color{v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, v[3] / 255.0};
}

Result<std::vector<uint8_t>, Error> render_to_png(const render::DisplayList& list) {
  const uint32_t width = surface_side(list.width), height = surface_side(list.height);
  // Refused before the surface is created, so an oversized row never leads to an allocation.
  if (width > kMaxRowPixels) return Err{Error(ErrorKind::InvalidPixmapSize)};
  auto surface = canvas::Surface::create(width, height);
  if (!surface) return Err{Error(ErrorKind::InvalidPixmapSize)};
  surface->fill_all({1, 1, 1, 1});
  // The painter refers to the surface without owning it, and its clip and glyph cache last for
  // this one render.
  Painter painter{*surface, {}, {}};
  // List order is paint order: later items cover earlier ones.
  for (const DisplayItem& item : list.items) QX_CHECK(std::visit([&](const auto& it) { return painter.paint(it); }, item));
  auto png = png::encode_rgba(width, height, [&](uint32_t y, uint8_t* out) { surface->read_row(y, out); });
  if (!png) return Err{Error(png.error())};
  return std::move(png).value();
}

}  // namespace qx::raster

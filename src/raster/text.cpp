#include "raster/text.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "font/face.h"
#include "raster/raster.h"

namespace qx::raster {

namespace {

using Verb = canvas::Path::Verb;

class Recorder : public font::OutlineSink {
 public:
  explicit Recorder(GlyphOutline& out) : out_(out) {}
  void move_to(float x, float y) override { add(Verb::Move, {x, y}); }
  void line_to(float x, float y) override { add(Verb::Line, {x, y}); }
  void quad_to(float x1, float y1, float x, float y) override {
    // Degree raised from the current point; the face's outlines are quadratic.
    const float x0 = cur_x_, y0 = cur_y_;
    add(Verb::Cubic, {x0 + 2.0f / 3 * (x1 - x0), y0 + 2.0f / 3 * (y1 - y0), x + 2.0f / 3 * (x1 - x),
                      y + 2.0f / 3 * (y1 - y), x, y});
  }
  void cubic_to(float x1, float y1, float x2, float y2, float x, float y) override {
    add(Verb::Cubic, {x1, y1, x2, y2, x, y});
  }
  void close() override { out_.verbs.push_back(Verb::Close); }

 private:
  void add(Verb v, std::initializer_list<float> c) {
    out_.verbs.push_back(v);
    out_.coords.insert(out_.coords.end(), c);
    cur_x_ = *(c.end() - 2);
    cur_y_ = *(c.end() - 1);
  }
  GlyphOutline& out_;
  float cur_x_ = 0, cur_y_ = 0;
};

constexpr double kBoldOutline = 1.0 / 22;  // of the em

struct Placed {
  float start_x, origin_y, scale, advance;
  bool long_text;  // its glyphs outside the clip are left out
};

// Adds one glyph's outline, mapped by (scale·gx + k·gy + tx, −scale·gy + ty).
void add_glyph(canvas::Path& path, const GlyphOutline& g, double scale, double k, double tx, double ty) {
  size_t c = 0;
  auto at = [&](size_t i) {
    const double gx = g.coords[i], gy = g.coords[i + 1];
    return std::pair{scale * gx + k * gy + tx, -scale * gy + ty};
  };
  for (Verb v : g.verbs) {
    switch (v) {
      case Verb::Move: {
        auto [x, y] = at(c);
        path.move_to(x, y);
        c += 2;
        break;
      }
      case Verb::Line: {
        auto [x, y] = at(c);
        path.line_to(x, y);
        c += 2;
        break;
      }
      case Verb::Cubic: {
        auto [x1, y1] = at(c);
        auto [x2, y2] = at(c + 2);
        auto [x, y] = at(c + 4);
        path.cubic_to(x1, y1, x2, y2, x, y);
        c += 6;
        break;
      }
      case Verb::Close: path.close(); break;
    }
  }
  // Each glyph's contours end closed; the next glyph begins with its own move.
  path.close();
}

void fill_if_valid(canvas::Surface& s, float x0, float y0, float x1, float y1, const canvas::Color& c,
                   const canvas::Rect* clip) {
  if (valid_rect(x0, y0, x1 - x0, y1 - y0)) s.fill_rect({x0, y0, double(x1) - x0, double(y1) - y0}, c, clip);
}

void draw_run(canvas::Surface& s, const std::vector<font::ShapedGlyph>& run, const Placed& p,
              const render::TextItem& item, const canvas::Color& colour, const canvas::Color* background,
              GlyphCache& glyphs, const canvas::Rect* clip) {
  const font::FaceMetrics& m = font::metrics();
  const float asc = m.ascender * p.scale, desc = m.descender * p.scale;
  if (background)
    fill_if_valid(s, p.start_x - 2, p.origin_y - asc - 1, p.start_x + p.advance + 2, p.origin_y - desc + 1, *background,
                  clip);
  canvas::Path path;
  const double k = item.italic ? 0.21 * p.scale : 0.0;
  // A long text's glyphs wholly outside the clip are left out, so that it costs what shows of it;
  // an em beside a glyph's advance takes in any ink it has past it.
  const double reach = double(m.units_per_em) * p.scale;
  const bool cull = clip && p.long_text;
  const double seen_from = cull ? clip->x - reach : -INFINITY;
  const double seen_to = cull ? clip->x + clip->width + reach : INFINITY;
  float pen = p.start_x;
  for (const font::ShapedGlyph& g : run) {
    const double tx = pen + g.x_offset * p.scale, ty = p.origin_y - g.y_offset * p.scale;
    pen += g.x_advance * p.scale;
    if (tx > seen_to || std::max<double>(tx, pen) < seen_from) continue;
    const GlyphOutline& outline = glyphs.outline(g.glyph);
    if (!outline.verbs.empty()) add_glyph(path, outline, p.scale, k, tx, ty);
  }
  if (path.drawable()) {
    // Bold is the regular outline grown along its edges: the stems thicken by about what the
    // face's bold weight adds, and the advances, so the layout, stay as they are.
    if (item.bold) s.fill_path_grown(path, colour, kBoldOutline * p.scale * m.units_per_em, clip);
    else s.fill_path(path, colour, clip);
  }
  if (!(p.advance > 0)) return;
  const float em = m.units_per_em;
  auto line = [&](float pos, float thick) {
    const float t = std::max(thick * p.scale, 0.5f);
    const float y = p.origin_y - pos * p.scale;
    fill_if_valid(s, p.start_x, y - t / 2, p.start_x + p.advance, y + t / 2, colour, clip);
  };
  const float under_pos = m.underline_position ? *m.underline_position : -0.1f * em;
  const float under_thick = m.underline_thickness ? *m.underline_thickness : 0.05f * em;
  if (item.underline) line(under_pos, under_thick);
  if (item.strike)
    line(m.strikeout_position ? *m.strikeout_position : 0.26f * em, m.strikeout_size ? *m.strikeout_size : 0.05f * em);
  if (item.dashed_underline) {
    const float t = std::max(under_thick * p.scale, 0.5f);
    const float top = p.origin_y - under_pos * p.scale - t / 2, bottom = top + t;
    const float d = std::max(2 * t, 3.0f), gap = std::max(t, 2.0f);
    const float end = p.start_x + p.advance;
    for (float x = p.start_x; x < end; x += d + gap) fill_if_valid(s, x, top, x + std::min(d, end - x), bottom, colour, clip);
  }
}

// Texts longer than this are shaped a window at a time when only a part of them can show.
constexpr size_t kWholeTextBytes = 1024;

struct VisibleRun {
  std::vector<font::ShapedGlyph> glyphs;
  float advance = 0;
};

VisibleRun measured(std::vector<font::ShapedGlyph> glyphs, float scale) {
  int64_t sum = 0;
  for (const auto& g : glyphs) sum += g.x_advance;
  return {std::move(glyphs), static_cast<float>(sum) * scale};
}

// The glyphs of a text that can show in `box`. A long left- or right-aligned text is shaped from
// the end it is anchored at, in windows doubling until one reaches two ems past the box, so that
// what cannot show costs nothing and each glyph that shows is where shaping it whole puts it. A
// centred text is shaped whole: where it starts depends on all of its width.
VisibleRun visible_run(std::string_view text, const render::TextItem& item, const render::RectF& box, float scale) {
  if (text.size() <= kWholeTextBytes || item.align == 1) return measured(font::shape(text), scale);
  const float em = font::metrics().units_per_em * scale;
  const float needed = (item.align == 0 ? box.x + box.width - item.origin_x : item.origin_x - box.x) + 2 * em;
  const bool from_start = (item.align == 0) != font::right_to_left(text);
  for (size_t bytes = kWholeTextBytes; bytes < text.size(); bytes *= 2) {
    size_t from = 0, to = text.size();
    auto inside = [&](size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
    if (from_start) {
      for (to = bytes; to > 0 && inside(to);) --to;
    } else {
      for (from = text.size() - bytes; from > 0 && inside(from);) --from;
    }
    VisibleRun part = measured(font::shape_part(text, from, to), scale);
    if (part.advance >= needed) return part;
  }
  return measured(font::shape(text), scale);
}

uint32_t saturate_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  return v >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(v);
}

}  // namespace

const GlyphOutline& GlyphCache::outline(uint32_t glyph) {
  auto [it, fresh] = outlines_.try_emplace(glyph);
  if (fresh) {
    Recorder r(it->second);
    font::glyph_outline(glyph, r);
  }
  return it->second;
}

bool valid_rect(float x, float y, float w, float h) {
  const float right = x + w, bottom = y + h;
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(right) && std::isfinite(bottom) && right >= x &&
         bottom >= y && double(right) - x < FLT_MAX && double(bottom) - y < FLT_MAX;
}

Result<void, Error> draw_text(canvas::Surface& s, const render::TextItem& item, GlyphCache& glyphs) {
  const canvas::Color colour = QX_TRY(parse_color(item.color ? *item.color : std::string_view()));
  std::optional<canvas::Color> background;
  if (item.second_color) background = QX_TRY(parse_color(*item.second_color));
  const render::RectF& box = item.box;
  if (!(box.width > 0) || !(box.height > 0)) return {};
  const font::FaceMetrics& m = font::metrics();
  const float px = item.size * 1.3333334f;
  const float scale = px / m.units_per_em;
  const std::string_view text = item.text ? std::string_view(*item.text) : std::string_view();
  const VisibleRun shown = visible_run(text, item, box, scale);
  const std::vector<font::ShapedGlyph>& run = shown.glyphs;
  const float advance = shown.advance;
  const float start = item.align == 0 ? item.origin_x : item.align == 2 ? item.origin_x - advance
                                                                        : item.origin_x + advance * -0.5f;
  const Placed placed{start, item.origin_y, scale, advance, text.size() > kWholeTextBytes};
  const canvas::Color* bg = background ? &*background : nullptr;
  const bool fits = start >= box.x && start + advance <= box.x + box.width && item.origin_y - m.ascender * scale >= box.y &&
                    item.origin_y - m.descender * scale <= box.y + box.height;
  if (fits) {
    draw_run(s, run, placed, item, colour, bg, glyphs, nullptr);
    return {};
  }
  const double x0 = std::floor(box.x), y0 = std::floor(box.y);
  const uint32_t w = saturate_u32(std::max(std::ceil(double(box.x + box.width)) - x0, 1.0));
  const uint32_t h = saturate_u32(std::max(std::ceil(double(box.y + box.height)) - y0, 1.0));
  if (w == 0 || h == 0 || w > 536870911) return {};
  const canvas::Rect clip{x0, y0, double(w), double(h)};
  draw_run(s, run, placed, item, colour, bg, glyphs, &clip);
  return {};
}

}  // namespace qx::raster

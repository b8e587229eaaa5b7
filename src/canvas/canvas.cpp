/*
 * Records vector outlines and paints them through cairo onto an in-memory ARGB image, whose pixels
 * are then handed back row by row as RGBA. A path is two lists, verbs and points, which its
 * readers walk with one running index, so the number of points per verb must agree everywhere.
 * Outlines whose points all lie within the limit go to cairo with their curves intact; others are
 * first flattened to straight edges and cut to a box. Each drawing method changes cairo's state
 * between a save and a restore, so the defaults set at creation hold for the next call. After
 * drawing, row 0 has to be read first, since that read flushes the surface.
 */
#include "canvas/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace qx::canvas {

namespace {

// Cairo keeps coordinates as 24.8 fixed-point numbers (about ±8.4 million). Geometry is kept
// within ±2^21 and stroke widths within 2^20, so an outline stays inside that range however it
// is stroked; what lies beyond is millions of pixels off any surface.
constexpr double kLimit = 2097152;
constexpr double kMaxStrokeWidth = 1048576;

bool in_range(const Path::Point& p) { return std::fabs(p.x) <= kLimit && std::fabs(p.y) <= kLimit; }

struct Box {
  double x0, y0, x1, y1;
  bool contains(const Path::Point& p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
};
constexpr Box kSafe{-kLimit, -kLimit, kLimit, kLimit};

// Liang–Barsky: the part of a segment inside the box as parameters t0 <= t1, or false.
bool clip_segment(const Path::Point& a, const Path::Point& b, const Box& box, double& t0, double& t1) {
  t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  // Each side of the box gives the condition p * t <= q. A negative p means the segment runs
  // inwards across that side and raises t0; a positive p means it runs outwards and lowers t1.
  const double q[4] = {a.x - box.x0, box.x1 - a.x, a.y - box.y0, box.y1 - a.y};
  for (int i = 0; i < 4; ++i) {
    // Parallel to this side: no t changes the answer, so the segment is either wholly beyond the
    // side or not limited by it. This also keeps the division below away from zero.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    // From (0,0) to (10,0) with x limits 2 and 8: -2 / -10 lifts t0 to 0.2 and 8 / 10 lowers t1 to
    // 0.8.
    const double r = q[i] / p[i];
    if (p[i] < 0) t0 = std::max(t0, r);
    else t1 = std::min(t1, r);
    if (t0 > t1) return false;
  }
  return true;
}

Path::Point lerp(const Path::Point& a, const Path::Point& b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// One subpath as straight edges. A Close verb only sets the flag; the first point is not repeated
// at the end, so the stroking code appends it itself.
struct Contour {
  std::vector<Path::Point> points;
  bool closed = false;
};

// Flattens a cubic: split while its control hull meets `near` (where flatness shows) and it is
// not flat; elsewhere its chord stands in, which changes no winding inside `near`.
void flatten_cubic(const Path::Point& p0, const Path::Point& p1, const Path::Point& p2, const Path::Point& p3,
                   const Box& near, int depth, std::vector<Path::Point>& out) {
  const double hx0 = std::min({p0.x, p1.x, p2.x, p3.x}), hx1 = std::max({p0.x, p1.x, p2.x, p3.x});
  const double hy0 = std::min({p0.y, p1.y, p2.y, p3.y}), hy1 = std::max({p0.y, p1.y, p2.y, p3.y});
  const bool meets = hx1 >= near.x0 && hx0 <= near.x1 && hy1 >= near.y0 && hy0 <= near.y1;
  // The largest distance, per axis, of the inner control points from the thirds of the chord,
  // where they would sit on an evenly run straight line. With ends (0,0) and (3,0) and controls
  // (1,0.6) and (2,0) it is 0.6, above 0.05, so the curve is split.
  const double flat = std::max({std::fabs(p1.x - lerp(p0, p3, 1.0 / 3).x), std::fabs(p1.y - lerp(p0, p3, 1.0 / 3).y),
                                std::fabs(p2.x - lerp(p0, p3, 2.0 / 3).x), std::fabs(p2.y - lerp(p0, p3, 2.0 / 3).y)});
  if (!meets || depth >= 24 || flat <= 0.05) {
    // Only the end point is added, because the start is already the last point in the list. The
    // depth cap bounds the recursion when the curve never gets flat enough.
    out.push_back(p3);
    return;
  }
  // De Casteljau halving: m is the curve's point at t = 0.5 and both halves share it. The first
  // half must be emitted before the second to keep the points in order.
  const auto a = lerp(p0, p1, 0.5), b = lerp(p1, p2, 0.5), c = lerp(p2, p3, 0.5);
  const auto d = lerp(a, b, 0.5), e = lerp(b, c, 0.5), m = lerp(d, e, 0.5);
  flatten_cubic(p0, a, d, m, near, depth + 1, out);
  flatten_cubic(m, e, c, p3, near, depth + 1, out);
}

std::vector<Contour> flatten(const Path& path, const Box& near) {
  std::vector<Contour> out;
  const auto& pts = path.points();
  size_t k = 0;
  for (Path::Verb v : path.verbs()) {
    switch (v) {
      case Path::Verb::Move: out.push_back({{pts[k++]}, false}); break;
      case Path::Verb::Line: out.back().points.push_back(pts[k++]); break;
      case Path::Verb::Cubic:
        // The start point passed here is a reference into the very vector that receives the
        // output, and push_back may move that storage. The recursion reads p0 only before its
        // first push; a read after that would dangle.
        flatten_cubic(out.back().points.back(), pts[k], pts[k + 1], pts[k + 2], near, 0, out.back().points);
        k += 3;
        break;
      case Path::Verb::Close: out.back().closed = true; break;
    }
  }
  return out;
}

// Sutherland–Hodgman against one half-plane at a time: for points inside the box every winding
// number stays as it was.
std::vector<Path::Point> clip_polygon(std::vector<Path::Point> poly, const Box& box) {
  auto pass = [&](auto inside, auto cross) {
    std::vector<Path::Point> out;
    for (size_t i = 0; i < poly.size(); ++i) {
      const auto& cur = poly[i];
      // The polygon is taken as closed, so the first point's predecessor is the last one.
      const auto& prev = poly[(i + poly.size() - 1) % poly.size()];
      if (inside(cur)) {
        // On the way in, the crossing goes before the current point, which keeps the outline's
        // order.
        if (!inside(prev)) out.push_back(cross(prev, cur));
        out.push_back(cur);
      } else if (inside(prev)) {
        out.push_back(cross(prev, cur));
      }
    }
    poly.swap(out);
  };
  auto at_x = [](double x) {
    // Called only for points on opposite sides of the line, so b.x - a.x is not zero. From (-1,0)
    // to (3,4) at x = 0 the crossing is (0,1).
    return [x](const Path::Point& a, const Path::Point& b) { return Path::Point{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)}; };
  };
  auto at_y = [](double y) {
    return [y](const Path::Point& a, const Path::Point& b) { return Path::Point{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y}; };
  };
  pass([&](const Path::Point& p) { return p.x >= box.x0; }, at_x(box.x0));
  if (poly.empty()) return poly;
  pass([&](const Path::Point& p) { return p.x <= box.x1; }, at_x(box.x1));
  if (poly.empty()) return poly;
  pass([&](const Path::Point& p) { return p.y >= box.y0; }, at_y(box.y0));
  if (poly.empty()) return poly;
  pass([&](const Path::Point& p) { return p.y <= box.y1; }, at_y(box.y1));
  return poly;
}

void set_color(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

}  // namespace

struct Surface::Impl {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  ~Impl() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
};

// Makes every contour begin with a Move, which flatten needs because it appends to the last
// contour. After move_to(5,5), line_to(8,5) and close, a line_to(9,9) records Move (5,5) and then
// Line (9,9).
void Path::start_segment() {
  if (needs_move_) {
    verbs_.push_back(Verb::Move);
    points_.push_back(last_move_);
    needs_move_ = false;
  }
}

void Path::move_to(double x, double y) {
  // A move directly after a move replaces it, so no empty contour is left behind.
  if (!verbs_.empty() && verbs_.back() == Verb::Move) {
    points_.back() = {x, y};
  } else {
    verbs_.push_back(Verb::Move);
    points_.push_back({x, y});
  }
  last_move_ = {x, y};
  needs_move_ = false;
}

void Path::line_to(double x, double y) {
  start_segment();
  verbs_.push_back(Verb::Line);
  points_.push_back({x, y});
}

void Path::quad_to(double x1, double y1, double x, double y) {
  // Has to run before the start point is read: after a close, points_.back() is still the last
  // point drawn, not the contour's start.
  start_segment();
  const Point p0 = points_.back();
  // The same curve as a cubic: each control lies two thirds of the way from an end to the
  // quadratic's control. From (0,0) by (3,3) to (6,0) the controls are (2,2) and (4,2).
  cubic_to(p0.x + 2.0 / 3 * (x1 - p0.x), p0.y + 2.0 / 3 * (y1 - p0.y), x + 2.0 / 3 * (x1 - x), y + 2.0 / 3 * (y1 - y), x, y);
}

void Path::cubic_to(double x1, double y1, double x2, double y2, double x, double y) {
  start_segment();
  verbs_.push_back(Verb::Cubic);
  points_.push_back({x1, y1});
  points_.push_back({x2, y2});
  points_.push_back({x, y});
}

void Path::close() {
  // A repeated close, or one on an empty path, records nothing.
  if (!verbs_.empty() && verbs_.back() != Verb::Close) verbs_.push_back(Verb::Close);
  needs_move_ = true;
}

void Path::clear() {
  verbs_.clear();
  points_.clear();
  last_move_ = {0, 0};
  needs_move_ = true;
}

bool Path::drawable() const {
  // An empty path or a lone move has nothing to draw.
  if (verbs_.size() <= 1) return false;
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const Point& p : points_) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  // Two finite ends can still be too far apart for a double: from -1e308 to 1e308 the extent
  // overflows to infinity.
  return std::isfinite(x1 - x0) && std::isfinite(y1 - y0);
}

Surface::Surface(std::unique_ptr<Impl> impl, uint32_t w, uint32_t h) : impl_(std::move(impl)), width_(w), height_(h) {}
// Defaulted here, where Impl is a complete type, as destroying the unique_ptr requires.
Surface::Surface(Surface&&) noexcept = default;
Surface& Surface::operator=(Surface&&) noexcept = default;
Surface::~Surface() = default;

std::optional<Surface> Surface::create(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  // Cairo reports failure through an error object's status, not a null pointer. On an early return
  // the Impl destructor releases what was made so far.
  if (cairo_surface_status(impl->surface) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  impl->cr = cairo_create(impl->surface);
  if (cairo_status(impl->cr) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  cairo_set_fill_rule(impl->cr, CAIRO_FILL_RULE_WINDING);
  cairo_set_line_cap(impl->cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(impl->cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(impl->cr, 4.0);
  cairo_set_antialias(impl->cr, CAIRO_ANTIALIAS_GRAY);
  return Surface(std::move(impl), width, height);
}

namespace {

// Brings the clip inside the surface (nothing outside it can show) and sets it; false when
// nothing is left.
bool begin_clip(cairo_t* cr, const Rect* clip, uint32_t w, uint32_t h) {
  // On true the caller must call cairo_restore; on false the state is already restored and the
  // caller just returns.
  cairo_save(cr);
  if (!clip) return true;
  const double x0 = std::max(clip->x, 0.0), y0 = std::max(clip->y, 0.0);
  const double x1 = std::min(clip->x + clip->width, double(w)), y1 = std::min(clip->y + clip->height, double(h));
  // Written as negated comparisons so that a NaN bound also counts as nothing left.
  if (!(x1 > x0) || !(y1 > y0)) {
    cairo_restore(cr);
    return false;
  }
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  // Clipping also empties cairo's current path, so this rectangle does not join the shape drawn
  // next.
  cairo_clip(cr);
  return true;
}

void emit_direct(cairo_t* cr, const Path& p) {
  const auto& pts = p.points();
  size_t k = 0;
  for (Path::Verb v : p.verbs()) {
    switch (v) {
      case Path::Verb::Move: cairo_move_to(cr, pts[k].x, pts[k].y), ++k; break;
      case Path::Verb::Line: cairo_line_to(cr, pts[k].x, pts[k].y), ++k; break;
      case Path::Verb::Cubic:
        cairo_curve_to(cr, pts[k].x, pts[k].y, pts[k + 1].x, pts[k + 1].y, pts[k + 2].x, pts[k + 2].y);
        k += 3;
        break;
      case Path::Verb::Close: cairo_close_path(cr); break;
    }
  }
}

bool all_in_range(const Path& p) { return std::all_of(p.points().begin(), p.points().end(), in_range); }

Box near_surface(uint32_t w, uint32_t h, double margin) { return {-margin, -margin, w + margin, h + margin}; }

void emit_fill(cairo_t* cr, const Path& p, uint32_t w, uint32_t h) {
  if (all_in_range(p)) return emit_direct(cr, p);
  for (Contour& c : flatten(p, near_surface(w, h, 4))) {
    auto poly = clip_polygon(std::move(c.points), kSafe);
    if (poly.size() < 2) continue;
    cairo_move_to(cr, poly[0].x, poly[0].y);
    for (size_t i = 1; i < poly.size(); ++i) cairo_line_to(cr, poly[i].x, poly[i].y);
    cairo_close_path(cr);
  }
}

// Segments cut to the safe box; a contour goes on where a segment starts where the last ended.
void emit_stroke(cairo_t* cr, const Path& p, uint32_t w, uint32_t h, double width) {
  if (all_in_range(p)) return emit_direct(cr, p);
  for (const Contour& c : flatten(p, near_surface(w, h, width + 4))) {
    std::vector<Path::Point> pts = c.points;
    // The closing edge becomes an ordinary segment, so it is cut like the others.
    if (c.closed && pts.size() > 1) pts.push_back(pts.front());
    bool open = false, cut = false;
    for (size_t i = 1; i < pts.size(); ++i) {
      double t0, t1;
      if (!clip_segment(pts[i - 1], pts[i], kSafe, t0, t1)) {
        open = false, cut = true;
        continue;
      }
      const auto a = lerp(pts[i - 1], pts[i], t0), b = lerp(pts[i - 1], pts[i], t1);
      // A new subpath starts when the previous segment did not reach its end or this one enters
      // the box midway; otherwise the line continues and keeps its join.
      if (!open || t0 > 0) cairo_move_to(cr, a.x, a.y);
      cairo_line_to(cr, b.x, b.y);
      open = t1 >= 1;
      if (t0 > 0 || t1 < 1) cut = true;
    }
    // Only a contour left whole is closed, which gives its start a join instead of two caps.
    // Closing a cut one would draw a false edge between the cut ends.
    if (c.closed && !cut && pts.size() > 1) cairo_close_path(cr);
  }
}

}  // namespace

void Surface::fill_all(const Color& c) {
  cairo_t* cr = impl_->cr;
  cairo_save(cr);
  set_color(cr, c);
  // Replaces the pixels, alpha included, where the default operator would blend a translucent
  // colour over them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
}

void Surface::fill_rect(const Rect& r, const Color& c, const Rect* clip) {
  // Cut to a little beyond the surface: exact for every pixel that shows.
  const double x0 = std::max(r.x, -2.0), y0 = std::max(r.y, -2.0);
  const double x1 = std::min(r.x + r.width, width_ + 2.0), y1 = std::min(r.y + r.height, height_ + 2.0);
  if (!(x1 > x0) || !(y1 > y0)) return;
  cairo_t* cr = impl_->cr;
  if (!begin_clip(cr, clip, width_, height_)) return;
  set_color(cr, c);
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  cairo_fill(cr);
  cairo_restore(cr);
}

void Surface::fill_path(const Path& p, const Color& c, const Rect* clip) {
  cairo_t* cr = impl_->cr;
  if (!begin_clip(cr, clip, width_, height_)) return;
  set_color(cr, c);
  emit_fill(cr, p, width_, height_);
  cairo_fill(cr);
  cairo_restore(cr);
}

void Surface::fill_path_grown(const Path& p, const Color& c, double outline, const Rect* clip) {
  cairo_t* cr = impl_->cr;
  if (!begin_clip(cr, clip, width_, height_)) return;
  const double width = std::min(outline, kMaxStrokeWidth);
  set_color(cr, c);
  emit_fill(cr, p, width_, height_);
  cairo_fill(cr);
  // The stroke is centred on the outline, so half its width falls outside: an outline of 2 grows
  // the shape by 1 on each side.
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  emit_stroke(cr, p, width_, height_, width);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void Surface::stroke_path(const Path& p, const Color& c, const Stroke& s, const Rect* clip) {
  cairo_t* cr = impl_->cr;
  if (!begin_clip(cr, clip, width_, height_)) return;
  const double width = std::min(s.width, kMaxStrokeWidth);
  set_color(cr, c);
  cairo_set_line_width(cr, width);
  emit_stroke(cr, p, width_, height_, width);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void Surface::stroke_segment(double x1, double y1, double x2, double y2, const Color& c, const Stroke& s,
                             const Rect* clip) {
  double t0 = 0, t1 = 1;
  const Path::Point a{x1, y1}, b{x2, y2};
  if (!clip_segment(a, b, kSafe, t0, t1)) return;
  cairo_t* cr = impl_->cr;
  if (!begin_clip(cr, clip, width_, height_)) return;
  set_color(cr, c);
  cairo_set_line_width(cr, std::min(s.width, kMaxStrokeWidth));
  if (!s.dashes.empty()) {
    double period = 0;
    for (double d : s.dashes) period += d;
    // The dash phase where the cut segment begins.
    const double offset = period > 0 ? std::fmod(t0 * std::hypot(x2 - x1, y2 - y1), period) : 0;
    cairo_set_dash(cr, s.dashes.data(), static_cast<int>(s.dashes.size()), offset);
  }
  const auto p = lerp(a, b, t0), q = lerp(a, b, t1);
  cairo_move_to(cr, p.x, p.y);
  cairo_line_to(cr, q.x, q.y);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void Surface::read_row(uint32_t y, uint8_t* out) const {
  if (y == 0) cairo_surface_flush(impl_->surface);
  const unsigned char* data = cairo_image_surface_get_data(impl_->surface);
  const int stride = cairo_image_surface_get_stride(impl_->surface);
  const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(stride) * y);
  for (uint32_t x = 0; x < width_; ++x) {
    // Cairo's ARGB32 pixel is one native-endian 32-bit number with alpha on top, so shifts read it
    // alike on any byte order.
    const uint32_t p = row[x];
    const uint8_t a = static_cast<uint8_t>(p >> 24);
    uint8_t rgb[3] = {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)};
    if (a != 255) {
      const double alpha = a / 255.0;
      for (uint8_t& v : rgb) {
        // Colours are stored multiplied by alpha; this divides it out and rounds. With alpha 51, a
        // stored 10 gives 10 / 0.2 + 0.5 = 50.5, hence 50. At alpha 0, 0 / 0 is NaN and becomes 0.
        const double u = v / alpha + 0.5;
        v = std::isnan(u) ? 0 : static_cast<uint8_t>(std::min(255.0, std::max(0.0, u)));
      }
    }
    out[4 * x] = rgb[0], out[4 * x + 1] = rgb[1], out[4 * x + 2] = rgb[2], out[4 * x + 3] = a;
  }
}

}  // namespace qx::canvas

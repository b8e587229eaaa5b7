// Our small interface over cairo, the 2D rasteriser: an RGBA surface (premultiplied), paths
// built with the usual builder rules, and anti-aliased non-zero fills and strokes (butt caps,
// miter joins with limit 4, dashes from offset 0) in source-over, optionally clipped to a
// rectangle. Every coordinate is in surface pixels and is brought inside cairo's fixed-point
// range before it is handed over, cutting away only geometry far outside the surface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace qx::canvas {

// Straight (not premultiplied) components in 0..1.
struct Color {
  double r = 0, g = 0, b = 0, a = 1;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// A move right after a move replaces it; a segment after a close (or first of all) starts at the
// last move's point; close is added only after a segment. Coordinates in surface pixels.
class Path {
 public:
  enum class Verb : uint8_t { Move, Line, Cubic, Close };
  struct Point {
    double x, y;
  };

  void move_to(double x, double y);
  void line_to(double x, double y);
  void quad_to(double x1, double y1, double x, double y);
  void cubic_to(double x1, double y1, double x2, double y2, double x, double y);
  void close();
  void clear();

  // More than one verb and a finite bounding box: the builder yields a path.
  bool drawable() const;
  bool empty() const { return verbs_.empty(); }
  size_t verb_count() const { return verbs_.size(); }

  const std::vector<Verb>& verbs() const { return verbs_; }
  const std::vector<Point>& points() const { return points_; }

 private:
  void start_segment();
  std::vector<Verb> verbs_;
  std::vector<Point> points_;
  Point last_move_{0, 0};
  bool needs_move_ = true;
};

struct Stroke {
  double width = 1;
  std::vector<double> dashes;  // on, off, ... lengths in pixels; empty for a solid line
};

class Surface {
 public:
  // None when cairo cannot hold a surface of that size.
  static std::optional<Surface> create(uint32_t width, uint32_t height);
  Surface(Surface&&) noexcept;
  Surface& operator=(Surface&&) noexcept;
  ~Surface();

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  void fill_all(const Color& c);
  // `clip`, when given, bounds the painting with anti-aliased edges.
  void fill_rect(const Rect& r, const Color& c, const Rect* clip = nullptr);
  void fill_path(const Path& p, const Color& c, const Rect* clip = nullptr);
  // The filled shape grown by half of `outline` on every side, with rounded corners: a stroke of
  // that width along its edges.
  void fill_path_grown(const Path& p, const Color& c, double outline, const Rect* clip = nullptr);
  void stroke_path(const Path& p, const Color& c, const Stroke& s, const Rect* clip = nullptr);
  // A straight segment, dashes measured from (x1, y1).
  void stroke_segment(double x1, double y1, double x2, double y2, const Color& c, const Stroke& s,
                      const Rect* clip = nullptr);

  // Premultiplied pixels of row `y`, written as straight RGBA into `out` (width × 4 bytes).
  void read_row(uint32_t y, uint8_t* out) const;

 private:
  struct Impl;
  Surface(std::unique_ptr<Impl> impl, uint32_t w, uint32_t h);
  std::unique_ptr<Impl> impl_;
  uint32_t width_ = 0, height_ = 0;
};

// The largest surface side cairo holds.
inline constexpr uint32_t kMaxSide = 32767;

}  // namespace qx::canvas

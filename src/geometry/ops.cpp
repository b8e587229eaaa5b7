/*
 * Checks drawing operations and turns them into display items. The push helpers drop empty shapes,
 * ask the sink whether it may still draw, and submit an operation; the sink passes it to
 * emit_draw_op, which charges the render's budget, converts the operation by its type and appends
 * the item. Stopping is sticky: once the scene's state has left Running, every later operation is
 * turned away, and a failed one also sets the chart's own allowance to 0.
 */
#include "geometry/ops.h"

#include <cmath>
#include <new>

#include "geometry/style.h"
#include "geometry/text.h"

namespace qx::geometry {

namespace {

// Tested after narrowing, because the items hold floats: 1e39 is finite as a double but becomes
// infinite as a float.
bool finite32(double v) { return std::isfinite(static_cast<float>(v)); }
// A double such as 1e-50 narrows to 0 and fails, and so does NaN.
bool positive32(double v) { return static_cast<float>(v) > 0; }

// The minimum or maximum of a box edge and a clip edge; a NaN clip edge keeps the box's.
float clip_max(float box, float clip) { return std::isnan(clip) ? box : std::max(box, clip); }
float clip_min(float box, float clip) { return std::isnan(clip) ? box : std::min(box, clip); }

// Keeps two empty results apart: no item with `valid` true is a success that draws nothing, while
// `valid` false stops the scene.
struct Converted {
  std::optional<DisplayItem> item;  // none for a text outside the clip
  bool valid = true;
};

// Takes the operation by mutable reference so that its strings can be moved into the item; the
// operation is used up afterwards. The clip is attached, not applied to the rectangle.
Converted convert(const ChartScene& scene, RectOp& op) {
  if (!finite32(op.x) || !finite32(op.y) || !finite32(op.width) || !finite32(op.height) || !positive32(op.width) ||
      !positive32(op.height))
    return {std::nullopt, false};
  return {FillRect{static_cast<float>(op.x), static_cast<float>(op.y), static_cast<float>(op.width),
                   static_cast<float>(op.height), scene.clip, shared_text(std::move(op.fill))}};
}

Converted convert(const ChartScene& scene, LineOp& op) {
  if (!finite32(op.x1) || !finite32(op.y1) || !finite32(op.x2) || !finite32(op.y2) || !finite32(op.width) ||
      !positive32(op.width))
    return {std::nullopt, false};
  return {StrokeLine{static_cast<float>(op.x1), static_cast<float>(op.y1), static_cast<float>(op.x2),
                     static_cast<float>(op.y2), static_cast<float>(op.width), scene.clip, nullptr,
                     shared_text(std::move(op.color))}};
}

Converted convert(const ChartScene& scene, PathOp& op) {
  for (const PathCommand& c : op.commands) {
    // Each verb is checked only for the coordinates it uses, and a value outside the enumeration
    // is refused.
    const bool ok = [&] {
      switch (c.verb) {
        case PathVerb::MoveTo:
        case PathVerb::LineTo: return finite32(c.x) && finite32(c.y);
        case PathVerb::QuadTo: return finite32(c.x1) && finite32(c.y1) && finite32(c.x) && finite32(c.y);
        case PathVerb::CubicTo:
          return finite32(c.x1) && finite32(c.y1) && finite32(c.x2) && finite32(c.y2) && finite32(c.x) &&
                 finite32(c.y);
        case PathVerb::Close: return true;
      }
      return false;
    }();
    if (!ok) return {std::nullopt, false};
  }
  // The width matters only with a stroke, so a filled path may keep its default of 0.
  if (op.stroke && (!finite32(op.stroke_width) || !positive32(op.stroke_width))) return {std::nullopt, false};
  PathItem item;
  item.clip = scene.clip;
  if (op.stroke) item.stroke_color = shared_text(std::move(*op.stroke));
  item.stroke_width = static_cast<float>(op.stroke_width);
  item.fill_color = shared_text(std::move(op.fill));
  item.commands = std::move(op.commands);
  return {std::move(item)};
}

Converted convert(const ChartScene& scene, TextOp& op) {
  if (!finite32(op.x) || !finite32(op.y) || !finite32(op.max_width) || !positive32(op.max_width) ||
      !finite32(op.size) || !positive32(op.size))
    return {std::nullopt, false};
  // 96 pixels and 72 points both make an inch, so 16 px becomes 12 points.
  const auto points = static_cast<float>(op.size * 72 / 96);
  // Checked again because a size that barely rounds above 0 can reach 0 once scaled down.
  if (!std::isfinite(points) || !(points > 0)) return {std::nullopt, false};
  const RectF& c = scene.clip;
  // The box spans one size above the baseline to a quarter below it: y = 100 and size 16 give 84
  // to 104. It is then cut to the clip.
  const float left = clip_max(static_cast<float>(op.x), c.x);
  const float right = clip_min(static_cast<float>(op.x + op.max_width), c.x + c.width);
  const float top = clip_max(static_cast<float>(op.y - op.size), c.y);
  const float bottom = clip_min(static_cast<float>(op.y - op.size + 1.25 * op.size), c.y + c.height);
  // Text wholly outside the clip is no error: it yields no item and the chart goes on.
  if (right <= left || bottom <= top) return {std::nullopt, true};
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right - left) || !std::isfinite(bottom - top))
    return {std::nullopt, false};
  TextItem item;
  item.align = op.centred ? 1 : 0;
  item.bold = op.weight >= 600 ? 1 : 0;
  item.italic = op.italic ? 1 : 0;
  item.unread_b = 1;
  // Taken from the uncut box, so clipping does not shift the text.
  item.origin_x = static_cast<float>(op.centred ? op.x + op.max_width / 2 : op.x);
  item.origin_y = static_cast<float>(op.y);
  item.size = points;
  item.box = {left, top, right - left, bottom - top};
  item.family = shared_text(std::move(op.family));
  item.text = shared_text(std::move(op.text));
  item.color = shared_text(std::move(op.color));
  return {std::move(item)};
}

}  // namespace

// The result is never null, even for an empty text, so a null pointer in an item can stand for an
// absent value.
SharedText shared_text(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

bool emit_draw_op(ChartScene& scene, ChartDrawOp op) {
  if (scene.state != SceneState::Running) return false;
  if (*scene.budget == 0) {
    // Recorded so that later calls stop at the state test above and the caller can tell why.
    scene.state = SceneState::BudgetSpent;
    return false;
  }
  // Charged before conversion, so refused operations and texts outside the clip cost a unit too.
  --*scene.budget;
  try {
    // The copy must be taken before convert, which moves the strings out of the operation.
    if (scene.trace) scene.trace->push_back(op);
    Converted c = std::visit([&](auto& o) { return convert(scene, o); }, op);
    if (!c.valid) {
      scene.state = SceneState::Refused;
      return false;
    }
    if (c.item) scene.items->push_back(std::move(*c.item));
  } catch (const std::bad_alloc&) {
    // Covers the trace copy, the conversion and the growth of the item list alike.
    scene.state = SceneState::OutOfMemory;
    return false;
  }
  return true;
}

bool ChartOpSink::refuses() {
  // A chart that has used up its own allowance stops without touching the scene's state, unlike a
  // spent shared budget.
  if (remaining == 0 || scene->state != SceneState::Running) return true;
  if (*scene->budget == 0) {
    scene->state = SceneState::BudgetSpent;
    return true;
  }
  return false;
}

void ChartOpSink::submit(ChartDrawOp op) {
  if (refuses()) return;
  if (emit_draw_op(*scene, std::move(op)))
    --remaining;
  else
    remaining = 0;
}

void push_rect(ChartOpSink& sink, double x, double y, double width, double height, std::string_view fill) {
  // Dropped here because convert would refuse such a rectangle and end the whole chart over one
  // empty bar.
  if (width <= 0 || height <= 0) return;
  if (sink.refuses()) return;
  sink.submit(RectOp{std::string(fill), x, y, width, height});
}

void push_text(ChartOpSink& sink, std::string_view text, double x, double y, double max_width,
               const TextStyle& style, bool centred) {
  // As with rectangles, an empty box would otherwise be refused and stop the chart.
  if (text.empty() || max_width <= 0) return;
  if (sink.refuses()) return;
  sink.submit(TextOp{std::string(cut_text(text)), style.family, style.size, style.spacing, style.weight,
                     style.italic, style.colour, x, y, max_width, centred});
}

}  // namespace qx::geometry

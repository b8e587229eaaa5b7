// Chart drawing operations, the display items they become, and the sink that converts each one
// as it is pushed. Operations carry 64-bit view pixels; items carry 32-bit floats and shared texts,
// with text sizes in points. Two budgets bound the drawing: the render's shared count and the
// chart's own; the scene records why drawing stopped, for the caller to read after the layout.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qx::geometry {

struct TextStyle;

using SharedText = std::shared_ptr<const std::string>;
SharedText shared_text(std::string text);

enum class PathVerb : uint8_t { MoveTo, LineTo, QuadTo, CubicTo, Close };

// MoveTo and LineTo use (x, y); QuadTo the control (x1, y1) and (x, y); CubicTo (x1, y1),
// (x2, y2) and (x, y).
struct PathCommand {
  PathVerb verb = PathVerb::Close;
  double x = 0, y = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  static PathCommand move_to(double x, double y) { return {PathVerb::MoveTo, x, y}; }
  static PathCommand line_to(double x, double y) { return {PathVerb::LineTo, x, y}; }
  static PathCommand close() { return {}; }
};
using PathCommands = std::vector<PathCommand>;

struct RectF {
  float x = 0, y = 0, width = 0, height = 0;
};

// Display items: what a sheet view's drawing is made of.
struct FillRect {
  float x = 0, y = 0, width = 0, height = 0;
  std::optional<RectF> clip;
  SharedText color;
};
struct StrokeLine {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0, width = 0;
  std::optional<RectF> clip;
  SharedText line_style;  // null for a solid line
  SharedText color;
};
struct PathItem {
  std::optional<RectF> clip;
  SharedText stroke_color;  // null without a stroke
  float stroke_width = 0;
  SharedText fill_color;
  PathCommands commands;
};
struct TextItem {
  uint8_t align = 0;  // 0 left, 1 centre, 2 right
  uint8_t bold = 0, italic = 0, underline = 0, strike = 0, dashed_underline = 0;
  uint8_t unread_a = 0, unread_b = 0;  // not read by painting
  float origin_x = 0, origin_y = 0;  // y on the baseline
  float size = 0;                    // points
  RectF box;
  SharedText second_color;  // null without a background
  SharedText family;
  SharedText text;
  SharedText color;
};
using DisplayItem = std::variant<FillRect, StrokeLine, PathItem, TextItem>;

// Operations, in tag order.
struct RectOp {
  std::string fill;
  double x = 0, y = 0, width = 0, height = 0;
};
struct TextOp {
  std::string text;  // at most 120 characters
  std::string family;
  double size = 0;  // pixels
  double spacing = 0;
  uint16_t weight = 400;
  bool italic = false;
  std::string color;
  double x = 0, y = 0, max_width = 0;  // y on the baseline
  bool centred = false;
};
struct LineOp {
  std::string color;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0, width = 0;
};
struct PathOp {
  PathCommands commands;
  std::string fill;
  std::optional<std::string> stroke;
  double stroke_width = 0;
  double x = 0, y = 0, width = 0, height = 0;  // bounding box, not read by the conversion
};
using ChartDrawOp = std::variant<RectOp, TextOp, LineOp, PathOp>;

enum class SceneState : uint8_t { BudgetSpent = 0, Refused = 1, OutOfMemory = 2, Running = 255 };

// What all charts of one sheet render draw into; rebuilt for each chart.
struct ChartScene {
  std::vector<DisplayItem>* items = nullptr;
  uint64_t* budget = nullptr;  // operations left for the whole render
  RectF clip;                  // the visible part of the chart's frame
  SceneState state = SceneState::Running;
  std::vector<ChartDrawOp>* trace = nullptr;  // when set, a copy of every operation handed over
};

constexpr uint64_t kChartOpAllowance = 100000;

// One chart's handle on the scene.
struct ChartOpSink {
  ChartScene* scene = nullptr;
  uint64_t remaining = kChartOpAllowance;

  // True once this chart may emit nothing more; marks the scene stopped when the shared budget
  // is spent.
  bool refuses();
  // Hands the operation on unless the sink refuses; a refused conversion ends the chart.
  void submit(ChartDrawOp op);
};

// Validates and converts one operation into an item clipped to the scene. False when it was
// not consumed; the scene's state says why.
bool emit_draw_op(ChartScene& scene, ChartDrawOp op);

// Nothing for a width or height that is not above 0.
void push_rect(ChartOpSink& sink, double x, double y, double width, double height, std::string_view fill);
// Nothing for an empty text or a box width that is not above 0; the text is cut to 120
// characters.
void push_text(ChartOpSink& sink, std::string_view text, double x, double y, double max_width,
               const TextStyle& style, bool centred);

}  // namespace qx::geometry

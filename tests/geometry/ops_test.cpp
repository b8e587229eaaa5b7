// Operations into display items: validation, text boxes cut to the clip, and the two budgets.
#include <gtest/gtest.h>

#include <cmath>

#include "support.h"

namespace qx::geometry {
namespace {

using testing::Capture;

TextStyle style(double size, uint16_t weight = 400) {
  TextStyle s = text_style({}, size, weight);
  return s;
}

TEST(Ops, TextItemsCarryPointsAndABoxCutToTheClip) {
  Capture c;
  push_text(c.sink, "Sales", 10, 50, 100, style(16), false);
  push_text(c.sink, "Sales", 10, 50, 100, style(16, 600), true);
  push_text(c.sink, "Sales", 10, 50, 100, style(16, 599), false);
  ASSERT_EQ(c.items.size(), 3u);
  const auto& t = std::get<TextItem>(c.items[0]);
  // Sizes go in as pixels and come out as points: 16 * 3/4 = 12.
  EXPECT_FLOAT_EQ(t.size, 12);
  EXPECT_FLOAT_EQ(t.origin_x, 10);
  EXPECT_FLOAT_EQ(t.origin_y, 50);
  EXPECT_FLOAT_EQ(t.box.x, 10);
  // The box starts one text size above the baseline, 50 - 16 = 34, and is 1.25 sizes high, 20.
  EXPECT_FLOAT_EQ(t.box.y, 34);
  EXPECT_FLOAT_EQ(t.box.width, 100);
  EXPECT_FLOAT_EQ(t.box.height, 20);
  EXPECT_EQ(t.align, 0);
  EXPECT_EQ(t.bold, 0);
  EXPECT_EQ(t.unread_b, 1);
  const auto& centred = std::get<TextItem>(c.items[1]);
  // A centred text has its origin in the middle of the width it was given: 10 + 100 / 2.
  EXPECT_FLOAT_EQ(centred.origin_x, 60);
  EXPECT_EQ(centred.align, 1);
  EXPECT_EQ(centred.bold, 1);
  // Bold starts at weight 600, so 599 is still regular.
  EXPECT_EQ(std::get<TextItem>(c.items[2]).bold, 0);

  Capture clipped(RectF{0, 0, 40, 1000});
  push_text(clipped.sink, "Sales", 10, 50, 100, style(16), false);
  // The clip ends at 40 and the text starts at 10, which leaves 30 of the 100 asked for.
  EXPECT_FLOAT_EQ(std::get<TextItem>(clipped.items[0]).box.width, 30);
}

TEST(Ops, ATextOutsideTheClipIsConsumedWithoutAnItem) {
  Capture c(RectF{0, 0, 100, 100});
  push_text(c.sink, "far", 500, 50, 100, style(16), false);
  EXPECT_TRUE(c.items.empty());
  // The operation is paid for in both counts, the shared budget and the chart's own allowance,
  // though nothing is shown. The chart goes on.
  EXPECT_EQ(c.budget, 65535u);
  EXPECT_EQ(c.sink.remaining, kChartOpAllowance - 1);
  EXPECT_EQ(c.scene.state, SceneState::Running);
}

TEST(Ops, InvalidGeometryStopsTheChart) {
  struct Case {
    const char* what;
    ChartDrawOp op;
    bool valid;
  };
  const double nan = NAN;
  // Geometry has to hold after it is narrowed to 32-bit floats: 1e-50 becomes 0 and 1e39 goes past
  // the largest float, about 3.4e38.
  const Case cases[] = {
      {"half-pixel rect", RectOp{"#000000", 0, 0, 0.5, 4}, true},
      {"NaN rect width", RectOp{"#000000", 0, 0, nan, 4}, false},
      {"rect width lost in 32 bits", RectOp{"#000000", 0, 0, 1e-50, 4}, false},
      {"line of width 0", LineOp{"#000000", 0, 0, 1, 1, 0}, false},
      {"line past 32-bit range", LineOp{"#000000", 0, 0, 1e39, 0, 1}, false},
      {"point line", LineOp{"#000000", 3, 3, 3, 3, 1}, true},
      {"stroked path without width", PathOp{{PathCommand::move_to(0, 0)}, "#000000", "#FFFFFF", 0}, false},
      {"filled path without width", PathOp{{PathCommand::move_to(0, 0)}, "#000000", std::nullopt, 0}, true},
      {"path with no commands", PathOp{{}, "#000000", std::nullopt, 0}, true},
      {"path through NaN", PathOp{{PathCommand::line_to(nan, 0)}, "#000000", std::nullopt, 0}, false},
      {"text of size 0", TextOp{"a", "f", 0, 0, 400, false, "#000000", 0, 10, 10, false}, false},
  };
  for (const Case& k : cases) {
    // Each case needs a new Capture, because a refusal ends the chart and would hide the result of
    // the next one.
    Capture c;
    // Submitting directly goes around the push functions, which drop some operations themselves.
    // That is why a path with no commands gives an item here but none through push_path.
    c.sink.submit(k.op);
    EXPECT_EQ(c.scene.state == SceneState::Running, k.valid) << k.what;
    EXPECT_EQ(c.items.size(), k.valid ? 1u : 0u) << k.what;
  }
}

TEST(Ops, RefusalsAndBudgets) {
  Capture c;
  push_rect(c.sink, 0, 0, 0, 5, "#000000");
  push_rect(c.sink, 0, 0, 5, -1, "#000000");
  push_text(c.sink, "", 0, 10, 50, style(10), false);
  push_text(c.sink, "a", 0, 10, 0, style(10), false);
  // Empty or negative sizes and empty texts are dropped by the push functions: no operation is
  // recorded and the chart is not refused.
  EXPECT_TRUE(c.ops.empty());
  push_rect(c.sink, 0, 0, NAN, 5, "#000000");  // not refused by the push, but by the conversion
  EXPECT_EQ(c.scene.state, SceneState::Refused);
  // A refusal sets the chart's own count to 0, so the next push does nothing and takes nothing
  // from the shared budget.
  EXPECT_EQ(c.sink.remaining, 0u);
  const uint64_t left = c.budget;
  push_rect(c.sink, 0, 0, 5, 5, "#000000");
  EXPECT_EQ(c.budget, left);

  Capture shared;
  // The first rectangle spends the one unit left. The second finds none, and this time the state
  // changes, so a caller can tell the scene was cut short.
  shared.budget = 1;
  push_rect(shared.sink, 0, 0, 5, 5, "#000000");
  push_rect(shared.sink, 0, 0, 5, 5, "#000000");
  EXPECT_EQ(shared.items.size(), 1u);
  EXPECT_EQ(shared.scene.state, SceneState::BudgetSpent);

  Capture own;
  own.sink.remaining = 1;
  push_rect(own.sink, 0, 0, 5, 5, "#000000");
  push_rect(own.sink, 0, 0, 5, 5, "#000000");
  EXPECT_EQ(own.items.size(), 1u);
  EXPECT_EQ(own.scene.state, SceneState::Running);  // the chart's own count ends it silently
}

TEST(Ops, TextsAreCutToTheirFirst120Characters) {
  Capture c;
  std::string long_text;
  for (int i = 0; i < 150; ++i) long_text += "\xC3\xA9";  // two bytes a character
  push_text(c.sink, long_text, 0, 20, 100, style(10), false);
  // The cut counts characters, not bytes: 120 characters of two bytes each are 240 bytes, and none
  // is split.
  EXPECT_EQ(c.all<TextOp>()[0].text.size(), 240u);
}

}  // namespace
}  // namespace qx::geometry

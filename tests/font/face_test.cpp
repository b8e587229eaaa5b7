/*
 * Checks the font face that text drawing measures and draws with: its identity and metrics, the
 * widths and glyphs of shaped text, the outlines, and its use from several threads. Shaping turns
 * UTF-8 text into glyphs with advances, and the tests compare their sum with the nominal advance,
 * which leaves kerning out. The glyph ids from shaping are also what the outline call takes, and
 * it reports the contours to a sink. The tests share no state of their own and can run in any
 * order.
 */
#include "font/face.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <thread>
#include <vector>

namespace qx::font {
namespace {

// Exact values, so replacing the font file means updating them together. Lengths are in font
// units, 2048 to the em, and the descender is negative because it lies below the baseline:
// ascender to descender spans 1950 + 550 = 2500 units.
TEST(Face, IsCarlitoRegularWithTheMetricsTextDrawingReads) {
  EXPECT_EQ(face_bytes().size(), 628032u);
  EXPECT_EQ(names().family, "Carlito");
  EXPECT_EQ(names().version, "Version 1.104");
  EXPECT_EQ(names().glyph_count, 2783u);
  const FaceMetrics& m = metrics();
  EXPECT_EQ(m.units_per_em, 2048);
  EXPECT_EQ(m.ascender, 1950);
  EXPECT_EQ(m.descender, -550);
  EXPECT_EQ(m.underline_position, -103);
  EXPECT_EQ(m.underline_thickness, 194);
  EXPECT_EQ(m.strikeout_position, 512);
  EXPECT_EQ(m.strikeout_size, 134);
}

// Pairs such as AV are drawn closer together, so the shaped sum must come out strictly smaller
// than the plain sum of advances.
TEST(Face, ShapingKernsWhereTheNominalAdvancesDoNot) {
  int64_t shaped = 0;
  for (const ShapedGlyph& g : shape("AVATo")) shaped += g.x_advance;
  EXPECT_LT(shaped, nominal_advance("AVATo"));
  // Digits are not kerned: both agree, and every digit has the same advance.
  int64_t digits = 0;
  for (const ShapedGlyph& g : shape("1234567890")) digits += g.x_advance;
  EXPECT_EQ(digits, nominal_advance("1234567890"));
  EXPECT_EQ(nominal_advance("1234567890"), 10 * nominal_advance("0"));
  EXPECT_EQ(nominal_advance(""), 0);
  EXPECT_TRUE(shape("").empty());
}

TEST(Face, ControlCharactersShapeToNothing) {
  auto glyphs = [](std::string_view t) {
    std::vector<uint32_t> out;
    for (const ShapedGlyph& g : shape(t)) out.push_back(g.glyph);
    return out;
  };
  // The expected glyphs come from shaping the two words separately and joining the lists, so a
  // control character may add no glyph, not even a missing-glyph box.
  std::vector<uint32_t> apart = glyphs("Hello");
  for (uint32_t g : glyphs("Foo")) apart.push_back(g);
  // The literal is split after \x7f because F is a hex digit and would otherwise be read as part
  // of the escape.
  for (std::string_view t : {"Hello\nFoo", "Hello\r\nFoo", "Hello\tFoo", "Hello\x7f" "Foo"}) EXPECT_EQ(glyphs(t), apart) << t;
  EXPECT_TRUE(shape("\n").empty());
}

TEST(Face, NominalAdvancesCoverTextBeyondAscii) {
  // Cyrillic is in the face; a character it lacks measures as the missing-glyph box.
  EXPECT_GT(nominal_advance("\xD0\x96"), nominal_advance("a"));
  // Two different characters, U+4E2D and U+4E2E, measure the same because both fall back to that
  // box.
  EXPECT_EQ(nominal_advance("\xE4\xB8\xAD"), nominal_advance("\xE4\xB8\xAE"));
  EXPECT_GT(nominal_advance("\xE4\xB8\xAD"), 0);
  // A stray continuation byte counts as one replacement character, not as several.
  EXPECT_EQ(nominal_advance("a\x80"
                            "b"),
            nominal_advance("a\xEF\xBF\xBD"
                            "b"));
}

// Counts the outline calls and ignores the coordinates. Lines and curves share one counter, since
// the test needs the number of contours and not the kind of segment.
struct CountingSink : OutlineSink {
  int moves = 0, segments = 0, closes = 0;
  void move_to(float, float) override { ++moves; }
  void line_to(float, float) override { ++segments; }
  void quad_to(float, float, float, float) override { ++segments; }
  void cubic_to(float, float, float, float, float, float) override { ++segments; }
  void close() override { ++closes; }
};

TEST(Face, OutlinesHaveContoursExceptForTheSpace) {
  const std::vector<ShapedGlyph> o = shape("o ");
  // ASSERT rather than EXPECT, because o[0] and o[1] are read below.
  ASSERT_EQ(o.size(), 2u);
  CountingSink ring;
  glyph_outline(o[0].glyph, ring);
  EXPECT_EQ(ring.moves, 2);  // outer and inner contour
  EXPECT_EQ(ring.closes, 2);
  EXPECT_GT(ring.segments, 4);
  CountingSink space;
  glyph_outline(o[1].glyph, space);
  // No counter goes below zero, so a zero sum means that each is zero.
  EXPECT_EQ(space.moves + space.segments + space.closes, 0);
}

TEST(Face, IsMadeOnceForThreadsAskingTogether) {
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized after, so each thread can write its own element
  // without a lock. The widths are read only after the joins.
  std::vector<int64_t> widths(4);
  for (size_t i = 0; i < widths.size(); ++i)
    threads.emplace_back([&widths, i] { widths[i] = nominal_advance("Quarterly sales"); });
  for (std::thread& t : threads) t.join();
  for (int64_t w : widths) EXPECT_EQ(w, widths[0]);
  // Equal addresses show that both calls return the same object, not equal copies.
  EXPECT_EQ(&metrics(), &metrics());
}

}  // namespace
}  // namespace qx::font

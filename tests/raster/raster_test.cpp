/*
 * Builds small display lists, renders them to PNG and judges the decoded pixels. A test sets the
 * surface size with canvas and pushes items, then paint decodes a render that must succeed, while
 * fails returns the error text of one that must not. Pixel checks leave room where antialiasing
 * may blend, and demand exactly 255 where the white background has to stay untouched. The last
 * test renders nothing and checks the error texts alone.
 */
#include "raster/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "decode.h"

namespace qx::raster {
namespace {

using namespace qx::render;
using testing::decode_png;
using testing::Image;

DisplayList canvas(float w, float h) {
  DisplayList l;
  l.width = w, l.height = h;
  return l;
}

Image paint(const DisplayList& l) {
  auto png = render_to_png(l);
  EXPECT_TRUE(png) << (png ? "" : png.error().message());
  return decode_png(*png);
}

// An empty result means the render succeeded, so comparing with a message also catches a bad list
// that was accepted.
std::string fails(const DisplayList& l) {
  auto png = render_to_png(l);
  return png ? "" : png.error().message();
}

FillRect rect(float x, float y, float w, float h, std::string colour, std::optional<RectF> clip = std::nullopt) {
  return FillRect{x, y, w, h, clip, shared_text(std::move(colour))};
}

// Reads the red channel alone, which stands for brightness only while a test draws in black on
// white.
int grey(const Image& img, uint32_t x, uint32_t y) { return img.at(x, y)[0]; }

TEST(Raster, SurfaceSizeAndFormat) {
  // A fractional width rounds up, 10.2 to 11, and a zero height still gives one row.
  Image img = paint(canvas(10.2f, 0));
  EXPECT_EQ(img.width, 11u);
  EXPECT_EQ(img.height, 1u);
  EXPECT_EQ(img.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(img.zlib_header[0], 0x78);
  EXPECT_EQ(img.zlib_header[1], 0x01);
  // With no items every channel stays 255, alpha included: the surface starts opaque white.
  for (size_t i = 0; i < img.rgba.size(); ++i) ASSERT_EQ(img.rgba[i], 255) << i;
  EXPECT_EQ(fails(canvas(6e8f, 1)), "invalid pixmap size");
}

TEST(Raster, ColoursAndRectangles) {
  DisplayList l = canvas(20, 10);
  l.items.push_back(rect(0, 0, 10, 10, "#FF0000"));
  // Alpha comes last: 0x80 is 128 of 255, so green over white is 255 - 128 = 127.
  l.items.push_back(rect(10, 0, 10, 10, "#ff000080"));
  // A zero width is accepted, unlike the negative width further down.
  l.items.push_back(rect(5, 5, 0, 3, "#00ff00"));
  Image img = paint(l);
  EXPECT_EQ(img.at(2, 2)[0], 255);
  EXPECT_EQ(img.at(2, 2)[1], 0);
  EXPECT_NEAR(img.at(15, 5)[1], 127, 1);  // half-transparent red over white
  EXPECT_EQ(img.at(15, 5)[3], 255);
  // Three digits, a missing hash, digits that are not hex, and no text at all.
  for (const char* bad : {"#fff", "ff0000", "#ff00zz", ""}) {
    DisplayList b = canvas(4, 4);
    b.items.push_back(rect(0, 0, 1, 1, bad));
    EXPECT_EQ(fails(b), std::string("bad color: ") + bad);
  }
  DisplayList neg = canvas(4, 4);
  neg.items.push_back(rect(0, 0, -1, 1, "#000000"));
  EXPECT_EQ(fails(neg), "invalid fill rectangle");
}

TEST(Raster, LineStyles) {
  DisplayList l = canvas(40, 30);
  auto line = [&](float y, const char* style, float width = 1) {
    l.items.push_back(StrokeLine{0, y, 40, y, width, std::nullopt, style ? shared_text(style) : nullptr, shared_text("#000000")});
  };
  // y is the middle of the line, so 2.5 with width 1 fills exactly pixel row 2.
  line(2.5f, "dotted");
  line(6.5f, "dashed");
  line(10.5f, "solid");
  line(20, "double", 3);
  Image img = paint(l);
  // Dots repeat every 3 pixels, dark at 0, 3, 6 and 9; the dashes below are 4 dark and 2 light.
  for (int x = 0; x < 12; ++x) EXPECT_EQ(grey(img, x, 2) < 128, x % 3 == 0) << x;
  for (int x = 0; x < 12; ++x) EXPECT_EQ(grey(img, x, 6) < 128, x % 6 < 4) << x;
  EXPECT_LT(grey(img, 30, 10), 10);
  // Double of width 3: two lines of 1.8 at 17.6 and 22.4, white between.
  EXPECT_LT(grey(img, 5, 17), 100);
  // 22.4 plus or minus 0.9 spans 21.5 to 23.3 and covers row 22 whole; the gap from 18.5 to 21.5
  // holds row 20.
  EXPECT_LT(grey(img, 5, 22), 100);
  EXPECT_EQ(grey(img, 5, 20), 255);
}

TEST(Raster, PathsDegenerateOnesDrawNothing) {
  DisplayList l = canvas(20, 20);
  PathItem p;
  p.fill_color = shared_text("#000000");
  // Three points with no closing command; the implied edge is the diagonal from (18,18) back to
  // (2,2).
  p.commands = {PathCommand::move_to(2, 2), PathCommand::line_to(18, 2), PathCommand::line_to(18, 18)};
  l.items.push_back(p);
  PathItem lone = p;
  lone.commands = {PathCommand::move_to(5, 5)};
  l.items.push_back(lone);
  PathItem none = p;
  none.commands = {};
  l.items.push_back(none);
  Image img = paint(l);
  EXPECT_LT(grey(img, 16, 5), 10);  // filled as if closed
  EXPECT_EQ(grey(img, 4, 15), 255);
  PathItem huge = p;
  // 1e39 is finite as a double but above the largest float, about 3.4e38, so it turns infinite
  // once narrowed.
  huge.commands = {PathCommand::move_to(1e39, 0), PathCommand::line_to(1, 1)};
  DisplayList h = canvas(4, 4);
  h.items.push_back(huge);
  EXPECT_EQ(fails(h), "path contains a non-finite coordinate");
}

TEST(Raster, CoordinatesFarBeyondTheSurfaceStillDrawWhatShows) {
  DisplayList l = canvas(20, 20);
  l.items.push_back(rect(-3e30f, 10, 6e30f, 1e30f, "#000000"));
  // A null style draws a solid line; width 2 around y 5 covers rows 4 and 5.
  l.items.push_back(StrokeLine{-1e20f, 5, 1e20f, 5, 2, std::nullopt, nullptr, shared_text("#000000")});
  PathItem tri;
  tri.fill_color = shared_text("#000000");
  tri.commands = {PathCommand::move_to(-1e12, -1e12), PathCommand::line_to(1e12, -1e12), PathCommand::line_to(0, 1e12)};
  // The triangle gets its own list because it covers the whole surface and would hide the other
  // items.
  DisplayList t = canvas(20, 20);
  t.items.push_back(tri);
  Image img = paint(l);
  EXPECT_LT(grey(img, 10, 15), 10);
  EXPECT_LT(grey(img, 10, 5), 10);
  EXPECT_EQ(grey(img, 10, 1), 255);
  Image tri_img = paint(t);
  EXPECT_LT(grey(tri_img, 10, 10), 10);
  // A dotted line cut far before its start keeps its phase.
  DisplayList d = canvas(30, 4);
  // The start is a multiple of the 3 pixel period, so dots must still fall on x 0, 3 and 6.
  d.items.push_back(StrokeLine{-3000000, 1.5f, 30, 1.5f, 1, std::nullopt, shared_text("dotted"), shared_text("#000000")});
  Image dots = paint(d);
  for (int x = 0; x < 9; ++x) EXPECT_EQ(grey(dots, x, 1) < 128, x % 3 == 0) << x;
}

TEST(Raster, ClipsBoundItems) {
  DisplayList l = canvas(40, 40);
  // The clip runs from 10.5 to 30.5, so pixel 10 is half covered and pixel 31 lies wholly outside.
  const RectF clip{10.5f, 10.5f, 20, 20};
  l.items.push_back(rect(0, 0, 40, 40, "#000000", clip));
  // This clip misses the surface; if it were ignored, the white check at (5,5) would fail.
  l.items.push_back(rect(0, 0, 40, 40, "#000000", RectF{100, 100, 5, 5}));
  Image img = paint(l);
  EXPECT_EQ(grey(img, 5, 5), 255);
  EXPECT_LT(grey(img, 20, 20), 10);
  EXPECT_NEAR(grey(img, 10, 20), 128, 8);  // half-covered edge pixel
  EXPECT_EQ(grey(img, 31, 20), 255);
}

TEST(Raster, Text) {
  DisplayList l = canvas(120, 30);
  TextItem t;
  t.origin_x = 4, t.origin_y = 20, t.size = 11, t.box = {0, 0, 120, 30};
  t.text = shared_text("Hello");
  t.color = shared_text("#000000");
  t.underline = 1;
  l.items.push_back(t);
  TextItem cut = t;
  // Eight wide letters overrun the box, which ends at x 80, so column 81 shows whether the text
  // was cut.
  cut.origin_x = 60, cut.text = shared_text("WWWWWWWW"), cut.box = {60, 0, 20, 30}, cut.underline = 0;
  l.items.push_back(cut);
  TextItem empty_box = t;
  empty_box.box.width = 0;
  empty_box.origin_x = 100;
  l.items.push_back(empty_box);
  Image img = paint(l);
  int ink = 0;
  // The rows stop above the baseline at 20, so the letters and not the underline have to supply
  // the ink.
  for (uint32_t x = 0; x < 40; ++x)
    for (uint32_t y = 5; y < 20; ++y) ink += grey(img, x, y) < 128;
  EXPECT_GT(ink, 20);
  EXPECT_LT(grey(img, 10, 20), 128);  // the underline, centred 0.74 px below the baseline
  for (uint32_t y = 0; y < 30; ++y) EXPECT_EQ(grey(img, 81, y), 255) << y;  // cut at the box
  DisplayList bad = canvas(10, 10);
  TextItem b = t;
  b.color = shared_text("red");
  bad.items.push_back(b);
  EXPECT_EQ(fails(bad), "bad color: red");
}

TEST(Raster, SameListSameBytes) {
  DisplayList l = canvas(50, 20);
  TextItem t;
  t.origin_x = 2, t.origin_y = 15, t.size = 11, t.box = {0, 0, 50, 20}, t.bold = 1, t.italic = 1;
  t.text = shared_text("Bold italic");
  t.color = shared_text("#336699");
  l.items.push_back(t);
  // Two separate renders are compared as encoded bytes, which is stricter than comparing pixels.
  EXPECT_EQ(*render_to_png(l), *render_to_png(l));
}

TEST(RasterError, EveryKindHasItsOwnTextAndColoursAreCut) {
  std::set<std::string> seen;
  // insert reports false for a text already seen, so two kinds sharing a message fail here.
  for (int k = 0; k < kErrorKinds; ++k)
    EXPECT_TRUE(seen.insert(Error(static_cast<ErrorKind>(k)).message()).second) << k;
  const std::string long_colour = "#" + std::string(5000, 'f');
  const std::string shown = Error::bad_color(long_colour).message();
  EXPECT_LT(shown.size(), 300u);
  EXPECT_EQ(shown.rfind("bad color: #fff", 0), 0u);
  // A stream error shows its own detail, or a stock text without one; a finish error ignores the
  // detail.
  EXPECT_EQ(Error(png::EncodeError{png::EncodeError::Kind::Stream, "stream error"}).message(), "stream error");
  EXPECT_EQ(Error(png::EncodeError{png::EncodeError::Kind::Stream}).message(), "zlib stream error");
  EXPECT_EQ(Error(png::EncodeError{png::EncodeError::Kind::Finish, "x"}).message(),
            "zlib could not finish the image data");
}

}  // namespace
}  // namespace qx::raster

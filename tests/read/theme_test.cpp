/*
 * Feeds a small theme document and loose hex strings to the reader and checks that a slot whose
 * colour is malformed or absent keeps its default.
 */
#include <gtest/gtest.h>

#include "read/theme.h"

namespace qx {
namespace {

TEST(Theme, SlotsFromSchemeColours) {
  auto t = read::read_theme(R"(<a:theme xmlns:a="x"><a:themeElements><a:clrScheme name="o">
    <a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1>
    <a:lt1><a:sysClr val="window"/></a:lt1>
    <a:dk2><a:srgbClr val="1F497D"/></a:dk2>
    <a:lt2><a:srgbClr val="GGGGGG"/></a:lt2>
    <a:accent1><a:sysClr val="other"/></a:accent1>
    </a:clrScheme></a:themeElements><a:srgbClr val="FF0000"/></a:theme>)");
  ASSERT_TRUE(t.ok());
  Theme def = styles::default_theme();
  EXPECT_EQ(t->colors[0], "#000000");
  // Without lastClr, window reads as white, and the name other as black.
  EXPECT_EQ(t->colors[1], "#ffffff");
  EXPECT_EQ(t->colors[2], "#1f497d");
  EXPECT_EQ(t->colors[3], def.colors[3]);
  EXPECT_EQ(t->colors[4], "#000000");
  // accent2 is absent, and the red outside clrScheme must not fill it.
  EXPECT_EQ(t->colors[5], def.colors[5]);
}

TEST(Theme, HexColours) {
  EXPECT_EQ(read::normalize_hex_color("FF4472C4"), "#4472c4");
  EXPECT_EQ(read::normalize_hex_color(" 4472c4 "), "#4472c4");
  EXPECT_EQ(read::normalize_hex_color("#4472c4"), std::nullopt);
  EXPECT_EQ(read::normalize_hex_color("4472c"), std::nullopt);
  // The literal is split because the hex escape would otherwise swallow the digits after it.
  EXPECT_EQ(read::normalize_hex_color("\xC2\xA0" "123456"), "#123456");
}

}  // namespace
}  // namespace qx

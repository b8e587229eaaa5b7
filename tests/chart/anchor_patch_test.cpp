// Moved anchors written back into drawing parts: only grid positions change, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chart/anchor_patch.h"
#include "chart/fixture.h"
#include "tree/decode.h"

namespace qx::chart {
namespace {

using qx::testing::drawing;
using qx::testing::graphic_chart;
using qx::testing::marker;
using qx::testing::two_cell;

// The four numbers of an AnchorCell are column, column offset, row and row offset, so {1, 0, 5, 0}
// is column 1, row 5 with no offsets.
ChartAnchor two(AnchorCell from, AnchorCell to, AnchorEditAs as = AnchorEditAs::TwoCell) {
  return ChartAnchor::two_cell(from, to, as);
}

// Starts at column 2, row 3 with extent 100 by 200. A move has to repeat that extent, since a
// different one, such as 100 by 201, is refused.
const std::string kOneCell = "<xdr:oneCellAnchor>" + marker("from", "2", "3") +
                             "<xdr:ext cx=\"100\" cy=\"200\"/>" + graphic_chart() +
                             "<xdr:clientData/></xdr:oneCellAnchor>";
// Holds a position and an extent but no grid marker, so a move that alters its position has
// nothing in the grid to rewrite and is refused.
const std::string kAbsolute = "<xdr:absoluteAnchor><xdr:pos x=\"1\" y=\"2\"/><xdr:ext cx=\"3\" cy=\"4\"/>" +
                              graphic_chart() + "<xdr:clientData/></xdr:absoluteAnchor>";

struct Case {
  std::string name;
  std::string part;
  // Each move pairs the zero-based index of an anchor in the part with the whole anchor wanted
  // there, not just the difference. Index 1 in a part with a single anchor is therefore past the
  // end.
  std::vector<AnchorMove> moves;
  std::string expected;  // the patched part, or the refusal's message
  bool fails = false;
};

class PatchAnchors : public ::testing::TestWithParam<Case> {};

TEST_P(PatchAnchors, ChangesOnlyTheGrid) {
  const Case& c = GetParam();
  auto patched = patch_drawing_anchors(c.part, c.moves);
  // The ASSERT lines end the test before the error or the value is read from a result that does
  // not hold it. The refusal's message is compared in full.
  if (c.fails) {
    ASSERT_FALSE(patched.ok());
    EXPECT_EQ(patched.error().message(), c.expected);
  } else {
    ASSERT_TRUE(patched.ok()) << patched.error().message();
    EXPECT_EQ(*patched, c.expected);
  }
}

// Runs from column 1, row 2 to column 8, row 20. Because editAs is oneCell, a move that keeps the
// mode has to pass AnchorEditAs::OneCell; the helper's default would count as a changed mode. The
// embedded comment must survive the patch.
const std::string kTwo = two_cell("<!-- kept -->" + graphic_chart(), " editAs=\"oneCell\"");
// Only the from marker lacks its offsets; the to marker keeps both. A missing offset reads as 0,
// which the two MissingOffset cases depend on.
const std::string kNoOffsets = two_cell(graphic_chart(), "", "<xdr:from><xdr:col>1</xdr:col><xdr:row>2</xdr:row></xdr:from>");

// Changes the first occurrence only, which is the from marker when both markers could match. The
// searched text must be present, because replace throws on the position that a failed find
// returns. Patterns include the bracket after the digits, so the one for row 2 cannot match row
// 20.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

// With no stored offsets, a move to row 4 at offset 0 edits just the row, whereas a column offset
// of 9 has no element to edit, so the marker's content is written again with both offsets. The
// patch also fails when an anchor it was not asked to move has a bad column, and when two moves
// rewrite the same row of one anchor. The function at the end turns each case's name into its test
// name, so names must be unique and plain identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatchAnchors,
    ::testing::Values(
        Case{"RowsMoveDown", drawing(kTwo + kOneCell),
             {{0, two({1, 0, 5, 0}, {8, 0, 23, 0}, AnchorEditAs::OneCell)}},
             drawing(replaced(replaced(kTwo, "<xdr:row>2<", "<xdr:row>5<"), "<xdr:row>20<", "<xdr:row>23<") + kOneCell)},
        Case{"OneCellMovesItsFromOnly", drawing(kTwo + kOneCell),
             {{1, ChartAnchor::one_cell({4, -7, 3, 0}, {100, 200})}},
             drawing(kTwo + replaced(replaced(kOneCell, "<xdr:col>2<", "<xdr:col>4<"), "<xdr:colOff>0<",
                                     "<xdr:colOff>-7<"))},
        Case{"MissingOffsetStaysMissingAtZero", drawing(kNoOffsets), {{0, two({1, 0, 4, 0}, {8, 0, 20, 0})}},
             drawing(replaced(kNoOffsets, "<xdr:row>2<", "<xdr:row>4<"))},
        Case{"MissingOffsetWritesTheMarkerAfresh", drawing(kNoOffsets), {{0, two({1, 9, 2, 0}, {8, 0, 20, 0})}},
             drawing(replaced(kNoOffsets, "<xdr:col>1</xdr:col><xdr:row>2</xdr:row>",
                              "<xdr:col>1</xdr:col><xdr:colOff>9</xdr:colOff><xdr:row>2</xdr:row>"
                              "<xdr:rowOff>0</xdr:rowOff>"))},
        Case{"NothingChanges", drawing(kTwo), {{0, two({1, 0, 2, 0}, {8, 0, 20, 0}, AnchorEditAs::OneCell)}},
             drawing(kTwo)},
        Case{"PastTheLastAnchor", drawing(kTwo), {{1, two({1, 0, 2, 0}, {8, 0, 20, 0})}},
             "unsupported edit: a chart anchor no longer exists in its drawing part", true},
        Case{"EditModeChanged", drawing(kTwo), {{0, two({1, 0, 2, 0}, {8, 0, 20, 0})}},
             "unsupported edit: a chart anchor changed more than the grid position a save writes back", true},
        Case{"ExtentChanged", drawing(kOneCell), {{0, ChartAnchor::one_cell({2, 0, 4, 0}, {100, 201})}},
             "unsupported edit: a chart anchor changed more than the grid position a save writes back", true},
        Case{"AbsoluteMoved", drawing(kAbsolute), {{0, ChartAnchor::absolute({1, 3}, {3, 4})}},
             "unsupported edit: a chart anchor changed more than the grid position a save writes back", true},
        Case{"KindChanged", drawing(kOneCell), {{0, two({2, 0, 3, 0}, {8, 0, 20, 0})}},
             "unsupported edit: a chart anchor changed more than the grid position a save writes back", true},
        Case{"MalformedAnchorElsewhere", drawing(kTwo + two_cell(graphic_chart(), "", marker("from", "x", "2"))),
             {{0, two({1, 0, 3, 0}, {8, 0, 20, 0}, AnchorEditAs::OneCell)}},
             "malformed spreadsheetml: invalid chart anchor col", true},
        Case{"TwoMovesOfOneAnchorOverlap", drawing(kTwo),
             {{0, two({1, 0, 3, 0}, {8, 0, 20, 0}, AnchorEditAs::OneCell)},
              {0, two({1, 0, 4, 0}, {8, 0, 20, 0}, AnchorEditAs::OneCell)}},
             "malformed spreadsheetml: overlapping rewrite span", true}),
    [](const auto& info) { return info.param.name; });

TEST(PatchAnchorsEncoding, Utf16StaysUtf16WithItsMark) {
  const std::string text = drawing(kTwo);
  // Input and expected output are encoded with the same arguments, so a patch that returned UTF-8
  // or dropped the leading mark would not compare equal.
  const std::string stored = tree::encode_part(text, tree::PartEncoding::Utf16Le, true);
  auto patched = patch_drawing_anchors(stored, std::vector<AnchorMove>{{0, two({1, 0, 5, 0}, {8, 0, 20, 0}, AnchorEditAs::OneCell)}});
  ASSERT_TRUE(patched.ok()) << patched.error().message();
  EXPECT_EQ(*patched, tree::encode_part(replaced(text, "<xdr:row>2<", "<xdr:row>5<"), tree::PartEncoding::Utf16Le, true));
}

}  // namespace
}  // namespace qx::chart

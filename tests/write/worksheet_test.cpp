// Worksheet child elements, hyperlink relationships, columns and the fresh worksheet part.
#include <gtest/gtest.h>

#include <string>

#include "opc/entries.h"
#include "write/namespaces.h"
#include "write/plan.h"
#include "write/worksheet.h"

namespace qx::write {
namespace {

// Takes valid A1 text only, as the parse result is used without a check. A single cell such as C3
// becomes a range that is written back as "C3".
CellRange range(std::string_view a1) { return *CellRange::parse_a1(a1); }

// With a target the link is external and needs a relationship. With nullopt it points inside the
// workbook through its location, as in link("B2", std::nullopt, "Sheet2!A1").
Hyperlink link(std::string_view ref, std::optional<std::string> target, std::optional<std::string> location = {},
               std::optional<std::string> tooltip = {}) {
  return {range(ref), std::move(target), std::move(location), std::move(tooltip), std::nullopt};
}

TEST(MergeCells, CountAndRanges) {
  std::string out;
  // No merges means no element at all, not one with count="0".
  write_merge_cells(out, {});
  EXPECT_EQ(out, "");
  const CellRange merges[] = {range("A1:B2"), range("C3")};
  write_merge_cells(out, merges);
  EXPECT_EQ(out, "<mergeCells count=\"2\"><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"C3\"/></mergeCells>");
}

TEST(Hyperlinks, RelationshipsForExternalTargetsOnly) {
  const std::string type = transitional_type("hyperlink");
  // The first and third links share a target, to show that relationships are not merged. The one
  // between them has no target and must get no id.
  const Hyperlink links[] = {link("A1", "https://x.test/?a=1&b='2'"), link("B2", std::nullopt, "Sheet2!A1"),
                             link("C3:D4", "https://x.test/?a=1&b='2'", std::nullopt, "tip\nline")};
  // Only rId1 is a hyperlink. The drawing under rId2 belongs to something else in the sheet and
  // must keep its entry and id.
  const RelationshipEntry existing[] = {relationship_attributes("rId1", type, "https://old.test"),
                                        relationship_attributes("rId2", transitional_type("drawing"), "../d.xml")};
  // The ids run parallel to the links, one slot per link. The entries are the sheet's complete new
  // list: the kept drawing first, then one for each external link, 1 + 2 = 3 here. With rId1 free
  // and rId2 taken, the two new ids are rId1 and rId3.
  HyperlinkRelationships r = hyperlink_relationships(links, existing, type);
  ASSERT_EQ(r.ids.size(), 3u);
  EXPECT_EQ(r.ids[0], "rId1");  // the old hyperlink relationship is rebuilt, its id free again
  EXPECT_EQ(r.ids[1], std::nullopt);
  EXPECT_EQ(r.ids[2], "rId3");  // one relationship per hyperlink, even to the same target
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0], existing[1]);
  // The target stands here unescaped, ampersand and quotes included. TargetMode must be External,
  // or the address would be taken for a part of the package.
  EXPECT_EQ(r.entries[2], (RelationshipEntry{{"Id", "rId3"}, {"Type", type},
                                             {"Target", "https://x.test/?a=1&b='2'"}, {"TargetMode", "External"}}));
  // The writer matches ids to links by position, so both must come from the same list. A slot
  // without an id gives an element without r:id.
  std::string out;
  write_hyperlinks(out, links, r.ids);
  // A tooltip's line break is a reference: raw in an attribute, readers would make it a space.
  EXPECT_EQ(out, "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId1\"/><hyperlink ref=\"B2\" location=\"Sheet2!A1\"/>"
                 "<hyperlink ref=\"C3:D4\" r:id=\"rId3\" tooltip=\"tip&#10;line\"/></hyperlinks>");
}

// The existing relationship uses the strict form of the type and the caller passes the
// transitional one. The sheet's own form wins, so a strict package does not end up with mixed
// types. The old entry is rebuilt, so entries[0] is the new link.
TEST(Hyperlinks, TypeFollowsTheSheetsExistingHyperlinks) {
  const RelationshipEntry existing[] = {
      relationship_attributes("rId1", "http://purl.oclc.org/ooxml/officeDocument/relationships/hyperlink", "x")};
  const Hyperlink links[] = {link("A1", "y")};
  HyperlinkRelationships r = hyperlink_relationships(links, existing, transitional_type("hyperlink"));
  EXPECT_EQ(*attribute_value(r.entries[0], "Type"), "http://purl.oclc.org/ooxml/officeDocument/relationships/hyperlink");
}

// Frozen rows become ySplit and frozen columns xSplit, and a count of 0 leaves its attribute out.
// The active pane follows from which of the two are set: 3 rows and 1 column give bottomRight,
// rows alone bottomLeft, columns alone topRight, neither topLeft.
TEST(SheetViews, FrozenPanes) {
  struct Case {
    uint32_t rows, cols;
    std::string_view top_left, pane;
  };
  // The third case gives its cell as $B$4 and expects B4: the dollar signs do not reach the
  // output.
  const Case cases[] = {
      {1, 0, "A2", "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"},
      {0, 2, "C1", "<pane xSplit=\"2\" topLeftCell=\"C1\" activePane=\"topRight\" state=\"frozen\"/>"},
      {3, 1, "$B$4", "<pane xSplit=\"1\" ySplit=\"3\" topLeftCell=\"B4\" activePane=\"bottomRight\" state=\"frozen\"/>"},
      {0, 0, "A1", "<pane topLeftCell=\"A1\" activePane=\"topLeft\" state=\"frozen\"/>"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_sheet_views(out, {c.rows, c.cols, *CellRef::parse_a1(c.top_left)});
    EXPECT_EQ(out, "<sheetViews><sheetView workbookViewId=\"0\">" + std::string(c.pane) + "</sheetView></sheetViews>");
  }
}

// Keys are zero-based and the written min and max are one-based, so key 7 becomes column 8. The
// keys are set out of order to show that the output is sorted. Columns 3 and 4 share a width and
// still get a col each.
TEST(Columns, OneColPerWidthInColumnOrder) {
  Sheet s = Sheet::empty("S");
  EXPECT_EQ(cols_text(s), "");
  s.column_widths[7] = 8.43;
  s.column_widths[2] = 12.5;
  s.column_widths[3] = 12.5;
  // Negative zero must be written as "0", not "-0". A width of zero also marks the column hidden,
  // which 0.5 below does not.
  s.column_widths[0] = -0.0;
  // The last column a sheet can have: key 16383, written as 16384.
  s.column_widths[kMaxCols - 1] = 0.5;
  EXPECT_EQ(cols_text(s),
            "<cols><col min=\"1\" max=\"1\" width=\"0\" customWidth=\"1\" hidden=\"1\"/>"
            "<col min=\"3\" max=\"3\" width=\"12.5\" customWidth=\"1\"/><col min=\"4\" max=\"4\" width=\"12.5\" "
            "customWidth=\"1\"/><col min=\"8\" max=\"8\" width=\"8.43\" customWidth=\"1\"/>"
            "<col min=\"16384\" max=\"16384\" width=\"0.5\" customWidth=\"1\"/></cols>");
}

// Keeps every write as a piece of its own, so the test can see both how the output was cut and
// what it adds up to.
struct Collected final : package::PartSink {
  std::vector<std::string> pieces;
  void begin_part(std::string_view) override {}
  // The bytes are copied, since the view need not stay valid after the call.
  void write(std::string_view b) override { pieces.emplace_back(b); }
  void end_part() override {}
};

TEST(FreshWorksheet, ChildrenInSchemaOrderAndStreamedInPieces) {
  Sheet s = Sheet::empty("S");
  s.freeze_pane = FreezePane{1, 0, *CellRef::parse_a1("A2")};
  s.format.default_row_height = 12.75;
  s.format.zero_height = true;
  s.column_widths[0] = 10;
  s.merges.push_back(range("A1:B1"));
  s.hyperlinks.push_back(link("A1", "https://x.test"));
  // Enough rows for the output to reach the sink in more than one piece. They hold numbers only,
  // so the empty string tables below suffice.
  for (uint32_t r = 0; r < 5000; ++r) s.set_cell(r, 0, Cell{{}, CellValue::number(r), std::nullopt});
  const std::vector<std::string> strings;
  const TextIndex index;
  const read::SharedStringCells none;
  const StringContext context{strings, index, none, nullptr};
  // Relationships come first, because the worksheet text needs the ids given out here.
  HyperlinkRelationships links = hyperlink_relationships(s.hyperlinks, {}, transitional_type("hyperlink"));
  const std::string whole = write_fresh_worksheet(s, context, {kMainNs, kOfficeRelsNs}, links);
  EXPECT_TRUE(whole.starts_with(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><worksheet xmlns=\"" + std::string(kMainNs) +
      "\" xmlns:r=\"" + std::string(kOfficeRelsNs) + "\"><sheetViews>"));
  // An element that is not found has position npos, the largest value, so if any of the first four
  // is absent the chain of comparisons fails. The closing hyperlinks tag is checked separately
  // below.
  const size_t views = whole.find("<sheetViews>"), cols = whole.find("<cols>"), data = whole.find("<sheetData>"),
               merges = whole.find("<mergeCells"), hyperlinks = whole.find("<hyperlinks>");
  EXPECT_TRUE(views < cols && cols < data && data < merges && merges < hyperlinks) << whole.substr(0, 400);
  // The row defaults: without them rows without a height would take the reader's default height
  // and rows hidden by default would show.
  EXPECT_NE(whole.find("</sheetViews><sheetFormatPr defaultRowHeight=\"12.75\" zeroHeight=\"1\"/><cols>"),
            std::string::npos);
  EXPECT_TRUE(whole.ends_with("</hyperlinks></worksheet>"));

  Collected sink;
  // The same sheet through the streaming overload, which must give the same bytes as the one that
  // returns a string.
  write_fresh_worksheet(sink, "x", s, context, {kMainNs, kOfficeRelsNs}, links);
  std::string joined;
  for (const std::string& p : sink.pieces) {
    // A piece may run past kDrainBytes, but must stay below twice that. This bounds how much text
    // is held at once, however many rows the sheet has.
    EXPECT_LT(p.size(), 2 * kDrainBytes);
    joined += p;
  }
  EXPECT_GT(sink.pieces.size(), 1u);
  EXPECT_EQ(joined, whole);

  // Only hyperlinks with an external target bring the r namespace.
  Sheet internal = Sheet::empty("I");
  // A link with a location only: no relationship is made, no r:id is written, and so the prefix
  // need not be declared.
  internal.hyperlinks.push_back(link("A1", std::nullopt, "S!A1"));
  HyperlinkRelationships none_needed = hyperlink_relationships(internal.hyperlinks, {}, transitional_type("hyperlink"));
  EXPECT_TRUE(none_needed.entries.empty());
  EXPECT_EQ(write_fresh_worksheet(internal, context, {kMainNs, kOfficeRelsNs}, none_needed).find("xmlns:r"),
            std::string::npos);
}

}  // namespace
}  // namespace qx::write

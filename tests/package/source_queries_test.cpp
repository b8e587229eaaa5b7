// Visibility, the worksheet test and the anchored-part queries of a kept source package.
#include <gtest/gtest.h>

#include "package/source_queries.h"

namespace qx::package {
namespace {

// Tests append the last path segment, so kRel + "chartsheet" is a full relationship type.
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

SourceSheet sheet(std::vector<RawAttribute> attrs, std::optional<std::string> type = std::nullopt) {
  SourceSheet s;
  s.attributes = std::move(attrs);
  s.relationship_type = std::move(type);
  return s;
}

TEST(SourceQueries, VisibilityAndWorksheets) {
  // One list serves both queries: the first seven entries vary the state attribute and the last
  // six vary the relationship type.
  const std::vector<SourceSheet> sheets = {
      sheet({{"name", "a"}}),
      sheet({{"state", "visible"}}),
      sheet({{"state", "hidden"}}),
      sheet({{"x:state", "veryHidden"}}),
      sheet({{"state", "VeryHidden"}}),
      sheet({{"state", ""}}),
      sheet({{"state", "hidden"}, {"state", "visible"}}),
      sheet({}, kRel + "worksheet"),
      sheet({}, "http://purl.oclc.org/ooxml/officeDocument/relationships/worksheet"),
      sheet({}, kRel + "chartsheet"),
      sheet({}, kRel + "Worksheet"),
      sheet({}, "worksheet"),
      sheet({}, "http://x/dialogsheet"),
  };
  using V = SheetVisibility;
  // A missing state means visible, a prefix on the name is ignored, and the value is
  // case-sensitive: "VeryHidden" and "" both give Other. Of two state attributes the first wins.
  const V visibility[] = {V::Visible, V::Visible, V::Hidden, V::VeryHidden, V::Other, V::Other, V::Hidden};
  for (size_t i = 0; i < std::size(visibility); ++i) EXPECT_EQ(sheet_visibility(sheets, i), visibility[i]) << i;
  // An index past the end gives the numeric value 255 instead of failing.
  EXPECT_EQ(static_cast<int>(sheet_visibility(sheets, sheets.size())), 255);
  EXPECT_EQ(static_cast<int>(V::VeryHidden), 2);

  // A sheet without a type counts as a worksheet. Otherwise the segment after the last slash must
  // be exactly "worksheet", so "Worksheet" fails and the bare word passes.
  const bool worksheet[] = {true, true, true, true, true, true, true, true, true, false, false, true, false};
  for (size_t i = 0; i < sheets.size(); ++i) EXPECT_EQ(source_sheet_at_is_worksheet(sheets, i), worksheet[i]) << i;
  EXPECT_TRUE(source_sheet_at_is_worksheet(sheets, sheets.size()));
}

TEST(SourceQueries, PartsAnchoredAtOrAfter) {
  // An empty anchor list matches no query, while nullopt matches every one. The first match in
  // graph order wins, so "unknown" hides "late".
  const std::vector<PartDependency> graph = {
      {"empty", std::vector<SheetAnchor>{}},
      {"data", std::vector<SheetAnchor>{{"Other", {100, 100}}, {"Data", {10, 4}}}},
      {"unknown", std::nullopt},
      {"late", std::vector<SheetAnchor>{{"Data", {50, 50}}}},
  };
  struct Case {
    const char* sheet;
    uint32_t at;
    const char* row;
    const char* column;
  };
  // Anchors hold row, then column. For "Data" at 10, row 10 qualifies but column 4 does not, so
  // the column query falls through to "unknown". Sheet names match whatever their case, but only
  // as a whole.
  const Case cases[] = {
      {"Data", 10, "data", "unknown"}, {"DATA", 3, "data", "data"},     {"data", 11, "unknown", "unknown"},
      {"Datum", 0, "unknown", "unknown"}, {"Other", 100, "data", "data"}, {"Other", 101, "unknown", "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_pivot_at_or_after_row(graph, c.sheet, c.at), c.row) << c.sheet << " " << c.at;
    EXPECT_EQ(find_pivot_at_or_after_column(graph, c.sheet, c.at), c.column) << c.sheet << " " << c.at;
  }
  EXPECT_EQ(find_pivot_at_or_after_column(graph, "Data", 4), "data");
  EXPECT_EQ(find_pivot_at_or_after_column(graph, "Data", 5), "unknown");
  const std::vector<PartDependency> first_unknown = {{"u", std::nullopt}, graph[1]};
  EXPECT_EQ(find_pivot_at_or_after_row(first_unknown, "Data", 0), "u");
  EXPECT_EQ(find_pivot_at_or_after_row({}, "Data", 0), std::nullopt);
  // With no nullopt entry to catch it, row 50 is before 51 and the result is empty.
  EXPECT_EQ(find_pivot_at_or_after_row(std::vector<PartDependency>{graph[0], graph[3]}, "Data", 51), std::nullopt);
}

}  // namespace
}  // namespace qx::package

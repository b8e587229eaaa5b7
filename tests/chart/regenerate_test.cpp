// A chart cache's points rebuilt from the cells its reference names, in the writer's strict mode
// and rendering's lenient one.
#include <gtest/gtest.h>

#include "chart/regenerate.h"
#include "model/workbook.h"

namespace qx::chart {
namespace {

// Only the value matters to these tests; the members on either side of it stay empty.
Cell value(CellValue v) { return {{}, v, std::nullopt}; }

// "Data": A1 1, A2 empty, A3 3, B1 "a<&", B2 TRUE, B3 #N/A, C1 0.1, C2 -1234.5, C3 1e-7.
std::vector<Sheet> sheets() {
  // "Other" stays without cells, to serve the references that read as wholly empty.
  std::vector<Sheet> s{Sheet::empty("Data"), Sheet::empty("Other")};
  Sheet& d = s[0];
  // The arguments are row and then column, from zero, so (2, 0) is A3. A2 is left unset and makes
  // the gap between two numbers that the strict and lenient cases treat differently.
  d.set_cell(0, 0, value(CellValue::number(1)));
  d.set_cell(2, 0, value(CellValue::number(3)));
  d.set_cell(0, 1, value(CellValue::text("a<&")));
  d.set_cell(1, 1, value(CellValue::boolean(true)));
  d.set_cell(2, 1, value(CellValue::error(ErrorCode::NA)));
  d.set_cell(0, 2, value(CellValue::number(0.1)));
  d.set_cell(1, 2, value(CellValue::number(-1234.5)));
  d.set_cell(2, 2, value(CellValue::number(1e-7)));
  return s;
}

// The point count describes the old cache only. Results carry the size of the reference instead,
// as the cases with three cells and the default count of 1 show.
ChartCacheSite cache(std::string element, uint64_t points = 1, std::optional<std::string> code = std::nullopt) {
  ChartCacheSite c;
  c.content = TextSpan{0, 0};
  c.element = std::move(element);
  c.prefix = "c:";
  c.format_code = std::move(code);
  c.point_count = points;
  return c;
}

// The value goes in unescaped, so expected text with markup characters has to be passed already
// escaped.
std::string pt(int i, std::string_view v) { return "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + std::string(v) + "</c:v></c:pt>"; }

TEST(RegenerateCache, PointsFromTheCurrentCells) {
  const auto all = sheets();
  struct Case {
    std::string element, reference;
    bool lenient;
    std::string want;  // the replacement, or the refusal after "unsupported edit: "
    bool refused = false;
  };
  // In strict mode a gap leaves out its pt while ptCount still counts the cell: A1:A3 gives count
  // 3 with indexes 0 and 2. Lenient mode refuses that gap, and wholly empty areas too, but turns
  // non-text cells into strings where strict mode refuses. Sheet names match without regard to
  // case, and small numbers are written without an exponent.
  const std::vector<Case> cases = {
      {"numCache", "Data!$A$1:$A$3", false, "<c:ptCount val=\"3\"/>" + pt(0, "1") + pt(2, "3")},
      {"numCache", "Data!$A$1:$A$3", true, "a chart cache with a gap between points keeps its authored values", true},
      {"numCache", "Data!$A$1:$A$2", true, "<c:ptCount val=\"2\"/>" + pt(0, "1")},  // no gap after the last point
      {"numCache", "Data!$C$1:$C$3", false, "<c:ptCount val=\"3\"/>" + pt(0, "0.1") + pt(1, "-1234.5") + pt(2, "0.0000001")},
      {"numCache", "Data!$B$1:$B$3", false, "<c:ptCount val=\"3\"/>"},  // no numbers, no points
      {"strCache", "Data!$B$1", false, "<c:ptCount val=\"1\"/>" + pt(0, "a&lt;&amp;")},
      {"strCache", "Data!$B$1:$B$3", false, "a string cache over non-text cells cannot be regenerated", true},
      {"strCache", "Data!$B$1:$B$3", true, "<c:ptCount val=\"3\"/>" + pt(0, "a&lt;&amp;") + pt(1, "TRUE") + pt(2, "#N/A")},
      {"strCache", "Data!$A$1", true, "<c:ptCount val=\"1\"/>" + pt(0, "1")},
      {"numCache", "$A$3", false, "<c:ptCount val=\"1\"/>" + pt(0, "3")},  // the chart's own sheet
      {"numCache", "'data'!A3", false, "<c:ptCount val=\"1\"/>" + pt(0, "3")},
      {"numCache", " #REF! ", false, "<c:ptCount val=\"0\"/>"},
      {"numCache", "#REF!", true, "a chart cache over cells the grid reads as empty keeps its authored values", true},
      {"numCache", "Other!A1:A5", true, "a chart cache over cells the grid reads as empty keeps its authored values", true},
      {"numCache", "Nowhere!A1", false, "chart reference Nowhere!A1 names a sheet this workbook does not hold", true},
      {"numCache", "Data!A1:B2", false, "chart reference Data!A1:B2 spans more than one row and column", true},
      {"numCache", "(Data!A1,Data!A2)", false, "chart reference (Data!A1,Data!A2) is not a single same-workbook area", true},
      {"numCache", "Data!A1:A4097", true, "chart reference Data!A1:A4097 would hold more points than a chart can carry", true},
      {"multiLvlStrCache", "Data!A1", false, "a multi-level category cache cannot be regenerated", true},
  };
  for (const Case& c : cases) {
    // Every case gets a new budget, so the points charged for one cannot make a later one fail.
    CacheBudget budget{c.lenient ? kRenderCachePoints : 65536, c.lenient ? kRenderCachePoints : UINT64_MAX, c.lenient};
    auto r = regenerate_cache(cache(c.element), c.reference, all, "Data", budget);
    if (c.refused) {
      // ASSERT is needed before error() is read, as there is no error to inspect on a result that
      // succeeded.
      ASSERT_FALSE(r.ok()) << c.reference;
      EXPECT_EQ(r.error().kind, PackageErrorKind::UnsupportedEdit);
      EXPECT_EQ(r.error().text, c.want) << c.reference;
    } else {
      // The error text is streamed only when the assertion fails, so error() is not called on a
      // good result.
      ASSERT_TRUE(r.ok()) << c.reference << ": " << r.error().text;
      EXPECT_EQ(*r, c.want) << c.reference;
    }
  }
}

TEST(RegenerateCache, FormatCodesUnmodelledCachesAndTheSharedBudget) {
  const auto all = sheets();
  CacheBudget strict{65536, UINT64_MAX, false};
  // The old count of 0 is replaced by 1, the number of cells. The format code is carried over
  // ahead of ptCount, with angle brackets escaped and quotes left as they are.
  auto coded = regenerate_cache(cache("numCache", 0, "0.0 \"<x>\""), "Data!A1", all, "Data", strict);
  ASSERT_TRUE(coded.ok());
  EXPECT_EQ(*coded, "<c:formatCode>0.0 \"&lt;x&gt;\"</c:formatCode><c:ptCount val=\"1\"/>" + pt(0, "1"));

  ChartCacheSite odd = cache("numCache");
  // The same reference succeeded just above, so this flag alone causes the refusal.
  odd.unmodelled = true;
  EXPECT_FALSE(regenerate_cache(odd, "Data!A1", all, "Data", strict).ok());

  // One chart's caches share 4,096 points: the second reference of 3,000 cells no longer fits.
  CacheBudget render{kRenderCachePoints, kRenderCachePoints, true};
  EXPECT_TRUE(regenerate_cache(cache("numCache"), "Data!C1:C3000", all, "Data", render).ok());  // empty tail, no gap
  // The charge is for the cells the reference spans, not the points written: C1:C3000 holds three
  // numbers but costs 3000.
  EXPECT_EQ(render.points_left, kRenderCachePoints - 3000);
  // Only 1,096 points are left for another 3,000 cells. A1:A3 also contains a gap that lenient
  // mode would refuse, so the message checked below shows that the budget is tested first.
  auto second = regenerate_cache(cache("numCache"), "Data!A1:A3000", all, "Data", render);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text, "chart reference Data!A1:A3000 would hold more points than a chart can carry");
}

}  // namespace
}  // namespace qx::chart

// The chart pass of a save into the source package: chart parts rewritten only where references
// or the cells they read changed, drawing anchors patched only where they moved.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "chart/fixture.h"
#include "source.h"
#include "write/save.h"

namespace qx::write {
namespace {

using testing::kMain;

// Saves an edited workbook back into the package it was opened from and checks which parts were
// rewritten. save_after builds a one-sheet package with a drawing and a chart, opens it, applies
// an edit to a copy of the model and saves. The resulting Saved holds the source beside the new
// entries, so a test can ask whether a part was carried over or compare its new text. The chart
// caches below agree with these cells at the start, so a changed cache can be traced to the edit.
const std::string kCells =
    "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>Name</t></is></c>"
    "<c r=\"C1\"><v>10</v></c></row><row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"C2\"><v>20</v></c></row>"
    "<row r=\"3\"><c r=\"A3\"><v>3</v></c><c r=\"C3\"><v>30</v></c></row></sheetData>";

std::string num_ref(const std::string& f, const std::string& cache) {
  return "<c:numRef>" + f + cache + "</c:numRef>";
}
// The values reference covers A1:A3, and its cache repeats those cells as 1, 2, 3. Changing a cell
// here means changing the matching cache, or the unedited chart would already disagree with its
// sheet.
const std::string kValues = "<c:f>S1!$A$1:$A$3</c:f>";
const std::string kValuesCache =
    "<c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"3\"/><c:pt idx=\"0\"><c:v>1</c:v></c:pt>"
    "<c:pt idx=\"1\"><c:v>2</c:v></c:pt><c:pt idx=\"2\"><c:v>3</c:v></c:pt></c:numCache>";
// This cache has no formatCode, unlike the values cache, so a rebuild can be seen to add none.
const std::string kCategories =
    "<c:cat>" +
    num_ref("<c:f>S1!$C$1:$C$3</c:f>",
            "<c:numCache><c:ptCount val=\"3\"/><c:pt idx=\"0\"><c:v>10</c:v></c:pt><c:pt idx=\"1\"><c:v>20</c:v>"
            "</c:pt><c:pt idx=\"2\"><c:v>30</c:v></c:pt></c:numCache>") +
    "</c:cat>";
const std::string kName =
    "<c:tx><c:strRef><c:f>S1!$B$1</c:f><c:strCache><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>Name</c:v></c:pt>"
    "</c:strCache></c:strRef></c:tx>";

// The order name, categories, values matters: tests address these references by position, refs[1]
// for the categories and refs[2] for the values. Passing other text for the values lets a test
// supply a self-closing element.
std::string series(const std::string& values_f = kValues, const std::string& values_cache = kValuesCache) {
  return "<c:chart><c:plotArea><c:barChart><c:ser>" + kName + kCategories + "<c:val>" +
         num_ref(values_f, values_cache) + "</c:val></c:ser></c:barChart></c:plotArea></c:chart>";
}

// Source and result travel together because kept compares data between them. The accessors
// dereference entries without checking, so a test must first assert that the save succeeded.
struct Saved {
  package::SourcePackage source;
  Result<std::vector<PackageEntry>, PackageError> entries;
  // The pointer leads into entries and is null when no entry has that name; chart and kept use it
  // without a null check.
  const PackageEntry* find(std::string_view name) const {
    for (const PackageEntry& e : *entries)
      if (e.name == name) return &e;
    return nullptr;
  }
  std::string chart() const { return std::string(find("xl/charts/chart1.xml")->data.view()); }
  // Asks whether the saved data shares with the source part's data, not whether the texts match,
  // so a part rewritten to identical text is told apart from one passed through. A name the source
  // does not hold gives false.
  bool kept(std::string_view name) const {
    for (const PackageEntry& p : source.parts)
      if (p.name == name) return find(name)->data.shares(p.data);
    return false;
  }
};

Saved save_after(const std::string& chart_body, const std::function<void(WorkbookModel&)>& edit,
                 const std::string& anchors = qx::testing::two_cell()) {
  std::vector<PackageEntry> parts = testing::package_of(1);
  // Index 2 must be the worksheet part in what package_of returns. Its text is replaced to bring
  // in the cells and the drawing element that ties the sheet to its drawing through rId1.
  parts[2].data = "<worksheet xmlns=\"" + kMain + "\">" + kCells + "<drawing r:id=\"rId1\" xmlns:r=\"" +
                  testing::kRel + "\"/></worksheet>";
  for (PackageEntry& p : qx::testing::sheet_with_drawing(anchors, 1, chart_body)) parts.push_back(std::move(p));
  // entries starts as an error and is replaced by the save below, so it never looks like a success
  // before then.
  Saved s{testing::open_source(parts), Err{PackageError::malformed("not saved")}};
  // The edit works on a copy, which leaves the model inside source as it was read.
  WorkbookModel model = s.source.model;
  edit(model);
  // One origin and one element of cells, matching the single sheet of the package.
  const std::vector<std::optional<uint64_t>> origins = {0};
  const std::vector<read::SharedStringCells> cells(1);
  s.entries = save_into_source_package({model, s.source, origins, cells, {}, true, false, 0});
  return s;
}

Cell number(double v) { return Cell{{}, CellValue::number(v), std::nullopt}; }

TEST(ChartSave, EditOutsideTheReferencesKeepsTheChartPart) {
  // Row 9, column 3 is D10, outside A1:A3, B1 and C1:C3.
  Saved s = save_after(series(), [](WorkbookModel& m) { m.sheets[0].set_cell(9, 3, number(5)); });
  ASSERT_TRUE(s.entries.ok()) << s.entries.error().message();
  EXPECT_TRUE(s.kept("xl/charts/chart1.xml"));
  EXPECT_TRUE(s.kept("xl/drawings/drawing1.xml"));
}

// A2 becomes 0.1 and A3 becomes text. A numeric cache has no point for text, so idx 2 disappears
// while ptCount stays 3, the size of the range. The format code is retained, and the name and
// category caches keep their text.
TEST(ChartSave, EditedCellRebuildsOnlyTheCacheThatReadsIt) {
  Saved s = save_after(series(), [](WorkbookModel& m) {
    m.sheets[0].set_cell(1, 0, number(0.1));
    m.sheets[0].set_cell(2, 0, Cell{{}, CellValue::text("x"), std::nullopt});
  });
  ASSERT_TRUE(s.entries.ok()) << s.entries.error().message();
  const std::string cache =
      "<c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"3\"/><c:pt idx=\"0\"><c:v>1</c:v></c:pt>"
      "<c:pt idx=\"1\"><c:v>0.1</c:v></c:pt></c:numCache>";
  EXPECT_EQ(s.chart(), qx::testing::chart_space(series(kValues, cache)));
  EXPECT_TRUE(s.kept("xl/drawings/drawing1.xml"));
}

// C2:C4 reads 20, 30 and an empty cell. The points are numbered from the start of the new range,
// so 20 moves from idx 1 to idx 0, and the empty C4 counts in ptCount without a point.
TEST(ChartSave, MovedReferenceGetsItsTextAndACacheOfTheCellsItNames) {
  Saved s = save_after(series(), [](WorkbookModel& m) { m.sheets[0].chart_frames[0].refs[1].formula = "S1!$C$2:$C$4"; });
  ASSERT_TRUE(s.entries.ok()) << s.entries.error().message();
  std::string expected = qx::testing::chart_space(series());
  const std::string old_cat = kCategories;
  const std::string new_cat =
      "<c:cat>" +
      num_ref("<c:f>S1!$C$2:$C$4</c:f>", "<c:numCache><c:ptCount val=\"3\"/><c:pt idx=\"0\"><c:v>20</c:v></c:pt>"
                                         "<c:pt idx=\"1\"><c:v>30</c:v></c:pt></c:numCache>") +
      "</c:cat>";
  // If kCategories were not found, replace would throw on npos rather than leave the expectation
  // unchanged.
  expected.replace(expected.find(old_cat), old_cat.size(), new_cat);
  EXPECT_EQ(s.chart(), expected);
}

TEST(ChartSave, MovedAnchorPatchesOnlyItsDrawing) {
  Saved s = save_after(series(), [](WorkbookModel& m) {
    // std::get throws if the anchor is not the two-cell kind, so this relies on the default
    // anchors of save_after.
    std::get<ChartAnchor::TwoCell>(m.sheets[0].chart_frames[0].anchor.v).to.row = 22;
  });
  ASSERT_TRUE(s.entries.ok()) << s.entries.error().message();
  EXPECT_TRUE(s.kept("xl/charts/chart1.xml"));
  EXPECT_EQ(s.find("xl/drawings/drawing1.xml")->data.view(),
            qx::testing::drawing(qx::testing::two_cell(qx::testing::graphic_chart(), "",
                                                       qx::testing::marker("from", "1", "2"),
                                                       qx::testing::marker("to", "8", "22"))));
}

// One parameterised case. name becomes part of the test's name, so it must be unique and hold only
// characters GoogleTest accepts there.
struct Refusal {
  std::string name;
  std::string chart_body;
  std::function<void(WorkbookModel&)> edit;
  std::string message;  // empty: the save succeeds and keeps the chart part
};

class ChartSaveRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ChartSaveRefusal, SaysWhy) {
  const Refusal& c = GetParam();
  Saved s = save_after(c.chart_body, c.edit);
  if (c.message.empty()) {
    ASSERT_TRUE(s.entries.ok()) << s.entries.error().message();
    EXPECT_TRUE(s.kept("xl/charts/chart1.xml"));
    return;
  }
  ASSERT_FALSE(s.entries.ok());
  // The prefix comes from the error kind, so the cases list just the part that differs.
  EXPECT_EQ(s.entries.error().message(), "unsupported edit: " + c.message);
}

void move_values(WorkbookModel& m, std::string to) { m.sheets[0].chart_frames[0].refs[2].formula = std::move(to); }

// The same self-closing cache appears twice with different outcomes: moving its reference is
// refused, since the old points would no longer fit, while editing a cell under an unmoved
// reference keeps the part. Likewise, a number put in B1 leaves the string cache "Name" alone.
// A1:A65537 asks for 65,537 points and is refused. The last two refusals change the reference kind
// or the anchor index, so the model no longer matches the chart it came from.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChartSaveRefusal,
    ::testing::Values(
        Refusal{"SelfClosingF", series("<c:f/>"), [](WorkbookModel& m) { move_values(m, "S1!$A$2:$A$4"); },
                "a self-closing c:f cannot take a rewritten reference"},
        Refusal{"SelfClosingCache", series(kValues, "<c:numCache/>"),
                [](WorkbookModel& m) { move_values(m, "S1!$A$2:$A$4"); },
                "a self-closing chart cache cannot be regenerated"},
        Refusal{"TooManyPoints", series(), [](WorkbookModel& m) { move_values(m, "S1!$A$1:$A$65537"); },
                "chart reference S1!$A$1:$A$65537 would hold more points than a chart can carry"},
        Refusal{"KindsChanged", series(),
                [](WorkbookModel& m) { m.sheets[0].chart_frames[0].refs[2].kind = ChartRefKind::Title; },
                "chart xl/charts/chart1.xml no longer holds the references it was read from"},
        Refusal{"OtherDrawing", series(), [](WorkbookModel& m) { m.sheets[0].chart_frames[0].anchorIndex = 1; },
                "chart xl/charts/chart1.xml no longer names the drawing and anchor it was read from"},
        // A cache whose reference stands keeps its authored points where it cannot be rebuilt.
        Refusal{"StringCacheOverNumberKept", series(),
                [](WorkbookModel& m) { m.sheets[0].set_cell(0, 1, number(4)); }, ""},
        Refusal{"SelfClosingCacheOverEditedCellsKept", series(kValues, "<c:numCache/>"),
                [](WorkbookModel& m) { m.sheets[0].set_cell(0, 0, number(4)); }, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qx::write

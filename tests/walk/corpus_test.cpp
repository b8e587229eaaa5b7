/*
 * Runs the structured export on real workbooks from the shared corpus. The first test exports each
 * of them with hidden content included and high limits, then compares the length measure predicts
 * for a record with the length its compact text really has. The second opens one workbook, moves
 * its rows in the live state and exports again to see which drawing anchors survive.
 */
#include <gtest/gtest.h>

#include "workbook/open.h"
#include "workbook/state.h"
#include "structured/forms.h"
#include "support/corpus.h"
#include "walk/walk.h"

namespace qx::structured {
namespace {

// Collects mismatches instead of failing at once, with the start of the written text to identify
// the record.
template <class T, class W>
void same_size(const T& record, W write, std::vector<std::string>& bad, const std::string& where) {
  json::Writer w;
  write(w, record);
  if (measure(record) != w.size()) bad.push_back(where + ": " + std::string(w.view().substr(0, 200)));
}

// Every record of every corpus workbook's export measures what its compact text takes: each
// sheet whole (its lists included), each cell, merge anchor and diagnostic on its own.
TEST(ExportCorpus, EveryRecordMeasuresItsWrittenLength) {
  XlsxExportOptions everything;
  everything.includeHiddenSheets = everything.includeHiddenRows = everything.includeHiddenColumns = true;
  everything.includeHiddenNames = true;
  everything.maxCells = 1000000;
  everything.maxBytes = 16777216;
  std::vector<std::string> bad;
  size_t records = 0;
  for (const auto& path : testing::corpus_files()) {
    auto content = export_package_content(share_bytes(testing::slurp(path)), everything);
    ASSERT_TRUE(content.ok()) << path;
    const std::string name = path.filename().string();
    EXPECT_EQ(measure(*content), compact_text(*content).size()) << name;
    // Fixes the form to Compact, so that a three-argument writer fits the two-argument call in
    // same_size.
    auto write = [](auto f) { return [f](json::Writer& w, const auto& r) { f(w, r, JsonForm::Compact); }; };
    for (const XlsxExportSheet& s : content->sheets) {
      same_size(s, write(write_sheet), bad, name);
      for (const XlsxExportCell& c : s.cells) same_size(c, write(write_cell), bad, name + " " + c.id);
      for (const auto& m : s.merges) same_size(m.anchor, write(write_anchor), bad, name + " " + m.id);
      // Objects are counted here although they are measured only as part of their sheet.
      records += 1 + s.cells.size() + s.merges.size() + s.objects.size();
    }
    for (const XlsxExportDiagnostic& d : content->diagnostics) same_size(d, write(write_diagnostic), bad, name);
    records += content->diagnostics.size();
  }
  // Guards against passing on a corpus too small to prove anything.
  EXPECT_GT(records, 5000u);
  // The message is evaluated only on failure, when bad has a first entry.
  EXPECT_TRUE(bad.empty()) << bad.size() << " " << bad.front();
}

}  // namespace
}  // namespace qx::structured

namespace qx::structured {
namespace {

// Rows inserted above a picture leave it without a grid anchor (noted once), rows inserted below
// it change nothing; a chart matched to its frame follows the frame.
TEST(ExportCorpus, DrawingAnchorsAfterRowsMove) {
  auto opened = workbook::open_package(share_bytes(testing::slurp(testing::kCorpusDir / "image06.xlsx")), false, false, 0);
  ASSERT_TRUE(opened.ok());
  WorkbookState& state = **opened;
  // Exports afresh from the live state on each call, so it picks up the changes made in between.
  auto objects = [&] {
    auto out = export_workbook_content(state, {});
    EXPECT_TRUE(out.result.ok());
    return std::move(*out.result);
  };
  XlsxStructuredContent before = objects();
  ASSERT_EQ(before.sheets[0].objects.size(), 2u);
  EXPECT_EQ(*before.sheets[0].objects[0].anchor->a1_text(), "F2:F3");

  // Position 20 is below the picture at F2:F3. It falls within the chart's rows, but the chart's
  // place is read from its frame, which has not moved.
  state.content.mutable_sheet_origins().position_maps[0]->first.insert_positions(20, 3);
  XlsxStructuredContent below = objects();
  EXPECT_EQ(below.sheets[0].objects, before.sheets[0].objects);

  state.content.mutable_sheet_origins().position_maps[0]->first.insert_positions(0, 3);
  // The position map does not move the frame, so the test shifts both corners itself: three rows
  // down ends at E12:L26, from E9:L23.
  auto& frame = std::get<ChartAnchor::TwoCell>(state.content.mutable_model().sheets[0].chart_frames[0].anchor.v);
  frame.from.row += 3;
  frame.to.row += 3;
  XlsxStructuredContent above = objects();
  const auto& moved = above.sheets[0].objects;
  EXPECT_EQ(moved[0].kind, XlsxObjectKind::Picture);
  EXPECT_FALSE(moved[0].anchor);
  EXPECT_EQ(moved[1].kind, XlsxObjectKind::Chart);
  EXPECT_EQ(*moved[1].anchor->a1_text(), "E12:L26");
  size_t notes = 0;
  for (const auto& d : above.diagnostics) notes += d.code == XlsxDiagnosticCode::ProvenanceUnavailable;
  EXPECT_EQ(notes, 1u);
}

}  // namespace
}  // namespace qx::structured

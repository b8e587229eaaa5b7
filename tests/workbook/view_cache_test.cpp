// The cached view of the active sheet: its grid extent, the changes it follows, those that drop
// it, and the sheet ids it hands out.
#include "workbook/view_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "workbook/edit.h"
#include "workbook/format.h"
#include "workbook/proposals.h"
#include "workbook/queries.h"
#include "workbook/state.h"
#include "edit_fixture.h"
#include "opc/entries.h"
#include "view_check.h"

namespace qx {
namespace {

// This is 16387/256, so small multiples such as 26 columns have no rounding error in a float.
constexpr float kColumn = 64.01171875f;  // default widths and heights in pixels
constexpr float kRow = 20.0f;

CellRange range(const char* a1) { return CellRange::parse_a1(a1).value(); }

// The extent reaches two rows and columns past the used range or the pane's scroll position,
// whichever is farther, and stops at the grid's end. Only a sheet without data gets the minimum of
// 50 rows by 26 columns.
TEST(GridExtent, UsedRangeAndFreezePane) {
  render::SheetGeometry plain;
  render::SheetGeometry wide_b;  // column B 10 characters wide
  wide_b.column_count = 2;
  // Offsets are running sums with one more entry than there are columns. Columns past the stored
  // ones take the default width, so data to column C gives five columns: four default ones plus B.
  wide_b.column_offsets = {0, kColumn, kColumn + 75.00390625f};
  // Two rows and one column are frozen, and the rest is scrolled to row 30, column 3. Height
  // becomes 30 + 2 = 32 rows; the scroll offset leaves out the frozen part, 30 - 2 = 28 rows and 3
  // - 1 = 2 columns.
  const FreezePane pane{2, 1, CellRef{30, 3}};
  // Two more rows and columns would pass the end of the grid here, so the extent has to be capped.
  // With nothing frozen, the offset is the full index of the last cell.
  const FreezePane far{0, 0, CellRef{kMaxRows - 1, kMaxCols - 1}};
  struct Case {
    const char* what;
    std::optional<CellRange> used;
    std::optional<FreezePane> pane;
    // A reference, so both geometries must outlive the table.
    const render::SheetGeometry& geometry;
    GridExtent expected;
  } cases[] = {
      {"an empty sheet: 50 rows by 26 columns", std::nullopt, std::nullopt, plain, {26 * kColumn, 50 * kRow}},
      {"data to C10: two more of each, no minimum", range("A1:C10"), std::nullopt, plain, {5 * kColumn, 12 * kRow}},
      {"stored widths count", range("A1:C10"), std::nullopt, wide_b, {4 * kColumn + 75.00390625f, 12 * kRow}},
      {"a pane below the data widens the grid", range("A1:C10"), pane, plain,
       {5 * kColumn, 32 * kRow, 2, 1, 2 * kColumn, 28 * kRow}},
      {"at most the whole grid", range("XFC1048575:XFD1048576"), std::nullopt, plain,
       {kMaxCols * kColumn, kMaxRows * kRow}},
      {"a pane scrolled to the last cell", std::nullopt, far, plain,
       {kMaxCols * kColumn, kMaxRows * kRow, 0, 0, (kMaxCols - 1) * kColumn, (kMaxRows - 1) * kRow}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(workbook::grid_extent(c.used, c.pane, c.geometry), c.expected);
  }
}

// Enters text as if typed: a stored cell keeps its style, and an empty text clears it.
Result<EditOutcome, EngineError> set(WorkbookState& s, const char* a1, const char* typed, SheetId sheet = 0) {
  return workbook::set_cell(s, sheet, CellRef::parse_a1(a1).value(), typed, 45000.0);
}

// Writes the cell as an operation with the given style, which replaces the old one. Cases about
// style changes need this, since typing keeps the style.
Result<EditOutcome, EngineError> put(WorkbookState& s, const char* a1, std::optional<uint32_t> style) {
  const Cell cell{std::nullopt, CellValue::number(1), style};
  return workbook::apply_sheet_ops(s, {Op{Op::SetCell{0, CellRef::parse_a1(a1).value(), cell}}}, 45000.0);
}

Result<EditOutcome, EngineError> bold(WorkbookState& s, SheetId sheet, const char* a1) {
  StylePatch patch;
  patch.bold = true;
  return workbook::set_style(s, sheet, range(a1), patch, 45000.0);
}

// A cell format of 14 points, found where a style step put it (on the second sheet).
uint32_t tall_format(WorkbookState& s) {
  StylePatch patch;
  patch.font_size = 14;
  // Done on the second sheet, because a format step on the active sheet would itself drop the
  // cached view and hide the effect of the write under test.
  EXPECT_TRUE(workbook::set_style(s, 1, range("H9"), patch, 45000.0));
  // H9 is row 8, column 7 from zero. Formats belong to the workbook, so the index also serves for
  // a cell on the first sheet.
  return *s.content.model().sheets[1].cell(8, 7)->style;
}

// A sheet whose column G is styled with a font of 14 points and whose E1 spills SEQUENCE(B1) (A1:E3
// used), and one declaring its default row height.
std::unique_ptr<WorkbookState> open_tall_workbook(bool collaborative) {
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const std::string cell = "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>";
  // Format 1 uses the 14 point font; column G of the first sheet refers to it through style="1".
  const std::string styles =
      "<styleSheet " + ns + "><fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
      "<font><sz val=\"14\"/><name val=\"Calibri\"/></font></fonts>"
      "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
      "<borders count=\"1\"><border/></borders>"
      "<cellXfs count=\"2\"><xf fontId=\"0\"/><xf fontId=\"1\" applyFont=\"1\"/></cellXfs></styleSheet>";
  // B1 holds 3, in line with the stored spill E1:E3. Typing 5 there extends the spill to E5, and
  // typing 2 empties E3, which lies on the edge of the used range.
  std::vector<PackageEntry> entries{
      {"xl/workbook.xml", "<workbook " + ns + "><sheets><sheet name=\"S1\" sheetId=\"1\"/><sheet name=\"S2\" sheetId=\"2\"/>"
                          "</sheets></workbook>"},
      {"xl/styles.xml", styles},
      {"xl/worksheets/sheet1.xml",
       "<worksheet " + ns + "><cols><col min=\"7\" max=\"7\" width=\"9\" style=\"1\"/></cols><sheetData>"
       "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>3</v></c>"
       "<c r=\"E1\" cm=\"1\"><f t=\"array\" ref=\"E1:E3\">_xlfn.SEQUENCE(B1)</f><v>1</v></c></row>"
       "<row r=\"2\"><c r=\"E2\"><v>2</v></c></row><row r=\"3\"><c r=\"E3\"><v>3</v></c></row></sheetData></worksheet>"},
      {"xl/worksheets/sheet2.xml",
       "<worksheet " + ns + "><sheetFormatPr defaultRowHeight=\"18\"/>" + cell + "</worksheet>"},
      {"xl/metadata.xml", std::string(write::kDynamicArrayMetadata)}};
  auto bytes = package::write_entries(entries);
  if (!bytes) return nullptr;
  auto opened = workbook::open_package(*bytes, true, collaborative, 4242);
  // A failure at either step yields a null pointer, which the calling test asserts on.
  return opened ? std::move(opened).value() : nullptr;
}

Result<EditOutcome, EngineError> undo(WorkbookState& s) {
  // A collaborative workbook has its own undo call, where false as the last argument chooses undo
  // over redo.
  return workbook::is_collaborative(s) ? workbook::undo_redo_collaborative(s, 45000.0, false)
                                       : workbook::undo_local(s, 45000.0);
}

// Success alone is not enough: a step that changed nothing would leave the view valid and prove
// nothing.
bool applied(const Result<EditOutcome, EngineError>& r) { return r.ok() && r->applied; }

// Each case opens the fixture (S1 holds A1:E2; A1 bold, C1 a text without style) or the tall
// workbook, sets it up, caches the view and takes one step: the view is then kept, and the one
// built afresh, or dropped.
TEST(ViewCache, FollowsCheapChangesAndDropsTheRest) {
  using Step = std::function<bool(WorkbookState&)>;
  const Step none = [](WorkbookState&) { return true; };
  struct Case {
    const char* what;
    // Runs before the view is cached, so its changes are already part of the view the step starts
    // from.
    Step setup;
    Step step;
    const char* used = nullptr;  // kept, with this used range
    bool rows_move = false;      // dropped: the rows' heights changed
    bool tall = false;           // on open_tall_workbook
    bool local = false;          // structural, or undone the local way
  };
  // A kept view can grow its used range but not shrink it. Clearing B2 inside A1:E3 is harmless,
  // while clearing C1 on the edge of A1:E2 drops the view even though other cells still hold that
  // edge. Undoing the new F3 drops it for the same reason, and undoing A2 restores a stored value
  // and keeps it. Anything that can alter row heights or styles on the active sheet drops it too.
  const Case cases[] = {
      {"a value next to the used range widens it", none, [](auto& s) { return applied(set(s, "F3", "1")); }, "A1:F3"},
      {"a value over a stored cell", none, [](auto& s) { return applied(set(s, "A2", "9")); }, "A1:E2"},
      {"a value over a styled cell, which keeps its style", none, [](auto& s) { return applied(set(s, "A1", "9")); },
       "A1:E2"},
      {"several cells, one written and cleared again", none,
       [](auto& s) {
         // Row 6, column 0 is A7, written and then cleared within one call. The range must end at
         // H4, so only the final state of a cell counts.
         return applied(workbook::set_many(s, 0, {{CellRef{6, 0}, "1"}, {CellRef{3, 7}, "2"}, {CellRef{6, 0}, ""}}, 45000.0));
       },
       "A1:H4"},
      {"a cell cleared inside the used range", [](auto& s) { return applied(set(s, "A3", "1")) && applied(set(s, "E3", "1")); },
       [](auto& s) { return applied(set(s, "B2", "")); }, "A1:E3"},
      {"a cell cleared on the edge of the used range", none, [](auto& s) { return applied(set(s, "C1", "")); }},
      {"a cell given another style", none, [](auto& s) { return applied(put(s, "A2", 2)); }},
      {"a new cell with a taller font", none, [](auto& s) { return applied(put(s, "F1", tall_format(s))); }, nullptr, true},
      {"a new cell in a column styled with a taller font", none, [](auto& s) { return applied(set(s, "G1", "1")); },
       nullptr, true, true},
      {"a new cell on a sheet declaring its row height", [](auto& s) { return workbook::set_active_sheet(s, 1).ok(); },
       [](auto& s) { return applied(set(s, "B3", "1", 1)); }, nullptr, true, true},
      {"a new cell beside the tall column", none, [](auto& s) { return applied(set(s, "F2", "1")); }, "A1:F3", false, true},
      {"a spill past the used range", none, [](auto& s) { return applied(set(s, "B1", "5")); }, "A1:E5", false, true},
      {"a spill shrinking from the edge of the used range", none, [](auto& s) { return applied(set(s, "B1", "2")); },
       nullptr, false, true},
      {"a write on another sheet", none, [](auto& s) { return applied(set(s, "B5", "1", 1)); }, "A1:E2"},
      {"a format step on another sheet", none, [](auto& s) { return applied(bold(s, 1, "A1:B2")); }, "A1:E2"},
      {"a format step on the active sheet", none, [](auto& s) { return applied(bold(s, 0, "C1")); }},
      {"rows inserted", none,
       [](auto& s) { return applied(workbook::apply_sheet_ops(s, {Op{Op::InsertRows{0, 0, 1}}}, 45000.0)); }, nullptr,
       false, false, true},
      {"a proposal accepted next to the used range", none,
       [](auto& s) {
         // Row 2, column 5 is F3, so accepting the proposal must widen the view just as typing
         // there does.
         auto p = workbook::stage_proposal(s, "agent", {{0, CellRef{2, 5}, "1"}}, std::nullopt, 45000.0);
         return p && applied(workbook::accept_staged_proposal(s, p->id, false, 45000.0));
       },
       "A1:F3"},
      {"undoing a value next to the used range", [](auto& s) { return applied(set(s, "F3", "1")); },
       [](auto& s) { return applied(undo(s)); }},
      {"undoing a value over a stored cell", [](auto& s) { return applied(set(s, "A2", "9")); },
       [](auto& s) { return applied(undo(s)); }, "A1:E2", false, false, true},
      {"the active sheet selected again", none, [](auto& s) { return workbook::set_active_sheet(s, 0).ok(); }},
  };
  for (bool collaborative : {false, true})
    for (const Case& c : cases) {
      // Local cases run only on the plain workbook.
      if (collaborative && c.local) continue;
      SCOPED_TRACE(std::string(c.what) + (collaborative ? ", collaborative" : ""));
      auto s = c.tall ? open_tall_workbook(collaborative) : testing::open_edit_workbook(collaborative, 4242);
      // The null check comes first, since setup dereferences the state.
      ASSERT_TRUE(s && c.setup(*s));
      ASSERT_TRUE(workbook::ensure_view_cache(*s));
      // A copy, because the step may drop or replace the cached object.
      const ViewCache before = *s->caches.view.view;
      ASSERT_TRUE(c.step(*s));
      EXPECT_EQ(testing::stale_view(*s), "");
      // Stops the case on a mismatch, as the next check dereferences the cached view.
      ASSERT_EQ(s->caches.view.view != nullptr, c.used != nullptr);
      if (c.used) {
        EXPECT_EQ(s->caches.view.view->used_range->to_a1(), c.used);
      }
      if (c.rows_move) {
        // Shows that dropping was necessary: a view built now has another geometry than the old
        // one.
        EXPECT_NE(workbook::build_view_cache(*s).geometry, before.geometry);
      }
    }
}

TEST(ViewCache, HandsOutTheSheetIdsAndIsBuiltOnce) {
  for (bool collaborative : {false, true}) {
    auto s = testing::open_edit_workbook(collaborative, 4242);
    ASSERT_TRUE(s);
    auto view = workbook::ensure_view_cache(*s);
    ASSERT_TRUE(view);
    // A plain workbook numbers its sheets by position, while a collaborative one hands out the
    // keys kept in its authored data.
    const std::vector<std::string> ids =
        collaborative ? s->collab.authored()->sheet_keys : std::vector<std::string>{"sheet:0", "sheet:1"};
    EXPECT_EQ(view->sheet_ids, ids);
    EXPECT_EQ(view->sheet_names, (std::vector<std::string>{"S1", "S2"}));
    EXPECT_EQ(view->active_sheet, 0u);
    // The used range A1:E2 plus two more columns and rows gives 7 by 4.
    EXPECT_EQ(view->extent, (GridExtent{7 * kColumn, 4 * kRow}));
    // Comparing addresses shows that the second call returns the cached object and not an equal
    // new one.
    const ViewCache* kept = s->caches.view.view.get();
    ASSERT_TRUE(workbook::ensure_view_cache(*s));
    EXPECT_EQ(s->caches.view.view.get(), kept);
  }
  // Without the active sheet nothing can be built, and nothing is cached.
  auto s = testing::open_edit_workbook();
  ASSERT_TRUE(s);
  // The sheets are 0 and 1, so index 2 names none. It is set on the content directly to reach this
  // state.
  s->content.set_active_sheet(2);
  auto view = workbook::ensure_view_cache(*s);
  ASSERT_FALSE(view);
  EXPECT_EQ(engine_error::display(view.error()), "sheet 2 out of range");
  // A failed build leaves the cache empty, so a later call starts anew.
  EXPECT_FALSE(s->caches.view.view);
}

}  // namespace
}  // namespace qx

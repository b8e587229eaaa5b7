// The core's edit roads: refusals leave everything as it was (the document's state included),
// operation validation, range steps, and typed numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "authority/sheet_codec.h"
#include "workbook/edit.h"
#include "workbook/format.h"
#include "workbook/input.h"
#include "workbook/state.h"
#include "workbook/validate.h"
#include "model/numfmt.h"
#include "model/resolve.h"
#include "model/styles.h"
#include "edit_fixture.h"
#include "ydoc/doc.h"

namespace qx {
namespace {

// Holds everything a refused edit could disturb: version text, history depths, the replica's state
// vector and its full encoded update, and the model. Cell contents alone would miss an edit that
// was rolled back but still advanced the version or wrote to the shared document.
struct Snapshot {
  std::string version;
  size_t undo = 0, redo = 0, origins = 0;
  std::vector<uint8_t> state_vector;
  std::vector<uint8_t> document;
  WorkbookModel model;
};

// The braces fill the fields by position, so a field added to Snapshot needs its value at the same
// place here. The model is taken through share() rather than deep-copied, so the comparison relies
// on later writes to the live workbook not showing through it.
Snapshot snapshot(const WorkbookState& s) {
  auto d = workbook::history_depths(s);
  return {workbook::version_text(s),
          d.undo,
          d.redo,
          s.history.sheet_origin_undo().size(),
          s.collab.replica().document->read().encode_state_vector(),
          authority::state_as_update(*s.collab.replica().document),
          s.content.model().share()};
}

// Takes a second snapshot and compares it field by field with the first. EXPECT rather than ASSERT
// lets one run report every part that moved.
void expect_unchanged(const WorkbookState& s, const Snapshot& before) {
  const Snapshot now = snapshot(s);
  EXPECT_EQ(now.version, before.version);
  EXPECT_EQ(now.undo, before.undo);
  EXPECT_EQ(now.redo, before.redo);
  EXPECT_EQ(now.origins, before.origins);
  EXPECT_EQ(now.state_vector, before.state_vector);
  EXPECT_EQ(now.document, before.document);
  EXPECT_TRUE(now.model.eq(before.model));
}

// Success becomes "ok", so an edit that should have been refused shows up in the case tables as a
// plain text mismatch.
std::string message(const Result<EditOutcome, EngineError>& r) { return r ? "ok" : engine_error::display(r.error()); }

TEST(EditRefusals, ChangeNothing) {
  // Both modes run the same refusals, each on a fresh workbook.
  for (bool collaborative : {false, true}) {
    auto s = testing::open_edit_workbook(collaborative, 77);
    ASSERT_TRUE(s);
    ASSERT_TRUE(workbook::set_cell(*s, 0, CellRef{0, 0}, "5", std::nullopt));  // a history to keep
    const Snapshot before = snapshot(*s);
    // One character more than the 32767 Excel allows in a cell.
    const std::string long_text(32768, 'x');
    // The calls run in order while this array is being built, all of them after the snapshot.
    // Messages count rows and columns from one, so row index 1048576 is reported as row 1048577.
    // Both set_many cases put a valid write of "7" first, so a batch applied up to its bad entry
    // would leave A1 changed.
    const std::pair<Result<EditOutcome, EngineError>, std::string> cases[] = {
        {workbook::set_cell(*s, 0, CellRef{0, 0}, long_text, std::nullopt), "cell text exceeds Excel's length limit"},
        {workbook::set_cell(*s, 0, CellRef{1048576, 0}, "1", std::nullopt), "cell row 1048577, column 1 is out of range"},
        {workbook::set_cell(*s, 2, CellRef{0, 0}, "1", std::nullopt), "sheet 2 out of range"},
        {workbook::set_many(*s, 0, {{CellRef{0, 0}, "7"}, {CellRef{0, 1}, long_text}}, std::nullopt),
         "cell text exceeds Excel's length limit"},
        {workbook::set_many(*s, 0, {{CellRef{0, 0}, "7"}, {CellRef{0, 16384}, "1"}}, std::nullopt),
         "cell row 1, column 16385 is out of range"},
        {workbook::apply_sheet_ops(*s, {Op{Op::SetColumnWidth{0, 2, 256.0}}}, std::nullopt),
         "column width must be between 0 and 255"},
    };
    for (const auto& [result, text] : cases) EXPECT_EQ(message(result), text);
    expect_unchanged(*s, before);
    // This refusal is expected in collaborative mode alone, so it stands outside the shared table
    // and is followed by its own comparison with the same snapshot.
    if (collaborative) {
      auto merged = workbook::apply_sheet_ops(*s, {Op{Op::AddMerge{0, CellRange::parse_a1("A1:B2").value()}}}, std::nullopt);
      EXPECT_EQ(message(merged), "structural operations are unavailable in collaborative mode");
      expect_unchanged(*s, before);
    }
  }
}

TEST(EditRoads, RangeStepsAndTheirUndo) {
  auto s = testing::open_edit_workbook();
  // 255.0 is the largest width accepted; 256.0 is refused in the test above.
  auto r = workbook::apply_sheet_ops(*s, {Op{Op::SetColumnWidth{0, 2, 255.0}}, Op{Op::SetRowHeight{0, 3, 20.5}}}, std::nullopt);
  ASSERT_TRUE(r.ok()) << message(r);
  EXPECT_TRUE(r->applied);
  EXPECT_EQ(s->content.model().sheets[0].column_widths.at(2), 255.0);
  // Two operations passed in one call make one undo entry, so the single undo below has to take
  // back both the width and the height.
  EXPECT_EQ(s->history.ops().undo.size(), 1u);
  // The same again changes nothing and records nothing.
  r = workbook::apply_sheet_ops(*s, {Op{Op::SetColumnWidth{0, 2, 255.0}}}, std::nullopt);
  ASSERT_TRUE(r.ok());
  // An edit without effect is a success with applied false, not an error.
  EXPECT_FALSE(r->applied);
  EXPECT_EQ(s->history.ops().undo.size(), 1u);
  ASSERT_TRUE(workbook::undo_local(*s, std::nullopt));
  // Undo removes the entries themselves; writing a default size back would leave the maps
  // non-empty.
  EXPECT_TRUE(s->content.model().sheets[0].column_widths.empty());
  EXPECT_TRUE(s->content.model().sheets[0].row_heights.empty());

  // 10000 rows by 10 columns is exactly the 100000-cell cap and passes; one more row makes 100010
  // cells and is refused.
  auto size = workbook::check_format_target(*s, 0, CellRange::parse_a1("A1:J10000").value());
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size->first * size->second, 100000u);
  auto big = workbook::check_format_target(*s, 0, CellRange::parse_a1("A1:J10001").value());
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(engine_error::display(big.error()), "range 10001x10 exceeds the 100000-cell copy cap");
}

TEST(FormatSteps, RefusalsChangeNothing) {
  for (bool collaborative : {false, true}) {
    auto s = testing::open_edit_workbook(collaborative, 78);
    ASSERT_TRUE(s);
    ASSERT_TRUE(workbook::set_cell(*s, 0, CellRef{0, 0}, "5", std::nullopt));
    const Snapshot before = snapshot(*s);
    const CellRange range = CellRange::parse_a1("A1:E3").value();
    StylePatch colour;
    colour.bold = true;  // interned for the first cells before the colour is refused
    // The final g is not a hex digit, although the length and the leading # are right.
    colour.fill_color = "#12345g";
    StylePatch size;
    size.font_size = 0.5;
    // The case for sheet 2 uses an empty patch, so only the sheet index can be the reason for its
    // refusal.
    const std::pair<Result<EditOutcome, EngineError>, std::string> cases[] = {
        {workbook::set_style(*s, 0, range, colour, std::nullopt), "invalid color \"#12345g\"; expected #rrggbb"},
        {workbook::set_style(*s, 0, range, size, std::nullopt), "font size must be between 1 and 400"},
        {workbook::set_style(*s, 2, range, StylePatch{}, std::nullopt), "sheet 2 out of range"},
        {workbook::set_number_format(*s, 0, CellRange::parse_a1("A1:J10001").value(), "0.0", std::nullopt),
         "range 10001x10 exceeds the 100000-cell copy cap"},
    };
    for (const auto& [result, text] : cases) EXPECT_EQ(message(result), text);
    expect_unchanged(*s, before);
  }
}

TEST(FormatSteps, UndoLeavesTheStylesheetAsItWasAndAnEqualPatchAddsNothing) {
  for (bool collaborative : {false, true}) {
    SCOPED_TRACE(collaborative ? "collaborative" : "local");
    auto s = testing::open_edit_workbook(collaborative, 79);
    ASSERT_TRUE(s);
    const WorkbookModel before = s->content.model().share();
    // Four rows by six columns, which gives the 24 cells counted below.
    const CellRange range = CellRange::parse_a1("A1:F4").value();
    StylePatch patch;
    patch.italic = true;
    // Mixed case without the leading # is accepted too, and repeating the same spelling must still
    // count as no change.
    patch.fill_color = "AbCdEf";
    patch.text_wrapping = TextWrapping::Clip;
    auto r = workbook::set_style(*s, 0, range, patch, std::nullopt);
    ASSERT_TRUE(r.ok()) << message(r);
    EXPECT_TRUE(r->applied);
    r = workbook::set_number_format(*s, 0, range, "0.0\"kg\"", std::nullopt);
    ASSERT_TRUE(r.ok()) << message(r);
    // Sizes after both edits. The repeated edits must not grow them, and the redo at the end must
    // come back to the same number of formats.
    const size_t formats = s->content.model().styles.cell_xfs.size();
    const size_t codes = s->content.model().styles.num_fmts.size();
    // How many cell formats are added depends on the styles the cells already had, so only growth
    // is checked, while one new format code adds exactly one entry.
    EXPECT_GT(formats, before.styles.cell_xfs.size());
    EXPECT_EQ(codes, before.styles.num_fmts.size() + 1);
    // every cell of the range has a style now, the empty ones included
    size_t styled = 0;
    for (auto walk = s->content.model().sheets[0].cells_in(range); auto item = walk.next();)
      styled += item->cell->style.has_value();
    EXPECT_EQ(styled, 24u);
    // When the style patch is repeated, the cells also carry the number format applied after it,
    // so the patch must be found equal by the attributes it sets, not by the format the first call
    // produced.
    for (int again = 0; again < 2; ++again) {
      r = workbook::set_style(*s, 0, range, patch, std::nullopt);
      ASSERT_TRUE(r.ok());
      EXPECT_FALSE(r->applied);
      r = workbook::set_number_format(*s, 0, range, "0.0\"kg\"", std::nullopt);
      ASSERT_TRUE(r.ok());
      EXPECT_FALSE(r->applied);
    }
    EXPECT_EQ(s->content.model().styles.cell_xfs.size(), formats);
    EXPECT_EQ(s->content.model().styles.num_fmts.size(), codes);
    // Two real edits were recorded; the four repeats added nothing.
    EXPECT_EQ(workbook::history_depths(*s).undo, 2u);
    // Collaborative undo and redo share one function that takes the direction as a flag, while
    // local mode has a function for each.
    auto step = [&](bool redo) {
      return collaborative ? workbook::undo_redo_collaborative(*s, std::nullopt, redo)
                           : redo ? workbook::redo_local(*s, std::nullopt) : workbook::undo_local(*s, std::nullopt);
    };
    ASSERT_TRUE(step(false).ok());
    ASSERT_TRUE(step(false).ok());
    if (!collaborative) {
      EXPECT_TRUE(s->content.model().eq(before));
    } else {
      // The shared catalogue keeps every format a peer may name; each cell is back on its own.
      for (uint32_t r = 0; r < 6; ++r)
        for (uint32_t c = 0; c < 8; ++c) {
          // The loops cover six rows and eight columns, two more each way than the formatted
          // range, so neighbouring cells are checked as well.
          const Cell* now = s->content.model().sheets[0].cell(r, c);
          const Cell* was = before.sheets[0].cell(r, c);
          // Cells created only to carry a style must be gone again after the undo. The assertion
          // also guarantees that was is not null where it is dereferenced below.
          ASSERT_EQ(now == nullptr, was == nullptr) << r << "," << c;
          if (!now) continue;
          // Style indexes mean something only within their own catalogue, so each side is resolved
          // against its own styles and the resulting formats are compared.
          EXPECT_TRUE(styles::resolve_cell_format(s->content.model().styles, now->style)
                          .eq(styles::resolve_cell_format(before.styles, was->style)))
              << r << "," << c;
        }
    }
    ASSERT_TRUE(step(true).ok());
    ASSERT_TRUE(step(true).ok());
    EXPECT_EQ(s->content.model().styles.cell_xfs.size(), formats);
    // Quoted letters in a format code are literal, so "1.0kg" shows that redo gave the cell its
    // format back, not just the catalogue its entry.
    EXPECT_EQ(numfmt::format_value(
                  s->content.model().sheets[0].cell(0, 0)->value,
                  styles::number_format_code(s->content.model().styles, s->content.model().sheets[0].cell(0, 0)->style),
                  false)
                  .text,
              "1.0kg");
  }
}

TEST(ValidateOp, Refusals) {
  auto s = testing::open_edit_workbook();
  const WorkbookModel& m = s->content.model();
  auto range = [](const char* a1) { return CellRange::parse_a1(a1).value(); };
  // Built by hand with its start below and to the right of its end.
  CellRange inverted{CellRef{1, 1}, CellRef{0, 0}};
  // An empty text means the operation is accepted. Row indexes end at 1048575: inserting one row
  // there fits, while two would reach 1048577, past the 1048576 rows of a sheet. DeleteRows with
  // count 0 also starts out of bounds, which pins that the count is checked first. A missing width
  // is valid. Index 2 is accepted for inserting a sheet but not for removing one.
  const std::pair<Op, std::string> cases[] = {
      {Op{Op::InsertRows{0, 1048575, 1}}, ""},
      {Op{Op::InsertRows{0, 1048575, 2}}, "row operation exceeds sheet bounds"},
      {Op{Op::DeleteRows{0, 2000000, 0}}, "row operation count must be positive"},
      {Op{Op::InsertColumns{0, 16383, 2}}, "column operation exceeds sheet bounds"},
      {Op{Op::SetColumnWidth{0, 16384, 1.0}}, "column 16385 is out of range"},
      {Op{Op::SetColumnWidth{0, 3, 255.5}}, "column width must be between 0 and 255"},
      {Op{Op::SetColumnWidth{0, 3, -1.0}}, "column width must be between 0 and 255"},
      {Op{Op::SetColumnWidth{0, 3, std::nullopt}}, ""},
      {Op{Op::SetRowHeight{0, 3, 409.6}}, "row height must be between 0 and 409.5"},
      {Op{Op::SetRowHeight{0, 1048576, 1.0}}, "row 1048577 is out of range"},
      {Op{Op::SetFreezePane{0, FreezePane{1048576, 0, CellRef{0, 0}}}}, ""},
      {Op{Op::SetFreezePane{0, FreezePane{0, 0, CellRef{1048576, 0}}}}, "freeze pane is out of range"},
      {Op{Op::PatchStyle{0, range("A1:J10000"), {}}}, ""},
      {Op{Op::PatchStyle{0, range("A1:J10001"), {}}}, "range 10001x10 exceeds the 100000-cell copy cap"},
      {Op{Op::AddMerge{0, inverted}}, "range start must be above and left of range end"},
      {Op{Op::RemoveMerge{0, inverted}}, "range start must be above and left of range end"},
      {Op{Op::InsertSheet{2, "New"}}, ""},
      {Op{Op::RemoveSheet{2}}, "sheet index 2 out of range"},
      {Op{Op::SetDefinedNames{}}, "restore sheet operations are internal"},
      {Op{Op::SetColumnStyles{0, {}}}, "restore sheet operations are internal"},
      {Op{Op::SetCell{5, CellRef{0, 0}, Cell{}}}, "sheet 5 out of range"},
      {Op{Op::MoveChartFrame{0, "xl/drawings/drawing1.xml#0", "c", {}, {}}},
       "no chart frame on this sheet is named xl/drawings/drawing1.xml#0"},
  };
  for (const auto& [op, text] : cases) {
    // Validation only reads the model, so the cases are independent of each other and of their
    // order.
    auto r = workbook::validate_op(m, op);
    EXPECT_EQ(r ? "" : engine_error::display(r.error()), text) << op_kind_name(op.kind());
  }
}

TEST(ChartMoves, KindsExtentsAndPins) {
  const AnchorCell a{1, 0, 1, 0};
  const AnchorCell b{5, 0, 10, 0};
  const ChartAnchor two = ChartAnchor::two_cell(a, b, AnchorEditAs::TwoCell);
  const ChartAnchor one = ChartAnchor::one_cell(a, {100, 100});
  // In order: a different edit-as setting, a different anchor kind, a changed extent, and an
  // absolute anchor, which is refused even though its size stays the same.
  const std::pair<ChartAnchor, ChartAnchor> refused[] = {
      {two, ChartAnchor::two_cell(a, b, AnchorEditAs::OneCell)},
      {two, one},
      {one, ChartAnchor::one_cell(b, {100, 200})},
      {ChartAnchor::absolute({0, 0}, {1, 1}), ChartAnchor::absolute({5, 5}, {1, 1})},
  };
  for (const auto& [from, to] : refused) EXPECT_FALSE(workbook::check_chart_move(from, to, "d#0").ok());
  // The permitted move: the same kind and the same 100 by 100 extent, with only the corner going
  // from a to b.
  EXPECT_TRUE(workbook::check_chart_move(one, ChartAnchor::one_cell(b, {100, 100}), "d#0").ok());
  auto coincident = workbook::check_anchor(ChartAnchor::two_cell(a, a, AnchorEditAs::TwoCell));
  ASSERT_FALSE(coincident.ok());
  EXPECT_EQ(engine_error::display(coincident.error()), "anchor corners are inverted or coincident");
}

TEST(TypedNumber, Grammar) {
  // Surrounding blanks are dropped, including the ideographic space U+3000 and the no-break space
  // U+00A0. Underflow gives zero (1e-400), but overflow (1e400) is no number. The last entry lies
  // just below the smallest normal double and must be read exactly.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"12", 12.0},        {" 12 ", 12.0}, {"\u3000" "7\u00a0", 7.0}, {".5", 0.5},        {"5.", 5.0},
      {"+5", 5.0},         {"1E3", 1000.0}, {"1e-400", 0.0},          {"1e400", std::nullopt},
      {"inf", std::nullopt}, {"nan", std::nullopt}, {"1.2.3", std::nullopt}, {".", std::nullopt},
      {"1e", std::nullopt}, {"0x10", std::nullopt}, {"1_000", std::nullopt}, {"", std::nullopt},
      {"0.1", 0.1},        {"2.2250738585072011e-308", 2.2250738585072011e-308},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(workbook::typed_number(text), want) << text;
  // Negative zero compares equal to zero, so the table above could not notice a lost sign.
  EXPECT_TRUE(std::signbit(*workbook::typed_number("-1e-400")));
  EXPECT_TRUE(std::signbit(*workbook::typed_number("-0")));
}

// Two models sharing most blocks of their cells differ where one of them wrote (a value, a
// formula, a style, an entry added or erased, blocks split by insertions): the cells listed are
// those a comparison of deep copies, which share nothing, lists.
TEST(DiffSheetCells, SharedBlocksListWhatDeepCopiesList) {
  // Even rows go to the first sheet and odd rows to the second, 1000 rows of three cells each. The
  // edits below depend on this split.
  WorkbookModel a;
  a.sheets.push_back(Sheet::empty("one"));
  a.sheets.push_back(Sheet::empty("two"));
  for (uint32_t r = 0; r < 2000; ++r)
    for (uint32_t c = 0; c < 3; ++c)
      a.sheets[r % 2].set_cell(r, c, Cell{std::nullopt, CellValue::number(r * 3.0 + c), std::nullopt});
  WorkbookModel b = a.share();
  Sheet& s = b.sheets[0];
  // Rows 10, 700, 1200 and 1500 are even, so each of these edits hits an existing cell. The
  // formula edit keeps the value 2100 and the style edit keeps 3602, so comparing values alone
  // would miss both.
  s.set_cell(10, 1, Cell{std::nullopt, CellValue::number(-1), std::nullopt});
  s.set_cell(700, 0, Cell{std::string("A1+1"), CellValue::number(700 * 3.0), std::nullopt});
  s.set_cell(1200, 2, Cell{std::nullopt, CellValue::number(1200 * 3.0 + 2), 4u});
  s.cells.erase(CellPos{1500, 0});
  // Row 901 is odd and therefore empty on this sheet, so all 150 cells are additions.
  for (uint32_t r = 0; r < 150; ++r) s.set_cell(901, 3 + r, Cell{std::nullopt, CellValue::number(r), std::nullopt});
  b.sheets[1].set_cell(1999, 2, Cell{std::nullopt, CellValue::text("x"), std::nullopt});
  b.sheets.push_back(Sheet::empty("three"));
  b.sheets[2].set_cell(0, 0, Cell{std::nullopt, CellValue::number(1), std::nullopt});
  // Guards the premise: if no blocks were shared, the comparisons below would say nothing about
  // shared ones.
  ASSERT_TRUE(a.sheets[0].cells.shares_blocks_with(b.sheets[0].cells));
  WorkbookModel deep_a = a, deep_b = b;  // copies share no block
  ASSERT_FALSE(deep_a.sheets[0].cells.shares_blocks_with(a.sheets[0].cells));
  const std::vector<CellAddress> expected = workbook::diff_sheet_cells(deep_a, deep_b);
  // Four single edits and the 150 added cells on the first sheet, then one cell on the second
  // sheet and one on the sheet that only b has.
  EXPECT_EQ(expected.size(), 4u + 150u + 2u);
  EXPECT_EQ(workbook::diff_sheet_cells(a, b), expected);
  // With the sides swapped, the erased cell becomes an addition and the third sheet exists only in
  // the first model.
  EXPECT_EQ(workbook::diff_sheet_cells(b, a), workbook::diff_sheet_cells(deep_b, deep_a));
  EXPECT_TRUE(workbook::diff_sheet_cells(a, a.share()).empty());
}

}  // namespace
}  // namespace qx

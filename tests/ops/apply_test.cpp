/*
 * Applies operations to a small workbook model and checks both the changed model and the inverse
 * operations handed back. Single operations come first, then batches, which take effect as a whole
 * or not at all, and last the undo and redo history built on them. Inverses are compared with
 * identical() or applied again, after which the model must equal a freshly built or saved one.
 * Sheets are addressed by their position, so with two sheets the ids 0 and 1 exist and 2 is the
 * first that fails.
 */
#include "ops/apply/apply.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace qx {
namespace {

CellRef at(const char* a1) { return CellRef::parse_a1(a1).value(); }
Cell number(double v) { return Cell{std::nullopt, CellValue::number(v), std::nullopt}; }

// Builds the same model on each call, so a test can compare against a new one instead of keeping a
// copy. Rows and columns count from 0: (1, 1) is B2, which holds a formula, its value and style 0.
WorkbookModel two_sheets() {
  WorkbookModel wb;
  for (const char* name : {"One", "Two"}) {
    Sheet s = Sheet::empty(name);
    s.set_cell(0, 0, number(1));
    s.set_cell(1, 1, Cell{std::string("A1*2"), CellValue::number(2), 0u});
    s.column_widths[3] = 12.5;
    s.row_heights[4] = 30;
    wb.sheets.push_back(std::move(s));
  }
  // Supplies the entry that style 0 of both B2 cells refers to.
  wb.styles.cell_xfs.emplace_back();
  return wb;
}

Op set_cell(SheetId sheet, const char* a1, Cell c) { return Op{Op::SetCell{sheet, at(a1), std::move(c)}}; }

TEST(ApplyOp, SetCellStoresReplacesAndRemoves) {
  WorkbookModel wb = two_sheets();
  // A blank cell on an empty position stores nothing; its inverse is the blank cell.
  auto inv = apply::apply_op(wb, set_cell(0, "C3", Cell{})).value();
  EXPECT_EQ(wb.sheets[0].cells.size(), 2u);
  ASSERT_EQ(inv.size(), 1u);
  EXPECT_TRUE(inv[0].identical(set_cell(0, "C3", Cell{})));

  // A blank cell removes a stored one; its inverse puts formula, value and style back.
  inv = apply::apply_op(wb, set_cell(0, "B2", Cell{})).value();
  EXPECT_EQ(wb.sheets[0].cell(1, 1), nullptr);
  EXPECT_TRUE(inv[0].identical(set_cell(0, "B2", Cell{std::string("A1*2"), CellValue::number(2), 0u})));
  ASSERT_TRUE(apply::apply_op(wb, inv[0]).ok());
  // Model equality covers formula, value and style at once, so this shows that nothing of the
  // removed cell was lost.
  EXPECT_TRUE(wb.eq(two_sheets()));

  // "$" flags take no part in the lookup and come back in the inverse.
  inv = apply::apply_op(wb, set_cell(1, "$A$1", number(7))).value();
  // The reference "$A$1" found the stored A1 and replaced its 1.
  EXPECT_EQ(wb.sheets[1].cell(0, 0)->value.as_number(), 7);
  EXPECT_TRUE(inv[0].identical(set_cell(1, "$A$1", number(1))));
}

TEST(ApplyOp, SizesPaneHyperlinksAndColumnStyles) {
  WorkbookModel wb = two_sheets();
  auto inv = apply::apply_op(wb, Op{Op::SetColumnWidth{0, 9, std::nullopt}}).value();
  // Removing a width that was not set changes nothing; the one left is that of column 3. The
  // inverse is again a removal.
  EXPECT_EQ(wb.sheets[0].column_widths.size(), 1u);
  EXPECT_TRUE(inv[0].identical(Op{Op::SetColumnWidth{0, 9, std::nullopt}}));

  inv = apply::apply_op(wb, Op{Op::SetRowHeight{0, 4, 0.1 + 0.2}}).value();
  // The inverse carries the height that was there before, 30, not the one just given.
  EXPECT_TRUE(inv[0].identical(Op{Op::SetRowHeight{0, 4, 30.0}}));
  ASSERT_TRUE(apply::apply_op(wb, inv[0]).ok());
  EXPECT_EQ(wb.sheets[0].row_heights.at(4), 30.0);

  FreezePane pane{1, 2, at("C2")};
  wb.sheets[1].freeze_pane = pane;
  inv = apply::apply_op(wb, Op{Op::SetFreezePane{1, std::nullopt}}).value();
  EXPECT_FALSE(wb.sheets[1].freeze_pane);
  // The inverse holds the whole pane, including its top-left cell, so undoing needs nothing from
  // the sheet.
  EXPECT_TRUE(inv[0].identical(Op{Op::SetFreezePane{1, pane}}));

  std::vector<ColumnStyle> styles{{5, 9, 0}, {2, 6, 0}};  // unsorted and overlapping: kept as given
  inv = apply::apply_op(wb, Op{Op::SetColumnStyles{0, styles}}).value();
  EXPECT_EQ(wb.sheets[0].column_styles, styles);
  // There were no column styles before, so the inverse is the empty list: this operation replaces
  // the list as a whole and does not merge.
  EXPECT_TRUE(inv[0].identical(Op{Op::SetColumnStyles{0, {}}}));

  std::vector<Hyperlink> links{{CellRange::single(at("A1")), "https://example.com", {}, "tip", {}}};
  inv = apply::apply_op(wb, Op{Op::SetHyperlinks{0, links}}).value();
  EXPECT_EQ(wb.sheets[0].hyperlinks, links);
  EXPECT_TRUE(inv[0].identical(Op{Op::SetHyperlinks{0, {}}}));
}

TEST(ApplyOp, MissingSheetFailsBeforeAnyChange) {
  WorkbookModel wb = two_sheets();
  // One operation of each simple kind, aimed at the first id that does not exist.
  const Op ops[] = {set_cell(2, "A1", number(1)), Op{Op::SetColumnWidth{2, 0, 1.0}}, Op{Op::SetRowHeight{2, 0, 1.0}},
                    Op{Op::SetFreezePane{2, std::nullopt}}, Op{Op::SetHyperlinks{2, {}}},
                    Op{Op::SetColumnStyles{2, {}}}};
  for (const Op& op : ops) {
    auto r = apply::apply_op(wb, op);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "sheet 2 not found");
  }
  EXPECT_TRUE(wb.eq(two_sheets()));
}

TEST(OpError, Messages) {
  // The last two values are the "$" flags. Both references mean A1, yet the message prints the
  // second as $A$1.
  CellRef plain{0, 0, false, false};
  CellRef fixed{0, 0, true, true};
  const std::pair<OpError, const char*> cases[] = {
      {{OpError::SheetNotFound{7}}, "sheet 7 not found"},
      {{OpError::SheetIndexOutOfRange{3}}, "sheet index 3 out of range"},
      {{OpError::FormulaNotRewritable{2, plain}}, "formula at sheet 2, A1 cannot be safely rewritten"},
      {{OpError::FormulaNotRewritable{2, fixed}}, "formula at sheet 2, $A$1 cannot be safely rewritten"},
      {{OpError::DefinedNameNotRewritable{"Total"}}, "defined name Total cannot be safely rewritten"},
      {{OpError::ChartRefNotRewritable{"xl/charts/chart1.xml"}},
       "chart reference in xl/charts/chart1.xml cannot be safely rewritten"},
      {{OpError::ChartAnchorNotMovable{"xl/charts/chart1.xml"}},
       "the anchor of xl/charts/chart1.xml would leave the sheet grid"},
      {{OpError::ChartNotFound{"d.xml#0"}}, "no chart frame on this sheet is named d.xml#0"},
      {{OpError::ChartFrameShifted{"d.xml#0"}},
       "chart frame d.xml#0 does not hold the chart part and anchor this op was recorded against; its drawing has "
       "changed"},
      {{OpError::NumFmtTableFull{}}, "number format table is full"},
      {{OpError::InvalidStyle{"font size must be between 1 and 400"}}, "font size must be between 1 and 400"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text);
}

TEST(ApplyBatch, AllOrNothingAndInverseOrder) {
  WorkbookModel wb = two_sheets();
  const WorkbookModel before = wb;
  // An empty batch succeeds and has an empty inverse.
  EXPECT_TRUE(apply::apply_batch(wb, {}).value().empty());

  // The second operation fails: the first is not visible.
  auto failed = apply::apply_batch(wb, {set_cell(0, "A1", number(5)), set_cell(4, "A1", number(6))});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "sheet 4 not found");
  EXPECT_TRUE(wb.eq(before));

  OpList ops{set_cell(0, "A1", number(5)), Op{Op::SetColumnWidth{0, 3, 1.0}}, set_cell(0, "A1", number(6))};
  OpList inverse = apply::apply_batch(wb, ops).value();
  // A1 went from 1 to 5 to 6 and the width from 12.5 to 1. Undoing runs backwards, so A1 first
  // returns to 5, then the width to 12.5, and then A1 to 1. In the order of the batch, A1 would
  // end at 5.
  EXPECT_TRUE(identical(inverse, {set_cell(0, "A1", number(5)), Op{Op::SetColumnWidth{0, 3, 12.5}},
                                  set_cell(0, "A1", number(1))}));
  // The inverse of the inverse is the redo list; applied again it ends with A1 at 6.
  OpList redo = apply::apply_batch(wb, inverse).value();
  EXPECT_TRUE(wb.eq(before));
  ASSERT_TRUE(apply::apply_batch(wb, redo).ok());
  EXPECT_EQ(wb.sheets[0].cell(0, 0)->value.as_number(), 6);
}

TEST(OpHistory, RecordClearsRedoAndClonesStayApart) {
  OpHistory h;
  WorkbookModel wb = two_sheets();
  ASSERT_TRUE(apply::apply_batch_recorded(h, wb, {}).ok());  // an empty step is a step
  EXPECT_EQ(h.undo.size(), 1u);
  h.redo.push_back({set_cell(0, "A1", number(1))});
  ASSERT_TRUE(apply::apply_batch_recorded(h, wb, {set_cell(0, "A1", number(2))}).ok());
  EXPECT_EQ(h.undo.size(), 2u);
  // A new step makes the undone ones meaningless, so the entry placed in redo by hand must be
  // gone.
  EXPECT_TRUE(h.redo.empty());
  ASSERT_FALSE(apply::apply_batch_recorded(h, wb, {set_cell(9, "A1", number(2))}).ok());
  // A failed batch leaves no step behind, or a later undo would take back something that was not
  // done.
  EXPECT_EQ(h.undo.size(), 2u);

  // Taken before the history is cleared and used afterwards, so the clone must own its operations.
  // The last step turned A1 from 1 into 2, hence the 1 expected below.
  OpList copy = apply::clone_ops(h.undo.back());
  h.clear();
  EXPECT_TRUE(h.undo.empty() && h.redo.empty());
  ASSERT_TRUE(apply::apply_batch(wb, copy).ok());
  EXPECT_EQ(wb.sheets[0].cell(0, 0)->value.as_number(), 1);
}

// Random batches of the simple operations, each undone by its inverse list and redone by the
// inverse of that: a thousand recorded steps undone one by one give the first model back.
TEST(OpHistory, ThousandStepsUndoneInOrder) {
  // A fixed seed gives the same steps on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  WorkbookModel wb = two_sheets();
  const WorkbookModel first = wb;
  OpHistory h;
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int step = 0; step < 1000; ++step) {
    OpList ops;
    // One to three operations for a step.
    for (uint32_t k = 0, n = 1 + pick(3); k < n; ++k) {
      const SheetId s = pick(2);
      switch (pick(5)) {
        // Braced lists are evaluated from left to right, so the draws keep their order with any
        // compiler. A draw of 0 out of 3 blanks the cell; the other two store a number.
        case 0: ops.push_back(Op{Op::SetCell{s, CellRef{pick(4), pick(4)}, pick(3) ? number(pick(9)) : Cell{}}}); break;
        case 1: ops.push_back(Op{Op::SetColumnWidth{s, pick(4), pick(2) ? std::optional<double>(pick(40)) : std::nullopt}}); break;
        case 2: ops.push_back(Op{Op::SetRowHeight{s, pick(4), pick(2) ? std::optional<double>(pick(40)) : std::nullopt}}); break;
        case 3: ops.push_back(Op{Op::SetFreezePane{s, pick(2) ? std::optional<FreezePane>(FreezePane{pick(3), pick(3), CellRef{pick(3), pick(3)}}) : std::nullopt}}); break;
        // The first column is 0 to 2 and the last 3 to 5, so the span is never reversed. Style 0
        // is the one entry the model has.
        default: ops.push_back(Op{Op::SetColumnStyles{s, {ColumnStyle{pick(3), 3 + pick(3), 0}}}}); break;
      }
    }
    ASSERT_TRUE(apply::apply_batch_recorded(h, wb, ops).ok());
  }
  ASSERT_EQ(h.undo.size(), 1000u);
  // Newest first, since an inverse fits only the state its own step left behind. The list is
  // cloned and applied before it is popped, and what comes back is the matching redo step.
  while (!h.undo.empty()) {
    OpList redo = apply::apply_batch(wb, apply::clone_ops(h.undo.back())).value();
    h.undo.pop_back();
    h.redo.push_back(std::move(redo));
  }
  EXPECT_TRUE(wb.eq(first));
  EXPECT_EQ(h.redo.size(), 1000u);
}

}  // namespace
}  // namespace qx

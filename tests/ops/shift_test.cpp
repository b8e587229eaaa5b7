/*
 * Checks how references inside a parsed formula move under row and column edits. The helper parses
 * the text, shifts the tree and prints it again, so the table cases compare formulas as strings.
 * One group covers the arithmetic of cells, ranges and whole spans, another decides which
 * references belong to the edited sheet, and the last calls the shift functions and tree queries
 * directly.
 */
#include "ops/remap/shift.h"

#include <gtest/gtest.h>

#include "calc/lexer.h"
#include "calc/parser/printer.h"
#include "ops_fixture.h"

namespace qx {
namespace {

using testing::delete_cols;
using testing::delete_rows;
using testing::insert_cols;
using testing::insert_rows;

// The formula printed after the edit, or "same" when nothing moved.
std::string shifted(const char* text, const Op& op, SheetId host = 0) {
  // The context follows the sheet the op edits, while host is the sheet the formula sits on; the
  // two may differ.
  static const WorkbookModel wb = testing::sheets({"Sheet1", "Sheet2", "Sheet3"});
  const remap::RemapContext ctx = remap::RemapContext::build(wb.sheets, *op.sheet());
  auto parsed = lexer::parse_formula(text);
  EXPECT_TRUE(parsed.ok()) << text;
  auto moved = remap::shift_expr_refs(*parsed, *remap::structural_edit(op), remap::on_edited_sheet(host, ctx));
  // The text comes from the printer and not from the input, so its form can change: 'sheet1'!A5
  // loses its quotes.
  return moved ? parser::print_formula(*moved) : "same";
}

TEST(ReferenceShift, CellsRangesAndWholeSpans) {
  struct Case {
    const char* text;
    // Insertions take a one-based position and a count, deletions the first and last position.
    // Deleting rows 5 to 7 leaves rows 8 to 10 of A6:A10, which become A5:A7.
    Op op;
    const char* expect;
  } cases[] = {
      {"A1", insert_rows(0, 1, 1), "A2"},
      {"$A$1", insert_rows(0, 1, 1), "$A$2"},
      {"Sheet1!B3:C4", insert_rows(0, 1, 1), "Sheet1!B4:C5"},
      {"A1:A10", insert_rows(0, 5, 2), "A1:A12"},
      {"A5:A10", insert_rows(0, 5, 2), "A7:A12"},
      {"A1:A4", insert_rows(0, 5, 2), "same"},
      {"A6", delete_rows(0, 5, 7), "#REF!"},
      {"A10", delete_rows(0, 5, 7), "A7"},
      {"A1:A10", delete_rows(0, 5, 7), "A1:A7"},
      {"A6:A10", delete_rows(0, 5, 7), "A5:A7"},
      {"A1:A6", delete_rows(0, 5, 7), "A1:A4"},
      {"A5:A7", delete_rows(0, 5, 7), "#REF!"},
      {"A1048576", insert_rows(0, 3, 1), "#REF!"},
      {"A1048570:A1048576", insert_rows(0, 3, 1), "#REF!"},
      {"XFD1", insert_cols(0, 2, 1), "#REF!"},
      {"A:XFD", insert_cols(0, 2, 3), "same"},
      {"1:1048576", insert_rows(0, 2, 3), "same"},
      {"C:E", insert_cols(0, 2, 2), "E:G"},
      {"XFC:XFD", insert_cols(0, 2, 1), "XFD:XFD"},
      {"3:5", delete_rows(0, 3, 5), "#REF!"},
      {"3:5", delete_rows(0, 4, 9), "3:3"},
      {"A:A", delete_rows(0, 1, 3), "same"},
      {"2:2", delete_cols(0, 1, 1), "same"},
      {"SUM(Sheet1!A5:A7)", delete_rows(0, 5, 7), "SUM(#REF!)"},
      {"A1+Sheet2!A5", insert_rows(0, 1, 1), "A2+Sheet2!A5"},
      // A range operator of two cells is one rectangle, printed top-left first.
      {"B5 :A1", insert_rows(0, 1, 1), "A2:B6"},
      {"B5 :A1", insert_rows(0, 6, 1), "same"},
      {"SUM(Table1[Amount],A3)", insert_rows(0, 1, 1), "SUM(Table1[[Amount]],A4)"},
  };
  for (const Case& c : cases) EXPECT_EQ(shifted(c.text, c.op), c.expect) << c.text;
}

TEST(ReferenceShift, WhichReferencesPointIntoTheEditedSheet) {
  const Op rows = insert_rows(0, 1, 1);
  // Host 1 is Sheet2, so the qualifier alone ties this reference to the edited sheet; the bare A5
  // below stays.
  EXPECT_EQ(shifted("Sheet1!A5", rows, 1), "Sheet1!A6");
  EXPECT_EQ(shifted("'sheet1'!A5", rows, 1), "sheet1!A6");
  EXPECT_EQ(shifted("A5", rows, 1), "same");
  EXPECT_EQ(shifted("Sheet2!A5", rows, 0), "same");
  EXPECT_EQ(shifted("Nope!A5", rows, 0), "same");
  // Three-dimensional spans move when the edited sheet lies between their ends, either way round.
  const Op middle = insert_rows(1, 1, 1);
  EXPECT_EQ(shifted("'Sheet1:Sheet3'!A5", middle, 0), "Sheet1:Sheet3!A6");
  EXPECT_EQ(shifted("'Sheet3:Sheet1'!A5", middle, 0), "Sheet3:Sheet1!A6");
  // The edited sheet has index 2, just outside the span from 0 to 1.
  EXPECT_EQ(shifted("'Sheet1:Sheet2'!A5", insert_rows(2, 1, 1), 0), "same");
  // Written without quotes, as spreadsheet applications write them; a cell before the colon is a range.
  EXPECT_EQ(shifted("SUM(Sheet1:Sheet3!A5:B6)", middle, 0), "SUM(Sheet1:Sheet3!A6:B7)");
  // A1 belongs to the host, Sheet1, so only the end on Sheet2 moves.
  EXPECT_EQ(shifted("A1:Sheet2!B2", middle, 0), "A1:Sheet2!B3");
}

TEST(ReferenceShift, OutcomesAndTests) {
  using K = StructuralEdit::Kind;
  // Zero-based start and count: rows 5 to 7 go.
  const StructuralEdit del{K::DeleteRows, 4, 3};
  EXPECT_TRUE(remap::shift_cell(testing::a1("A4"), del).unchanged());
  EXPECT_TRUE(remap::shift_range(testing::range("A5:B7"), del).invalid());
  // Rows 2 to 9 lose three and end at 6; the dollar signs stay with their ends.
  auto moved = remap::shift_range(testing::range("$A$2:B$9"), del);
  ASSERT_TRUE(moved.moved());
  EXPECT_EQ(moved.value.to_a1(), "$A$2:B$6");
  // Whole spans clamp at the edge on insertion instead of leaving the grid.
  auto clamped = remap::shift_row_column_range(1048570, 1048575, false, StructuralEdit{K::InsertRows, 0, 100});
  ASSERT_TRUE(clamped.moved());
  // Both ends would pass the last row index, 1048575, so the span shrinks to that one row.
  EXPECT_EQ(clamped.value, (remap::Span{1048575, 1048575}));

  // B1 sits below a minus and a percent sign, and A:A inside a call. The whole-column span does
  // not count as a range operator.
  auto tree = lexer::parse_formula("SUM(A:A)+-B1%").value();
  EXPECT_TRUE(remap::has_row_column_range(tree));
  EXPECT_TRUE(remap::has_unqualified_ref(tree));
  EXPECT_FALSE(remap::has_range_op(tree));
  EXPECT_FALSE(remap::has_table_ref(tree));
  EXPECT_FALSE(remap::has_unqualified_ref(lexer::parse_formula("Sheet1!A1*2").value()));
}

}  // namespace
}  // namespace qx

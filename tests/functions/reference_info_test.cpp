// ROW, COLUMN, ROWS, COLUMNS, ADDRESS, FORMULATEXT, HYPERLINK, CHOOSE and TRANSPOSE in scalar
// evaluation; the values of INDEX and OFFSET; INDEX as an array form; ANCHORARRAY.
#include <gtest/gtest.h>

#include <string>

#include "../calc/eval_fixture.h"
#include "functions/lookups.h"

namespace qx {
namespace {

using namespace qx::fixture;

// A1:C3 hold 1 to 9 row by row; D1 a formula; E1:F2 an array block anchored at E1.
Book book() {
  // Sheets are created in this order, so index 0 is "Sheet1" and index 1 is "Other"; the numeric
  // sheet indexes below depend on it.
  Book b({"Sheet1", "Other"});
  // The remainder picks the column letter and the quotient the row: i = 5 gives 'A' + 2 and 5 / 3
  // + 1, so C2 holds 6.
  for (int i = 0; i < 9; ++i) b.set(std::string(1, static_cast<char>('A' + i % 3)) + std::to_string(i / 3 + 1), num(i + 1));
  // Positions are zero-based row and column, so (0, 3) is D1. The formula text is stored without
  // its leading "=", which FORMULATEXT adds back.
  b.model.sheets[0].set_cell(0, 3, Cell{std::string("SUM(B:B)"), num(15), std::nullopt});
  b.model.sheets[0].set_cell(0, 4, Cell{std::string("A1:B2"), num(1), std::nullopt});
  b.set("F1", num(2)).set("E2", num(4)).set("F2", num(5));
  b.formula("G1", "_xlfn._xlws.SORT(_xlfn.XLOOKUP(_xlpm.x,A1:A2,'_xlfn.s'!A1:A2))&\"_xlfn.\"", num(0));
  // The key is the block's anchor, row 0 and column 4, which is E1. The E1 entry here is what
  // makes FORMULATEXT put braces around that cell's formula.
  b.model.sheets[0].array_ranges[CellPos{0, 4}] = *CellRange::parse_a1("E1:F2");
  b.set("A1", txt("x"), 1);
  // A block of a single cell: ANCHORARRAY on it gives the plain value "x" and not a 1 by 1 array.
  b.model.sheets[1].array_ranges[CellPos{0, 0}] = *CellRange::parse_a1("A1:A1");
  return b;
}

// ADDRESS checks its numbers against the sheet only in A1 style, so column 16385 is #VALUE! while
// R0C0 is allowed. In R1C1 style a relative part is an offset, and a zero offset loses its
// brackets: (0,-1,4,FALSE) gives RC[-1]. The blank B9 as fourth argument counts as FALSE, whereas
// an omitted one keeps A1 style. When two arguments are bad, the first one's error is reported.
TEST(ReferenceInfo, Scalar) {
  const ValueCase cases[] = {
      {"ROW()", "7"}, {"COLUMN()", "2"}, {"ROW(C3:E9)", "3"}, {"ROW(A:A)", "1"}, {"COLUMN(2:2)", "1"},
      {"ROW(1/0)", "#DIV/0!"}, {"ROW(A1,A2)", "#VALUE!"}, {"ROW(INDIRECT(\"nowhere\"))", "#REF!"},
      {"COLUMN(OFFSET(A1,-1,0))", "#REF!"}, {"ROW(5)", "#VALUE!"},
      {"ROWS(INDIRECT(\"nowhere\"))", "#REF!"}, {"ROWS(A:A)", "1048576"}, {"COLUMNS(1:1)", "16384"},
      {"ROWS(1/0)", "#DIV/0!"}, {"ROWS({1;2})", "#VALUE!"}, {"COLUMNS(A1:C2)", "3"}, {"ROWS()", "#VALUE!"},
      {"ADDRESS(2,3)", "\"$C$2\""}, {"ADDRESS(2,3,2)", "\"C$2\""}, {"ADDRESS(2,3,3)", "\"$C2\""},
      {"ADDRESS(2,3,4)", "\"C2\""}, {"ADDRESS(1048576,16384)", "\"$XFD$1048576\""}, {"ADDRESS(0,1)", "#VALUE!"},
      {"ADDRESS(1,16385)", "#VALUE!"}, {"ADDRESS(1.9,2.9)", "\"$B$1\""}, {"ADDRESS(2,3,1,FALSE)", "\"R2C3\""},
      {"ADDRESS(2,3,4,FALSE)", "\"R[2]C[3]\""}, {"ADDRESS(2,3,2,FALSE)", "\"R2C[3]\""},
      {"ADDRESS(0,-1,4,FALSE)", "\"RC[-1]\""}, {"ADDRESS(0,0,1,FALSE)", "\"R0C0\""},
      {"ADDRESS(1,1,1,TRUE,\"Data_1.x\")", "\"Data_1.x!$A$1\""}, {"ADDRESS(1,1,1,TRUE,\"My Sheet\")", "\"'My Sheet'!$A$1\""},
      {"ADDRESS(1,1,1,TRUE,\"Year's end\")", "\"'Year''s end'!$A$1\""}, {"ADDRESS(1,1,1,TRUE,\"2024\")", "\"'2024'!$A$1\""},
      {"ADDRESS(1,1,1,TRUE,\"\")", "\"''!$A$1\""}, {"ADDRESS(1,1,1,TRUE,7)", "\"'7'!$A$1\""},
      {"ADDRESS(1,1,1,TRUE,\"\xC3\xA9t\xC3\xA9\")", "\"\xC3\xA9t\xC3\xA9!$A$1\""}, {"ADDRESS(1,1,,,\"S\")", "\"S!$A$1\""},
      {"ADDRESS(1,1,5)", "#VALUE!"}, {"ADDRESS(1/0,\"x\")", "#DIV/0!"}, {"ADDRESS(\"x\",1/0)", "#VALUE!"},
      {"ADDRESS(1,1,1,B9)", "\"R1C1\""}, {"ADDRESS(1,1,1,\"x\")", "#VALUE!"}, {"ADDRESS(1)", "#VALUE!"},
      {"FORMULATEXT(D1)", "\"=SUM(B:B)\""}, {"FORMULATEXT(E1)", "\"{=A1:B2}\""}, {"FORMULATEXT(A1)", "#N/A"},
      {"FORMULATEXT(5)", "#N/A"}, {"FORMULATEXT(D1:E1)", "\"=SUM(B:B)\""},
      // As the user sees it, without the file's prefixes; texts and sheet names as written.
      {"FORMULATEXT(G1)", "\"=SORT(XLOOKUP(x,A1:A2,'_xlfn.s'!A1:A2))&\"_xlfn.\"\""},
      {"HYPERLINK(\"target\",\"Go\")", "\"Go\""}, {"HYPERLINK(\"x\")", "\"x\""}, {"HYPERLINK(1/0,\"Go\")", "#DIV/0!"},
      {"HYPERLINK(\"x\",A9)", "empty"}, {"HYPERLINK(\"x\",5)", "5"}, {"HYPERLINK(\"x\",)", "\"x\""},
      {"CHOOSE(2,\"a\",\"b\",\"c\")", "\"b\""}, {"CHOOSE(2.9,\"a\",\"b\")", "\"b\""}, {"CHOOSE(3,\"a\",\"b\")", "#VALUE!"},
      {"CHOOSE(0,\"a\")", "#VALUE!"}, {"CHOOSE(1,\"a\",1/0)", "\"a\""}, {"CHOOSE(\"x\",1)", "#VALUE!"},
      {"TRANSPOSE(A9)", "0"}, {"TRANSPOSE(B2)", "5"}, {"TRANSPOSE(\"t\")", "\"t\""}, {"TRANSPOSE(1/0)", "#DIV/0!"},
  };
  const Book b = book();
  // Zero-based row 6 and column 1 is B7, which is why ROW() without an argument is 7 and COLUMN()
  // is 2.
  expect_scalars(b, cases, EvalAt{.cell = CellRef{6, 1}});
  // Over a range the scalar TRANSPOSE counts a name error, so that the cell keeps its value.
  Evaluator t(b);
  EXPECT_EQ(show(t.scalar("TRANSPOSE(A1:B2)")), "#VALUE!");
  EXPECT_EQ(t.ctx.name_errors(), 1u);
  // No current cell: ROW() has no row.
  EvalContext none;
  EXPECT_EQ(show(eval::eval_scalar(*lexer::parse_formula("ROW()"), none)), "#VALUE!");
}

TEST(ReferenceInfo, IndexAndOffsetValues) {
  // The value forms read the one cell their reference designates.
  const ValueCase cases[] = {
      {"INDEX(A1:A3,0.4)", "#VALUE!"}, {"INDEX(A1:A3,-2)", "#VALUE!"}, {"INDEX(A1:A3,100)", "#REF!"},
      {"INDEX(A1:C1,0,2)", "2"}, {"INDEX(A1:A3,2,0)", "4"}, {"INDEX(A1:C3,2)", "#REF!"}, {"INDEX(A1,0)", "1"},
      {"SUM(OFFSET(A1,0,0,3,0.9))", "12"}, {"SUM(OFFSET(C3,0,0,-0.5,-2.5))", "17"}, {"OFFSET(A1,0,0,1,0)", "#REF!"},
  };
  const Book b = book();
  expect_scalars(b, cases);
}

// Arrays of indexes are paired element by element: {1;2} with {3;1} reads (1,3) and (2,1), giving
// {3;4}. Inside such an array a 0 cannot stand for a whole row and becomes #REF!. A lone index
// into a one-row array counts along it, but a trailing comma makes it a row number, so
// INDEX({1,2,3},2,) is #REF!. Over a range, an array of indexes uses just its first element.
TEST(ArrayIndex, Forms) {
  const ValueCase cases[] = {
      {"INDEX({1,2,3;4,5,6},2,3)", "6"}, {"INDEX({1,2,3;4,5,6},2)", "{4,5,6}"}, {"INDEX({1,2,3;4,5,6},0,2)", "{2;5}"},
      {"INDEX({1,2,3;4,5,6},0,0)", "{1,2,3;4,5,6}"}, {"INDEX({10,20,30},2)", "20"}, {"INDEX({10;20;30},2)", "20"},
      {"INDEX({1,2,3;4,5,6},{1;2},{3;1})", "{3;4}"}, {"INDEX({1,2,3},{1,3})", "{1,3}"},
      {"INDEX({1,2,3},{0,5})", "{#REF!,#REF!}"}, {"INDEX({1,2,3;4,5,6},3,1)", "#REF!"},
      {"INDEX({1,2,3;4,5,6},-1,1)", "#VALUE!"}, {"INDEX({1,2,3;4,5,6},3,1)", "#REF!"}, {"INDEX({1,2,3},-2)", "#VALUE!"}, {"INDEX({1,2},{\"x\",1})", "{#VALUE!,1}"},
      {"INDEX(A1:C3,2,3)", "6"}, {"INDEX(A1:C3,2,0)", "{4,5,6}"}, {"INDEX(A1:C3,2)", "#REF!"},
      {"INDEX(A1:C3,{1,2},1)", "1"}, {"LET(x,A1:B2,INDEX(x,2,1))", "4"},
      {"INDEX({1,2,3;4,5,6},2,)", "{4,5,6}"}, {"INDEX({1,2,3},2,)", "#REF!"}, {"INDEX(A1:C3,2,)", "{4,5,6}"},
      {"INDEX(A1:C3,0,2)", "{2;5;8}"}, {"INDEX({1,2},1/0)", "#DIV/0!"}, {"INDEX({1,2})", "#VALUE!"},
      {"INDEX(1/0,1)", "#DIV/0!"},
  };
  const Book b = book();
  expect_values(b, cases);
  // Delegating to the scalar INDEX charges the copied arguments' nodes; a limited evaluation stops.
  Evaluator limited(b);
  // The hit is planted before evaluation starts, so the context is already limited when INDEX
  // tries to delegate. The count of 2 below is this hit plus the one the refused evaluation adds.
  limited.ctx.note_limit_hit();
  EXPECT_EQ(show(limited.value("INDEX(A1:C3,2,3)")), "#NUM!");
  EXPECT_EQ(limited.ctx.limit_hits(), 2u);
}

// Only the anchor itself names a block: F2 lies inside E1:F2 and still gives #REF!, as do a cell
// without a block, a range of several cells and a wrong argument count. The sum shows that the
// whole block comes back, 1 + 2 + 4 + 5 = 12.
TEST(AnchorArray, Blocks) {
  const ValueCase cases[] = {
      {"ANCHORARRAY(E1)", "{1,2;4,5}"}, {"ANCHORARRAY(F2)", "#REF!"}, {"ANCHORARRAY(Other!A1)", "\"x\""},
      {"ANCHORARRAY(NoSuchSheet!A1)", "#REF!"}, {"ANCHORARRAY(A1:B2)", "#REF!"}, {"ANCHORARRAY()", "#REF!"},
      {"ANCHORARRAY(E1,E1)", "#REF!"}, {"SUM(ANCHORARRAY(E1))", "12"}, {"ANCHORARRAY(A9)", "#REF!"},
  };
  const Book b = book();
  expect_values(b, cases);
}

}  // namespace
}  // namespace qx

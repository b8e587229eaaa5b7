// Reshaping, stacking, line selection and the row and column number forms.
#include <gtest/gtest.h>

#include <string>

#include "../calc/eval_fixture.h"

namespace qx {
namespace {

using namespace qx::fixture;

// TOCOL's second argument is cut toward zero, so -0.5 acts as 0 and 3.7 as 3: 0 keeps everything,
// 1 drops blanks, 2 drops errors, 3 drops both. The empty text in A4 is not a blank and survives
// all four. When nothing is left, as for B1:B3, the result is #N/A.
TEST(ArrayShape, LinesAndWraps) {
  Book b;
  // A1:A4 holds 1, a blank, #DIV/0! and an empty text.
  b.set("A1", num(1)).set("A3", err(ErrorCode::Div0)).set("A4", txt(""));
  // The wrap functions take a single row or column and refuse a 2 x 2 block. An error as the pad
  // value fills just the gaps: five items in rows of two leave one gap, while {1,2} in rows of two
  // leaves none, so its 1/0 pad never shows. A wrap count above the item count still gives the
  // full width, with 5 for three items adding two pads.
  expect_values(b, {
      {"TOCOL({1,2;3,4})", "{1;2;3;4}"},
      {"TOCOL({1,2;3,4},,TRUE)", "{1;3;2;4}"},
      {"TOROW({1,2;3,4})", "{1,2,3,4}"},
      {"TOROW({1,2;3,4},0,TRUE)", "{1,3,2,4}"},
      {"TOCOL(A1:A4)", "{1;empty;#DIV/0!;\"\"}"},
      {"TOCOL(A1:A4,1)", "{1;#DIV/0!;\"\"}"},
      {"TOCOL(A1:A4,2)", "{1;empty;\"\"}"},
      {"TOCOL(A1:A4,3)", "{1;\"\"}"},
      {"TOCOL({1,2},4)", "#VALUE!"},
      {"TOCOL({1,2},-1)", "#VALUE!"},
      {"TOCOL({1,2},-0.5)", "{1;2}"},
      {"TOCOL(A1:A4,3.7)", "{1;\"\"}"},
      {"TOCOL(A1:A4,\"2\")", "{1;empty;\"\"}"},
      {"TOCOL({#N/A,5},2)", "5"},
      {"TOCOL(B1:B3,1)", "#N/A"},
      {"TOCOL(7)", "7"},
      {"TOCOL()", "#VALUE!"},
      {"TOCOL(1/0)", "#DIV/0!"},
      {"WRAPROWS({1,2,3,4,5},2)", "{1,2;3,4;5,#N/A}"},
      {"WRAPCOLS({1,2,3,4,5},2)", "{1,3,5;2,4,#N/A}"},
      {"WRAPROWS({1,2,3,4,5},2,0)", "{1,2;3,4;5,0}"}, {"WRAPCOLS({1,2,3},2,\"p\")", "{1,3;2,\"p\"}"},
      {"WRAPROWS({1,2,3,4,5},2,)", "{1,2;3,4;5,#N/A}"},
      {"WRAPROWS({1,2,3,4,5},2,NA())", "{1,2;3,4;5,#N/A}"}, {"WRAPCOLS({1,2,3},2,1/0)", "{1,3;2,#DIV/0!}"},
      {"WRAPROWS({1,2},2,1/0)", "{1,2}"},
      {"WRAPROWS({1;2;3;4},2)", "{1,2;3,4}"},
      {"WRAPROWS({1,2;3,4},2)", "#VALUE!"},
      {"WRAPROWS({1,2,3},5)", "{1,2,3,#N/A,#N/A}"},
      {"WRAPCOLS({1,2,3},5)", "{1;2;3;#N/A;#N/A}"},
      {"WRAPROWS({1,2,3},0)", "#VALUE!"},
      {"WRAPROWS({1,2,3},0.5)", "#VALUE!"},
      {"WRAPROWS({1,2,3})", "#VALUE!"},
      {"WRAPROWS({1,2,3},1.9)", "{1;2;3}"},
      {"WRAPROWS({1,2,3},1048576.5)", "#VALUE!"},
      {"WRAPROWS(7,1)", "7"},
  });
}

TEST(ArrayShape, TransposeAndSequence) {
  Book b;
  // SEQUENCE cuts its sizes to whole numbers first, so 2.9 gives two rows and 0.5 becomes a
  // refused 0. A single size out of range is #VALUE!, but 1048576 by 2 has valid sizes and too
  // many cells, which is #NUM!. Overflow stays in its own cell: 1E308 + 1E308 is beyond a double,
  // so only the second item turns into #NUM!.
  expect_values(b, {
      {"TRANSPOSE({1,2,3;4,5,6})", "{1,4;2,5;3,6}"},
      {"TRANSPOSE({1,2,3})", "{1;2;3}"},
      {"TRANSPOSE(5)", "5"},
      {"TRANSPOSE(NA())", "#N/A"},
      {"TRANSPOSE(A1:B1)", "{empty;empty}"},
      {"TRANSPOSE({1},{2})", "#VALUE!"},
      {"SEQUENCE(3)", "{1;2;3}"},
      {"SEQUENCE(2,3)", "{1,2,3;4,5,6}"},
      {"SEQUENCE(2,2,0,-0.5)", "{0,-0.5;-1,-1.5}"},
      {"SEQUENCE(1,3,10,10)", "{10,20,30}"},
      {"SEQUENCE(2.9)", "{1;2}"},
      {"SEQUENCE(0)", "#VALUE!"},
      {"SEQUENCE(0.5)", "#VALUE!"},
      {"SEQUENCE(1048577)", "#VALUE!"},
      {"SEQUENCE(1048576,2)", "#NUM!"},
      {"SEQUENCE(3,,5)", "{5;6;7}"},
      {"SEQUENCE(\"2\")", "{1;2}"},
      {"SEQUENCE(\"x\")", "#VALUE!"},
      {"SEQUENCE(TRUE)", "1"},
      {"SEQUENCE(1)", "1"},
      {"SEQUENCE()", "#VALUE!"},
      {"SEQUENCE(2,1,1E308,1E308)", "{" + eval::shortest_number_text(1e308) + ";#NUM!}"},
  });
  // The longest allowed column is checked by its row count and last cell, and building it must fit
  // the default budget without a limit hit.
  Evaluator whole(b);
  const Value v = whole.value("SEQUENCE(1048576)");
  ASSERT_TRUE(v.is_array());
  EXPECT_EQ(v.array().rows, 1048576u);
  EXPECT_EQ(show(v.array().cells.back()), "1048576");
  EXPECT_FALSE(whole.ctx.limited());
}

TEST(ArrayShape, StacksAndExpand) {
  Book b;
  // EXPAND pads but never cuts, so asking for one row of a two-row source is #VALUE!, and an
  // omitted size keeps the source's own. Unlike in the wrap functions, an error as the pad value
  // fails the whole call. With two bad sizes the first one's error is returned. The stacks do not
  // repeat a single value to fit: 5 beside three rows fills the first and leaves #N/A below. An
  // error given as a plain argument replaces the whole stack.
  expect_values(b, {
      {"EXPAND({1,2;3,4},3,3)", "{1,2,#N/A;3,4,#N/A;#N/A,#N/A,#N/A}"},
      {"EXPAND({1,2;3,4},3,,0)", "{1,2;3,4;0,0}"},
      {"EXPAND({1,2;3,4},,3,TRUE)", "{1,2,TRUE;3,4,TRUE}"},
      {"EXPAND({1,2;3,4},1,2)", "#VALUE!"},
      {"EXPAND({1,2;3,4},0)", "#VALUE!"},
      {"EXPAND({1,2;3,4},2.7)", "{1,2;3,4}"},
      {"EXPAND(5,2,1,0)", "{5;0}"},
      {"EXPAND({1,2},2,2,NA())", "#N/A"},
      {"EXPAND({1,2},\"x\")", "#VALUE!"},
      {"EXPAND({1,2},1/0,\"x\")", "#DIV/0!"},
      {"EXPAND({1,2},1048577)", "#VALUE!"},
      {"EXPAND({1,2},1024,1025)", "#NUM!"},
      {"EXPAND({1,2})", "#VALUE!"},
      {"HSTACK({1;2;3},{4;5})", "{1,4;2,5;3,#N/A}"},
      {"VSTACK({1,2},{3})", "{1,2;3,#N/A}"},
      {"HSTACK(1,2,TRUE)", "{1,2,TRUE}"},
      {"HSTACK({1;2;3},5)", "{1,5;2,#N/A;3,#N/A}"},
      {"HSTACK(A1)", "empty"},
      {"HSTACK(1,1/0,2)", "#DIV/0!"},
      {"VSTACK(1,LAMBDA(x,x))", "#VALUE!"},
      {"VSTACK()", "#VALUE!"},
  });
}

TEST(ArrayShape, LineSelection) {
  Book b;
  b.set("B1", num(2));
  // Counts and indexes are cut toward zero, so -0.5 becomes 0, which TAKE and the CHOOSE functions
  // refuse but DROP accepts as dropping nothing. TAKE limits a count of 5 to the two rows there
  // are, whereas DROP fails once no row would remain. Indexes start at 1, and negative ones count
  // from the end: with three columns -1 is the third and -4 is out of range. Indexes may repeat
  // and may come in an array, where one error fails the call.
  expect_values(b, {
      {"TAKE({1,2,3;4,5,6},1)", "{1,2,3}"},
      {"TAKE({1,2,3;4,5,6},-1)", "{4,5,6}"},
      {"TAKE({1,2,3;4,5,6},,2)", "{1,2;4,5}"},
      {"TAKE({1,2,3;4,5,6},5)", "{1,2,3;4,5,6}"},
      {"TAKE({1,2,3;4,5,6},0)", "#VALUE!"},
      {"TAKE({1,2,3;4,5,6},1.9)", "{1,2,3}"},
      {"TAKE({1,2,3;4,5,6},-0.5)", "#VALUE!"},
      {"TAKE({1,2,3;4,5,6},1,1)", "1"},
      {"TAKE({1,2,3;4,5,6},\"x\")", "#VALUE!"},
      {"TAKE({1,2,3;4,5,6},1/0,\"x\")", "#DIV/0!"},
      {"TAKE({1,2,3;4,5,6})", "#VALUE!"},
      {"DROP({1,2,3;4,5,6},1)", "{4,5,6}"},
      {"DROP({1,2,3;4,5,6},-1)", "{1,2,3}"},
      {"DROP({1,2,3;4,5,6},0)", "{1,2,3;4,5,6}"},
      {"DROP({1,2,3;4,5,6},2)", "#VALUE!"},
      {"DROP({1,2,3;4,5,6},9)", "#VALUE!"},
      {"DROP({1,2,3;4,5,6},,-1)", "{1,2;4,5}"},
      {"CHOOSECOLS({1,2,3;4,5,6},3,1,3)", "{3,1,3;6,4,6}"},
      {"CHOOSECOLS({1,2,3;4,5,6},-1)", "{3;6}"},
      {"CHOOSECOLS({1,2,3;4,5,6},{1,2})", "{1,2;4,5}"},
      {"CHOOSECOLS({1,2,3;4,5,6},\"2\")", "{2;5}"},
      {"CHOOSECOLS({1,2,3;4,5,6},B1)", "{2;5}"},
      {"CHOOSECOLS({1,2,3;4,5,6},TRUE)", "{1;4}"},
      {"CHOOSECOLS({1,2,3;4,5,6},0)", "#VALUE!"},
      {"CHOOSECOLS({1,2,3;4,5,6},4)", "#VALUE!"},
      {"CHOOSECOLS({1,2,3;4,5,6},-4)", "#VALUE!"},
      {"CHOOSECOLS({1,2,3;4,5,6},-0.5)", "#VALUE!"},
      {"CHOOSECOLS({1,2,3;4,5,6})", "#VALUE!"},
      {"CHOOSEROWS({1,2,3;4,5,6},2,1)", "{4,5,6;1,2,3}"},
      {"CHOOSEROWS({1,2,3;4,5,6},1/0)", "#DIV/0!"},
      {"CHOOSEROWS({1,2,3;4,5,6},{1,#N/A})", "#N/A"},
  });
}

TEST(ArrayShape, RowAndColumnNumbers) {
  Book b;
  // This lone cell sets the used range, so ROW(A:A) stops at row 10 and COLUMN(3:3) at the fifth
  // column.
  b.set("E10", num(1));
  expect_values(b, {
      {"ROW(B3:D5)", "{3;4;5}"},
      {"COLUMN(B3:D5)", "{2,3,4}"},
      {"ROW(A:A)", "{1;2;3;4;5;6;7;8;9;10}"},
      {"COLUMN(3:3)", "{1,2,3,4,5}"},
      {"ROWS({1,2;3,4})", "2"},
      {"COLUMNS({1,2;3,4})", "2"},
      {"ROWS(7)", "1"},
      {"ROWS(A1:B3,99)", "3"},
      {"COLUMNS(SEQUENCE(2,5))", "5"},
      {"ROWS()", "#VALUE!"},
      {"ROWS(1/0)", "#DIV/0!"},
      {"ROWS(LAMBDA(x,x))", "#VALUE!"},
  });
  // Once a limit hit is noted, even a plain ROWS call ends in #NUM!. The refusal notes a hit of
  // its own, which makes two with the one set by hand.
  Evaluator limited(b);
  limited.ctx.note_limit_hit();
  EXPECT_EQ(show(limited.value("ROWS(A1:B3)")), "#NUM!");
  EXPECT_EQ(limited.ctx.limit_hits(), 2u);
}

}  // namespace
}  // namespace qx

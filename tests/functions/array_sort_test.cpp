// FILTER, SORT, SORTBY and UNIQUE.
#include <gtest/gtest.h>

#include <string>

#include "../calc/eval_fixture.h"

namespace qx {
namespace {

using namespace qx::fixture;

TEST(ArraySort, Filter) {
  Book b;
  b.set("A1", num(1)).set("A2", num(2)).set("A3", num(3));
  // A row of flags as long as the width picks columns, and a column of flags as long as the height
  // picks rows: on {1,2;3,4}, {1,0} gives {1;3} and {1;0} gives {1,2}. A single flag keeps or
  // drops everything. Blank flags count as false, and text must spell a logical value in any
  // letter case. An array as the fallback yields just its first cell, and an omitted fallback
  // leaves #CALC!.
  expect_values(b, {
      {"FILTER({1,2;3,4;5,6},{TRUE;FALSE;TRUE})", "{1,2;5,6}"},
      {"FILTER({1,2,3},{0,1,1})", "{2,3}"},
      {"FILTER({1,2,3},{1,0,0})", "1"},
      {"FILTER({1,2;3,4},{TRUE,TRUE})", "{1,2;3,4}"},
      {"FILTER({1,2;3,4},{TRUE;FALSE;TRUE})", "#VALUE!"},
      {"FILTER({1,2;3,4},{TRUE,FALSE;TRUE,TRUE})", "#VALUE!"},
      {"FILTER({1,2;3,4},{1,0})", "{1;3}"},
      {"FILTER({1,2;3,4},{1;0})", "{1,2}"},
      {"FILTER({1;2;3},TRUE)", "{1;2;3}"},
      {"FILTER({1,2,3},TRUE)", "{1,2,3}"},
      {"FILTER({1;2;3},FALSE)", "#CALC!"},
      {"FILTER({1;2},{FALSE;FALSE})", "#CALC!"},
      {"FILTER({1;2},{FALSE;FALSE},0)", "0"},
      {"FILTER({1;2},{FALSE;FALSE},NA())", "#N/A"},
      {"FILTER({1;2},{0;0},)", "#CALC!"},
      {"FILTER({1;2},{FALSE;FALSE},{7,8})", "7"},
      {"FILTER({1;2},{\"yes\";TRUE})", "#VALUE!"},
      {"FILTER({1;2},{\"tRuE\";FALSE})", "1"},
      {"FILTER({1;2},{#N/A;TRUE})", "#N/A"},
      {"FILTER(A1:A3,B1:B3)", "#CALC!"},
      {"FILTER(A1:A3,A1:A3>1)", "{2;3}"},
      {"FILTER({1;2})", "#VALUE!"},
  });
}

TEST(ArraySort, Sort) {
  Book b;
  // A2 and B2 stay blank on purpose: blanks sort last in both directions, while descending order
  // reverses everything else, errors included.
  b.set("A1", num(3)).set("A3", num(1)).set("A4", num(2)).set("B1", num(2)).set("B3", num(1));
  // Equal keys keep their input order, so "b" stays ahead of "B". In the two-key SORTBY the 0 puts
  // 30 first, then the tied 10 and 20 are settled by the second key, descending, where 3 comes
  // before 2. A key must run the same way as the data, so a row of keys for a column of values is
  // #VALUE!.
  expect_values(b, {
      {"SORT({3;1;2})", "{1;2;3}"},
      {"SORT({3;1;2},1,-1)", "{3;2;1}"},
      {"SORT({3;1;2},1,0)", "{1;2;3}"},
      {"SORT({3;1;2},1,0.5)", "{1;2;3}"},
      {"SORT({1,3,2},1,1,TRUE)", "{1,2,3}"},
      {"SORT({1,2;3,4},3)", "#VALUE!"},
      {"SORT({1,2;3,4},0)", "#VALUE!"},
      {"SORT({2,1;1,2},1.9)", "{1,2;2,1}"},
      {"SORT({2,1;1,2},2)", "{2,1;1,2}"},
      {"SORT({TRUE;\"t\";2;#N/A;1})", "{1;2;\"t\";TRUE;#N/A}"},
      {"SORT({TRUE;\"t\";2;#N/A;1},,-1)", "{#N/A;TRUE;\"t\";2;1}"},
      {"SORT({\"b\";\"A\";\"a\";\"B\"})", "{\"A\";\"a\";\"b\";\"B\"}"},
      {"SORT({\"b\";\"1\";\"-\"})", "{\"-\";\"1\";\"b\"}"},
      {"SORT(A1:A4)", "{1;2;3;empty}"},
      {"SORT(A1:A4,1,-1)", "{3;2;1;empty}"},
      {"SORT({1;2},1,\"x\")", "#VALUE!"},
      {"SORT({1;2},,,\"x\")", "#VALUE!"},
      {"SORT({1;2},1/0)", "#DIV/0!"},
      {"SORT(LAMBDA(x,x))", "#VALUE!"},
      {"SORT()", "#VALUE!"},
      {"SORTBY({10;20;30},{3;1;2})", "{20;30;10}"},
      {"SORTBY({10;20;30},{1;1;0},1,{3;2;1},-1)", "{30;10;20}"},
      {"SORTBY({10;20;30},{3,1,2})", "#VALUE!"},
      {"SORTBY({10;20;30},{1;2})", "#VALUE!"},
      {"SORTBY({10;20;30},B1:B3)", "{30;10;20}"},
      {"SORTBY({10;20;30},B1:B3,-1)", "{10;30;20}"},
      {"SORTBY({10;20;30})", "#VALUE!"},
      {"SORTBY({10;20},{1;2},1/0)", "#DIV/0!"},
  });
}

TEST(ArraySort, SortCostIsChargedFirst) {
  Book b;
  Evaluator r(b);
  // 100 lines: 100 cells for the output and floor(100 x 7 / 16) = 43 for the sort.
  const uint64_t before = r.ctx.shared->cell_budget;
  r.value("SORT(SEQUENCE(100))");
  // The remaining 100 pays for the array SEQUENCE builds as SORT's input.
  EXPECT_EQ(before - r.ctx.shared->cell_budget, 100u + 100u + 43u);
}

TEST(ArraySort, Unique) {
  Book b;
  b.set("A1", num(0)).set("A3", txt(""));
  // Texts whose bytes would make the cells of two different lines join to the same key.
  b.set("C1", txt("a\x1fn:0")).set("D1", txt("")).set("C2", txt("a")).set("D2", txt("n:0\x1f"));
  // Joined plainly, C3 with D3 and C4 with D4 give the same bytes, so a count below 4 in the last
  // case means cell boundaries were lost. The literal is split because b is a hex digit and would
  // otherwise be read as part of the escape.
  b.set("C3", txt("a\x1f")).set("D3", txt("b")).set("C4", txt("a")).set("D4", txt("\x1f" "b"));
  // The first of equal lines is the one kept. The blank A2 merges with the 0 above it but not with
  // the empty text. Number, text and logical forms of 1 stay distinct, and numbers are not rounded
  // before comparing, so 0.3 and 0.1 + 0.2 both remain. With the third argument TRUE, lines that
  // occur more than once vanish entirely, and #N/A is returned if none is left.
  expect_values(b, {
      {"UNIQUE({1;2;1;3})", "{1;2;3}"},
      {"UNIQUE({1;2;1;3},FALSE,TRUE)", "{2;3}"},
      {"UNIQUE({1;1},FALSE,TRUE)", "#N/A"},
      {"UNIQUE({1,2;1,2;2,1})", "{1,2;2,1}"},
      {"UNIQUE({1,1,2},TRUE)", "{1,2}"},
      {"UNIQUE(5)", "5"},
      {"UNIQUE({\"a\";\"A\";\"b\"})", "{\"a\";\"b\"}"},
      {"UNIQUE({\"Σ\";\"ς\";\"σ\"})", "\"Σ\""},
      {"UNIQUE(A1:A3)", "{0;\"\"}"},
      {"UNIQUE({1;\"1\";TRUE})", "{1;\"1\";TRUE}"},
      {"UNIQUE({1;1.0;-0;0})", "{1;0}"},
      {"UNIQUE({#N/A;#N/A;#VALUE!})", "{#N/A;#VALUE!}"},
      {"UNIQUE({0.3;0.1}+{0;0.2})", "{0.3;" + eval::shortest_number_text(0.1 + 0.2) + "}"},
      {"UNIQUE({1;2},\"x\")", "#VALUE!"},
      {"UNIQUE({1;2},,1/0)", "#DIV/0!"},
      {"UNIQUE()", "#VALUE!"},
      {"ROWS(UNIQUE(C1:D4))", "4"},
  });
}

}  // namespace
}  // namespace qx

// MATCH, XMATCH, VLOOKUP, HLOOKUP, XLOOKUP and LOOKUP, in scalar evaluation and as array forms.
#include <gtest/gtest.h>

#include <string>

#include "../calc/eval_fixture.h"
#include "functions/lookups.h"

namespace qx {
namespace {

using namespace qx::fixture;

// A1:A3 1, 2, 3 and B1:B3 "a", "b", "c"; C1:C5 1, 5, 4, 2, 6; D1:D3 5, 4, 4; E1:E3 2, 1, 2;
// F1:F3 3, 2, 2 beside G1:G3 "x", "y", "z"; H2 0 below an empty H1; J1:L2 a row table.
Book book() {
  Book b;
  const double c[] = {1, 5, 4, 2, 6}, d[] = {5, 4, 4}, e[] = {2, 1, 2}, f[] = {3, 2, 2};
  for (int i = 0; i < 3; ++i) {
    const std::string r = std::to_string(i + 1);
    b.set("A" + r, num(i + 1)).set("B" + r, txt(std::string(1, static_cast<char>('a' + i))));
    b.set("D" + r, num(d[i])).set("E" + r, num(e[i])).set("F" + r, num(f[i]));
    b.set("G" + r, txt(std::string(1, static_cast<char>('x' + i))));
  }
  for (int i = 0; i < 5; ++i) b.set("C" + std::to_string(i + 1), num(c[i]));
  b.set("H2", num(0)).set("H3", txt("")).set("J1", num(1)).set("K1", num(2)).set("L1", num(3));
  b.set("J2", txt("one")).set("K2", txt("two")).set("L2", txt("three"));
  return b;
}

TEST(Match, Scalar) {
  const ValueCase cases[] = {
      {"MATCH(2,{1,2,3},0)", "2"}, {"MATCH(2.5,{1,2,3})", "2"}, {"MATCH(5,{1,2,3})", "3"}, {"MATCH(0,{1,2,3})", "#N/A"},
      // The ascending walk stops at the first greater cell; every type but 0 and 1 descends.
      {"MATCH(3,{1,5,2,3},1)", "1"}, {"MATCH(4,{5,4,3},-1)", "2"}, {"MATCH(6,{5,4,3},-1)", "#N/A"},
      {"MATCH(1,{5,4,3},-1)", "3"}, {"MATCH(4,{5,4,3},2)", "2"}, {"MATCH(1.9,{1,2,3},0.5)", "#N/A"},
      {"MATCH(\"B\",{\"a\",\"b\"},0)", "2"}, {"MATCH(\"a\",{1,2,\"a\"},1)", "3"}, {"MATCH(1,{#N/A,1},0)", "2"},
      {"MATCH(\"c\",B1:B3,)", "3"}, {"MATCH(3,A1:A3)", "3"}, {"MATCH(6,C:C,0)", "5"}, {"MATCH(2,A1:C1,0)", "#N/A"},
      // An empty cell matches nothing exactly, nor does an empty lookup value; "" matches "".
      {"MATCH(0,H1:H2,0)", "2"}, {"MATCH(\"\",H1:H3,0)", "3"}, {"MATCH(H1,H1:H3,0)", "#N/A"},
      {"MATCH(1/0,A1:A3,0)", "#DIV/0!"}, {"MATCH(1,A1:A3,1/0)", "#DIV/0!"}, {"MATCH(1,1/0,0)", "#DIV/0!"},
      {"MATCH(1,A1:A3,\"x\")", "#VALUE!"}, {"MATCH(1)", "#VALUE!"}, {"MATCH(1,A1:A3,0,0)", "#VALUE!"},
      {"MATCH(1,1,0)", "1"},
  };
  expect_scalars(book(), cases);
}

TEST(Match, ReadsTheUsedPartOfWholeColumns) {
  const Book b = book();
  Evaluator r(b);
  EXPECT_EQ(show(r.scalar("MATCH(9,A:A,0)")), "#N/A");
  // The sheet's used rows end at C5.
  EXPECT_EQ(kCellReadBudget - r.ctx.shared->cell_budget, 5u);
  Book empty;
  Evaluator e(empty);
  EXPECT_EQ(show(e.scalar("MATCH(9,A:A,0)")), "#N/A");
  EXPECT_EQ(kCellReadBudget - e.ctx.shared->cell_budget, 1u);
}

TEST(XMatch, Scalar) {
  const ValueCase cases[] = {
      {"XMATCH(3,C1:C5,1)", "3"}, {"XMATCH(3,C1:C5,-1)", "4"}, {"XMATCH(3,D1:D3,1)", "2"},
      {"XMATCH(3,D1:D3,1,-1)", "3"}, {"XMATCH(2,E1:E3,0,-1)", "3"}, {"XMATCH(2,E1:E3,0,2)", "1"},
      {"XMATCH(2,E1:E3)", "1"}, {"XMATCH(7,E1:E3)", "#N/A"}, {"XMATCH(1,A1:A3,0,0)", "#VALUE!"},
      {"XMATCH(1,A1:A3,4)", "#VALUE!"}, {"XMATCH(1,A1:A3,0,)", "#VALUE!"}, {"XMATCH(1,A1:A3,1/0)", "#DIV/0!"},
      // Any list of one row or column, as the array form: constants too.
      {"XMATCH(2,{1,2})", "2"}, {"XMATCH(2,A1:B3)", "#VALUE!"}, {"XMATCH(2,A1:A3)", "2"}, {"XMATCH(1/0,A1:A3)", "#DIV/0!"},
      {"XMATCH(1)", "#VALUE!"},
  };
  expect_scalars(book(), cases);
}

TEST(VHLookup, Scalar) {
  const ValueCase cases[] = {
      {"VLOOKUP(2.5,A1:B3,2)", "\"b\""}, {"VLOOKUP(0,A1:B3,2)", "#N/A"}, {"VLOOKUP(9,A1:B3,2)", "\"c\""},
      {"VLOOKUP(2,F1:G3,2,FALSE)", "\"y\""}, {"VLOOKUP(2,F1:G3,2,0)", "\"y\""}, {"VLOOKUP(2,A1:B3,3)", "#REF!"},
      {"VLOOKUP(2,A1:B3,0)", "#VALUE!"}, {"VLOOKUP(2,A1:B3,0,1/0)", "#VALUE!"},
      {"VLOOKUP(2,A1:B3,2,\"FALSE\")", "#VALUE!"}, {"VLOOKUP(2,A1:B3,2,TRUE)", "\"b\""},
      {"VLOOKUP(\"B\",B1:B3,1,FALSE)", "\"b\""}, {"VLOOKUP(2,A:B,2)", "\"b\""}, {"VLOOKUP(1/0,A1:B3,2)", "#DIV/0!"},
      {"VLOOKUP(2,1/0,1)", "#DIV/0!"}, {"VLOOKUP(2,A1:B3)", "#VALUE!"},
      {"HLOOKUP(2,J1:L2,2)", "\"two\""}, {"HLOOKUP(2,J1:L2,3)", "#REF!"}, {"HLOOKUP(3,J1:L2,2,FALSE)", "\"three\""},
      {"HLOOKUP(0,J1:L2,1)", "#N/A"},
  };
  expect_scalars(book(), cases);
}

// An array value serves as the table of a lookup as a range does: constants and the results of
// the array functions.
TEST(Lookups, SearchArrayValues) {
  const ValueCase cases[] = {
      {"VLOOKUP(2,{1,\"a\";2,\"b\";3,\"c\"},2)", "\"b\""}, {"VLOOKUP(2,{1,2;3,4},2)", "2"},
      {"VLOOKUP(3,SEQUENCE(5),1,FALSE)", "3"}, {"VLOOKUP(2,HSTACK(A1:A3,B1:B3),2,FALSE)", "\"b\""},
      {"VLOOKUP(\"c\",SORT(B1:B3,,-1),1,FALSE)", "\"c\""}, {"VLOOKUP(2,{1,2;3,4},3)", "#REF!"},
      {"VLOOKUP(2,3,1)", "#N/A"}, {"VLOOKUP(3,3,1)", "3"}, {"VLOOKUP(\"a\",3,1)", "#N/A"},
      {"VLOOKUP(2,TRUE,1)", "#N/A"}, {"VLOOKUP(2,\"a\",1)", "#VALUE!"}, {"HLOOKUP(\"b\",{1,\"a\",2},1)", "\"a\""},
      {"HLOOKUP(2,{1,2,3;\"x\",\"y\",\"z\"},2)", "\"y\""}, {"HLOOKUP(3,TRANSPOSE(A1:B3),2,FALSE)", "\"c\""},
      {"INDEX({1,2;3,4},2,1)", "3"}, {"INDEX(SEQUENCE(4),3)", "3"}, {"INDEX({1,2,3},2)", "2"},
      {"INDEX(VSTACK(A1:A3,C1:C2),5)", "5"}, {"INDEX(FILTER(A1:A3,A1:A3>1),1)", "2"}, {"INDEX({1,2;3,4},3,1)", "#REF!"},
      {"INDEX({1,2;3,4},2,1,1)", "3"}, {"INDEX({1,2;3,4},2,2,)", "4"}, {"INDEX({1,2;3,4},1,1,2)", "#REF!"},
      {"INDEX({1,2;3,4},1,1,1,1)", "#VALUE!"},
      {"MATCH(3,SEQUENCE(5),0)", "3"}, {"MATCH(\"b\",HSTACK(\"a\",\"b\"),0)", "2"}, {"MATCH(4,SORT(C1:C5),1)", "3"},
      {"XMATCH(4,SORT(C1:C5))", "3"}, {"XMATCH(2,FILTER(C1:C5,C1:C5<5))", "3"},
  };
  expect_scalars(book(), cases);
}

// The binary search modes land as the application's bisection does: an equal cell first in the
// searching direction, else below the value on the last of the closest equal cells.
TEST(XMatch, BinarySearches) {
  const ValueCase cases[] = {
      {"XMATCH(7.1,{1,2,5,5,7,7,7,8},-1,2)", "7"}, {"XMATCH(7,{1,2,5,5,7,7,7,8},-1,2)", "5"},
      {"XMATCH(6.8,{1,2,5,5,7,7,7,8},1,2)", "5"},  {"XMATCH(5,{1,2,5,5,7,7,7,8},0,2)", "3"},
      {"XMATCH(7.1,{9,8,7,7,7,6,5},-1,-2)", "3"},  {"XMATCH(7,{9,8,7,7,7,6,5},-1,-2)", "5"},
      {"XMATCH(6.5,{9,8,7,7,7,6,5},1,-2)", "5"},   {"XMATCH(7.1,{1,2,5,5,7,7,7,8},-1,1)", "5"},
      {"XLOOKUP(7.1,{1;5;7;7},{\"a\";\"b\";\"c\";\"d\"},,-1,2)", "\"d\""},
  };
  expect_scalars(book(), cases);
}

TEST(VHLookup, ProbesAreCharged) {
  Book b;
  for (int r = 1; r <= 100; ++r) b.set("A" + std::to_string(r), num(r));
  // The approximate search bisects the used rows of a whole column: 7 probes and the read.
  Evaluator bisect(b);
  EXPECT_EQ(show(bisect.scalar("VLOOKUP(37,A:A,1)")), "37");
  EXPECT_EQ(kCellReadBudget - bisect.ctx.shared->cell_budget, 8u);
  // With 5 reads left an exact search over 10 rows that finds nothing runs out.
  Evaluator short_budget(b);
  short_budget.ctx.shared->cell_budget = 5;
  EXPECT_EQ(show(short_budget.scalar("VLOOKUP(0,A1:A10,1,FALSE)")), "#NUM!");
  EXPECT_TRUE(short_budget.ctx.limited());
  EXPECT_EQ(short_budget.ctx.shared->cell_budget, 0u);
}

TEST(XLookup, Scalar) {
  const ValueCase cases[] = {
      {"XLOOKUP(2,A1:A3,B1:B3)", "\"b\""}, {"XLOOKUP(9,A1:A3,B1:B3)", "#N/A"},
      {"XLOOKUP(9,A1:A3,B1:B3,\"none\")", "\"none\""}, {"XLOOKUP(2,A1:A3,B1:B3,1/0)", "\"b\""},
      // An omitted if_not_found is not given, in a cell as in an array.
      {"XLOOKUP(9,A1:A3,B1:B3,)", "#N/A"}, {"XLOOKUP(2,A1:A3,B1:B4)", "#VALUE!"},
      {"XLOOKUP(2,A1:A3,1)", "#VALUE!"}, {"XLOOKUP(2,A1:A3,1/0)", "#DIV/0!"},
      // Match and search modes, as the array form honours them.
      {"XLOOKUP(2.5,A1:A3,B1:B3,,-1)", "\"b\""}, {"XLOOKUP(2.5,A1:A3,B1:B3,,1)", "\"c\""},
      {"XLOOKUP(2,E1:E3,G1:G3)", "\"x\""}, {"XLOOKUP(2,E1:E3,G1:G3,,0,-1)", "\"z\""},
      {"XLOOKUP(2,E1:E3,G1:G3,,0,2)", "\"x\""}, {"XLOOKUP(2,E1:E3,G1:G3,,4)", "#VALUE!"},
      {"XLOOKUP(2,E1:E3,G1:G3,,0,0)", "#VALUE!"}, {"XLOOKUP(\"b\",B1:B3,A1:A3,,2,2)", "#VALUE!"},
      {"XLOOKUP(\"b\",B1:B3,A1:A3,,2)", "2"},
      // Equal sizes, other shapes: the hit's place in row-major order.
      {"XLOOKUP(2,J1:L1,A1:A3)", "2"},
      // A whole column is searched whole: an empty lookup value finds the first empty cell.
      {"XLOOKUP(H1,A:A,B:B,\"none\")", "empty"}, {"XLOOKUP(7,A:A,B:B,\"none\")", "\"none\""},
      {"XLOOKUP(H1,A:A,B:B,\"none\",0,-1)", "empty"},
  };
  expect_scalars(book(), cases);
}

TEST(XLookup, PastTheUsedRowsNothingIsRead) {
  const Book b = book();
  Evaluator r(b);
  EXPECT_EQ(show(r.scalar("XLOOKUP(7,A:A,B:B)")), "#N/A");
  // The sheet's five used rows, then the empty rest of the column as one visit.
  EXPECT_EQ(kCellReadBudget - r.ctx.shared->cell_budget, 6u);
}

TEST(Lookup, VectorAndArrayForms) {
  const ValueCase cases[] = {
      {"LOOKUP(2.5,{1,2,3},{\"a\",\"b\",\"c\"})", "\"b\""}, {"LOOKUP(0,{1,2,3},{\"a\",\"b\",\"c\"})", "#N/A"},
      {"LOOKUP(3,{1,5,2,3,9},{\"a\",\"b\",\"c\",\"d\",\"e\"})", "\"d\""},
      {"LOOKUP(\"b\",{1,\"a\",\"b\",TRUE},{10,20,30,40})", "30"}, {"LOOKUP(2,{\"x\",\"y\"},{1,2})", "#N/A"},
      {"LOOKUP(2,{1,2,3;4,5,6})", "5"}, {"LOOKUP(3,{1,10;2,20;3,30})", "30"},
      {"LOOKUP(3,{1,2,3},{\"a\",\"b\"})", "#N/A"}, {"LOOKUP(1,1/0)", "#N/A"}, {"LOOKUP(2,A1:A3,B1:B3)", "\"b\""},
      {"LOOKUP(1/0,A1:A3)", "#DIV/0!"}, {"LOOKUP(A9,A1:A3)", "#N/A"}, {"LOOKUP(1)", "#VALUE!"},
  };
  expect_scalars(book(), cases);
}

TEST(ArrayMatch, Forms) {
  const ValueCase cases[] = {
      {"MATCH({2,3},{1,2,3},0)", "{2,3}"}, {"MATCH(2,{3,2,1},-1)", "2"}, {"MATCH(2,{1,2,3},2)", "2"},
      {"MATCH({1;3},A1:A3,0)", "{1;3}"}, {"MATCH(1/0,{1,2})", "#DIV/0!"}, {"MATCH(1,{1,2},1/0)", "#DIV/0!"},
      {"MATCH(1,{1,2},0,0)", "#VALUE!"},
      {"XMATCH(5,{1,5,5},0,-1)", "3"}, {"XMATCH(4,{1,5,3,4.5},1)", "4"}, {"XMATCH(4,{1,5,3,4.5},-1)", "3"},
      {"XMATCH({1,2},{2,1})", "{2,1}"}, {"XMATCH(1,{1,2},4)", "#VALUE!"}, {"XMATCH(1,{1,2},0,0)", "#VALUE!"},
      {"XMATCH(1,{1,2},0,2)", "1"}, {"XMATCH(3,{1,2;3,4})", "#VALUE!"}, {"XMATCH({9,1},A1:A3)", "{#N/A,1}"},
      {"XLOOKUP(2,{1;2;3},{\"a\";\"b\";\"c\"})", "\"b\""}, {"XLOOKUP({1;3},{1;2;3},{\"a\";\"b\";\"c\"})", "{\"a\";\"c\"}"},
      {"XLOOKUP(2,{1;2;3},{10,20;30,40;50,60})", "{30,40}"}, {"XLOOKUP(2,{1,2,3},{10,20,30;40,50,60})", "{20;50}"},
      {"XLOOKUP(9,{1;2},{\"a\";\"b\"})", "#N/A"}, {"XLOOKUP(9,{1;2},{\"a\";\"b\"},\"none\")", "\"none\""},
      {"XLOOKUP(9,{1;2},{10,20;30,40},\"none\")", "\"none\""}, {"XLOOKUP(9,{1;2},{\"a\";\"b\"},)", "#N/A"},
      {"XLOOKUP(2.5,{1;2;3},{\"a\";\"b\";\"c\"},,-1)", "\"b\""}, {"XLOOKUP(2.5,{1;2;3},{\"a\";\"b\";\"c\"},,1)", "\"c\""},
      {"XLOOKUP(2,{1,2;3,4},{1;2})", "#VALUE!"}, {"XLOOKUP(2,{1;2;3},{1,2})", "#VALUE!"},
      {"XLOOKUP({2,9},A1:A3,B1:B3,\"-\")", "{\"b\",\"-\"}"}, {"XLOOKUP(1,{1;2},{1;2},,2,-2)", "#VALUE!"},
  };
  expect_values(book(), cases);
}

// The pattern is found anywhere in a cell's text, case sensitive; numbers and booleans match by
// their text, empty and error cells never match.
TEST(XMatch, RegexMode) {
  const ValueCase cases[] = {
      {"XMATCH(\"^b$\",B1:B3,3)", "2"}, {"XMATCH(\"B\",B1:B3,3)", "#N/A"}, {"XMATCH(\"(?i)B\",B1:B3,3)", "2"},
      {"XMATCH(\"[a-c]\",B1:B3,3,-1)", "3"}, {"XMATCH(\"[a-c]\",B1:B3,3,2)", "1"}, {"XMATCH(\"[a-c]\",B1:B3,3,-2)", "3"},
      {"XMATCH(\"2|3\",A1:A3,3)", "2"}, {"XMATCH(3,A1:A3,3)", "3"}, {"XMATCH(\"(\",B1:B3,3)", "#VALUE!"},
      {"XMATCH(\"(?=a)\",B1:B3,3)", "#VALUE!"}, {"XMATCH(\"^$\",H1:H3,3)", "3"}, {"XMATCH(\"\",H1:H2,3)", "2"},
      {"XMATCH(\"^1$\",C:C,3,-1)", "1"}, {"XMATCH(\"TRUE\",{FALSE,TRUE},3)", "2"}, {"XMATCH(\"N\",{#N/A,\"N\"},3)", "2"},
      {"XMATCH(\"^0\\.5$\",{0.5},3)", "1"}, {"XMATCH(\"E\\+20\",{1E+20},3)", "1"}, {"XMATCH(1/0,B1:B3,3)", "#DIV/0!"},
      {"XLOOKUP(\"y|z\",G1:G3,A1:A3,,3)", "2"}, {"XLOOKUP(\"y|z\",G1:G3,A1:A3,,3,-1)", "3"},
      {"XLOOKUP(\"q\",G1:G3,A1:A3,\"none\",3)", "\"none\""}, {"XLOOKUP(\"a(\",G1:G3,A1:A3,\"none\",3)", "#VALUE!"},
      {"XLOOKUP(\"^$\",B:B,A:A,\"none\",3)", "\"none\""}, {"XLOOKUP(\"^t\",J2:L2,J1:L1,,3,2)", "2"},
  };
  expect_scalars(book(), cases);
  expect_values(book(), cases);
  expect_values(book(), {
      {"XMATCH({\"a\",\"z\",\"(\"},B1:B3,3)", "{1,#N/A,#VALUE!}"},
      {"XLOOKUP({\"^c\";\"b\"},B1:B3,A1:A3,,3)", "{3;2}"},
      {"XLOOKUP(\"o$\",J2:L2,J1:L2,,3)", "{2;\"two\"}"},
  });
}

TEST(XMatch, RegexWorkIsCharged) {
  Book b;
  b.set("A1", txt("x")).set("A2", txt(std::string(2000, 'a')));
  // Small texts cost their probes alone, as the other modes do.
  Evaluator small(b);
  EXPECT_EQ(show(small.scalar("XMATCH(\"^q\",A1:A1,3)")), "#N/A");
  EXPECT_EQ(kCellReadBudget - small.ctx.shared->cell_budget, 1u);
  // A long text under a large pattern runs out of reads, in either form.
  for (const char* f : {"XMATCH(\"(a?){300}b\",A1:A2,3)", "XMATCH(\"(a?){300}b\",{\"x\";A2},3)",
                        "XLOOKUP(\"(a?){300}b\",A1:A2,A1:A2,,3)", "XLOOKUP(\"(a?){300}b\",{\"x\";A2},{1;2},,3)"}) {
    for (const bool scalar : {true, false}) {
      Evaluator r(b);
      r.ctx.shared->cell_budget = 5000;
      EXPECT_EQ(show(scalar ? r.scalar(f) : r.value(f).into_scalar()), "#NUM!") << f;
      EXPECT_TRUE(r.ctx.limited()) << f;
    }
  }
}

TEST(ArrayMatch, BudgetsAndTheMissValue) {
  const Book b = book();
  // The two constants, one read per lookup value, then the comparisons of every search after
  // the first.
  Evaluator r(b);
  EXPECT_EQ(show(r.value("MATCH({3,1},{1,2,3},0)")), "{3,1}");
  EXPECT_EQ(kCellReadBudget - r.ctx.shared->cell_budget, 2u + 3u + 2u + 1u);
  // if_not_found is evaluated once for every miss, and never when all hit.
  Evaluator misses(b);
  EXPECT_EQ(show(misses.value("XLOOKUP({8,9},{1;2},{1;2},NOPE())")), "{#NAME?,#NAME?}");
  EXPECT_EQ(misses.ctx.name_errors(), 1u);
  Evaluator hits(b);
  EXPECT_EQ(show(hits.value("XLOOKUP({1,2},{1;2},{1;2},NOPE())")), "{1,2}");
  EXPECT_EQ(hits.ctx.name_errors(), 0u);
}

}  // namespace
}  // namespace qx

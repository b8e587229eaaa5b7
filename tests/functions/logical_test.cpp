// IF, IFS, SWITCH, IFERROR, IFNA, AND, OR, XOR, NOT and the information functions.
#include <gtest/gtest.h>

#include <string>

#include "../calc/eval_fixture.h"

namespace qx {
namespace {

using namespace qx::fixture;

// Only the branch taken is evaluated, so the 1/0 in the other one does no harm. The argument count
// is checked first: IFS(TRUE,1,1/0) fails for its odd count, while IFS(TRUE,1,1/0,2) stops at the
// first pair. In SWITCH an empty cell equals 0, "" and FALSE alike, texts ignore case, and the
// number 1 does not equal the text "1".
TEST(Logical, BranchesAndConditions) {
  Book b;
  b.set("A2", txt("b")).set("A3", txt("")).set("A4", num(1)).set("A5", txt("TRUE"));
  expect_scalars(b, {
      {"IF(FALSE,1/0)", "FALSE"}, {"IF(TRUE,1,1/0)", "1"}, {"IF(\"true\",1,2)", "1"},
      {"IF(\"yes\",1,2)", "#VALUE!"}, {"IF(A1,1,2)", "2"}, {"IF(1/0,1,2)", "#DIV/0!"},
      {"IF(TRUE)", "#VALUE!"}, {"IF(1,2,3,4)", "#VALUE!"}, {"IF(A4:A5,1,2)", "#VALUE!"},
      {"IFS(FALSE,1,TRUE,2)", "2"}, {"IFS(FALSE,1)", "#N/A"}, {"IFS(TRUE,1,1/0)", "#VALUE!"},
      {"IFS(FALSE,1/0,\"x\",2)", "#VALUE!"}, {"IFS(TRUE,1,1/0,2)", "1"},
      {"SWITCH(2,1,10,2,20)", "20"}, {"SWITCH(3,1,10,2,20,99)", "99"}, {"SWITCH(3,1,10)", "#N/A"},
      {"SWITCH(\"B\",\"b\",1,2)", "1"}, {"SWITCH(A1,0,\"zero\")", "\"zero\""},
      {"SWITCH(A1,\"\",\"text\")", "\"text\""}, {"SWITCH(A1,FALSE,\"false\")", "\"false\""},
      {"SWITCH(1,\"1\",\"text\",\"none\")", "\"none\""}, {"SWITCH(1,1/0,2)", "#DIV/0!"},
      {"SWITCH(1,2)", "#VALUE!"}, {"SWITCH(1/0,1,2)", "#DIV/0!"}, {"SWITCH(1,1,5,1/0,6)", "5"},
      {"NOT(0)", "TRUE"}, {"NOT(\"false\")", "TRUE"}, {"NOT(\"x\")", "#VALUE!"}, {"NOT()", "#VALUE!"},
      {"NOT(1,2)", "#VALUE!"}, {"NOT(A1)", "TRUE"},
  });
}

// Text counts differently by where it stands. Written as an argument it must read as a boolean, so
// "abc" gives #VALUE!, though "" is passed over. In a referenced cell it is skipped, so OR(B1,1)
// is TRUE. If nothing usable is left, as in B1:B5, the result is #VALUE!. XOR is TRUE for an odd
// number of true values.
TEST(Logical, AndOrXorWalkReferences) {
  Book b;
  b.set("A1", txt("x")).set("A3", boolean(true)).set("B1", txt("a")).set("C1", num(0)).set("C2", err(ErrorCode::NA));
  expect_scalars(b, {
      {"AND(TRUE,1)", "TRUE"}, {"AND(TRUE,0)", "FALSE"}, {"AND(\"TRUE\")", "TRUE"},
      {"AND(TRUE,\"false\")", "FALSE"}, {"AND(\"\",TRUE)", "TRUE"}, {"AND(\"0\")", "#VALUE!"},
      {"AND(B1:B5)", "#VALUE!"}, {"AND(A1:A3)", "TRUE"}, {"AND(TRUE,1/0)", "#DIV/0!"},
      {"AND()", "#VALUE!"}, {"AND(C1:C2)", "#N/A"}, {"OR(FALSE,0)", "FALSE"}, {"OR(C1,A3)", "TRUE"},
      {"XOR(TRUE,TRUE)", "FALSE"}, {"XOR(TRUE,TRUE,TRUE)", "TRUE"}, {"XOR(A1:A3,1)", "FALSE"},
      {"OR(A:A)", "TRUE"}, {"AND({1,0})", "TRUE"}, {"AND(TRUE,\"abc\")", "#VALUE!"}, {"OR(\"x\",1)", "#VALUE!"},
      {"OR(B1,1)", "TRUE"}, {"XOR(\"\",TRUE)", "TRUE"},
  });
}

// IFERROR forgets the name errors and limit hits of what it caught; IFNA catches only #N/A.
TEST(Logical, IferrorRestoresCounters) {
  Book b;
  expect_scalars(b, {{"IFERROR(1/0,5)", "5"}, {"IFERROR(5,1/0)", "5"}, {"IFNA(NA(),1)", "1"},
                   {"IFNA(1/0,1)", "#DIV/0!"}, {"IFERROR(1)", "#VALUE!"}, {"IFNA(1,2,3)", "#VALUE!"}});
  {
    Evaluator r(b);
    EXPECT_EQ(show(r.scalar("IFERROR(NOSUCH(),7)")), "7");
    EXPECT_EQ(r.ctx.name_errors(), 0u);
  }
  {
    // Each block takes a fresh Evaluator because the counters live in its context. #NAME? is not
    // #N/A, so IFNA lets it through and it stays counted.
    Evaluator r(b);
    EXPECT_EQ(show(r.scalar("IFNA(NOSUCH(),7)")), "#NAME?");
    EXPECT_EQ(r.ctx.name_errors(), 1u);
  }
  {
    Evaluator r(b);
    // Five cells cannot pay for a range of ten, so SUM fails and IFERROR answers 7. The hit is
    // forgotten, but the limited flag stays set.
    r.ctx.shared->cell_budget = 5;
    EXPECT_EQ(show(r.scalar("IFERROR(SUM(A1:A10),7)")), "7");
    EXPECT_EQ(r.ctx.limit_hits(), 0u);
    EXPECT_TRUE(r.ctx.limited());
    // The refused range leaves the budget as it was.
    EXPECT_EQ(r.ctx.shared->cell_budget, 5u);
  }
}

// Empty text is not blank, and ISERR leaves out #N/A while ISERROR includes it. The parity tests
// drop the fraction toward zero, so -2.9 counts as -2 and is even. They read numeric text but
// refuse booleans, whereas N turns TRUE into 1 and any text into 0.
TEST(Information, KindTests) {
  Book b;
  b.set("A2", txt("")).set("A3", txt("1")).set("A4", err(ErrorCode::NA)).set("A5", err(ErrorCode::Value));
  b.set("A6", boolean(true)).set("A7", num(-3));
  expect_scalars(b, {
      {"ISBLANK(A1)", "TRUE"}, {"ISBLANK(A2)", "FALSE"}, {"ISTEXT(A2)", "TRUE"},
      {"ISNUMBER(A3)", "FALSE"}, {"N(A3)", "0"}, {"ISEVEN(A3)", "FALSE"}, {"ISEVEN(\"2\")", "TRUE"},
      {"ISEVEN(\"x\")", "#VALUE!"}, {"ISERR(A4)", "FALSE"}, {"ISNA(A4)", "TRUE"},
      {"ISERROR(A4)", "TRUE"}, {"ISNA(A5)", "FALSE"}, {"ISERR(A5)", "TRUE"}, {"ISLOGICAL(A6)", "TRUE"},
      {"ISEVEN(A1)", "TRUE"}, {"ISODD(TRUE)", "#VALUE!"}, {"ISEVEN(A6)", "#VALUE!"}, {"ISEVEN(1/0)", "#DIV/0!"},
      {"ISEVEN(A7)", "FALSE"}, {"ISODD(A7)", "TRUE"}, {"ISEVEN(2.9)", "TRUE"}, {"ISODD(-2.9)", "FALSE"},
      {"N(TRUE)", "1"}, {"N(A4)", "#N/A"}, {"N(7)", "7"}, {"N(A1)", "0"}, {"ISNUMBER(1,2)", "#VALUE!"},
      {"ISBLANK()", "#VALUE!"}, {"ISODD(1E300)", "TRUE"}, {"ISNUMBER(A1:A2)", "FALSE"},
  });
}

// Testing a value that ran out of budget does not count as running out: the hit is given back,
// the limited flag stays.
TEST(Information, KindTestsGiveBackLimitHits) {
  Book b;
  Evaluator r(b);
  r.ctx.shared->cell_budget = 5;
  EXPECT_EQ(show(r.scalar("ISERROR(SUM(A1:A10))")), "TRUE");
  EXPECT_EQ(r.ctx.limit_hits(), 0u);
  EXPECT_TRUE(r.ctx.limited());
  Evaluator u(b);
  EXPECT_EQ(show(u.scalar("ISERROR(NOSUCH())")), "TRUE");
  // Unlike limit hits, a name error stays counted after ISERROR has answered; IFERROR would have
  // cleared it.
  EXPECT_EQ(u.ctx.name_errors(), 1u);
}

// A side one row or column wide stretches to fit, so a one-column condition picks whole rows.
// Other positions outside an operand are #N/A: IF({1,0},{10,20,30}) ends in #N/A, and
// IFERROR({1,2},{7,8,9}) replaces that same gap with 9. An empty cell becomes 0 inside an array
// result, but IFERROR(A1,1) on its own returns it still empty.
TEST(ArrayLogical, Forms) {
  Book b;
  b.set("B1", num(1)).set("B2", num(0)).set("B3", num(2));
  expect_values(b, {
      {"IF({TRUE,FALSE},\"a\",\"b\")", "{\"a\",\"b\"}"}, {"IF({1,0},{10,20})", "{10,FALSE}"},
      {"IF({TRUE;FALSE},{1,2},{3,4})", "{1,2;3,4}"},
      {"IF({1,0},{10,20,30})", "{10,FALSE,#N/A}"}, {"IF({TRUE},{1;2},5)", "{1;2}"}, {"IF({TRUE,TRUE},A1)", "{0,0}"},
      {"IF(TRUE,{1,2})", "{1,2}"}, {"IF({\"x\",1},1,2)", "{#VALUE!,1}"}, {"IF(1/0,{1,2})", "#DIV/0!"},
      {"IF(B1:B3,\"y\",\"n\")", "{\"y\";\"n\";\"y\"}"}, {"IF(FALSE,1)", "FALSE"},
      {"IFERROR(1/0,\"z\")", "\"z\""}, {"IFERROR(5,1/0)", "5"}, {"IFERROR({1,#N/A,3},0)", "{1,0,3}"},
      {"IFERROR({1,2},{7,8,9})", "{1,2,9}"}, {"IFERROR(#DIV/0!,{7,8})", "{7,8}"},
      {"IFNA({#N/A,#DIV/0!},0)", "{0,#DIV/0!}"}, {"IFNA(#DIV/0!,0)", "#DIV/0!"},
      {"IFERROR(10/B1:B3,\"-\")", "{10;\"-\";5}"}, {"IFERROR({1;2},{7,8})", "{1,1;2,2}"}, {"IFERROR({1,2;3,4},{7,8,9})", "{1,2,9;3,4,9}"},
      {"IFERROR(A1,1)", "empty"}, {"IFERROR({1,2})", "#VALUE!"},
  });
  Evaluator r(b);
  EXPECT_EQ(show(r.value("IFERROR(NOSUCH(),0)")), "0");
  EXPECT_EQ(r.ctx.name_errors(), 0u);
  Evaluator s(b);
  // B2 holds 0 and is dropped by the condition, leaving 1 + 2. Both ways of evaluating must agree,
  // so IF has to work cell by cell inside SUM even when a single value is asked for.
  EXPECT_EQ(show(s.scalar("SUM(IF(B1:B3>0,B1:B3))")), "3");
  EXPECT_EQ(show(s.value("SUM(IF(B1:B3>0,B1:B3))")), "3");
}

}  // namespace
}  // namespace qx

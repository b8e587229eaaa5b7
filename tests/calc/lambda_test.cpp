// LAMBDA, LET and lambda application, and the forms that apply lambdas.
#include <gtest/gtest.h>

#include <string>

#include "calc/eval/lambda.h"
#include "eval_fixture.h"

namespace qx {
namespace {

using namespace qx::fixture;

TEST(Lambda, LetLambdaAndApplication) {
  Book b;
  expect_values(b, {
      {"LET(x, 2, x * 3)", "6"},
      {"LET(x, 1, x, 2, x)", "2"},
      {"LET(x, 1)", "#VALUE!"},
      {"LET(x, 1, y, 2)", "#VALUE!"},
      {"LET(A1, 1, A1)", "#NAME?"},
      // The body sees the x bound where it is applied.
      {"LET(x, 1, f, LAMBDA(y, x + y), LET(x, 10, MAP(2, f)))", "12"},
      {"LET(f, LAMBDA(n, IF(n = 0, 0, MAP(n - 1, f))), MAP(5, f))", "0"},
      {"LAMBDA()", "#VALUE!"},
      {"LAMBDA(1, 2)", "#NAME?"},
      {"LAMBDA(x)", "lambda"},
      {"LAMBDA(x, x)", "lambda"},
      {"MAP(1, LAMBDA(x))", "#VALUE!"},  // a lambda without parameters applied to one argument
      {"MAP(3, LAMBDA(x, LAMBDA(y, y)))", "#VALUE!"},
      {"MAP({1,2}, 5)", "#VALUE!"},
      {"MAP({1,2}, 1/0)", "#DIV/0!"},
      {"MAP(1/0, LAMBDA(x, x))", "#DIV/0!"},
  });
}

// A lambda is applied where it is written, LAMBDA(...)(...), or by the LET name bound to it.
TEST(Lambda, AppliedByCall) {
  Book b;
  b.set("A1", num(3)).set("A2", num(4));
  expect_values(b, {
      {"LAMBDA(x, x + 1)(5)", "6"},
      {"_xlfn.LAMBDA(_xlpm.x,_xlpm.y, SQRT(_xlpm.x*_xlpm.x+_xlpm.y*_xlpm.y))(3,4)", "5"},
      {"LET(area, LAMBDA(x, y, x * y), area(A1, A2))", "12"},
      {"_xlfn.LET(_xlpm.f, _xlfn.LAMBDA(_xlpm.r, SUM(_xlpm.r)), _xlpm.f(A1:A2))", "7"},
      {"LET(f, LAMBDA(x, x * 2), f({1,2}))", "{2,4}"},
      {"LAMBDA(x, x)(1, 2)", "#VALUE!"},
      {"LET(x, 5, x(1))", "#NAME?"},
      {"NOSUCH(1)", "#NAME?"},
  });
  Evaluator r(b);
  EXPECT_EQ(show(r.scalar("LET(f, LAMBDA(x, x + 1), f(1) * 10)")), "20");
  EXPECT_EQ(r.ctx.name_errors(), 0u);
}

TEST(Lambda, CostAndDepth) {
  Book b;
  const auto cost = [&](std::string_view formula) {
    Evaluator r(b);
    const Value v = r.value(formula);
    return v.is_lambda() ? v.lambda()->cost : ~uint64_t{0};
  };
  EXPECT_EQ(cost("LAMBDA(x, x + 1)"), 0u);
  // 2 parameters and a body of 20 nodes: 14 cells an application.
  EXPECT_EQ(cost("LAMBDA(a, b, a+b+a+b+a+b+a+b+a+-b)"), 14u);

  Evaluator r(b);
  r.value("MAP({1,2,3}, LAMBDA(a, b, a+b+a+b+a+b+a+b+a+b))");  // wrong count: #VALUE! per cell, nothing charged
  EXPECT_EQ(show(r.value("MAP({1,2,3}, LAMBDA(a, a+a+a+a+a+a+a+a+a+a+a))")), "{11,22,33}");

  // Recursion through the dynamic binding of f ends at 64 nested applications.
  Evaluator deep(b);
  EXPECT_EQ(show(deep.value("LET(f, LAMBDA(n, MAP(n - 1, f)), MAP(100, f))")), "#NUM!");
  EXPECT_EQ(deep.ctx.shared->lambda_depth, 0u);
  EXPECT_TRUE(deep.ctx.locals().empty());
}

TEST(Lambda, Helpers) {
  Book b;
  b.set("A1", num(1)).set("A2", num(2)).set("A3", num(3)).set("B1", txt("x"));
  expect_values(b, {
      {"MAP({1,2,3}, LAMBDA(x, x * 2))", "{2,4,6}"},
      {"MAP({1,2}, {10;20}, LAMBDA(a, b, a + b))", "{11,12;21,22}"},
      {"MAP({1,2}, {1,2,3}, LAMBDA(a, b, a + b))", "{2,4,#N/A}"},
      {"MAP({1,2}, LAMBDA(x, {5,6}))", "{5,5}"},
      {"MAP(A1:A3, LAMBDA(c, c * 10))", "{10;20;30}"},
      {"MAP({1,2}, LAMBDA(a, b, a))", "{#VALUE!,#VALUE!}"},
      {"REDUCE(0, {1,2,3}, LAMBDA(a, v, a + v))", "6"},
      {"REDUCE(0, {1,2,3}, LAMBDA(a, v, {1,2}))", "{1,2}"},
      {"REDUCE(0, {1,2}, LAMBDA(a, v, 1/0))", "#DIV/0!"},
      {"REDUCE(0, {1,2}, LAMBDA(a, v, LAMBDA(z, z)))", "lambda"},
      {"REDUCE(0, {1,2})", "#VALUE!"},
      {"REDUCE(1/0, {1,2}, LAMBDA(a, v, v))", "2"},
      {"REDUCE(0, 1/0, LAMBDA(a, v, v))", "#DIV/0!"},
      {"SCAN(0, {1,2,3}, LAMBDA(a, v, a + v))", "{1,3,6}"},
      {"SCAN(0, {1,2}, LAMBDA(a, v, 1/0))", "{#DIV/0!,#DIV/0!}"},
      {"SCAN(\"\", {\"a\",\"b\";\"c\",\"d\"}, LAMBDA(a, v, a & v))", "{\"a\",\"ab\";\"abc\",\"abcd\"}"},
      {"MAKEARRAY(2, 3, LAMBDA(r, c, r * 10 + c))", "{11,12,13;21,22,23}"},
      {"MAKEARRAY(0, 3, LAMBDA(r, c, r))", "#VALUE!"},
      {"MAKEARRAY(1048577, 1, LAMBDA(r, c, r))", "#VALUE!"},
      {"MAKEARRAY(2048, 1024, LAMBDA(r, c, r))", "#NUM!"},
      {"MAKEARRAY(1.9, 1, LAMBDA(r, c, r))", "1"},
      {"MAKEARRAY(\"x\", 1, LAMBDA(r, c, r))", "#VALUE!"},
      {"MAKEARRAY(,2, LAMBDA(r, c, c))", "{1,2}"},
      {"BYROW({1,2;3,4}, LAMBDA(r, SUM(r)))", "{3;7}"},
      {"BYCOL({1,2;3,4}, LAMBDA(c, SUM(c)))", "{4,6}"},
      {"BYROW(A1:A3, LAMBDA(r, r * 2))", "{2;4;6}"},
      {"BYROW({1,2;3,4})", "#VALUE!"},
  });
}

// Inside MAP, BYROW and REDUCE over a range of the sheet being evaluated, the parameter stands for
// the element's own cell wherever a reference is wanted; otherwise it is a value only.
TEST(Lambda, ElementReferences) {
  Book b({"Sheet1", "Other"});
  b.set("A1", num(1)).set("A2", num(2)).set("A3", num(3));
  b.set("A1", num(1), 1).set("A2", num(2), 1).set("A3", num(3), 1);
  expect_values(b, {
      {"MAP(A1:A3, LAMBDA(c, SUM(OFFSET(c,0,0,2))))", "{3;5;3}"},
      {"MAP(Other!A1:A3, LAMBDA(c, SUM(OFFSET(c,0,0,2))))", "{#VALUE!;#VALUE!;#VALUE!}"},
      {"MAP(A1:A3, {1,2}, LAMBDA(c, d, SUM(OFFSET(c,0,0,2))))", "{#VALUE!,#VALUE!;#VALUE!,#VALUE!;#VALUE!,#VALUE!}"},
      {"MAP(A1:A3 * 1, LAMBDA(c, SUM(OFFSET(c,0,0,2))))", "{#VALUE!;#VALUE!;#VALUE!}"},
      {"BYROW(A1:A3, LAMBDA(r, SUM(OFFSET(r,0,0,2))))", "{3;5;3}"},
      {"REDUCE(0, A1:A3, LAMBDA(a, c, a + SUM(OFFSET(c,0,0,2))))", "11"},
  });
}

TEST(Lambda, Budgets) {
  Book b;
  // A lambda that costs cells runs out of the per-cell budget instead of running on.
  Evaluator r(b);
  EXPECT_EQ(show(r.value("MAKEARRAY(1000, 1000, LAMBDA(a, b, a+b+a+b+a+b+a+b+a+b))")), "#NUM!");
  EXPECT_TRUE(r.ctx.limited());
  // An accumulator that grows is charged each time it is read.
  Evaluator grow(b);
  EXPECT_EQ(show(grow.value("REDUCE(0, SEQUENCE(100000), LAMBDA(a, v, VSTACK(a, v)))")), "#NUM!");
  EXPECT_TRUE(grow.ctx.limited());
  // A step after the evaluation was limited ends the form.
  Evaluator limited(b);
  limited.ctx.note_limit_hit();
  EXPECT_EQ(show(limited.value("MAP({1,2}, LAMBDA(x, x))")), "#NUM!");
  EXPECT_EQ(limited.ctx.limit_hits(), 2u);
}

}  // namespace
}  // namespace qx

// The array forms of SUM, PRODUCT, SUMPRODUCT and MMULT.
#include <gtest/gtest.h>

#include <string>

#include "../calc/eval_fixture.h"
#include "functions/array/array_forms.h"

namespace qx {
namespace {

using namespace qx::fixture;

TEST(ArraySums, Forms) {
  Book b;
  b.set("A1", num(1)).set("A2", num(2)).set("A3", num(3)).set("B1", num(4)).set("B2", txt("x")).set("B3", num(6));
  b.set("C1", err(ErrorCode::NA)).set("D1", txt("7"));
  const ValueCase cases[] = {
      {"SUM({1,\"2\",TRUE})", "1"}, {"SUM(\"2\",{1,1})", "4"}, {"SUM(1,,{2,3})", "6"}, {"SUM({1,#N/A})", "#N/A"},
      {"SUM(A1:A3*B1:B3)", "#VALUE!"}, {"SUM(A1:A3*2)", "12"}, {"SUM(D1,A1:A3*1)", "6"}, {"SUM(D1:D1,A1:A3*1)", "6"},
      {"SUM(C1,A1:A3*1)", "#N/A"}, {"SUM(\"x\",{1,2})", "#VALUE!"}, {"SUM(1/0,{1,2})", "#DIV/0!"},
      {"PRODUCT({\"a\",\"b\"})", "1"}, {"PRODUCT({2,3},4)", "24"}, {"PRODUCT(A1:A3+1)", "24"},
      {"SUMPRODUCT({1,2,3},{4,5,6})", "32"}, {"SUMPRODUCT({1;2},{3,4})", "21"}, {"SUMPRODUCT({1,2,3},{1,2})", "#N/A"},
      {"SUMPRODUCT({TRUE,FALSE},{5,7})", "5"}, {"SUMPRODUCT({1,2},\"x\")", "0"}, {"SUMPRODUCT((A1:A3>1)*B1:B3)", "#VALUE!"},
      {"SUMPRODUCT((A1:A3>1)*A1:A3)", "5"}, {"SUMPRODUCT(A1:A3,B1:B3)", "22"},
      {"MMULT({1,2,3},{4;5;6})", "32"}, {"MMULT({1,2},{1,2})", "#VALUE!"},
      {"MMULT(2,3)", "6"}, {"MMULT({1,2},{\"x\";1})", "#VALUE!"},
  };
  // Evaluated with arrays kept, as an array formula or an argument of an array function is.
  expect_values(b, cases);
  // In a scalar cell the scalar functions run unless an argument needs an array-only function.
  const ValueCase scalar[] = {
      {"PRODUCT({\"a\",\"b\"})", "0"}, {"SUMPRODUCT({1;2},{3,4})", "#VALUE!"}, {"MMULT({1,2;3,4},{5;6})", "5"},
      {"SUM(A1:A3*2)", "12"},
  };
  expect_scalars(b, scalar);
  const ValueCase values[] = {
      {"MMULT({1,2;3,4},{5;6})", "{17;39}"}, {"MMULT({1,TRUE},{2,1;3,1})", "#VALUE!"},
      {"MMULT({1,2},{\"2\",1;3,1})", "#VALUE!"}, {"MMULT({1,2},{2,1;A9,1})", "#VALUE!"}, {"MMULT({1,#N/A},{1;\"x\"})", "#N/A"},
      {"MMULT({1,2},{1,2})", "#VALUE!"}, {"MMULT(A1:A2,B1:B1)", "{4;8}"}, {"MMULT({1E308;1},{10,1})", "{#NUM!,1E+308;10,1}"},
      {"MMULT({1,2},{\"x\";1})", "#VALUE!"}, {"SUM(A1:A3*{1;0;1})", "4"},
  };
  for (const auto& c : values) {
    Evaluator r(b);
    const Value v = r.value(c.formula);
    std::string want = c.expected;
    if (want.find("1E+308") != std::string::npos) want = "{#NUM!," + eval::shortest_number_text(1e308) + ";10,1}";
    EXPECT_EQ(show(v), want) << c.formula;
  }
}

TEST(ArraySums, BudgetsAndFallback) {
  Book b;
  // With no array among the arguments the scalar function runs, its argument nodes charged.
  Evaluator r(b);
  Value out;
  const auto call = lexer::parse_formula("SUM(1,2)");
  array::form_sum(out, call->get<expr::Call>()->args, r.ctx);
  EXPECT_EQ(show(out), "3");
  EXPECT_EQ(kCellReadBudget - r.ctx.shared->cell_budget, 2u);
  Evaluator limited(b);
  limited.ctx.note_limit_hit();
  array::form_sum(out, call->get<expr::Call>()->args, limited.ctx);
  EXPECT_EQ(show(out), "#NUM!");
  EXPECT_EQ(limited.ctx.limit_hits(), 2u);
  // 1,024 x 2 by 2 x 1,025 is over the array limit: refused without a limit hit.
  Evaluator big(b);
  EXPECT_EQ(show(big.value("MMULT(A1:B1024,A1:AMK2)")), "#NUM!");
  EXPECT_FALSE(big.ctx.limited());
  // The product's cells and a sixteenth of its multiplications are charged before it is built.
  Book ones;
  for (const char* a1 : {"A1", "B1", "C1", "D1", "A2", "B2", "C2", "D2", "A3", "B3", "C3", "D3", "A4", "B4", "C4", "D4"})
    ones.set(a1, num(1));
  Evaluator exact(ones);
  const uint64_t before = exact.ctx.shared->cell_budget;
  EXPECT_EQ(show(exact.value("MMULT(A1:D4,A1:D4)")), "{4,4,4,4;4,4,4,4;4,4,4,4;4,4,4,4}");
  EXPECT_EQ(before - exact.ctx.shared->cell_budget, 16u + 16u + 16u + 64u / 16u);
}

}  // namespace
}  // namespace qx

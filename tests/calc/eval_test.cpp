/*
 * Runs formulas over small workbooks built in code and compares the printed result with the
 * expected text, so values, errors and array shapes are checked in one form. The table tests use a
 * fresh Evaluator for each row, so that spent budget and error counts do not pass to the next row.
 * Other tests keep one Evaluator across calls on purpose, because its context holds the budgets,
 * limit hits, local names and clock they check. The two Access tests skip formulas and query the
 * cell access objects directly.
 */
#include "calc/eval/eval.h"

#include <gtest/gtest.h>

#include <string>

#include "eval_fixture.h"

namespace qx {
namespace {

using namespace qx::fixture;

// D1 is left unset so that cases can read an empty cell, and B2 holds the text 2, not the number,
// which makes B2*2 a test of conversion.
Book sample() {
  Book b({"Sheet1", "Data"});
  b.set("A1", num(1)).set("A2", num(2)).set("A3", num(3)).set("B1", txt("abc")).set("B2", txt("2"));
  b.set("C1", txt("x")).set("A1", num(7), 1).set("A10", num(10), 1);
  return b;
}

TEST(Access, ModelAnswers) {
  Book b({"Sheet1", "SHEET1"});
  b.model.sheets[0].set_cell(4, 0, Cell{std::nullopt, CellValue(), 3u});
  b.set("A10", num(1));
  // Names match without regard to case, and a name local to the asking sheet wins: sheet 0 gets 1,
  // sheet 1 gets 2. Y is local to sheet 1, so sheet 0 must not find it.
  b.name("X", "1", 0).name("x", "2").name("Y", "3", 1);
  const ModelAccess a(b.model);
  EXPECT_TRUE(a.cell_value(0, CellRef{4, 0}).is_empty());
  ASSERT_NE(a.cell_value_ref(0, CellRef{4, 0}), nullptr);
  EXPECT_EQ(a.cell_value_ref(0, CellRef{5, 0}), nullptr);
  EXPECT_EQ(a.cell_value_ref(9, CellRef{0, 0}), nullptr);
  EXPECT_EQ(a.sheet_index("sheet1"), 0u);
  EXPECT_EQ(a.used_rows(0), 10u);
  EXPECT_EQ(a.used_rows(1), 0u);
  EXPECT_EQ(a.defined_name(0, "x")->formula, "1");
  EXPECT_EQ(a.defined_name(1, "X")->formula, "2");
  EXPECT_EQ(a.defined_name(0, "Y"), nullptr);
}

TEST(Access, CycleProbeNotesPendingReads) {
  Book b;
  b.set("A1", num(1)).set("B1", num(2));
  // A1 is the one pending cell. Reading the value of B1, or asking for A1's formula or array
  // range, must leave the flag clear; fetching A1's value then sets it.
  std::set<CellKey> pending{{0, 0, 0}};
  CycleProbeAccess probe(b.model, pending);
  probe.cell_value(0, CellRef{0, 1});
  probe.cell_formula(0, CellRef{0, 0});
  probe.array_range_at(0, CellRef{0, 0});
  EXPECT_FALSE(probe.read_pending());
  probe.cell_value_ref(0, CellRef{0, 0});
  EXPECT_TRUE(probe.read_pending());
  std::set<CellKey> none;
  CycleProbeAccess idle(b.model, none);
  idle.cell_value(0, CellRef{0, 0});
  EXPECT_FALSE(idle.read_pending());
}

TEST(Eval, Scalars) {
  const Book b = sample();
  // When both operands are errors the left one is returned, so #N/A+1/0 gives #N/A. The empty D1
  // equals 0, FALSE and empty text alike, yet 1="1" is false. Unary minus converts text to a
  // number, while unary plus returns it untouched.
  const std::pair<std::string, std::string> cases[] = {
      {"A1", "1"}, {"A1:A1", "1"}, {"A1:A10+1", "2"}, {"A1+A2*A3", "7"},
      {"\"abc\"=\"ABC\"", "TRUE"}, {"1=\"1\"", "FALSE"}, {"D1=0", "TRUE"}, {"D1=FALSE", "TRUE"}, {"D1=\"\"", "TRUE"},
      {"1/0", "#DIV/0!"}, {"0^0", "1"}, {"(-8)^(1/3)", "#NUM!"}, {"1E308*10", "#NUM!"},
      {"#N/A+1/0", "#N/A"}, {"1/0+#N/A", "#DIV/0!"}, {"\"x\"/0", "#VALUE!"}, {"1/\"0\"", "#DIV/0!"},
      {"-\"2\"", "-2"}, {"+\"2\"", "\"2\""}, {"-\"x\"", "#VALUE!"}, {"\"50\"%", "0.5"},
      {"1&TRUE", "\"1TRUE\""}, {"D1&\"\"", "\"\""}, {"(0.1+0.2)&\"\"", "\"0.3\""},
      {"B2*2", "4"}, {"Data!A1", "7"}, {"data!A1", "7"}, {"Sheet9!A1", "#REF!"},
      {"A1:B2:C3", "1"}, {"A1:A1:A1", "1"}, {"{1,2;3,4}", "1"}, {"NOSUCHFUNC(1)", "#NAME?"},
      {"PI()", "3.141592653589793"}, {"PI(1)", "#VALUE!"}, {"PI(1/0)", "#VALUE!"}, {"TRUE()", "TRUE"},
      {"NA()", "#N/A"}, {"NA(1)", "#VALUE!"}, {"TODAY()", "#VALUE!"}, {"COUNTIF(A1)", "#VALUE!"},
      {"Data!A1:A3:Sheet1!A1", "#REF!"},
  };
  for (const auto& [formula, expected] : cases) {
    Evaluator r(b);
    EXPECT_EQ(show(r.scalar(formula)), expected) << formula;
  }
}

// A formula that needs one value and reads a range takes the cell in its own row (one column),
// its own column (one row) or where both meet; an array formula keeps #VALUE!.
TEST(Eval, ImplicitIntersection) {
  Book b({"Sheet1", "Data"});
  // Row 3 ends up as 3, 10, 20, 30, 40 across A to E, so A1:E5 read from C3 must give 20, where
  // row 3 and column C meet. G3 shares no column with the range, hence #VALUE!.
  for (int r = 1; r <= 5; ++r) b.set("A" + std::to_string(r), num(r));
  b.set("B3", num(10)).set("C3", num(20)).set("D3", num(30)).set("E3", num(40)).set("A10", num(100), 1);
  b.name("Amounts", "Sheet1!$A$1:$A$5");
  struct Case {
    const char* formula;
    const char* at;
    const char* expected;
    bool array_formula = false;
  } cases[] = {
      {"A1:A5", "C3", "3"},        {"$A:$A", "G4", "4"},          {"A1:A5", "C7", "#VALUE!"},
      {"B3:E3", "D9", "30"},       {"3:3", "C1", "20"},           {"B3:E3", "G9", "#VALUE!"},
      {"A1:E5", "C3", "20"},       {"A1:E5", "G3", "#VALUE!"},    {"Data!A1:A10", "B10", "100"},
      {"ROUND(A1:A5/3,2)", "B2", "0.67"}, {"A1:A5*10", "B5", "50"}, {"Amounts", "H2", "2"},
      {"A1:A2:A5", "F4", "4"},     {"SUM(A1:A5)", "B9", "15"},    {"A1:A5", "C3", "#VALUE!", true},
      {"CONCATENATE(A1:A5,\"!\")", "C3", "\"3!\""}, {"CONCATENATE(A1:A5,\"!\")", "C3", "\"12345!\"", true},
  };
  for (const Case& c : cases) {
    Evaluator r(b);
    r.ctx.cell = *CellRef::parse_a1(c.at);
    r.ctx.array_formula = c.array_formula;
    EXPECT_EQ(show(r.scalar(c.formula)), c.expected) << c.formula << " in " << c.at;
  }
}

TEST(Eval, NameErrorsAreCounted) {
  const Book b = sample();
  Evaluator r(b);
  EXPECT_EQ(show(r.scalar("NOSUCHFUNC(A1:A3)")), "#NAME?");
  EXPECT_EQ(r.ctx.name_errors(), 1u);
}

TEST(Eval, NowAndToday) {
  const Book b = sample();
  Evaluator r(b);
  r.ctx.now_serial = 100.75;
  EXPECT_EQ(show(r.scalar("TODAY()")), "100");
  EXPECT_EQ(show(r.scalar("NOW()")), "100.75");
  EXPECT_EQ(show(r.scalar("TODAY(1)")), "#VALUE!");
  // TODAY rounds down rather than toward zero, so -0.5 gives -1 and not 0.
  r.ctx.now_serial = -0.5;
  EXPECT_EQ(show(r.scalar("TODAY()")), "-1");
}

TEST(Eval, DefinedNames) {
  Book b = sample();
  // X refers to itself, and P and Q to each other; such circles must end in #NAME? instead of
  // recursing without end.
  b.name("Two", "=A2").name("Col", "A1:A3").name("X", "X+1").name("P", "Q").name("Q", "P");
  b.name("Local", "10", 0).name("Local", "20").name("Other", "5", 1);
  const std::pair<std::string, std::string> cases[] = {
      {"Two*3", "6"}, {"Col", "1"}, {"SUM(Col)", "6"}, {"X", "#NAME?"}, {"P", "#NAME?"},
      {"Local", "10"}, {"Other", "#NAME?"}, {"Data!Other", "5"}, {"Missing", "#NAME?"},
  };
  for (const auto& [formula, expected] : cases) {
    Evaluator r(b);
    EXPECT_EQ(show(r.scalar(formula)), expected) << formula;
    // Unlike an unknown function, a name that is missing or circular gives #NAME? without raising
    // this counter.
    EXPECT_EQ(r.ctx.name_errors(), 0u) << formula;
  }
}

TEST(Eval, DefinedNameIsEvaluatedOncePerCell) {
  Book b = sample();
  b.name("N", "A1+A2");
  ParseCache cache;
  Evaluator r(b);
  r.ctx.parse_cache = &cache;
  const uint64_t before = r.ctx.shared->cell_budget;
  EXPECT_EQ(show(r.scalar("N+N")), "6");
  // One charge for the name lookup and two cell reads, once.
  EXPECT_EQ(before - r.ctx.shared->cell_budget, 3u);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(Eval, NameChainDepthLimit) {
  Book b;
  // Each name points to the next, so Chain_0 has 300 links to follow and fails, while Chain_100
  // has 200 and reaches the 1. Too much depth does not mark the evaluation as limited.
  for (int i = 0; i < 300; ++i) b.name("Chain_" + std::to_string(i), "Chain_" + std::to_string(i + 1));
  b.name("Chain_300", "1");
  Evaluator r(b);
  EXPECT_EQ(show(r.scalar("Chain_0")), "#NUM!");
  EXPECT_FALSE(r.ctx.limited());
  Evaluator shallow(b);
  EXPECT_EQ(show(shallow.scalar("Chain_100")), "1");
}

TEST(Eval, CellBudget) {
  Book b;
  b.set("A1", num(1));
  Evaluator r(b);
  // The two reads of A1+A1 spend the budget to exactly 0, which is still allowed; the next read
  // hits the limit, since later calls do not refill it.
  r.ctx.shared->cell_budget = 2;
  EXPECT_EQ(show(r.scalar("A1+A1")), "2");
  EXPECT_FALSE(r.ctx.limited());
  EXPECT_EQ(show(r.scalar("A1")), "#NUM!");
  EXPECT_TRUE(r.ctx.limited());
  EXPECT_EQ(r.ctx.limit_hits(), 1u);

  Evaluator shared(b);
  // The first call uses up the single cell allowed here, so the second fails although cell_budget
  // was not lowered by the test.
  shared.ctx.recalc_budget = std::make_shared<RecalcBudget>(RecalcBudget{1, 100});
  EXPECT_EQ(show(shared.scalar("A1")), "1");
  EXPECT_EQ(show(shared.scalar("A1")), "#NUM!");
  EXPECT_EQ(shared.ctx.recalc_budget->cells_left, 0u);
}

TEST(Eval, ExactBudgetOfOneCell) {
  Book b;
  Evaluator r(b);
  r.ctx.shared->cell_budget = kCellReadBudget;
  EXPECT_TRUE(r.ctx.charge_cells(kCellReadBudget - 1).ok());
  EXPECT_TRUE(r.ctx.charge_cells(1).ok());
  EXPECT_FALSE(r.ctx.charge_cells(1).ok());
  EXPECT_TRUE(r.ctx.limited());
}

TEST(Eval, Values) {
  Book b = sample();
  b.set("A1", num(1), 1).set("A10", num(10), 1);
  // A single row or column is repeated to fit, so 3x1 plus 1x2 gives 3x2. Other mismatches leave
  // #N/A: {1,2,3}*{1,2} has nothing for the third column. Whole-column reads stop at the used
  // rows, ten for Data.
  const std::pair<std::string, std::string> cases[] = {
      {"{1,2;3,4}", "{1,2;3,4}"}, {"{1}", "1"}, {"{1,2}+{10;20}", "{11,12;21,22}"},
      {"{1;2;3}+{10,20}", "{11,21;12,22;13,23}"}, {"{1,2,3}*{1,2}", "{1,4,#N/A}"},
      {"-A1:A3", "{-1;-2;-3}"}, {"A1:A3%", "{0.01;0.02;0.03}"}, {"A1", "1"}, {"A1:A1", "1"},
      {"Data!A:A", "{1;empty;empty;empty;empty;empty;empty;empty;empty;10}"}, {"Sheet1!1:1", "{1,\"abc\",\"x\"}"},
      {"A1:B2", "{1,\"abc\";2,\"2\"}"}, {"Sheet9!A1:A2", "#REF!"}, {"NOSUCHFUNC(A1:A3)", "#NAME?"},
      {"A1:A2:A3", "{1;2;3}"}, {"A1:A3=2", "{FALSE;TRUE;FALSE}"},
  };
  for (const auto& [formula, expected] : cases) {
    Evaluator r(b);
    EXPECT_EQ(show(r.value(formula)), expected) << formula;
  }
  Book empty;
  Evaluator r(empty);
  EXPECT_EQ(show(r.value("A:A")), "empty");
}

TEST(Eval, BroadcastCall) {
  const Book b = sample();
  const auto call = lexer::parse_formula("SUM({1,2;3,4},10)");
  ASSERT_TRUE(call.ok());
  const auto& args = call->get<expr::Call>()->args;
  // Index 0 marks the first argument as the one to spread element by element, so the results are
  // 1+10, 2+10, 3+10 and 4+10. A plain SUM of the same arguments would give 20.
  const uint8_t first[] = {0};
  Evaluator r(b);
  Value out;
  eval::broadcast_call(out, 0, args, r.ctx, std::span<const uint8_t>(first));
  EXPECT_EQ(show(out), "{11,12;13,14}");

  // A single-cell shape runs the function once on the written arguments, charging their two
  // nodes on top of reading A1 once for the shape and once in the call.
  Evaluator once(b);
  const auto scalar = lexer::parse_formula("SUM(A1,10)");
  const uint64_t before = once.ctx.shared->cell_budget;
  eval::broadcast_call(out, 0, scalar->get<expr::Call>()->args, once.ctx, std::span<const uint8_t>(first));
  EXPECT_EQ(show(out), "11");
  EXPECT_EQ(before - once.ctx.shared->cell_budget, 4u);

  Evaluator limited(b);
  limited.ctx.note_limit_hit();
  eval::broadcast_call(out, 0, scalar->get<expr::Call>()->args, limited.ctx, std::span<const uint8_t>(first));
  EXPECT_EQ(show(out), "#NUM!");
  EXPECT_EQ(limited.ctx.limit_hits(), 2u);
}

TEST(Eval, BroadcastTooLarge) {
  const Book b;
  Evaluator big(b);
  // 1024 x 1025 cells: refused before anything is built, without counting a limit hit.
  EXPECT_EQ(show(big.value("A1:A1024+A1:AMK1")), "#NUM!");
  EXPECT_FALSE(big.ctx.limited());
  // A read area over the array limit is refused before any cell is charged.
  const uint64_t before = big.ctx.shared->cell_budget;
  EXPECT_EQ(show(big.value("A1:B600000")), "#NUM!");
  EXPECT_EQ(big.ctx.shared->cell_budget, before);
  EXPECT_FALSE(big.ctx.limited());
}

TEST(Eval, LocalNames) {
  const Book b = sample();
  Evaluator r(b);
  auto bind = [&](std::string name, Value v) {
    ASSERT_TRUE(eval::push_lambda_frame(r.ctx.locals(), LocalBinding{std::move(name), std::make_shared<Value>(std::move(v)), nullptr}));
  };
  bind("x", Value(num(5)));
  bind("arr", Value(Array{{num(1), num(2)}, 1, 2}));
  EXPECT_EQ(show(r.scalar("X*2")), "10");
  EXPECT_EQ(show(r.scalar("arr")), "1");
  EXPECT_EQ(show(r.value("arr*2")), "{2,4}");
  EXPECT_EQ(show(r.scalar("Sheet1!x")), "#NAME?");
  // Counting from the present size fills the stack to exactly kMaxLocals, so the next push is the
  // first one refused.
  for (size_t i = r.ctx.locals().size(); i < kMaxLocals; ++i) bind("n", Value(num(0)));
  EXPECT_FALSE(eval::push_lambda_frame(r.ctx.locals(), LocalBinding{"y", std::make_shared<Value>(), nullptr}));
}

TEST(ParseCacheTest, StoresOnlySuccesses) {
  ParseCache cache;
  const auto a = cache.parse("1+2");
  const auto b = cache.parse("1+2");
  // Equal pointers show that the second call reused the stored tree. A failed parse returns null
  // and takes no entry, so the size stays 1.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(cache.parse("1+"), nullptr);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(Expr, NodeCount) {
  const auto e = lexer::parse_formula("SUM(1,A1+2,{1,2})");
  ASSERT_TRUE(e.ok());
  // The call is 1 node, the constant 1, A1+2 is 3, and the array with its two elements 3, which
  // makes 8.
  EXPECT_EQ(e->node_count(), 8u);
}

}  // namespace
}  // namespace qx

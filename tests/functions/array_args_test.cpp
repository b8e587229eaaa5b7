/*
 * Drives the array argument readers and the cell allocator directly, passing the argument nodes of
 * a parsed call and an evaluator's context, whose shared state holds the cell budget.
 */
#include "functions/array/array_args.h"

#include <gtest/gtest.h>

#include "../calc/eval_fixture.h"

namespace qx {
namespace {

using namespace qx::fixture;

TEST(ArrayArgs, Helpers) {
  Book b;
  b.set("A1", err(ErrorCode::NA)).set("A2", num(1));
  // Index 2 is a blank cell, 6 an omitted argument and 9 lies past the end; number_arg_or falls
  // back to 7 for all three.
  const auto call = lexer::parse_formula("F(A1,A1:A2,B1,\"12\",\"abc\",TRUE,,\"true\")");
  const auto& args = call->get<expr::Call>()->args;
  Evaluator r(b);
  EXPECT_EQ(array::array_arg(args, r.ctx, 0).error(), ErrorCode::NA);
  // Within a range the #N/A stays in its cell, while A1 passed alone fails the whole read.
  const auto range = array::array_arg(args, r.ctx, 1);
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(show(range->cells[0]), "#N/A");
  EXPECT_EQ(array::array_arg(args, r.ctx, 9).error(), ErrorCode::Value);
  EXPECT_EQ(*array::number_arg_or(args, r.ctx, 2, 7), 7);
  EXPECT_EQ(*array::number_arg_or(args, r.ctx, 6, 7), 7);
  EXPECT_EQ(*array::number_arg_or(args, r.ctx, 9, 7), 7);
  EXPECT_EQ(*array::number_arg_or(args, r.ctx, 3, 7), 12);
  EXPECT_EQ(array::number_arg_or(args, r.ctx, 4, 7).error(), ErrorCode::Value);
  EXPECT_TRUE(*array::bool_arg_or(args, r.ctx, 7, false));
  const auto t = array::optional_text_arg(args, r.ctx, 5);
  ASSERT_TRUE(t.ok() && t->has_value());
  EXPECT_TRUE((*t)->is_bool());
  EXPECT_FALSE(array::optional_text_arg(args, r.ctx, 6)->has_value());
}

TEST(ArrayArgs, AllocCells) {
  Book b;
  Evaluator r(b);
  r.ctx.shared->cell_budget = 2000000;
  EXPECT_TRUE(array::alloc_cells(r.ctx, 1024, 1024).ok());
  // Size is checked before budget: 1,049,600 cells also exceed the 951,424 left by the first call,
  // yet no limit hit is noted. The third call's size is allowed, so it fails on the budget.
  EXPECT_EQ(array::alloc_cells(r.ctx, 1024, 1025).error(), ErrorCode::Num);
  EXPECT_FALSE(r.ctx.limited());
  EXPECT_EQ(array::alloc_cells(r.ctx, 1024, 1024).error(), ErrorCode::Num);
  EXPECT_TRUE(r.ctx.limited());
}

}  // namespace
}  // namespace qx

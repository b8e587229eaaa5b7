/*
 * Parses formula texts and compares a printed form of the outcome: the dumped tree on success, the
 * message with its byte offset on failure. One helper yields both forms, so the tables for trees
 * and for errors share a row type. Generated texts then probe the limits on nesting and on tokens,
 * right at the limit and one step past it. The last table checks which parsed trees count as
 * references, the property that the operands of a colon need.
 */
#include "calc/parser/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "calc/lexer.h"
#include "dump.h"

namespace qx {
namespace {

// Returns the error text in place of the tree, so a row that unexpectedly fails to parse shows its
// reason in the mismatch.
std::string parse(std::string_view text) {
  auto r = lexer::parse_formula(text);
  if (!r.ok()) return r.error().to_string();
  return dump::tree(*r);
}

struct Case {
  std::string text;
  std::string expected;
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The rows fix how tightly operators bind: percent before sign, sign before power, and equal
// operators from the left, so 2^3^2 is (2^3)^2. The dump keeps a function's name as typed, while
// sum and SUM share the number after the hash. The number after Array is its column count. Blanks
// matter: A1:B2 is a single Range, but A1 :B2 is an operator over two cells.
TEST(Parser, Trees) {
  const Case cases[] = {
      {"-2^2", "Pow(Neg(2),2)"},
      {"2^-2", "Pow(2,Neg(2))"},
      {"2^3^2", "Pow(Pow(2,3),2)"},
      {"1-2-3", "Sub(Sub(1,2),3)"},
      {"1+2*3", "Add(1,Mul(2,3))"},
      {"1&2=3", "Eq(Concat(1,2),3)"},
      {"1<>2", "Ne(1,2)"},
      {"1<=2>=3", "Ge(Le(1,2),3)"},
      {"-50%", "Neg(Percent(50))"},
      {"50%%", "Percent(Percent(50))"},
      {"50%^2", "Pow(Percent(50),2)"},
      {"--1", "Neg(Neg(1))"},
      {"+1", "Pos(1)"},
      {"((1))", "1"},
      {"(1+2)%", "Percent(Add(1,2))"},
      {"-A1:B2", "Neg(Range(A1:B2))"},
      {"SUM(1,,2)", "Call(SUM#0,1,Empty,2)"},
      {"SUM()", "Call(SUM#0)"},
      {"F(,)", "Call(F#255,Empty,Empty)"},
      {"F(1,)", "Call(F#255,1,Empty)"},
      {"sum(a1)", "Call(sum#0,Ref(A1))"},
      {"_xlfn.XLOOKUP(A1,B:B,C:C)", "Call(_xlfn.XLOOKUP#146,Ref(A1),ColumnRange(B:B),ColumnRange(C:C))"},
      {"NOSUCHFN(1)", "Call(NOSUCHFN#255,1)"},
      {"SUM (A1)", "Call(SUM#0,Ref(A1))"},
      {"TRUE()", "Call(TRUE#139)"},
      {"Sheet1!Rate", "Name([Sheet1]Rate)"},
      {"Rate", "Name(Rate)"},
      {"{1,2;3,4}", "Array2{1,2,3,4}"},
      {"{1;2}", "Array1{1,2}"},
      {"{A1+1,SUM(B1:B2)}", "Array2{Add(Ref(A1),1),Call(SUM#0,Range(B1:B2))}"},
      {"A1 :B2", "RangeOp(Ref(A1),Ref(B2))"},
      {"Sheet1!A1:Sheet2!B2", "RangeOp(Ref([Sheet1]A1),Ref([Sheet2]B2))"},
      {"INDEX(A:A,1):A5", "RangeOp(Call(INDEX#143,ColumnRange(A:A),1),Ref(A5))"},
      {"1:3:A5", "RangeOp(RowRange(1:3),Ref(A5))"},
      {"A1:Total1", "RangeOp(Ref(A1),Name(Total1))"},
      {"#REF!:A1", "RangeOp(Error5,Ref(A1))"},
      {"A1:B2:C3", "RangeOp(Range(A1:B2),Ref(C3))"},
      {"T[x]:A1", "RangeOp(TableRef(T[[x]]),Ref(A1))"},
      {"A1:$My_Range$", "RangeOp(Ref(A1),Name($My_Range$))"},
      // A space between references intersects them, a comma inside parentheses joins them.
      {"A1:C3 B2:D4", "Intersect(Range(A1:C3),Range(B2:D4))"},
      {"A1  B1 C1", "Intersect(Intersect(Ref(A1),Ref(B1)),Ref(C1))"},
      {"A:A 2:2", "Intersect(ColumnRange(A:A),RowRange(2:2))"},
      {"-A1:B2 B2", "Neg(Intersect(Range(A1:B2),Ref(B2)))"},
      {"A1 B1+1", "Add(Intersect(Ref(A1),Ref(B1)),1)"},
      {"A1 -B1 C1", "Sub(Ref(A1),Intersect(Ref(B1),Ref(C1)))"},
      {"x Sheet1!y", "Intersect(Name(x),Name([Sheet1]y))"},
      {"OFFSET(A1,0,0,2) A2 #REF!", "Intersect(Intersect(Call(OFFSET#144,Ref(A1),0,0,2),Ref(A2)),Error5)"},
      {"(A1:B2 B2):C3", "RangeOp(Intersect(Range(A1:B2),Ref(B2)),Ref(C3))"},
      {"SUM((A1,B1:B2),C1)", "Call(SUM#0,Union(Ref(A1),Range(B1:B2)),Ref(C1))"},
      {"((A1,(B1,C1 D1)))", "Union(Ref(A1),Union(Ref(B1),Intersect(Ref(C1),Ref(D1))))"},
      {"A1 (B1,C1)", "Intersect(Ref(A1),Union(Ref(B1),Ref(C1)))"},
      {"\"a\"\"b\"&TRUE", "Concat(Text(a\"b),TRUE)"},
      {"#N/A", "Error1"},
      // A spill reference is ANCHORARRAY over its cell.
      {"SUM(C1#)", "Call(SUM#0,Spill(Ref(C1)))"},
      {"'My Sheet'!$C$1#*2", "Mul(Spill(Ref([My Sheet]$C$1)),2)"},
      {"C1#:D5", "RangeOp(Spill(Ref(C1)),Ref(D5))"},
      {"D5:(C1#)", "RangeOp(Ref(D5),Spill(Ref(C1)))"},
      {"C1#%", "Percent(Spill(Ref(C1)))"},
      {"Table1[@Price]*2", "Mul(TableRef(Table1[[#This Row],[Price]]),2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

// Offsets count bytes from 0, and an error at the end of the text reports its length, as 2 for
// "1+". A ragged row is reported at the token that closes it: in {1,2;3} that is the brace at 6. A
// bad operand of a colon is reported at the token after the right operand: in A1:"x" + 1 the plus
// at 7, not the quote at 3.
TEST(Parser, Errors) {
  const Case cases[] = {
      {"", "formula error at 0: empty formula"},
      {"   ", "formula error at 0: empty formula"},
      {"1+", "formula error at 2: unexpected end of formula"},
      {"1 2", "formula error at 2: unexpected trailing token"},
      {"(1", "formula error at 2: expected ')'"},
      {"(A1,1)", "formula error at 4: a union joins references"},
      {"(1,A1)", "formula error at 2: expected ')'"},
      {")", "formula error at 0: unexpected token RParen"},
      {"=1", "formula error at 0: unexpected token Eq"},
      {"1+*2", "formula error at 2: unexpected token Star"},
      {"SUM(1,", "formula error at 6: unexpected end of formula"},
      {"SUM(1 2)", "formula error at 6: expected ',' or ')'"},
      {"S1:e1[]", "formula error at 5: unexpected character '['"},  // no table is named like a cell
      // Only a single cell spills.
      {"A1:B2#", "formula error at 5: unknown error literal"},
      {"A:A#", "formula error at 3: unknown error literal"},
      {"Total#", "formula error at 5: unknown error literal"},
      {"A1#N/A", "formula error at 3: unexpected trailing token"},
      {"A1##", "formula error at 3: unknown error literal"},
      {"SUM(1", "formula error at 5: expected ',' or ')'"},
      {"LOG10 (100)", "formula error at 6: unexpected trailing token"},
      {"A1 1", "formula error at 3: unexpected trailing token"},
      {"A1 (1)", "formula error at 3: unexpected trailing token"},
      {"{1,2;3}", "formula error at 6: ragged array constant"},
      {"{1,2;3,4,5}", "formula error at 10: ragged array constant"},
      {"{1;2,3}", "formula error at 6: ragged array constant"},
      {"{}", "formula error at 1: unexpected token RBrace"},
      {"{1,}", "formula error at 3: unexpected token RBrace"},
      {"{1;}", "formula error at 3: unexpected token RBrace"},
      {"{1", "formula error at 2: expected ',', ';' or '}'"},
      {"{1)", "formula error at 2: expected ',', ';' or '}'"},
      {"{1|2}", "formula error at 2: unexpected character '|'"},
      {"A1:1", "formula error at 4: ':' joins two references"},
      {"A1:Total", "formula error at 8: ':' joins two references"},
      {"A1:B", "formula error at 4: ':' joins two references"},
      {"1:A1+1", "formula error at 4: ':' joins two references"},
      {"A1:\"x\" + 1", "formula error at 7: ':' joins two references"},
      {"A1:", "formula error at 3: unexpected end of formula"},
      {"Sheet1!A1:Sheet2!B2%", "formula error at 20: ':' joins two references"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
  // Built by hand to check the wording of the message apart from the parser.
  FormulaParseError e{"unexpected end of formula", 12};
  EXPECT_EQ(e.to_string(), "formula error at 12: unexpected end of formula");
}

// The limit is 100 levels, counting the innermost operand: 99 additions over a 1 make a tree of
// height 100, which passes, and one more addition fails.
TEST(Parser, NestingCaps) {
  // Height of a flat operator chain.
  EXPECT_TRUE(lexer::parse_formula("1" + repeat("+1", 99)).ok());
  const std::string chain = "1" + repeat("+1", 100);
  EXPECT_EQ(parse(chain), "formula error at " + std::to_string(chain.size()) + ": formula nesting too deep");
  // The last addition is built only once its right operand, now 1*2, is complete, so the error
  // moves two bytes on, from 201 to 203.
  EXPECT_EQ(parse(chain + "*2"), "formula error at " + std::to_string(chain.size() + 2) + ": formula nesting too deep");
  // Depth of parentheses.
  EXPECT_EQ(parse(repeat("(", 100) + "1" + repeat(")", 100)), "1");
  // Parentheses leave no node in the tree, as the bare 1 above shows, so their depth is limited
  // separately. The 101st opens at offset 100 and the error names the token after it.
  EXPECT_EQ(parse(repeat("(", 101) + "1" + repeat(")", 101)), "formula error at 101: formula nesting too deep");
  // Signs.
  EXPECT_TRUE(lexer::parse_formula(repeat("-", 99) + "1").ok());
  EXPECT_EQ(parse(repeat("-", 100) + "1"), "formula error at 101: formula nesting too deep");
  // The signs alone are too deep, so the error stays at 101, where the plus stands, whatever
  // follows.
  EXPECT_EQ(parse(repeat("-", 100) + "1+2"), "formula error at 101: formula nesting too deep");
  // Percent signs and calls, at the cap and one over.
  EXPECT_TRUE(lexer::parse_formula("1" + repeat("%", 99)).ok());
  // The digit is at 0 and the percent signs at 1 to 100, so the error again falls on the plus at
  // 101.
  EXPECT_EQ(parse("1" + repeat("%", 100) + "+1"), "formula error at 101: formula nesting too deep");
  EXPECT_TRUE(lexer::parse_formula(repeat("F(", 99) + "1" + repeat(")", 99)).ok());
  // Calls are refused only after the last one closes: 200 bytes of openings, the digit and 100
  // closing parentheses put the end at 301.
  EXPECT_EQ(parse(repeat("F(", 100) + "1" + repeat(")", 100)), "formula error at 301: formula nesting too deep");
  // Arrays count as a level.
  EXPECT_TRUE(lexer::parse_formula(repeat("{", 99) + "1" + repeat("}", 99)).ok());
  // The same holds for arrays, with the end at 100 + 1 + 100 = 201.
  EXPECT_EQ(parse(repeat("{", 100) + "1" + repeat("}", 100)), "formula error at 201: formula nesting too deep");
  // A chain of range operators.
  EXPECT_TRUE(lexer::parse_formula("A1" + repeat(" :A1", 99)).ok());
  // The blank before each colon keeps the pair from being read as one range, so every colon adds a
  // level of its own.
  const std::string ranges = "A1" + repeat(" :A1", 100);
  EXPECT_EQ(parse(ranges), "formula error at " + std::to_string(ranges.size()) + ": formula nesting too deep");
}

TEST(Parser, ArrayItemCap) {
  // The token cap comes first: 8192 items need 16383 tokens.
  std::string text = "{" + repeat("1,", 5000) + "1}";
  // Every token here is one byte long, so offset 10000 is the 10001st token, the first one
  // refused.
  EXPECT_EQ(parse(text), "formula error at 10000: formula token count exceeded cap");
  text = "{" + repeat("1,", 4998) + "1}";  // 10000 tokens
  auto r = lexer::parse_formula(text);
  ASSERT_TRUE(r.ok());
  // 4998 pairs and the closing 1 make 4999 items; with no semicolon they form a single row, so the
  // column count is the same.
  EXPECT_EQ(r->get<expr::Array>()->items.size(), 4999u);
  EXPECT_EQ(r->get<expr::Array>()->cols, 4999u);
}

// Calls count as references because a function may return one. Among the names, those with a digit
// or an underscore count and those of letters alone do not, which is why A1:Total1 parses above
// and A1:Total fails.
TEST(Parser, IsReference) {
  const std::pair<const char*, bool> cases[] = {
      {"A1", true}, {"A1:B2", true}, {"A:A", true}, {"1:1", true}, {"T[x]", true}, {"#REF!", true},
      {"SUM(1)", true}, {"Total1", true}, {"My_Range", true}, {"B", false}, {"$B$", false},
      {"1", false}, {"\"A1\"", false}, {"TRUE", false}, {"-A1", false}, {"A1%", false},
      {"{1}", false}, {"Sheet1!Rate", false}, {"Sheet1!Rate1", true}, {"Sheet1!7", false},
  };
  for (const auto& [text, want] : cases) {
    auto r = lexer::parse_formula(text);
    // Every row must parse, also those that are no reference; the tree is read only after this
    // check.
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(parser::is_reference(*r), want) << text;
  }
}

}  // namespace
}  // namespace qx

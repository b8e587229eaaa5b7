/*
 * Turns parsed formulas back into text and checks that the text is in one canonical form, with
 * operators, references, table columns and sheet names spelled one way. Most checks parse a text,
 * print its tree and compare; others print trees built by hand, which the parser would not
 * produce. Number printing and reading are compared with lines from a Python script, run as a
 * child process, where doubles travel as hexadecimal bits so that no rounding creeps in.
 */
#include "calc/parser/printer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "calc/lexer.h"
#include "dump.h"

namespace qx {
namespace {

// Like the helper of the parser tests, returns the error text when the input does not parse.
std::string reprint(std::string_view text) {
  auto r = lexer::parse_formula(text);
  if (!r.ok()) return r.error().to_string();
  return parser::print_formula(*r);
}

// Blanks and needless parentheses go, and those that hold the grouping stay: (1-2)-3 loses them
// because minus groups from the left, while 1-(2-3) keeps them. Corners are put in order and a
// dollar sign moves with its row, so 3:$1 becomes $1:3. A1:A1 shrinks to A1, but A1:$A$1 stays, as
// its corners differ in their dollars. Numbers print without an exponent, and 1e-400, too small
// for a double, reads as 0.
TEST(Printer, CanonicalText) {
  const std::pair<std::string, std::string> cases[] = {
      {"1+2*3", "1+2*3"},
      {"(1+2)*3", "(1+2)*3"},
      {"LAMBDA(x, x + 1)(5)", "LAMBDA(x,x+1)(5)"},
      {"_xlfn.LAMBDA(_xlpm.x,LAMBDA(y,x*y))(2)(3)", "_xlfn.LAMBDA(_xlpm.x,LAMBDA(y,x*y))(2)(3)"},
      {"((1))", "1"},
      {"-(2^2)", "-(2^2)"},
      {"-2^2", "-2^2"},
      {"1--2", "1--2"},
      {"1&(2=3)", "1&(2=3)"},
      {"(1&2)=3", "1&2=3"},
      {"(1-2)-3", "1-2-3"},
      {"A1:(h1())", "A1:(h1())"},  // a call named like a cell keeps the range from reading it as one
      {"A1:(LOG10(100))", "A1:(LOG10(100))"},
      {"A1:(INDEX(B1:B3,2))", "A1:INDEX(B1:B3,2)"},
      {"sum(c1#)", "sum(C1#)"},
      {"'My Sheet'!$C$1#+Sheet1!c1#", "'My Sheet'!$C$1#+Sheet1!C1#"},
      {"A1:(C1#)", "A1:(C1#)"},  // a spill on the right of a colon is no range's corner
      {"p5C: [x]", "p5C:([[x]])"},
      // The reference operators, spaces kept only where they are the intersection.
      {"A1:C3  B2:D4", "A1:C3 B2:D4"},
      {"SUM( ( A1 , B1:B2 ) , C1 )", "SUM((A1,B1:B2),C1)"},
      {"(A1 B1)%", "(A1 B1)%"},
      {"(-A1 B1)%", "(-A1 B1)%"},
      {"A1 (B1 C1)", "A1 (B1 C1)"},
      {"(A1 B1) C1", "A1 B1 C1"},
      {"(A1 B1):C3", "(A1 B1):C3"},
      {"(x) (A1,B1)", "(x) (A1,B1)"},
      {"x (A1,B1)", "x(A1,B1)"},  // a call of x
      {"A1:(C1#:D2)", "A1:(C1#:D2)"},
      {"-C1#%", "-C1#%"},
      {"ANCHORARRAY(C1)", "ANCHORARRAY(C1)"},
      {"1-(2-3)", "1-(2-3)"},
      {"2^(3^2)", "2^(3^2)"},
      {"(2^3)^2", "2^3^2"},
      {"2^-2", "2^-2"},
      {"(1+2)%", "(1+2)%"},
      {"-(1%)", "-1%"},
      {"+ 1", "+1"},
      {"1.50", "1.5"},
      {".5", "0.5"},
      {"1e3", "1000"},
      {"1E+21", "1000000000000000000000"},
      {"0.0000001", "0.0000001"},
      {"1e-400", "0"},
      {"true", "TRUE"},
      {"a:c", "A:C"},
      {"$1:3", "$1:3"},
      {"3:$1", "$1:3"},
      {"B2:A1", "A1:B2"},
      {"A1:A1", "A1"},
      {"A1:$A$1", "A1:$A$1"},
      {"\"a\"\"b\"", "\"a\"\"b\""},
      {"sum(a1)", "sum(A1)"},
      {"_xlfn.XLOOKUP(A1,B:B,C:C)", "_xlfn.XLOOKUP(A1,B:B,C:C)"},
      {"{1,2;3,4}", "{1,2;3,4}"},
      {"{1+1,A1}", "{1+1,A1}"},
      {"{ 1 ; 2 }", "{1;2}"},
      {"Table1[Col]", "Table1[[Col]]"},
      {"Table1[#all]", "Table1[[#All]]"},
      {"Table1[@Price]", "Table1[[#This Row],[Price]]"},
      {"Table1[]", "Table1[]"},
      {"Table1[[A],[#Data],[B]]", "Table1[[#Data],[A]:[B]]"},
      {"Table1[a']b]", "Table1[[a']b]]"},
      {"T[[x'#y],[z''@]]", "T[[x'#y]:[z'''@]]"},
      {"'Sheet1'!A1", "Sheet1!A1"},
      {"'My Sheet'!A:A", "'My Sheet'!A:A"},
      {"'It''s'!Rate", "'It''s'!Rate"},
      {"Sheet1!A1:Sheet2!B2", "Sheet1!A1:Sheet2!B2"},
      // Three-dimensional prefixes, and a name before a prefixed reference kept apart from one.
      {"SUM(Sheet1:Sheet3!A1)", "SUM(Sheet1:Sheet3!A1)"},
      {"'Sheet1:My Sheet'!A1", "'Sheet1:My Sheet'!A1"},
      {"Total1 :Sheet1!A1", "Total1:'Sheet1'!A1"},
      {"Total\\ :Sheet1!A1", "Total\\:'Sheet1'!A1"},
      {"fnCLOOKP.X:(At!I2INDEX.X:(A2C))", "fnCLOOKP.X:'At'!I2INDEX.X:A2C"},
      {"A1 :B2", "A1:B2"},
      {"A1 : (B2 :C3)", "A1:B2:C3"},
      {"(-5)%", "-5%"},
      {"#REF! : A1", "#REF!:A1"},
      {"INDEX( A:A , 1 ) : A5", "INDEX(A:A,1):A5"},
      // An omitted argument prints as nothing and reads back as omitted.
      {"SUM(1,,2)", "SUM(1,,2)"},
      {"VLOOKUP(a,T,2,)", "VLOOKUP(a,T,2,)"},
      {"F(,)", "F(,)"},
      {"F()", "F()"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(reprint(text), want) << text;
}

// Without the trailing comma the call would come back with three arguments. Comparing the trees
// catches that, and the dump shows the fourth as Empty.
TEST(Printer, OmittedArgumentSurvivesReprinting) {
  auto first = lexer::parse_formula("VLOOKUP(A1,T,2,)");
  ASSERT_TRUE(first.ok());
  auto second = lexer::parse_formula(parser::print_formula(*first));
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(*first == *second);
  EXPECT_EQ(dump::tree(*second), "Call(VLOOKUP#141,Ref(A1),Name(T),2,Empty)");
}

TEST(Printer, ValuesOutsideArgumentsAndConstructedTrees) {
  // Literal values other than the omitted argument print as their literals.
  EXPECT_EQ(parser::print_formula(Expr(expr::Value{})), "\"\"");
  EXPECT_EQ(parser::print_formula(Expr(expr::Value{CellValue::number(2.5)})), "2.5");
  EXPECT_EQ(parser::print_formula(Expr(expr::Value{CellValue::text("q\"")})), "\"q\"\"\"");
  EXPECT_EQ(parser::print_formula(Expr(expr::Value{CellValue::boolean(true)})), "TRUE");
  EXPECT_EQ(parser::print_formula(Expr(expr::Value{CellValue::error(ErrorCode::Calc)})), "#CALC!");
  // Five items in rows of two leave a short last row, which the parser would refuse as ragged, so
  // such a tree has to be built by hand.
  expr::Array a;
  for (int i = 0; i < 5; ++i) a.items.push_back(expr::Number{double(i)});
  a.cols = 2;
  EXPECT_EQ(parser::print_formula(Expr(a)), "{0,1;2,3;4}");
  // With no column count each item gets a row of its own. The array was copied into the Expr
  // above, so it can be changed and printed again.
  a.cols = 0;
  EXPECT_EQ(parser::print_formula(Expr(a)), "{0;1;2;3;4}");
  EXPECT_EQ(parser::print_formula(Expr(expr::Array{})), "{}");
  // Negative zero loses its sign in print.
  EXPECT_EQ(parser::print_formula(Expr(expr::Number{-0.0})), "0");
  EXPECT_EQ(parser::print_formula(Expr(expr::Number{-1e-5})), "-0.00001");
  // A binary node wraps itself when the caller's precedence is above its own.
  Expr sum(expr::Binary{BinaryOp::Add, Box<Expr>(Expr(expr::Number{1})), Box<Expr>(Expr(expr::Number{2}))});
  EXPECT_EQ(parser::print_formula(sum, 3), "1+2");
  // The addition ranks at 3: a caller at 3 adds no parentheses, a caller at 4 does.
  EXPECT_EQ(parser::print_formula(sum, 4), "(1+2)");
  // The caller passes 0, so these parentheses come from the percent sign, which binds tighter than
  // the addition inside it.
  EXPECT_EQ(parser::print_formula(Expr(expr::Percent{Box<Expr>(sum)}), 0), "(1+2)%");
}

TEST(Printer, SheetPrefix) {
  // Quotes appear where a bare name could be taken for something else, such as a cell (a1,
  // XFD1048576) or a row and column form (R1C1, rc), or where it holds a blank, a dot or starts
  // with a digit. An apostrophe inside is doubled. The literals with bytes in hexadecimal are
  // split before the e, since e is a hexadecimal digit and would join the escape.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, ""},        {"Sheet1", "Sheet1!"},  {"Data_2024", "Data_2024!"}, {"TRUE", "TRUE!"},
      {"a1", "'a1'!"},             {"_x", "_x!"},          {"A1", "'A1'!"},             {"XFD1048576", "'XFD1048576'!"},
      {"R1C1", "'R1C1'!"},       {"rc", "'rc'!"},        {"R2Cx", "'R2Cx'!"},         {"C", "'C'!"},
      {"r", "'r'!"},             {"RC1", "'RC1'!"},      {"R1", "'R1'!"},             {"Rx", "Rx!"},
      {"2019", "'2019'!"},       {"1a", "'1a'!"},        {"My Sheet", "'My Sheet'!"}, {"It's", "'It''s'!"},
      {"Gr\xC3\xB6\xC3\x9F" "e", "'Gr\xC3\xB6\xC3\x9F" "e'!"}, {"", "''!"},     {"a.b", "'a.b'!"},
  };
  for (const auto& [sheet, want] : cases) EXPECT_EQ(parser::sheet_prefix(sheet), want) << sheet.value_or("(none)");
  // Whatever is printed reads back as the same sheet.
  for (const auto& [sheet, want] : cases) {
    // Without a sheet there is no prefix to read back.
    if (!sheet) continue;
    auto r = lexer::parse_formula(want + "B2");
    ASSERT_TRUE(r.ok()) << want;
    ASSERT_EQ(r->kind(), ExprKind::Ref);
    EXPECT_EQ(r->get<expr::Ref>()->sheet, sheet);
  }
}

TEST(Printer, EscapeTableColumn) {
  // Each of # ' @ [ ] gets an apostrophe in front, and so does an apostrophe itself: b'c becomes
  // b''c.
  EXPECT_EQ(parser::escape_table_column("a#b'c@d[e]f"), "a'#b''c'@d'[e']f");
  EXPECT_EQ(parser::escape_table_column("plain"), "plain");
}

// Runs the number case generator and returns its lines.
std::vector<std::string> python_cases(const std::string& args) {
  // The shell splits args at blanks, so the script receives its mode and numbers as separate
  // arguments.
  const std::string cmd = std::string(QX_SOURCE_DIR) + "/.venv/bin/python " + QX_SOURCE_DIR +
                          "/tests/calc/number_cases.py " + args;
  // The deleter closes the pipe on every return and is skipped when popen gave null. The exit
  // status is not looked at, so a script that could not run shows up only as too few lines, which
  // the callers check first.
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::vector<std::string> lines;
  if (!p) return lines;
  std::string line;
  char buf[4096];
  // A line longer than the buffer arrives in pieces and is gathered until its newline; a last line
  // with no newline is not returned.
  while (fgets(buf, sizeof buf, p.get())) {
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  return lines;
}

// Rebuilds a double from its bit pattern: 3ff0000000000000 gives 1.0. Copying the bytes avoids
// reading an integer through a pointer to double, which the language does not allow.
double from_hex_bits(const std::string& hex) {
  const uint64_t b = std::stoull(hex, nullptr, 16);
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

TEST(Printer, NumbersMatchPythonDecimal) {
  const auto lines = python_cases("print 100000 20261215");
  ASSERT_EQ(lines.size(), 100000u) << "needs " QX_SOURCE_DIR "/.venv (scripts/setup)";
  int failures = 0;
  for (const std::string& line : lines) {
    // A line holds the bits, a blank and the expected text.
    const size_t sp = line.find(' ');
    const double x = from_hex_bits(line.substr(0, sp));
    const std::string want = line.substr(sp + 1);
    std::string got;
    parser::append_number(got, x);
    // Only the first ten mismatches are reported, but all are counted for the final check.
    if (got != want && ++failures <= 10) ADD_FAILURE() << line.substr(0, sp) << ": " << got << " != " << want;
    // Non-negative values read back to the same double through the lexer.
    if (x > 0 && failures == 0) {
      auto t = lexer::tokenize(got);
      ASSERT_TRUE(t.ok()) << got;
      // One token means that the whole text was read as a number; a negative value would begin
      // with a separate minus, so those are left out.
      ASSERT_EQ(t->tokens.size(), 1u);
      EXPECT_EQ(t->tokens[0].number, x) << got;
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(Printer, NumberLiteralsMatchPythonFloat) {
  const auto lines = python_cases("read 20000 7");
  // The script returns more lines than the 20000 asked for, hence a lower bound here and not an
  // exact count.
  ASSERT_GT(lines.size(), 20000u) << "needs " QX_SOURCE_DIR "/.venv (scripts/setup)";
  int failures = 0;
  for (const std::string& line : lines) {
    const size_t sp = line.find(' ');
    const std::string text = line.substr(0, sp);
    const std::string want = line.substr(sp + 1);
    auto t = lexer::tokenize(text);
    std::string got;
    if (!t.ok()) {
      // A literal too large for a double is an error to the lexer but inf to Python, so this one
      // error, at offset 0, is translated. Any other message stays and shows up in the mismatch.
      got = t.error().message == "number is outside the finite range" && t.error().offset == 0 ? "inf"
                                                                                              : t.error().message;
    } else if (t->tokens.size() != 1 || t->tokens[0].kind != TokenKind::Num) {
      got = dump::tokens(*t);
    } else {
      char buf[20];
      uint64_t b;
      std::memcpy(&b, &t->tokens[0].number, sizeof b);
      // Sixteen digits with leading zeros match the script's form, and with the final zero byte
      // take 17 of the 20 bytes. The cast fits the argument to the format whatever type uint64_t
      // is.
      std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(b));
      got = buf;
    }
    if (got != want && ++failures <= 10) ADD_FAILURE() << text << ": " << got << " != " << want;
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace qx

/*
 * Feeds formula text to the tokenizer and checks the tokens, their byte offsets, the error
 * messages and the caps on length and token count. The table tests for tokens and errors go
 * through lex, which turns success or failure into one string, so a row is just an input and the
 * string it must give. Tests that need single token fields, such as offsets, unescaped text or
 * equality, call the tokenizer directly and assert success before looking at tokens. The last test
 * covers a separate function that adjusts the letter case of a typed formula.
 */
#include "calc/lexer.h"

#include <gtest/gtest.h>

#include <string>

#include "dump.h"

namespace qx {
namespace {

// A failed run gives the offset and message instead of tokens, so one table can mix inputs that
// must fail with near misses that must pass, as the Errors table does with [Col] and sixteen
// [#All] items.
std::string lex(std::string_view text) {
  auto r = lexer::tokenize(text);
  if (!r.ok()) return "error at " + std::to_string(r.error().offset) + ": " + r.error().message;
  return dump::tokens(*r);
}

struct Case {
  std::string text;
  std::string expected;
};

// What a word becomes depends on its neighbours and on the sheet limits. LOG10( starts with a
// function name, but in LOG10 ( the space makes the word a reference to cell LOG10. XFD1048576 is
// the last cell, so XFE1 and A1048577 fall back to plain identifiers, and 1:1048577 splits into
// three tokens instead of forming a row range.
TEST(Lexer, Tokens) {
  // Reversed column and row ranges are put in order and the $ travels with its own end: $C:A
  // becomes A:$C and 3:$1 becomes $1:3. In table references a lone column name is trimmed, so [ A
  // ] gives A, while a name in its own inner brackets keeps its spaces. An apostrophe there
  // escapes the next character, so a']b reads as a]b.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"a1", "Ref(A1)"},
      {"A1", "Ref(A1)"},
      {"$a$1", "Ref($A$1)"},
      {"b3:a1", "Range(A1:B3)"},
      {"xfd1048576", "Ref(XFD1048576)"},
      {"xfe1", "Ident(xfe1)"},
      {"sheet1!c2", "Ref([sheet1]C2)"},
      {"First:Last!a1", "Ref([First:Last]A1)"},
      {"$B$2", "Ref($B$2)"},
      {"XFD1048576", "Ref(XFD1048576)"},
      {"XFE1", "Ident(XFE1)"},
      {"A1048577", "Ident(A1048577)"},
      {"a:c", "ColumnRange(A:C)"},
      {"A : C", "ColumnRange(A:C)"},
      {"C:A", "ColumnRange(A:C)"},
      {"$C:A", "ColumnRange(A:$C)"},
      {"XFD:XFE", "Ident(XFD) Colon Ident(XFE)"},
      {"SUM(", "Ident(SUM) LParen"},
      {"SUM (", "Ident(SUM) LParen"},
      {"LOG10 (", "Ref(LOG10) LParen"},
      {"LOG10(", "Ident(LOG10) LParen"},
      {"true TRUE True", "Bool(TRUE) Bool(TRUE) Bool(TRUE)"},
      {"false", "Bool(FALSE)"},
      {"TRUE(", "Ident(TRUE) LParen"},
      {"Sheet1!TRUE", "Name([Sheet1]TRUE)"},
      {"1:3", "RowRange(1:3)"},
      {"1 : 3", "RowRange(1:3)"},
      {"3:$1", "RowRange($1:3)"},
      {"$1:3", "RowRange($1:3)"},
      {"01:3", "RowRange(1:3)"},
      {"0:3", "Ident(0) Colon Num(3)"},
      {"1:A", "Num(1) Colon Ident(A)"},
      {"1:1048577", "Ident(1) Colon Num(1048577)"},
      {"B2:A1", "Range(A1:B2)"},
      {"$B2:A$1", "Range($A1:B$2)"},
      {"A1:B", "Ref(A1) Colon Ident(B)"},
      {"A1 : B2", "Ref(A1) Colon Ref(B2)"},
      {"A1 :B2", "Ref(A1) Colon Ref(B2)"},
      {"Sheet1!A1:B2", "Range([Sheet1]A1:B2)"},
      // A sheet of another workbook: a sheet this workbook does not have.
      {"[1]Sheet1!A1", "Ref([[1]Sheet1]A1)"}, {"[2]Data!A1:B2", "Range([[2]Data]A1:B2)"},
      {"Sheet1!A1:Sheet1!B2", "Ref([Sheet1]A1) Colon Ref([Sheet1]B2)"},
      {"Sheet1!A:A", "ColumnRange([Sheet1]A:A)"},
      {"Sheet1!1:2", "RowRange([Sheet1]1:2)"},
      {"'It''s'!A1", "Ref([It's]A1)"},
      {"''!A1", "Ref([]A1)"},
      {"'a:b'!Rate", "Name([a:b]Rate)"},
      {"Sheet1!Rate", "Name([Sheet1]Rate)"},
      {"Rate", "Ident(Rate)"},
      {"\"a\"\"b\"", "Str(a\"b)"},
      {"\"\"", "Str()"},
      {"\"line\nbreak\"", "Str(line\nbreak)"},
      {"#DIV/0! #SPILL! #N/A #CALC!", "ErrLit(0) ErrLit(7) ErrLit(1) ErrLit(8)"},
      {"#N/Ax", "ErrLit(1) Ident(x)"},
      {"1e5", "Num(100000)"},
      {"1E+3", "Num(1000)"},
      {"2.5e-1", "Num(0.25)"},
      {".5", "Num(0.5)"},
      {"1.", "Num(1)"},
      {"1.2.3", "Num(1.2) Num(0.3)"},
      {"1e-400", "Num(0)"},
      {"-1", "Minus Num(1)"},
      {"+-*/^&%=<><<=>>=(),:;{}",
       "Plus Minus Star Slash Caret Amp Percent Eq Ne Lt Le Gt Ge LParen RParen Comma Colon Semicolon LBrace RBrace"},
      {"Table1[]", "TableRef(Table1)"},
      {"Table1[ ]", "TableRef(Table1)"},
      {"Table1[Col]", "TableRef(Table1;first=Col)"},
      {"Table1[ A ]", "TableRef(Table1;first=A)"},
      {"Table1[[ A ],[#Data]]", "TableRef(Table1;Data;first= A )"},
      {"Table1[\xE3\x80\x80" "A b\xC2\xA0]", "TableRef(Table1;first=A b)"},  // Unicode white space is trimmed
      {"Table1[@Price]", "TableRef(Table1;ThisRow;first=Price)"},
      {"Table1[@]", "TableRef(Table1;ThisRow)"},
      {"Table1[@ [x]]", "TableRef(Table1;ThisRow;first=x)"},
      {"Table1[@[Unit Price]:[x]]", "TableRef(Table1;ThisRow;first=Unit Price;last=x)"},
      {"[@[Unit Price]]", "TableRef(;ThisRow;first=Unit Price)"},
      {"Table1[[#headers],[A]:[B]]", "TableRef(Table1;Headers;first=A;last=B)"},
      {"Table1[[A],[B]]", "TableRef(Table1;first=A;last=B)"},
      {"Table1[[A],,::[B]]", "TableRef(Table1;first=A;last=B)"},
      {"Table1[[#All],[#Data],[#Totals],[#This Row],[#all]]", "TableRef(Table1;All;Data;Totals;ThisRow;All)"},
      {"Table1[[@#Headers]]", "TableRef(Table1;ThisRow;Headers)"},
      {"Table1[a']b]", "TableRef(Table1;first=a]b)"},
      {"Table1[[a''b]]", "TableRef(Table1;first=a'b)"},
      {"Table1['#x]", "TableRef(Table1;first=#x)"}, {"T[[#Data],['#All]]", "TableRef(T;Data;first=#All)"},
      {"SUM([Col])", "Ident(SUM) LParen TableRef(;first=Col) RParen"},
      {"Sheet1!#REF!+[0]!Rate", "ErrLit(5) Plus Ident(Rate)"},
      {"Table1[[]]", "TableRef(Table1)"},
      {"T[x]+1", "TableRef(T;first=x) Plus Num(1)"},
      {"T[[#This Row],Jan]", "TableRef(T;ThisRow;first=Jan)"},
      {"T[[#Data], Jan 2 :[Feb]]", "TableRef(T;Data;first=Jan 2;last=Feb)"},
      {"T[[Jan]:Feb]*2", "TableRef(T;first=Jan;last=Feb) Star Num(2)"},
      {"Größe", "Ident(Größe)"},
      {"_x.y\\z", "Ident(_x.y\\z)"},
      {"\\x", "Ident(\\x)"},
      {"A\xC2\xB2", "Ident(A\xC2\xB2)"},  // a superscript two is a numeric word character
      {"\tA1\r\n+\nB1", "Ref(A1) Plus Ref(B1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(lex(c.text), c.expected) << c.text;
}

TEST(Lexer, Errors) {
  // A fault inside a table reference is reported where the reference begins, so x+T[[A]x] gives 2,
  // but a missing ! after a quoted sheet name is reported where it was due. Too large a number is
  // an error, whereas the Tokens table accepts 1e-400 as 0. Sixteen bracketed items are the most a
  // table reference may hold; an @ inside an item adds a ThisRow selector without using up another
  // place. Error literals must be in upper case, unlike band names such as #headers.
  const Case cases[] = {
      {"1e", "error at 0: malformed number exponent"},
      {"x+1e+", "error at 2: malformed number exponent"},
      {".", "error at 0: malformed number \".\""},
      {"1+.e5", "error at 2: malformed number \".e5\""},
      {".e", "error at 0: malformed number exponent"},
      {"1e309", "error at 0: number is outside the finite range"},
      {"2+179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497792",
       "error at 2: number is outside the finite range"},
      {"\"abc", "error at 0: unterminated string"},
      {"1&\"a\"\"", "error at 2: unterminated string"},
      {"#div/0!", "error at 0: unknown error literal"},
      {"1+#x", "error at 2: unknown error literal"},
      {"'Sheet1", "error at 0: unterminated sheet name"},
      {"'Sheet1'A1", "error at 8: expected '!' after quoted sheet name"},
      {"'Sheet1'", "error at 8: expected '!' after quoted sheet name"},
      {"'Sheet1' !A1", "error at 8: expected '!' after quoted sheet name"},
      {"1+'S'!", "error at 2: expected reference or defined name"},
      {"Sheet1! A1", "error at 0: expected reference or defined name"},
      {"Sheet1!Table1[A]", "error at 13: unexpected character '['"},
      {"2019!A1", "error at 4: unexpected character '!'"},
      {"1|2", "error at 1: unexpected character '|'"},
      {"[0]!\xDB\xB0n", "error at 0: unexpected character '['"},  // a name cannot start with a digit
      {"[Col]", "TableRef(;first=Col)"}, {"A1[Col]", "error at 2: unexpected character '['"},
      {"\xC2\xA0" "1", "error at 0: unexpected character '\\u{a0}'"},
      {"1+\x01", "error at 2: unexpected character '\\u{1}'"},
      {"\xE2\x82\xAC", "error at 0: unexpected character '\xE2\x82\xAC'"},
      {"T[[A]", "error at 0: malformed table reference"},
      {"x+T[[A]x]", "error at 2: malformed table reference"},
      {"T[[#This Row],Jan", "error at 0: malformed table reference"},
      {"T[[#This Row],#Data]", "error at 0: malformed table reference"},
      {"T[[#This Row],J'an]", "error at 0: malformed table reference"},
      {"T[[A],B[C]]", "error at 0: malformed table reference"},
      {"T[A", "error at 0: unterminated table reference"},
      {"T[[A", "error at 0: unterminated table reference"},
      {"T[A'", "error at 0: unterminated table reference"},
      {"T[[#Foo]]", "error at 0: unknown table band selector"},
      {"T[#This  Row]", "error at 0: unknown table band selector"},
      {"T[[a],[b],[c]]", "error at 0: too many table columns"},
      {"T[[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All]]",
       "TableRef(T;All;All;All;All;All;All;All;All;All;All;All;All;All;All;All;All)"},
      {"T[[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All],[#All]]",
       "error at 0: table reference item count exceeded cap"},
      {"T[[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@a]]",
       "TableRef(T;ThisRow;Data;ThisRow;Data;ThisRow;Data;ThisRow;Data;ThisRow;Data;ThisRow;Data;ThisRow;Data;ThisRow;Data;"
       "ThisRow;Data;ThisRow;Data;ThisRow;Data;ThisRow;Data;ThisRow;Data;ThisRow;Data;ThisRow;Data;ThisRow;first=a)"},
      {"T[@[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data],[@#Data]]", "error at 0: table reference item count exceeded cap"},
      // The first fault wins, even after a later syntax error.
      {"1+)\"x", "error at 3: unterminated string"},
  };
  for (const auto& c : cases) EXPECT_EQ(lex(c.text), c.expected) << c.text;
}

TEST(Lexer, LengthCap) {
  // The text is exactly kMaxFormulaBytes long and passes; one more space fails even though it adds
  // no token.
  const std::string at_cap = "1" + std::string(kMaxFormulaBytes - 1, ' ');
  EXPECT_EQ(lex(at_cap), "Num(1)");
  EXPECT_EQ(lex(at_cap + " "), "error at 32768: formula length exceeded cap");
  // This odd number of quotes would otherwise be an unterminated string at 0, so the result shows
  // that the length is checked before any token is read.
  EXPECT_EQ(lex(std::string(kMaxFormulaBytes + 1, '"')), "error at 32768: formula length exceeded cap");
  // One string literal filling the whole text.
  const std::string big = "\"" + std::string(kMaxFormulaBytes - 2, 'x') + "\"";
  auto r = lexer::tokenize(big);
  ASSERT_TRUE(r.ok());
  // The two bytes left out are the quotes around the literal, which are not part of the token
  // text.
  EXPECT_EQ(r->tokens[0].text.size(), kMaxFormulaBytes - 2);
}

TEST(Lexer, TokenCap) {
  std::string text;
  for (size_t i = 0; i < kMaxFormulaTokens; ++i) text += ',';
  auto r = lexer::tokenize(text);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->tokens.size(), kMaxFormulaTokens);
  EXPECT_EQ(r->tokens.back().offset, kMaxFormulaTokens - 1);
  // The space takes offset 10000, so the extra comma is reported at 10001.
  EXPECT_EQ(lex(text + " ,"), "error at 10001: formula token count exceeded cap");
  // The 10001st token is read first: its own fault comes before the cap.
  EXPECT_EQ(lex(text + "\"x"), "error at 10000: unterminated string");
}

TEST(Lexer, OffsetsAndEscapedTexts) {
  // Offsets refer to the source text: the quoted sheet name starts at 2, + is at 12, the string
  // starts at 14, * is at 20 and T at 21. The text fields hold the unescaped form, where a doubled
  // quote becomes one and c'# becomes c#, so a token's length in the source cannot be taken from
  // its text.
  auto r = lexer::tokenize("  'a''b'!A1 + \"x\"\"y\"*T[[c'#]]");
  ASSERT_TRUE(r.ok());
  const auto& t = r->tokens;
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].offset, 2u);
  EXPECT_EQ(t[0].sheet, "a'b");
  EXPECT_EQ(t[1].offset, 12u);
  EXPECT_EQ(t[2].offset, 14u);
  EXPECT_EQ(t[2].text, "x\"y");
  EXPECT_EQ(t[3].offset, 20u);
  EXPECT_EQ(t[4].offset, 21u);
  EXPECT_EQ(t[4].table.first_column, "c#");
}

TEST(Lexer, TokenEquality) {
  // The first and last A1 stand at offsets 0 and 13 and still compare equal, because equality
  // ignores the offset; the sheet prefix does count.
  auto a = lexer::tokenize("A1 Sheet1!A1 A1");
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(a->tokens[0] == a->tokens[1]);
  EXPECT_TRUE(a->tokens[0] == a->tokens[2]);
  Token rp;
  rp.kind = TokenKind::RParen;
  Token rp2 = rp;
  rp2.offset = 7;
  EXPECT_TRUE(rp == rp2);
}


TEST(Lexer, TypedFormulaCase) {
  // Cell references, column ranges, known functions and FALSE go to upper case, while sheet names,
  // defined names, string contents and unknown functions such as nosuch stay as typed. Spacing is
  // kept, and so is the _xlfn. prefix, though the function after it is raised. Text that does not
  // tokenize comes back unchanged as a whole, which is why sum stays in lower case before the
  // unterminated string.
  const Case cases[] = {
      {"sum(a1:b2)+$c$3", "SUM(A1:B2)+$C$3"},
      {"  vlookup( x1 , 'my sheet'!a:b ,2,false)", "  VLOOKUP( X1 , 'my sheet'!A:B ,2,FALSE)"},
      {"sheet1!a1&\"a1 sum(\"&mysheet!total", "sheet1!A1&\"a1 sum(\"&mysheet!total"},
      {"first:last!b2+_xlfn.xlookup(1,a:a,b:b)", "first:last!B2+_xlfn.XLOOKUP(1,A:A,B:B)"},
      {"nosuch(a1)+rate*1:2", "nosuch(A1)+rate*1:2"},
      {"'it''s!'!d4", "'it''s!'!D4"},
      {"sum(c1#)+'my s'!$d$4#", "SUM(C1#)+'my s'!$D$4#"},
      {"sum(\"unterminated", "sum(\"unterminated"},
  };
  for (const Case& c : cases) EXPECT_EQ(lexer::typed_formula_case(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace qx

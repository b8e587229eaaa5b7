/*
 * Evaluates formula strings against small workbooks built in memory and compares the printed
 * results of the text functions. The tests fill a Book and pass it, with pairs of formula and
 * expected output, to expect_scalars or expect_values; several functions answer differently under
 * the two, so a case belongs to its table. Expected text keeps its quotes, which separates the
 * text "4" from the number 4, and error codes stand bare. Where a test must read or set budgets,
 * limit state or the date system, it builds an Evaluator and works through its ctx before asking
 * for a result.
 */
#include <gtest/gtest.h>

#include <string>

#include "../calc/eval_fixture.h"

namespace qx {
namespace {

using namespace qx::fixture;

// Gives the printed form of a text result. Quotes inside s are not escaped, so it suits plain text
// such as the run of 32000 letters below.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

TEST(TextArguments, CharactersCapsAndDisplayForms) {
  Book b;
  // 32767 characters is the longest text accepted. A2 is one longer and fails as an argument, even
  // in LEFT(A2,1), whose own result would be a single character.
  b.set("A1", txt(std::string(32767, 'a'))).set("A2", txt(std::string(32768, 'a')));
  // Lengths count characters, not bytes: the four-byte emoji has length 1. Numbers are measured as
  // displayed, so 1/3 gives "0." and 15 digits, 17 in all. Counts are cut toward zero before the
  // range check: 2.9 becomes 2, and -0.5 becomes 0 and is allowed. When two arguments are errors,
  // the first one is the result.
  expect_scalars(b, {
      {"LEN(\"\xF0\x9F\x98\x80\")", "1"}, {"LEN(\"\xC3\xA9\")", "1"}, {"LEN(12.5)", "4"}, {"LEN(TRUE)", "4"},
      {"LEN(B1)", "0"}, {"LEN(A1)", "32767"}, {"LEN(A2)", "#VALUE!"}, {"LEFT(A2,1)", "#VALUE!"},
      {"LEFT(\"abc\",2.9)", "\"ab\""}, {"LEFT(\"abc\",-0.5)", "\"\""}, {"MID(\"abc\",2,1E300)", "\"bc\""},
      {"LEN(1/0)", "#DIV/0!"}, {"LEFT(#N/A,1/0)", "#N/A"}, {"LEN()", "#VALUE!"},
      {"LEN(\"a\",\"b\")", "#VALUE!"},
      {"LEN(1/3)", "17"},
  });
}

TEST(CharacterFunctions, CuttingAndCodes) {
  Book b;
  // CHAR and CODE follow Windows-1252, so 128 is the euro sign and 159 is U+0178. Code 129 has no
  // character there and maps to U+0081, which CODE must turn back into 129. In MID("abc",0,1/0)
  // the error in the count wins over the start being out of range: arguments are read before
  // ranges are judged.
  expect_scalars(b, {
      {"LEFT(\"abc\")", "\"a\""}, {"LEFT(\"abc\",0)", "\"\""}, {"LEFT(\"abc\",10)", "\"abc\""},
      {"LEFT(\"abc\",-1)", "#VALUE!"}, {"RIGHT(\"abc\",2)", "\"bc\""},
      {"RIGHT(\"a\xF0\x9F\x98\x80\",1)", "\"\xF0\x9F\x98\x80\""},
      {"LEFT(\"\xC3\xA9t\xC3\xA9\",2)", "\"\xC3\xA9t\""},
      {"MID(\"abc\",5,2)", "\"\""}, {"MID(\"abc\",2,0)", "\"\""}, {"MID(\"abc\",0,1)", "#VALUE!"},
      {"MID(\"abc\",1,-1)", "#VALUE!"}, {"MID(\"abc\",0,1/0)", "#DIV/0!"},
      {"MID(\"h\xC3\xA9llo\",2,3)", "\"\xC3\xA9ll\""},
      {"CODE(\"\")", "#VALUE!"}, {"CODE(\"A\")", "65"}, {"CODE(\"\xE2\x82\xAC\")", "128"}, {"CODE(CHAR(150))", "150"}, {"CODE(CHAR(129))", "129"},
      {"CHAR(65)", "\"A\""}, {"CHAR(0)", "#VALUE!"}, {"CHAR(256)", "#VALUE!"}, {"CHAR(255.9)", "\"\xC3\xBF\""},
      {"CHAR(128)", "\"\xE2\x82\xAC\""}, {"CHAR(129)", "\"\xC2\x81\""}, {"CHAR(159)", "\"\xC5\xB8\""}, {"CHAR(160)", "\"\xC2\xA0\""},
  });
}

TEST(CharacterFunctions, CaseTrimCleanRepeat) {
  Book b;
  // Some literals are split, as in "\x9F" "e", because a hex escape swallows every hex digit after
  // it. Sharp s grows to SS in UPPER and at a word start in PROPER. TRIM strips ordinary spaces
  // but leaves tabs and no-break spaces; CLEAN drops U+0096 and U+007F yet keeps U+00A0. REPT
  // checks its count even for empty text, and its 32767 limit is in characters: 20000 two-byte
  // letters pass.
  expect_scalars(b, {
      {"UPPER(\"stra\xC3\x9F" "e\")", "\"STRASSE\""}, {"LOWER(\"ABC\")", "\"abc\""},
      {"LOWER(\"\xCE\x9F\xCE\xA3\")", "\"\xCE\xBF\xCF\x82\""},  // a final capital sigma lowers to final sigma
      {"LOWER(\"\xCE\xA3\xCE\x9F\")", "\"\xCF\x83\xCE\xBF\""}, {"UPPER(1.5)", "\"1.5\""},
      {"PROPER(\"2nd o'neil\")", "\"2Nd O'Neil\""}, {"PROPER(\"hELLO wORLD\")", "\"Hello World\""},
      {"PROPER(\"\xC3\x9F" "a\")", "\"SSa\""},
      {"PROPER(\"\xC3\xA9t\xC3\xA9 \xC3\x89T\xC3\x89\")", "\"\xC3\x89t\xC3\xA9 \xC3\x89t\xC3\xA9\""},
      {"TRIM(\"  a   b  \")", "\"a b\""}, {"TRIM(\"a\tb\")", "\"a\tb\""}, {"TRIM(\"   \")", "\"\""},
      {"TRIM(\"a\xC2\xA0 b\")", "\"a\xC2\xA0 b\""},
      {"CLEAN(\"a\nb\xC2\x96" "c\xC2\xA0\")", "\"abc\xC2\xA0\""}, {"CLEAN(\"\x7F\")", "\"\""},
      {"EXACT(\"a\",\"A\")", "FALSE"}, {"EXACT(1,\"1\")", "TRUE"}, {"EXACT(#N/A,1/0)", "#N/A"},
      {"EXACT(\"a\",1/0)", "#DIV/0!"},
      {"T(5)", "\"\""}, {"T(\"x\")", "\"x\""}, {"T(#N/A)", "#N/A"}, {"T(TRUE)", "\"\""}, {"T(A9)", "\"\""},
      {"REPT(\"ab\",0)", "\"\""}, {"REPT(\"\",-1)", "#VALUE!"}, {"REPT(\"ab\",2.5)", "\"abab\""},
      {"LEN(REPT(\"a\",32767))", "32767"}, {"REPT(\"a\",32768)", "#VALUE!"},
      {"LEN(REPT(\"\xC3\xA9\",20000))", "20000"}, {"REPT(\"ab\",1E300)", "#VALUE!"},
  });
}

TEST(CharacterFunctions, TextBudgets) {
  Book b;
  Evaluator r(b);
  // Read before evaluating, so that the difference is the charge of this one formula.
  const uint64_t before = r.ctx.shared->text_budget;
  EXPECT_EQ(show(r.scalar("LEN(REPT(\"\xC3\xA9\",20000))")), "20000");
  // Text is charged in bytes although LEN counts characters: 20000 letters of two bytes make
  // 40000, and the literal adds 2.
  EXPECT_EQ(before - r.ctx.shared->text_budget, 40000 + 2);  // the result and the literal
  // The one-byte literal still fits and leaves 4, too little for the ten bytes of the result.
  r.ctx.shared->text_budget = 5;
  EXPECT_EQ(show(r.scalar("REPT(\"a\",10)")), "#NUM!");
  EXPECT_TRUE(r.ctx.limited());
  // r is limited by now, so the next case needs an evaluator of its own.
  Evaluator s(b);
  // Ten bytes go to the literal, and the remaining 2 cannot hold the ten-byte result: case
  // conversion is charged like repetition.
  s.ctx.shared->text_budget = 12;
  EXPECT_EQ(show(s.scalar("UPPER(\"abcdefghij\")")), "#NUM!");
}

TEST(SearchAndReplace, FindSearchSubstituteReplace) {
  Book b;
  // Long enough that doubling it, by SUBSTITUTE or by REPLACE below, gives 40000 characters and
  // passes the 32767 limit.
  b.set("A1", txt(std::string(20000, 'a')));
  // A start one past the end is valid for an empty search text, so FIND("","abc",4) is 4 while 5
  // fails. A tilde escapes a wildcard or another tilde and otherwise stands for itself: "~~~"
  // means two tildes in a row, found in "a~~b" but not in "a~b~". SUBSTITUTE replaces left to
  // right without overlap, "aaa" giving "ba", and returns the text for an empty search before it
  // checks the instance number.
  expect_scalars(b, {
      {"FIND(\"b\",\"abcb\")", "2"}, {"FIND(\"b\",\"abcb\",3)", "4"}, {"FIND(\"B\",\"abc\")", "#VALUE!"},
      {"SEARCH(\"B\",\"abc\")", "2"}, {"FIND(\"\",\"abc\")", "1"}, {"FIND(\"\",\"abc\",4)", "4"},
      {"FIND(\"\",\"abc\",5)", "#VALUE!"}, {"FIND(\"a\",\"abc\",0)", "#VALUE!"},
      {"SEARCH(\"?\",\"abc\")", "1"}, {"SEARCH(\"a*\",\"xa*\")", "2"},
      // SEARCH reads wildcards, FIND does not.
      {"SEARCH(\"b*d\",\"abcde\")", "2"}, {"SEARCH(\"?c\",\"abcde\",2)", "2"}, {"SEARCH(\"~*\",\"a*b\")", "2"},
      {"SEARCH(\"~\",\"a~b\")", "2"}, {"SEARCH(\"b~\",\"ab~c\")", "2"}, {"SEARCH(\"~\",\"abc\")", "#VALUE!"},
      {"SEARCH(\"~~~\",\"a~~b\")", "2"}, {"SEARCH(\"~~~\",\"a~b~\")", "#VALUE!"},
      {"SEARCH(\"x?\",\"abc\")", "#VALUE!"}, {"SEARCH(\"*\",\"abc\",4)", "4"}, {"FIND(\"?\",\"a?b\")", "2"},
      {"FIND(\"b\",\"\xC3\xA9" "b\")", "2"}, {"SEARCH(\"\xC3\x89" "B\",\"x\xC3\xA9" "b\")", "2"},
      {"SEARCH(\"b\",\"\xC3\x9F" "b\")", "2"}, {"FIND(\"c\",\"abcabc\",4)", "6"},
      {"SEARCH(\"B\",\"abcb\",3)", "4"}, {"SEARCH(\"b\",\"abcb\",5)", "#VALUE!"}, {"SEARCH(\"a\",\"abc\",0)", "#VALUE!"},
      {"FIND(\"b\",\"abcb\",2.9)", "2"}, {"SEARCH(\"\",\"abc\",3)", "3"},
      {"SUBSTITUTE(\"aaa\",\"aa\",\"b\")", "\"ba\""}, {"SUBSTITUTE(\"a.b.c\",\".\",\"-\")", "\"a-b-c\""},
      {"SUBSTITUTE(\"a.b.c\",\".\",\"-\",2)", "\"a.b-c\""},
      {"SUBSTITUTE(\"a.b.c\",\".\",\"-\",3)", "\"a.b.c\""},
      {"SUBSTITUTE(\"abc\",\"\",\"x\",0)", "\"abc\""}, {"SUBSTITUTE(\"abc\",\"b\",\"x\",0)", "#VALUE!"},
      {"SUBSTITUTE(A1,\"a\",\"aa\")", "#VALUE!"}, {"SUBSTITUTE(\"aXa\",\"x\",\"-\")", "\"aXa\""},
      {"REPLACE(\"abc\",2,1,\"X\")", "\"aXc\""}, {"REPLACE(\"abc\",2,0,\"X\")", "\"aXbc\""},
      {"REPLACE(\"abc\",9,1,\"X\")", "\"abcX\""}, {"REPLACE(\"abc\",1,1E300,\"X\")", "\"X\""},
      {"REPLACE(\"abc\",0,1,\"X\")", "#VALUE!"}, {"REPLACE(\"abc\",1,-1,#N/A)", "#N/A"},
      {"REPLACE(A1,1,0,A1)", "#VALUE!"},
  });
}

TEST(SearchAndReplace, TextBeforeAndAfter) {
  Book b;
  // Instance numbers round down, unlike the counts of LEFT: -1.2 becomes -2 and 1.6 becomes 1, so
  // both cut "1 x 2 x 3" at the first x. With the fifth argument set, the end of the text counts
  // as one more delimiter, or its start when counting backwards: instance 3 of "a-b-c" is the end.
  // An empty last argument counts as left out and gives #N/A, whereas a blank cell there gives
  // empty text.
  expect_scalars(b, {
      {"TEXTBEFORE(\"a-b-c\",\"-\")", "\"a\""}, {"TEXTAFTER(\"a-b-c\",\"-\")", "\"b-c\""},
      {"TEXTBEFORE(\"a-b-c\",\"-\",2)", "\"a-b\""}, {"TEXTAFTER(\"a-b-c\",\"-\",-1)", "\"c\""},
      {"TEXTBEFORE(\"a-b-c\",\"-\",-2)", "\"a\""}, {"TEXTBEFORE(\"a-b-c\",\"-\",3)", "#N/A"},
      {"TEXTBEFORE(\"a-b-c\",\"-\",3,0,1)", "\"a-b-c\""}, {"TEXTAFTER(\"a-b-c\",\"-\",3,0,1)", "\"\""},
      {"TEXTBEFORE(\"a-b-c\",\"-\",0)", "#VALUE!"}, {"TEXTBEFORE(\"abc\",\"\")", "\"\""},
      {"TEXTAFTER(\"abc\",\"\")", "\"abc\""}, {"TEXTAFTER(\"abc\",\"\",-5)", "#VALUE!"}, {"TEXTAFTER(\"abc\",\"\",-3)", "\"abc\""},
      {"TEXTBEFORE(\"aXbxc\",\"x\")", "\"aXb\""}, {"TEXTBEFORE(\"aXbxc\",\"x\",1,1)", "\"a\""},
      {"TEXTBEFORE(\"aXbxc\",\"x\",1,0.5)", "\"aXb\""}, {"TEXTBEFORE(\"aaaa\",\"aa\",2)", "\"aa\""},
      {"TEXTBEFORE(\"abc\",\"z\",1,0,0,\"none\")", "\"none\""}, {"TEXTBEFORE(\"abc\",\"z\",1,0,0,5)", "5"},
      {"TEXTBEFORE(\"abc\",\"z\",1,0,0,)", "#N/A"}, {"TEXTBEFORE(\"abc\",\"z\",1,0,0,A9)", "\"\""},
      {"TEXTBEFORE(\"\",\"x\")", "#N/A"}, {"TEXTBEFORE(\"\",\"x\",,0,1)", "\"\""},
      {"TEXTBEFORE(\"x\",\"y\",1,0,0,#DIV/0!)", "#DIV/0!"}, {"TEXTBEFORE(\"a\",1/0)", "#DIV/0!"},
      {"TEXTAFTER(\"1 x 2 x 3\",\"x\",-1.2)", "\" 2 x 3\""}, {"TEXTAFTER(\"1 x 2 x 3\",\"x\",1.6)", "\" 2 x 3\""},
      {"TEXTAFTER(\"a - b\",\"- \",-1,,1)", "\"b\""}, {"TEXTAFTER(\"ab\",\"- \",-1,,1)", "\"ab\""},
      {"TEXTBEFORE(\"ab\",\"- \",-1,,1)", "\"\""}, {"TEXTBEFORE(\"ab\",\"- \",-2,,1)", "#N/A"},
      {"TEXTAFTER(\"1 x 2\",\"x\",1,0,2)", "#VALUE!"}, {"TEXTAFTER(\"del\",\"deli\",1)", "#VALUE!"},
      {"TEXTAFTER(\"del\",\"deli\")", "#N/A"}, {"TEXTAFTER(\"1 x 2\",\"x\",1,0,TRUE)", "\" 2\""},
  });
}

TEST(CaseInsensitiveMatching, ThroughCaseFolding) {
  Book b;
  // Folded text can be shorter than its source: the Kelvin sign takes three bytes and its k takes
  // one. A match must therefore be mapped back to the original before a position is counted or
  // text is cut. Sharp s is not widened to "ss" here, although UPPER does so.
  expect_scalars(b, {
      // Every sigma folds to one: a final capital sigma finds the small final and non-final forms.
      {"SEARCH(\"\xCE\xA3\",\"\xCE\xBB\xCF\x82\")", "2"}, {"SEARCH(\"\xCF\x83\",\"\xCE\xBB\xCE\xA3\")", "2"},
      {"TEXTBEFORE(\"\xCE\xB1\xCE\xA3\xCE\xB2\",\"\xCF\x82\",1,1)", "\"\xCE\xB1\""},
      {"TEXTAFTER(\"x\xC3\x84y\",\"\xC3\xA4\",1,1)", "\"y\""}, {"SEARCH(\"\xC3\xA4\",\"\xC3\x84\")", "1"},
      // The Kelvin sign folds to a one-byte k: positions still count the text's characters.
      {"SEARCH(\"x\",\"\xE2\x84\xAAx\")", "2"}, {"TEXTAFTER(\"\xE2\x84\xAA-k-\",\"K-\",2,1)", "\"\""},
      {"TEXTBEFORE(\"a\xE2\x84\xAA" "b\",\"k\",1,1)", "\"a\""},
      {"TEXTAFTER(\"a\xE2\x84\xAA" "b\",\"k\",1,1)", "\"b\""},
      {"SEARCH(\"ss\",\"\xC3\x9F\")", "#VALUE!"},
  });
}

TEST(Conversions, ValueNumbervalueText) {
  Book b;
  // A blank cell is 0, but the empty text from A1&"" is an error. Each percent sign divides by
  // 100, so "50%%" is 0.005; a time is a fraction of a day, 6 PM being 18/24. NUMBERVALUE uses the
  // first character of each separator and drops spaces before parsing. With a comma as both
  // decimal and group separator, the group reading wins and "1,5" is 15. TEXT formats -1 with the
  // second section, which replaces the minus sign.
  expect_scalars(b, {
      {"VALUE(\" 12.5 \")", "12.5"}, {"VALUE(\"50%\")", "0.5"}, {"VALUE(\"50%%\")", "0.005"},
      {"VALUE(\"\")", "#VALUE!"}, {"VALUE(A1)", "0"}, {"VALUE(A1&\"\")", "#VALUE!"}, {"VALUE(\"abc\")", "#VALUE!"}, {"VALUE(7)", "7"}, {"VALUE(TRUE)", "#VALUE!"},
      {"VALUE(\"1 1/2\")", "1.5"}, {"VALUE(\"6:30 PM\")", "0.7708333333333334"},
      {"VALUE(\"2024-01-05\")", "45296"}, {"VALUE(#N/A)", "#N/A"},
      // Whatever the application reads as a number: currency, thousands, dates and times.
      {"VALUE(\"$23\")", "23"}, {"VALUE(\"23%\")", "0.23"}, {"VALUE(\"1,234,567\")", "1234567"},
      {"VALUE(\"($1,000.50)\")", "-1000.5"}, {"VALUE(\"3/15/2023\")", "45000"}, {"VALUE(\"10:30 AM\")", "0.4375"},
      {"VALUE(\"3/15/2023 6:00 PM\")", "45000.75"}, {"VALUE(\"Mar 15, 2023\")", "45000"},
      {"VALUE(\" 3/15/2023\")", "#VALUE!"}, {"VALUE(\"1,23\")", "#VALUE!"}, {"VALUE(\"3/15/2023 25:x\")", "#VALUE!"},
      {"NUMBERVALUE(\"1.234,5\",\",\",\".\")", "1234.5"}, {"NUMBERVALUE(\"1 234.5\")", "1234.5"},
      {"NUMBERVALUE(\"12%\")", "0.12"}, {"NUMBERVALUE(\"1,5\",\"\")", "#VALUE!"},
      {"NUMBERVALUE(\"1;5\",\";x\")", "1.5"}, {"NUMBERVALUE(\"1,5\",\",\")", "15"},
      {"NUMBERVALUE(\"1\",#N/A,\"\")", "#N/A"}, {"NUMBERVALUE(\"1\",\"\",#N/A)", "#VALUE!"},
      {"NUMBERVALUE(\"1\xC2\xA0" "000\")", "1000"}, {"NUMBERVALUE(\"1 5\",\" \")", "15"},
      {"TEXT(1234.5,\"0.00\")", "\"1234.50\""}, {"TEXT(1234.5,\"\")", "\"\""}, {"TEXT(A9,\"0\")", "\"0\""},
      {"TEXT(1/0,\"0\")", "#DIV/0!"}, {"TEXT(\"abc\",\"@!\")", "\"abc!\""},
      {"TEXT(45296,\"yyyy-mm-dd\")", "\"2024-01-05\""},
      {"TEXT(0.5,\"0%\")", "\"50%\""}, {"TEXT(-1,\"[Red]0;(0)\")", "\"(1)\""},
  });
  Evaluator r(b);
  // Serial 0 is 1 January 1904 in this date system; the table above runs without the flag, where
  // 45296 is 5 January 2024.
  r.ctx.date1904 = true;
  EXPECT_EQ(show(r.scalar("TEXT(0,\"yyyy-mm-dd\")")), "\"1904-01-01\"");
}

TEST(Joining, ConcatAndTextjoin) {
  Book b;
  // A2 stays blank, so joins over A1:A3 show whether empty cells are skipped or kept.
  b.set("A1", txt("a")).set("A3", txt("b")).set("B1", num(1)).set("B2", boolean(true));
  b.set("C1", num(1)).set("C2", err(ErrorCode::NA));
  b.set("E1", num(1)).set("F1", num(2)).set("G1", num(3));
  // Ranges are read row by row: A1:B2 gives a, 1, blank, TRUE. Row 1 has 16384 cells, hence 16383
  // commas plus six filled characters, 16389. Its first 14 characters are "a,1,1,,1,2,3,,", ending
  // in "3,,". Keeping the blanks of a whole column needs more commas than a text may hold, while
  // an empty delimiter adds nothing and the same column joins to "ab".
  expect_scalars(b, {
      {"CONCAT()", "\"\""}, {"CONCAT(\"a\",1,TRUE)", "\"a1TRUE\""}, {"CONCAT(A1:B2)", "\"a1TRUE\""},
      {"CONCAT(C1:C3)", "#N/A"}, {"CONCATENATE(A1:A3,\"!\")", "\"a!\""}, {"CONCAT(A:A)", "\"ab\""},
      {"CONCAT({\"x\",\"y\"})", "\"x\""}, {"CONCAT(1/0,#N/A)", "#DIV/0!"},
      {"TEXTJOIN(\",\",TRUE,\"a\",\"\",\"b\")", "\"a,b\""},
      {"TEXTJOIN(\",\",FALSE,\"a\",\"\",\"b\")", "\"a,,b\""},
      {"TEXTJOIN(\",\",1,A1:A3)", "\"a,b\""}, {"TEXTJOIN(\",\",\"TRUE\",\"a\")", "#VALUE!"},
      {"TEXTJOIN(\",\",\"1\",\"a\",\"\",\"b\")", "\"a,b\""}, {"TEXTJOIN(\",\",,\"a\",\"\",\"b\")", "\"a,,b\""},
      {"TEXTJOIN(\",\",FALSE,A1:A3)", "\"a,,b\""}, {"TEXTJOIN(\"-\",TRUE)", "#VALUE!"},
      {"LEN(TEXTJOIN(\",\",FALSE,A:A))", "#VALUE!"}, {"TEXTJOIN(\"\",FALSE,A:A)", "\"ab\""},
      {"TEXTJOIN(\",\",TRUE,A:A)", "\"a,b\""}, {"LEN(TEXTJOIN(\",\",FALSE,1:1))", "16389"},
      {"RIGHT(LEFT(TEXTJOIN(\",\",FALSE,1:1),14),3)", "\"3,,\""}, {"TEXTJOIN(#N/A,TRUE,1/0)", "#N/A"},
      {"TEXTJOIN(\",\",1/0,#N/A)", "#DIV/0!"}, {"TEXTJOIN(\",\",TRUE,C1:C3)", "#N/A"},
  });
}

TEST(Joining, ArrayForms) {
  Book b;
  b.set("A1", txt("a")).set("A3", txt("b"));
  // Arrays are joined whole here, where the scalar table takes the first element of {"x","y"}. The
  // second argument of TEXTJOIN also differs: left out, it skips blanks here and keeps them there,
  // and the text "1" is refused for a range.
  expect_values(b, {
      {"CONCAT({\"a\",\"b\";\"c\",\"d\"})", "\"abcd\""}, {"CONCAT(1,2)", "\"12\""},
      {"TEXTJOIN(\",\",TRUE,A1:A3)", "\"a,b\""}, {"TEXTJOIN(\",\",,A1:A3)", "\"a,b\""},
      {"TEXTJOIN(\",\",FALSE,A1:A3)", "\"a,,b\""}, {"TEXTJOIN(\",\",\"1\",A1:A3)", "#VALUE!"},
      {"TEXTJOIN(\",\",TRUE,{1,2},#N/A)", "#N/A"}, {"TEXTJOIN(#DIV/0!,TRUE,{1,2})", "#DIV/0!"},
      {"TEXTJOIN(\"-\",TRUE,{1,\"\",3})", "\"1-3\""},
  });
  // A nested function's array reaches CONCAT whole even in scalar evaluation, unlike an array
  // constant written in the argument.
  expect_scalars(b, {{"CONCAT(TEXTSPLIT(\"a,b,c\",\",\"))", "\"abc\""}});
  // Already limited: the fallback to the scalar function evaluates nothing more.
  Evaluator r(b);
  // Puts the context into the limited state directly, without using up a budget.
  r.ctx.note_limit_hit();
  const uint64_t hits = r.ctx.limit_hits();
  EXPECT_EQ(show(r.value("TEXTJOIN(\",\",TRUE,\"a\",\"b\")")), "#NUM!");
  // Exactly one further hit: evaluating the arguments again on the fallback path would raise the
  // count more.
  EXPECT_EQ(r.ctx.limit_hits(), hits + 1);
}

TEST(Splitting, Textsplit) {
  Book b;
  b.set("A2", txt(",")).set("B1", num(0));
  // Short rows are padded with #N/A or the last argument. Of several delimiters matching at one
  // place the longer is taken, so "a, b" leaves no space before b although "," is listed first. A
  // delimiter given for both directions splits rows. A blank cell among the delimiters is passed
  // over, but a literal empty one is an error. A match mode of 0.5 ignores case here, while
  // TEXTBEFORE rounds it down to 0.
  expect_values(b, {
      {"TEXTSPLIT(\"a,b,c\",\",\")", "{\"a\",\"b\",\"c\"}"},
      {"TEXTSPLIT(\"a,b;c\",\",\",\";\")", "{\"a\",\"b\";\"c\",#N/A}"},
      {"TEXTSPLIT(\"a,b;c\",\",\",\";\",,,\"-\")", "{\"a\",\"b\";\"c\",\"-\"}"},
      {"TEXTSPLIT(\"a,b;c\",\",\",\";\",,,0)", "{\"a\",\"b\";\"c\",0}"},
      {"TEXTSPLIT(\"\",\",\")", "#N/A"}, {"TEXTSPLIT(A9,\",\")", "#N/A"},
      {"TEXTSPLIT(\"a,,b\",\",\")", "{\"a\",\"\",\"b\"}"},
      {"TEXTSPLIT(\"a,,b\",\",\",,TRUE)", "{\"a\",\"b\"}"}, {"TEXTSPLIT(\",,\",\",\",,TRUE)", "\"\""},
      {"TEXTSPLIT(\"a, b\",{\",\",\", \"})", "{\"a\",\"b\"}"},
      {"TEXTSPLIT(\"aXbxc\",\"x\")", "{\"aXb\",\"c\"}"},
      {"TEXTSPLIT(\"aXbxc\",\"x\",,,1)", "{\"a\",\"b\",\"c\"}"},
      {"TEXTSPLIT(\"aXbxc\",\"x\",,,0.5)", "{\"a\",\"b\",\"c\"}"},
      {"TEXTSPLIT(\"\xC3\x84" "B\xC3\xA4" "c\",\"\xC3\xA4\",,,1)", "{\"\xC3\x84" "B\",\"c\"}"},
      {"TEXTSPLIT(\"a,b\",A1:A2)", "{\"a\",\"b\"}"}, {"TEXTSPLIT(\"a,b\",#N/A)", "#N/A"},
      {"TEXTSPLIT(\"a;b,c\",\";\",\";\")", "{\"a\";\"b,c\"}"},
      {"TEXTSPLIT(\"abc\",\"z\")", "\"abc\""}, {"TEXTSPLIT(1.5,\".\")", "{\"1\",\"5\"}"},
      {"TEXTSPLIT(\"abc\")", "#VALUE!"}, {"TEXTSPLIT(\"abc\",\"\")", "#VALUE!"},
      {"TEXTSPLIT(\"abc\",,)", "#VALUE!"}, {"TEXTSPLIT(\"abc\",,\"b\")", "{\"a\";\"c\"}"}, {"TEXTSPLIT()", "#VALUE!"},
  });
}

TEST(Splitting, ScanIsChargedBeforeSplitting) {
  Book b;
  b.set("A1", txt(std::string(32000, 'a')));
  Evaluator r(b);
  const uint64_t before = r.ctx.shared->cell_budget;
  // No delimiter occurs in the text, so the result is a single cell although the whole text was
  // scanned for three delimiters.
  EXPECT_EQ(show(r.value("TEXTSPLIT(A1,{\",\",\";\"},\"|\")")), quoted(std::string(32000, 'a')));
  // The cell read, the two array-constant cells, 6000 for the scan and the one result cell.
  EXPECT_EQ(before - r.ctx.shared->cell_budget, 1 + 2 + 6000 + 1);
  Evaluator s(b);
  // Enough for the cell read and the single result cell, so the failure shows that the scan itself
  // is charged.
  s.ctx.shared->cell_budget = 100;
  EXPECT_EQ(show(s.value("TEXTSPLIT(A1,\",\")")), "#NUM!");
  EXPECT_TRUE(s.ctx.limited());
}

}  // namespace
}  // namespace qx

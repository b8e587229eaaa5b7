/*
 * Compiles patterns and searches short texts with them, covering which syntax is accepted, which
 * is refused and how the cost grows. Compilation yields a result that must be tested before it is
 * searched, since a refused pattern produces no matcher. A search answers only whether a match
 * exists, so greedy and lazy repeats can be told apart here by acceptance alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "functions/regex.h"

namespace qx {
namespace {

using regex::Regex;

// "$" also matches before one final newline, but not before two. A "]" placed first in a class and
// a "{" that starts no valid count are literals. "\d" covers ASCII digits only, and a byte that is
// not valid UTF-8 counts as one character.
TEST(Regex, SearchesTheSubset) {
  struct Case {
    const char* pattern;
    const char* text;
    bool found;
  } cases[] = {
      // Unanchored unless "^" or "$" says so; case matters.
      {"b", "abc", true}, {"^b", "abc", false}, {"c$", "abc", true}, {"B", "abc", false}, {"", "", true},
      {"^$", "", true}, {"^$", "x", false}, {"a$", "a\n", true}, {"a$", "a\n\n", false}, {"^a", "\na", false},
      {"a.c", "abc", true}, {"a.c", "a\nc", false}, {"a\\.c", "abc", false}, {"a\\.c", "a.c", true},
      {"\\\\", "a\\b", true}, {"\\t", "a\tb", true}, {"\\x41\\x{42}", "AB", true}, {"\\*\\+", "*+", true},
      {"[a-c]x", "bx", true}, {"[^a-c]x", "bx", false}, {"[]a]", "]", true}, {"[a-]", "-", true},
      {"[\\d.]+$", "v1.2", true}, {"^[\\w]+$", "a_1", true}, {"^\\w+$", "a-1", false}, {"\\s", "a b", true},
      {"^\\S+$", "a b", false}, {"^\\D+$", "ab", true}, {"\\W", "ab_", false}, {"\\d", "\xd9\xa3", false},
      {"^(ab|cd)+$", "abcdab", true}, {"^(ab|cd)+$", "abc", false}, {"^(?:a|)b$", "b", true},
      {"^a{3}$", "aaa", true}, {"^a{3}$", "aa", false}, {"^a{2,}$", "aaaa", true}, {"^a{2,3}$", "aaaa", false},
      {"^a{0,2}b", "aab", true}, {"^a+?b", "aaab", true}, {"^a*?$", "aa", true}, {"^a??b", "b", true},
      {"a{", "a{", true}, {"a{x}", "a{x}", true}, {"^(a*)*$", "aaaa", true}, {"^(a|b)*c", "ababx", false},
      {"(?i)^ABC$", "aBc", true}, {"(?i)[A-C]", "b", true}, {"(?i)\xc3\x89", "\xc3\xa9", true},
      // Code points, not bytes.
      {"^.$", "\xc3\xa9", true}, {"^[\xc3\xa0-\xc3\xbf]$", "\xc3\xa9", true}, {"^..$", "\xc3\xa9", false},
      {"^.$", "\xff", true},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    // Stops the test on a refused pattern, because the next line dereferences the result.
    ASSERT_TRUE(re) << c.pattern;
    EXPECT_EQ(re->search(c.text), c.found) << c.pattern << " in " << c.text;
  }
}

// Limits apply to the expanded size as well: each count in (a{1000}){1000} is below the refused
// 1001, but together they ask for 1,000,000 copies.
TEST(Regex, RefusesWhatIsOutsideTheSubset) {
  const std::string huge(regex::kMaxPatternBytes + 1, 'a');
  const std::string deep = std::string(100, '(') + "a" + std::string(100, ')');
  for (const std::string& p : std::initializer_list<std::string>{"(", ")", "a)", "[a", "[b-a]", "*a", "a**", "a*+", "a{2}{3}", "^*", "\\", "(a)\\1",
                              "(?=a)", "(?<=a)b", "(?P<n>a)", "a(?i)b", "\\b", "\\p{L}", "\\v", "[[:alpha:]]",
                              "a{,3}", "a{3,2}", "a{1001}", "\\x4", "\\x{110000}", "(a{1000}){1000}",
                              huge, deep})
    EXPECT_FALSE(Regex::compile(p)) << p.substr(0, 20);
}

TEST(Regex, HostileInputStaysLinear) {
  // Exponential for a backtracking matcher; here one pass of the text per program step.
  auto re = Regex::compile("^(a|a?)+(a*)*(a|aa)*b$");
  ASSERT_TRUE(re);
  // The text has no "b", so a matcher has to rule out each way of splitting the run before it can
  // answer false.
  EXPECT_FALSE(re->search(std::string(20000, 'a')));
  // With 900 characters every optional x must match nothing; with 899 the mandatory part cannot be
  // filled.
  auto counted = Regex::compile("(x?){900}x{900}");
  ASSERT_TRUE(counted);
  EXPECT_TRUE(counted->search(std::string(900, 'x')));
  EXPECT_FALSE(counted->search(std::string(899, 'x')));
}

}  // namespace
}  // namespace qx

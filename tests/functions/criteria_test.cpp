/*
 * Pins how a criterion is read from text or from an argument's value, and which cell values it
 * then accepts. Most tests build a criterion and run it through criterion_matches against a list
 * of values that must match and a list that must not. The parsing test looks at the fields of the
 * parsed result instead, and the last tests call the two wildcard matchers directly, with no
 * criterion in between.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../calc/eval_fixture.h"
#include "functions/criteria.h"

namespace qx {
namespace {

using namespace qx::fixture;
using criteria::CriterionOp;

// The longest operator wins: ">=10" is GreaterOrEqual with operand "10", not Greater with "=10".
// "=>" is no operator, so "=>5" is Equal on the text ">5". The operand keeps its spaces as text
// while the number ignores them, so "= 7 " gives both " 7 " and 7, and "50%" gives both "50%" and
// 0.5.
TEST(Criteria, ParsesOperatorAndOperand) {
  struct Case {
    std::string text;
    CriterionOp op;
    // Holds no value when the operand does not read as a number. Both sides are compared as
    // optionals, so a number found where none is expected fails too.
    std::optional<double> number;
    // The operand without its operator and in folded case, "App*" becoming "app*". Tildes are
    // still in it: "~?" stays as written.
    std::string folded;
    // Set for "~?" as well, whose only pattern character is escaped, so a true flag does not mean
    // that several texts can match.
    bool wildcard;
  } cases[] = {
      {">=10", CriterionOp::GreaterOrEqual, 10, "10", false},
      {"<>", CriterionOp::NotEqual, std::nullopt, "", false},
      {">=", CriterionOp::GreaterOrEqual, std::nullopt, "", false},
      {"=>5", CriterionOp::Equal, std::nullopt, ">5", false},
      {"<5", CriterionOp::Less, 5, "5", false},
      {"= 7 ", CriterionOp::Equal, 7, " 7 ", false},
      {"App*", CriterionOp::Equal, std::nullopt, "app*", true},
      {"~?", CriterionOp::Equal, std::nullopt, "~?", true},
      {"50%", CriterionOp::Equal, 0.5, "50%", false},
      {"<", CriterionOp::Less, std::nullopt, "", false},
      {"", CriterionOp::Equal, std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    const auto got = criteria::parse_criterion(c.text);
    EXPECT_EQ(got.op, c.op) << c.text;
    EXPECT_EQ(got.number, c.number) << c.text;
    EXPECT_EQ(got.text, c.folded) << c.text;
    EXPECT_EQ(got.has_wildcard, c.wildcard) << c.text;
  }
}

// The text in criterion is parsed in one test but is a mere label in another, where "empty cell"
// names the case and the criterion comes from a formula.
struct Matches {
  std::string criterion;
  std::vector<CellValue> yes;
  std::vector<CellValue> no;
};

// Takes the criterion ready made, so the same lists serve criteria parsed from text and criteria
// made from values. A mismatch is reported with the value and the loop goes on.
void check(const Matches& m, const criteria::Criterion& c) {
  for (const auto& v : m.yes) EXPECT_TRUE(criteria::criterion_matches(c, v)) << m.criterion << " on " << show(v);
  for (const auto& v : m.no) EXPECT_FALSE(criteria::criterion_matches(c, v)) << m.criterion << " on " << show(v);
}

// An operand matches values of its own kind: numbers by value (a numeric text equals its number,
// but is neither unequal to it nor ordered), booleans and errors exactly, texts ignoring case; an
// empty operand orders nothing.
TEST(Criteria, TextCriteriaAgainstValues) {
  // A cell with no content, which differs from one holding empty text: "=" accepts only the first,
  // "" accepts both, and "<>" refuses the first but accepts the second.
  const CellValue empty;
  // Wildcards see texts only, so "1*" takes the text "123" and not the number 123. A tilde before
  // an ordinary letter is dropped, "~a" matching "A", but a tilde at the end matches nothing: "a~"
  // refuses both "a" and "a~". In the last row the question mark needs a whole character ahead of
  // the accented one, so that letter alone fails.
  const Matches cases[] = {
      {">=10", {num(10), num(11)}, {txt("12"), boolean(true), num(9), empty, txt("abc")}},
      {"<5", {num(4), num(-1)}, {txt("3"), boolean(false), empty}},
      {"apple", {txt("apple"), txt("APPLE"), txt("Apple")}, {txt("apple "), num(1)}},
      {"a*e", {txt("apple"), txt("ae")}, {txt("applet")}},
      {"a?", {txt("ab")}, {txt("a"), txt("abc")}},
      {"~*", {txt("*")}, {txt("a"), txt("**")}},
      {"*", {txt("abc"), txt("")}, {num(1), empty}},
      {"1*", {txt("123")}, {num(123)}},
      {"", {empty, txt("")}, {num(0), txt(" ")}},
      {"=", {empty}, {txt("")}},
      {"<>", {num(1), txt(""), err(ErrorCode::NA)}, {empty}},
      {"<>5", {num(4), txt("abc"), txt("5"), empty, err(ErrorCode::Div0)}, {num(5)}},
      {"TRUE", {boolean(true)}, {boolean(false), num(1), txt("true"), txt("TRUE")}},
      {"false", {boolean(false)}, {empty, num(0), txt("false")}},
      {">FALSE", {boolean(true)}, {boolean(false), num(1)}},
      {"#N/A", {err(ErrorCode::NA)}, {txt("#N/A"), empty, err(ErrorCode::Div0)}},
      {"<>#n/a", {txt("#N/A"), num(1), empty}, {err(ErrorCode::NA)}},
      {">b", {txt("c"), txt("B1")}, {txt("a"), txt(""), num(5)}},
      {">", {}, {txt("a"), txt(" "), empty, txt(""), num(1)}},
      {">=", {}, {empty, txt("x"), num(1)}},
      {"1", {num(1), txt("1.0")}, {boolean(true), empty, err(ErrorCode::NA), txt("one")}},
      {"a~", {}, {txt("a"), txt("a~")}},
      {"~a", {txt("A")}, {txt("~a")}},
      {"*b*", {txt("abc"), txt("B"), txt("xxbxx")}, {txt("ac")}},
      {"?\xC3\xA9", {txt("a\xC3\x89")}, {txt("\xC3\xA9")}},
  };
  for (const auto& m : cases) check(m, criteria::parse_criterion(m.criterion));
}

// A capital sigma at the end of a word lower-cases to the final form, elsewhere to the plain
// one: criteria compare the case folds, which are the same.
TEST(Criteria, BothSmallSigmasMatchTheCapital) {
  const std::string capital = "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3";  // ΟΔΟΣ
  const std::string final_small = "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82";
  const std::string plain_small = "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83";
  // The first element names std::pair and so fixes the type of the list; the braced ones after it
  // convert to that type.
  for (const auto& [pattern, subject] : {std::pair{capital, final_small}, {final_small, capital},
                                         {plain_small, final_small}, {capital + "*", final_small + "s"},
                                         {"<>" + capital, std::string("x")}}) {
    EXPECT_TRUE(criteria::criterion_matches(criteria::parse_criterion(pattern), txt(subject))) << pattern;
  }
  // Equal folds satisfy ">=" through its equal half, and for the same reason "<>" must refuse this
  // subject.
  EXPECT_TRUE(criteria::criterion_matches(criteria::parse_criterion(">=" + capital), txt(final_small)));
  EXPECT_FALSE(criteria::criterion_matches(criteria::parse_criterion("<>" + capital), txt(final_small)));
}

TEST(Criteria, FromArgumentValues) {
  Book b;
  b.set("A1", num(0)).set("B1", err(ErrorCode::Div0)).set("C1", boolean(true));
  Evaluator r(b);
  auto from = [&](std::string_view formula) {
    auto e = lexer::parse_formula(formula);
    return criteria::criterion_from_value(*e, r.ctx);
  };
  // Z9 is never set. As an argument it becomes the number 0, so it finds 0 and "0" but not an
  // empty cell or FALSE.
  check({"empty cell", {num(0), txt("0")}, {CellValue(), boolean(false)}}, from("Z9"));
  check({"1/0", {err(ErrorCode::Div0)}, {CellValue(), num(0), txt("")}}, from("1/0"));
  check({"B1", {err(ErrorCode::Div0)}, {CellValue(), err(ErrorCode::NA)}}, from("B1"));
  check({"C1", {boolean(true)}, {txt("True"), num(1)}}, from("C1"));
  check({"5", {num(5), txt("5"), txt(" 5 ")}, {num(4), txt("5x")}}, from("5"));
  // A range of two cells gives no single value here, so the criterion becomes #VALUE! and finds
  // that error.
  check({"range beside the formula", {err(ErrorCode::Value)}, {CellValue(), num(0)}}, from("B2:B3"));
}

TEST(Wildcards, MatchCharactersNotBytes) {
  struct Case {
    std::string pattern, subject;
    bool exact, ignoring_case;
  } cases[] = {
      {"", "", true, true},
      {"***", "", true, true},
      {"?", "", false, false},
      {"", "a", false, false},
      {"A*", "abc", false, true},
      {"*C", "abc", false, true},
      {"a*b*c", "aXbYc", true, true},
      {"a*b*c", "aXbYcZ", false, false},
      {"*a", "aaaa", true, true},
      {"??", "\xC3\xA9\xE2\x82\xAC", true, true},
      {"?", "\xF0\x9F\x98\x80", true, true},
      {"~~", "~", true, true},
      {"~?", "?", true, true},
      {"~?", "x", false, false},
      {"a~", "a", false, false},
      {"\xC3\x89*", "\xC3\xA9t\xC3\xA9", false, true},
      {"\xFF?", "\xFF" "a", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(criteria::wildcard_match(c.pattern, c.subject), c.exact) << c.pattern << " / " << c.subject;
    EXPECT_EQ(criteria::wildcard_match_ignore_case(c.pattern, c.subject), c.ignoring_case)
        << c.pattern << " / " << c.subject;
  }
}

// Many stars against a long subject that never matches stays within the product of the lengths.
TEST(Wildcards, BacktrackingStaysQuadratic) {
  const std::string subject(20000, 'a');
  // The subject has no b, so the match can fail only after much searching. A matcher that went
  // back to every earlier star would try the placings of eight letters among 20000. Nothing
  // measures the time: such a change shows as a test that does not end.
  EXPECT_FALSE(criteria::wildcard_match("*a*a*a*a*a*a*a*a*b", subject));
  EXPECT_TRUE(criteria::wildcard_match("*a*a*a*a*a*a*a*a*", subject));
}

}  // namespace
}  // namespace qx

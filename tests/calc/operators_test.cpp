// Coercion, ordering and operator tables over values read from the cells of a workbook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval_fixture.h"

namespace qx {
namespace {

using namespace qx::fixture;

// Column A holds one value per row; column B stays empty.
struct Sample {
  std::string label;
  CellValue value;
};

std::vector<Sample> samples() {
  return {
      {"empty", CellValue()},          {"0", num(0)},
      {"-1.5", num(-1.5)},             {"1", num(1)},
      {"text 1", txt("1")},            {"text spaced 2", txt(" 2 ")},
      {"text 1 1/2", txt("1 1/2")},    {"text 12:30", txt("12:30")},
      {"text 50%", txt("50%")},        {"text 1e400", txt("1e400")},
      {"text 1/2", txt("1/2")},        {"text abc", txt("abc")},
      {"text ABC", txt("ABC")},        {"text empty", txt("")},
      {"text true", txt("true")},      {"TRUE", boolean(true)},
      {"FALSE", boolean(false)},       {"#N/A", err(ErrorCode::NA)},
      {"#DIV/0!", err(ErrorCode::Div0)},
  };
}

Book sample_book() {
  Book b;
  const auto s = samples();
  for (size_t i = 0; i < s.size(); ++i) b.set("A" + std::to_string(i + 1), s[i].value);
  return b;
}

std::string cell(size_t i) { return "A" + std::to_string(i + 1); }

TEST(Tables, Coercions) {
  const Book b = sample_book();
  // Per sample: as a number (A+0), as a text (A&""), as a boolean (value_to_bool of the cell).
  const std::vector<std::array<std::string, 3>> expected = {
      {"0", "\"\"", "FALSE"},
      {"0", "\"0\"", "FALSE"},
      {"-1.5", "\"-1.5\"", "TRUE"},
      {"1", "\"1\"", "TRUE"},
      {"1", "\"1\"", "#VALUE!"},
      {"2", "\" 2 \"", "#VALUE!"},
      {"1.5", "\"1 1/2\"", "#VALUE!"},
      {"0.5208333333333334", "\"12:30\"", "#VALUE!"},
      {"0.5", "\"50%\"", "#VALUE!"},
      {"#VALUE!", "\"1e400\"", "#VALUE!"},
      {"#VALUE!", "\"1/2\"", "#VALUE!"},
      {"#VALUE!", "\"abc\"", "#VALUE!"},
      {"#VALUE!", "\"ABC\"", "#VALUE!"},
      {"#VALUE!", "\"\"", "#VALUE!"},
      {"#VALUE!", "\"true\"", "TRUE"},
      {"1", "\"TRUE\"", "TRUE"},
      {"0", "\"FALSE\"", "FALSE"},
      {"#N/A", "#N/A", "#N/A"},
      {"#DIV/0!", "#DIV/0!", "#DIV/0!"},
  };
  const auto s = samples();
  ASSERT_EQ(expected.size(), s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    Evaluator r(b);
    EXPECT_EQ(show(r.scalar(cell(i) + "+0")), expected[i][0]) << s[i].label;
    EXPECT_EQ(show(r.scalar(cell(i) + "&\"\"")), expected[i][1]) << s[i].label;
    const auto as_bool = eval::value_to_bool(r.scalar(cell(i)));
    EXPECT_EQ(as_bool ? (*as_bool ? "TRUE" : "FALSE") : std::string(error_text(as_bool.error())), expected[i][2])
        << s[i].label;
  }
}

TEST(Tables, Ordering) {
  const Book b = sample_book();
  const auto s = samples();
  // Rank of every sample in the comparison order: numbers, then texts ignoring case, then booleans,
  // then errors (all equal); an empty cell ranks as 0 against numbers, as the empty text against
  // texts and as FALSE against booleans, so it is tested on its own below.
  const std::vector<int> rank = {-1, 1, 0, 2, 3, 4, 3, 3, 5, 3, 3, 6, 6, 3, 7, 9, 8, 10, 10};
  // The order of the cells' values; where neither is an error the comparison operators must agree
  // with it (operators pass errors on instead).
  auto order = [&](size_t i, size_t j) {
    Evaluator r(b);
    const CellValue a = r.scalar(cell(i)), c = r.scalar(cell(j));
    const int o = static_cast<int>(eval::compare_values(a, c));
    if (!a.is_error() && !c.is_error()) {
      const std::string lt = show(r.scalar(cell(i) + "<" + cell(j)));
      const std::string eq = show(r.scalar(cell(i) + "=" + cell(j)));
      const std::string gt = show(r.scalar(cell(i) + ">" + cell(j)));
      const std::string le = show(r.scalar(cell(i) + "<=" + cell(j)));
      const std::string ne = show(r.scalar(cell(i) + "<>" + cell(j)));
      const std::string ge = show(r.scalar(cell(i) + ">=" + cell(j)));
      EXPECT_EQ(lt, o < 0 ? "TRUE" : "FALSE") << s[i].label << " vs " << s[j].label;
      EXPECT_EQ(eq, o == 0 ? "TRUE" : "FALSE") << s[i].label << " vs " << s[j].label;
      EXPECT_EQ(gt, o > 0 ? "TRUE" : "FALSE") << s[i].label << " vs " << s[j].label;
      EXPECT_EQ(le, o <= 0 ? "TRUE" : "FALSE") << s[i].label << " vs " << s[j].label;
      EXPECT_EQ(ne, o != 0 ? "TRUE" : "FALSE") << s[i].label << " vs " << s[j].label;
      EXPECT_EQ(ge, o >= 0 ? "TRUE" : "FALSE") << s[i].label << " vs " << s[j].label;
    }
    return o;
  };
  // Non-text samples against each other follow the ranks above.
  const std::vector<size_t> plain = {1, 2, 3, 11, 12, 15, 16, 17, 18};
  for (size_t i : plain)
    for (size_t j : plain) {
      const int want = rank[i] < rank[j] ? -1 : rank[i] > rank[j] ? 1 : 0;
      EXPECT_EQ(order(i, j), want) << s[i].label << " vs " << s[j].label;
    }
  // Texts in ascending order, each strictly below the next: ignoring case, other characters before
  // digits before letters, then by code point, a prefix first.
  const std::vector<size_t> ascending = {13, 5, 4, 6, 10, 7, 9, 8, 11, 14};
  for (size_t k = 0; k + 1 < ascending.size(); ++k)
    EXPECT_EQ(order(ascending[k], ascending[k + 1]), -1) << s[ascending[k]].label << " vs " << s[ascending[k + 1]].label;
  // Every number is below every text, every text below TRUE and FALSE, those below errors.
  for (size_t t : ascending) {
    EXPECT_EQ(order(3, t), -1) << s[t].label;
    EXPECT_EQ(order(t, 16), -1) << s[t].label;
    EXPECT_EQ(order(t, 17), -1) << s[t].label;
  }
  // The empty cell equals 0, the empty text and FALSE, and is below an error.
  const std::pair<size_t, int> empty_cases[] = {{1, 0}, {13, 0}, {16, 0}, {15, -1}, {3, -1}, {2, 1}, {11, -1}, {17, -1}};
  for (const auto& [j, want] : empty_cases) EXPECT_EQ(order(0, j), want) << s[j].label;
}

TEST(Tables, Operators) {
  Book b;
  b.set("A1", num(6)).set("A2", num(4)).set("A3", txt("3")).set("A4", txt("x")).set("A5", boolean(true));
  b.set("A6", err(ErrorCode::NA)).set("A7", txt("50%")).set("A8", num(0)).set("A9", num(-8));
  // A10 is empty.
  const std::pair<std::string, std::string> cases[] = {
      {"A1+A2", "10"},     {"A1-A2", "2"},      {"A1*A2", "24"},        {"A1/A2", "1.5"},   {"A1^A2", "1296"},
      {"A1&A2", "\"64\""}, {"A1+A3", "9"},      {"A3*A3", "9"},         {"A1+A4", "#VALUE!"}, {"A1+A5", "7"},
      {"A5+A5", "2"},      {"A1+A10", "6"},     {"A10-A1", "-6"},       {"A1/A10", "#DIV/0!"}, {"A1/A8", "#DIV/0!"},
      {"A4/A8", "#VALUE!"}, {"A6/A8", "#N/A"},  {"A8/A8+A6", "#DIV/0!"}, {"A1+A7", "6.5"},   {"A8^A8", "1"},
      {"A9^(1/3)", "#NUM!"}, {"A8^-1", "#NUM!"}, {"-A3", "-3"},       {"+A4", "\"x\""},   {"-A5", "-1"},
      {"-A10", "0"},       {"A3%", "0.03"},     {"A4%", "#VALUE!"},     {"A5&A10", "\"TRUE\""}, {"A10&A10", "\"\""},
      {"A3=3", "FALSE"},   {"A3=\"3\"", "TRUE"}, {"A4=\"X\"", "TRUE"},  {"A5=1", "FALSE"},  {"A10=0", "TRUE"},
      {"A10=\"\"", "TRUE"}, {"A10=FALSE", "TRUE"}, {"A6=A6", "#N/A"},   {"A4<A5", "TRUE"},  {"A1<A3", "TRUE"},
      {"A1<>A2", "TRUE"},  {"A1<=6", "TRUE"},   {"A1>=7", "FALSE"},     {"A6&A4", "#N/A"},  {"A4&A6", "#N/A"},
      {"A6+1/0", "#N/A"},  {"1/0+A6", "#DIV/0!"}, {"A1:A2+1", "7"}, {"A1:A1", "6"}, {"A1:A2:A1", "6"},
      {"2^1024", "#NUM!"}, {"A9^0.5", "#NUM!"}, {"A1-A1", "0"},
  };
  for (const auto& [formula, expected] : cases) {
    Evaluator r(b);
    EXPECT_EQ(show(r.scalar(formula)), expected) << formula;
  }
}

}  // namespace
}  // namespace qx

// SUMIF, SUMIFS, COUNTIF(S), AVERAGEIF(S), MAXIFS and MINIFS.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../calc/eval_fixture.h"
#include "functions/criteria.h"

namespace qx {
namespace {

using namespace qx::fixture;

TEST(Conditional, Aggregates) {
  Book b({"Sheet1", "Other"});
  b.set("A1", num(1)).set("A2", num(-1)).set("A3", num(2)).set("B1", num(10)).set("B2", num(20)).set("B3", num(30));
  b.set("C1", txt("t")).set("C2", boolean(true)).set("C3", err(ErrorCode::NA)).set("D1", num(5));
  b.set("B1", num(100), 1).set("B3", num(300), 1);
  b.set("E1", txt("apple")).set("E2", txt("Pear")).set("E3", txt("APPLE")).set("F1", num(3)).set("F2", num(1));
  b.set("F3", num(2));
  expect_scalars(b, {
      {"SUMIF(A1:A3,\">0\",B1)", "40"}, {"SUMIF(A1:A3,\">0\",Other!B1)", "400"},
      {"SUMIF(A1:A3,\">0\")", "3"}, {"SUMIF(1/0,\">0\")", "#DIV/0!"}, {"SUMIF(5,\">0\")", "#VALUE!"},
      {"AVERAGEIF(5,\">0\")", "#VALUE!"}, {"AVERAGEIF(1/0,\">0\")", "#VALUE!"},
      {"SUMIFS(B1:B3,A1:A4,\">0\")", "#VALUE!"}, {"SUMIFS(B:B,A1:A3,\">0\")", "40"},
      {"SUMIFS(B1:B3,A:A,\">0\")", "#VALUE!"}, {"SUMIFS(B1:B3,A1:A3,\">0\",E1:E3)", "#VALUE!"},
      {"COUNTIFS(A1:A3,\">0\",B1:B3)", "#VALUE!"}, {"COUNTIF(A1:A3)", "#VALUE!"},
      {"COUNTIF(A1:A3,1,2)", "#VALUE!"}, {"COUNTIFS(A1:A3,\">0\")", "2"},
      {"SUMIF(A1:A2,\">-5\",C1)", "0"}, {"SUMIF(A1:A3,\">-5\",C1)", "#N/A"},
      {"AVERAGEIF(A1:A2,\">-5\",C1)", "#DIV/0!"}, {"AVERAGEIFS(B1:B3,A1:A3,\">5\")", "#DIV/0!"},
      {"MAXIFS(B1:B3,A1:A3,\">5\")", "0"}, {"MINIFS(B1:B3,A1:A3,\">5\")", "0"},
      {"MAXIFS(B1:B3,A1:A3,\">0\")", "30"}, {"MINIFS(B1:B3,A1:A3,\">0\",E1:E3,\"apple\")", "10"},
      {"AVERAGEIF(E1:E3,\"apple\",F1)", "2.5"}, {"AVERAGEIFS(F1:F3,E1:E3,\"a*\",A1:A3,\"<>1\")", "2"},
      {"COUNTIF(E1:E3,\"APP*\")", "2"}, {"COUNTIF(E1:E3,E3)", "2"}, {"SUMIF(E1:E3,\"p?ar\",F1:F3)", "1"},
      {"SUMIFS(F1:F3,E1:E3,\"<>apple\")", "1"}, {"COUNTIF(C1:C3,TRUE)", "1"}, {"COUNTIF(C1:C3,1)", "0"},
      {"COUNTIF(C1:C3,NA())", "1"}, {"COUNTIF(C1:C3,\"#n/a\")", "1"}, {"COUNTIF(C1:C3,\"<>\")", "3"},
      {"SUMIF(A1:A3,{1,2},B1:B3)", "10"}, {"SUMIFS(B1:B3,A1:A3,\">0\",A1:A3,\"<2\")", "10"},
  });
}

// Whole columns are cut to the used rows; the rows cut off count as blank cells for COUNTIF(S)
// when every criterion accepts a blank cell.
TEST(Conditional, WholeColumnsCountTheRowsCutOff) {
  Book b;
  for (int r = 1; r <= 10; ++r)
    if (r != 2 && r != 5 && r != 9) b.set("A" + std::to_string(r), num(r));
  b.set("B10", num(1));
  expect_scalars(b, {
      {"COUNTIF(A:A,\"\")", "1048569"}, {"COUNTIF(A:A,0)", "0"}, {"COUNTIF(A:A,A11)", "0"},
      {"COUNTIFS(A:A,\"\",B:B,\">0\")", "0"}, {"COUNTIFS(A:A,\"\",B:B,\"\")", "1048569"},
      {"COUNTIF(A:A,\"<>\")", "7"}, {"COUNTIF(A:A,\">3\")", "5"}, {"SUMIF(A:A,\"<>\",A:A)", "39"},
      {"COUNTIF(5:5,\"\")", "16384"}, {"COUNTIF(1:1,1)", "1"},
  });
}

// A large criteria range runs the budget out: what is left is used up, one limit hit, #NUM!.
TEST(Conditional, BudgetsAreChargedPerTestedCell) {
  Book b;
  b.set("A1", num(1)).set("A2", num(2)).set("B1", num(1));
  {
    Evaluator r(b);
    r.ctx.shared->cell_budget = 1999999;
    EXPECT_EQ(show(r.scalar("COUNTIF(A1:ALL2000,1)")), "#NUM!");
    EXPECT_EQ(r.ctx.shared->cell_budget, 0u);
    EXPECT_EQ(r.ctx.limit_hits(), 1u);
  }
  {
    // Tests of the second criterion are charged only where the first matched; one more read per
    // match of the value range.
    Evaluator r(b);
    const uint64_t before = r.ctx.shared->cell_budget;
    EXPECT_EQ(show(r.scalar("SUMIFS(B1:B10,A1:A10,\">1\",A1:A10,\"<5\")")), "0");
    EXPECT_EQ(before - r.ctx.shared->cell_budget, 10u + 1u + 1u);
  }
}

// Counts every cell the evaluation reads: one by one, in walks over stored cells, or looked up at chosen positions.
class CountingAccess : public ModelAccess {
 public:
  using ModelAccess::ModelAccess;
  const CellValue* cell_value_ref(SheetId sheet, CellRef at) const override {
    ++reads;
    return ModelAccess::cell_value_ref(sheet, at);
  }
  void visit_stored(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                    StoredCellVisitor visit) const override {
    auto counting = [&](CellRef at, const CellValue& v) {
      ++reads;
      visit(at, v);
    };
    ModelAccess::visit_stored(sheet, first, rows, cols,
                              StoredCellVisitor{&counting, [](void* self, CellRef at, const CellValue& v) {
                                                  (*static_cast<decltype(counting)*>(self))(at, v);
                                                }});
  }
  void visit_stored_at(SheetId sheet, std::span<const CellRef> cells, StoredCellVisitor visit) const override {
    reads += cells.size();
    ModelAccess::visit_stored_at(sheet, cells, visit);
  }
  mutable uint64_t reads = 0;
};

// A sheet used down to its last rows holds a few cells in the columns asked about: the walk
// costs those cells, not the million rows.
TEST(Conditional, WholeColumnsCostTheCellsThatExist) {
  Book b;
  for (int r = 1; r <= 10; ++r) b.set("A" + std::to_string(r), txt(r % 2 ? "x" : "y")).set("B" + std::to_string(r), num(r));
  b.set("Z1000000", num(1));
  for (const std::string formula : {"COUNTIF(A:A,\"x\")", "SUMIF(A:A,\"x\",B:B)", "COUNTIFS(A:A,\"x\",B:B,\">2\")",
                                    "AVERAGEIFS(B:B,A:A,\"x\")", "COUNTIF(A:A,\"\")"}) {
    CountingAccess access(b.model);
    EvalContext ctx(access);
    const auto e = lexer::parse_formula(formula);
    const CellValue v = eval::eval_scalar(*e, ctx);
    EXPECT_FALSE(v.is_error()) << formula;
    EXPECT_LE(access.reads, 40u) << formula;
  }
}

// The walk over stored cells against the plain definition: every position tested in turn, the
// later criteria only where the earlier ones matched, the value range read at the matches.
TEST(Conditional, AgreesWithTestingEveryPosition) {
  std::mt19937 rng(7);
  const std::vector<CellValue> pool = {num(0),     num(1),         num(2),         num(-3.5),  txt("a"),
                                       txt("A"),   txt("ab"),      txt("b"),       txt("1"),   txt(""),
                                       boolean(true), boolean(false), err(ErrorCode::NA), err(ErrorCode::Div0), txt("x y")};
  const std::vector<std::string> criteria = {"1", ">0", "<=1", "<>a", "a*", "?", "", "=", "<>", ">=b", "TRUE",
                                             "#N/A", "<>#N/A", "*", "~*", ">", "0", "<>1"};
  for (int round = 0; round < 60; ++round) {
    Book b;
    const int rows = 1 + static_cast<int>(rng() % 12), cols = 1 + static_cast<int>(rng() % 3);
    for (int r = 0; r < rows + 3; ++r)
      for (int c = 0; c < 3 * cols + 1; ++c)
        if (rng() % 3 != 0) b.model.sheets[0].set_cell(r, c, Cell{std::nullopt, pool[rng() % pool.size()], std::nullopt});
    auto area = [&](int first_col) {
      return CellRange{CellRef{0, static_cast<uint32_t>(first_col)},
                       CellRef{static_cast<uint32_t>(rows - 1), static_cast<uint32_t>(first_col + cols - 1)}};
    };
    const int pairs = 1 + static_cast<int>(rng() % 2);
    std::vector<std::pair<CellRange, std::string>> entries;
    for (int k = 0; k < pairs; ++k) entries.push_back({area(cols * k), criteria[rng() % criteria.size()]});
    const CellRange values = area(2 * cols);

    // The plain definition.
    const ModelAccess access(b.model);
    uint64_t tests = 0, count = 0, matches = 0;
    double sum = 0;
    std::optional<ErrorCode> value_error;
    for (int i = 0; i < rows * cols; ++i) {
      const uint32_t dr = static_cast<uint32_t>(i / cols), dc = static_cast<uint32_t>(i % cols);
      bool all = true;
      for (const auto& [range, text] : entries) {
        ++tests;
        const CellValue v = access.cell_value(0, CellRef{range.start.row + dr, range.start.col + dc});
        if (!criteria::criterion_matches(criteria::parse_criterion(text), v)) {
          all = false;
          break;
        }
      }
      if (!all) continue;
      ++count;
      ++matches;
      const CellValue v = access.cell_value(0, CellRef{values.start.row + dr, values.start.col + dc});
      if (v.is_number() && !value_error) sum += v.as_number();
      if (v.is_error() && !value_error) value_error = v.as_error();
    }

    std::string pairs_text;
    for (const auto& [range, text] : entries) pairs_text += "," + range.to_a1() + ",\"" + text + "\"";
    {
      Evaluator r(b);
      const uint64_t before = r.ctx.shared->cell_budget;
      EXPECT_EQ(show(r.scalar("COUNTIFS(" + pairs_text.substr(1) + ")")), eval::shortest_number_text(double(count)))
          << pairs_text;
      EXPECT_EQ(before - r.ctx.shared->cell_budget, tests) << pairs_text;
    }
    {
      Evaluator r(b);
      const uint64_t before = r.ctx.shared->cell_budget;
      const std::string want = value_error ? std::string(error_text(*value_error)) : eval::shortest_number_text(sum);
      EXPECT_EQ(show(r.scalar("SUMIFS(" + values.to_a1() + pairs_text + ")")), want) << pairs_text;
      EXPECT_EQ(before - r.ctx.shared->cell_budget, tests + matches) << pairs_text;
    }
    {
      // Too small a budget ends in #NUM! with all of it used, as testing cell by cell would.
      Evaluator r(b);
      r.ctx.shared->cell_budget = tests > 0 ? tests - 1 : 0;
      EXPECT_EQ(show(r.scalar("COUNTIFS(" + pairs_text.substr(1) + ")")), "#NUM!") << pairs_text;
      EXPECT_EQ(r.ctx.shared->cell_budget, 0u);
    }
  }
}

}  // namespace
}  // namespace qx

// The indexed searches against the linear ones on random lines: the same answers, the same cells
// charged, the same budget outcomes; and a line is forgotten when one of its cells changes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../calc/eval_fixture.h"
#include "functions/lookup_index.h"

namespace qx {
namespace {

using namespace qx::fixture;

// Values that meet in the lookup order's corners: -0 and 0, texts equal but for case (the two
// small sigmas among them), the empty text beside empty cells, booleans, errors.
CellValue pool_value(std::mt19937& rng) {
  static const std::vector<CellValue> pool = {
      num(-1), num(0), num(-0.0), num(1), num(2), num(2.5), num(3), num(10), txt(""), txt("a"), txt("A"), txt("b"),
      txt("ab"), txt("B"), txt("\xCE\xA3"), txt("\xCF\x82"), txt("\xCF\x83\xCE\xB1"), txt("z"), boolean(true),
      boolean(false), err(ErrorCode::NA), err(ErrorCode::Div0), CellValue(),
  };
  return pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
}

// Column A (and row 1 from column E) hold the searched line, column B what XLOOKUP and VLOOKUP
// return, D1:D10 the lookup values. Some lines are sorted numbers, as approximate searches expect.
Book random_book(std::mt19937& rng, uint32_t n) {
  Book b;
  const bool sorted = rng() % 3 == 0;
  const bool blanks = rng() % 2 == 0;
  for (uint32_t r = 0; r < n; ++r) {
    CellValue v = sorted ? num(static_cast<double>(r / 3)) : pool_value(rng);
    if (!blanks && v.is_empty()) v = num(7);
    b.model.sheets[0].set_cell(r, 0, Cell{std::nullopt, v, std::nullopt});
    b.model.sheets[0].set_cell(0, 4 + r, Cell{std::nullopt, v, std::nullopt});
    b.model.sheets[0].set_cell(1, 4 + r, Cell{std::nullopt, num(r), std::nullopt});
    b.model.sheets[0].set_cell(r, 1, Cell{std::nullopt, num(1000 + r), std::nullopt});
  }
  for (uint32_t r = 0; r < 10; ++r) {
    CellValue v = sorted && rng() % 2 ? num(std::uniform_int_distribution<int>(-2, n / 3 + 2)(rng) + 0.5 * (rng() % 2))
                                      : pool_value(rng);
    b.model.sheets[0].set_cell(r, 3, Cell{std::nullopt, v, std::nullopt});
  }
  return b;
}

std::vector<std::string> formulas(std::mt19937& rng, uint32_t n) {
  const std::string col = "A1:A" + std::to_string(n), ret = "B1:B" + std::to_string(n);
  const std::string row = "E1:" + addr::column_letters(3 + n) + "1";
  const std::string table = "E1:" + addr::column_letters(3 + n) + "2";
  const char* const match_types[] = {"0", "1", "-1"};
  const char* const match_modes[] = {"0", "-1", "1", "2"};
  const char* const search_modes[] = {"1", "-1", "2", "-2"};
  auto pick = [&](const auto& options) { return std::string(options[rng() % std::size(options)]); };
  const std::string v = "D" + std::to_string(1 + rng() % 10);
  return {
      "MATCH(" + v + "," + col + "," + pick(match_types) + ")",
      "MATCH(" + v + "," + row + "," + pick(match_types) + ")",
      "XMATCH(" + v + "," + col + "," + pick(match_modes) + "," + pick(search_modes) + ")",
      "VLOOKUP(" + v + ",A1:" + ret + ",2,FALSE)",
      "HLOOKUP(" + v + "," + table + ",2,FALSE)",
      "XLOOKUP(" + v + "," + col + "," + ret + ",\"none\"," + pick(match_modes) + "," + pick(search_modes) + ")",
      "XLOOKUP(" + v + ",A:A,B:B,," + pick(match_modes) + "," + pick(search_modes) + ")",
      "XMATCH(D1:D10," + col + "," + pick(match_modes) + "," + pick(search_modes) + ")",
      "MATCH(D1:D10,CHOOSECOLS(A1:" + ret + ",1)," + pick(match_types) + ")",
      "XLOOKUP(D1:D10," + col + "," + ret + ",\"none\"," + pick(match_modes) + "," + pick(search_modes) + ")",
  };
}

struct Outcome {
  std::string value;
  uint64_t cells_left = 0, recalc_left = 0, limit_hits = 0;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << o.value << " cells left " << o.cells_left << " recalc left " << o.recalc_left << " limit hits "
            << o.limit_hits;
}

// In a cell, or with arrays kept as in an array formula.
Outcome run(const Book& b, const std::string& formula, bool full, lookups::LookupCache* cache, uint64_t budget,
            uint64_t recalc) {
  Evaluator r(b);
  r.ctx.lookup_cache = cache;
  r.ctx.shared->cell_budget = budget;
  r.ctx.recalc_budget = std::make_shared<RecalcBudget>();
  r.ctx.recalc_budget->cells_left = recalc;
  const std::string value = full ? show(r.value(formula)) : show(r.scalar(formula));
  return Outcome{value, r.ctx.shared->cell_budget, r.ctx.recalc_budget->cells_left, r.ctx.limit_hits()};
}

TEST(LookupIndex, AnswersAsTheLinearSearches) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 400; ++round) {
    const uint32_t n = 64 + rng() % 150;
    const Book b = random_book(rng, n);
    lookups::LookupCache cache;
    for (const std::string& f : formulas(rng, n)) {
      // Plenty, or so little that the search runs out part way.
      const bool plenty = rng() % 4 != 0;
      const uint64_t budget = plenty ? kCellReadBudget : rng() % (2 * n + 20);
      const uint64_t recalc = plenty || rng() % 2 ? kRecalcCellBudget : rng() % (2 * n + 20);
      const bool full = rng() % 2;
      const Outcome linear = run(b, f, full, nullptr, budget, recalc);
      // The first search notes the line, the second orders it, the third uses the order.
      for (int i = 0; i < 3; ++i)
        ASSERT_EQ(run(b, f, full, &cache, budget, recalc), linear) << f << (full ? " in an array" : "") << " round " << round;
    }
  }
}

TEST(LookupIndex, ALineIsForgottenWhenOneOfItsCellsChanges) {
  Book b;
  for (uint32_t r = 0; r < 100; ++r) b.model.sheets[0].set_cell(r, 0, Cell{std::nullopt, num(r), std::nullopt});
  const ModelAccess access(b.model);
  lookups::LookupCache cache;
  const CellRef top{0, 0};
  EXPECT_EQ(cache.find(access, 0, top, 100, true), nullptr);
  const lookups::LineIndex* index = cache.find(access, 0, top, 100, true);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->first_nonempty_equal(num(42)), 42u);
  EXPECT_EQ(cache.find(access, 0, top, 100, true), index);
  // A change beside the line or on another sheet leaves it; one inside drops it.
  cache.cell_changed(0, 5, 1);
  cache.cell_changed(1, 5, 0);
  cache.cell_changed(0, 100, 0);
  EXPECT_EQ(cache.find(access, 0, top, 100, true), index);
  b.model.sheets[0].set_cell(42, 0, Cell{std::nullopt, num(-1), std::nullopt});
  cache.cell_changed(0, 42, 0);
  EXPECT_EQ(cache.find(access, 0, top, 100, true), nullptr);
  index = cache.find(access, 0, top, 100, true);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->first_nonempty_equal(num(42)), std::nullopt);
  // Short lines are searched without an index.
  EXPECT_EQ(cache.find(access, 0, top, 10, true), nullptr);
  EXPECT_EQ(cache.find(access, 0, top, 10, true), nullptr);
}

}  // namespace
}  // namespace qx

/*
 * Checks a read-only table from cell position to shared string index, built in one go from records
 * in reading order. Random record lists are compared with a std::map filled one by one, both by
 * walking the whole table and by looking up each position. A second test covers the empty table,
 * copies and equality.
 */
#include "read/string_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace qx {
namespace {

using read::SharedStringCells;

// A map filled record by record is the oracle: the last record of a position wins.
TEST(SharedStringCells, AgreesWithAMapFilledInReadingOrder) {
  std::mt19937 rng(11);
  // Gives 0 to n - 1, so a run may have no records at all.
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int run = 0; run < 300; ++run) {
    // Few distinct positions, so that many repeat: in any order, in order with repeats side by
    // side, and in order once each.
    std::vector<SharedStringCells::Entry> records;
    // Up to 79 records fall on 36 positions. The index i differs for each, so it shows which of
    // several repeats was kept.
    for (uint32_t i = 0, n = pick(80); i < n; ++i) records.push_back({{pick(6), pick(6)}, i});
    // Runs take turns: unsorted, sorted with repeats, sorted without repeats. The sort must be
    // stable, because the last record of a position wins and reordering equal positions would
    // change which one that is.
    if (run % 3 > 0)
      std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (run % 3 == 2)
      records.erase(std::unique(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                    records.end());
    std::map<CellPos, uint32_t> oracle;
    for (const auto& [pos, index] : records) oracle[pos] = index;

    const SharedStringCells cells(records);
    ASSERT_EQ(std::vector(cells.begin(), cells.end()), std::vector<SharedStringCells::Entry>(oracle.begin(), oracle.end()))
        << "run " << run;
    // Records use rows and columns 0 to 5, so going up to 6 also asks for positions past the last
    // one.
    for (uint32_t row = 0; row < 7; ++row)
      for (uint32_t col = 0; col < 7; ++col) {
        auto want = oracle.find({row, col});
        auto got = cells.find({row, col});
        ASSERT_EQ(got == cells.end(), want == oracle.end()) << "run " << run << " at " << row << "," << col;
        if (got != cells.end()) {
          EXPECT_EQ(got->first, want->first);
          EXPECT_EQ(got->second, want->second);
        }
        EXPECT_EQ(cells.contains({row, col}), want != oracle.end());
      }
  }
}

TEST(SharedStringCells, CopiesShareAndCompareByEntries) {
  const SharedStringCells none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.find({0, 0}), none.end());
  EXPECT_EQ(none, SharedStringCells(std::vector<SharedStringCells::Entry>{}));

  // Given out of order on purpose; the equality below holds only if construction sorts by
  // position.
  const SharedStringCells cells{{{2, 0}, 5}, {{0, 3}, 1}};
  const SharedStringCells copy = cells;
  // Equal iterators show that the copy points at the same entries rather than at its own.
  EXPECT_EQ(copy.begin(), cells.begin());
  EXPECT_EQ(copy, (SharedStringCells{{{0, 3}, 1}, {{2, 0}, 5}}));
  EXPECT_NE(copy, (SharedStringCells{{{0, 3}, 1}, {{2, 0}, 6}}));
  EXPECT_NE(copy, (SharedStringCells{{{0, 3}, 1}}));
  EXPECT_NE(copy, none);
}

}  // namespace
}  // namespace qx

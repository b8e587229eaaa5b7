/*
 * Applies the same insertions and removals to PositionMap, which stores its mapping as a list of
 * spans, and to a plain array with one entry per position, and expects both to agree. After an
 * edit the span list is checked for its structural rules, then lookups are compared in both
 * directions. Further tests fix the exact spans for edits at the full row count and for positions
 * and counts beyond the axis.
 */
#include "model/position_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "model/addr.h"

namespace qx {
namespace {

using Span = PositionMap::Span;

// The source position of every current position, -1 for an inserted one.
struct NaiveMap {
  // Its size stays equal to the axis through all edits, since the grid neither grows nor shrinks.
  std::vector<int64_t> source;

  explicit NaiveMap(uint32_t axis) : source(axis) {
    for (uint32_t i = 0; i < axis; ++i) source[i] = i;
  }
  // Entries pushed past the end are lost. With an axis of 5, insert(3, 4) is cut to n = 2 and
  // leaves 0 1 2 -1 -1. The early return also keeps the subtraction below from wrapping.
  void insert(uint32_t at, uint32_t count) {
    if (at >= source.size()) return;
    const size_t n = std::min<size_t>(count, source.size() - at);
    source.insert(source.begin() + at, n, -1);
    source.resize(source.size() - n);
  }
  // Later entries close up and the freed end is filled with -1: with an axis of 5, remove(1, 2)
  // leaves 0 3 4 -1 -1.
  void remove(uint32_t at, uint32_t count) {
    if (at >= source.size()) return;
    const size_t n = std::min<size_t>(count, source.size() - at);
    source.erase(source.begin() + at, source.begin() + at + n);
    source.resize(source.size() + n, -1);
  }
};

// Uses ASSERT, which leaves only this function on failure, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void expect_invariants(const PositionMap& m) {
  const auto& spans = m.spans();
  for (size_t i = 0; i < spans.size(); ++i) {
    const Span& s = spans[i];
    ASSERT_GT(s.length, 0u) << i;
    // The sum is taken in 64 bits, as a 32-bit one could wrap and pass the check.
    ASSERT_LE(uint64_t{s.current_start} + s.length, m.axis()) << i;
    ASSERT_LE(uint64_t{s.source_start} + s.length, m.axis()) << i;
    if (i == 0) continue;
    const Span& p = spans[i - 1];
    // Spans ascend without overlap on the current axis and, in the next check, on the source axis
    // too, because edits shift positions but do not reorder them.
    ASSERT_LE(uint64_t{p.current_start} + p.length, s.current_start) << i;
    ASSERT_LE(uint64_t{p.source_start} + p.length, s.source_start) << i;
    // Neighbours that touch on both axes must have been merged: source 0 to 9 at current 0 and
    // source 10 to 14 at current 10 are one span of 15.
    ASSERT_FALSE(p.current_start + p.length == s.current_start && p.source_start + p.length == s.source_start)
        << "unmerged neighbours at " << i;
  }
}

void expect_same(const PositionMap& m, const NaiveMap& ref) {
  const uint32_t axis = m.axis();
  // The inverse of ref.source, filled during the first loop. Sources still at -1 afterwards were
  // removed or pushed off the end, and the second loop expects no current position for them.
  std::vector<int64_t> current_of(axis, -1);
  for (uint32_t c = 0; c < axis; ++c) {
    auto got = m.current_to_source(c);
    if (ref.source[c] < 0) {
      ASSERT_FALSE(got) << "current " << c;
    } else {
      ASSERT_TRUE(got) << "current " << c;
      ASSERT_EQ(*got, ref.source[c]) << "current " << c;
      current_of[ref.source[c]] = c;
    }
  }
  for (uint32_t s = 0; s < axis; ++s) {
    auto got = m.source_to_current(s);
    if (current_of[s] < 0) {
      ASSERT_FALSE(got) << "source " << s;
    } else {
      ASSERT_TRUE(got) << "source " << s;
      ASSERT_EQ(*got, current_of[s]) << "source " << s;
    }
  }
  // The axis length itself is the first position out of range in both directions.
  EXPECT_FALSE(m.current_to_source(axis));
  EXPECT_FALSE(m.source_to_current(axis));
}

TEST(PositionMap, RandomEditsAgreeWithNaiveReference) {
  std::mt19937 rng(20261215);
  for (uint32_t axis : {1u, 2u, 7u, 40u, 300u}) {
    for (int run = 0; run < 30; ++run) {
      PositionMap m(axis);
      NaiveMap ref(axis);
      for (int step = 0; step < 60; ++step) {
        // Reaches two past the axis, so edits at and beyond the end occur; the count on the next
        // line can be zero.
        const uint32_t at = std::uniform_int_distribution<uint32_t>(0, axis + 2)(rng);
        const uint32_t count = std::uniform_int_distribution<uint32_t>(0, axis / 3 + 2)(rng);
        const bool insert = rng() % 2 == 0;
        if (insert) {
          m.insert_positions(at, count);
          ref.insert(at, count);
        } else {
          m.remove_positions(at, count);
          ref.remove(at, count);
        }
        SCOPED_TRACE(testing::Message() << "axis " << axis << " run " << run << " step " << step
                                        << (insert ? " insert " : " remove ") << at << "+" << count);
        ASSERT_NO_FATAL_FAILURE(expect_invariants(m));
        ASSERT_NO_FATAL_FAILURE(expect_same(m, ref));
      }
    }
  }
}

// The spans are checked after each step, but the position-by-position comparison over the whole
// column axis runs only once, at the end.
TEST(PositionMap, ColumnAxisEditsAgreeWithNaiveReference) {
  std::mt19937 rng(7);
  auto [rows, cols] = PositionMap::sheet_grid();
  EXPECT_EQ(rows.spans(), (std::vector<Span>{{0, kMaxRows, 0}}));
  EXPECT_EQ(rows.axis(), kMaxRows);
  EXPECT_EQ(cols.spans(), (std::vector<Span>{{0, kMaxCols, 0}}));
  NaiveMap ref(kMaxCols);
  for (int step = 0; step < 40; ++step) {
    const uint32_t at = std::uniform_int_distribution<uint32_t>(0, kMaxCols + 10)(rng);
    const uint32_t count = std::uniform_int_distribution<uint32_t>(0, 3000)(rng);
    if (step % 2 == 0) {
      cols.insert_positions(at, count);
      ref.insert(at, count);
    } else {
      cols.remove_positions(at, count);
      ref.remove(at, count);
    }
    ASSERT_NO_FATAL_FAILURE(expect_invariants(cols));
  }
  expect_same(cols, ref);
}

TEST(PositionMap, RowEditsOfTheIdentityMap) {
  {
    auto m = PositionMap::sheet_grid().first;
    m.insert_positions(10, 5);
    // A span lists source start, length and current start: source row 10 now sits at 15, and
    // 1048576 - 15 = 1048561 rows from there on still fit.
    EXPECT_EQ(m.spans(), (std::vector<Span>{{0, 10, 0}, {10, 1048561, 15}}));
    EXPECT_FALSE(m.source_to_current(1048571));
    // 1048570 + 5 is 1048575, the last row of the grid; the next source row no longer fits.
    EXPECT_EQ(m.source_to_current(1048570), 1048575u);
    EXPECT_FALSE(m.current_to_source(10));
    EXPECT_FALSE(m.current_to_source(14));
    EXPECT_EQ(m.current_to_source(15), 10u);
    // Taking the inserted rows out again merges the pieces; the rows pushed past the grid stay lost.
    m.remove_positions(10, 5);
    EXPECT_EQ(m.spans(), (std::vector<Span>{{0, 1048571, 0}}));
  }
  {
    auto m = PositionMap::sheet_grid().first;
    m.remove_positions(10, 5);
    // Source rows 10 to 14 are gone, and row 15 has moved up to 10.
    EXPECT_EQ(m.spans(), (std::vector<Span>{{0, 10, 0}, {15, 1048561, 10}}));
    EXPECT_FALSE(m.source_to_current(12));
    EXPECT_EQ(m.source_to_current(15), 10u);
    EXPECT_EQ(m.current_to_source(10), 15u);
    // The last five current rows have no source after the removal.
    EXPECT_FALSE(m.current_to_source(1048571));
  }
  {
    auto m = PositionMap::sheet_grid().first;
    m.insert_positions(0, 3);
    // Nothing lies before the insertion, so no empty leading span may remain.
    EXPECT_EQ(m.spans(), (std::vector<Span>{{0, 1048573, 3}}));
  }
}

TEST(PositionMap, EditsAtOrPastTheAxisAndSaturatingSums) {
  // 100 + (max - 50) in 32 bits would wrap to 49, an end before the start, so the sum has to stop
  // at the largest value.
  const uint32_t max = std::numeric_limits<uint32_t>::max();
  const std::vector<Span> identity{{0, kMaxCols, 0}};
  struct Case {
    bool insert;
    uint32_t at, count;
    std::vector<Span> spans;
  } cases[] = {
      {false, kMaxCols, 100, identity},
      {false, max - 5, 10, identity},
      {true, kMaxCols, 100, identity},
      {true, max - 5, 10, identity},
      // The stretch ends at the largest position instead of wrapping round to the axis start.
      {true, 100, max - 50, {{0, 100, 0}}},
      {false, 100, max - 50, {{0, 100, 0}}},
      {true, 0, max, {}},
      {false, 0, max, {}},
      {true, 16000, 0, identity},
      {false, 16000, 0, identity},
  };
  for (const auto& c : cases) {
    PositionMap m(kMaxCols);
    if (c.insert)
      m.insert_positions(c.at, c.count);
    else
      m.remove_positions(c.at, c.count);
    EXPECT_EQ(m.spans(), c.spans) << (c.insert ? "insert " : "remove ") << c.at << "+" << c.count;
  }
}

}  // namespace
}  // namespace qx

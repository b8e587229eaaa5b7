// The graph's packed containers against standard ones, step by step over seeded random
// sequences of inserts, lookups, erases and re-inserts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "recalc/dependents.h"
#include "recalc/graph/graph.h"

namespace qx {
namespace {

// The tables' mixer, used only to pick keys whose home slots crowd together; the containers
// must stay right whatever hash they use.
uint64_t mix(uint64_t h) {
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

// Keys whose hashes fall in the last two or first two slots of a 64-slot table, so that probe
// runs wrap around the table's end (and in a larger table crowd into a few runs).
std::vector<CellKey> wrapping_keys(size_t n) {
  std::vector<CellKey> keys;
  for (uint32_t row = 0; keys.size() < n; ++row) {
    const CellKey k{1, row, 3};
    const size_t home = CellKeyHash{}(k) & 63;
    if (home >= 62 || home <= 1) keys.push_back(k);
  }
  return keys;
}

// An entry that carries `v` in its precedents (none, one in place, or several) and in its ids.
FormulaEntry entry_for(uint32_t v) {
  std::vector<Precedent> precedents;
  for (uint32_t i = 0; i < v % 4; ++i) precedents.push_back(Precedent{v, CellRange{{i, v}, {i + 1, v}}});
  FormulaEntry e{PrecedentList(precedents), nullptr};
  for (uint32_t i = 0; i < v % 4; ++i) e.precedents.set_filed(i, v + i);
  return e;
}

::testing::AssertionResult holds_value(const FormulaEntry& e, uint32_t v) {
  const FormulaEntry want = entry_for(v);
  if (!std::equal(e.precedents.begin(), e.precedents.end(), want.precedents.begin(), want.precedents.end()))
    return ::testing::AssertionFailure() << "precedents differ from value " << v;
  for (size_t i = 0; i < want.precedents.size(); ++i)
    if (e.precedents.filed(i) != want.precedents.filed(i))
      return ::testing::AssertionFailure() << "ids differ from value " << v;
  return ::testing::AssertionSuccess();
}

void expect_same(const FormulaMap& map, const std::map<CellKey, uint32_t>& model,
                 const std::vector<CellKey>& pool) {
  ASSERT_EQ(map.size(), model.size());
  std::map<CellKey, const FormulaEntry*> seen;
  for (const auto& [k, e] : map) ASSERT_TRUE(seen.emplace(k, &e).second) << "key listed twice";
  for (const auto& [k, v] : model) {
    ASSERT_TRUE(seen.contains(k));
    ASSERT_TRUE(holds_value(*seen[k], v));
    const auto it = map.find(k);
    ASSERT_NE(it, map.end());
    ASSERT_EQ(it->first, k);
    ASSERT_EQ(&it->second, seen[k]);
  }
  for (const CellKey& k : pool) ASSERT_EQ(map.contains(k), model.contains(k));
}

struct MapRun {
  uint32_t seed;
  bool steered;  // keys crowding into wrapping runs, else spread keys
};

TEST(FormulaMapTest, RandomSequencesMatchStdMap) {
  for (const MapRun run : {MapRun{1, false}, MapRun{2, true}, MapRun{3, false}, MapRun{4, true}}) {
    SCOPED_TRACE(run.seed);
    std::mt19937 rng(run.seed);
    std::vector<CellKey> pool;
    if (run.steered) {
      pool = wrapping_keys(400);
    } else {
      for (uint32_t i = 0; i < 3000; ++i) pool.push_back(CellKey{uint32_t(rng() % 3), uint32_t(rng() % 200), uint32_t(rng() % 20)});
    }
    FormulaMap map;
    std::map<CellKey, uint32_t> model;
    for (int step = 0; step < 12000; ++step) {
      // Phases that fill and drain, so the table grows, empties and regrows mid-sequence.
      const bool filling = (step / 1500) % 2 == 0;
      const CellKey k = pool[rng() % pool.size()];
      const uint32_t op = rng() % 100;
      if (op < (filling ? 60u : 25u)) {
        const uint32_t v = rng();
        map.insert_or_assign(k, entry_for(v));
        model[k] = v;
      } else if (op < 90) {
        const auto it = map.find(k);
        ASSERT_EQ(it != map.end(), model.contains(k));
        map.erase(it);
        model.erase(k);
      } else if (op < 92) {
        map.reserve(model.size() + rng() % 500);
      } else if (op < 93) {
        FormulaMap copy = map;
        map = FormulaMap();
        map = std::move(copy);
      } else {
        const auto it = std::as_const(map).find(k);
        ASSERT_EQ(it != map.end(), model.contains(k));
        if (it != map.end()) {
          ASSERT_EQ(it->first, k);
          ASSERT_TRUE(holds_value(it->second, model[k]));
        }
      }
      ASSERT_EQ(map.size(), model.size());
      ASSERT_EQ(map.contains(k), model.contains(k));
      if (step % 97 == 0) {
        ASSERT_NO_FATAL_FAILURE(expect_same(map, model, pool));
      }
    }
    ASSERT_NO_FATAL_FAILURE(expect_same(map, model, pool));
  }
}

// Filled by insertion or in bulk (appended, then indexed), then emptied.
TEST(FormulaMapTest, ReserveThenFillThenEraseEverything) {
  for (const bool bulk : {false, true}) {
    SCOPED_TRACE(bulk);
    std::mt19937 rng(7);
    std::vector<CellKey> keys = wrapping_keys(300);
    for (uint32_t i = 0; i < 700; ++i) keys.push_back(CellKey{0, i, i % 7});
    std::shuffle(keys.begin(), keys.end(), rng);
    FormulaMap map;
    if (!bulk) map.reserve(keys.size());
    std::map<CellKey, uint32_t> model;
    for (uint32_t i = 0; i < keys.size(); ++i) {
      if (bulk) map.append_unindexed(keys[i], entry_for(i));
      else map.insert_or_assign(keys[i], entry_for(i));
      model[keys[i]] = i;
    }
    if (bulk) map.index_appended();
    ASSERT_NO_FATAL_FAILURE(expect_same(map, model, keys));
    // Erasing through the iterators the map lists, first, last and middle, down to empty.
    while (!model.empty()) {
      const size_t at = rng() % 3 == 0 ? size_t{0} : rng() % 3 == 0 ? map.size() - 1 : rng() % map.size();
      const CellKey k = map.begin()[at].first;
      map.erase(map.begin() + at);
      model.erase(k);
      ASSERT_FALSE(map.contains(k));
      if (model.size() % 50 == 0) {
        ASSERT_NO_FATAL_FAILURE(expect_same(map, model, keys));
      }
    }
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.find(keys[0]), map.end());
    map.insert_or_assign(keys[0], entry_for(5));
    ASSERT_NO_FATAL_FAILURE(expect_same(map, std::map<CellKey, uint32_t>{{keys[0], 5}}, keys));
  }
}

TEST(FormulaMapTest, EmptyMapAnswersAbsent) {
  FormulaMap map;
  EXPECT_EQ(map.find(CellKey{0, 0, 0}), map.end());
  EXPECT_FALSE(map.contains(CellKey{0, 0, 0}));
  map.erase(map.end());
  EXPECT_TRUE(map.empty());
  map.reserve(0);
  EXPECT_FALSE(map.contains(CellKey{0, 0, 0}));
}

TEST(PrecedentListTest, HoldsItsPrecedentsThroughCopiesAndMoves) {
  for (size_t n : {0, 1, 2, 5}) {
    SCOPED_TRACE(n);
    std::vector<Precedent> want;
    for (uint32_t i = 0; i < n; ++i) want.push_back(Precedent{i, CellRange{{i, 2 * i}, {i + 3, 2 * i + 1}}});
    const auto same = [&](const PrecedentList& l) {
      EXPECT_EQ(l.size(), n);
      EXPECT_EQ(l.empty(), n == 0);
      EXPECT_TRUE(std::equal(l.begin(), l.end(), want.begin(), want.end()));
      for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(l[i], want[i]);
        EXPECT_EQ(l.filed(i), 100 + i);
      }
    };
    PrecedentList list(want);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(list.filed(i), 0u);
    for (size_t i = 0; i < n; ++i) list.set_filed(i, static_cast<uint32_t>(100 + i));
    same(list);
    PrecedentList copy = list;
    same(copy);
    PrecedentList moved = std::move(copy);
    same(moved);
    PrecedentList assigned(std::vector<Precedent>(3));
    assigned = list;
    same(assigned);
    assigned = PrecedentList(std::vector<Precedent>(1));
    assigned = std::move(moved);
    same(assigned);
    EXPECT_TRUE(moved.empty());
    moved = assigned;
    same(moved);
    same(list);
  }
}

// SmallIds against a vector: growth past the two ids in place, shrinking back below them,
// and copies and moves between every pair of in-place and heap states.
TEST(SmallIdsTest, RandomSequencesMatchVector) {
  std::mt19937 rng(11);
  std::vector<SmallIds> lists(6);
  std::vector<std::vector<uint32_t>> model(6);
  const auto same = [&](size_t i) {
    ASSERT_EQ(lists[i].size(), model[i].size());
    ASSERT_EQ(lists[i].empty(), model[i].empty());
    ASSERT_TRUE(std::equal(lists[i].begin(), lists[i].end(), model[i].begin(), model[i].end()));
    for (size_t j = 0; j < model[i].size(); ++j) ASSERT_EQ(lists[i][j], model[i][j]);
  };
  for (int step = 0; step < 20000; ++step) {
    const size_t a = rng() % lists.size(), b = rng() % lists.size();
    // Lists stay short mostly, so they cross the in-place capacity both ways often.
    const bool grow = model[a].size() < size_t(1 + (step / 1000) % 6);
    const uint32_t op = rng() % 100;
    if (op < (grow ? 55u : 20u)) {
      const uint32_t id = rng() % 8;  // duplicates on purpose
      lists[a].push_back(id);
      model[a].push_back(id);
    } else if (op < 85) {
      const uint32_t id = rng() % 9;
      lists[a].erase_first(id);
      if (auto it = std::find(model[a].begin(), model[a].end(), id); it != model[a].end()) model[a].erase(it);
    } else if (op < 88) {
      lists[a] = lists[b];
      model[a] = model[b];
    } else if (op < 91) {
      lists[a] = std::move(lists[b]);  // a self-move keeps the list
      if (a != b) {
        ASSERT_TRUE(lists[b].empty());
        model[a] = std::move(model[b]);
        model[b].clear();
      }
    } else if (op < 94) {
      SmallIds copy(lists[b]);
      lists[a] = std::move(copy);
      model[a] = model[b];
    } else if (op < 97) {
      SmallIds moved(std::move(lists[b]));
      ASSERT_TRUE(lists[b].empty());
      const std::vector<uint32_t> held = model[b];
      model[b].clear();
      model[a] = held;
      lists[a] = moved;
    } else {
      lists[a].reserve(rng() % 6);
    }
    ASSERT_NO_FATAL_FAILURE(same(a));
    ASSERT_NO_FATAL_FAILURE(same(b));
  }
}

// --- DependentIndex against a brute-force scan of the ranges filed.

constexpr uint32_t kLastRow = kMaxRows - 1;
constexpr uint32_t kLastCol = kMaxCols - 1;

CellRange area(uint32_t r0, uint32_t c0, uint32_t r1, uint32_t c1) { return CellRange{{r0, c0}, {r1, c1}}; }

// Rows and columns at the edges of the index's row buckets (16 … 65536) and column buckets.
uint32_t edge_row(std::mt19937& rng) {
  static constexpr uint32_t kSteps[] = {16, 256, 4096, 65536, 1u << 20};
  const uint32_t step = kSteps[rng() % 5];
  const uint32_t base = step * (rng() % std::max<uint32_t>(1, kMaxRows / step)) + rng() % 3;
  return std::min(kLastRow, base > 0 ? base - 1 : 0);
}
uint32_t edge_col(std::mt19937& rng) {
  static constexpr uint32_t kSteps[] = {16, 256, 16384};
  const uint32_t step = kSteps[rng() % 3];
  const uint32_t base = step * (rng() % std::max<uint32_t>(1, kMaxCols / step)) + rng() % 3;
  return std::min(kLastCol, base > 0 ? base - 1 : 0);
}

CellRange random_range(std::mt19937& rng) {
  const auto span = [&](uint32_t start, uint32_t len, uint32_t last) { return std::min(last, start + len); };
  switch (rng() % 8) {
    case 0: {  // one cell
      const uint32_t r = rng() % 300, c = rng() % 40;
      return area(r, c, r, c);
    }
    case 1: {  // a small block near the sheet's start
      const uint32_t r = rng() % 300, c = rng() % 40;
      return area(r, c, span(r, rng() % 40, kLastRow), span(c, rng() % 20, kLastCol));
    }
    case 2: {  // whole columns
      const uint32_t c = rng() % 40;
      return area(0, c, kLastRow, span(c, rng() % 3, kLastCol));
    }
    case 3: {  // whole rows
      const uint32_t r = rng() % 300;
      return area(r, 0, span(r, rng() % 3, kLastRow), kLastCol);
    }
    case 4: {  // a tall block crossing bucket edges
      const uint32_t r = edge_row(rng), c = edge_col(rng);
      return area(r, c, span(r, rng() % 70000, kLastRow), span(c, rng() % 30, kLastCol));
    }
    case 5: {  // a wide block crossing bucket edges
      const uint32_t r = edge_row(rng), c = edge_col(rng);
      return area(r, c, span(r, rng() % 20, kLastRow), span(c, rng() % 3000, kLastCol));
    }
    case 6:
      return area(0, 0, kLastRow, kLastCol);
    default: {  // anywhere, any size
      const uint32_t r0 = rng() % kMaxRows, r1 = rng() % kMaxRows, c0 = rng() % kMaxCols, c1 = rng() % kMaxCols;
      return area(std::min(r0, r1), std::min(c0, c1), std::max(r0, r1), std::max(c0, c1));
    }
  }
}

struct Filed {
  CellRange range;
  CellKey dependent;
};

void expect_point(const DependentIndex& index, const std::map<DependentIndex::Id, Filed>& model, uint32_t row,
                  uint32_t col) {
  std::vector<CellKey> got, want;
  index.for_each_containing(row, col, [&](const RangeDependent& e) {
    EXPECT_TRUE(e.range.contains(row, col));
    got.push_back(e.dependent);
  });
  for (const auto& [id, f] : model)
    if (f.range.contains(row, col)) want.push_back(f.dependent);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  ASSERT_EQ(got, want) << "at row " << row << " col " << col;  // once each
}

void expect_area(const DependentIndex& index, const std::map<DependentIndex::Id, Filed>& model,
                 const CellRange& a) {
  std::set<CellKey> got, want;
  index.for_each_intersecting(a, [&](const RangeDependent& e) {
    EXPECT_TRUE(DependentIndex::meets(e.range, a));
    got.insert(e.dependent);
  });
  for (const auto& [id, f] : model)
    if (DependentIndex::meets(f.range, a)) want.insert(f.dependent);
  ASSERT_EQ(got, want) << "area " << a.start.row << "," << a.start.col << ":" << a.end.row << "," << a.end.col;
}

void expect_queries(const DependentIndex& index, const std::map<DependentIndex::Id, Filed>& model,
                    std::mt19937& rng, const CellRange& near) {
  ASSERT_EQ(index.size(), model.size());
  for (const auto& [id, f] : model) {
    ASSERT_EQ(index.entry(id).range, f.range);
    ASSERT_EQ(index.entry(id).dependent, f.dependent);
  }
  // The corners of a range just filed or removed and the cells beside them, then anywhere.
  const uint32_t rows[] = {near.start.row, near.end.row, near.start.row > 0 ? near.start.row - 1 : 0,
                           std::min(kLastRow, near.end.row + 1)};
  const uint32_t cols[] = {near.start.col, near.end.col, near.start.col > 0 ? near.start.col - 1 : 0,
                           std::min(kLastCol, near.end.col + 1)};
  for (const uint32_t r : rows)
    for (const uint32_t c : cols) ASSERT_NO_FATAL_FAILURE(expect_point(index, model, r, c));
  ASSERT_NO_FATAL_FAILURE(expect_point(index, model, rng() % 300, rng() % 40));
  ASSERT_NO_FATAL_FAILURE(expect_point(index, model, edge_row(rng), edge_col(rng)));
  ASSERT_NO_FATAL_FAILURE(expect_point(index, model, rng() % kMaxRows, rng() % kMaxCols));
  ASSERT_NO_FATAL_FAILURE(expect_area(index, model, near));
  ASSERT_NO_FATAL_FAILURE(expect_area(index, model, random_range(rng)));
}

TEST(DependentIndexTest, RandomSequencesMatchBruteForceScan) {
  for (const uint32_t seed : {21u, 22u, 23u, 24u}) {
    SCOPED_TRACE(seed);
    // Filled in bulk: the ranges added unfiled are filed before the queries, or by a removal.
    const bool bulk = seed == 24;
    std::mt19937 rng(seed);
    DependentIndex index;
    if (seed == 22) index.reserve(500);
    std::map<DependentIndex::Id, Filed> model;
    uint32_t next = 0;
    for (int step = 0; step < 5000; ++step) {
      const bool filling = (step / 800) % 2 == 0;
      CellRange touched;
      if (model.empty() || rng() % 100 < (filling ? 65u : 30u)) {
        // Distinct dependents tell the entries apart; now and then several share one cell.
        const CellKey dependent{0, next / 2, next % 2 == 0 ? 0u : uint32_t(rng() % 3)};
        ++next;
        const CellRange r = random_range(rng);
        const DependentIndex::Id id = bulk ? index.add_unfiled(r, dependent) : index.add(r, dependent);
        ASSERT_FALSE(model.contains(id)) << "live id given again";
        model[id] = Filed{r, dependent};
        touched = r;
      } else {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        const DependentIndex::Id id = it->first;
        touched = it->second.range;
        index.remove(id);
        model.erase(it);
        if (rng() % 10 == 0) index.remove(id);  // a second removal changes nothing
      }
      if (step == 2500 && seed == 23) index.reserve(model.size() + 1000);
      if (bulk) {
        if (step % 50 != 49) continue;
        index.file_added();
      }
      if (step % 1000 == 999) {
        DependentIndex copy = index;
        index = DependentIndex();
        index = std::move(copy);
      }
      ASSERT_NO_FATAL_FAILURE(expect_queries(index, model, rng, touched));
    }
  }
}

// Filled in bulk on two threads, as a graph is built: each stretch's ranges are filed on another
// thread while the next stretch is added; ranges filled down (each row's own, or one shared by
// all) beside ones anywhere. The index answers as one filled by `add`, and goes on taking edits.
TEST(DependentIndexTest, FilledOnTwoThreadsAnswersAsFilledOneByOne) {
  std::mt19937 rng(41);
  DependentIndex index;
  std::map<DependentIndex::Id, Filed> model;
  std::thread filer;
  CellRange last;
  for (uint32_t n = 0; n < 6000; ++n) {
    const uint32_t row = n / 3;
    const CellRange r = n % 3 == 0   ? area(row, 0, row, 3)
                        : n % 3 == 1 ? area(0, 5, 1999, 5)
                                     : random_range(rng);
    const CellKey dependent{0, row, 10 + n % 3};
    const DependentIndex::Id id = index.add_unfiled(r, dependent);
    ASSERT_FALSE(model.contains(id));
    model[id] = Filed{r, dependent};
    last = r;
    if (n % 700 == 699) {
      if (filer.joinable()) filer.join();
      const auto ids = index.take_unfiled();
      filer = std::thread([&index, ids] { index.file_ids(ids.first, ids.second); });
    }
  }
  if (filer.joinable()) filer.join();
  index.file_added();
  ASSERT_NO_FATAL_FAILURE(expect_queries(index, model, rng, last));
  for (uint32_t row = 0; row < 2000; row += 97) ASSERT_NO_FATAL_FAILURE(expect_point(index, model, row, 2));
  const auto first = model.begin();
  index.remove(first->first);
  model.erase(first);
  const CellRange more = area(5, 5, 9, 9);
  model[index.add(more, CellKey{0, 9999, 0})] = Filed{more, CellKey{0, 9999, 0}};
  ASSERT_NO_FATAL_FAILURE(expect_queries(index, model, rng, more));
}

// Single cells whose bucket keys crowd into a few runs of the first grid's table, wrapping
// around its end, removed in random order: each removal shifts later bucket entries back.
TEST(DependentIndexTest, CrowdedBucketsSurviveRemovalInAnyOrder) {
  std::vector<CellRange> cells;
  for (uint32_t row = 0; cells.size() < 200; ++row)
    for (uint32_t col = 0; col < 3; ++col) {
      const size_t home = mix((uint64_t{row} << 32) | col) & 63;
      if (home >= 61 || home <= 1) cells.push_back(area(row, col, row, col));
    }
  for (const uint32_t seed : {31u, 32u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    DependentIndex index;
    std::map<DependentIndex::Id, Filed> model;
    std::vector<DependentIndex::Id> ids;
    for (uint32_t i = 0; i < cells.size(); ++i) {
      // Two formulas read most cells, so buckets hold one or two ids.
      for (uint32_t k = 0; k < (i % 3 == 0 ? 1u : 2u); ++k) {
        const CellKey dep{1, i, k};
        const DependentIndex::Id id = index.add(cells[i], dep);
        model[id] = Filed{cells[i], dep};
        ids.push_back(id);
      }
    }
    std::shuffle(ids.begin(), ids.end(), rng);
    for (size_t n = 0; n < ids.size(); ++n) {
      index.remove(ids[n]);
      model.erase(ids[n]);
      if (n % 4 == 0 || model.size() < 20) {
        ASSERT_EQ(index.size(), model.size());
        for (const CellRange& c : cells) ASSERT_NO_FATAL_FAILURE(expect_point(index, model, c.start.row, c.start.col));
        ASSERT_NO_FATAL_FAILURE(expect_area(index, model, area(0, 0, 5000, 2)));
      }
      // Re-filing some cells on the way keeps the runs changing shape.
      if (n % 7 == 0) {
        const CellRange& c = cells[rng() % cells.size()];
        const CellKey dep{2, static_cast<uint32_t>(n), 0};
        model[index.add(c, dep)] = Filed{c, dep};
      }
    }
  }
}

}  // namespace
}  // namespace qx

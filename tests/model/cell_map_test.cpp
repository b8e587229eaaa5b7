/*
 * Holds CellMap against std::map by applying the same operations to both and comparing return
 * values, order, payloads and lookups. A long random run mixes the operations; the tests after it
 * aim at block boundaries, part-filled blocks joined by append, cuts into equal stretches, and
 * blocks shared between two maps. Each cell carries a number as its payload, so a right key
 * holding the wrong cell shows up too. The random seeds are fixed, which makes a failing step
 * repeatable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model/cell_map.h"

namespace qx {
namespace {

using Ref = std::map<CellPos, double>;

Cell tagged(double v) { return Cell{std::nullopt, CellValue::number(v), std::nullopt}; }

std::string show(CellPos p) { return "(" + std::to_string(p.row) + "," + std::to_string(p.col) + ")"; }

// Same keys and payloads in the same order, walked forwards and backwards, and every key found.
void expect_same(const CellMap& m, const Ref& ref) {
  ASSERT_EQ(m.size(), ref.size());
  ASSERT_EQ(m.empty(), ref.empty());
  auto r = ref.begin();
  for (const auto& [pos, cell] : m) {
    // Stops the walk if iteration yields more entries than size() reported; the check after the
    // loop catches one that ends early.
    ASSERT_TRUE(r != ref.end());
    ASSERT_EQ(pos, r->first) << show(pos);
    ASSERT_EQ(cell.value.as_number(), r->second) << show(pos);
    ++r;
  }
  ASSERT_TRUE(r == ref.end());
  auto rr = ref.rbegin();
  for (auto it = m.rbegin(); it != m.rend(); ++it, ++rr) ASSERT_EQ(it->first, rr->first);
  ASSERT_TRUE(rr == ref.rend());
  for (const auto& [pos, v] : ref) {
    auto it = m.find(pos);
    ASSERT_TRUE(it != m.end()) << show(pos);
    ASSERT_EQ(it->second.value.as_number(), v);
  }
}

// Turns an iterator into a key so that positions in two container types can be compared. The end
// becomes a key far above those the tests create.
CellPos key_or_end(const CellMap& m, CellMap::const_iterator it) {
  return it == m.end() ? CellPos{~0u, ~0u} : it->first;
}
CellPos key_or_end(const Ref& m, Ref::const_iterator it) { return it == m.end() ? CellPos{~0u, ~0u} : it->first; }

TEST(CellMap, RandomOperationsMatchStdMap) {
  // Key spaces from dense (many hits, merges) to wide enough for a dozen blocks.
  for (uint32_t side : {3u, 20u, 70u}) {
    std::mt19937 rng(side);
    // Cases 0 to 13 have their own branch, so only a draw of 14 reaches the default one.
    std::uniform_int_distribution<uint32_t> coord(0, side - 1), op(0, 14);
    CellMap m;
    Ref ref;
    double tag = 0;
    for (int step = 0; step < 40000; ++step) {
      const CellPos k{coord(rng), coord(rng)};
      tag += 1;
      switch (op(rng)) {
        case 0: {
          auto [it, inserted] = m.emplace(k, tagged(tag));
          auto [rit, rinserted] = ref.emplace(k, tag);
          ASSERT_EQ(inserted, rinserted);
          ASSERT_EQ(it->first, k);
          // An existing key keeps its old payload, so the comparison is with the reference entry
          // and not with tag.
          ASSERT_EQ(it->second.value.as_number(), rit->second);
          break;
        }
        case 1: {
          auto [it, inserted] = m.insert_or_assign(k, tagged(tag));
          ASSERT_EQ(inserted, ref.insert_or_assign(k, tag).second);
          ASSERT_EQ(it->first, k);
          break;
        }
        case 2: {
          Cell& c = m[k];
          // Stored cells hold numbers, so an empty value means that operator[] has just created
          // the entry. The emplace on the reference likewise acts only when the key is new.
          if (c.value.is_empty()) c.value = CellValue::number(tag);
          ref.emplace(k, tag);
          ASSERT_EQ(c.value.as_number(), ref[k]);
          break;
        }
        case 3: {
          // A hint that is right, wrong or the end.
          auto hint = m.begin();
          const uint32_t pick = coord(rng) % 3;
          if (pick == 0) hint = m.lower_bound(k);
          else if (pick == 1) hint = m.end();
          else if (!m.empty()) hint = m.lower_bound(CellPos{coord(rng), coord(rng)});
          // The hint may affect speed but not the result, so the reference is updated without one.
          auto it = m.emplace_hint(hint, k, tagged(tag));
          ref.emplace(k, tag);
          ASSERT_EQ(it->first, k);
          ASSERT_EQ(it->second.value.as_number(), ref[k]);
          break;
        }
        case 4:
        case 5: ASSERT_EQ(m.erase(k), ref.erase(k)); break;
        case 6: {
          auto it = m.lower_bound(k);
          auto rit = ref.lower_bound(k);
          ASSERT_EQ(key_or_end(m, it), key_or_end(ref, rit));
          // An end iterator must not be passed to erase.
          if (rit == ref.end()) break;
          auto next = m.erase(it);
          auto rnext = ref.erase(rit);
          ASSERT_EQ(key_or_end(m, next), key_or_end(ref, rnext));
          break;
        }
        case 7: {
          ASSERT_EQ(key_or_end(m, m.upper_bound(k)), key_or_end(ref, ref.upper_bound(k)));
          // as_const selects the const lower_bound; the other cases call it on a mutable map.
          ASSERT_EQ(key_or_end(m, std::as_const(m).lower_bound(k)), key_or_end(ref, ref.lower_bound(k)));
          ASSERT_EQ(m.contains(k), ref.contains(k));
          break;
        }
        case 8: {
          // Mutable iteration from a bound to the end, then backwards to the start.
          auto it = m.lower_bound(k);
          auto rit = ref.lower_bound(k);
          for (int i = 0; i < 5 && it != m.end(); ++i, ++it, ++rit) {
            it->second.value = CellValue::number(tag + i);
            rit->second = tag + i;
          }
          // When the forward steps reached the end, the first decrement starts from end(), so
          // stepping back from there is covered as well.
          while (it != m.begin()) {
            --it;
            --rit;
            ASSERT_EQ(it->first, rit->first);
          }
          break;
        }
        case 9: {
          // A run of ascending appends past the last key.
          CellPos at = m.empty() ? CellPos{0, 0} : m.back_key();
          const int n = static_cast<int>(coord(rng)) * 10;
          for (int i = 0; i < n; ++i) {
            // Steps in key order, wrapping at the side: with side 3, {0, 2} is followed by {1, 0}.
            // The step comes before the append, so an empty map gets {0, 1} first. Rows may grow
            // beyond side - 1 here.
            at = at.col + 1 < side ? CellPos{at.row, at.col + 1} : CellPos{at.row + 1, 0};
            if (m.empty() || m.back_key() < at) {
              m.push_back(at, tagged(tag + i));
              ref.emplace(at, tag + i);
            }
          }
          break;
        }
        case 13: {
          // A run past the last key made apart and moved to the end whole, part-filled blocks
          // meeting in the middle.
          CellPos at = m.empty() ? CellPos{0, 0} : m.back_key();
          CellMap tail;
          const int n = static_cast<int>(coord(rng)) * 9;
          for (int i = 0; i < n; ++i) {
            at = at.col + 1 < side ? CellPos{at.row, at.col + 1} : CellPos{at.row + 1, 0};
            // The keys of tail must ascend among themselves and all lie past the last key of m,
            // because append joins the two without a merge in key order. The reference takes each
            // entry at once, while m receives them only with the append.
            if ((m.empty() || m.back_key() < at) && (tail.empty() || tail.back_key() < at)) {
              tail.push_back(at, tagged(tag + i));
              ref.emplace(at, tag + i);
            }
          }
          m.append(std::move(tail));
          ASSERT_TRUE(tail.empty() && tail.begin() == tail.end());
          break;
        }
        case 10: {
          if (coord(rng) % 8 != 0) break;
          // mod is between 2 and 5, and column 0 is a multiple of each, so that column is cleared
          // whatever the draw.
          const uint32_t mod = coord(rng) % 4 + 2;
          const size_t n = erase_if(m, [&](const CellMap::value_type& e) { return e.first.col % mod == 0; });
          ASSERT_EQ(n, std::erase_if(ref, [&](const auto& e) { return e.first.col % mod == 0; }));
          break;
        }
        case 11: {
          // Erasing a whole stretch, entry by entry, as a sweep does.
          auto it = m.lower_bound(k);
          auto rit = ref.lower_bound(k);
          for (int i = 0; i < 300 && it != m.end(); ++i) {
            // The next position comes from erase alone; an increment as well would skip an entry.
            it = m.erase(it);
            rit = ref.erase(rit);
            ASSERT_EQ(key_or_end(m, it), key_or_end(ref, rit));
          }
          break;
        }
        case 12: {
          if (step % 97 != 0) break;
          CellMap copy = m;
          expect_same(copy, ref);
          // Moves leave the source empty and usable.
          CellMap moved = std::move(m);
          ASSERT_TRUE(m.empty() && m.begin() == m.end());
          // Gives the moved-from map a cell of its own, which the move assignment below has to
          // discard for the comparison to hold.
          m.emplace(k, tagged(tag));
          m = std::move(moved);
          ASSERT_TRUE(moved.empty() && moved.find(k) == moved.end());
          expect_same(m, ref);
          m = CellMap();
          // The run goes on with the copy, so later steps also exercise a map that was built by
          // copying.
          m.swap(copy);
          break;
        }
        default:
          if (step % 2000 == 0) {
            expect_same(m, ref);
            if (coord(rng) % 4 == 0) {
              m.clear();
              ref.clear();
            }
          }
      }
      // A failed ASSERT inside expect_same leaves only that helper. This check ends the test
      // before more steps run on maps that already differ.
      if (HasFatalFailure()) return;
    }
    expect_same(m, ref);
  }
}

TEST(CellMap, AppendedBlocksSplitAndMergeAtTheirEdges) {
  const size_t n = CellMap::kBlock * 3;
  CellMap m;
  Ref ref;
  m.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Even columns only, ten to a row, leave a gap after each key for the inserts below: i = 23
    // gives row 2, column 6.
    const CellPos k{static_cast<uint32_t>(i / 10), static_cast<uint32_t>(i % 10) * 2};
    m.push_back(k, tagged(double(i)));
    ref.emplace(k, double(i));
  }
  expect_same(m, ref);
  // Inserts right before and after each block boundary, and at both ends.
  for (size_t b = 0; b <= 3; ++b) {
    // For b = 3 the boundary is one past the last entry, so it is clamped to the last one.
    const size_t i = std::min(b * CellMap::kBlock, n - 1);
    // At i = 0 there is no earlier entry, so both keys of the pair are the same and the second
    // emplace has to be refused by both maps.
    const size_t before = i - (i > 0);
    for (CellPos k : {CellPos{static_cast<uint32_t>(i / 10), static_cast<uint32_t>(i % 10) * 2 + 1},
                      CellPos{static_cast<uint32_t>(before / 10), static_cast<uint32_t>(before % 10) * 2 + 1}}) {
      ASSERT_EQ(m.emplace(k, tagged(-double(i))).second, ref.emplace(k, -double(i)).second);
    }
  }
  // This key exists since i = 0, so both calls must leave its payload at 0; the reference is not
  // touched, and the comparison would show an overwrite.
  m.emplace(CellPos{0, 0}, tagged(1));
  ASSERT_FALSE(m.emplace(CellPos{0, 0}, tagged(1)).second);
  expect_same(m, ref);
  // Front to back, back to front and every other entry: each erase hands back the successor.
  for (int pattern = 0; pattern < 3; ++pattern) {
    CellMap c = m;
    Ref r = ref;
    if (pattern == 0) {
      while (!c.empty()) {
        auto next = c.erase(c.begin());
        r.erase(r.begin());
        ASSERT_EQ(key_or_end(c, next), key_or_end(r, r.begin()));
      }
    } else if (pattern == 1) {
      while (!c.empty()) {
        auto next = c.erase(std::prev(c.end()));
        r.erase(std::prev(r.end()));
        ASSERT_TRUE(next == c.end());
      }
    } else {
      auto it = c.begin();
      auto rit = r.begin();
      while (it != c.end()) {
        it = c.erase(it);
        rit = r.erase(rit);
        ASSERT_EQ(key_or_end(c, it), key_or_end(r, rit));
        // Skipping one entry after each erase leaves every other one, so the final comparison
        // checks survivors here, while the first two patterns end empty.
        if (it != c.end()) ++it, ++rit;
      }
    }
    expect_same(c, r);
  }
}

// Maps joined by append, their part-filled blocks kept in the middle, stay a map that lookups,
// inserts and erases treat as one filled in order.
TEST(CellMap, AppendedMapsActAsOne) {
  CellMap m;
  Ref ref;
  uint32_t row = 0;
  // row runs on across the parts, so each part starts past the last key of the one before, as
  // append needs.
  for (size_t n : {size_t{0}, size_t{3}, CellMap::kBlock + 5, size_t{1}, CellMap::kBlock, size_t{40}}) {
    CellMap part;
    for (size_t i = 0; i < n; ++i, ++row) {
      part.push_back(CellPos{row, 1}, tagged(row));
      ref.emplace(CellPos{row, 1}, row);
    }
    m.append(std::move(part));
    EXPECT_TRUE(part.empty());
  }
  expect_same(m, ref);
  std::mt19937 rng(5);
  for (int step = 0; step < 3000; ++step) {
    // Filled rows end at row - 1 and use column 1. The draws reach two rows further and columns 0
    // to 2, so keys fall before, on and after stored ones.
    const CellPos k{static_cast<uint32_t>(rng() % (row + 2)), static_cast<uint32_t>(rng() % 3)};
    if (rng() % 2) {
      ASSERT_EQ(m.emplace(k, tagged(-step)).second, ref.emplace(k, -step).second);
    } else {
      ASSERT_EQ(m.erase(k), ref.erase(k));
    }
    ASSERT_EQ(key_or_end(m, m.lower_bound(k)), key_or_end(ref, ref.lower_bound(k)));
  }
  expect_same(m, ref);
}

TEST(CellMap, DescendingAndMiddleInsertsKeepOrder) {
  CellMap m;
  Ref ref;
  for (uint32_t i = 0; i < 2000; ++i) {
    // Rows fall from 5000 to 3001 while mid climbs along row 2500, so after the first insert each
    // new key lands between the two runs, in the middle of the map.
    const CellPos down{5000 - i, 3};
    const CellPos mid{2500, i};
    m.emplace(down, tagged(i));
    ref.emplace(down, i);
    m.emplace_hint(m.lower_bound(mid), mid, tagged(-double(i)));
    ref.emplace(mid, -double(i));
  }
  expect_same(m, ref);
}

// Cuts fall where counting cells one by one puts them, over blocks of uneven fill.
TEST(CellMap, CutsIntoStretchesOfEqualCounts) {
  CellMap m;
  // Even i fill rows upwards from 0 and odd i fill rows downwards from 8999, so inserts keep
  // meeting in the middle.
  for (uint32_t i = 0; i < 3000; ++i) m.emplace(CellPos{i % 2 ? 9000 - i : i, 1}, tagged(i));
  for (size_t parts : {size_t{1}, size_t{3}, size_t{7}, size_t{2999}, size_t{4000}}) {
    // The cuts include both ends, hence parts + 1 of them. With 7 parts, cut 3 falls at 3000 * 3 /
    // 7 = 1285, rounded down. With 4000 parts some neighbours coincide: cuts 0 and 1 are both at
    // the start.
    const auto cuts = m.cut(parts);
    ASSERT_EQ(cuts.size(), parts + 1);
    for (size_t k = 0; k <= parts; ++k)
      EXPECT_EQ(static_cast<size_t>(std::distance(m.cbegin(), cuts[k])), m.size() * k / parts) << parts << " " << k;
  }
  EXPECT_EQ(CellMap().cut(4).size(), 5u);
}

// A map appended cell by cell takes over the blocks of `like` that arrive unchanged, and
// neither map sees the other's writes afterwards, whichever way it writes.
TEST(CellMap, SharedBlocksAreCopiedBeforeAWrite) {
  CellMap like;
  Ref like_ref;
  uint32_t row = 0;
  for (size_t n : {CellMap::kBlock * 3, size_t{7}, CellMap::kBlock * 2 + 9}) {  // part-filled blocks inside
    CellMap part;
    for (size_t i = 0; i < n; ++i, ++row) {
      part.push_back(CellPos{row, 2}, tagged(row));
      like_ref.emplace(CellPos{row, 2}, row);
    }
    like.append(std::move(part));
  }
  // Arriving cells differ from `like` at a few keys, and one is missing.
  CellMap out;
  Ref out_ref = like_ref;
  out_ref[CellPos{10, 2}] = -1;
  // The missing key is the third cell of the seven-cell part, so the cells after it arrive one
  // place earlier than in `like`.
  out_ref.erase(CellPos{CellMap::kBlock * 3 + 2, 2});
  out_ref[CellPos{row - 1, 2}] = -2;
  {
    CellMap::SharingAppender append(out, like);
    for (const auto& [pos, v] : out_ref) append.push_back(pos, tagged(v));
  }
  expect_same(out, out_ref);
  // Without any shared block the writes below would prove nothing about keeping the two maps
  // apart.
  EXPECT_TRUE(out.shares_blocks_with(like));
  // A plain copy has blocks of its own; here sharing comes from the appender.
  EXPECT_FALSE(CellMap(out).shares_blocks_with(out));

  std::mt19937 rng(9);
  for (int step = 0; step < 4000; ++step) {
    const CellPos k{static_cast<uint32_t>(rng() % (row + 2)), 2};
    // Writes alternate between the maps, each mirrored only in its own reference, so a write that
    // leaks through a shared block shows in the final comparisons.
    CellMap& m = step % 2 ? out : like;
    Ref& ref = step % 2 ? out_ref : like_ref;
    switch (rng() % 5) {
      case 0:
        m.emplace(k, tagged(-step));
        ref.emplace(k, -step);
        break;
      case 1:
        m.erase(k);
        ref.erase(k);
        break;
      case 2:
        if (auto it = m.find(k); it != m.end()) {
          it->second = tagged(step);
          ref[k] = step;
        }
        break;
      case 3:
        for (auto& [pos, cell] : m)
          if (pos.row == k.row) cell = tagged(step);
        if (ref.contains(k)) ref[k] = step;
        break;
      default:
        // Every key has column 2, so a row names at most one cell and the single erase on the
        // reference matches.
        erase_if(m, [&](const CellMap::value_type& e) { return e.first.row == k.row + 1; });
        ref.erase(CellPos{k.row + 1, 2});
    }
  }
  expect_same(out, out_ref);
  expect_same(like, like_ref);
}

}  // namespace
}  // namespace qx

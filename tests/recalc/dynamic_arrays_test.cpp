// The dynamic-array functions in the grid: spills placed, blocked and re-spilled, edits inside a
// source range recalculated incrementally, and the budgets that end oversized work.
#include <gtest/gtest.h>

#include "book.h"

namespace qx {
namespace {

using testing_book::Book;

std::string column(const Book& b, std::string_view col, int rows) {
  std::string out;
  for (int r = 1; r <= rows; ++r) out += (r > 1 ? "," : "") + b.show(std::string(col) + std::to_string(r));
  return out;
}

TEST(DynamicArrays, SpillsBlockAndComeBack) {
  Book b;
  b.put("A1", "3").put("A2", "1").put("A4", "2").put("B1", "1").put("B2", "0").put("B3", "1").put("B4", "1");
  b.array_at("D1").put("D1", "=SORT(A1:A4)");
  b.array_at("E1").put("E1", "=FILTER(A1:A4,B1:B4)").put("E3", "x");
  b.full();
  EXPECT_EQ(column(b, "D", 4), "1,2,3,0");  // the blank A3 sorts last and shows as 0
  EXPECT_EQ(column(b, "E", 4), "#SPILL!,,'x,");
  b.edit("E3", "");
  EXPECT_EQ(column(b, "E", 4), "3,0,2,");  // a blank element shows as 0
  b.edit("B1", "0");
  EXPECT_EQ(column(b, "E", 4), "0,2,,");
}

// A legacy array keeps the range entered: a smaller result shows #N/A beyond it, a single row or
// column repeats, a larger one is cut, one value fills it, through a full and an incremental run.
TEST(DynamicArrays, ALegacyArrayKeepsItsRange) {
  Book b;
  b.put("A1", "1").put("A2", "2").put("A3", "3").put("B1", "4").put("B2", "5");
  auto legacy = [&](std::string_view anchor, std::string_view range, std::string_view formula) {
    const CellRef at = *CellRef::parse_a1(anchor);
    b.model.sheets[0].array_ranges[CellPos{at.row, at.col}] = *CellRange::parse_a1(range);
    b.model.sheets[0].legacy_arrays.insert(CellPos{at.row, at.col});
    b.put(anchor, formula);
  };
  legacy("D1", "D1:D4", "=A1:A3*2");
  legacy("E1", "E1:E2", "=A1:A3");
  legacy("F1", "F1:F3", "=SUM(A1:A3)");
  legacy("G1", "G1:H3", "=TRANSPOSE(B1:B2)");
  b.full();
  EXPECT_EQ(column(b, "D", 5), "2,4,6,#N/A,");
  EXPECT_EQ(column(b, "E", 3), "1,2,");
  EXPECT_EQ(column(b, "F", 4), "6,6,6,");
  EXPECT_EQ(column(b, "G", 3) + "|" + column(b, "H", 3), "4,4,4|5,5,5");
  b.edit("A3", "7");
  EXPECT_EQ(column(b, "D", 5), "2,4,14,#N/A,");
  EXPECT_EQ(column(b, "F", 4), "10,10,10,");
  EXPECT_EQ(b.model.sheets[0].array_ranges.at(CellPos{0, 3}), *CellRange::parse_a1("D1:D4"));
}

// A formula typed as a user types it spills its array result from the first evaluation on; one
// value spills nothing and keeps no range.
TEST(DynamicArrays, ATypedFormulaSpills) {
  Book b;
  b.put("A1", "3").put("C1", "=SEQUENCE(A1)");
  b.model.sheets[0].dynamic_formulas.insert(CellPos{0, 2});
  b.full();
  EXPECT_EQ(column(b, "C", 4), "1,2,3,");
  b.edit("A1", "1");
  EXPECT_EQ(column(b, "C", 4), "1,,,");
  EXPECT_FALSE(b.model.sheets[0].array_ranges.contains(CellPos{0, 2}));
  b.put("C3", "x");
  b.edit("A1", "4");
  EXPECT_EQ(column(b, "C", 4), "#SPILL!,,'x,");
}

struct Rng {
  uint64_t s;
  uint32_t below(uint32_t n) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>((s >> 33) % n);
  }
};

// Anchors in row 1 of columns D to K over the data in A1:B6, spilling down; each reads only the
// data, so the values have one right answer.
constexpr const char* kAnchors[] = {
    "=SORT(A1:B6)",
    "=SORTBY(A1:A6,B1:B6,-1)",
    "=FILTER(A1:A6,B1:B6>2,\"none\")",
    "=UNIQUE(A1:A6)",
    "=TOCOL(A1:B6,1)",
    "=TAKE(SORT(A1:A6,1,-1),3)",
    "=MAP(A1:A6,LAMBDA(x,x&\"!\"))",
    "=SCAN(0,B1:B6,LAMBDA(a,v,a+v))",
};

std::string random_data(Rng& rng) {
  switch (rng.below(5)) {
    case 0: return "";
    case 1: return std::to_string(rng.below(6));
    case 2: return "t" + std::to_string(rng.below(3));
    case 3: return "T" + std::to_string(rng.below(3));
    default: return "=" + std::to_string(rng.below(4)) + "+1";
  }
}

std::string grid_difference(const Book& got, const Book& want) {
  for (uint32_t r = 0; r < 16; ++r)
    for (uint32_t c = 0; c < 12; ++c) {
      const std::string a1 = CellRef{r, c}.to_a1();
      if (got.show(a1) != want.show(a1)) return a1 + " got " + got.show(a1) + " want " + want.show(a1);
    }
  if (got.model.sheets[0].array_ranges != want.model.sheets[0].array_ranges) return "array ranges";
  return "";
}

// Edits inside the source ranges, recalculated incrementally, leave the sheet as one full
// recalculation of the same inputs does.
TEST(DynamicArrays, EditsInsideTheSourceMatchAFullRecalculation) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    Rng rng{seed};
    Book live, inputs;
    for (Book* b : {&live, &inputs}) {
      for (uint32_t i = 0; i < std::size(kAnchors); ++i) {
        const std::string at = CellRef{0, 3 + i}.to_a1();
        b->array_at(at).put(at, kAnchors[i]);
      }
    }
    for (uint32_t r = 0; r < 6; ++r)
      for (uint32_t c = 0; c < 2; ++c) {
        const std::string at = CellRef{r, c}.to_a1(), in = random_data(rng);
        live.put(at, in);
        inputs.put(at, in);
      }
    live.full();
    std::string log;
    for (int step = 0; step < 30; ++step) {
      const std::string at = CellRef{rng.below(6), rng.below(2)}.to_a1(), in = random_data(rng);
      log += at + " := " + in + "\n";
      live.edit(at, in);
      inputs.put(at, in);
      Book scratch;
      scratch.model = inputs.model;
      // The full recalculation starts from the anchors' last blocks, as the live sheet does.
      scratch.model.sheets[0].array_ranges = live.model.sheets[0].array_ranges;
      scratch.full();
      ASSERT_EQ(grid_difference(live, scratch), "") << "seed " << seed << "\n" << log;
    }
  }
}

TEST(DynamicArrays, OversizedWorkEndsWithTheBudgetOutcome) {
  Book b;
  b.array_at("A1").put("A1", "=SEQUENCE(1048576)");
  b.array_at("C1").put("C1", "=MAKEARRAY(10000,10000,LAMBDA(r,c,r*c))");
  b.full();
  // The block is cut to 262,144 rows; the rest of the sequence is not placed.
  EXPECT_EQ(b.show("A262144"), "262144");
  EXPECT_FALSE(b.stored("A262145"));
  EXPECT_EQ(b.show("C1"), "#NUM!");
  EXPECT_FALSE(b.stored("C2"));

  // REDUCE over a whole column of a sheet used to its last row: a lambda that costs nothing runs
  // through every cell; one that costs cells ends with #NUM! once the cell budget is spent.
  Book whole;
  whole.put("A1", "1").put("A1048576", "2");
  whole.put("C1", "=REDUCE(0,A:A,LAMBDA(a,v,a+v))");
  whole.put("D1", "=REDUCE(0,A:A,LAMBDA(a,v,a+v+v+v+v+v+v+v+v))");
  const RecalcReport r = whole.full();
  EXPECT_EQ(whole.show("C1"), "3");
  EXPECT_EQ(whole.show("D1"), "#NUM!");
  EXPECT_EQ(testing_book::a1_list(r.limited), "D1");
}

}  // namespace
}  // namespace qx

/*
 * Feeds the same random inputs to two workbooks: one is recalculated after each edit, the other
 * only stores them. After each edit the stored inputs are copied into a scratch book, calculated
 * in full there, and compared with the incremental one by cell value and recorded array range. The
 * generator gives formulas whose reads point backwards in one fixed order, so a disagreement comes
 * from the recalculation and not from an ambiguous workbook. A failure carries the seed and the
 * list of edits.
 */
#include <gtest/gtest.h>

#include "book.h"

namespace qx {
namespace {

using testing_book::Book;

constexpr uint32_t kRows = 8;
constexpr uint32_t kCols = 5;  // A to E; E holds array anchors in rows 1, 4 and 7

struct Rng {
  uint64_t s;
  uint32_t below(uint32_t n) {
    // The low bits of such a generator modulo 2^64 repeat with short periods, so the draw uses the
    // top 31 bits; n must not be zero.
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>((s >> 33) % n);
  }
};

std::string a1(uint32_t row, uint32_t col) { return CellRef{row, col}.to_a1(); }
bool is_anchor(uint32_t sheet, uint32_t row, uint32_t col) { return sheet == 0 && col == 4 && row % 3 == 0; }
// Position in the order formulas may read: sheet 1 after sheet 0, row-major inside a sheet.
uint32_t order(uint32_t sheet, uint32_t row, uint32_t col) { return (sheet * kRows + row) * kCols + col; }

// Formulas read only cells before them, or column E (whose anchors hold constants), so no
// cycle can arise and the values have one right answer.
std::string random_term(Rng& rng, uint32_t sheet, uint32_t row, uint32_t col) {
  const std::string prefix = sheet == 1 && rng.below(2) ? "Sheet1!" : "";
  const uint32_t from = prefix.empty() ? sheet : 0;
  // How many cells may be read, numbered row by row from A1 of the source sheet. B3 in its own
  // sheet gets 2 * 5 + 1 = 11, which ends at A3; from Sheet2 into Sheet1 it is at least 40 and can
  // reach below the filled rows.
  const uint32_t limit = order(sheet, row, col) - order(from, 0, 0);
  switch (rng.below(6)) {
    case 0: return std::to_string(rng.below(10));
    case 1: return prefix + a1(rng.below(kRows), 4);
    case 2:
      // A whole column is read only across sheets, since in its own sheet it could contain the
      // formula itself or later cells.
      if (from == 0 && sheet == 1) return "SUM(" + prefix + "B:B)";
      [[fallthrough]];
    case 3: {
      if (limit == 0) return "1";
      const uint32_t last = rng.below(limit);
      const uint32_t r1 = last / kCols, c1 = last % kCols;
      // No corner exceeds r1 or c1, so no cell of the rectangle comes after last: 13 is D3, giving
      // a range within A1:D3.
      const uint32_t r0 = rng.below(r1 + 1), c0 = rng.below(c1 + 1);
      return "SUM(" + prefix + a1(r0, c0) + ":" + a1(r1, c1) + ")";
    }
    default: {
      if (limit == 0) return "2";
      const uint32_t at = rng.below(limit);
      return prefix + a1(at / kCols, at % kCols);
    }
  }
}

std::string random_input(Rng& rng, uint32_t sheet, uint32_t row, uint32_t col) {
  if (is_anchor(sheet, row, col)) {
    // Two items at least: a single value would fill whatever range the anchor recorded last.
    std::string items;
    for (uint32_t i = 0, n = 2 + rng.below(3); i < n; ++i) items += (i ? ";" : "") + std::to_string(rng.below(9));
    return "={" + items + "}";
  }
  // Outside the anchors column E gets no formulas, which keeps reads of it free of cycles.
  switch (rng.below(col == 4 ? 3 : 6)) {
    case 0: return "";
    case 1: return std::to_string(rng.below(100));
    case 2: return "t" + std::to_string(rng.below(3));
    default: {
      std::string f = "=" + random_term(rng, sheet, row, col);
      for (uint32_t i = 0, n = rng.below(3); i < n; ++i) f += (rng.below(2) ? "+" : "*") + random_term(rng, sheet, row, col);
      return f;
    }
  }
}

void put_input(Book& b, uint32_t sheet, uint32_t row, uint32_t col, const std::string& input) {
  b.put(a1(row, col), input, sheet);
  if (is_anchor(sheet, row, col) && !b.model.sheets[0].array_ranges.contains(CellPos{row, col})) b.array_at(a1(row, col));
}

std::string difference(const WorkbookModel& got, const WorkbookModel& want) {
  for (uint32_t s = 0; s < 2; ++s) {
    // E7 can spill four items down to E10, below the edited rows.
    for (uint32_t r = 0; r < kRows + 4; ++r)
      for (uint32_t c = 0; c < kCols; ++c) {
        const CellValue x = got.cell_value(s, CellRef{r, c}), y = want.cell_value(s, CellRef{r, c});
        if (!(x == y)) {  // 0 stored over -0 is no change
          const auto f = got.cell_formula(s, CellRef{r, c});
          return std::to_string(s) + "!" + a1(r, c) + " =" + std::string(f ? *f : "(value)") + " got " +
                 (x.is_number() ? std::to_string(x.as_number()) : "kind " + std::to_string(int(x.kind()))) + " want " +
                 (y.is_number() ? std::to_string(y.as_number()) : "kind " + std::to_string(int(y.kind())));
        }
      }
    if (got.sheets[s].array_ranges != want.sheets[s].array_ranges) return std::to_string(s) + " array ranges";
  }
  return "";
}

// Random edits recalculated incrementally leave the workbook as one full recalculation of the
// same inputs does.
TEST(Incremental, RandomEditsMatchAFullRecalculation) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    Rng rng{seed};
    Book live({"Sheet1", "Sheet2"});
    Book inputs({"Sheet1", "Sheet2"});
    for (uint32_t s = 0; s < 2; ++s)
      for (uint32_t r = 0; r < kRows; ++r)
        for (uint32_t c = 0; c < kCols; ++c) {
          const std::string in = random_input(rng, s, r, c);
          put_input(live, s, r, c, in);
          put_input(inputs, s, r, c, in);
        }
    live.full();
    std::string log;
    for (int step = 0; step < 40; ++step) {
      const uint32_t s = rng.below(2), r = rng.below(kRows), c = rng.below(kCols);
      const std::string in = random_input(rng, s, r, c);
      log += std::to_string(s) + "!" + a1(r, c) + " := " + in + "\n";
      live.edit(a1(r, c), in, s);
      put_input(inputs, s, r, c, in);
      Book scratch({"Sheet1", "Sheet2"});
      // A copy is calculated, so that no results or spilled cells get into the stored inputs.
      scratch.model = inputs.model;
      scratch.full();
      std::string diff = difference(live.model, scratch.model);
      if (!diff.empty())
        for (const Book* b : {&live, &scratch}) {
          diff += "\n E:";
          for (uint32_t r2 = 0; r2 < kRows + 2; ++r2) diff += " " + b->show(a1(r2, 4));
          for (const auto& [p, g] : b->model.sheets[0].array_ranges) diff += " " + a1(p.row, p.col) + "->" + g.to_a1();
        }
      ASSERT_EQ(diff, "") << "seed " << seed << "\n" << log;
    }
  }
}

}  // namespace
}  // namespace qx

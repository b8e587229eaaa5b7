// A1 text parsing and printing, cell lookup and range iteration.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "model/workbook.h"

namespace qx {
namespace {

// The remainders keep rows below 10000 and columns below 200, so texts go up to column GR and row
// 10000. The two bits of f set the two flags independently, which mixes all four combinations. The
// fixed seed repeats the same refs in every run.
std::vector<CellRef> random_refs(size_t n) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> row(0, kMaxRows - 1), col(0, kMaxCols - 1), flag(0, 3);
  std::vector<CellRef> refs(n);
  for (auto& r : refs) {
    uint32_t f = flag(rng);
    r = CellRef{row(rng) % 10000, col(rng) % 200, (f & 1) != 0, (f & 2) != 0};
  }
  return refs;
}

// The parser is fed what to_a1 prints, so the texts carry the same mix of flags as the refs.
std::vector<std::string> texts_of(const std::vector<CellRef>& refs) {
  std::vector<std::string> texts;
  for (const auto& r : refs) texts.push_back(r.to_a1());
  return texts;
}

void BM_CellRefParseA1(benchmark::State& state) {
  const auto texts = texts_of(random_refs(4096));
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index because there are 4096 texts, a power of two: 4096 & 4095 is 0.
    // Changing the count means changing the mask.
    auto r = CellRef::parse_a1(texts[i++ & 4095]);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CellRefParseA1);

void BM_CellRangeParseA1(benchmark::State& state) {
  const auto refs = random_refs(4096);
  std::vector<std::string> texts;
  // Ref k is paired with ref (7k + 1) % 4096: 0 with 1, 1 with 8, 600 with 105. The difference 6k
  // + 1 is odd, so no ref meets itself. The corners are in no order: the second may lie above or
  // left of the first.
  for (size_t k = 0; k < refs.size(); ++k) texts.push_back(refs[k].to_a1() + ":" + refs[(k * 7 + 1) % refs.size()].to_a1());
  size_t i = 0;
  for (auto _ : state) {
    auto r = CellRange::parse_a1(texts[i++ & 4095]);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CellRangeParseA1);

// Includes making and destroying the string; BM_CellRefWriteA1 prints the same refs into a buffer
// on the stack, so the gap between them is the cost of the string.
void BM_CellRefToA1(benchmark::State& state) {
  const auto refs = random_refs(4096);
  size_t i = 0;
  for (auto _ : state) {
    std::string s = refs[i++ & 4095].to_a1();
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CellRefToA1);

void BM_CellRefWriteA1(benchmark::State& state) {
  const auto refs = random_refs(4096);
  // The longest text here, such as $GR$10000, takes 9 characters, and the largest A1 reference of
  // a sheet, $XFD$1048576, takes 12.
  char buf[16];
  size_t i = 0;
  for (auto _ : state) {
    size_t n = refs[i++ & 4095].write_a1(buf);
    benchmark::DoNotOptimize(buf);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CellRefWriteA1);

// A sheet of rows x 20 columns of numbers.
WorkbookModel grid(uint32_t rows) {
  WorkbookModel m;
  Sheet s = Sheet::empty("Data");
  // Each cell holds row + column, so cell (3, 4) is 7; every position is filled and numeric.
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < 20; ++c) s.set_cell(r, c, Cell{std::nullopt, CellValue::number(r + c), std::nullopt});
  m.sheets.push_back(std::move(s));
  return m;
}

void BM_CellValueRef(benchmark::State& state) {
  const WorkbookModel m = grid(static_cast<uint32_t>(state.range(0)));
  std::mt19937 rng(3);
  std::uniform_int_distribution<uint32_t> row(0, static_cast<uint32_t>(state.range(0)) - 1), col(0, 19);
  std::vector<CellRef> probes(4096);
  // Probes stay inside the grid, so every lookup finds a cell and none measures a miss. The
  // arguments give grids of 20000 and 2000000 cells.
  for (auto& p : probes) p = CellRef{row(rng), col(rng), false, false};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(m.cell_value_ref(0, probes[i++ & 4095]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CellValueRef)->Arg(1000)->Arg(100000);

// Iterates columns C:E of every row: three cells out of twenty per row.
void BM_RangeIterNarrow(benchmark::State& state) {
  const uint32_t rows = static_cast<uint32_t>(state.range(0));
  const WorkbookModel m = grid(rows);
  // Both corners are inclusive and zero-based, so columns 2 to 4 are three cells. rows must be at
  // least 1, or rows - 1 wraps around.
  const CellRange range{CellRef{0, 2, false, false}, CellRef{rows - 1, 4, false, false}};
  for (auto _ : state) {
    // next() uses the iterator up, so each pass needs a new one.
    CellRangeIter it = m.sheets[0].cells_in(range);
    double sum = 0;
    while (auto item = it.next()) sum += item->cell->value.as_number();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * rows * 3);
}
BENCHMARK(BM_RangeIterNarrow)->Arg(1000)->Arg(100000);

// The same walk over all twenty columns. Items are cells in both benchmarks, so comparing their
// rates shows what passing over the other 17 columns costs the narrow range.
void BM_RangeIterFull(benchmark::State& state) {
  const uint32_t rows = static_cast<uint32_t>(state.range(0));
  const WorkbookModel m = grid(rows);
  const CellRange range{CellRef{0, 0, false, false}, CellRef{rows - 1, 19, false, false}};
  for (auto _ : state) {
    CellRangeIter it = m.sheets[0].cells_in(range);
    double sum = 0;
    while (auto item = it.next()) sum += item->cell->value.as_number();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * rows * 20);
}
BENCHMARK(BM_RangeIterFull)->Arg(1000)->Arg(100000);

void BM_SheetIndexByName(benchmark::State& state) {
  WorkbookModel m;
  for (int k = 0; k < 20; ++k) m.sheets.push_back(Sheet::empty("Sheet" + std::to_string(k)));
  // This name comes last and differs from the text searched for in accented letters too, so
  // matching needs case folding beyond ASCII. Argument 0 looks for the plain "Sheet19" at index
  // 19.
  m.sheets.push_back(Sheet::empty("Résumé"));
  for (auto _ : state) benchmark::DoNotOptimize(m.sheet_index(state.range(0) ? "RÉSUMÉ" : "SHEET19"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SheetIndexByName)->Arg(0)->Arg(1);

}  // namespace
}  // namespace qx

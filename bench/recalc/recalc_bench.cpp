// Full and incremental recalculation on generated workbooks; hyperformula_bench.js measures
// the same workbooks in HyperFormula for comparison.
#include <benchmark/benchmark.h>

#include <string>

#include "recalc/engine.h"
#include "recalc_timing.h"

namespace qx {
namespace {

// rows x 10 columns: four numbers, five texts from a pool of shared strings, and
// =SUM(A<r>:D<r>)*2 in column J.
WorkbookModel grid_workbook(uint32_t rows) {
  WorkbookModel m;
  m.sheets.push_back(Sheet::empty("Sheet1"));
  for (uint32_t i = 0; i < 100; ++i) m.shared_strings.push_back("text " + std::to_string(i));
  CellMap& cells = m.sheets[0].cells;
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < 4; ++c)
      cells.emplace_hint(cells.end(), CellPos{r, c}, Cell{std::nullopt, CellValue::number(r * 0.5 + c), std::nullopt});
    for (uint32_t c = 4; c < 9; ++c)
      cells.emplace_hint(cells.end(), CellPos{r, c},
                         Cell{std::nullopt, CellValue::text(m.shared_strings[(r + c) % 100]), std::nullopt});
    const std::string n = std::to_string(r + 1);
    cells.emplace_hint(cells.end(), CellPos{r, 9}, Cell{"SUM(A" + n + ":D" + n + ")*2", CellValue(), std::nullopt});
  }
  return m;
}

// A1 = 1 and each cell below adds one to the cell above it.
WorkbookModel chain_workbook(uint32_t length) {
  WorkbookModel m;
  m.sheets.push_back(Sheet::empty("Sheet1"));
  CellMap& cells = m.sheets[0].cells;
  cells.emplace(CellPos{0, 0}, Cell{std::nullopt, CellValue::number(1), std::nullopt});
  for (uint32_t r = 1; r < length; ++r)
    cells.emplace_hint(cells.end(), CellPos{r, 0}, Cell{"A" + std::to_string(r) + "+1", CellValue(), std::nullopt});
  return m;
}

void BM_FullRecalculation(benchmark::State& state) {
  const WorkbookModel source = grid_workbook(static_cast<uint32_t>(state.range(0)));
  bench::time_full_recalculation(state, source);
  state.counters["cells"] = static_cast<double>(state.range(0)) * 10;
}
BENCHMARK(BM_FullRecalculation)->Arg(100000)->Unit(benchmark::kMillisecond);

void edit(WorkbookModel& m, DependencyGraph& g, uint32_t row, uint32_t col, double v) {
  m.sheets[0].cells[CellPos{row, col}].value = CellValue::number(v);
  graph::update_cell(g, 0, row, col, std::nullopt);
  auto report = engine::recalculate(m, g, {CellAddress{0, CellRef{row, col}}}, std::nullopt);
  benchmark::DoNotOptimize(report.changed.size());
}

// One number of the grid changes: one formula to recalculate, whatever the workbook's size.
void BM_OneCellEdit(benchmark::State& state) {
  const uint32_t rows = static_cast<uint32_t>(state.range(0));
  WorkbookModel m = grid_workbook(rows);
  DependencyGraph g = engine::build_and_recalculate(m, std::nullopt).first;
  double v = 0;
  for (auto _ : state) edit(m, g, rows / 2, 1, ++v);
}
BENCHMARK(BM_OneCellEdit)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The head of a chain changes: every cell of the chain is recalculated.
void BM_ChainHeadEdit(benchmark::State& state) {
  WorkbookModel m = chain_workbook(static_cast<uint32_t>(state.range(0)));
  DependencyGraph g = engine::build_and_recalculate(m, std::nullopt).first;
  double v = 1;
  for (auto _ : state) edit(m, g, 0, 0, ++v);
  state.counters["cells"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ChainHeadEdit)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The middle of a chain inside a large grid: the cost follows the chain, not the grid.
void BM_ChainEditInLargeGrid(benchmark::State& state) {
  WorkbookModel m = grid_workbook(static_cast<uint32_t>(state.range(0)));
  CellMap& cells = m.sheets[0].cells;
  cells[CellPos{0, 10}] = Cell{std::nullopt, CellValue::number(1), std::nullopt};
  for (uint32_t r = 1; r < 1000; ++r) cells[CellPos{r, 10}] = Cell{"K" + std::to_string(r) + "+1", CellValue(), std::nullopt};
  DependencyGraph g = engine::build_and_recalculate(m, std::nullopt).first;
  double v = 1;
  for (auto _ : state) edit(m, g, 0, 10, ++v);
}
BENCHMARK(BM_ChainEditInLargeGrid)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Many spill anchors, each read by a formula beside it: ordering finds the anchors a range
// meets through their index, not by walking every anchor of the sheet.
void BM_FullRecalculationWithSpills(benchmark::State& state) {
  const uint32_t anchors = static_cast<uint32_t>(state.range(0));
  WorkbookModel source;
  source.sheets.push_back(Sheet::empty("Sheet1"));
  Sheet& sheet = source.sheets[0];
  for (uint32_t i = 0; i < anchors; ++i) {
    const uint32_t row = 2 * i;
    sheet.cells[CellPos{row, 0}] = Cell{"{1;2}", CellValue(), std::nullopt};
    sheet.array_ranges[CellPos{row, 0}] = CellRange{CellRef{row, 0}, CellRef{row + 1, 0}};
    const std::string a = std::to_string(row + 1), b = std::to_string(row + 2);
    sheet.cells[CellPos{row, 1}] = Cell{"SUM(A" + a + ":A" + b + ")", CellValue(), std::nullopt};
  }
  for (auto _ : state) {
    state.PauseTiming();
    WorkbookModel m = source;
    state.ResumeTiming();
    auto result = engine::build_and_recalculate(m, std::nullopt);
    benchmark::DoNotOptimize(result.second.changed.size());
  }
}
BENCHMARK(BM_FullRecalculationWithSpills)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx

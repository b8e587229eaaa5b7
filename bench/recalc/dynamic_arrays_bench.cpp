// The dynamic-array workbook recalculated in full and after a one-cell edit inside the ranges its
// spills read; dynamic_arrays_hyperformula.js builds the same workbook in HyperFormula.
#include <benchmark/benchmark.h>

#include <string>

#include "recalc/engine.h"
#include "recalc_timing.h"

namespace qx {
namespace {

constexpr uint32_t kRows = 100000;

// A: numbers, B: 500 distinct keys, C: numbers; D<r> = SUM(HSTACK(A<r>,C<r>))*2; spills in row 1:
// F the rows sorted by A descending, I the A values whose C is above 50, J the distinct keys, K a
// sequence as long as the data.
WorkbookModel dynamic_arrays_workbook() {
  WorkbookModel m;
  m.sheets.push_back(Sheet::empty("Sheet1"));
  Sheet& sheet = m.sheets[0];
  CellMap& cells = sheet.cells;
  const std::string n = std::to_string(kRows);
  for (uint32_t r = 0; r < kRows; ++r) {
    const std::string row = std::to_string(r + 1);
    cells.emplace_hint(cells.end(), CellPos{r, 0}, Cell{std::nullopt, CellValue::number((r * 37) % 1000), std::nullopt});
    cells.emplace_hint(cells.end(), CellPos{r, 1},
                       Cell{std::nullopt, CellValue::text("k" + std::to_string(r % 500)), std::nullopt});
    cells.emplace_hint(cells.end(), CellPos{r, 2}, Cell{std::nullopt, CellValue::number(r % 97), std::nullopt});
    cells.emplace_hint(cells.end(), CellPos{r, 3}, Cell{"SUM(HSTACK(A" + row + ",C" + row + "))*2", CellValue(), std::nullopt});
  }
  const std::pair<uint32_t, std::string> anchors[] = {
      {5, "SORT(A1:C" + n + ",1,-1)"},
      {8, "FILTER(A1:A" + n + ",C1:C" + n + ">50)"},
      {9, "UNIQUE(B1:B" + n + ")"},
      {10, "SEQUENCE(" + n + ")"},
  };
  for (const auto& [col, formula] : anchors) {
    cells[CellPos{0, col}] = Cell{formula, CellValue(), std::nullopt};
    sheet.array_ranges[CellPos{0, col}] = CellRange::single(CellRef{0, col});
  }
  return m;
}

void BM_DynamicArraysFull(benchmark::State& state) { bench::time_full_recalculation(state, dynamic_arrays_workbook()); }
BENCHMARK(BM_DynamicArraysFull)->Unit(benchmark::kMillisecond);

// A number in the middle of column A: the sort and the filter over A run again, and the row's sum.
void BM_DynamicArraysEdit(benchmark::State& state) {
  WorkbookModel m = dynamic_arrays_workbook();
  DependencyGraph g = engine::build_and_recalculate(m, std::nullopt).first;
  double v = 0;
  for (auto _ : state) {
    const CellPos at{kRows / 2, 0};
    m.sheets[0].cells[at].value = CellValue::number(++v);
    graph::update_cell(g, 0, at.row, at.col, std::nullopt);
    auto report = engine::recalculate(m, g, {CellAddress{0, CellRef{at.row, at.col}}}, std::nullopt);
    benchmark::DoNotOptimize(report.changed.size());
  }
}
BENCHMARK(BM_DynamicArraysEdit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx

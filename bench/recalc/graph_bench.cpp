// Building the dependency graph of the opening benchmark's workbook (make_million.py), made in
// memory: 100,000 rows of four numbers, four texts, =SUM(A<r>:D<r>)*2 and a number. The heap
// the graph holds is read from the allocator before and after.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "recalc/graph/graph.h"

namespace qx {
namespace {

// Rows run from 1 to `rows` while cell positions start at 0, so row r lands at position r - 1 and
// its formula names row r. Cells are emplaced row by row, left to right, to suit the end() hint.
WorkbookModel million_workbook(uint32_t rows) {
  WorkbookModel m;
  m.sheets.push_back(Sheet::empty("Data"));
  CellMap& cells = m.sheets[0].cells;
  for (uint32_t r = 1; r <= rows; ++r) {
    const uint32_t row = r - 1;
    // For r = 28 these are 28, 14, 3.6 (1036 % 1000 = 36) and -35. The cast comes before the minus
    // because negating an unsigned remainder would wrap.
    const double numbers[4] = {double(r), r * 0.5, (r * 37 % 1000) / 10.0, -double(r % 97) * 1.25};
    for (uint32_t c = 0; c < 4; ++c)
      cells.emplace_hint(cells.end(), CellPos{row, c}, Cell{std::nullopt, CellValue::number(numbers[c]), std::nullopt});
    const std::string texts[4] = {"north", "item " + std::to_string(r % 1000), "customer " + std::to_string(r),
                                  "batch " + std::to_string((r * 7919) % 10007)};
    for (uint32_t c = 0; c < 4; ++c)
      cells.emplace_hint(cells.end(), CellPos{row, 4 + c}, Cell{std::nullopt, CellValue::text(texts[c]), std::nullopt});
    const std::string n = std::to_string(r);
    cells.emplace_hint(cells.end(), CellPos{row, 8},
                       Cell{"SUM(A" + n + ":D" + n + ")*2", CellValue::number(0), std::nullopt});
    cells.emplace_hint(cells.end(), CellPos{row, 9}, Cell{std::nullopt, CellValue::number(r * 1.25), std::nullopt});
  }
  return m;
}

// Large blocks are mapped outside the arenas and counted only in hblkhd, so both fields are
// summed.
size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void BM_BuildGraphMillion(benchmark::State& state) {
  const uint32_t rows = static_cast<uint32_t>(state.range(0));
  const WorkbookModel model = million_workbook(rows);
  size_t held = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const size_t before = heap_in_use();
    state.ResumeTiming();
    DependencyGraph g = graph::build_graph(model);
    state.PauseTiming();
    // Read while g is still alive, so temporaries already freed by build_graph don't count. Each
    // iteration overwrites the figure; the last is reported.
    held = heap_in_use() - before;
    state.ResumeTiming();
    benchmark::DoNotOptimize(g.formulas.size());
  }
  // Each row has exactly one formula, so rows is the formula count.
  state.counters["bytes_per_formula"] = static_cast<double>(held) / rows;
}
BENCHMARK(BM_BuildGraphMillion)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace qx

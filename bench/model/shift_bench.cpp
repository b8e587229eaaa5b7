// Moving the cells of a 1000 x 1000 sheet for one inserted row or column.
#include <benchmark/benchmark.h>

#include "model/workbook.h"

namespace qx {
namespace {

using Kind = StructuralEdit::Kind;

// One sheet is shared by all benchmarks here and is changed in place, so each must leave it as it
// found it. The cells are added row by row with the end as hint, which spares a search for each of
// the million.
Sheet& million_cells() {
  static Sheet s = [] {
    Sheet sheet = Sheet::empty("Data");
    for (uint32_t r = 0; r < 1000; ++r)
      for (uint32_t c = 0; c < 1000; ++c)
        sheet.cells.emplace_hint(sheet.cells.end(), CellPos{r, c},
                                 Cell{std::nullopt, CellValue::number(r + c), std::nullopt});
    return sheet;
  }();
  return s;
}

// Times the insertion; the deletion that restores the sheet is not timed.
void run_insert(benchmark::State& state, Kind insert, Kind remove, ShiftPath path) {
  Sheet& s = million_cells();
  const uint32_t at = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    auto removed = s.shift_cells(StructuralEdit{insert, at, 1}, path);
    benchmark::DoNotOptimize(removed);
    // Inserting at 500 moves rows 500 to 999 to 501 to 1000; deleting row 500 moves them back.
    // Without this the cells would drift further with each iteration.
    state.PauseTiming();
    (void)s.shift_cells(StructuralEdit{remove, at, 1});
    state.ResumeTiming();
  }
  // Counts every cell of the sheet, also at 500, where only half of them move.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.cells.size()));
}

void BM_ShiftInsertRow(benchmark::State& state) {
  run_insert(state, Kind::InsertRows, Kind::DeleteRows, ShiftPath::Auto);
}
void BM_ShiftInsertColumn(benchmark::State& state) {
  run_insert(state, Kind::InsertColumns, Kind::DeleteColumns, ShiftPath::Auto);
}
void BM_ShiftInsertRowRebuild(benchmark::State& state) {
  run_insert(state, Kind::InsertRows, Kind::DeleteRows, ShiftPath::Rebuild);
}
BENCHMARK(BM_ShiftInsertRow)->Arg(0)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftInsertColumn)->Arg(0)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftInsertRowRebuild)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx

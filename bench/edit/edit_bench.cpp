// Cell writes on the workbooks of bench/open/make_million.py, 1,000,000 cells and 1,000: one
// cell (whose formula cell depends on it), 10,000 cells as one step, and undo and redo of it.
// bench/edit/edit_bench.py runs the same from Python beside HyperFormula.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "../million.h"
#include "workbook/edit.h"
#include "workbook/open.h"
#include "workbook/recalc_entry.h"
#include "workbook/state.h"
#include "recalc/engine.h"

namespace {

using namespace qx;

std::unique_ptr<WorkbookState> open_rows(int rows) {
  std::string bytes;
  if (rows == 100000) {
    bytes = bench::million_workbook();
  } else {
    const std::string file = "/tmp/edit_bench_" + std::to_string(rows) + ".xlsx";
    const std::string cmd = QX_SOURCE_DIR "/.venv/bin/python " QX_SOURCE_DIR "/bench/open/make_million.py " + file +
                            " " + std::to_string(rows);
    if (std::system(cmd.c_str()) != 0) std::abort();
    bytes = bench::read_whole(file);
  }
  auto opened = workbook::open_package(bytes, true, false, 0);
  if (!opened) std::abort();
  return std::move(opened).value();
}

WorkbookState& workbook_of(int rows) {
  static std::unique_ptr<WorkbookState> small, large;
  auto& slot = rows == 100000 ? large : small;
  if (!slot) slot = open_rows(rows);
  return *slot;
}

void BM_SetCell(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  WorkbookState& wb = workbook_of(rows);
  const CellRef cell{static_cast<uint32_t>(rows / 2), 0};
  static double v = 0.25;  // on across the runs the library makes
  for (auto _ : state) {
    auto r = workbook::set_cell(wb, 0, cell, std::to_string(v += 1), std::nullopt);
    if (!r || !r->applied) std::abort();
  }
}
BENCHMARK(BM_SetCell)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Cells spread over the rows: most writes are the first into their block of cells.
void BM_SetCellSpread(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  WorkbookState& wb = workbook_of(rows);
  static uint32_t i = 0;
  for (auto _ : state) {
    ++i;
    const CellRef cell{(i * 37) % static_cast<uint32_t>(rows), 0};
    auto r = workbook::set_cell(wb, 0, cell, std::to_string(i + 0.5), std::nullopt);
    if (!r || !r->applied) std::abort();
  }
}
BENCHMARK(BM_SetCellSpread)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond)->Iterations(3000);

std::vector<workbook::CellInput> column_a(int n, double k) {
  std::vector<workbook::CellInput> edits;
  for (int r = 0; r < n; ++r) edits.push_back({CellRef{static_cast<uint32_t>(r), 0}, std::to_string(r * 3.5 + k)});
  return edits;
}

void BM_SetMany10k(benchmark::State& state) {
  WorkbookState& wb = workbook_of(100000);
  static double k = 0;
  for (auto _ : state) {
    auto r = workbook::set_many(wb, 0, column_a(10000, k += 1), std::nullopt);
    if (!r || !r->applied) std::abort();
  }
}
BENCHMARK(BM_SetMany10k)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_UndoRedo10k(benchmark::State& state) {
  WorkbookState& wb = workbook_of(100000);
  workbook::recalculate_all(wb, std::nullopt);  // a settled workbook, as after open_recalculated
  if (!workbook::set_many(wb, 0, column_a(10000, 0.5), std::nullopt)) std::abort();
  const bool redo = state.range(0) == 1;
  for (auto _ : state) {
    if (redo) {
      state.PauseTiming();
      if (!workbook::undo_local(wb, std::nullopt)) std::abort();
      state.ResumeTiming();
      if (!workbook::redo_local(wb, std::nullopt)) std::abort();
    } else {
      if (!workbook::undo_local(wb, std::nullopt)) std::abort();
      state.PauseTiming();
      if (!workbook::redo_local(wb, std::nullopt)) std::abort();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_UndoRedo10k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

// The cell store of the 1,000,000-cell workbook of make_million.py: the heap that reading takes
// and that the model alone takes (mallinfo2: "read_bytes", "model_bytes", "bytes_per_cell"),
// copying, dropping, walking and searching it.
// The file is made once, or taken from QX_MILLION when that names one.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "../million.h"
#include "model/workbook.h"
#include "opc/entries.h"
#include "read/workbook.h"

namespace qx {
namespace {

// Both statics live until the program ends, and bytes is complete before e is, so it is destroyed
// after it. Entries that refer into the bytes would therefore stay valid.
const std::vector<PackageEntry>& entries() {
  static const std::vector<PackageEntry> e = [] {
    static const std::string bytes = bench::million_workbook();
    return std::move(opc::read_entries(bytes)).value();
  }();
  return e;
}

// This counts the allocated blocks of the whole process, so only the difference between two
// readings means anything.
size_t heap_in_use() { return mallinfo2().uordblks; }

size_t cell_count(const WorkbookModel& m) {
  size_t n = 0;
  for (const Sheet& s : m.sheets) n += s.cells.size();
  return n;
}

void BM_ReadModelHeap(benchmark::State& state) {
  // Makes the workbook before the first heap reading; otherwise its bytes would count as memory
  // taken by reading.
  entries();
  for (auto _ : state) {
    const size_t before = heap_in_use();
    auto parsed = read::read_workbook(entries());
    if (!parsed.ok()) std::abort();
    const size_t after = heap_in_use();
    const size_t cells = cell_count(parsed.value().model);
    // A copy holds the model alone, without the reader's side tables.
    const WorkbookModel copy = parsed.value().model;
    // The parse result must still be alive here: freeing it before this reading would be
    // subtracted from the size of the copy.
    const size_t model = heap_in_use() - after;
    state.counters["read_bytes"] = static_cast<double>(after - before);
    state.counters["model_bytes"] = static_cast<double>(model);
    state.counters["bytes_per_cell"] = static_cast<double>(model) / static_cast<double>(cells);
    state.counters["sizeof_cell"] = sizeof(Cell);
  }
}
BENCHMARK(BM_ReadModelHeap)->Unit(benchmark::kMillisecond)->Iterations(1);

// Only the model is kept; the rest of the parse result is dropped as soon as the static is set up.
const WorkbookModel& model() {
  static const WorkbookModel m = std::move(read::read_workbook(entries())).value().model;
  return m;
}

void BM_CopyModel(benchmark::State& state) {
  // The first call reads the workbook, so it is made before timing starts.
  model();
  for (auto _ : state) {
    WorkbookModel copy = model();
    benchmark::DoNotOptimize(copy.sheets.data());
    // The copy is moved into a scope that ends while the clock is stopped, which keeps its
    // destruction out of the copying time.
    state.PauseTiming();
    { WorkbookModel drop = std::move(copy); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CopyModel)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DropModel(benchmark::State& state) {
  model();
  for (auto _ : state) {
    state.PauseTiming();
    // Held by pointer so that reset() can destroy the model at a chosen moment, the only step
    // timed.
    auto copy = std::make_unique<WorkbookModel>(model());
    state.ResumeTiming();
    copy.reset();
  }
}
BENCHMARK(BM_DropModel)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WalkCells(benchmark::State& state) {
  model();
  for (auto _ : state) {
    // Adding the column to the sum makes the loop use the key of a cell as well as its value.
    double sum = 0;
    for (const Sheet& s : model().sheets)
      for (const auto& [pos, cell] : s.cells)
        if (cell.value.is_number()) sum += cell.value.as_number() + pos.col;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_WalkCells)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FindCells(benchmark::State& state) {
  model();
  const Sheet& s = model().sheets.front();
  // The first sheet must hold at least one cell. The last key bounds the probes: with row 9 last,
  // % 10 gives rows 0 to 9.
  const CellPos last = s.cells.rbegin()->first;
  uint64_t seed = 1;
  for (auto _ : state) {
    size_t found = 0;
    for (int i = 0; i < 1000000; ++i) {
      // A linear congruential step that wraps at 64 bits. Its low bits repeat after short cycles,
      // so row and column are taken from higher ones. The seed runs on between iterations, so each
      // probes new positions.
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      const uint32_t row = static_cast<uint32_t>((seed >> 33) % (last.row + 1));
      found += s.cell(row, static_cast<uint32_t>((seed >> 13) % (last.col + 1))) != nullptr;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FindCells)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qx

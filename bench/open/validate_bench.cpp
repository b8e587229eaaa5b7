// The model checks that opening runs twice, on a model shaped like the 1,000,000-cell workbook of
// make_million.py (100,000 rows of four numbers, four texts, a SUM formula and a number), and the
// position-map edits and look-ups that row and column edits and saving make.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "model/position_map.h"
#include "workbook/validate.h"
#include "model/workbook.h"

namespace {

qx::WorkbookModel million_cells() {
  qx::WorkbookModel m;
  qx::Sheet s = qx::Sheet::empty("Data");
  const char* categories[] = {"north", "south", "east", "west", "centre", "harbour", "airport", "depot"};
  for (uint32_t r = 1; r <= 100000; ++r) {
    const uint32_t row = r - 1;
    auto num = [&](uint32_t col, double v) { s.cells[{row, col}] = qx::Cell{std::nullopt, qx::CellValue::number(v), std::nullopt}; };
    auto text = [&](uint32_t col, std::string v) { s.cells[{row, col}] = qx::Cell{std::nullopt, qx::CellValue::text(std::move(v)), std::nullopt}; };
    num(0, r);
    num(1, r * 0.5);
    num(2, (r * 37 % 1000) / 10.0);
    num(3, -(r % 97) * 1.25);
    text(4, categories[r % 8]);
    text(5, "item " + std::to_string(r % 1000));
    text(6, "customer " + std::to_string(r));
    text(7, "batch " + std::to_string(r * 7919ull % 10007));
    const std::string rs = std::to_string(r);
    s.cells[{row, 8}] = qx::Cell{"SUM(A" + rs + ":D" + rs + ")*2", qx::CellValue::number(1), std::nullopt};
    num(9, r * 1.25);
  }
  m.sheets.push_back(std::move(s));
  return m;
}

void BM_ValidateMillionCells(benchmark::State& state) {
  const qx::WorkbookModel m = million_cells();
  for (auto _ : state) {
    auto r = qx::workbook::validate_model(m);
    if (!r) state.SkipWithError("model refused");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_ValidateMillionCells)->Unit(benchmark::kMillisecond);

// The floor of the cell checks: one walk over the cell map reading every value's kind.
void BM_WalkMillionCells(benchmark::State& state) {
  const qx::WorkbookModel m = million_cells();
  for (auto _ : state) {
    size_t kinds = 0;
    for (const auto& [pos, cell] : m.sheets[0].cells) kinds += static_cast<size_t>(cell.value.kind()) + pos.col;
    benchmark::DoNotOptimize(kinds);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_WalkMillionCells)->Unit(benchmark::kMillisecond);

// 100,000 disjoint merges take the sweep instead of the pairwise comparison.
void BM_ValidateManyMerges(benchmark::State& state) {
  qx::WorkbookModel m;
  qx::Sheet s = qx::Sheet::empty("Merges");
  for (uint32_t i = 0; i < 100000; ++i) {
    const uint32_t r = i / 100 * 2, c = i % 100 * 2;
    s.merges.push_back({{r, c}, {r + 1, c + 1}});
  }
  std::shuffle(s.merges.begin(), s.merges.end(), std::mt19937(1));
  m.sheets.push_back(std::move(s));
  for (auto _ : state) {
    auto r = qx::workbook::validate_model(m);
    if (!r) state.SkipWithError("model refused");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ValidateManyMerges)->Unit(benchmark::kMillisecond);

// Alternating single-row insertions and deletions leave one span per edit.
void BM_PositionMapEditsAndLookups(benchmark::State& state) {
  const int edits = static_cast<int>(state.range(0));
  for (auto _ : state) {
    qx::PositionMap rows = qx::PositionMap::sheet_grid().first;
    for (int i = 0; i < edits; ++i) {
      const uint32_t at = static_cast<uint32_t>(i) * 7;
      if (i % 2) rows.remove_positions(at, 1); else rows.insert_positions(at, 1);
    }
    uint64_t hits = 0;
    for (uint32_t p = 0; p < qx::kMaxRows; p += 97) hits += rows.source_to_current(p).has_value() + rows.current_to_source(p).has_value();
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * edits);
}
BENCHMARK(BM_PositionMapEditsAndLookups)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

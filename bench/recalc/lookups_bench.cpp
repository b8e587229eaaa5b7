// The lookup family on a generated workbook of 100,000 rows, recalculated in full and after one
// edited cell; lookups_hyperformula.js builds the same workbook, and lookups_compare.py runs
// this, HyperFormula and LibreOffice side by side.
#include <benchmark/benchmark.h>

#include <string>

#include "recalc/engine.h"
#include "recalc_timing.h"

namespace qx {
namespace {

constexpr uint32_t kTiers = 1000, kRegions = 12, kSummaries = 50;

// Orders in A (an ascending id), B (a region code) and C (an amount); per order E finds the rate
// of its amount's tier (an approximate VLOOKUP over the sorted tier table in L:M), F its region's
// name (XLOOKUP) and G its region's tax (INDEX of MATCH) in the region table O:Q. J1:J50 search
// the whole id column exactly, as repeated MATCH and XLOOKUP formulas over one column do. The
// searches stay within the recalculation's cell-read budget, which they are charged as the
// linear searches would be. The classic workbook, for LibreOffice, which has no XLOOKUP, finds
// the same cells with VLOOKUP and INDEX of MATCH.
WorkbookModel lookups_workbook(uint32_t rows, bool classic = false) {
  WorkbookModel m;
  m.sheets.push_back(Sheet::empty("Sheet1"));
  CellMap& cells = m.sheets[0].cells;
  const std::string n = std::to_string(rows);
  for (uint32_t r = 0; r < rows; ++r) {
    const std::string i = std::to_string(r + 1);
    auto put = [&](uint32_t col, std::optional<std::string> formula, CellValue v) {
      cells.emplace_hint(cells.end(), CellPos{r, col}, Cell{std::move(formula), std::move(v), std::nullopt});
    };
    put(0, std::nullopt, CellValue::number(r + 1));
    put(1, std::nullopt, CellValue::text("R" + std::to_string((r * 7919u) % kRegions + 1)));
    put(2, std::nullopt, CellValue::number(static_cast<double>((r * 104729u) % 100000u) / 10));
    put(4, "VLOOKUP(C" + i + ",$L$1:$M$" + std::to_string(kTiers) + ",2)", CellValue());
    put(5, classic ? "VLOOKUP(B" + i + ",$O$1:$P$12,2,FALSE)" : "XLOOKUP(B" + i + ",$O$1:$O$12,$P$1:$P$12,\"none\")",
        CellValue());
    put(6, "INDEX($Q$1:$Q$12,MATCH(B" + i + ",$O$1:$O$12,0))", CellValue());
    if (r < kSummaries) {
      const std::string key = std::to_string((r * 3989u) % rows + 1);
      const std::string match = "MATCH(" + key + ",$A$1:$A$" + n + ",0)";
      const std::string found = classic ? "INDEX($C$1:$C$" + n + "," + match + ")"
                                        : "XLOOKUP(" + key + ",$A$1:$A$" + n + ",$C$1:$C$" + n + ")";
      put(9, r % 2 ? found : match, CellValue());
    }
    if (r < kTiers) {
      put(11, std::nullopt, CellValue::number(r * 10.0));
      put(12, std::nullopt, CellValue::number(r / 1000.0));
    }
    if (r < kRegions) {
      put(14, std::nullopt, CellValue::text("R" + std::to_string(r + 1)));
      put(15, std::nullopt, CellValue::text("Region " + std::to_string(r + 1)));
      put(16, std::nullopt, CellValue::number(0.05 + r / 100.0));
    }
  }
  return m;
}

void BM_LookupsFull(benchmark::State& state) {
  bench::time_full_recalculation(state, lookups_workbook(static_cast<uint32_t>(state.range(0))));
}
void BM_LookupsClassicFull(benchmark::State& state) {
  bench::time_full_recalculation(state, lookups_workbook(static_cast<uint32_t>(state.range(0)), true));
}

void edit(benchmark::State& state, uint32_t row, uint32_t col, double base) {
  WorkbookModel m = lookups_workbook(static_cast<uint32_t>(state.range(0)));
  DependencyGraph g = engine::build_and_recalculate(m, std::nullopt).first;
  double v = base;
  for (auto _ : state) {
    m.sheets[0].cells[CellPos{row, col}].value = CellValue::number(v += 1e-3);
    graph::update_cell(g, 0, row, col, std::nullopt);
    auto report = engine::recalculate(m, g, {CellAddress{0, CellRef{row, col}}}, std::nullopt);
    benchmark::DoNotOptimize(report.changed.size());
  }
}

// An id in the middle of the searched column: the fifty whole-column searches run again.
void BM_LookupsEdit(benchmark::State& state) { edit(state, static_cast<uint32_t>(state.range(0)) / 2, 0, 50000.5); }
// A region's tax: every order's INDEX of MATCH runs again.
void BM_LookupsTableEdit(benchmark::State& state) { edit(state, 4, 16, 0.09); }

BENCHMARK(BM_LookupsFull)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupsClassicFull)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupsEdit)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupsTableEdit)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx

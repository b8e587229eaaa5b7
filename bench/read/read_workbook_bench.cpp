// read_workbook on a generated sheet of numeric cells: per-cell cost and sheet-XML throughput.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "read/workbook.h"

namespace {

std::vector<qx::PackageEntry> numeric_package(int rows, int cols) {
  std::string sheet = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (int r = 1; r <= rows; ++r) {
    sheet += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < cols; ++c) {
      std::string ref = std::string(1, static_cast<char>('A' + c % 26));
      if (c >= 26) ref = std::string(1, static_cast<char>('A' + c / 26 - 1)) + ref;
      sheet += "<c r=\"" + ref + std::to_string(r) + "\"><v>" + std::to_string(r * 0.5 + c) + "</v></c>";
    }
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  return {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>"},
          {"xl/worksheets/sheet1.xml", std::move(sheet)}};
}

void BM_ReadWorkbookNumeric(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0)), cols = 20;
  auto entries = numeric_package(rows, cols);
  for (auto _ : state) {
    auto r = qx::read::read_workbook(entries);
    if (!r.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * rows * cols);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(entries[1].data.size()));
}
BENCHMARK(BM_ReadWorkbookNumeric)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

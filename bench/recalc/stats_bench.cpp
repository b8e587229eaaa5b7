// The statistics family on a generated workbook of 100,000 rows, recalculated in full and after one
// edited number; stats_hyperformula.js and stats_libreoffice.py build the same workbook, and
// stats_compare.py runs all three side by side.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "recalc/engine.h"
#include "recalc_timing.h"

namespace qx {
namespace {

// Columns A (x), B (about 2x), C (a category 1 to 10) and D (an amount) hold numbers; E and F one
// NORMDIST and one PMT a row; the whole-column statistics stand in column J. The full family adds
// CONVERT a row in G and, in J and beyond, the functions HyperFormula lacks.
double x_at(uint32_t i) { return static_cast<double>((i * 7919u) % 1000u) / 10 - 50; }
double y_at(uint32_t i) { return 2 * x_at(i) + static_cast<double>((i * 104729u) % 100u) / 50; }

std::vector<std::string> column_statistics(uint32_t rows, bool family) {
  const std::string n = std::to_string(rows);
  const std::string a = "A1:A" + n, b = "B1:B" + n, c = "C1:C" + n, d = "D1:D" + n;
  std::vector<std::string> f = {
      "STDEV(" + a + ")",      "VAR(" + b + ")",         "VARP(" + a + ")",         "STDEVP(" + b + ")",
      "DEVSQ(" + a + ")",      "AVEDEV(" + b + ")",      "SKEW(" + a + ")",         "GEOMEAN(" + d + ")",
      "HARMEAN(" + d + ")",    "LARGE(" + a + ",100)",   "SMALL(" + b + ",100)",    "PERCENTILE(" + a + ",0.9)",
      "QUARTILE(" + b + ",1)", "COVAR(" + a + "," + b + ")", "CORREL(" + a + "," + b + ")",
      "SLOPE(" + b + "," + a + ")", "NPV(0.05,D1:D1000)",
  };
  if (family) {
    for (const std::string& g : {"KURT(" + a + ")", "MODE(" + c + ")", "TRIMMEAN(" + a + ",0.1)",
                                 "INTERCEPT(" + b + "," + a + ")", "RANK(A" + std::to_string(rows / 2) + "," + a + ")"})
      f.push_back(g);
  }
  return f;
}

WorkbookModel stats_workbook(uint32_t rows, bool family) {
  WorkbookModel m;
  m.sheets.push_back(Sheet::empty("Sheet1"));
  Sheet& sheet = m.sheets[0];
  CellMap& cells = sheet.cells;
  const std::vector<std::string> stats = column_statistics(rows, family);
  for (uint32_t r = 0; r < rows; ++r) {
    const std::string n = std::to_string(r + 1);
    auto put = [&](uint32_t col, std::optional<std::string> formula, CellValue v) {
      cells.emplace_hint(cells.end(), CellPos{r, col}, Cell{std::move(formula), std::move(v), std::nullopt});
    };
    put(0, std::nullopt, CellValue::number(x_at(r)));
    put(1, std::nullopt, CellValue::number(y_at(r)));
    put(2, std::nullopt, CellValue::number(r % 10 + 1));
    put(3, std::nullopt, CellValue::number(100 + (r * 31u) % 5000u));
    put(4, "NORMDIST(A" + n + ",0,30,TRUE)", CellValue());
    put(5, "PMT(0.05/12,36,-D" + n + ")", CellValue());
    if (family) put(6, "CONVERT(D" + n + ",\"km\",\"mi\")", CellValue());
    if (r < stats.size()) put(9, stats[r], CellValue());
  }
  if (family) {
    const std::string n = std::to_string(rows);
    auto array = [&](uint32_t col, std::string formula, uint32_t height, uint32_t width) {
      cells[CellPos{0, col}] = Cell{std::move(formula), CellValue(), std::nullopt};
      sheet.array_ranges[CellPos{0, col}] = CellRange{CellRef{0, col}, CellRef{height - 1, col + width - 1}};
    };
    array(11, "LINEST(B1:B" + n + ",A1:A" + n + ",TRUE,TRUE)", 5, 2);
    array(14, "FREQUENCY(C1:C" + n + ",{2;4;6;8})", 5, 1);
    array(15, "TREND(B1:B" + n + ",A1:A" + n + ",{0;10})", 2, 1);
  }
  return m;
}

void full(benchmark::State& state, bool family) {
  const WorkbookModel source = stats_workbook(static_cast<uint32_t>(state.range(0)), family);
  bench::time_full_recalculation(state, source);
}

// x in the middle row changes: its NORMDIST and every statistic over column A are recalculated.
void edit(benchmark::State& state, bool family) {
  const uint32_t rows = static_cast<uint32_t>(state.range(0));
  WorkbookModel m = stats_workbook(rows, family);
  DependencyGraph g = engine::build_and_recalculate(m, std::nullopt).first;
  const uint32_t row = rows / 2 + 1;
  double v = 0.25;
  for (auto _ : state) {
    m.sheets[0].cells[CellPos{row, 0}].value = CellValue::number(v += 1);
    graph::update_cell(g, 0, row, 0, std::nullopt);
    auto report = engine::recalculate(m, g, {CellAddress{0, CellRef{row, 0}}}, std::nullopt);
    benchmark::DoNotOptimize(report.changed.size());
  }
}

void BM_StatsCommonFull(benchmark::State& state) { full(state, false); }
void BM_StatsCommonEdit(benchmark::State& state) { edit(state, false); }
void BM_StatsFamilyFull(benchmark::State& state) { full(state, true); }
void BM_StatsFamilyEdit(benchmark::State& state) { edit(state, true); }
BENCHMARK(BM_StatsCommonFull)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsCommonEdit)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsFamilyFull)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatsFamilyEdit)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx

// The logical, math, rounding, counting and conditional functions on a generated workbook of
// 100,000 rows, recalculated in full and after one edited amount; core_hyperformula.js builds the
// same workbook and core_compare.py runs it beside HyperFormula and LibreOffice.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "recalc/engine.h"
#include "recalc_timing.h"

namespace qx {
namespace {

constexpr const char* kRegions[] = {"North", "South", "East", "West"};
constexpr int kCategories = 8;

// A an amount, B a quantity (0 to 59), C one of 8 categories, D one of four regions; E to J six
// formulas a row; L the summaries over whole columns. The family adds AVERAGEIFS and AGGREGATE,
// which HyperFormula lacks. The summaries read about 7,000,000 cells in all, within the
// recalculation's budget of 10,000,000: a run that ran out would time the failure, so it is checked.
double amount_at(uint32_t r) { return static_cast<double>((r * 7919u) % 100000u) / 100; }

std::vector<std::string> row_formulas(const std::string& n) {
  return {
      "IF(A" + n + ">500,A" + n + "*0.9,A" + n + ")",
      "ROUND(E" + n + "*B" + n + ",2)",
      "IFERROR(A" + n + "/B" + n + ",0)",
      "AND(A" + n + ">100,B" + n + "<50)",
      "ABS(A" + n + "-500)+MOD(B" + n + ",7)+INT(A" + n + "/3)",
      "IF(ISNUMBER(A" + n + "),MAX(A" + n + ",B" + n + ")-MIN(A" + n + ",B" + n + "),0)",
  };
}

std::vector<std::string> summaries(bool family) {
  std::vector<std::string> f;
  for (int k = 1; k <= kCategories; ++k) {
    const std::string c = "\"cat" + std::to_string(k) + "\"";
    f.push_back("SUMIFS(A:A,C:C," + c + ",D:D,\"North\")");
    f.push_back("COUNTIF(C:C," + c + ")");
    f.push_back("SUMIF(C:C," + c + ",F:F)");
    f.push_back("MAXIFS(A:A,C:C," + c + ")");
    f.push_back("MINIFS(A:A,C:C," + c + ",B:B,\">0\")");
    if (family) f.push_back("AVERAGEIFS(A:A,C:C," + c + ",D:D,\"East\")");
  }
  for (const char* g : {"SUM(A:A)", "AVERAGE(G:G)", "COUNTIFS(B:B,\">10\",H:H,TRUE)", "MEDIAN(A1:A100000)",
                        "SUBTOTAL(9,F:F)", "MAX(I:I)", "COUNTA(C:C)", "COUNTIF(D:D,\"<>North\")"})
    f.push_back(g);
  if (family) {
    f.push_back("AGGREGATE(9,6,G:G)");
    f.push_back("AGGREGATE(4,6,F:F)");
  }
  return f;
}

WorkbookModel core_workbook(uint32_t rows, bool family) {
  WorkbookModel m;
  m.sheets.push_back(Sheet::empty("Sheet1"));
  CellMap& cells = m.sheets[0].cells;
  const std::vector<std::string> summary = summaries(family);
  for (uint32_t r = 0; r < rows; ++r) {
    auto put = [&](uint32_t col, std::optional<std::string> formula, CellValue v) {
      cells.emplace_hint(cells.end(), CellPos{r, col}, Cell{std::move(formula), std::move(v), std::nullopt});
    };
    put(0, std::nullopt, CellValue::number(amount_at(r)));
    put(1, std::nullopt, CellValue::number((r * 31u) % 60u));
    put(2, std::nullopt, CellValue::text("cat" + std::to_string(((r * 7919u) >> 3) % kCategories + 1)));
    put(3, std::nullopt, CellValue::text(kRegions[r % 4]));
    uint32_t col = 4;
    for (std::string& f : row_formulas(std::to_string(r + 1))) put(col++, std::move(f), CellValue());
    if (r < summary.size()) put(11, summary[r], CellValue());
  }
  return m;
}

void full(benchmark::State& state, bool family) {
  const WorkbookModel source = core_workbook(static_cast<uint32_t>(state.range(0)), family);
  WorkbookModel probe = source;
  if (!engine::build_and_recalculate(probe, std::nullopt).second.limited.empty())
    state.SkipWithError("the recalculation ran out of budget");
  bench::time_full_recalculation(state, source);
}

// An amount in the middle row changes: its row's formulas and every summary reading column A, F, G
// or I are recalculated.
void edit(benchmark::State& state, bool family) {
  const uint32_t rows = static_cast<uint32_t>(state.range(0));
  WorkbookModel m = core_workbook(rows, family);
  DependencyGraph g = engine::build_and_recalculate(m, std::nullopt).first;
  const uint32_t row = rows / 2 + 1;
  double v = 0.25;
  for (auto _ : state) {
    m.sheets[0].cells[CellPos{row, 0}].value = CellValue::number(v += 1);
    graph::update_cell(g, 0, row, 0, std::nullopt);
    auto report = engine::recalculate(m, g, {CellAddress{0, CellRef{row, 0}}}, std::nullopt);
    if (!report.limited.empty()) state.SkipWithError("the recalculation ran out of budget");
    benchmark::DoNotOptimize(report.changed.size());
  }
}

void BM_CoreCommonFull(benchmark::State& state) { full(state, false); }
void BM_CoreCommonEdit(benchmark::State& state) { edit(state, false); }
void BM_CoreFamilyFull(benchmark::State& state) { full(state, true); }
void BM_CoreFamilyEdit(benchmark::State& state) { edit(state, true); }
BENCHMARK(BM_CoreCommonFull)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreCommonEdit)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreFamilyFull)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreFamilyEdit)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qx

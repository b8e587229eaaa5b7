// The text and date functions over a generated workbook: a text, a date and a number a row, and
// the formulas of text_dates_formulas.txt beside them. text_dates_compare.py runs this beside
// HyperFormula and LibreOffice on the same workbook.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "recalc/engine.h"
#include "recalc_timing.h"

namespace qx {
namespace {

std::vector<std::string> formula_templates() {
  std::ifstream in(QX_SOURCE_DIR "/bench/recalc/text_dates_formulas.txt");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// {r} is the row's number, {r4} the number four rows below.
std::string instantiate(const std::string& t, uint32_t row) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t.compare(i, 4, "{r4}") == 0) {
      out += std::to_string(row + 4);
      i += 3;
    } else if (t.compare(i, 3, "{r}") == 0) {
      out += std::to_string(row);
      i += 2;
    } else {
      out += t[i];
    }
  }
  return out;
}

// The same cells as text_dates_compare.py writes: "Item <word> <nnn>", a date, a number.
WorkbookModel text_dates_workbook(uint32_t rows) {
  static constexpr const char* kWords[] = {"alpha", "Beta", "gamma  delta", "Epsilon", "zeta", "ETA", "theta"};
  const std::vector<std::string> templates = formula_templates();
  WorkbookModel m;
  m.sheets.push_back(Sheet::empty("Sheet1"));
  CellMap& cells = m.sheets[0].cells;
  for (uint32_t r = 0; r < rows; ++r) {
    std::string number = std::to_string(r % 1000);
    number.insert(0, 3 - number.size(), '0');
    const std::string text = std::string("Item ") + kWords[r % 7] + " " + number;
    cells.emplace_hint(cells.end(), CellPos{r, 0}, Cell{std::nullopt, CellValue::text(text), std::nullopt});
    cells.emplace_hint(cells.end(), CellPos{r, 1},
                       Cell{std::nullopt, CellValue::number(44000 + (r * 7) % 3000), std::nullopt});
    cells.emplace_hint(cells.end(), CellPos{r, 2}, Cell{std::nullopt, CellValue::number(r * 0.25), std::nullopt});
    for (uint32_t c = 0; c < templates.size(); ++c)
      cells.emplace_hint(cells.end(), CellPos{r, 3 + c},
                         Cell{instantiate(templates[c], r + 1), CellValue(), std::nullopt});
  }
  return m;
}

void BM_TextDatesFullRecalculation(benchmark::State& state) {
  bench::time_full_recalculation(state, text_dates_workbook(static_cast<uint32_t>(state.range(0))));
  state.counters["formulas"] = static_cast<double>(state.range(0)) * static_cast<double>(formula_templates().size());
}
BENCHMARK(BM_TextDatesFullRecalculation)->Arg(100000)->Unit(benchmark::kMillisecond);

// One date in the middle changes: the date formulas of its row recalculate.
void BM_TextDatesOneCellEdit(benchmark::State& state) {
  const uint32_t rows = static_cast<uint32_t>(state.range(0));
  WorkbookModel m = text_dates_workbook(rows);
  DependencyGraph g = engine::build_and_recalculate(m, std::nullopt).first;
  double v = 45000;
  for (auto _ : state) {
    m.sheets[0].cells[CellPos{rows / 2, 1}].value = CellValue::number(++v);
    graph::update_cell(g, 0, rows / 2, 1, std::nullopt);
    auto report = engine::recalculate(m, g, {CellAddress{0, CellRef{rows / 2, 1}}}, std::nullopt);
    benchmark::DoNotOptimize(report.changed.size());
  }
}
BENCHMARK(BM_TextDatesOneCellEdit)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qx

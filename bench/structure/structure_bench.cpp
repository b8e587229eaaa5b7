// Structural edits on large workbooks: one row inserted at the top of the 1,000,000-cell workbook
// of bench/open/make_million.py (every cell and formula moves), and a sheet referenced by 100,000
// formulas renamed. Each measured edit is undone untimed, so every iteration starts alike. The
// peak memory the open and the first insertion add are reported beside the insertion's time.
// bench/structure/structure_bench.py runs the first beside HyperFormula and LibreOffice.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "../million.h"
#include "workbook/edit.h"
#include "workbook/open.h"
#include "workbook/recalc_entry.h"
#include "workbook/state.h"
#include "opc/entries.h"
#include "recalc/engine.h"

namespace {

using namespace qx;

// A size of /proc/self/status in KiB ("VmRSS" the current, "VmHWM" the peak).
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return 0;
}

// The peak set back to the current size, which is returned.
long reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kib("VmRSS");
}

// Peak resident memory each step added, in MiB: the open with its recalculation, and the first
// insertion after it (no listener, as a workbook has none of its own).
double open_added_mib = 0;
double insertion_added_mib = 0;

WorkbookState& million() {
  static std::unique_ptr<WorkbookState> state = [] {
    std::string bytes = bench::million_workbook();
    const long before_open = reset_peak();
    auto opened = workbook::open_package(std::move(bytes), true, false, 0);
    if (!opened) std::abort();
    workbook::recalculate_all(**opened, std::nullopt);
    open_added_mib = double(status_kib("VmHWM") - before_open) / 1024;
    return std::move(opened).value();
  }();
  return *state;
}

void BM_InsertRowAtTop(benchmark::State& state) {
  WorkbookState& wb = million();
  if (insertion_added_mib == 0) {
    const long before = reset_peak();
    if (!workbook::apply_sheet_ops(wb, {Op{Op::InsertRows{0, 0, 1}}}, std::nullopt)) std::abort();
    insertion_added_mib = double(status_kib("VmHWM") - before) / 1024;
    if (!workbook::undo_local(wb, std::nullopt)) std::abort();
  }
  state.counters["open_MiB"] = open_added_mib;
  state.counters["insertion_MiB"] = insertion_added_mib;
  for (auto _ : state) {
    auto r = workbook::apply_sheet_ops(wb, {Op{Op::InsertRows{0, 0, 1}}}, std::nullopt);
    if (!r || !r->applied) std::abort();
    state.PauseTiming();
    if (!workbook::undo_local(wb, std::nullopt)) std::abort();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InsertRowAtTop)->Unit(benchmark::kMillisecond)->Iterations(5);

// A sheet of 100,000 numbers and a sheet of 100,000 formulas reading them.
WorkbookState& referenced() {
  static std::unique_ptr<WorkbookState> state = [] {
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    std::string data = "<worksheet " + ns + "><sheetData>";
    std::string calc = data;
    for (int r = 1; r <= 100000; ++r) {
      const std::string row = std::to_string(r);
      data += "<row r=\"" + row + "\"><c r=\"A" + row + "\"><v>" + row + "</v></c></row>";
      calc += "<row r=\"" + row + "\"><c r=\"A" + row + "\"><f>Data!A" + row + "*2</f><v>" + std::to_string(2 * r) +
              "</v></c></row>";
    }
    data += "</sheetData></worksheet>";
    calc += "</sheetData></worksheet>";
    const std::string workbook =
        "<workbook " + ns + "><sheets><sheet name=\"Data\" sheetId=\"1\"/><sheet name=\"Calc\" sheetId=\"2\"/></sheets></workbook>";
    const std::vector<PackageEntry> entries{{"xl/workbook.xml", workbook},
                                            {"xl/worksheets/sheet1.xml", data},
                                            {"xl/worksheets/sheet2.xml", calc}};
    auto bytes = package::write_entries(entries);
    if (!bytes) std::abort();
    auto opened = workbook::open_package(*bytes, true, false, 0);
    if (!opened) std::abort();
    workbook::recalculate_all(**opened, std::nullopt);
    return std::move(opened).value();
  }();
  return *state;
}

void BM_RenameReferencedSheet(benchmark::State& state) {
  WorkbookState& wb = referenced();
  for (auto _ : state) {
    auto r = workbook::apply_sheet_ops(wb, {Op{Op::RenameSheet{0, "Data 2024"}}}, std::nullopt);
    if (!r || !r->applied) std::abort();
    state.PauseTiming();
    if (!workbook::undo_local(wb, std::nullopt)) std::abort();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RenameReferencedSheet)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// read_workbook on generated workbooks: 1,000,000 numeric cells, 1,000,000 shared strings,
// 200,000 shared-formula followers, 100,000 merges and 60,000 cell formats, each against the
// floor of inflating and tokenizing the same part bytes.
//
// Counters: ns_per_item, MB/s of the part's XML (bytes_per_second), peak_bytes_per_item (heap
// bytes in use at the peak of one read above those before it, the input excluded) and
// x_floor, the read's time over the floor's on the same bytes, the floor run once beside each
// read so that both see the same load. The Open benchmarks add the inflating
// (opc::read_entries) to the read. Timing leaves out the destruction of the result, which
// belongs to whoever drops the workbook, and counts the thread's CPU time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "../xml/tokenize_floor.h"
#include "heap_count.h"
#include "opc/entries.h"
#include "read/workbook.h"
#include "zip/zip.h"

namespace {

// The thread's CPU time: the machine is shared, and wall time would count other work.
struct Clock {
  using time_point = std::chrono::duration<double>;
  static time_point now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return time_point(static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9);
  }
};

const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

struct Package {
  std::vector<qx::PackageEntry> entries;
  std::string zip;      // the entries as an archive
  size_t part = 0;      // the entry whose XML is measured
  int64_t items = 0;    // cells or strings
};

Package finish(std::vector<qx::PackageEntry> entries, size_t part, int64_t items) {
  qx::zip::Writer w;
  for (const auto& e : entries)
    if (!w.start_file(e.name).ok() || !w.write(e.data).ok()) std::abort();
  auto bytes = w.finish();
  if (!bytes.ok()) std::abort();
  return {std::move(entries), std::move(*bytes), part, items};
}

// 50,000 rows of 20 numeric cells.
const Package& numeric() {
  static const Package p = [] {
    const int rows = 50000, cols = 20;
    std::string sheet = std::string("<worksheet xmlns=\"") + kMain + "\"><sheetData>";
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
    return finish({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>"},
                   {"xl/worksheets/sheet1.xml", std::move(sheet)}},
                  1, int64_t{rows} * cols);
  }();
  return p;
}

// 1,000,000 shared-string items.
const Package& strings() {
  static const Package p = [] {
    const int n = 1000000;
    std::string sst = std::string("<sst xmlns=\"") + kMain + "\">";
    for (int i = 0; i < n; ++i) sst += "<si><t>string " + std::to_string(i) + "</t></si>";
    sst += "</sst>";
    return finish({{"xl/workbook.xml", std::string("<workbook xmlns=\"") + kMain + "\"/>"},
                   {"xl/sharedStrings.xml", std::move(sst)}},
                  1, n);
  }();
  return p;
}

std::string workbook_part() { return std::string("<workbook xmlns=\"") + kMain + "\"><sheets><sheet name=\"S\"/></sheets></workbook>"; }

std::string sheet_part(const std::string& sheet_data, const std::string& after = "") {
  return std::string("<worksheet xmlns=\"") + kMain + "\"><sheetData>" + sheet_data + "</sheetData>" + after +
         "</worksheet>";
}

// One master in A1 and 200,000 followers below it.
const Package& followers() {
  static const Package p = [] {
    const int n = 200000;
    std::string rows = "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A" + std::to_string(n + 1) +
                       "\" si=\"0\">B1*2+$C$1+SUM(D1:E1)</f><v>0</v></c></row>";
    for (int r = 2; r <= n + 1; ++r) {
      std::string s = std::to_string(r);
      rows += "<row r=\"" + s + "\"><c r=\"A" + s + "\"><f t=\"shared\" si=\"0\"/><v>0</v></c></row>";
    }
    return finish({{"xl/workbook.xml", workbook_part()}, {"xl/worksheets/sheet1.xml", sheet_part(rows)}}, 1, n);
  }();
  return p;
}

// Disjoint two-cell merges, one in every fifth listed overlapping an earlier one.
const Package& merges() {
  static const Package p = [] {
    const int n = 100000;
    std::string merges = "<mergeCells>";
    for (int i = 1; i <= n; ++i) {
      std::string r = std::to_string(i % 5 == 0 ? i - 1 : i);
      merges += "<mergeCell ref=\"A" + r + ":B" + r + "\"/>";
    }
    merges += "</mergeCells>";
    return finish({{"xl/workbook.xml", workbook_part()}, {"xl/worksheets/sheet1.xml", sheet_part("", merges)}}, 1,
                  n);
  }();
  return p;
}

// A stylesheet of 60,000 distinct cell formats.
const Package& formats() {
  static const Package p = [] {
    const int n = 60000;
    std::string xfs;
    for (int i = 0; i < n; ++i)
      xfs += "<xf numFmtId=\"" + std::to_string(164 + i % 100) + "\" fontId=\"" + std::to_string(i % 7) +
             "\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"1\"><alignment horizontal=\"left\" indent=\"" +
             std::to_string(i % 15) + "\"/></xf>";
    std::string part = std::string("<styleSheet xmlns=\"") + kMain + "\"><fonts>" +
                       "<font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts><cellXfs count=\"" +
                       std::to_string(n) + "\">" + xfs + "</cellXfs></styleSheet>";
    return finish({{"xl/workbook.xml", std::string("<workbook xmlns=\"") + kMain + "\"/>"},
                   {"xl/styles.xml", std::move(part)}},
                  1, n);
  }();
  return p;
}

// Inflating the measured part out of the archive and tokenizing it.
void floor_once(const Package& p, const qx::zip::Archive& archive, std::string& out, std::string& scratch) {
  auto r = archive.open_entry(p.part);
  out.clear();
  if (!r.ok() || !r->read_into(out, SIZE_MAX - 1).ok()) std::abort();
  benchmark::DoNotOptimize(qx::bench::tokenize_all(out, scratch));
}

// Sets the rates and ns_per_item from the seconds that the iterations took in all.
void per_item(benchmark::State& state, const Package& p, double seconds) {
  state.SetItemsProcessed(state.iterations() * p.items);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.entries[p.part].data.size()));
  state.counters["ns_per_item"] =
      seconds * 1e9 / static_cast<double>(state.iterations()) / static_cast<double>(p.items);
}

void BM_Floor(benchmark::State& state, const Package& (*make)()) {
  const Package& p = make();
  auto archive = qx::zip::Archive::open(p.zip);
  std::string out, scratch;
  double total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    floor_once(p, *archive, out, scratch);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  per_item(state, p, total);
}

// The inflating half of an open alone.
void BM_Entries(benchmark::State& state, const Package& (*make)()) {
  const Package& p = make();
  double total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto entries = qx::opc::read_entries(p.zip);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    if (!entries.ok()) state.SkipWithError("read failed");
  }
  per_item(state, p, total);
}

// `open`: from the archive bytes through opc::read_entries; else from the inflated entries.
void BM_Read(benchmark::State& state, const Package& (*make)(), bool open) {
  const Package& p = make();
  auto archive = qx::zip::Archive::open(p.zip);
  if (!archive.ok()) std::abort();
  std::string out, scratch;
  double total = 0, floor = 0;
  size_t peak = 0;
  for (auto _ : state) {
    // The floor once beside each read (outside the manual time), so that both see the same
    // load of a shared machine.
    auto f0 = Clock::now();
    floor_once(p, *archive, out, scratch);
    floor += std::chrono::duration<double>(Clock::now() - f0).count();
    qx::bench::heap_reset_peak();
    const size_t base = qx::bench::heap_live();
    auto t0 = Clock::now();
    bool ok;
    if (open) {
      auto entries = qx::opc::read_entries(p.zip);
      ok = entries.ok();
      if (ok) {
        auto r = qx::read::read_workbook(*entries);
        ok = r.ok();
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        total += s;
        peak = std::max(peak, qx::bench::heap_peak() - base);
      }
    } else {
      auto r = qx::read::read_workbook(p.entries);
      ok = r.ok();
      double s = std::chrono::duration<double>(Clock::now() - t0).count();
      state.SetIterationTime(s);
      total += s;
      peak = std::max(peak, qx::bench::heap_peak() - base);
    }
    if (!ok) state.SkipWithError("read failed");
  }
  per_item(state, p, total);
  state.counters["peak_bytes_per_item"] = static_cast<double>(peak) / static_cast<double>(p.items);
  state.counters["x_floor"] = total / floor;
}

BENCHMARK_CAPTURE(BM_Floor, numeric, numeric)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, numeric, numeric, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Floor, strings, strings)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, strings, strings, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Floor, followers, followers)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, followers, followers, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Floor, merges, merges)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, merges, merges, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Floor, formats, formats)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, formats, formats, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Entries, numeric, numeric)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, open_numeric, numeric, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, open_strings, strings, true)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

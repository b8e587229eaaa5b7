// The reader on large generated parts: shared strings, shared-formula followers, merges and
// cell formats. Reports the cost per item and the peak heap bytes per item during one read
// (counted by the replaced global allocation functions below, the input excluded).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "read/styles.h"
#include "read/workbook.h"
#include "read/worksheet.h"

namespace {

// Both count the bytes asked for, without the headers. They are atomic, so allocations on several
// threads at once still add up.
std::atomic<size_t> live_bytes{0}, peak_bytes{0};

// fetch_add returns the total before the addition, hence the second + n. With 100 bytes live and a
// peak of 120, a block of 50 makes now 150, which replaces the peak.
void note_alloc(size_t n) {
  size_t now = live_bytes.fetch_add(n, std::memory_order_relaxed) + n;
  size_t peak = peak_bytes.load(std::memory_order_relaxed);
  // A failed exchange reloads peak with the stored value, so the loop ends either when this total
  // is stored or when another thread has stored one at least as large.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

// Each block carries its size in front so that the unsized delete can count it.
constexpr size_t kHeader = alignof(std::max_align_t);

void* counted_new(size_t n) {
  void* p = std::malloc(n + kHeader);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  note_alloc(n);
  // Callers get the address just past the header; the header's width keeps it aligned for any
  // fundamental type.
  return static_cast<char*>(p) + kHeader;
}

void counted_delete(void* p) noexcept {
  // Deleting null must do nothing, and there is no header in front of null to read.
  if (!p) return;
  void* base = static_cast<char*>(p) - kHeader;
  live_bytes.fetch_sub(*static_cast<size_t*>(base), std::memory_order_relaxed);
  std::free(base);
}

}  // namespace

// These forms must be replaced together: a pointer from counted_new lies kHeader bytes into its
// malloc block, so only counted_delete can find the address that free needs.
void* operator new(size_t n) { return counted_new(n); }
void* operator new[](size_t n) { return counted_new(n); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
// The size passed in is ignored; the header already holds it.
void operator delete(void* p, size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, size_t) noexcept { counted_delete(p); }

namespace {

const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

std::string sheet_part(const std::string& sheet_data, const std::string& after = "") {
  return std::string("<worksheet xmlns=\"") + kMain + "\"><sheetData>" + sheet_data + "</sheetData>" + after +
         "</worksheet>";
}

// Runs `read` once per iteration and reports time and peak heap bytes per item.
template <class Read>
void measure(benchmark::State& state, int64_t items, Read read) {
  size_t peak = 0;
  for (auto _ : state) {
    // Lowers the peak to the bytes live now, so an earlier iteration's peak cannot leak into this
    // one. Input built before the call is part of base and drops out: a base of 1,000 and a peak
    // of 5,000 report 4,000.
    peak_bytes.store(live_bytes.load());
    size_t base = live_bytes.load();
    // The callbacks below keep their result in a local, so its memory counts towards the peak and
    // its destruction towards the time.
    bool ok = read();
    peak = std::max(peak, peak_bytes.load() - base);
    if (!ok) state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations() * items);
  state.counters["peak_bytes_per_item"] = static_cast<double>(peak) / static_cast<double>(items);
}

void BM_SharedStrings(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string sst = std::string("<sst xmlns=\"") + kMain + "\">";
  for (int i = 0; i < n; ++i) sst += "<si><t>string " + std::to_string(i) + "</t></si>";
  sst += "</sst>";
  std::vector<qx::PackageEntry> entries = {
      {"xl/workbook.xml", std::string("<workbook xmlns=\"") + kMain + "\"/>"}, {"xl/sharedStrings.xml", sst}};
  measure(state, n, [&] {
    auto r = qx::read::read_workbook(entries);
    benchmark::DoNotOptimize(r);
    return r.ok();
  });
}
BENCHMARK(BM_SharedStrings)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Runs read_worksheet on `part` and reports per `items`.
void worksheet(benchmark::State& state, const std::string& part, int64_t items) {
  static const std::vector<std::string> strings;
  // The output holders are created anew inside the callback, so each run starts with them empty
  // and their memory is counted.
  measure(state, items, [&] {
    qx::read::SharedStringCells cells;
    qx::read::CellSourceNotes notes;
    qx::read::SourceDimensions dims;
    auto r = qx::read::read_worksheet("S", part, strings, {}, cells, notes, dims);
    benchmark::DoNotOptimize(r);
    return r.ok();
  });
}

void BM_SharedFormulaFollowers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // The master's range covers itself and all followers: n = 200000 gives A1:A200001. Followers
  // carry only the index si="0" and no formula text. Items count the followers, not the master.
  std::string rows = "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A" + std::to_string(n + 1) +
                     "\" si=\"0\">B1*2+$C$1+SUM(D1:E1)</f><v>0</v></c></row>";
  for (int r = 2; r <= n + 1; ++r) {
    std::string s = std::to_string(r);
    rows += "<row r=\"" + s + "\"><c r=\"A" + s + "\"><f t=\"shared\" si=\"0\"/><v>0</v></c></row>";
  }
  worksheet(state, sheet_part(rows), n);
}
BENCHMARK(BM_SharedFormulaFollowers)->Arg(200000)->Unit(benchmark::kMillisecond);

// Disjoint two-cell merges, one in every fifth listed overlapping an earlier one.
void BM_Merges(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string merges = "<mergeCells>";
  for (int i = 1; i <= n; ++i) {
    // Every fifth entry repeats the row before it: i = 4 and i = 5 both give A4:B4, and row 5 gets
    // no merge. The cost is per listed entry, repeats included.
    std::string r = std::to_string(i % 5 == 0 ? i - 1 : i);
    merges += "<mergeCell ref=\"A" + r + ":B" + r + "\"/>";
  }
  merges += "</mergeCells>";
  worksheet(state, sheet_part("", merges), n);
}
BENCHMARK(BM_Merges)->Arg(100000)->Unit(benchmark::kMillisecond);

// A stylesheet of `n` distinct cell formats, read alone.
void BM_CellFormats(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string xfs;
  // Number format, font and indent cycle with periods 100, 7 and 15, so a combination comes back
  // after 2,100 formats: i = 2100 gives 164, 0 and 0, as i = 0 does.
  for (int i = 0; i < n; ++i)
    xfs += "<xf numFmtId=\"" + std::to_string(164 + i % 100) + "\" fontId=\"" + std::to_string(i % 7) +
           "\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"1\"><alignment horizontal=\"left\" indent=\"" +
           std::to_string(i % 15) + "\"/></xf>";
  std::string part = std::string("<styleSheet xmlns=\"") + kMain + "\"><fonts>" +
                     std::string("<font><sz val=\"11\"/><name val=\"Calibri\"/></font>") + "</fonts><cellXfs count=\"" +
                     std::to_string(n) + "\">" + xfs + "</cellXfs></styleSheet>";
  measure(state, n, [&] {
    auto r = qx::read::read_styles(part);
    benchmark::DoNotOptimize(r);
    return r.ok();
  });
}
BENCHMARK(BM_CellFormats)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace

// The source-package inventory of one open: on the corpus workbook with the most inflated bytes,
// on the generated 1,000,000-cell workbook (bench/open/make_million.py) and on the whole corpus.
// The reader runs once, outside the timing; each iteration inventories a fresh copy of the entries.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../million.h"
#include "opc/entries.h"
#include "package/inventory.h"
#include "read/workbook.h"

namespace {

struct Opened {
  std::vector<qx::PackageEntry> entries;
  qx::read::ParsedWorkbook parsed;
  size_t bytes = 0;  // inflated
  std::string label;
};

Opened open(const std::string& archive) {
  Opened o;
  auto entries = qx::opc::read_entries(archive);
  if (!entries.ok()) std::abort();
  o.entries = std::move(*entries);
  for (const auto& e : o.entries) o.bytes += e.data.size();
  auto parsed = qx::read::read_workbook(o.entries);
  if (!parsed.ok()) std::abort();
  o.parsed = std::move(*parsed);
  return o;
}

// The corpus workbook with the most inflated bytes that the reader opens.
const Opened& largest_corpus_workbook() {
  static const Opened o = [] {
    std::string best, name;
    size_t most = 0;
    for (const auto& f : std::filesystem::directory_iterator(QX_SHARED_DIR "/corpus/excel")) {
      std::string archive = qx::bench::read_whole(f.path());
      auto entries = qx::opc::read_entries(archive);
      if (!entries.ok() || !qx::read::read_workbook(*entries).ok()) continue;
      size_t bytes = 0;
      for (const auto& e : *entries) bytes += e.data.size();
      if (bytes > most) most = bytes, best = std::move(archive), name = f.path().filename().string();
    }
    Opened o = open(best);
    o.label = name;
    return o;
  }();
  return o;
}

const Opened& million_cells() {
  static const Opened o = [] {
    std::string archive = qx::bench::million_workbook();
    return open(archive);
  }();
  return o;
}

const std::vector<Opened>& whole_corpus() {
  static const std::vector<Opened> all = [] {
    std::vector<Opened> out;
    for (const auto& f : std::filesystem::directory_iterator(QX_SHARED_DIR "/corpus/excel")) {
      std::string archive = qx::bench::read_whole(f.path());
      auto entries = qx::opc::read_entries(archive);
      if (entries.ok() && qx::read::read_workbook(*entries).ok()) out.push_back(open(archive));
    }
    return out;
  }();
  return all;
}

qx::Result<qx::package::SourcePackage, qx::PackageError> run(const Opened& o, std::vector<qx::PackageEntry> entries) {
  return qx::package::inventory_source_package(std::move(entries), o.parsed, o.parsed.active_tab, o.parsed.string_cells,
                                               o.parsed.unread_chart_parts, o.parsed.rich_strings, o.parsed.source_notes);
}

// Copying the entries in and dropping the result are left out of the timing.
void inventory(benchmark::State& state, const Opened& o) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<qx::PackageEntry> entries = o.entries;
    state.ResumeTiming();
    auto source = run(o, std::move(entries));
    state.PauseTiming();
    if (!source.ok()) state.SkipWithError("inventory failed");
    { auto dropped = std::move(source); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * o.bytes));
  state.SetLabel(o.label);
}

void BM_InventoryLargestCorpusWorkbook(benchmark::State& state) { inventory(state, largest_corpus_workbook()); }
BENCHMARK(BM_InventoryLargestCorpusWorkbook)->Unit(benchmark::kMillisecond);

void BM_InventoryMillionCells(benchmark::State& state) { inventory(state, million_cells()); }
BENCHMARK(BM_InventoryMillionCells)->Unit(benchmark::kMillisecond);

// Every corpus workbook once per iteration, copies of the entries included.
void BM_InventoryWholeCorpus(benchmark::State& state) {
  const std::vector<Opened>& all = whole_corpus();
  size_t bytes = 0;
  for (const Opened& o : all) bytes += o.bytes;
  for (auto _ : state)
    for (const Opened& o : all) {
      auto source = run(o, o.entries);
      if (!source.ok()) state.SkipWithError("inventory failed");
      benchmark::DoNotOptimize(source);
    }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["workbooks"] = static_cast<double>(all.size());
}
BENCHMARK(BM_InventoryWholeCorpus)->Unit(benchmark::kMillisecond);

}  // namespace

// Tree parsing and template cutting over every XML part of the corpus; rates are in stored
// bytes per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "opc/entries.h"
#include "tree/rewrite.h"
#include "package/template.h"
#include "tree/tree.h"
#include "package/write.h"

namespace {

// Inputs shared by the benchmarks below. Each byte total is the summed size of the strings in its
// list, so iterations times the total gives the bytes handled.
struct Parts {
  std::vector<std::string> all;  // every part that starts with markup
  std::vector<std::string> sheets;  // worksheets only
  size_t all_bytes = 0, sheet_bytes = 0;
};

// The static is filled on the first call and kept, so the corpus is read and filtered once. Each
// benchmark takes its reference before its loop, which keeps that work out of the timing.
const Parts& parts() {
  static const Parts p = [] {
    Parts p;
    for (const auto& f : std::filesystem::directory_iterator(QX_SHARED_DIR "/corpus/excel")) {
      std::ifstream in(f.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      auto entries = qx::opc::read_entries(ss.str());
      if (!entries.ok()) continue;
      for (qx::PackageEntry& e : *entries) {
        // Admits a part only if the tree parser accepts it, so the parsing loops below time whole
        // parses and not early failures.
        if (!qx::tree::parse_part(e.data).ok()) continue;
        if (e.name.starts_with("xl/worksheets/sheet")) {
          p.sheet_bytes += e.data.size();
          // Copied, because a worksheet goes into both lists and the move below takes the entry's
          // data away. Both sizes are added before that move for the same reason.
          p.sheets.push_back(e.data);
        }
        p.all_bytes += e.data.size();
        p.all.push_back(std::move(e.data));
      }
    }
    // With no parts the loops would time nothing, so the run stops here.
    if (p.all.empty()) std::abort();
    return p;
  }();
  return p;
}

void BM_ParsePart(benchmark::State& state) {
  const Parts& p = parts();
  for (auto _ : state)
    for (const std::string& part : p.all) benchmark::DoNotOptimize(qx::tree::parse_part(part));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.all_bytes));
}
BENCHMARK(BM_ParsePart)->Unit(benchmark::kMillisecond);

void BM_ParseWorksheets(benchmark::State& state) {
  const Parts& p = parts();
  for (auto _ : state)
    for (const std::string& part : p.sheets) benchmark::DoNotOptimize(qx::tree::parse_part(part));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.sheet_bytes));
}
BENCHMARK(BM_ParseWorksheets)->Unit(benchmark::kMillisecond);

void BM_DecodeAndWriteBack(benchmark::State& state) {
  const Parts& p = parts();
  for (auto _ : state)
    for (const std::string& part : p.all) {
      auto d = qx::tree::decode_part(part);
      // The rewrite list is empty, so this times decoding plus writing out a part with nothing to
      // change.
      benchmark::DoNotOptimize(qx::tree::apply_rewrites(*d, {}));
    }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.all_bytes));
}
BENCHMARK(BM_DecodeAndWriteBack)->Unit(benchmark::kMillisecond);

void BM_ScanTemplate(benchmark::State& state) {
  const Parts& p = parts();
  for (auto _ : state)
    for (const std::string& part : p.all) benchmark::DoNotOptimize(qx::package::scan_part_template(part));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.all_bytes));
}
BENCHMARK(BM_ScanTemplate)->Unit(benchmark::kMillisecond);

void BM_ScanAndWriteWorksheets(benchmark::State& state) {
  const Parts& p = parts();
  // Gives every name the same rank, so the callback never sets one name before another.
  auto order = [](std::string_view) { return qx::package::kUnranked; };
  for (auto _ : state)
    for (const std::string& part : p.sheets) {
      auto t = qx::package::scan_part_template(part);
      benchmark::DoNotOptimize(qx::package::write_part_from_template(*t, {}, order));
    }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.sheet_bytes));
}
BENCHMARK(BM_ScanAndWriteWorksheets)->Unit(benchmark::kMillisecond);

}  // namespace

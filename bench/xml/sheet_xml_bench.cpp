// Inflate and tokenize throughput on the corpus worksheets: the floor under opening a workbook.
// Rates are in inflated bytes per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "opc/entries.h"
#include "tokenize_floor.h"
#include "xml/text.h"
#include "xml/tokenizer.h"
#include "zip/zip.h"

namespace {

// Measures how fast worksheet XML is inflated, tokenized, and both together, on real workbooks and
// on one large generated sheet. sheets() loads the corpus once, on first use, and the corpus
// benchmarks share the result: the inflating ones go through entries to the opened archives, the
// tokenizing one reads the ready text in xml. Each benchmark fetches its input before its timing
// loop, so loading is not timed, and reports the inflated size as bytes processed, which makes the
// rates comparable.
struct Sheets {
  std::vector<std::string> archives;                  // workbook bytes
  std::vector<qx::zip::Archive> opened;               // their central directories
  std::vector<std::pair<size_t, size_t>> entries;     // (archive, entry index) of each worksheet
  std::vector<std::string> xml;                       // inflated worksheets
  size_t bytes = 0;
};

const Sheets& sheets() {
  // All files are read before the first archive is opened, so the strings in archives no longer
  // move once open has been handed one. Returning s keeps the vector elements where they are.
  static const Sheets s = [] {
    Sheets s;
    for (const auto& f : std::filesystem::directory_iterator(QX_SHARED_DIR "/corpus/excel")) {
      std::ifstream in(f.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      s.archives.push_back(ss.str());
    }
    for (size_t a = 0; a < s.archives.size(); ++a) {
      auto archive = qx::zip::Archive::open(s.archives[a]);
      // A corpus file that does not open as an archive ends the whole run, whereas a worksheet
      // that fails to inflate is only skipped below.
      if (!archive.ok()) std::abort();
      s.opened.push_back(*archive);
      for (size_t i = 0; i < archive->size(); ++i) {
        // The prefix takes in xl/worksheets/sheet1.xml but not
        // xl/worksheets/_rels/sheet1.xml.rels.
        if (!archive->entry(i).name.starts_with("xl/worksheets/sheet")) continue;
        std::string data;
        auto r = archive->open_entry(i);
        if (!r.ok() || !r->read_into(data, SIZE_MAX - 1).ok()) continue;
        // Reached only after a successful inflate, so entries, xml and bytes describe the same
        // worksheets in the same order.
        s.entries.emplace_back(a, i);
        // The size must be added before data is moved from on the next line.
        s.bytes += data.size();
        s.xml.push_back(std::move(data));
      }
    }
    return s;
  }();
  return s;
}

size_t tokenize(std::string_view xml, std::string& scratch) { return qx::bench::tokenize_all(xml, scratch); }

void BM_Inflate(benchmark::State& state) {
  const Sheets& s = sheets();
  std::string out;
  for (auto _ : state) {
    for (auto [a, i] : s.entries) {
      auto r = s.opened[a].open_entry(i);
      // Clearing keeps the capacity, so later passes reuse a buffer already grown for the largest
      // sheet.
      out.clear();
      (void)r->read_into(out, SIZE_MAX - 1);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}
BENCHMARK(BM_Inflate)->Unit(benchmark::kMillisecond);

void BM_Tokenize(benchmark::State& state) {
  const Sheets& s = sheets();
  std::string scratch;
  for (auto _ : state)
    for (const std::string& x : s.xml) benchmark::DoNotOptimize(tokenize(x, scratch));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

void BM_InflateAndTokenize(benchmark::State& state) {
  const Sheets& s = sheets();
  std::string out, scratch;
  for (auto _ : state) {
    for (auto [a, i] : s.entries) {
      auto r = s.opened[a].open_entry(i);
      out.clear();
      (void)r->read_into(out, SIZE_MAX - 1);
      // Each sheet is tokenized straight from out, before the next one overwrites the buffer.
      benchmark::DoNotOptimize(tokenize(out, scratch));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}
BENCHMARK(BM_InflateAndTokenize)->Unit(benchmark::kMillisecond);

// One large synthetic sheet (100,000 rows of five cells), closer to what dominates opening.
const std::string& large_sheet() {
  static const std::string xml = [] {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
                    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    for (int r = 1; r <= 100000; ++r) {
      x += "<row r=\"" + std::to_string(r) + "\" spans=\"1:5\">";
      // The letter's character code makes the values differ along a row: row 1 holds 72.25 in A (7
      // + 65) to 76.25 in E, and row 2 starts at 79.25.
      for (char c = 'A'; c <= 'E'; ++c)
        x += std::string("<c r=\"") + c + std::to_string(r) + "\" s=\"1\" t=\"n\"><v>" +
             std::to_string(r * 7 + c) + ".25</v></c>";
      x += "</row>";
    }
    return x + "</sheetData></worksheet>";
  }();
  return xml;
}

void BM_TokenizeLargeSheet(benchmark::State& state) {
  const std::string& xml = large_sheet();
  std::string scratch;
  for (auto _ : state) benchmark::DoNotOptimize(tokenize(xml, scratch));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_TokenizeLargeSheet)->Unit(benchmark::kMillisecond);

void BM_InflateAndTokenizeLargeSheet(benchmark::State& state) {
  const std::string& xml = large_sheet();
  // The sheet is zipped in memory before timing starts. It is the only file in the archive, hence
  // entry 0 in the loop.
  qx::zip::Writer w;
  if (!w.start_file("xl/worksheets/sheet1.xml").ok() || !w.write(xml).ok()) std::abort();
  std::string bytes = *w.finish();
  auto archive = qx::zip::Archive::open(bytes);
  std::string out, scratch;
  for (auto _ : state) {
    auto r = archive->open_entry(0);
    out.clear();
    (void)r->read_into(out, SIZE_MAX - 1);
    benchmark::DoNotOptimize(tokenize(out, scratch));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_InflateAndTokenizeLargeSheet)->Unit(benchmark::kMillisecond);

}  // namespace

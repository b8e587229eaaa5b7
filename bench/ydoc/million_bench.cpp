// The document of the 1,000,000-cell workbook of bench/open/make_million.py: its bytes per map
// entry after the sheet is written (as opening writes it) and after hydrating the same state from
// its update, the walk over the cell contents, the first lookups, and dropping the document.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <future>
#include <memory>

#include "../million.h"
#include "authority/fingerprint.h"
#include "authority/sheet_codec.h"
#include "opc/entries.h"
#include "read/workbook.h"
#include "ydoc/doc.h"

namespace {

using namespace qx;

struct Million {
  read::ParsedWorkbook parsed;
  std::string fingerprint;
  std::vector<uint8_t> update;
};

const Million& million() {
  static const Million m = [] {
    Million m;
    std::string bytes = bench::million_workbook();
    auto entries = std::move(opc::read_entries(bytes)).value();
    m.parsed = std::move(read::read_workbook(entries)).value();
    auto base = std::move(authority::build_workbook_base(m.parsed.model, m.parsed.source_dimensions,
                                                         m.parsed.source_styles)).value();
    m.fingerprint = base.fingerprint;
    m.update = std::move(authority::bootstrap_update(m.parsed.model, base.fingerprint, base.bootstrap_id)).value();
    return m;
  }();
  return m;
}

// Every map of the document, nested ones included.
std::vector<ydoc::MapRef> all_maps(const ydoc::Txn& t) {
  std::vector<ydoc::MapRef> out, todo;
  for (auto& name : t.root_names())
    if (auto m = t.find_map(name)) todo.push_back(*m);
  while (!todo.empty()) {
    ydoc::MapRef m = todo.back();
    todo.pop_back();
    out.push_back(m);
    std::vector<std::string> nested;
    m.for_each_entry(t, [&](std::string_view k, const ydoc::Any* v) {
      if (!v) nested.emplace_back(k);
      return true;
    });
    for (auto& k : nested)
      if (auto sub = m.get(t, k)->map()) todo.push_back(*sub);
  }
  return out;
}

size_t map_entries(const ydoc::Doc& d) {
  auto t = d.read();
  size_t n = 0;
  for (auto& m : all_maps(t)) n += m.key_count(t);
  return n;
}

std::vector<authority::PreparedSheet> prepared(const Million& m) {
  std::vector<authority::PreparedSheet> out;
  for (const Sheet& s : m.parsed.model.sheets) out.push_back(authority::prepare_sheet(s, m.parsed.model.styles).value());
  return out;
}

// The sheets' entries are prepared untimed on another thread, as opening prepares them beside
// other work.
std::unique_ptr<ydoc::Doc> written(benchmark::State* st, const Million& m) {
  if (st) st->PauseTiming();
  auto sheets = std::async(std::launch::async, [&] { return prepared(m); }).get();
  auto d = std::make_unique<ydoc::Doc>(7);
  if (st) st->ResumeTiming();
  {
    auto t = d->write();
    if (!authority::write_workbook_content(t, m.parsed.model, m.fingerprint, std::move(sheets)).ok()) std::abort();
  }
  return d;
}

std::unique_ptr<ydoc::Doc> hydrated(benchmark::State*, const Million& m) {
  auto d = std::make_unique<ydoc::Doc>(8);
  if (!authority::apply_update_hydrating(*d, m.update).ok()) std::abort();
  return d;
}

// Bytes held once the document is made, with every transient of making it freed.
template <class Make>
void memory(benchmark::State& st, Make make) {
  const Million& m = million();
  double bytes = 0, entries = 0, drop_ms = 0;
  for (auto _ : st) {
    st.PauseTiming();
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    st.ResumeTiming();
    auto d = make(&st, m);
    st.PauseTiming();
    const size_t after = mallinfo2().uordblks;
    bytes = static_cast<double>(after - before);
    entries = static_cast<double>(map_entries(*d));
    auto start = std::chrono::steady_clock::now();
    d.reset();
    drop_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    st.ResumeTiming();
  }
  st.counters["doc_MB"] = bytes / 1e6;
  st.counters["entries"] = entries;
  st.counters["bytes_per_entry"] = bytes / entries;
  st.counters["drop_ms"] = drop_ms / static_cast<double>(st.iterations());
}

void BM_MillionWritten(benchmark::State& st) { memory(st, written); }
BENCHMARK(BM_MillionWritten)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_MillionHydrated(benchmark::State& st) { memory(st, hydrated); }
BENCHMARK(BM_MillionHydrated)->Unit(benchmark::kMillisecond)->Iterations(2);

// Every map of the written document walked with lent values.
void BM_MillionWalk(benchmark::State& st) {
  auto d = written(nullptr, million());
  auto t = d->read();
  auto maps = all_maps(t);
  for (auto _ : st) {
    size_t n = 0;
    for (auto& m : maps)
      m.for_each_entry(t, [&](std::string_view k, const ydoc::Any* v) {
        n += k.size() + (v ? static_cast<size_t>(v->kind()) + (v->kind() == ydoc::Any::Kind::Array ? v->as_array().size() : 0) : 0);
        return true;
      });
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_MillionWalk)->Unit(benchmark::kMillisecond)->Iterations(5);

// A lookup in every map of the written document, which builds the key index its fill left out.
void BM_MillionFirstLookup(benchmark::State& st) {
  for (auto _ : st) {
    st.PauseTiming();
    auto d = written(nullptr, million());
    {
      auto t = d->read();
      auto maps = all_maps(t);
      st.ResumeTiming();
      for (auto& m : maps) benchmark::DoNotOptimize(m.contains(t, "A1"));
      st.PauseTiming();
    }
    d.reset();
    st.ResumeTiming();
  }
}
BENCHMARK(BM_MillionFirstLookup)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

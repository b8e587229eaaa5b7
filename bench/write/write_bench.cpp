// Writing the 1,000,000-cell workbook of make_million.py as a fresh package, beside the DEFLATE
// floors of the same XML bytes at the same level: zlib and libdeflate on one thread, and the zip
// writer's own chunked compression on several. The memory benchmark counts the model's heap
// bytes and the peak the write adds to them, the archive included.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "../million.h"
#include "opc/entries.h"
#include "read/workbook.h"
#include "write/cells.h"
#include "write/fresh.h"
#include "zip/zip.h"

namespace {

// Heap bytes in use, counted by the replaced allocation functions below; zlib allocates through
// operator new, libdeflate through the counting functions given to it.
std::atomic<size_t> live{0}, peak{0};
constexpr size_t kHeader = alignof(std::max_align_t);

void* counted(size_t n) {
  void* p = std::malloc(n + kHeader);
  if (!p) return nullptr;
  *static_cast<size_t*>(p) = n;
  size_t now = live.fetch_add(n) + n;
  for (size_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
  return static_cast<char*>(p) + kHeader;
}

void uncounted(void* p) noexcept {
  if (!p) return;
  void* base = static_cast<char*>(p) - kHeader;
  live.fetch_sub(*static_cast<size_t*>(base));
  std::free(base);
}

struct Million {
  qx::WorkbookModel model;
  std::vector<qx::PackageEntry> parts;  // the fresh package's parts
  size_t model_bytes = 0;
};

const Million& million() {
  static const Million m = [] {
    libdeflate_set_memory_allocator(counted, uncounted);
    Million m;
    const std::string bytes = qx::bench::million_workbook();
    const size_t before = live.load();
    {
      auto entries = std::move(qx::opc::read_entries(bytes)).value();
      m.model = std::move(qx::read::read_workbook(entries)).value().model;
    }
    m.model_bytes = live.load() - before;
    m.parts = std::move(qx::write::write_fresh_package(m.model, 0)).value();
    return m;
  }();
  return m;
}

size_t xml_bytes(const Million& m) {
  size_t n = 0;
  for (const auto& p : m.parts) n += p.data.size();
  return n;
}

void BM_WriteFreshArchive(benchmark::State& state) {
  const Million& m = million();
  size_t archive = 0;
  for (auto _ : state) {
    auto bytes = qx::write::write_fresh_archive(m.model, 0);
    if (!bytes.ok()) state.SkipWithError("write failed");
    archive = bytes->size();
  }
  state.counters["archive_MB"] = archive / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml_bytes(m)));
}
BENCHMARK(BM_WriteFreshArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

// The XML alone, collected as entries.
void BM_WriteFreshParts(benchmark::State& state) {
  const Million& m = million();
  for (auto _ : state) benchmark::DoNotOptimize(qx::write::write_fresh_package(m.model, 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml_bytes(m)));
}
BENCHMARK(BM_WriteFreshParts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeflateFloorZlib(benchmark::State& state) {
  const Million& m = million();
  size_t out = 0;
  for (auto _ : state) {
    out = 0;
    for (const auto& p : m.parts) {
      z_stream s{};
      deflateInit2(&s, qx::zip::Writer::kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      std::string buf(deflateBound(&s, p.data.size()), '\0');
      s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.data.data()));
      s.avail_in = static_cast<uInt>(p.data.size());
      s.next_out = reinterpret_cast<Bytef*>(buf.data());
      s.avail_out = static_cast<uInt>(buf.size());
      deflate(&s, Z_FINISH);
      out += s.total_out;
      deflateEnd(&s);
    }
  }
  state.counters["archive_MB"] = out / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml_bytes(m)));
}
BENCHMARK(BM_DeflateFloorZlib)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeflateFloorLibdeflate(benchmark::State& state) {
  const Million& m = million();
  libdeflate_compressor* c = libdeflate_alloc_compressor(qx::zip::Writer::kLevel);
  size_t out = 0;
  for (auto _ : state) {
    out = 0;
    for (const auto& p : m.parts) {
      std::string buf(libdeflate_deflate_compress_bound(c, p.data.size()), '\0');
      out += libdeflate_deflate_compress(c, p.data.data(), p.data.size(), buf.data(), buf.size());
    }
  }
  libdeflate_free_compressor(c);
  state.counters["archive_MB"] = out / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml_bytes(m)));
}
BENCHMARK(BM_DeflateFloorLibdeflate)->Unit(benchmark::kMillisecond)->UseRealTime();

// The zip writer over the finished XML: the compression the fresh package gets, without
// writing the XML.
void BM_DeflateFloorZipWriter(benchmark::State& state) {
  const Million& m = million();
  size_t out = 0;
  for (auto _ : state) {
    qx::zip::Writer w;
    for (const auto& p : m.parts) {
      if (!w.start_file(p.name).ok() || !w.write(p.data).ok()) state.SkipWithError("zip failed");
    }
    out = w.finish()->size();
  }
  state.counters["archive_MB"] = out / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml_bytes(m)));
}
BENCHMARK(BM_DeflateFloorZipWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

// Heap bytes: the model's own, and the most the write adds to them, the archive's blocks
// included (what the caller then copies them into, a file or a bytes object, is the caller's).
void BM_PeakMemory(benchmark::State& state) {
  const Million& m = million();
  size_t added = 0, archive = 0;
  for (auto _ : state) {
    size_t base = live.load();
    peak.store(base);
    qx::package::ArchiveSink sink;
    if (!qx::write::write_fresh_archive(m.model, 0, sink).ok()) state.SkipWithError("write failed");
    auto blocks = sink.finish_blocks();
    added = peak.load() - base;
    archive = 0;
    for (const auto& b : *blocks) archive += b.size();
  }
  state.counters["model_MB"] = m.model_bytes / 1e6;
  state.counters["archive_MB"] = archive / 1e6;
  state.counters["added_MB"] = added / 1e6;
  state.counters["peak_over_model"] = static_cast<double>(m.model_bytes + added) / static_cast<double>(m.model_bytes);
}
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

void* operator new(size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }
namespace {
struct Discard final : qx::package::PartSink {
  void begin_part(std::string_view) override {}
  void write(std::string_view) override {}
  void end_part() override {}
};
void BM_PeakMemoryParts(benchmark::State& state) {
  const Million& m = million();
  size_t added = 0, index = 0;
  for (auto _ : state) {
    size_t base = live.load();
    peak.store(base);
    Discard sink;
    qx::write::write_fresh_parts(m.model, 0, sink);
    added = peak.load() - base;
    peak.store(base);
    { qx::write::TextIndex t(m.model.shared_strings.list()); index = peak.load() - base; }
  }
  state.counters["parts_added_MB"] = added / 1e6;
  state.counters["index_MB"] = index / 1e6;
}
BENCHMARK(BM_PeakMemoryParts)->Iterations(1);
}

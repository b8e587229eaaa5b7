// Decoding a 64 MiB update of 1,000,000 blocks with the checked decoder (and the plain one for reference):
// map entries holding text values, and the items of one long text. Also a peer's whole delete set
// over deletions the document holds, dropped after decoding and left out as it is read.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "authority/checked_update.h"
#include "ydoc/doc.h"
#include "ydoc/forecast.h"

namespace {

void var(std::vector<uint8_t>& b, uint64_t v) {
  while (v > 0x7f) { b.push_back(static_cast<uint8_t>(0x80 | (v & 0x7f))); v >>= 7; }
  b.push_back(static_cast<uint8_t>(v));
}

// One client, 1M map-entry items in root "m" with a text value of about 57 bytes each (~64 MiB).
const std::vector<uint8_t>& big_update() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b;
    const uint32_t n = 1000000;
    const size_t text = 64 * 1048576 / n - 10;
    b.reserve(size_t{n} * (text + 12) + 16);
    var(b, 1);
    var(b, n);
    var(b, 7);
    var(b, 0);
    for (uint32_t i = 0; i < n; ++i) {
      b.insert(b.end(), {0x28, 0x01, 0x01, 'm', 0x01, static_cast<uint8_t>('a' + i % 26), 0x01, 0x77});
      var(b, text);
      for (size_t k = 0; k < text; ++k) b.push_back(static_cast<uint8_t>('a' + (i + k) % 26));
    }
    b.push_back(0);
    return b;
  }();
  return bytes;
}

// One client, 1M text items of about 57 characters each, every one after the previous (~64 MiB).
const std::vector<uint8_t>& big_text_update() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b;
    const uint32_t n = 1000000;
    const size_t text = 64 * 1048576 / n - 10;
    b.reserve(size_t{n} * (text + 12) + 16);
    var(b, 1);
    var(b, n);
    var(b, 7);
    var(b, 0);
    b.insert(b.end(), {0x04, 0x01, 0x01, 't'});
    for (uint32_t i = 0; i < n; ++i) {
      if (i > 0) {
        b.push_back(0x84);  // string content with an origin: the last unit of the previous item
        var(b, 7);
        var(b, uint64_t{i} * text - 1);
      }
      var(b, text);
      for (size_t k = 0; k < text; ++k) b.push_back(static_cast<uint8_t>('a' + (i + k) % 26));
    }
    b.push_back(0);
    return b;
  }();
  return bytes;
}

void BM_CheckedDecodeText(benchmark::State& state) {
  const auto& b = big_text_update();
  for (auto _ : state) {
    auto u = qx::authority::decode_update_checked(b, qx::authority::kEveryKindLimits);
    if (!u) state.SkipWithError(u.error().message().c_str());
    benchmark::DoNotOptimize(u);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_CheckedDecodeText)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CheckedDecode(benchmark::State& state) {
  const auto& b = big_update();
  for (auto _ : state) {
    auto u = qx::authority::decode_update_checked(b, qx::authority::kRemoteLimits);
    if (!u) state.SkipWithError(u.error().message().c_str());
    benchmark::DoNotOptimize(u);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_CheckedDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainDecode(benchmark::State& state) {
  const auto& b = big_update();
  for (auto _ : state) {
    auto u = qx::ydoc::decode_update(b);
    if (!u) state.SkipWithError(u.error().message().c_str());
    benchmark::DoNotOptimize(u);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_PlainDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

// A peer nests 200,000 maps, then adds one entry to each: applying the second update must stay
// linear in the nesting (each change lists the types it changed and their ancestors once).
void BM_ApplyUnderDeepNesting(benchmark::State& state) {
  const uint32_t n = 200000;
  std::vector<uint8_t> chain, entries;
  var(chain, 1);
  var(chain, n);
  var(chain, 1);
  var(chain, 0);
  chain.insert(chain.end(), {0x27, 0x01, 0x01, 'm', 0x01, 'k', 0x01});
  for (uint32_t i = 1; i < n; ++i) {
    chain.insert(chain.end(), {0x27, 0x00, 0x01});
    var(chain, i - 1);
    chain.insert(chain.end(), {0x01, 'k', 0x01});
  }
  chain.push_back(0);
  var(entries, 1);
  var(entries, n);
  var(entries, 2);
  var(entries, 0);
  for (uint32_t i = 0; i < n; ++i) {
    entries.insert(entries.end(), {0x28, 0x00, 0x01});
    var(entries, i);
    entries.insert(entries.end(), {0x01, 'v', 0x01, 0x7e});
  }
  entries.push_back(0);
  std::unique_ptr<qx::ydoc::Doc> doc;
  for (auto _ : state) {
    state.PauseTiming();
    doc = std::make_unique<qx::ydoc::Doc>(5);
    {
      auto t = doc->write();
      (void)t.map("m");
      (void)t.apply(std::move(qx::authority::decode_update_checked(chain, qx::authority::kRemoteLimits)).value());
    }
    state.ResumeTiming();
    auto u = qx::authority::decode_update_checked(entries, qx::authority::kRemoteLimits);
    auto t = doc->write();
    if (!u || !t.apply(std::move(u).value())) state.SkipWithError("not applied");
    t.commit();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entries.size()));
}
BENCHMARK(BM_ApplyUnderDeepNesting)->Unit(benchmark::kMillisecond)->Iterations(3);

// A peer's diff carrying its whole delete set, 10,000 ranges the document holds deleted already
// and one it does not: decoded then its held ranges dropped, and left out as it is read.
void BM_HeldDeleteSet(benchmark::State& state) {
  static const auto doc = [] {
    auto d = std::make_unique<qx::ydoc::Doc>(1);
    for (bool removing : {false, true}) {
      auto t = d->write();
      auto m = *t.map("m");
      for (int i = 0; i < 100000; ++i) {
        const std::string key = "k" + std::to_string(i);
        if (!removing) (void)m.set(t, key, qx::ydoc::Any(1.0));
        else if (i % 10 == 0) m.remove(t, key);
      }
    }
    return d;
  }();
  std::vector<uint8_t> b = {0, 1, 1};
  var(b, 10001);
  for (uint32_t i = 0; i < 100000; i += 10) {
    var(b, i);
    var(b, 1);
  }
  var(b, 99999);
  var(b, 1);
  const bool sieved = state.range(0) == 1;
  for (auto _ : state) {
    const auto limits = qx::authority::remote_update_limits(b);
    if (sieved) {
      qx::ydoc::HeldDeletionSieve held(doc->read());
      auto u = qx::authority::decode_update_checked(b, limits, held);
      if (!u || u->ds.clients().at(1).size() != 1) state.SkipWithError("not decoded");
      benchmark::DoNotOptimize(held.shortened());
    } else {
      auto u = qx::authority::decode_update_checked(b, limits);
      if (!u) state.SkipWithError("not decoded");
      const uint64_t sent = qx::ydoc::delete_set_length(u->ds);
      qx::ydoc::drop_held_deletions(doc->read(), u->ds);
      if (u->ds.clients().at(1).size() != 1) state.SkipWithError("not dropped");
      benchmark::DoNotOptimize(sent - qx::ydoc::delete_set_length(u->ds));
    }
  }
}
BENCHMARK(BM_HeldDeleteSet)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

// Decoding a 64 MiB update of 1,000,000 blocks with the checked decoder (and the plain one for reference).
#include <benchmark/benchmark.h>

#include <vector>

#include "collab/checked_update.h"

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

void BM_CheckedDecode(benchmark::State& state) {
  const auto& b = big_update();
  for (auto _ : state) {
    auto u = qx::authority::decode_update_checked(b, qx::authority::kRemoteLimits);
    if (!u) state.SkipWithError(u.error().c_str());
    benchmark::DoNotOptimize(u);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_CheckedDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainDecode(benchmark::State& state) {
  const auto& b = big_update();
  for (auto _ : state) {
    auto u = qx::ydoc::decode_update(b);
    if (!u) state.SkipWithError(u.error().c_str());
    benchmark::DoNotOptimize(u);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_PlainDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

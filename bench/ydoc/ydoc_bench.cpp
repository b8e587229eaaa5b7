// Workloads shared with yjs_bench.js, which runs them on the reference implementation.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <random>
#include <string>

#include "ydoc/doc.h"

using namespace qx::ydoc;

namespace {

// Times the shared document's map and array under bulk filling, encoding, applying an update, many
// small transactions, concurrent peers and overwriting, and measures heap bytes per map entry. The
// million-entry workloads share fill(), which writes the map "m" in one transaction;
// state_of_filled() turns such a document into the update that BM_ApplyState1M applies. Changes go
// through a transaction from write(), whose scope ends before its document is destroyed or written
// to again.
constexpr int kEntries = 1000000;

void fill(Doc& d, int n) {
  auto t = d.write();
  auto m = *t.map("m");
  for (int i = 0; i < n; ++i) (void)m.set(t, "k" + std::to_string(i), Any(i));
}

std::vector<uint8_t> state_of_filled() {
  Doc d(1);
  fill(d, kEntries);
  return d.read().encode_state_as_update();
}

void BM_MapSet1M(benchmark::State& st) {
  for (auto _ : st) {
    // The document is made and destroyed inside the loop, so the time covers both as well as the
    // fill.
    Doc d(1);
    fill(d, kEntries);
    benchmark::DoNotOptimize(d.client_id());
  }
}
BENCHMARK(BM_MapSet1M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EncodeState1M(benchmark::State& st) {
  Doc d(1);
  fill(d, kEntries);
  size_t bytes = 0;
  for (auto _ : st) bytes = d.read().encode_state_as_update().size();
  st.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeState1M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ApplyState1M(benchmark::State& st) {
  auto u = state_of_filled();
  for (auto _ : st) {
    // Client 2 receives what client 1 wrote, so the entries arrive as another peer's. The
    // transaction, declared after the document, ends before it.
    Doc d(2);
    auto t = d.write();
    (void)t.apply_update(u);
  }
}
BENCHMARK(BM_ApplyState1M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SmallTransactions100k(benchmark::State& st) {
  for (auto _ : st) {
    Doc d(1);
    for (int i = 0; i < 100000; ++i) {
      auto t = d.write();
      (void)t.map("m")->set(t, "k" + std::to_string(i % 1000), Any(i));
    }
  }
}
BENCHMARK(BM_SmallTransactions100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// Three peers editing one map and one array, exchanging their transaction updates.
void BM_ThreePeerHistory(benchmark::State& st) {
  for (auto _ : st) {
    Doc peers[3] = {Doc(1), Doc(2), Doc(3)};
    // The fixed seed, set anew in each iteration, replays the same edits every time.
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> inbox[3];
    for (int step = 0; step < 20000; ++step) {
      int p = static_cast<int>(rng() % 3);
      // A peer catches up on all it was sent, in sending order, before it edits. Each temporary
      // transaction ends with its statement, before the one below opens.
      for (auto& u : inbox[p]) (void)peers[p].write().apply_update(u);
      inbox[p].clear();
      auto t = peers[p].write();
      auto m = *t.map("m");
      auto a = *t.array("a");
      uint32_t len = a.length(t);
      switch (rng() % 4) {
        case 0: (void)m.set(t, "k" + std::to_string(rng() % 100), Any(step)); break;
        case 1: (void)m.remove(t, "k" + std::to_string(rng() % 100)); break;
        // Positions run from 0 to len inclusive, so an insert may also append. It adds two
        // elements where the removal below takes one, and a removal on an empty array does
        // nothing.
        case 2: (void)a.insert(t, len ? static_cast<uint32_t>(rng() % (len + 1)) : 0, {Any(step), Any("x")}); break;
        default:
          if (len) (void)a.remove(t, static_cast<uint32_t>(rng() % len), 1);
      }
      auto u = t.commit_update();
      // The other two peers get the update, unless it is empty. Whatever is still in an inbox
      // after the last step is not applied, so the peers need not end up equal.
      for (int q = 0; q < 3; ++q)
        if (q != p && !u.empty()) inbox[q].push_back(u);
    }
  }
}
BENCHMARK(BM_ThreePeerHistory)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100,000 held entries of a map given, in their order, the other of two long values in one
// transaction each (a format step over a range of cells): one by one and as one run of writes.
void overwrite_range(benchmark::State& st, bool run) {
  const Any formats[] = {Any(std::string(64, 'a')), Any(std::string(64, 'b'))};
  std::vector<std::string> keys;
  for (int r = 0; r < 10000; ++r)
    for (int c = 0; c < 10; ++c) keys.push_back(std::to_string(r) + ":" + std::to_string(c));
  Doc d(1);
  {
    auto t = d.write();
    auto m = *t.map("m");
    for (const std::string& k : keys) m.set_if_changed(t, k, formats[0]);
  }
  size_t step = 0;
  for (auto _ : st) {
    // The map starts out with formats[0] and the first pass writes formats[1], then they
    // alternate. Writing the same value twice running would leave set_if_changed nothing to
    // change.
    const Any& v = formats[++step % 2];
    auto t = d.write();
    auto m = *t.map("m");
    if (run) {
      size_t i = 0;
      // The callback hands out the next key at each call and has no end check of its own:
      // keys.size() bounds the run. The value is passed by pointer and outlives the call.
      m.write_entries(t, keys.size(), [&] { return MapRef::Entry{keys[i++], &v}; });
    } else {
      for (const std::string& k : keys) m.set_if_changed(t, k, v);
    }
  }
}
void BM_OverwriteRange100kOneByOne(benchmark::State& st) { overwrite_range(st, false); }
void BM_OverwriteRange100kRun(benchmark::State& st) { overwrite_range(st, true); }
BENCHMARK(BM_OverwriteRange100kOneByOne)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_OverwriteRange100kRun)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MemoryPerMapEntry(benchmark::State& st) {
  double per = 0;
  for (auto _ : st) {
    size_t before = mallinfo2().uordblks;
    auto* d = new Doc(1);
    fill(*d, kEntries);
    size_t after = mallinfo2().uordblks;
    // Taken after fill() has ended its transaction and before the delete, so it counts what the
    // document holds, the heap-allocated Doc object included.
    per = static_cast<double>(after - before) / kEntries;
    delete d;
  }
  st.counters["bytes_per_entry"] = per;
}
BENCHMARK(BM_MemoryPerMapEntry)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

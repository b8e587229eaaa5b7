// Timing loops shared by the recalculation benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include "recalc/engine.h"

namespace qx::bench {

// Builds the graph and recalculates a fresh copy of `source` per iteration; copying and freeing
// are not timed.
inline void time_full_recalculation(benchmark::State& state, const WorkbookModel& source) {
  for (auto _ : state) {
    state.PauseTiming();
    WorkbookModel m = source;
    state.ResumeTiming();
    auto result = engine::build_and_recalculate(m, std::nullopt);
    benchmark::DoNotOptimize(result.second.changed.size());
    state.PauseTiming();
    { auto drop = std::move(result); }
    { auto drop = std::move(m); }
    state.ResumeTiming();
  }
}

}  // namespace qx::bench

// Bootstrapping a fresh replica of the 1,000,000-cell workbook of bench/open/make_million.py
// with local operations that write nothing: the whole call, and its stages one by one (encoding
// the live state, hydrating the fresh document, measuring its state, binding it, dropping it);
// then with one cell write, beside the same trial worked out on the live replica.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../million.h"
#include "authority/bind.h"
#include "authority/bootstrap_replica.h"
#include "authority/fingerprint.h"
#include "authority/local_operation.h"
#include "authority/sheet_codec.h"
#include "opc/entries.h"
#include "read/workbook.h"
#include "ydoc/doc.h"

namespace {

using namespace qx;


struct Million {
  authority::Replica live;
  std::vector<uint8_t> state;  // the live document's whole state
};

const Million& million() {
  static const Million m = [] {
    Million m;
    const std::string bytes = bench::million_workbook();
    auto entries = opc::read_entries(bytes);
    if (!entries) std::abort();
    auto parsed = read::read_workbook(*entries);
    if (!parsed) std::abort();
    auto base = authority::build_workbook_base(parsed->model, parsed->source_dimensions, parsed->source_styles);
    if (!base) std::abort();
    auto update = authority::bootstrap_update(parsed->model, base->fingerprint, base->bootstrap_id);
    if (!update) std::abort();
    m.live.document = std::make_shared<ydoc::Doc>(12345);
    if (!authority::apply_update_hydrating(*m.live.document, *update).ok()) std::abort();
    m.live.base = std::make_shared<const authority::WorkbookBase>(std::move(base).value());
    m.state = authority::state_as_update(*m.live.document);
    return m;
  }();
  return m;
}

Result<std::optional<std::vector<uint8_t>>, authority::AuthorityError> write_nothing(authority::Replica&) {
  return std::optional<std::vector<uint8_t>>{};
}

std::unique_ptr<ydoc::Doc> hydrated(const Million& m) {
  auto doc = std::make_unique<ydoc::Doc>(12345);
  if (!authority::apply_update_hydrating(*doc, m.state).ok()) std::abort();
  return doc;
}

void check(benchmark::State& state, bool ok) {
  if (!ok) state.SkipWithError("stage failed");
}

void BM_EncodeStateForBootstrap(benchmark::State& state) {
  const Million& m = million();
  for (auto _ : state) {
    auto out = authority::encode_state_for_bootstrap(m.live, write_nothing);
    check(state, out.ok());
    benchmark::DoNotOptimize(out);
  }
  state.counters["state_MiB"] = static_cast<double>(m.state.size()) / 1048576;
}

void BM_BootstrapEncodeLiveState(benchmark::State& state) {
  const Million& m = million();
  for (auto _ : state) benchmark::DoNotOptimize(authority::state_as_update(*m.live.document));
}

// Dropping the hydrated document is timed apart.
void BM_BootstrapHydrate(benchmark::State& state) {
  const Million& m = million();
  double dropping = 0;
  for (auto _ : state) {
    auto doc = std::make_unique<ydoc::Doc>(12345);
    check(state, authority::apply_update_hydrating(*doc, m.state).ok());
    state.PauseTiming();
    auto start = std::chrono::steady_clock::now();
    doc.reset();
    dropping += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
  }
  state.counters["drop_ms"] = dropping / static_cast<double>(state.iterations());
}

// The whole-state length and the state vector's entry count of the fresh document.
void BM_BootstrapMeasure(benchmark::State& state) {
  const Million& m = million();
  auto doc = hydrated(m);
  for (auto _ : state) {
    benchmark::DoNotOptimize(authority::state_as_update(*doc).size());
    benchmark::DoNotOptimize(doc->read().state_vector().size());
  }
}

void BM_BootstrapBind(benchmark::State& state) {
  const Million& m = million();
  auto doc = hydrated(m);
  for (auto _ : state) {
    auto bound = authority::bind_authored_state(*doc, *m.live.base, false);
    check(state, bound.ok());
    benchmark::DoNotOptimize(bound);
  }
}

// The trial of one cell write the long way (a fresh replica bootstrapped from the whole state),
// and the same trial worked out on the live replica.
const OpList& one_cell() {
  static const OpList ops{Op{Op::SetCell{0, CellRef{50000, 0}, Cell{std::nullopt, CellValue::number(7.5), std::nullopt}}}};
  return ops;
}

void BM_BootstrapSetCell(benchmark::State& state) {
  const Million& m = million();
  const Stylesheet& styles = m.live.base->stylesheet;
  for (auto _ : state) {
    auto out = authority::encode_state_for_bootstrap(m.live, authority::local_operation_step(one_cell(), authority::LocalOrigin::User, styles));
    check(state, out.ok());
    benchmark::DoNotOptimize(out);
  }
}

void BM_LocalTrialInPlace(benchmark::State& state) {
  static authority::Replica live = million().live;
  const Stylesheet& styles = live.base->stylesheet;
  for (auto _ : state) {
    auto out = authority::try_local_trial(live, one_cell(), authority::LocalOrigin::User, styles, true);
    check(state, out.has_value());
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_EncodeStateForBootstrap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BootstrapSetCell)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LocalTrialInPlace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BootstrapEncodeLiveState)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BootstrapHydrate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BootstrapMeasure)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BootstrapBind)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

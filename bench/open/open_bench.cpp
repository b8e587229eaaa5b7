// Opening the 1,000,000-cell workbook of make_million.py, stage by stage (inflate, reading the
// XML into the model, the source-package inventory, validation, the workbook base, preparing and writing the
// shared document, binding it back, the dependency graph) and whole, and the fingerprint a plain open
// leaves to the first call that reaches the replica. Hydrating a fresh document
// from the bootstrap update, which opening no longer does, is kept for comparison, and so is
// the worksheet read serially beside its read in chunks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "../million.h"
#include "authority/bind.h"
#include "authority/fingerprint.h"
#include "authority/sheet_codec.h"
#include "workbook/open.h"
#include "workbook/state.h"
#include "workbook/validate.h"
#include "opc/entries.h"
#include "package/inventory.h"
#include "read/stream.h"
#include "read/workbook.h"
#include "recalc/graph/graph.h"
#include "ydoc/doc.h"

namespace {

// Each stage's input, made once by the stages before it.
struct Stages {
  std::string bytes;
  std::vector<qx::PackageEntry> entries;
  qx::read::ParsedWorkbook parsed;
  std::shared_ptr<qx::authority::WorkbookBase> base;
  std::vector<uint8_t> update;
  std::shared_ptr<qx::ydoc::Doc> replica;
};

const Stages& million() {
  static const Stages s = [] {
    Stages s;
    s.bytes = qx::bench::million_workbook();
    s.entries = std::move(qx::opc::read_entries(s.bytes)).value();
    s.parsed = std::move(qx::read::read_workbook(s.entries)).value();
    s.base = std::make_shared<qx::authority::WorkbookBase>(std::move(
        qx::authority::build_workbook_base(s.parsed.model, s.parsed.source_dimensions, s.parsed.source_styles)).value());
    s.update = std::move(qx::authority::bootstrap_update(s.parsed.model, s.base->fingerprint, s.base->bootstrap_id)).value();
    s.replica = std::make_shared<qx::ydoc::Doc>(7);
    if (!qx::authority::apply_update_hydrating(*s.replica, s.update).ok()) std::abort();
    return s;
  }();
  return s;
}

void check(benchmark::State& state, bool ok) {
  if (!ok) state.SkipWithError("stage failed");
}

void BM_Inflate(benchmark::State& state) {
  const Stages& s = million();
  for (auto _ : state) check(state, qx::opc::read_entries(s.bytes).ok());
}

void BM_ReadXmlIntoModel(benchmark::State& state) {
  const Stages& s = million();
  for (auto _ : state) check(state, qx::read::read_workbook(s.entries).ok());
}

// The one worksheet alone, read serially (0) and in chunks on every hardware thread (1).
void BM_ReadWorksheet(benchmark::State& state) {
  const Stages& s = million();
  const std::string_view part = *qx::read::find_part(s.entries, "xl/worksheets/sheet1.xml");
  const qx::read::ChunkedRead chunking{.threads = state.range(0) ? 0u : 1u};
  for (auto _ : state) {
    qx::read::SharedStringCells strings;
    qx::read::CellSourceNotes notes;
    qx::read::SourceDimensions dims;
    check(state, qx::read::read_worksheet("Sheet1", part, s.parsed.model.shared_strings, {}, strings, notes, dims,
                                          chunking)
                     .ok());
  }
}

// The inventory takes over what the open hands it (entries, shared-string cells, notes):
// making those copies and dropping the result are left out of the timing.
void BM_Inventory(benchmark::State& state) {
  const Stages& s = million();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<qx::PackageEntry> entries = s.entries;
    std::vector<qx::read::SharedStringCells> string_cells = s.parsed.string_cells;
    std::set<uint64_t> rich = s.parsed.rich_strings;
    std::vector<qx::read::CellSourceNotes> notes = s.parsed.source_notes;
    state.ResumeTiming();
    auto source = qx::package::inventory_source_package(std::move(entries), s.parsed.model, s.parsed.active_tab,
                                                        std::move(string_cells), s.parsed.unread_chart_parts,
                                                        std::move(rich), std::move(notes));
    check(state, source.ok());
    state.PauseTiming();
    source = qx::Err{qx::PackageError{}};
    state.ResumeTiming();
  }
}

void BM_ValidateModel(benchmark::State& state) {
  const Stages& s = million();
  for (auto _ : state) check(state, qx::workbook::validate_model(s.parsed.model).ok());
}

void BM_WorkbookBase(benchmark::State& state) {
  const Stages& s = million();
  for (auto _ : state)
    check(state, qx::authority::build_workbook_base(s.parsed.model, s.parsed.source_dimensions,
                                                    s.parsed.source_styles).ok());
}

// The current fingerprint alone, as the open hashes it.
void BM_CurrentFingerprint(benchmark::State& state) {
  const Stages& s = million();
  for (auto _ : state)
    check(state, qx::authority::WorkbookBaseBuilder::start(s.parsed.model, s.parsed.source_dimensions,
                                                           s.parsed.source_styles).ok());
}

void BM_WriteSharedDocument(benchmark::State& state) {
  const Stages& s = million();
  for (auto _ : state)
    check(state, qx::authority::bootstrap_update(s.parsed.model, s.base->fingerprint, s.base->bootstrap_id).ok());
  state.counters["update_bytes"] = static_cast<double>(s.update.size());
}

// The argument is the thread count: 0 as opening picks it, 1 the serial preparation.
void BM_PrepareSheets(benchmark::State& state) {
  const Stages& s = million();
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state)
    for (const qx::Sheet& sheet : s.parsed.model.sheets)
      check(state, qx::authority::prepare_sheet(sheet, s.parsed.model.styles, threads).ok());
}

void BM_HydrateReplica(benchmark::State& state) {
  const Stages& s = million();
  for (auto _ : state) {
    qx::ydoc::Doc doc(7);
    check(state, qx::authority::apply_update_hydrating(doc, s.update).ok());
  }
}

void BM_BindReplica(benchmark::State& state) {
  const Stages& s = million();
  for (auto _ : state)
    check(state, qx::authority::bind_authored_state(*s.replica, *s.base, true, &s.parsed.model).ok());
}

void BM_BuildGraph(benchmark::State& state) {
  const Stages& s = million();
  for (auto _ : state) benchmark::DoNotOptimize(qx::graph::build_graph(s.parsed.model));
}

// Opening as the plain open (graph built) and as a collaborative one (graph left to the
// recalculation); dropping the workbook afterwards is timed apart.
void BM_OpenPackage(benchmark::State& state) {
  const Stages& s = million();
  const bool collaborative = state.range(0) != 0;
  double dropping = 0;
  for (auto _ : state) {
    auto opened = qx::workbook::open_package(s.bytes, !collaborative, collaborative, 12345);
    check(state, opened.ok());
    state.PauseTiming();
    auto start = std::chrono::steady_clock::now();
    opened = qx::Err{qx::EngineError{}};
    dropping += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
  }
  state.counters["drop_ms"] = dropping / static_cast<double>(state.iterations());
}

// What the first call that reaches a plain workbook's replica adds: hashing the fingerprint the
// open left, and stamping the document with it.
void BM_StampReplica(benchmark::State& state) {
  const Stages& s = million();
  for (auto _ : state) {
    state.PauseTiming();
    auto opened = qx::workbook::open_package(s.bytes, true, false, 0);
    check(state, opened.ok());
    state.ResumeTiming();
    benchmark::DoNotOptimize((*opened)->collab.replica().base->bootstrap_id);
    state.PauseTiming();
    opened = qx::Err{qx::EngineError{}};
    state.ResumeTiming();
  }
}

BENCHMARK(BM_Inflate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadXmlIntoModel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadWorksheet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Inventory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ValidateModel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WorkbookBase)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CurrentFingerprint)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PrepareSheets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteSharedDocument)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HydrateReplica)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BindReplica)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildGraph)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenPackage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StampReplica)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

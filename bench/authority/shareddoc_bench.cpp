// A workbook of 1,000,000 cells in its shared document: writing the first content and encoding
// it as one update, applying that update and binding the document strictly, and re-encoding the
// unchanged sheet (which must write nothing).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "authority/bind.h"
#include "authority/fingerprint.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "read/worksheet.h"
#include "ydoc/doc.h"

namespace {

using namespace qx;

struct Fixture {
  WorkbookModel wb;
  authority::WorkbookBase base;
  std::vector<uint8_t> update;
};

// 1000 rows by 1000 columns: numbers, texts and every tenth cell a formula; every seventh styled.
const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture f;
    Font bold;
    bold.bold = true;
    f.wb.styles.fonts = {Font{}, bold};
    CellFormat strong;
    strong.font = 1;
    CellFormat dated;
    dated.num_fmt_id = 14;
    f.wb.styles.cell_xfs = {CellFormat{}, strong, dated};
    Sheet s = Sheet::empty("Big");
    for (uint32_t r = 0; r < 1000; ++r)
      for (uint32_t c = 0; c < 1000; ++c) {
        uint32_t i = r * 1000 + c;
        Cell cell;
        if (i % 10 == 0) cell = Cell{"A1+" + std::to_string(i), CellValue::number(i + 0.5), std::nullopt};
        else if (i % 3 == 0) cell.value = CellValue::text("text " + std::to_string(i));
        else cell.value = CellValue::number(i * 1.25);
        if (i % 7 == 0) cell.style = 1 + i % 2;
        s.cells.emplace(CellPos{r, c}, std::move(cell));
      }
    for (uint32_t c = 0; c < 1000; c += 3) s.column_widths[c] = 9.5 + c % 4;
    for (uint32_t r = 0; r < 1000; r += 5) s.row_heights[r] = 20;
    f.wb.sheets.push_back(std::move(s));
    auto base = authority::build_workbook_base(f.wb, {}, std::nullopt);
    f.base = std::move(base).value();
    f.update = authority::bootstrap_update(f.wb, f.base.fingerprint, f.base.bootstrap_id).value();
    return f;
  }();
  return f;
}

void BM_EncodeWorkbook(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto u = authority::bootstrap_update(f.wb, f.base.fingerprint, f.base.bootstrap_id);
    benchmark::DoNotOptimize(u);
  }
  state.counters["update_MiB"] = static_cast<double>(f.update.size()) / 1048576;
}
BENCHMARK(BM_EncodeWorkbook)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ApplyAndBind(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    ydoc::Doc doc(77);
    auto applied = authority::apply_update_hydrating(doc, f.update);
    auto bound = authority::bind_authored_state(doc, f.base, true);
    if (!applied || !bound) state.SkipWithError("bind failed");
    benchmark::DoNotOptimize(bound);
  }
}
BENCHMARK(BM_ApplyAndBind)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BindOnly(benchmark::State& state) {
  const Fixture& f = fixture();
  ydoc::Doc doc(77);
  (void)authority::apply_update_hydrating(doc, f.update);
  for (auto _ : state) {
    auto bound = authority::bind_authored_state(doc, f.base, true);
    if (!bound) state.SkipWithError("bind failed");
    benchmark::DoNotOptimize(bound);
  }
}
BENCHMARK(BM_BindOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReencodeUnchanged(benchmark::State& state) {
  const Fixture& f = fixture();
  ydoc::Doc doc(77);
  (void)authority::apply_update_hydrating(doc, f.update);
  for (auto _ : state) {
    auto t = doc.write();
    auto sheets = t.map(authority::kRootSheets);
    auto map = authority::nested_map(*sheets, t, "sheet:0");
    auto r = authority::encode_sheet(map, t, f.wb.sheets[0], f.wb.styles);
    if (!r || !t.commit_update().empty()) state.SkipWithError("re-encoding wrote something");
  }
}
BENCHMARK(BM_ReencodeUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Canonical texts and catalogue keys of 60,000 distinct cell formats, reading them back as a
// catalogue, and the base fingerprint of a 1,000,000-cell workbook.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "authority/catalog.h"
#include "authority/cell_format.h"
#include "authority/fingerprint.h"
#include "model/resolve.h"
#include "read/worksheet.h"

namespace {

using namespace qx;

constexpr uint32_t kFormats = 60000;

const Stylesheet& many_formats() {
  static const Stylesheet s = [] {
    Stylesheet st = Stylesheet::empty();
    for (uint32_t i = 0; i < 300; ++i)
      st.fonts.push_back(Font{"Font " + std::to_string(i), 8.0 + i * 0.25, i % 2 == 0, i % 3 == 0, false, false,
                              Color::theme(static_cast<uint8_t>(i % 12), (i % 9) * 0.1 - 0.4), {}});
    for (uint32_t i = 0; i < 20; ++i) st.fills.push_back(Fill::solid_color(Color::rgb("#00" + std::to_string(1000 + i))));
    for (uint32_t i = 0; i < 10; ++i)
      st.borders.push_back(Border{BorderEdge{static_cast<BorderStyle>(i % 7), Color::indexed(static_cast<uint8_t>(i)), {}},
                                  std::nullopt, std::nullopt, std::nullopt, {}});
    for (uint32_t i = 0; i < 40; ++i) st.num_fmts.push_back({static_cast<uint16_t>(164 + i), "0." + std::string(i % 8 + 1, '0') + "_" + std::to_string(i)});
    for (uint32_t i = 0; i < kFormats; ++i) {
      CellFormat f;
      f.font = i % 300;
      f.fill = (i / 300) % 20;
      f.border = (i / 6000) % 10;
      f.num_fmt_id = static_cast<uint16_t>(i % 2 ? 164 + i % 40 : i % 50);
      if (i % 4 == 0) f.alignment = Alignment{HorizontalAlignment::Center, VerticalAlignment::Top, true, false, {}};
      st.cell_xfs.push_back(f);
    }
    return st;
  }();
  return s;
}

void BM_CanonicalTextsAndKeys(benchmark::State& state) {
  const Stylesheet& s = many_formats();
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (uint32_t i = 0; i < kFormats; ++i) {
      auto t = authority::canonical_cell_format_text(styles::resolve_cell_format(s, i));
      bytes += t->text.size();
      benchmark::DoNotOptimize(t->key.data());
    }
  }
  state.counters["formats/s"] = benchmark::Counter(double(kFormats), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["text_bytes"] = double(bytes);
}
BENCHMARK(BM_CanonicalTextsAndKeys)->Unit(benchmark::kMillisecond);

void BM_ReadCatalog(benchmark::State& state) {
  const Stylesheet& s = many_formats();
  std::vector<authority::CatalogEntry> entries;
  for (uint32_t i = 0; i < kFormats; ++i) {
    auto t = authority::canonical_cell_format_text(styles::resolve_cell_format(s, i));
    entries.push_back({t->key, t->text});
  }
  // Arg 0: every entry is a format of the base; 1: the base holds half of them and the
  // other half are interned.
  Stylesheet base = s;
  if (state.range(0)) base.cell_xfs.resize(kFormats / 2);
  for (auto _ : state) {
    auto r = authority::read_cell_format_entries(entries, base);
    benchmark::DoNotOptimize(r.ok());
  }
}
BENCHMARK(BM_ReadCatalog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FingerprintMillionCells(benchmark::State& state) {
  WorkbookModel wb;
  wb.sheets.push_back(Sheet::empty("Data"));
  CellMap& cells = wb.sheets[0].cells;
  for (uint32_t r = 0; r < 100000; ++r)
    for (uint32_t c = 0; c < 10; ++c)
      cells.emplace_hint(cells.end(), CellPos{r, c},
                         Cell{c == 9 ? std::optional<std::string>("SUM(A1:I1)") : std::nullopt,
                              c % 3 ? CellValue::number(r * 0.5 + c) : CellValue::text("t" + std::to_string(r)),
                              c % 2 ? std::optional<uint32_t>(c) : std::nullopt});
  for (auto _ : state) {
    auto f = authority::fingerprint_workbook(wb, {});
    benchmark::DoNotOptimize(f->bootstrap_id);
  }
  state.counters["cells/s"] = benchmark::Counter(1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FingerprintMillionCells)->Unit(benchmark::kMillisecond);

void BM_BuildWorkbookBaseMillionCells(benchmark::State& state) {
  WorkbookModel wb;
  wb.sheets.push_back(Sheet::empty("Data"));
  CellMap& cells = wb.sheets[0].cells;
  for (uint32_t r = 0; r < 100000; ++r)
    for (uint32_t c = 0; c < 10; ++c) cells.emplace_hint(cells.end(), CellPos{r, c}, Cell{std::nullopt, CellValue::number(r), std::nullopt});
  for (auto _ : state) {
    auto b = authority::build_workbook_base(wb, {}, std::nullopt);
    benchmark::DoNotOptimize(b.ok());
  }
}
BENCHMARK(BM_BuildWorkbookBaseMillionCells)->Unit(benchmark::kMillisecond);

}  // namespace

// Chart layout: every chart of the corpus laid out in its default frame, and charts at the limits
// of the budgets (the most series and points a chart keeps, the most categories a bar chart
// measures, the most slices a pie examines).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "chart/load.h"
#include "geometry/layout.h"
#include "model/styles.h"
#include "opc/entries.h"
#include "read/stream.h"
#include "read/workbook.h"
#include "support/corpus.h"

namespace {

using namespace qx;
using namespace qx::geometry;

// The vector and the budget outlive each run, while the scene that points at them is local to
// run(), so no pointer to them is kept here once run() returns. Reusing one Laid means a loop pays
// for growing the vector in its first passes only, because clear() keeps the capacity.
struct Laid {
  std::vector<DisplayItem> items;
  uint64_t budget = 65536;
  size_t run(const ChartView& view, FrameRect frame = {0, 0, 480, 288}) {
    items.clear();
    // The scene gets the budget by address, so this reset gives each chart the same 65536,
    // whatever the run before left there.
    budget = 65536;
    ChartScene scene;
    scene.items = &items;
    scene.budget = &budget;
    // The clip stays at 480 x 288 even if a caller passes another frame; with the default frame
    // the two coincide.
    scene.clip = {0, 0, 480, 288};
    layout_chart(view, frame, scene);
    return items.size();
  }
};

// A file that can't be read as a package or a workbook, and a chart whose part is missing or
// doesn't load, is left out without an error. The "charts" counter tells how many remained.
std::vector<std::unique_ptr<chart::ChartModel>> corpus_models() {
  std::vector<std::unique_ptr<chart::ChartModel>> out;
  for (const auto& path : testing::corpus_files()) {
    const std::string data = testing::slurp(path);
    auto entries = opc::read_entries(std::string_view(data));
    if (!entries) continue;
    auto parsed = read::read_workbook(*entries);
    if (!parsed) continue;
    for (const Sheet& s : parsed->model.sheets)
      for (const ChartFrame& f : s.chart_frames)
        if (auto bytes = read::find_part(*entries, f.part))
          if (auto m = chart::load_chart(*bytes, parsed->model.styles.theme))
            out.push_back(std::make_unique<chart::ChartModel>(std::move(*m)));
  }
  return out;
}

// One iteration lays out the whole corpus. Loading happens before the loop, but building each
// chart_view is timed, unlike in BM_Limits.
void BM_CorpusCharts(benchmark::State& state) {
  const auto models = corpus_models();
  Laid laid;
  for (auto _ : state) {
    size_t items = 0;
    for (const auto& m : models) items += laid.run(chart_view(*m));
    benchmark::DoNotOptimize(items);
  }
  state.counters["charts"] = static_cast<double>(models.size());
}
BENCHMARK(BM_CorpusCharts)->Unit(benchmark::kMillisecond);

// A chart group of `series` series of `points` values each, with every label shown.
chart::ChartModel big_chart(const std::string& family, size_t series, size_t points) {
  chart::ChartModel m;
  m.family = family;
  chart::ChartGroup g;
  g.family = family;
  for (size_t j = 0; j < series; ++j) {
    chart::ChartSeries s;
    for (size_t i = 0; i < points; ++i) {
      // Values run from 0 to 99, and each series starts 3 further on: point 15 of series 2 gives
      // (105 + 6) % 100 = 11.
      s.values.push_back(static_cast<double>((i * 7 + j * 3) % 100));
      s.categories.push_back("Category " + std::to_string(i));
      if (family == "scatter") s.x_values.push_back(static_cast<double>(i));
    }
    s.color = "#4472C4";
    // The labels must be given a value before the next line can reach into them.
    s.data_labels = chart::ChartDataLabels{};
    s.data_labels->show_value = chart::TriState::True;
    g.series.push_back(std::move(s));
  }
  m.groups.push_back(std::move(g));
  m.legend = chart::ChartLegend{};
  return m;
}

void BM_Limits(benchmark::State& state, std::string family, size_t series, size_t points) {
  const chart::ChartModel m = big_chart(family, series, points);
  const ChartView view = chart_view(m);
  Laid laid;
  // The view is built once from m, which stays alive for the whole loop, so only the layout is
  // timed.
  for (auto _ : state) benchmark::DoNotOptimize(laid.run(view));
  state.counters["items"] = static_cast<double>(laid.items.size());
}
// 1024 * 195 = 199680 points, just under the 200000 of the bar and pie cases; one more point per
// series would give 200704.
BENCHMARK_CAPTURE(BM_Limits, line_1024x195, std::string("line"), 1024, 195)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Limits, scatter_1024x195, std::string("scatter"), 1024, 195)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Limits, bar_1x200000, std::string("bar"), 1, 200000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Limits, pie_1x200000, std::string("pie"), 1, 200000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Limits, radar_64x8192, std::string("radar"), 24, 8192)->Unit(benchmark::kMillisecond);

}  // namespace

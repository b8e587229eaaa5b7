// The chart loader and the chart-part reference reader on arbitrary bytes: no crash, no leak,
// and a model that keeps its limits and its colour form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "chart/inventory.h"
#include "chart/load.h"
#include "chart/refs.h"
#include "model/styles.h"
#include "package/tree.h"

using namespace qx;

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void check_colour(const std::string& c) {
  check(c.size() == 7 && c[0] == '#');
  for (char x : c.substr(1)) check((x >= '0' && x <= '9') || (x >= 'A' && x <= 'F'));
}

void check_series(const chart::ChartSeries& s) {
  check_colour(s.color);
  check(s.values.size() <= 100000 && s.categories.size() <= 100000);
  for (const chart::ChartDataPoint& p : s.points) check_colour(p.color);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Theme theme{{"#000000", "#ffffff", "#44546a", "#e7e6e6", "#4472c4", "#ed7d31", "#a5a5a5", "#ffc000", "#5b9bd5",
                     "#70ad47", "#0563c1", "#954f72"}};
  if (auto m = chart::load_chart(bytes, theme)) {
    check(!m->groups.empty() && m->groups.size() <= 64 && m->axis_list.size() <= 128);
    size_t series = 0;
    for (const chart::ChartGroup& g : m->groups) {
      series += g.series.size();
      for (const chart::ChartSeries& s : g.series) check_series(s);
    }
    check(series <= 1024 && m->series.size() == series);
  }
  if (auto t = tree::parse_part(bytes)) {
    (void)chart::has_untracked_content(t->root);
    (void)chart::holds_3d_chart(t->root);
    if (auto sites = chart::collect_chart_refs(t->root)) {
      for (const chart::ChartRefSite& s : *sites) {
        (void)chart::single_area(s.formula);
        if (s.value) check(s.value->start <= s.value->end);
      }
    }
  }
  (void)chart::chart_source_areas(bytes, "Sheet1");
  return 0;
}

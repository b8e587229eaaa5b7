// The chart loader, the chart-part reference reader and the drawing anchor patcher on arbitrary
// bytes: no crash, no leak, a model that keeps its limits and its colour form, and a patched
// drawing that reads back with the anchor moved.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "chart/anchor_patch.h"
#include "chart/frames.h"
#include "chart/inventory.h"
#include "chart/load.h"
#include "chart/refs.h"
#include "model/styles.h"
#include "tree/tree.h"

using namespace qx;

namespace {

// Feeds the same input bytes to the chart loader, the anchor patcher and the reference readers,
// and aborts as soon as a result breaks one of their rules. Input that a reader refuses is a
// normal outcome and skips the checks that depend on it. A loaded model is checked for its limits
// and colours, a parsed tree goes on to the patcher and the reference reader. Failures go through
// abort, so they stop the fuzzer in builds without assertions too.
void check(bool ok) {
  if (!ok) abort();
}

void check_colour(const std::string& c) {
  // The length is checked first, so the substr below starts inside the string.
  check(c.size() == 7 && c[0] == '#');
  for (char x : c.substr(1)) check((x >= '0' && x <= '9') || (x >= 'A' && x <= 'F'));
}

void check_series(const chart::ChartSeries& s) {
  check_colour(s.color);
  check(s.values.size() <= 100000 && s.categories.size() <= 100000);
  for (const chart::ChartDataPoint& p : s.points) check_colour(p.color);
}

// Each of the first anchors moved one row and column on, where the grid allows.
void patch_anchors(std::string_view bytes, const tree::XmlTree& parsed) {
  auto anchors = chart::read_drawing_anchors(parsed);
  if (!anchors) return;
  for (size_t i = 0; i < anchors->size() && i < 3; ++i) {
    ChartAnchor moved = (*anchors)[i].anchor;
    auto step = [](AnchorCell& c) {
      // Row 1048574 moves to 1048575, the last one, which itself stays where it is; columns stop
      // at 16383 in the same way.
      c.row = c.row + 1 < 1048576 ? c.row + 1 : c.row;
      c.col = c.col + 1 < 16384 ? c.col + 1 : c.col;
      // Turning a zero offset into 5 makes the patcher write an offset as well as the cell.
      c.colOff = c.colOff == 0 ? 5 : c.colOff;
    };
    if (auto* one = std::get_if<ChartAnchor::OneCell>(&moved.v)) step(one->from);
    if (auto* two = std::get_if<ChartAnchor::TwoCell>(&moved.v)) {
      step(two->from);
      step(two->to);
    }
    const chart::AnchorMove move{i, moved};
    auto patched = chart::patch_drawing_anchors(bytes, std::span(&move, 1));
    // The patcher may decline a drawing; only a patch it delivers has to hold up.
    if (!patched) continue;
    auto again = tree::parse_part(*patched);
    check(again.ok());
    auto read = chart::read_drawing_anchors(*again);
    // The anchor count must be unchanged, or index i could point at another anchor than the one
    // moved.
    check(read.ok() && read->size() == anchors->size() && (*read)[i].anchor == moved);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // These colours have lower-case letters while check_colour accepts upper case only, so a theme
  // colour copied unchanged into a series would abort.
  const Theme theme{{"#000000", "#ffffff", "#44546a", "#e7e6e6", "#4472c4", "#ed7d31", "#a5a5a5", "#ffc000", "#5b9bd5",
                     "#70ad47", "#0563c1", "#954f72"}};
  if (auto m = chart::load_chart(bytes, theme)) {
    check(!m->groups.empty() && m->groups.size() <= 64 && m->axis_list.size() <= 128);
    size_t series = 0;
    for (const chart::ChartGroup& g : m->groups) {
      series += g.series.size();
      for (const chart::ChartSeries& s : g.series) check_series(s);
    }
    // The flat series list must match the groups' total, so neither may be cut off without the
    // other.
    check(series <= 1024 && m->series.size() == series);
  }
  if (auto t = tree::parse_part(bytes)) {
    patch_anchors(bytes, *t);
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

/*
 * Words a DisplayListError as one line of text, naming the chart part for the kinds that concern a
 * single chart.
 */
#include "render/display_list.h"

#include "base/text.h"

namespace qx::render {

std::string message(const DisplayListError& e) {
  using K = DisplayListError::Kind;
  const std::string chart = "cannot render chart " + text::shown(e.part) + ": ";
  switch (e.kind) {
    case K::ChartSourceUnavailable: return chart + "source part is unavailable";
    case K::ChartPartMissing: return chart + "package part is missing";
    case K::ChartParseFailed: return chart + "chart data is invalid";
    case K::UnsupportedChartFamily: return chart + text::shown(e.detail) + " charts are unsupported";
    case K::UnsupportedChartFeature: return chart + text::shown(e.detail) + " is unsupported";
    // This kind and the next leave out the chart prefix, because the functions that make them
    // leave the part empty; only this one uses max.
    case K::ChartOpBudgetExceeded: return "chart rendering exceeds the " + std::to_string(e.max) + "-operation frame limit";
    case K::DisplayListAllocationFailed: return "chart display-list allocation failed";
  }
  return {};
}

}  // namespace qx::render

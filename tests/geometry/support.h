// What the chart layout tests share: a scene that keeps every operation and item, and charts
// loaded from small chart parts, their models kept alive beside the views that borrow them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "chart/load.h"
#include "geometry/layout.h"
#include "geometry/plot.h"
#include "model/styles.h"

namespace qx::geometry::testing {

struct Capture {
  std::vector<DisplayItem> items;
  std::vector<ChartDrawOp> ops;
  uint64_t budget = 65536;
  ChartScene scene;
  ChartOpSink sink;

  explicit Capture(RectF clip = {0, 0, 1000, 1000}) {
    scene.items = &items;
    scene.budget = &budget;
    scene.clip = clip;
    scene.trace = &ops;
    sink.scene = &scene;
  }
  Capture(const Capture&) = delete;

  template <typename T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const ChartDrawOp& op : ops)
      if (const T* t = std::get_if<T>(&op)) out.push_back(*t);
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const TextOp& t : all<TextOp>()) out.push_back(t.text);
    return out;
  }
};

inline std::string chart_space(const std::string& body) {
  return "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">" +
         body + "</c:chartSpace>";
}

inline std::string num(const std::vector<double>& values) {
  std::string out = "<c:numRef><c:f>Sheet1!$A$1</c:f><c:numCache><c:ptCount val=\"" + std::to_string(values.size()) +
                    "\"/>";
  for (size_t i = 0; i < values.size(); ++i) {
    char v[40];
    snprintf(v, sizeof v, "%.17g", values[i]);
    out += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + v + "</c:v></c:pt>";
  }
  return out + "</c:numCache></c:numRef>";
}

inline std::string str(const std::vector<std::string>& texts) {
  std::string out = "<c:strRef><c:f>Sheet1!$B$1</c:f><c:strCache><c:ptCount val=\"" + std::to_string(texts.size()) +
                    "\"/>";
  for (size_t i = 0; i < texts.size(); ++i)
    out += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + texts[i] + "</c:v></c:pt>";
  return out + "</c:strCache></c:strRef>";
}

// A series with these values, and whatever else its element should hold.
inline std::string ser(const std::vector<double>& values, const std::string& inner = "") {
  return "<c:ser>" + inner + "<c:val>" + num(values) + "</c:val></c:ser>";
}

struct Loaded {
  chart::ChartModel model;
  ChartView view;
};

// The chart of <c:chart>`body`</c:chart>`space`; the view borrows from the model beside it.
inline std::unique_ptr<Loaded> load(const std::string& body, const std::string& space = "") {
  auto model = chart::load_chart(chart_space("<c:chart>" + body + "</c:chart>" + space), styles::default_theme());
  if (!model) return nullptr;
  auto out = std::make_unique<Loaded>();
  out->model = std::move(*model);
  out->view = chart_view(out->model);
  return out;
}

inline std::unique_ptr<Loaded> plot(const std::string& plot_area, const std::string& rest = "") {
  return load("<c:plotArea>" + plot_area + "</c:plotArea>" + rest);
}

// A plot group over these series views, the way the frame prepares one without axes.
struct Group {
  std::vector<SeriesView> series;
  TextStyle style = text_style({}, 10, 400);
  PlotGroup group;
  explicit Group(std::vector<SeriesView> s, std::string_view family = "column") : series(std::move(s)) {
    PointBudget budget;
    group.lookups = point_lookups(series, budget);
    group.family = family;
    group.chart_style = &style;
  }
  Group(const Group&) = delete;
};

}  // namespace qx::geometry::testing

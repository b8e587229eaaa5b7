// _qx_layout_testing: chart layout seen from Python, for the corpus checks and the scale model.
//   layout_workbook(xlsx bytes, width=0, height=0, svg=False) -> JSON text: every framed chart
//     of every sheet laid out alone in a frame at (0, 0), its size from the anchor (or the one
//     given): scene state, budget left, operations, item count and, when asked, an SVG
//   value_scale(series values, axis or None, fallback limits or None) -> dict
//   x_value_scale(series as (x values, values) pairs, axis or None, axis length) -> dict
//   An axis is a dict with any of min, max, major_unit, reversed; the dicts returned hold
//   min, max, step, reversed and ticks.
#include <Python.h>

#include <cmath>
#include <map>
#include <string>

#include "chart/load.h"
#include "geometry/plot.h"
#include "geometry/preview.h"
#include "geometry/scale.h"
#include "json/writer.h"
#include "opc/entries.h"
#include "read/stream.h"
#include "read/workbook.h"

namespace {

using namespace qx;
using namespace qx::geometry;

// An inch holds 914400 EMU; at 96 pixels to the inch one pixel is 9525, so an offset of 19050 is 2
// pixels.
constexpr double kEmuPerPixel = 9525;

// The length is passed, so a NUL inside the text does not end it. The bytes must be UTF-8:
// otherwise the result is null with the Python error set.
PyObject* text_object(const std::string& s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// Approximate sheet geometry: enough to give each chart the size its anchor means.
double column_px(const Sheet& s, uint32_t c) {
  auto it = s.column_widths.find(c);
  // Stored widths count characters: 7 pixels each plus 5, so 10 gives 75. A column without an
  // entry counts as 64.
  return it == s.column_widths.end() ? 64 : std::round(it->second * 7 + 5);
}
double row_px(const Sheet& s, uint32_t r) {
  auto it = s.row_heights.find(r);
  // Heights are in points, hence the 4/3: the fallback of 15 gives 20 pixels. Unlike column widths
  // they are not rounded.
  return (it == s.row_heights.end() ? s.format.default_row_height.value_or(15) : it->second) * 4 / 3;
}
double column_at(const Sheet& s, uint32_t c) {
  double x = 0;
  // Sums the columns before c, so column 0 starts at 0. The second bound, the column limit of an
  // xlsx sheet, keeps a huge index from the file from running the loop on.
  for (uint32_t i = 0; i < c && i < 16384; ++i) x += column_px(s, i);
  return x;
}
double row_at(const Sheet& s, uint32_t r) {
  double y = 0;
  // The fixed bound again limits the work for an index read from the file; rows past it add
  // nothing to the sum.
  for (uint32_t i = 0; i < r && i < 100000; ++i) y += row_px(s, i);
  return y;
}

// Only the size of the anchor matters, so the origin stays (0, 0). With default columns, an anchor
// from column 1 to column 3 plus 95250 EMU gives x0 = 64 and x1 = 192 + 10, a width of 138.
FrameRect anchor_frame(const Sheet& s, const ChartAnchor& a) {
  if (const auto* two = std::get_if<AnchorTwoCell>(&a.v)) {
    const double x0 = column_at(s, two->from.col) + two->from.colOff / kEmuPerPixel;
    const double y0 = row_at(s, two->from.row) + two->from.rowOff / kEmuPerPixel;
    const double x1 = column_at(s, two->to.col) + two->to.colOff / kEmuPerPixel;
    const double y1 = row_at(s, two->to.row) + two->to.rowOff / kEmuPerPixel;
    return {0, 0, x1 - x0, y1 - y0};
  }
  // Two-cell anchors have returned by now. What is not one-cell is read as absolute, and std::get
  // throws on any other alternative, so a new anchor kind needs its own branch before this.
  const AnchorExtent e = a.kind() == ChartAnchor::Kind::OneCell ? std::get<AnchorOneCell>(a.v).extent
                                                                 : std::get<AnchorAbsolute>(a.v).extent;
  return {0, 0, e.cx / kEmuPerPixel, e.cy / kEmuPerPixel};
}

std::string state_name(SceneState s) {
  // There is no default label, so a compiler that checks enum switches can point out a state added
  // later. The return after the switch covers values outside the enumerators.
  switch (s) {
    case SceneState::Running: return "drawn";
    case SceneState::Refused: return "refused";
    case SceneState::BudgetSpent: return "budget";
    case SceneState::OutOfMemory: return "memory";
  }
  return "?";
}

// An error comes back as a message in `failure` with an empty result; the caller goes by
// `failure`. This runs without the interpreter lock, so it must not touch Python objects.
std::string layout_workbook(const std::string& data, double width, double height, bool svg, std::string& failure) {
  auto entries = opc::read_entries(std::string_view(data));
  if (!entries) {
    failure = entries.error().message();
    return {};
  }
  auto parsed = read::read_workbook(*entries);
  if (!parsed) {
    failure = parsed.error().message();
    return {};
  }
  json::Writer w;
  w.begin_object();
  w.key("charts");
  w.begin_array();
  for (const Sheet& s : parsed->model.sheets)
    for (const ChartFrame& f : s.chart_frames) {
      auto bytes = read::find_part(*entries, f.part);
      // A part that is absent and one that does not load both end as an "unloadable" entry, so one
      // bad chart does not cost the caller the others.
      auto model = bytes ? chart::load_chart(*bytes, parsed->model.styles.theme) : std::nullopt;
      w.begin_object();
      w.key("sheet"), w.string(s.name);
      w.key("part"), w.string(f.part);
      if (!model) {
        w.key("state"), w.string("unloadable");
        w.end_object();
        continue;
      }
      // The given size counts only when both numbers are positive: width 800 with height 0 still
      // takes the anchor's size.
      FrameRect frame = width > 0 && height > 0 ? FrameRect{0, 0, width, height} : anchor_frame(s, f.anchor);
      const ChartView view = chart_view(*model);
      const testing::LaidOutChart out = testing::lay_out(view, frame);
      // A chart of several groups reports the family of its first one; the model's own family
      // serves only when there are no groups.
      w.key("family"), w.string(model->groups.empty() ? model->family : model->groups.front().family);
      w.key("groups"), w.u64(model->groups.size());
      w.key("frame"), w.begin_array(), w.f64(frame.x), w.f64(frame.y), w.f64(frame.width), w.f64(frame.height);
      w.end_array();
      w.key("state"), w.string(state_name(out.state));
      w.key("budgetLeft"), w.u64(out.budget_left);
      w.key("items"), w.u64(out.items.size());
      // The operations are already JSON text, so they go in raw; written as a string they would be
      // quoted and escaped.
      w.key("ops"), w.raw(testing::ops_json(out.ops));
      if (svg) w.key("svg"), w.string(testing::chart_svg(out));
      w.end_object();
    }
  w.end_array();
  w.end_object();
  return w.take();
}

PyObject* layout_workbook_fn(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kNames[] = {"data", "width", "height", "svg", nullptr};
  PyObject* bytes = nullptr;
  double width = 0, height = 0;
  int svg = 0;
  // "S" accepts only a bytes object and lends the reference, so nothing is released here. "p"
  // stores a truth value into an int, which is why svg is not a bool.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "S|ddp", const_cast<char**>(kNames), &bytes, &width, &height, &svg))
    return nullptr;
  char* raw = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes, &raw, &size) < 0) return nullptr;
  // Copied while the interpreter lock is still held, so the layout reads memory of its own and no
  // Python object.
  std::string data(raw, static_cast<size_t>(size));
  std::string failure;
  // The lock is released for the long work, letting other Python threads run. No Python call may
  // stand between this and the restore, and the exception below can only be set after it.
  PyThreadState* saved = PyEval_SaveThread();
  std::string out = layout_workbook(data, width, height, svg != 0, failure);
  PyEval_RestoreThread(saved);
  if (!failure.empty()) {
    PyErr_SetString(PyExc_ValueError, failure.c_str());
    return nullptr;
  }
  return text_object(out);
}

// The items of a sequence, each handed to `take`; false with the Python error set.
template <typename Take>
bool each_item(PyObject* seq, Take take) {
  // An object without a length gives -1 with the Python error already set.
  const Py_ssize_t n = PySequence_Size(seq);
  if (n < 0) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_GetItem(seq, i);
    if (!item) return false;
    // `take` must set a Python error before it returns false, since the callers then return null
    // straight away. The item is a new reference, so it is released whether or not `take`
    // succeeded.
    const bool ok = take(item);
    Py_DECREF(item);
    if (!ok) return false;
  }
  return true;
}

bool doubles(PyObject* seq, std::vector<double>& out) {
  return each_item(seq, [&](PyObject* item) {
    // None stands for a gap and becomes NaN. A failed conversion returns -1, which is also a legal
    // value, so the error state is what tells them apart.
    out.push_back(item == Py_None ? NAN : PyFloat_AsDouble(item));
    return !PyErr_Occurred();
  });
}

// A missing key and None both mean "not given". A value that is not a number leaves the Python
// error set and returns -1, so callers check the error state before they use the result.
std::optional<double> optional_number(PyObject* dict, const char* key) {
  PyObject* v = PyDict_GetItemString(dict, key);
  if (!v || v == Py_None) return std::nullopt;
  return PyFloat_AsDouble(v);
}

// False means no axis was given, and the caller then leaves the group's axis pointer alone. True
// does not promise good numbers: a failed conversion shows only in the Python error state.
bool axis_from(PyObject* arg, AxisView& axis) {
  if (arg == Py_None) return false;
  axis.kind = AxisKind::Value;
  axis.min = optional_number(arg, "min");
  axis.max = optional_number(arg, "max");
  axis.major_unit = optional_number(arg, "major_unit");
  PyObject* reversed = PyDict_GetItemString(arg, "reversed");
  axis.reversed = reversed && PyObject_IsTrue(reversed);
  return true;
}

PyObject* scale_object(const AxisScale& s, const AxisView* axis) {
  PyObject* ticks = PyList_New(0);
  for (double t : tick_values(s, axis ? axis->major_unit : std::nullopt)) {
    PyObject* f = PyFloat_FromDouble(t);
    // The list takes its own reference to the float, so ours is dropped right after.
    PyList_Append(ticks, f);
    Py_DECREF(f);
  }
  // "N" hands our reference to the list over to the dict, so `ticks` is not released here; "O"
  // takes a new reference to the shared True or False.
  PyObject* out = Py_BuildValue("{s:d,s:d,s:d,s:O,s:N}", "min", s.min, "max", s.max, "step", s.step, "reversed",
                                s.reversed ? Py_True : Py_False, "ticks", ticks);
  return out;
}

// Series views over lists the call keeps alive.
struct SeriesData {
  // Fill these before finish(), which makes one view for each entry in `values` at that moment.
  std::vector<std::vector<double>> values, xs;
  std::vector<SeriesView> views;
  PlotGroup group;

  void finish() {
    for (size_t i = 0; i < values.size(); ++i) {
      SeriesView v;
      v.values = values[i];
      // x values are matched by position. value_scale_fn fills none, so its views keep their
      // default.
      if (i < xs.size()) v.x_values = xs[i];
      views.push_back(std::move(v));
    }
    PointBudget budget;
    // Lookups go on reading the series they were made from, so they come after the last push_back,
    // which could move the views. The budget is new for each call, so earlier calls cannot use it
    // up.
    group.lookups = point_lookups(views, budget);
  }
};

PyObject* value_scale_fn(PyObject*, PyObject* args) {
  PyObject *series, *axis_arg, *fallback_arg;
  if (!PyArg_ParseTuple(args, "OOO", &series, &axis_arg, &fallback_arg)) return nullptr;
  SeriesData d;
  if (!each_item(series, [&](PyObject* item) { return doubles(item, d.values.emplace_back()); })) return nullptr;
  d.finish();
  AxisView axis;
  // The group keeps only the address, so `axis` is declared in this scope and outlives the scale
  // calculation.
  if (axis_from(axis_arg, axis)) d.group.value_axis = &axis;
  if (fallback_arg != Py_None) d.group.fallback_limits = ValueLimits{optional_number(fallback_arg, "min"),
                                                                     optional_number(fallback_arg, "max")};
  // One check covers the axis and the fallback limits, whose conversions report failure only
  // through the error state.
  if (PyErr_Occurred()) return nullptr;
  return scale_object(value_scale(d.group), d.group.value_axis);
}

PyObject* x_value_scale_fn(PyObject*, PyObject* args) {
  PyObject *series, *axis_arg;
  double length = 0;
  if (!PyArg_ParseTuple(args, "OOd", &series, &axis_arg, &length)) return nullptr;
  SeriesData d;
  const bool ok = each_item(series, [&](PyObject* pair) {
    PyObject *xs = nullptr, *ys = nullptr;
    // Each pair has to be a real tuple; a list of two is refused with an error.
    if (!PyArg_ParseTuple(pair, "OO", &xs, &ys)) return false;
    return doubles(xs, d.xs.emplace_back()) && doubles(ys, d.values.emplace_back());
  });
  if (!ok) return nullptr;
  d.finish();
  AxisView axis;
  if (axis_from(axis_arg, axis)) d.group.x_axis = &axis;
  if (PyErr_Occurred()) return nullptr;
  return scale_object(x_value_scale(d.group, length), d.group.x_axis);
}

// The keyword function takes three parameters where PyCFunction has two. Going through void (*)()
// avoids the compiler's cast warning, and METH_KEYWORDS makes Python call it with all three.
PyMethodDef kMethods[] = {
    {"layout_workbook", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&layout_workbook_fn)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"value_scale", &value_scale_fn, METH_VARARGS, nullptr},
    {"x_value_scale", &x_value_scale_fn, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_qx_layout_testing", nullptr, 0, kMethods,
                       nullptr, nullptr, nullptr, nullptr};

}  // namespace

// Returning the definition instead of a module leaves Python to create the module from it. The
// part of this function's name after PyInit_ must match the module name.
PyMODINIT_FUNC PyInit__qx_layout_testing(void) { return PyModuleDef_Init(&kModule); }

// _qx_chart_testing: the chart reader seen from Python, for the comparisons with openpyxl.
//   read_charts(xlsx bytes) -> JSON text: every sheet's chart frames, the parts left without
//     frames, and the chart model of every framed chart part (null when it gives none)
//   load_chart(chart part bytes) -> JSON text of the model under the default theme, or None
#include <Python.h>

#include <map>
#include <string>

#include "chart/load.h"
#include "chart/model_json.h"
#include "authority/sheet_state.h"
#include "model/styles.h"
#include "opc/entries.h"
#include "read/stream.h"
#include "read/workbook.h"

namespace {

using namespace qx;

PyObject* text_object(const std::string& s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

bool bytes_of(PyObject* arg, std::string& out) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(arg, &data, &size) < 0) return false;
  out.assign(data, static_cast<size_t>(size));
  return true;
}

// The workbook's charts as JSON, or the reader's failure.
std::string read_charts(const std::string& data, std::string& failure) {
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
  w.key("sheets");
  w.begin_array();
  std::map<std::string, std::string> models;
  for (const Sheet& s : parsed->model.sheets) {
    w.begin_object();
    w.key("name");
    w.string(s.name);
    w.key("frames");
    w.raw(authority::chart_state_text(s.chart_frames));
    w.end_object();
    for (const ChartFrame& f : s.chart_frames) {
      if (models.count(f.part)) continue;
      auto bytes = read::find_part(*entries, f.part);
      auto model = bytes ? chart::load_chart(*bytes, parsed->model.styles.theme) : std::nullopt;
      models[f.part] = model ? testing::model_json(*model) : "null";
    }
  }
  w.end_array();
  w.key("unreadable");
  w.begin_array();
  for (const std::string& p : parsed->unread_chart_parts) w.string(p);
  w.end_array();
  w.key("models");
  w.begin_object();
  for (const auto& [part, json] : models) {
    w.key(part);
    w.raw(json);
  }
  w.end_object();
  w.end_object();
  return w.take();
}

PyObject* read_charts_fn(PyObject*, PyObject* arg) {
  std::string data, failure;
  if (!bytes_of(arg, data)) return nullptr;
  PyThreadState* saved = PyEval_SaveThread();
  std::string out = read_charts(data, failure);
  PyEval_RestoreThread(saved);
  if (!failure.empty()) {
    PyErr_SetString(PyExc_ValueError, failure.c_str());
    return nullptr;
  }
  return text_object(out);
}

PyObject* load_chart_fn(PyObject*, PyObject* arg) {
  std::string data;
  if (!bytes_of(arg, data)) return nullptr;
  auto model = chart::load_chart(data, styles::default_theme());
  if (!model) Py_RETURN_NONE;
  return text_object(testing::model_json(*model));
}

PyMethodDef kMethods[] = {
    {"read_charts", &read_charts_fn, METH_O, nullptr},
    {"load_chart", &load_chart_fn, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_qx_chart_testing", nullptr, 0, kMethods,
                       nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__qx_chart_testing(void) { return PyModuleDef_Init(&kModule); }

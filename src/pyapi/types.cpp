/*
 * Gathers the parts of a Python class and turns them into a heap type. The chained calls fill one
 * Tables record; build() works on a copy of it, closes the lists, adds the slots that point to
 * them and calls PyType_FromSpec. refuse_new stands apart: ClassBuilder::of installs it as the
 * constructor slot, so calling such a class from Python raises TypeError.
 */
#include "pyapi/types.h"

#include <cstring>

#include "pyapi/args.h"

namespace qx::pyapi {

// Held through a shared_ptr, so copies of a builder fill the same tables.
struct ClassBuilder::Tables {
  std::string name;
  int basicsize = 0;
  unsigned flags = 0;
  const char* doc = nullptr;
  std::vector<PyType_Slot> slots;
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> getset;
};

ClassBuilder::ClassBuilder(std::string name, int basicsize, unsigned flags) : t_(std::make_shared<Tables>()) {
  t_->name = std::move(name);
  t_->basicsize = basicsize;
  t_->flags = flags;
}

ClassBuilder& ClassBuilder::doc(const char* text) {
  t_->doc = text;
  return *this;
}

ClassBuilder& ClassBuilder::slot(int id, void* fn) {
  // An id already present has its function replaced, so a caller can override the dealloc or
  // refuse_new that of() set, and the list never gets the same id twice from here.
  for (auto& s : t_->slots)
    if (s.slot == id) {
      s.pfunc = fn;
      return *this;
    }
  t_->slots.push_back({id, fn});
  return *this;
}

ClassBuilder& ClassBuilder::method(const char* name, PyCFunctionWithKeywords fn, const char* doc, bool is_static) {
  int flags = METH_VARARGS | METH_KEYWORDS | (is_static ? METH_STATIC : 0);
  // The cast erases the signature, and CPython chooses how to call fn by the flags alone, so they
  // must match its real parameters.
  t_->methods.push_back({name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), flags, doc});
  return *this;
}

ClassBuilder& ClassBuilder::method(const char* name, FastMethod fn, const char* doc, bool is_static) {
  int flags = METH_FASTCALL | METH_KEYWORDS | (is_static ? METH_STATIC : 0);
  t_->methods.push_back({name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), flags, doc});
  return *this;
}

ClassBuilder& ClassBuilder::method_noargs(const char* name, PyCFunction fn, const char* doc) {
  t_->methods.push_back({name, fn, METH_NOARGS, doc});
  return *this;
}

ClassBuilder& ClassBuilder::property(const char* name, ::getter fn) {
  t_->getset.push_back({name, fn, nullptr, nullptr, nullptr});
  return *this;
}

PyResult<Ref> ClassBuilder::build() {
  // The spec takes a C string, which a NUL inside the name would cut short.
  if (std::memchr(t_->name.data(), 0, t_->name.size())) return Err{Error::internal("string contains nul bytes")};
  // The type keeps pointers into these tables for its whole life.
  auto* keep = new Tables(*t_);
  // The all-null entry ends the list for CPython. It is pushed before data() is taken, because
  // push_back may move the array.
  if (!keep->methods.empty()) {
    keep->methods.push_back({nullptr, nullptr, 0, nullptr});
    keep->slots.push_back({Py_tp_methods, keep->methods.data()});
  }
  if (!keep->getset.empty()) {
    keep->getset.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    keep->slots.push_back({Py_tp_getset, keep->getset.data()});
  }
  if (keep->doc) keep->slots.push_back({Py_tp_doc, const_cast<char*>(keep->doc)});
  keep->slots.push_back({0, nullptr});
  PyType_Spec spec{keep->name.c_str(), keep->basicsize, 0, keep->flags, keep->slots.data()};
  PyObject* type = PyType_FromSpec(&spec);
  if (!type) {
    // No type was made, so nothing points into the copy; on success it is left allocated for the
    // type.
    delete keep;
    return Err{Error::fetch()};
  }
  return Ref::steal(type);
}

namespace {

std::string attr_text(PyObject* obj, const char* name) {
  Ref v = Ref::steal(PyObject_GetAttrString(obj, name));
  if (!v || !PyUnicode_Check(v.get())) {
    // A failed lookup must not stay pending while the caller goes on to build its own TypeError.
    PyErr_Clear();
    return "<unknown>";
  }
  auto s = to_utf8(v.get());
  if (!s) return "<unknown>";
  return std::move(s).value();
}

}  // namespace

PyObject* refuse_new(PyTypeObject* tp, PyObject*, PyObject*) {
  return guard_object([&]() -> PyResult<Ref> {
    PyObject* t = reinterpret_cast<PyObject*>(tp);
    return Err{Error::type_error("cannot create '" + attr_text(t, "__module__") + "." + attr_text(t, "__qualname__") +
                                 "' instances")};
  });
}

}  // namespace qx::pyapi

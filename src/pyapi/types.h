// Heap types from specifications: the object layout, entry functions generated from method
// bodies, and a builder that assembles the slot list of a class.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "pyapi/guard.h"

namespace qx::pyapi {

template <class T>
struct Object {
  PyObject ob_base;
  T value;
};

template <class T>
T& value_of(PyObject* o) {
  return reinterpret_cast<Object<T>*>(o)->value;
}

// Entry functions: each runs its body under the guard.
// Method bodies: PyResult<Ref>(PyObject* self, PyObject* args, PyObject* kwargs).
template <auto Body>
PyObject* entry_varargs(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard_object([&] { return Body(self, args, kwargs); });
}
// A vectorcall method (METH_FASTCALL | METH_KEYWORDS): no tuple or dict is made for the call.
using FastMethod = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Bodies: PyResult<Ref>(PyObject* self, PyObject* const* args, size_t nargs, PyObject* kwnames).
template <auto Body>
PyObject* entry_fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard_object([&] { return Body(self, args, static_cast<size_t>(nargs), kwnames); });
}
// Bodies without arguments, getters, repr and str: PyResult<Ref>(PyObject* self).
template <auto Body>
PyObject* entry_noargs(PyObject* self, PyObject*) {
  return guard_object([&] { return Body(self); });
}
template <auto Body>
PyObject* entry_getter(PyObject* self, void*) {
  return guard_object([&] { return Body(self); });
}
template <auto Body>
PyObject* entry_unary(PyObject* self) {
  return guard_object([&] { return Body(self); });
}
// PyResult<Py_ssize_t>(PyObject* self)
template <auto Body>
Py_ssize_t entry_len(PyObject* self) {
  return guard_value<Py_ssize_t>(-1, [&] { return Body(self); });
}
// PyResult<Py_hash_t>(PyObject* self)
template <auto Body>
Py_hash_t entry_hash(PyObject* self) {
  return guard_value<Py_hash_t>(-1, [&] { return Body(self); });
}
// PyResult<int>(PyObject* self): 1 or 0.
template <auto Body>
int entry_bool(PyObject* self) {
  return guard_value<int>(-1, [&] { return Body(self); });
}
// PyResult<Ref>(PyObject* self, PyObject* other, int op)
template <auto Body>
PyObject* entry_richcompare(PyObject* self, PyObject* other, int op) {
  return guard_object([&] { return Body(self, other, op); });
}

// Drops the value and frees the object with its type's free function.
template <class T>
void dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  value_of<T>(self).~T();
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
  free_fn(self);
  Py_DECREF(reinterpret_cast<PyObject*>(tp));
}

// Refuses construction from Python: "cannot create '{module}.{qualname}' instances".
PyObject* refuse_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs);

// Allocates an object of `tp` and moves `value` into it.
template <class T>
PyResult<Ref> create(PyTypeObject* tp, T&& value) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  PyObject* o = alloc(tp, 0);
  if (!o) return Err{Error::fetch()};
  new (&value_of<T>(o)) T(std::move(value));
  return Ref::steal(o);
}

// Builds the PyType_Spec of one class. The tables it fills live as long as the type, which
// lives to the end of the process.
class ClassBuilder {
 public:
  // `name` is "module.Class"; `basicsize` the size of Object<T>.
  ClassBuilder(std::string name, int basicsize, unsigned flags = Py_TPFLAGS_DEFAULT);

  template <class T>
  static ClassBuilder of(std::string name) {
    ClassBuilder b(std::move(name), static_cast<int>(sizeof(Object<T>)));
    b.slot(Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<T>));
    b.slot(Py_tp_new, reinterpret_cast<void*>(&refuse_new));
    return b;
  }

  // Documentation of the class; none when never called.
  ClassBuilder& doc(const char* text);
  ClassBuilder& slot(int id, void* fn);
  // `doc` is "name(signature)\n--\n\nbody" or null.
  ClassBuilder& method(const char* name, PyCFunctionWithKeywords fn, const char* doc, bool is_static = false);
  ClassBuilder& method(const char* name, FastMethod fn, const char* doc, bool is_static = false);
  ClassBuilder& method_noargs(const char* name, PyCFunction fn, const char* doc);
  ClassBuilder& property(const char* name, ::getter fn);

  // PyType_FromSpec; the name must hold no NUL byte.
  PyResult<Ref> build();

 private:
  struct Tables;
  std::shared_ptr<Tables> t_;
};

}  // namespace qx::pyapi

/*
 * Builds the extension module in two steps: module_definition hands Python a definition, and
 * Python later runs exec_slot on the new module object. That fills the module in order with the
 * version, the classes, the exceptions, a size constant and the module functions, and stops at the
 * first failure with the Python error set.
 */
#include "module/init.h"

#include "module/classes.h"
#include "module/exceptions.h"
#include "pyapi/args.h"
#include "pyapi/guard.h"
#include "pyapi/module.h"

namespace qx::module {

using pyapi::Error;
using pyapi::PyResult;
using pyapi::Ref;

namespace {

// RuntimeError "An error occurred while initializing class {}" caused by the creation's error.
Error class_init_error(const char* name, Error cause) {
  Ref cause_exc = std::move(cause).to_exception();
  std::string msg = std::string("An error occurred while initializing class ") + name;
  Ref text = Ref::steal(PyUnicode_FromStringAndSize(msg.data(), static_cast<Py_ssize_t>(msg.size())));
  if (!text) return Error::fetch();
  Ref exc = Ref::steal(PyObject_CallFunctionObjArgs(PyExc_RuntimeError, text.get(), nullptr));
  if (!exc) return Error::fetch();
  // PyException_SetCause takes over the reference, hence release().
  PyException_SetCause(exc.get(), cause_exc.release());
  return Error::from_exception(std::move(exc));
}

PyResult<int> exec_body(PyObject* m) {
  // Set first, so that the base is known before the exception loop asks for the internal fault
  // class.
  pyapi::set_internal_fault_base(xlsx_error);
  if (!PyModule_Check(m)) return Err{pyapi::not_instance(m, "module")};
  Ref version = QX_TRY(pyapi::str_object(kVersion));
  QX_CHECK(pyapi::add(m, "__version__", std::move(version)));
  for (const auto& c : kClasses) {
    auto tp = c.get();
    if (!tp) return Err{class_init_error(c.name, std::move(tp).error())};
    QX_CHECK(pyapi::add(m, c.name, Ref::borrow(*tp)));
  }
  for (const auto& e : kExceptions) {
    PyObject* cls = e.get();
    if (!cls) return Err{Error::fetch()};
    QX_CHECK(pyapi::add(m, e.name, Ref::borrow(cls)));
  }
  Ref max = Ref::steal(PyLong_FromUnsignedLong(kMaxCollaborationBytes));
  if (!max) return Err{Error::fetch()};
  QX_CHECK(pyapi::add(m, "MAX_COLLABORATION_BYTES", std::move(max)));
  Ref module_name = Ref::steal(PyModule_GetNameObject(m));
  if (!module_name) return Err{Error::fetch()};
  for (PyMethodDef& def : module_functions()) {
    // The function keeps the pointer to `def`, so module_functions() must return entries that
    // outlive the module.
    Ref fn = Ref::steal(PyCFunction_NewEx(&def, m, module_name.get()));
    if (!fn) return Err{Error::fetch()};
    Ref name = Ref::steal(PyObject_GetAttrString(fn.get(), "__name__"));
    if (!name) return Err{Error::fetch()};
    std::string text = QX_TRY(pyapi::to_utf8(name.get()));
    QX_CHECK(pyapi::add(m, text.c_str(), std::move(fn)));
  }
  return 0;
}

// An exec slot reports failure as -1 with the error set and success as 0.
int exec_slot(PyObject* m) {
  return pyapi::guard_value<int>(-1, [&] { return exec_body(m); });
}

}  // namespace

PyObject* module_definition() {
  // Static, because Python keeps using both after this call returns.
  static PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec_slot)}, {0, nullptr}};
  static PyModuleDef def = {PyModuleDef_HEAD_INIT, kModuleName, "", 0, nullptr, slots, nullptr, nullptr, nullptr};
  return PyModuleDef_Init(&def);
}

}  // namespace qx::module

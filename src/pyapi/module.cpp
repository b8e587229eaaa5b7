/*
 * Publishes a value as a module attribute and lists its name in `__all__`, stopping at the first
 * failure.
 */
#include "pyapi/module.h"

namespace qx::pyapi {

PyResult<void> add(PyObject* module, const char* name, Ref value) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing `__all__` is replaced by a new list; another lookup error is passed on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return Err{Error::fetch()};
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all) return Err{Error::fetch()};
    // The module now shares this list, so the append below is visible through it.
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return Err{Error::fetch()};
  } else if (!PyList_Check(all.get())) {
    return Err{not_instance(all.get(), "list")};
  }
  Ref text = Ref::steal(PyUnicode_FromString(name));
  if (!text) return Err{Error::fetch()};
  if (PyList_Append(all.get(), text.get()) < 0) {
    PyErr_Clear();
    return Err{Error::internal("could not append __name__ to __all__")};
  }
  if (PyObject_SetAttrString(module, name, value.get()) < 0) return Err{Error::fetch()};
  return {};
}

}  // namespace qx::pyapi

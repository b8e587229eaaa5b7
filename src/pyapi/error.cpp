/*
 * Turns failures into Python exceptions, and Python exceptions into values that C++ code can
 * return. Errors enter through fetch() or the factories, and to_exception() builds the object when
 * one is needed; restore() and add_note() both go through it. Building can itself fail, so each
 * path ends in some exception object or class and not in null. Apart from the factories that only
 * store a class function and a message, the code calls the interpreter and needs its lock.
 */
#include "pyapi/error.h"

#include <atomic>
#include <cstring>

#include "base/text.h"
#include "pyapi/guard.h"

namespace qx::pyapi {

Error Error::fetch() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  // Clears the interpreter's error and hands over three owned references, which must each be
  // released or stolen below.
  PyErr_Fetch(&type, &value, &tb);
  if (!type) return internal("error return without exception set");
  // The value may still be a bare message or null here; normalizing makes it an exception
  // instance.
  PyErr_NormalizeException(&type, &value, &tb);
  Py_XDECREF(type);
  // Only the value is kept, so the traceback has to be attached to it or it would be lost.
  if (tb && value) PyException_SetTraceback(value, tb);
  Py_XDECREF(tb);
  if (!value) return internal("error return without exception set");
  return from_exception(Ref::steal(value));
}

Error Error::from_exception(Ref exc) {
  Error e;
  e.kind_ = Kind::Raised;
  e.exc_ = std::move(exc);
  return e;
}

Error Error::deferred(ExcClass cls, std::string message) {
  Error e;
  e.kind_ = Kind::Deferred;
  e.cls_ = cls;
  e.message_ = std::move(message);
  return e;
}

Error Error::internal(std::string message) {
  Error e;
  e.kind_ = Kind::Internal;
  e.message_ = std::move(message);
  return e;
}

// The class is read through a function when the exception is built, so making the error calls
// nothing in Python.
Error Error::type_error(std::string m) { return deferred([] { return PyExc_TypeError; }, std::move(m)); }
Error Error::value_error(std::string m) { return deferred([] { return PyExc_ValueError; }, std::move(m)); }
Error Error::runtime_error(std::string m) { return deferred([] { return PyExc_RuntimeError; }, std::move(m)); }
Error Error::overflow_error(std::string m) { return deferred([] { return PyExc_OverflowError; }, std::move(m)); }
Error Error::key_error(std::string m) { return deferred([] { return PyExc_KeyError; }, std::move(m)); }
Error Error::index_error(std::string m) { return deferred([] { return PyExc_IndexError; }, std::move(m)); }

PyObject* new_text(std::string_view utf8) {
  PyObject* o = PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size()));
  // Only a decoding failure is worth a second try with repaired text; another error, such as
  // MemoryError, stays set and null is returned.
  if (o || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return o;
  PyErr_Clear();
  const std::string repaired = text::lossy_utf8(utf8);
  return PyUnicode_FromStringAndSize(repaired.data(), static_cast<Py_ssize_t>(repaired.size()));
}

namespace {

// cls(message), or null with the error set.
PyObject* call_with_message(PyObject* cls, const std::string& message) {
  PyObject* text = new_text(message);
  if (!text) return nullptr;
  PyObject* exc = PyObject_CallFunctionObjArgs(cls, text, nullptr);
  Py_DECREF(text);
  return exc;
}

constinit LazyObject g_internal_fault;
constinit std::atomic<ExcClass> g_internal_fault_base{nullptr};

}  // namespace

LazyObject& internal_fault_cell() { return g_internal_fault; }

void set_internal_fault_base(ExcClass base) { g_internal_fault_base.store(base, std::memory_order_release); }

PyObject* internal_fault_class() {
  // A failure leaves the cell empty, so a later call tries again; after a success the same class
  // is returned each time.
  auto r = g_internal_fault.get([]() -> PyResult<Ref> {
    const ExcClass base_of = g_internal_fault_base.load(std::memory_order_acquire);
    PyObject* base = base_of ? base_of() : PyExc_Exception;
    if (!base) return Err{Error::fetch()};
    PyObject* cls = PyErr_NewExceptionWithDoc("_quorvane_xlsx.InternalFault",
                                              "An internal fault of the extension.", base, nullptr);
    if (!cls) return Err{Error::fetch()};
    return Ref::steal(cls);
  });
  if (!r) {
    std::move(r).error().restore();
    return nullptr;
  }
  return *r;
}

Ref Error::to_exception() && {
  switch (kind_) {
    case Kind::Raised:
      return std::move(exc_);
    case Kind::Deferred: {
      // A null class or a failed call leaves a Python error set, which the code after the switch
      // picks up.
      PyObject* cls = cls_ ? cls_() : nullptr;
      PyObject* exc = cls ? call_with_message(cls, message_) : nullptr;
      if (exc) return Ref::steal(exc);
      break;
    }
    case Kind::Internal:
    // A default-constructed Error also lands here and, having no message, is raised as "internal
    // fault".
    case Kind::None: {
      PyObject* cls = internal_fault_class();
      PyObject* exc = cls ? call_with_message(cls, message_.empty() ? "internal fault" : message_) : nullptr;
      if (exc) return Ref::steal(exc);
      break;
    }
  }
  // Building the exception failed: the failure is the error now.
  Error e = fetch();
  // With no error set, fetch() gives an internal fault. Building that could fail in the same way,
  // so the SystemError class is returned instead of recursing.
  if (e.kind_ == Kind::Raised) return std::move(e.exc_);
  return Ref::borrow(PyExc_SystemError);
}

void Error::restore() && {
  Ref exc = std::move(*this).to_exception();
  // The fallback above is a class, not an instance. Its Py_TYPE would be a metaclass, which cannot
  // be raised, so SystemError is named directly.
  PyObject* type = PyExceptionInstance_Check(exc.get()) ? reinterpret_cast<PyObject*>(Py_TYPE(exc.get()))
                                                        : PyExc_SystemError;
  PyErr_SetObject(type, exc.get());
}

void Error::add_note(std::string_view note) {
  // A note needs a real object, so a deferred error is built now and this Error becomes a raised
  // one.
  Ref exc = std::move(*this).to_exception();
  PyObject* text = new_text(note);
  PyObject* r = text ? PyObject_CallMethod(exc.get(), "add_note", "O", text) : nullptr;
  Py_XDECREF(text);
  if (r)
    Py_DECREF(r);
  else
    PyErr_Clear();
  *this = from_exception(std::move(exc));
}

std::string type_name(PyObject* obj) {
  PyObject* n = PyType_GetQualName(Py_TYPE(obj));
  if (!n) {
    PyErr_Clear();
    return "<unknown>";
  }
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(n, &len);
  // The characters belong to `n`, so they are copied before it is released.
  std::string out = s ? std::string(s, static_cast<size_t>(len)) : "<unknown>";
  if (!s) PyErr_Clear();
  Py_DECREF(n);
  return out;
}

Error not_instance(PyObject* obj, std::string_view expected) {
  std::string m;
  if (obj == Py_None) {
    m = "'None' is not an instance of '";
  } else {
    m = "'";
    m.append(type_name(obj)).append("' object is not an instance of '");
  }
  m.append(expected).append("'");
  return Error::type_error(std::move(m));
}

Error os_error(int errnum, const std::string& path) {
  return os_error(errnum, errnum ? std::strerror(errnum) : "unknown error", path);
}

Error os_error(int errnum, const char* text, const std::string& path) {
  // `errnum` 0 becomes None, so the exception carries no error number.
  Ref number = errnum ? Ref::steal(PyLong_FromLong(errnum)) : Ref::borrow(Py_None);
  Ref description = Ref::steal(PyUnicode_DecodeLocale(text, "surrogateescape"));
  Ref name = Ref::steal(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
  if (!number || !description || !name) return Error::fetch();
  // Calling OSError with a number lets Python choose the subclass: ENOENT gives FileNotFoundError.
  PyObject* exc = PyObject_CallFunctionObjArgs(PyExc_OSError, number.get(), description.get(), name.get(), nullptr);
  if (!exc) return Error::fetch();
  return Error::from_exception(Ref::steal(exc));
}

}  // namespace qx::pyapi

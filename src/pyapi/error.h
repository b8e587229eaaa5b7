// Error: a Python exception as a value. Either one the interpreter already raised (fetched), or a
// deferred one (an exception class and a message, built only when raised), or an internal fault.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "pyapi/ref.h"

namespace qx::pyapi {

// Returns an exception class (borrowed), or null with the Python error set.
using ExcClass = PyObject* (*)();

class Error {
 public:
  Error() = default;

  // Takes the interpreter's current error; an unset error becomes an internal fault.
  static Error fetch();
  // The exception `cls(message)`, made when raised.
  static Error deferred(ExcClass cls, std::string message);
  // An internal fault: raised as the layer's InternalFault exception.
  static Error internal(std::string message);
  // Takes an exception object.
  static Error from_exception(Ref exc);

  static Error type_error(std::string m);
  static Error value_error(std::string m);
  static Error runtime_error(std::string m);
  static Error overflow_error(std::string m);
  static Error key_error(std::string m);
  static Error index_error(std::string m);

  // Sets the error as the interpreter's current error.
  void restore() &&;
  // Builds the exception object; on failure, the error raised while building it.
  Ref to_exception() &&;
  // Adds a note through `add_note`; a failure to add it is ignored.
  void add_note(std::string_view note);

 private:
  enum class Kind : uint8_t { None, Raised, Deferred, Internal };
  Kind kind_ = Kind::None;
  Ref exc_;
  ExcClass cls_ = nullptr;
  std::string message_;
};

template <class T>
using PyResult = Result<T, Error>;

// A new str of UTF-8 text, each invalid sequence replaced by U+FFFD; null with the error set.
// Messages can quote input bytes, so no text that reaches Python may be assumed valid.
PyObject* new_text(std::string_view utf8);

// The class of internal faults: "_quorvane_xlsx.InternalFault", derived from the class `base`
// returns when set before the class is first made, else from Exception.
PyObject* internal_fault_class();
void set_internal_fault_base(ExcClass base);
class LazyObject;
LazyObject& internal_fault_cell();

// "'int' object is not an instance of 'str'", or "'None' is not an instance of 'str'".
Error not_instance(PyObject* obj, std::string_view expected);

// OSError(errnum or None when 0, the system's description, path), which Python turns into the
// subclass of the error number. `path` is in the file-system encoding.
Error os_error(int errnum, const std::string& path);
// The same with a description of our own, for a fault the system reports no error for.
Error os_error(int errnum, const char* text, const std::string& path);

}  // namespace qx::pyapi

// Methods of objects that carry a borrow word: arguments are matched first, then the object is
// borrowed for the body, and released whatever the body returns.
#pragma once

#include "pyapi/args.h"
#include "pyapi/borrow.h"
#include "pyapi/types.h"

namespace qx::pyapi {

enum class Borrow : uint8_t { None, Shared, Exclusive };

// T has a `BorrowFlag borrow`. Body: PyResult<Ref>(T& value, const Arguments<N>& args); with
// Borrow::None, PyResult<Ref>(PyObject* self, const Arguments<N>& args), self null for static
// methods.
template <class T, Borrow B, const Signature& Sig, auto Body>
PyResult<Ref> borrowing_method(PyObject* self, PyObject* const* args, size_t nargs, PyObject* kwnames) {
  constexpr size_t n = Sig.size();
  auto a = QX_TRY(match<n>(Sig, args, nargs, kwnames));
  if constexpr (B == Borrow::None) {
    return Body(self, a);
  } else if constexpr (B == Borrow::Shared) {
    T& v = value_of<T>(self);
    auto held = QX_TRY(v.borrow.shared());
    return Body(v, a);
  } else {
    T& v = value_of<T>(self);
    auto held = QX_TRY(v.borrow.exclusive());
    return Body(v, a);
  }
}

// The C entry of such a method, for ClassBuilder::method.
template <class T, Borrow B, const Signature& Sig, auto Body>
constexpr FastMethod method_entry = &entry_fastcall<borrowing_method<T, B, Sig, Body>>;

}  // namespace qx::pyapi

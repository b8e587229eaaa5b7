// Argument matching by a per-function description, and extraction of typed values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/shared_bytes.h"
#include "pyapi/error.h"

namespace qx::pyapi {

struct KeywordOnly {
  std::string_view name;
  bool required = false;
};

// Positional parameters are positional-or-keyword; the first `required` of them must be given.
struct Signature {
  std::string_view function;
  std::string_view owner;  // class name, empty for module functions
  std::span<const std::string_view> positional;
  size_t required = 0;
  std::span<const KeywordOnly> keyword_only;

  constexpr size_t size() const { return positional.size() + keyword_only.size(); }
  // "Workbook.value()" or "func()".
  std::string full_name() const;
};

// Matches the call's tuple and keyword dictionary against `sig`, filling `out` (one slot per
// parameter, positional first) with borrowed references; an omitted parameter stays null.
PyResult<void> match_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> out);
// The same for a vectorcall: `nargs` positional values, then one for each name in `kwnames` (a
// tuple, or null for none).
PyResult<void> match_arguments(const Signature& sig, PyObject* const* args, size_t nargs, PyObject* kwnames,
                               std::span<PyObject*> out);

template <size_t N>
struct Arguments {
  std::array<PyObject*, N> slots{};
  PyObject* operator[](size_t i) const { return slots[i]; }
};

template <size_t N>
PyResult<Arguments<N>> match(const Signature& sig, PyObject* args, PyObject* kwargs) {
  Arguments<N> a;
  QX_CHECK(match_arguments(sig, args, kwargs, a.slots));
  return a;
}

template <size_t N>
PyResult<Arguments<N>> match(const Signature& sig, PyObject* const* args, size_t nargs, PyObject* kwnames) {
  Arguments<N> a;
  QX_CHECK(match_arguments(sig, args, nargs, kwnames, a.slots));
  return a;
}

// Extraction of one parameter; a failure carries the note "while processing '{name}'".
PyResult<std::string> arg_str(PyObject* o, std::string_view name);
PyResult<std::optional<std::string>> arg_opt_str(PyObject* o, std::string_view name);
// bytes or a subclass, held rather than copied: bytes never change, and the object lives until
// the last holder lets go, which takes the interpreter lock, from any thread.
PyResult<SharedBytes> arg_bytes(PyObject* o, std::string_view name);
// The same seen in place, for a body done with it before its call returns: the caller's
// reference keeps the object alive meanwhile, with or without the interpreter lock.
PyResult<std::span<const uint8_t>> arg_bytes_view(PyObject* o, std::string_view name);
// os.fspath(o) must give a str; the result is in the file-system encoding.
PyResult<std::string> arg_path(PyObject* o, std::string_view name);
PyResult<double> arg_float(PyObject* o, std::string_view name);
PyResult<std::optional<double>> arg_opt_float(PyObject* o, std::string_view name);
// True or False (or a NumPy boolean); an int is refused.
PyResult<bool> arg_bool(PyObject* o, std::string_view name);
PyResult<std::optional<bool>> arg_opt_bool(PyObject* o, std::string_view name);
// Through __index__; negative or too large raises OverflowError.
PyResult<uint64_t> arg_u64(PyObject* o, std::string_view name);
PyResult<std::optional<uint64_t>> arg_opt_u64(PyObject* o, std::string_view name);
PyResult<std::optional<uint32_t>> arg_opt_u32(PyObject* o, std::string_view name);

// A sequence (never a str) of (str, str) tuples.
PyResult<std::vector<std::pair<std::string, std::string>>> arg_str_pairs(PyObject* o, std::string_view name);
struct ObjectStrStr {
  Ref first;
  std::string second, third;
};
// A sequence (never a str) of (any, str, str) tuples.
PyResult<std::vector<ObjectStrStr>> arg_object_str_str(PyObject* o, std::string_view name);

// Plain conversions, no note. A str holding a lone surrogate fails with the interpreter's
// UnicodeEncodeError, which names its position.
PyResult<std::string> to_utf8(PyObject* str);
PyResult<Ref> str_object(std::string_view utf8);
// The type's qualified name, "<unknown>" when it cannot be read.
std::string type_name(PyObject* obj);

}  // namespace qx::pyapi

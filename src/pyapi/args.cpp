/*
 * Turns the arguments of a Python call into C++ values. A match_arguments form first sorts the
 * call's objects into slots, positional parameters before keyword-only ones, and leaves null where
 * an optional argument was not given. The arg_ functions then convert one slot each through small
 * converters that know nothing of the argument's name; `noted` adds that name to a failure. Python
 * errors raised on the way are fetched into the returned Error or cleared, and the calls need the
 * GIL held.
 */
#include "pyapi/args.h"

#include <cstring>

#include "base/text.h"

namespace qx::pyapi {

std::string Signature::full_name() const {
  std::string out;
  if (!owner.empty()) {
    out += owner;
    out += '.';
  }
  out += function;
  out += "()";
  return out;
}

namespace {

// Follows Python's own wording: 'a' alone, 'a' and 'b' for two, and 'a', 'b', and 'c' for three,
// with the comma before "and" only from three names on.
std::string quoted_list(const std::vector<std::string_view>& names) {
  std::string out;
  const size_t n = names.size();
  for (size_t i = 0; i < n; ++i) {
    if (i) {
      if (n > 2) out += ',';
      out += i == n - 1 ? " and " : " ";
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

Error missing(const Signature& sig, const char* kind, const std::vector<std::string_view>& names) {
  return Error::type_error(sig.full_name() + " missing " + std::to_string(names.size()) + " required " + kind +
                           (names.size() == 1 ? " argument: " : " arguments: ") + quoted_list(names));
}

// With one required parameter out of three and four given, this reads "takes from 1 to 3
// positional arguments but 4 were given". The range is left out when all positional parameters are
// required.
Error too_many_positional(const Signature& sig, size_t given) {
  const char* was = given == 1 ? "was" : "were";
  std::string m = sig.full_name() + " takes ";
  if (sig.required != sig.positional.size()) m += "from " + std::to_string(sig.required) + " to ";
  m += std::to_string(sig.positional.size()) + " positional arguments but " + std::to_string(given) + " " + was +
       " given";
  return Error::type_error(std::move(m));
}

// Puts one keyword argument in its slot.
PyResult<void> match_keyword(const Signature& sig, PyObject* key, PyObject* value, std::span<PyObject*> out) {
  const size_t np = sig.positional.size();
  Py_ssize_t len = 0;
  // A null `s` means a key that is not a str or one that has no UTF-8 form, such as a lone
  // surrogate. Neither can name a parameter, so both end in the unexpected-keyword error below.
  const char* s = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &len) : nullptr;
  if (s) {
    const std::string_view name(s, static_cast<size_t>(len));
    // out.size() stands for "not found", so `out` must have exactly one slot for each positional
    // and keyword-only parameter.
    size_t slot = out.size();
    for (size_t i = 0; i < sig.keyword_only.size(); ++i)
      if (sig.keyword_only[i].name == name) slot = np + i;
    if (slot == out.size())
      for (size_t i = 0; i < np; ++i)
        if (sig.positional[i] == name) slot = i;
    if (slot != out.size()) {
      // The slot was already filled, by a positional argument or an earlier keyword.
      if (out[slot])
        return Err{Error::type_error(sig.full_name() + " got multiple values for argument '" + std::string(name) +
                                     "'")};
      out[slot] = value;
      return {};
    }
  } else {
    PyErr_Clear();
  }
  // The key is turned to text only for the message. If that fails too, the Python error is cleared
  // and the name is shown from an empty string, so the caller still gets the TypeError.
  Ref text = Ref::steal(PyObject_Str(key));
  std::string shown;
  if (text) {
    auto t = to_utf8(text.get());
    if (t) shown = std::move(t).value();
  } else {
    PyErr_Clear();
  }
  return Err{Error::type_error(sig.full_name() + " got an unexpected keyword argument '" + text::shown(shown) + "'")};
}

PyResult<void> check_required(const Signature& sig, size_t given, std::span<PyObject*> out) {
  const size_t np = sig.positional.size();
  // Arguments given by position fill the slots from the left, so with enough of them no required
  // slot can be empty. With fewer, keywords may have filled the rest, so each slot is looked at.
  if (given < sig.required) {
    std::vector<std::string_view> names;
    for (size_t i = 0; i < sig.required; ++i)
      if (!out[i]) names.push_back(sig.positional[i]);
    if (!names.empty()) return Err{missing(sig, "positional", names)};
  }
  for (size_t i = 0; i < sig.keyword_only.size(); ++i)
    if (sig.keyword_only[i].required && !out[np + i]) {
      // Slots before `i` passed the test, so the list of missing names can start here; the error
      // then names them all at once.
      std::vector<std::string_view> names;
      for (size_t j = i; j < sig.keyword_only.size(); ++j)
        if (sig.keyword_only[j].required && !out[np + j]) names.push_back(sig.keyword_only[j].name);
      return Err{missing(sig, "keyword", names)};
    }
  return {};
}

}  // namespace

// The form for an argument tuple and an optional keyword dict; either may be null. The slots
// receive borrowed references, so they are valid only while the caller holds `args` and `kwargs`.
PyResult<void> match_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> out) {
  const size_t np = sig.positional.size();
  for (auto& o : out) o = nullptr;
  const size_t given = args ? static_cast<size_t>(PyTuple_Size(args)) : 0;
  for (size_t i = 0; i < given && i < np; ++i) out[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
  // Checked before the keywords, so a call with both faults reports the surplus positional
  // arguments.
  if (given > np) return Err{too_many_positional(sig, given)};
  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) QX_CHECK(match_keyword(sig, key, value, out));
  }
  return check_required(sig, given, out);
}

// The vectorcall form: `args` holds the positional values and then the keyword values, in the
// order of `kwnames`. With two positional arguments, keyword 0 is args[2]. `nargs` must be the
// plain count, without the vectorcall offset flag.
PyResult<void> match_arguments(const Signature& sig, PyObject* const* args, size_t nargs, PyObject* kwnames,
                               std::span<PyObject*> out) {
  const size_t np = sig.positional.size();
  for (auto& o : out) o = nullptr;
  if (nargs > np) return Err{too_many_positional(sig, nargs)};
  for (size_t i = 0; i < nargs; ++i) out[i] = args[i];
  if (kwnames) {
    const Py_ssize_t nk = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < nk; ++k)
      QX_CHECK(match_keyword(sig, PyTuple_GetItem(kwnames, k), args[nargs + static_cast<size_t>(k)], out));
  }
  return check_required(sig, nargs, out);
}

// The UTF-8 buffer belongs to the str object, so it is copied. The length is taken along, so
// embedded NULs survive.
PyResult<std::string> to_utf8(PyObject* str) {
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(str, &len);
  if (s) return std::string(s, static_cast<size_t>(len));
  return Err{Error::fetch()};
}

PyResult<Ref> str_object(std::string_view utf8) {
  PyObject* o = new_text(utf8);
  if (!o) return Err{Error::fetch()};
  return Ref::steal(o);
}

namespace {

// Success passes through untouched; a failure gains a note with the argument's name and keeps its
// type and message.
template <class T>
PyResult<T> noted(PyResult<T> r, std::string_view name) {
  if (!r) r.error().add_note("while processing '" + std::string(name) + "'");
  return r;
}

PyResult<std::string> str_of(PyObject* o) {
  if (!PyUnicode_Check(o)) return Err{not_instance(o, "str")};
  return to_utf8(o);
}

PyResult<uint64_t> u64_of(PyObject* o) {
  // Takes an int or an object with __index__, and refuses a float rather than cutting it off.
  Ref index = Ref::steal(PyNumber_Index(o));
  if (!index) return Err{Error::fetch()};
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // The largest unsigned value is also a valid result, so only a pending Python error tells a
  // failure from it. Negative numbers fail here as well.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return Err{Error::fetch()};
  return static_cast<uint64_t>(v);
}

// Recognised by the type's module and name, so numpy need not be imported. Either spelling of the
// type's name is accepted. A failed lookup is cleared and counts as no match.
bool is_numpy_bool(PyObject* o) {
  PyTypeObject* tp = Py_TYPE(o);
  Ref mod = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(tp), "__module__"));
  Ref name = Ref::steal(PyType_GetName(tp));
  if (!mod || !name) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_Check(mod.get()) && PyUnicode_CompareWithASCIIString(mod.get(), "numpy") == 0 &&
         (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
          PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
}

// Truthiness is not enough: 1 or an empty list is refused, and only the two bool singletons and
// numpy's bool pass.
PyResult<bool> bool_of(PyObject* o) {
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  if (is_numpy_bool(o)) {
    int t = PyObject_IsTrue(o);
    if (t < 0) return Err{Error::fetch()};
    return t == 1;
  }
  return Err{not_instance(o, "bool")};
}

PyResult<double> float_of(PyObject* o) {
  double v = PyFloat_AsDouble(o);
  // -1.0 can be a real value, so the pending error decides.
  if (v == -1.0 && PyErr_Occurred()) return Err{Error::fetch()};
  return v;
}

template <class F>
auto optional_of(PyObject* o, F&& f) -> PyResult<std::optional<typename decltype(f(o))::value_type>> {
  using T = typename decltype(f(o))::value_type;
  // Null is an omitted argument and None an explicit one; both give an empty optional, so callers
  // cannot tell them apart.
  if (!o || o == Py_None) return std::optional<T>();
  return std::optional<T>(QX_TRY(f(o)));
}

// Iterates a sequence of tuples of `arity` items, calling `each` with every tuple.
template <class Each>
PyResult<void> for_each_tuple(PyObject* o, size_t arity, Each&& each) {
  // A str is a sequence too and would pass the next check, so it is turned away first.
  if (PyUnicode_Check(o)) return Err{Error::type_error("a str is not taken as a sequence of edits")};
  if (!PySequence_Check(o)) return Err{not_instance(o, "Sequence")};
  Ref it = Ref::steal(PyObject_GetIter(o));
  if (!it) return Err{Error::fetch()};
  // The reference to the tuple is dropped at the end of each round, so `each` must copy or hold
  // what it wants to keep.
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    if (!PyTuple_Check(item.get())) return Err{not_instance(item.get(), "tuple")};
    const size_t n = static_cast<size_t>(PyTuple_Size(item.get()));
    if (n != arity)
      return Err{Error::value_error("expected tuple of length " + std::to_string(arity) +
                                    ", but got tuple of length " + std::to_string(n))};
    QX_CHECK(each(item.get()));
  }
  // PyIter_Next returns null both at the end and on an error; only the pending error tells them
  // apart.
  if (PyErr_Occurred()) return Err{Error::fetch()};
  return {};
}

// Used only to reserve room, so a failing length is cleared and becomes 0.
Py_ssize_t size_hint(PyObject* o) {
  Py_ssize_t n = PySequence_Size(o);
  if (n < 0) {
    PyErr_Clear();
    return 0;
  }
  return n;
}

}  // namespace

PyResult<std::string> arg_str(PyObject* o, std::string_view name) { return noted(str_of(o), name); }
PyResult<std::optional<std::string>> arg_opt_str(PyObject* o, std::string_view name) {
  return noted(optional_of(o, str_of), name);
}

// The span points into the bytes object and holds no reference: it is valid only while the caller
// keeps `o` alive. Only bytes is taken, whose contents do not change.
PyResult<std::span<const uint8_t>> arg_bytes_view(PyObject* o, std::string_view name) {
  using View = std::span<const uint8_t>;
  if (!PyBytes_Check(o)) return noted(PyResult<View>(Err{not_instance(o, "bytes")}), name);
  char* data = nullptr;
  Py_ssize_t len = 0;
  if (PyBytes_AsStringAndSize(o, &data, &len) < 0) return noted(PyResult<View>(Err{Error::fetch()}), name);
  return View(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(len));
}

// Shares the object's bytes without a copy. The result is an aliasing shared_ptr: it points at
// `view` but counts for the whole Held, so the bytes object lives until the last copy is gone.
PyResult<SharedBytes> arg_bytes(PyObject* o, std::string_view name) {
  if (!PyBytes_Check(o)) return noted(PyResult<SharedBytes>(Err{not_instance(o, "bytes")}), name);
  char* data = nullptr;
  Py_ssize_t len = 0;
  if (PyBytes_AsStringAndSize(o, &data, &len) < 0) return noted(PyResult<SharedBytes>(Err{Error::fetch()}), name);
  struct Held {
    explicit Held(PyObject* o, std::string_view v) : object(Ref::borrow(o)), view(v) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    // The last copy may go on a thread without the GIL, so it is taken here. The reference is
    // moved into an inner scope to drop it before the release; left to the member's own
    // destructor, it would go after the GIL was given back.
    ~Held() {
      PyGILState_STATE gil = PyGILState_Ensure();
      { Ref gone = std::move(object); }
      PyGILState_Release(gil);
    }
    Ref object;
    std::string_view view;
  };
  auto held = std::make_shared<Held>(o, std::string_view(data, static_cast<size_t>(len)));
  return SharedBytes(held, &held->view);
}

PyResult<std::string> arg_path(PyObject* o, std::string_view name) {
  auto run = [&]() -> PyResult<std::string> {
    // Accepts a str or an object whose __fspath__ gives a str; bytes paths are refused by the
    // check below.
    Ref p = Ref::steal(PyOS_FSPath(o));
    if (!p) return Err{Error::fetch()};
    if (!PyUnicode_Check(p.get())) return Err{not_instance(p.get(), "str")};
    // Encoded for the file system and not as plain UTF-8, so names that Python decoded with
    // escaped bytes can get their original bytes back.
    Ref encoded = Ref::steal(PyUnicode_EncodeFSDefault(p.get()));
    if (!encoded) return Err{Error::fetch()};
    char* data = nullptr;
    Py_ssize_t len = 0;
    if (PyBytes_AsStringAndSize(encoded.get(), &data, &len) < 0) return Err{Error::fetch()};
    std::string out(data, static_cast<size_t>(len));
    // A C path ends at the first NUL, so such a name would open a different file.
    // PyBytes_AsStringAndSize does not object to NULs when it is asked for the length.
    if (out.find('\0') != std::string::npos) return Err{Error::value_error("embedded null byte")};
    return out;
  };
  return noted(run(), name);
}

PyResult<double> arg_float(PyObject* o, std::string_view name) { return noted(float_of(o), name); }
PyResult<std::optional<double>> arg_opt_float(PyObject* o, std::string_view name) {
  return noted(optional_of(o, float_of), name);
}
PyResult<bool> arg_bool(PyObject* o, std::string_view name) { return noted(bool_of(o), name); }
PyResult<std::optional<bool>> arg_opt_bool(PyObject* o, std::string_view name) {
  return noted(optional_of(o, bool_of), name);
}
PyResult<uint64_t> arg_u64(PyObject* o, std::string_view name) { return noted(u64_of(o), name); }
PyResult<std::optional<uint64_t>> arg_opt_u64(PyObject* o, std::string_view name) {
  return noted(optional_of(o, u64_of), name);
}

PyResult<std::optional<uint32_t>> arg_opt_u32(PyObject* o, std::string_view name) {
  auto u32_of = [](PyObject* v) -> PyResult<uint32_t> {
    uint64_t n = QX_TRY(u64_of(v));
    // 4294967295 is the largest value taken. Without the check 4294967296 would be cut to 0.
    // Negative numbers have already failed in u64_of.
    if (n > UINT32_MAX) return Err{Error::overflow_error("out of range integral type conversion attempted")};
    return static_cast<uint32_t>(n);
  };
  return noted(optional_of(o, u32_of), name);
}

PyResult<std::vector<std::pair<std::string, std::string>>> arg_str_pairs(PyObject* o, std::string_view name) {
  using Out = std::vector<std::pair<std::string, std::string>>;
  auto run = [&]() -> PyResult<Out> {
    Out out;
    // Objects that for_each_tuple will refuse are not asked for their length. The reserve is only
    // a hint; the vector grows if the sequence yields more.
    if (!PyUnicode_Check(o) && PySequence_Check(o)) out.reserve(static_cast<size_t>(size_hint(o)));
    QX_CHECK(for_each_tuple(o, 2, [&](PyObject* t) -> PyResult<void> {
      std::string a = QX_TRY(str_of(PyTuple_GetItem(t, 0)));
      std::string b = QX_TRY(str_of(PyTuple_GetItem(t, 1)));
      out.emplace_back(std::move(a), std::move(b));
      return {};
    }));
    return out;
  };
  return noted(run(), name);
}

PyResult<std::vector<ObjectStrStr>> arg_object_str_str(PyObject* o, std::string_view name) {
  using Out = std::vector<ObjectStrStr>;
  auto run = [&]() -> PyResult<Out> {
    Out out;
    if (!PyUnicode_Check(o) && PySequence_Check(o)) out.reserve(static_cast<size_t>(size_hint(o)));
    QX_CHECK(for_each_tuple(o, 3, [&](PyObject* t) -> PyResult<void> {
      // Both strings are converted before a reference to the first item is taken. That item may be
      // any object, and the Ref keeps it alive after its tuple is released.
      std::string b = QX_TRY(str_of(PyTuple_GetItem(t, 1)));
      std::string c = QX_TRY(str_of(PyTuple_GetItem(t, 2)));
      out.push_back({Ref::borrow(PyTuple_GetItem(t, 0)), std::move(b), std::move(c)});
      return {};
    }));
    return out;
  };
  return noted(run(), name);
}

}  // namespace qx::pyapi

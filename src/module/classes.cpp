/*
 * Defines the Python classes of the module and wraps C++ results in instances of them. Each class
 * pairs a C++ value, read through value_of, with small functions that convert it for Python and a
 * builder that registers them. The finished types live in one table of slots, filled either by a
 * type getter that passes its builder or by adopting the classes already set on a module; adoption
 * has to come first. The new_ functions fetch the type and move a value into a fresh object.
 * Failures travel as error results up to the caller.
 */
#include "module/classes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "module/exceptions.h"
#include "module/collab_methods.h"
#include "module/export_methods.h"
#include "model/quote.h"
#include "module/workbook.h"
#include "pyapi/args.h"
#include "pyapi/guard.h"
#include "pyapi/types.h"

namespace qx::module {

using pyapi::Error;
using pyapi::PyResult;
using pyapi::Ref;
using pyapi::value_of;

namespace {

std::string class_name(const char* bare) { return std::string(kClassModule) + "." + bare; }

PyResult<Ref> str_ref(std::string_view s) { return pyapi::str_object(s); }

// Counters of any width pass through one unsigned 64-bit conversion, so a negative argument would
// come out as a huge number: -1 as 18446744073709551615.
PyResult<Ref> int_ref(uint64_t v) {
  PyObject* o = PyLong_FromUnsignedLongLong(v);
  if (!o) return Err{Error::fetch()};
  return Ref::steal(o);
}

PyResult<Ref> bool_ref(bool v) { return Ref::borrow(v ? Py_True : Py_False); }

// T is deduced from the argument, so callers must pass an rvalue: for an lvalue T would become a
// reference type, and that is what create would be instantiated with.
template <class T>
PyResult<Ref> make_object(TypeGetter get, const char* name, T&& value) {
  auto tp = get();
  if (!tp) {
    // PyErr_WriteUnraisable reports the exception that is currently set, so the stored error is
    // put back first. The original cause goes to Python's unraisable hook, while the caller
    // receives an internal error naming the class.
    std::move(tp).error().restore();
    PyErr_WriteUnraisable(nullptr);
    return Err{Error::internal(std::string("failed to create type object for `") + name + "`")};
  }
  return pyapi::create<T>(reinterpret_cast<PyTypeObject*>(*tp), std::move(value));
}

// CellError

PyResult<Ref> cell_error_code(PyObject* self) { return str_ref(value_of<CellErrorValue>(self).code); }
PyResult<Ref> cell_error_repr(PyObject* self) {
  return str_ref("CellError(" + debug_quote(value_of<CellErrorValue>(self).code) + ")");
}
// Hashes the code as a Python string, because comparison treats a CellError as equal to that
// string and equal objects must have equal hashes. A dict keyed by "#N/A" can therefore be
// searched with the matching CellError.
PyResult<Py_hash_t> cell_error_hash(PyObject* self) {
  Ref s = QX_TRY(str_ref(value_of<CellErrorValue>(self).code));
  Py_hash_t h = PyObject_Hash(s.get());
  // CPython reserves -1 as the failure mark of a hash, so it always means that an exception is
  // set.
  if (h == -1) return Err{Error::fetch()};
  return h;
}

PyResult<Ref> cell_error_compare(PyObject* self, PyObject* other, int op) {
  switch (op) {
    case Py_EQ: {
      const std::string& code = value_of<CellErrorValue>(self).code;
      auto tp = cell_error_type();
      // The exact type must match before value_of is applied to `other`, since that reads the
      // object's storage as a CellErrorValue. Anything else goes on to the string test.
      if (tp && Py_TYPE(other) == reinterpret_cast<PyTypeObject*>(*tp))
        return bool_ref(code == value_of<CellErrorValue>(other).code);
      if (PyUnicode_Check(other)) {
        Py_ssize_t len = 0;
        const char* s = PyUnicode_AsUTF8AndSize(other, &len);
        if (s) return bool_ref(std::string_view(s, static_cast<size_t>(len)) == code);
        // A string with a lone surrogate has no UTF-8 form, so it simply counts as unequal. The
        // exception must be cleared, because Python rejects a normal result returned while one is
        // still set.
        PyErr_Clear();
      }
      // Answers False rather than NotImplemented for other types, so Python takes this as final
      // and does not go on to ask the other operand.
      return bool_ref(false);
    }
    // Asks Python for equality and inverts the answer, so the rules for == stand in one place and
    // the two operators cannot drift apart.
    case Py_NE: {
      Ref eq = Ref::steal(PyObject_RichCompare(self, other, Py_EQ));
      if (!eq) return Err{Error::fetch()};
      int t = PyObject_IsTrue(eq.get());
      if (t < 0) return Err{Error::fetch()};
      return bool_ref(t == 0);
    }
    case Py_LT:
    case Py_LE:
    case Py_GT:
    case Py_GE:
      // NotImplemented lets Python try the other operand and, if that declines too, raise
      // TypeError: error values have no order.
      return Ref::borrow(Py_NotImplemented);
    default:
      return Err{Error::internal("invalid compareop")};
  }
}

// The code property and str() share one function and both give the bare code; repr() wraps it in
// the class name. The hash and comparison slots belong together, and a change to one has to be
// matched in the other.
PyResult<Ref> build_cell_error() {
  auto b = pyapi::ClassBuilder::of<CellErrorValue>(class_name("CellError"));
  b.doc("An Excel error value, distinct from a cell holding that text.")
      .property("code", pyapi::entry_getter<cell_error_code>)
      .slot(Py_tp_str, reinterpret_cast<void*>(pyapi::entry_unary<cell_error_code>))
      .slot(Py_tp_repr, reinterpret_cast<void*>(pyapi::entry_unary<cell_error_repr>))
      .slot(Py_tp_hash, reinterpret_cast<void*>(pyapi::entry_hash<cell_error_hash>))
      .slot(Py_tp_richcompare, reinterpret_cast<void*>(pyapi::entry_richcompare<cell_error_compare>));
  return b.build();
}

// Png

PyResult<Ref> png_width(PyObject* self) { return int_ref(value_of<PngValue>(self).width); }
PyResult<Ref> png_height(PyObject* self) { return int_ref(value_of<PngValue>(self).height); }
PyResult<Ref> png_bytes(PyObject* self) {
  const auto& b = value_of<PngValue>(self).bytes;
  // This call copies the data, so each read of the property makes a new bytes object that does not
  // depend on the image object. Code that needs the bytes repeatedly does better to keep the first
  // result.
  PyObject* o = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size()));
  if (!o) return Err{Error::fetch()};
  return Ref::steal(o);
}
PyResult<Ref> png_placeholders(PyObject* self) {
  const auto& labels = value_of<PngValue>(self).placeholders;
  PyObject* o = PyTuple_New(static_cast<Py_ssize_t>(labels.size()));
  if (!o) return Err{Error::fetch()};
  // Owned from here on: if a label fails to convert, the early return drops the tuple, and the
  // entries not yet filled are null, which its destructor accepts.
  Ref out = Ref::steal(o);
  for (size_t i = 0; i < labels.size(); ++i) {
    Ref s = QX_TRY(pyapi::str_object(labels[i]));
    // PyTuple_SetItem takes over the reference, hence release(); keeping it in `s` as well would
    // drop it twice.
    PyTuple_SetItem(out.get(), static_cast<Py_ssize_t>(i), s.release());
  }
  return out;
}
// The length is the number of encoded bytes, not pixels. With no truth slot on the class, Python
// also uses it for bool(), so an image without bytes is false.
PyResult<Py_ssize_t> png_len(PyObject* self) {
  return static_cast<Py_ssize_t>(value_of<PngValue>(self).bytes.size());
}
PyResult<Ref> png_repr(PyObject* self) {
  const auto& v = value_of<PngValue>(self);
  return str_ref("Png(width=" + std::to_string(v.width) + ", height=" + std::to_string(v.height) +
                 ", bytes=" + std::to_string(v.bytes.size()) + ")");
}

// 0 on success, else the error number.
int write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // An existing file is emptied at this point, before any byte is written. The mode is further
  // narrowed by the process umask, and O_CLOEXEC keeps the descriptor out of programs started
  // meanwhile by other threads.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  size_t done = 0;
  // One write may take only part of the data, so the loop continues from `done`: of 10 bytes, a
  // first write of 4 leaves 6 for the next. With no bytes the loop does not run and the file is
  // left empty.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // Interrupted by a signal before anything was written, so the same piece is tried again.
      if (errno == EINTR) continue;
      // Kept before closing, because close may overwrite errno and hide the real cause.
      int e = errno;
      ::close(fd);
      return e;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts. An interrupted
  // close is not repeated: on Linux the descriptor is already released, and its number may by then
  // belong to another thread's file.
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

constexpr std::string_view kPathParam[] = {"path"};
constexpr pyapi::Signature kWriteSig{"write", "Png", kPathParam, 1, {}};

// Argument matching and path conversion need the interpreter and come first. Only write_file runs
// inside allow_threads, as it touches no Python object, and the OSError is built from the returned
// number afterwards.
PyResult<Ref> png_write(PyObject* self, PyObject* args, PyObject* kwargs) {
  auto a = QX_TRY(pyapi::match<1>(kWriteSig, args, kwargs));
  std::string path = QX_TRY(pyapi::arg_path(a[0], "path"));
  // A reference, not a copy: the caller holds `self` for the length of the call, so the bytes stay
  // in place while they are written.
  const auto& bytes = value_of<PngValue>(self).bytes;
  int err = pyapi::allow_threads([&] { return write_file(path, bytes); });
  if (err == 0) return Ref::borrow(Py_None);
  return Err{pyapi::os_error(err, path)};
}

// The text given with write follows CPython's signature form: the line with two dashes ends the
// part that inspect.signature reads, and $self marks the bound argument.
PyResult<Ref> build_png() {
  auto b = pyapi::ClassBuilder::of<PngValue>(class_name("Png"));
  b.doc("A rendered PNG image: its bytes, its width and height in pixels, and placeholders, a tuple "
        "naming each chart that could not be drawn and stands as a grey placeholder box, as its drawing "
        "part and anchor index (\"xl/drawings/drawing1.xml#0\"), in the sheet's order.")
      .property("width", pyapi::entry_getter<png_width>)
      .property("height", pyapi::entry_getter<png_height>)
      .property("bytes", pyapi::entry_getter<png_bytes>)
      .property("placeholders", pyapi::entry_getter<png_placeholders>)
      .method("write", pyapi::entry_varargs<png_write>, "write($self, path)\n--\n\n")
      .slot(Py_mp_length, reinterpret_cast<void*>(pyapi::entry_len<png_len>))
      .slot(Py_tp_repr, reinterpret_cast<void*>(pyapi::entry_unary<png_repr>));
  return b.build();
}

// Calculation

PyResult<Ref> calc_changed(PyObject* self) { return int_ref(value_of<CalculationValue>(self).changed); }
PyResult<Ref> calc_cycles(PyObject* self) { return int_ref(value_of<CalculationValue>(self).cycles); }
PyResult<Ref> calc_limited(PyObject* self) { return int_ref(value_of<CalculationValue>(self).limited); }
PyResult<Ref> calc_repr(PyObject* self) {
  const auto& v = value_of<CalculationValue>(self);
  return str_ref("Calculation(changed=" + std::to_string(v.changed) + ", cycles=" + std::to_string(v.cycles) +
                 ", limited=" + std::to_string(v.limited) + ")");
}

// Here changed, cycles and limited are plain counts, while the properties of the same names on
// Mutation are lists of cell addresses.
PyResult<Ref> build_calculation() {
  auto b = pyapi::ClassBuilder::of<CalculationValue>(class_name("Calculation"));
  b.property("changed", pyapi::entry_getter<calc_changed>)
      .property("cycles", pyapi::entry_getter<calc_cycles>)
      .property("limited", pyapi::entry_getter<calc_limited>)
      .slot(Py_tp_repr, reinterpret_cast<void*>(pyapi::entry_unary<calc_repr>));
  return b.build();
}

// Mutation

PyResult<Ref> cell_list(const MutationValue& v, const std::vector<CellAddress>& cells) {
  // A new list is made on each read, so Python code that alters it does not change the stored
  // value. It starts with null entries, and each one must be set before the list is handed out.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(cells.size())));
  if (!list) return Err{Error::fetch()};
  for (size_t i = 0; i < cells.size(); ++i) {
    const CellAddress& c = cells[i];
    Ref s;
    // Cells on the active sheet are written bare and others with their sheet's name: with sheet 0
    // active, B2 of sheet 0 gives "B2" and B2 of a sheet 1 named "Data" gives "Data!B2".
    if (c.sheet == v.active) {
      // The common case is formatted on the stack without a std::string. A 32-bit column needs at
      // most seven letters and a 32-bit row ten digits; with two "$" signs that is 19 characters,
      // within the 24.
      char a1[24];
      const size_t n = c.cell.write_a1(a1);
      s = Ref::steal(PyUnicode_FromStringAndSize(a1, static_cast<Py_ssize_t>(n)));
      if (!s) return Err{Error::fetch()};
    } else {
      s = QX_TRY(str_ref(cell_text(c, v.active, v.sheet_names)));
    }
    // The list takes over the reference, as with the tuple above.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), s.release());
  }
  return list;
}

PyResult<Ref> mut_applied(PyObject* self) { return bool_ref(value_of<MutationValue>(self).applied); }
PyResult<Ref> mut_changed(PyObject* self) {
  const auto& v = value_of<MutationValue>(self);
  return cell_list(v, v.changed);
}
PyResult<Ref> mut_cycles(PyObject* self) {
  const auto& v = value_of<MutationValue>(self);
  return cell_list(v, v.cycles);
}
PyResult<Ref> mut_limited(PyObject* self) {
  const auto& v = value_of<MutationValue>(self);
  return cell_list(v, v.limited);
}
// Truth follows `applied` alone: a mutation that was applied but changed no cell is still true.
PyResult<int> mut_bool(PyObject* self) { return value_of<MutationValue>(self).applied ? 1 : 0; }
// Gives the number of changed cells rather than their addresses, so the text stays short however
// large the edit.
PyResult<Ref> mut_repr(PyObject* self) {
  const auto& v = value_of<MutationValue>(self);
  return str_ref(std::string("Mutation(applied=") + (v.applied ? "True" : "False") +
                 ", changed=" + std::to_string(v.changed.size()) + ")");
}

PyResult<Ref> build_mutation() {
  auto b = pyapi::ClassBuilder::of<MutationValue>(class_name("Mutation"));
  b.doc("What a mutating call changed.")
      .property("applied", pyapi::entry_getter<mut_applied>)
      .property("changed", pyapi::entry_getter<mut_changed>)
      .property("cycles", pyapi::entry_getter<mut_cycles>)
      .property("limited", pyapi::entry_getter<mut_limited>)
      .slot(Py_nb_bool, reinterpret_cast<void*>(pyapi::entry_bool<mut_bool>))
      .slot(Py_tp_repr, reinterpret_cast<void*>(pyapi::entry_unary<mut_repr>));
  return b.build();
}

// History

PyResult<Ref> hist_can_undo(PyObject* self) { return bool_ref(value_of<HistoryValue>(self).can_undo); }
PyResult<Ref> hist_can_redo(PyObject* self) { return bool_ref(value_of<HistoryValue>(self).can_redo); }
PyResult<Ref> hist_undo_depth(PyObject* self) { return int_ref(value_of<HistoryValue>(self).undo_depth); }
PyResult<Ref> hist_redo_depth(PyObject* self) { return int_ref(value_of<HistoryValue>(self).redo_depth); }
PyResult<Ref> hist_repr(PyObject* self) {
  const auto& v = value_of<HistoryValue>(self);
  return str_ref("History(undo_depth=" + std::to_string(v.undo_depth) + ", redo_depth=" +
                 std::to_string(v.redo_depth) + ")");
}

PyResult<Ref> build_history() {
  auto b = pyapi::ClassBuilder::of<HistoryValue>(class_name("History"));
  b.property("can_undo", pyapi::entry_getter<hist_can_undo>)
      .property("can_redo", pyapi::entry_getter<hist_can_redo>)
      .property("undo_depth", pyapi::entry_getter<hist_undo_depth>)
      .property("redo_depth", pyapi::entry_getter<hist_redo_depth>)
      .slot(Py_tp_repr, reinterpret_cast<void*>(pyapi::entry_unary<hist_repr>));
  return b.build();
}

// Proposal

PyResult<Ref> prop_id(PyObject* self) { return str_ref(value_of<ProposalValue>(self).id); }
PyResult<Ref> prop_agent_id(PyObject* self) { return str_ref(value_of<ProposalValue>(self).agent_id); }
PyResult<Ref> prop_note(PyObject* self) {
  const auto& note = value_of<ProposalValue>(self).note;
  // None marks a proposal without a note and differs from a note that is an empty string.
  if (!note) return Ref::borrow(Py_None);
  return str_ref(*note);
}
// Wraps the edits anew on each read, so two reads give distinct ProposedEdit objects. If one
// cannot be made, the error is returned and the partly filled list is dropped.
PyResult<Ref> prop_edits(PyObject* self) {
  const auto& edits = value_of<ProposalValue>(self).edits;
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(edits.size())));
  if (!list) return Err{Error::fetch()};
  for (size_t i = 0; i < edits.size(); ++i) {
    // new_proposed_edit takes its value by copy here, so the proposal keeps its own edits for
    // later reads.
    Ref e = QX_TRY(new_proposed_edit(edits[i]));
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), e.release());
  }
  return list;
}
PyResult<Ref> prop_repr(PyObject* self) {
  const auto& v = value_of<ProposalValue>(self);
  return str_ref("Proposal(id=" + debug_quote(v.id) + ", agent_id=" + debug_quote(v.agent_id) +
                 ", edits=" + std::to_string(v.edits.size()) + ")");
}

PyResult<Ref> build_proposal() {
  auto b = pyapi::ClassBuilder::of<ProposalValue>(class_name("Proposal"));
  b.doc("A staged edit set awaiting a human decision.")
      .property("id", pyapi::entry_getter<prop_id>)
      .property("agent_id", pyapi::entry_getter<prop_agent_id>)
      .property("note", pyapi::entry_getter<prop_note>)
      .property("edits", pyapi::entry_getter<prop_edits>)
      .slot(Py_tp_repr, reinterpret_cast<void*>(pyapi::entry_unary<prop_repr>));
  return b.build();
}

// ProposedEdit

PyResult<Ref> edit_sheet(PyObject* self) { return int_ref(value_of<ProposedEditValue>(self).sheet); }
PyResult<Ref> edit_address(PyObject* self) { return str_ref(value_of<ProposedEditValue>(self).address); }
PyResult<Ref> edit_input(PyObject* self) { return str_ref(value_of<ProposedEditValue>(self).input); }
PyResult<Ref> edit_before(PyObject* self) { return str_ref(value_of<ProposedEditValue>(self).before); }
PyResult<Ref> edit_after(PyObject* self) { return str_ref(value_of<ProposedEditValue>(self).after); }
// The address stands unquoted, while the two texts are quoted, which keeps an empty text visible
// on either side of the arrow.
PyResult<Ref> edit_repr(PyObject* self) {
  const auto& v = value_of<ProposedEditValue>(self);
  return str_ref("ProposedEdit(" + v.address + " " + debug_quote(v.before) + " -> " + debug_quote(v.after) + ")");
}

PyResult<Ref> build_proposed_edit() {
  auto b = pyapi::ClassBuilder::of<ProposedEditValue>(class_name("ProposedEdit"));
  b.doc("One cell inside a proposal, with the text a reviewer would compare.")
      .property("sheet", pyapi::entry_getter<edit_sheet>)
      .property("address", pyapi::entry_getter<edit_address>)
      .property("input", pyapi::entry_getter<edit_input>)
      .property("before", pyapi::entry_getter<edit_before>)
      .property("after", pyapi::entry_getter<edit_after>)
      .slot(Py_tp_repr, reinterpret_cast<void*>(pyapi::entry_unary<edit_repr>));
  return b.build();
}

// Workbook

PyResult<Ref> build_workbook() {
  // The members come from three places but go into one builder, so all three calls must come
  // before build().
  auto b = pyapi::ClassBuilder::of<WorkbookValue>(class_name("Workbook"));
  add_workbook_members(b);
  add_export_members(b);
  add_collab_members(b);
  return b.build();
}

}  // namespace

namespace {
// One slot per entry of kClasses. constinit demands constant initialization, so the slots are
// ready before any dynamic initializer runs, whatever the order of the source files.
constinit pyapi::LazyObject g_types[std::size(kClasses)];
}  // namespace

// The slot numbers below must follow the order of kClasses, since adopt_module_objects pairs slot
// i with the i-th name there. Swapping two entries in only one of the places would hand out the
// wrong type, and value_of would then read the wrong struct.
PyResult<PyObject*> workbook_type() { return g_types[0].get(build_workbook); }
PyResult<PyObject*> cell_error_type() { return g_types[1].get(build_cell_error); }
PyResult<PyObject*> png_type() { return g_types[2].get(build_png); }
PyResult<PyObject*> calculation_type() { return g_types[3].get(build_calculation); }
PyResult<PyObject*> mutation_type() { return g_types[4].get(build_mutation); }
PyResult<PyObject*> history_type() { return g_types[5].get(build_history); }
PyResult<PyObject*> proposal_type() { return g_types[6].get(build_proposal); }
PyResult<PyObject*> proposed_edit_type() { return g_types[7].get(build_proposed_edit); }

// Must run before any type getter or exception lookup has filled a slot; a slot already taken ends
// it with a runtime error. It stops at the first failure, and what was adopted before that stays
// adopted.
PyResult<void> adopt_module_objects(PyObject* module) {
  for (size_t i = 0; i < std::size(kClasses); ++i) {
    Ref obj = Ref::steal(PyObject_GetAttrString(module, kClasses[i].name));
    if (!obj) return Err{Error::fetch()};
    if (!g_types[i].adopt(obj.get())) return Err{Error::runtime_error("class already made")};
  }
  // The exceptions follow the same scheme, with exception_cell(i) as the slot for the i-th name of
  // kExceptions.
  for (size_t i = 0; i < std::size(kExceptions); ++i) {
    Ref obj = Ref::steal(PyObject_GetAttrString(module, kExceptions[i].name));
    if (!obj) return Err{Error::fetch()};
    if (!exception_cell(i).adopt(obj.get())) return Err{Error::runtime_error("exception already made")};
  }
  return {};
}

PyResult<Ref> new_cell_error(std::string code) {
  return make_object(cell_error_type, "CellError", CellErrorValue{std::move(code)});
}
PyResult<Ref> new_png(PngValue v) { return make_object(png_type, "Png", std::move(v)); }
PyResult<Ref> new_calculation(CalculationValue v) { return make_object(calculation_type, "Calculation", std::move(v)); }
// Takes an rvalue reference where its neighbours take values, so a caller has to move the mutation
// in, with its three cell lists, and cannot copy it by passing a variable.
PyResult<Ref> new_mutation(MutationValue&& v) { return make_object(mutation_type, "Mutation", std::move(v)); }
PyResult<Ref> new_history(HistoryValue v) { return make_object(history_type, "History", std::move(v)); }
PyResult<Ref> new_proposal(ProposalValue v) { return make_object(proposal_type, "Proposal", std::move(v)); }
PyResult<Ref> new_proposed_edit(ProposedEditValue v) {
  return make_object(proposed_edit_type, "ProposedEdit", std::move(v));
}

std::string cell_text(const CellAddress& a, SheetId active, const std::vector<std::string>& sheet_names) {
  if (a.sheet == active) return a.cell.to_a1();
  // An index beyond the names gives an empty name instead of a read past the end, so B2 becomes
  // "!B2".
  std::string out = a.sheet < sheet_names.size() ? sheet_names[a.sheet] : std::string();
  out += '!';
  out += a.cell.to_a1();
  return out;
}

MutationValue mutation_value(bool applied, std::vector<CellAddress>&& changed, std::vector<CellAddress>&& cycles,
                             std::vector<CellAddress>&& limited, SheetId active, const std::vector<Sheet>& sheets) {
  MutationValue v;
  auto off_active = [&](const std::vector<CellAddress>& cells) {
    return std::any_of(cells.begin(), cells.end(), [&](const CellAddress& c) { return c.sheet != active; });
  };
  // The names are copied only when some cell lies off the active sheet. Otherwise the list stays
  // empty, and nothing misses it, because cell_list writes such cells without a name. The test has
  // to precede the moves below, which take the lists away.
  if (off_active(changed) || off_active(cycles) || off_active(limited)) {
    v.sheet_names.reserve(sheets.size());
    // All the names are copied, not just those needed, because cell_text finds a name by the
    // sheet's index. Being copies, they still show the names of this moment if a sheet is renamed
    // later.
    for (const Sheet& s : sheets) v.sheet_names.push_back(s.name);
  }
  v.changed = std::move(changed);
  v.cycles = std::move(cycles);
  v.limited = std::move(limited);
  v.active = active;
  v.applied = applied;
  return v;
}

}  // namespace qx::module

// StructureBook: a workbook opened from bytes whose structural edits (rows, columns, merges,
// sheets, renames) go through the edit road, with what the Python tests compare against their
// oracles: formulas, values, names, merges, hyperlinks, charts, tables, the shared document, the
// updates it sent, model snapshots, and the workbook saved.
#include "structure_book.h"

#include <memory>
#include <string>
#include <vector>

#include "calc/lexer.h"
#include "calc/parser/printer.h"
#include "authority/sheet_codec.h"
#include "workbook/edit.h"
#include "workbook/listeners.h"
#include "workbook/open.h"
#include "workbook/recalc_entry.h"
#include "workbook/save.h"
#include "recalc/engine.h"
#include "workbook/state.h"
#include "module/errors.h"
#include "pyapi/args.h"
#include "pyapi/borrow.h"
#include "pyapi/method.h"
#include "pyapi/types.h"
#include "ydoc/doc.h"

namespace qx::testing {
namespace {

using pyapi::Error;
using pyapi::PyResult;
using pyapi::Ref;
using SV = std::string_view;

// The value held inside each Python StructureBook object. book_new constructs it in place, and the
// methods reach it through book(self).
struct StructureBookValue {
  std::unique_ptr<WorkbookState> state;
  // Held by shared pointer because the listener set in book_new keeps a second one: the list lives
  // until both the book and the callback have let go of it.
  std::shared_ptr<std::vector<std::vector<uint8_t>>> updates = std::make_shared<std::vector<std::vector<uint8_t>>>();
  // The document encoded as one update, taken in book_new after the opening recalculation and
  // before the listener is set, so none of that earlier work also turns up in `updates`.
  std::vector<uint8_t> initial;
  // Only ever appended to, so the index handed out by book_snapshot keeps meaning the same model.
  std::vector<WorkbookModel> snapshots;
  // Held exclusively by book_apply, which runs the caller's iterator and so can run Python code in
  // the middle of the call.
  pyapi::BorrowFlag borrow;
};

// For CPython calls that return a new reference: null means a Python exception is set, which is
// moved into the Err; otherwise the Ref takes over the reference without adding one.
PyResult<Ref> steal(PyObject* o) {
  if (!o) return Err{Error::fetch()};
  return Ref::steal(o);
}
PyResult<Ref> str(std::string_view s) { return pyapi::str_object(s); }
PyResult<Ref> bytes(const std::vector<uint8_t>& b) {
  return steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size())));
}
// Takes the result rather than the object, so a conversion can be passed straight in and its error
// comes out here. PyList_Append adds its own reference, and `r` drops ours on return.
PyResult<void> append(PyObject* list, PyResult<Ref> item) {
  Ref r = QX_TRY(std::move(item));
  if (PyList_Append(list, r.get()) < 0) return Err{Error::fetch()};
  return {};
}
// As with append, a failed item is passed on before the container is touched. A key that is
// already present has its value replaced.
PyResult<void> put(PyObject* dict, std::string_view key, PyResult<Ref> item) {
  Ref k = QX_TRY(str(key));
  Ref r = QX_TRY(std::move(item));
  if (PyDict_SetItem(dict, k.get(), r.get()) < 0) return Err{Error::fetch()};
  return {};
}
PyResult<Ref> list() { return steal(PyList_New(0)); }
PyResult<Ref> dict() { return steal(PyDict_New()); }
// None, like True and False below, is an object the interpreter shares, not a new reference made
// here, hence borrow and not steal.
PyResult<Ref> none() { return Ref::borrow(Py_None); }
PyResult<Ref> boolean(bool b) { return Ref::borrow(b ? Py_True : Py_False); }

// Numbers come out as floats, so 3 reads as 3.0 in Python. An error becomes its text, which makes
// it look the same as a text cell holding those characters.
PyResult<Ref> value_object(const CellValue& v) {
  switch (v.kind()) {
    case CellValue::Kind::Empty: return none();
    case CellValue::Kind::Number: return steal(PyFloat_FromDouble(v.as_number()));
    case CellValue::Kind::Text: return str(v.as_text());
    case CellValue::Kind::Bool: return boolean(v.as_bool());
    case CellValue::Kind::Error: return str(error_text(v.as_error()));
  }
  // Reached only if the kind is none of those listed above.
  return none();
}

// Converts a document value recursively, arrays to lists and maps to dicts. Undefined and null
// both become None, while BigInt gives an int and Number a float, so those two stay distinct by
// type. An error at any depth abandons the whole result.
PyResult<Ref> any_object(const ydoc::Any& a) {
  using K = ydoc::Any::Kind;
  switch (a.kind()) {
    case K::Undefined:
    case K::Null: return none();
    case K::Bool: return boolean(a.as_bool());
    case K::Number: return steal(PyFloat_FromDouble(a.as_number()));
    case K::BigInt: return steal(PyLong_FromLongLong(a.as_bigint()));
    case K::String: return str(a.as_string());
    case K::Bytes: return bytes(a.as_bytes());
    case K::Array: {
      Ref out = QX_TRY(list());
      for (const ydoc::Any& e : a.as_array()) QX_CHECK(append(out.get(), any_object(e)));
      return out;
    }
    case K::Map: {
      Ref out = QX_TRY(dict());
      for (const auto& [k, v] : a.as_map()) QX_CHECK(put(out.get(), k, any_object(v)));
      return out;
    }
  }
  return none();
}

// A reference into the Python object's own storage, valid only while that object is alive.
StructureBookValue& book(PyObject* self) { return pyapi::value_of<StructureBookValue>(self); }

PyResult<CellRange> range_arg(PyObject* o) {
  std::string text = QX_TRY(pyapi::arg_str(o, "range"));
  auto r = CellRange::parse_a1(text);
  if (!r) return Err{Error::value_error("not a range: " + text)};
  return *r;
}

PyResult<uint32_t> u32(PyObject* o) { return static_cast<uint32_t>(QX_TRY(pyapi::arg_u64(o, "operand"))); }

// ("insert_rows", sheet, at, count), ("delete_rows", …), ("insert_columns", …), ("delete_columns", …),
// ("add_merge", sheet, "A1:B2"), ("remove_merge", sheet, "A1:B2"), ("insert_sheet", index, name),
// ("remove_sheet", index), ("rename_sheet", sheet, name); rows and columns from 0.
PyResult<Op> op_of(PyObject* item) {
  // Two entries are the least a kind can have, as in ("remove_sheet", 0).
  if (!PyTuple_Check(item) || PyTuple_Size(item) < 2) return Err{Error::type_error("an operation is a tuple")};
  // PyTuple_GetItem lends its reference; the tuple keeps the entries alive while they are read.
  auto at = [&](Py_ssize_t i) { return PyTuple_GetItem(item, i); };
  const std::string kind = QX_TRY(pyapi::arg_str(at(0), "kind"));
  // The sheet the edit works on, except for insert_sheet, where it is the index of the new one. It
  // is read before the kind is looked at, so a bad operand is reported ahead of an unknown kind.
  const uint32_t first = QX_TRY(u32(at(1)));
  // The operands keep the tuple's order: ("insert_rows", 0, 4, 2) becomes InsertRows{0, 4, 2},
  // that is sheet 0, at 4, count 2.
  if (kind == "insert_rows") return Op{Op::InsertRows{first, QX_TRY(u32(at(2))), QX_TRY(u32(at(3)))}};
  if (kind == "delete_rows") return Op{Op::DeleteRows{first, QX_TRY(u32(at(2))), QX_TRY(u32(at(3)))}};
  if (kind == "insert_columns") return Op{Op::InsertColumns{first, QX_TRY(u32(at(2))), QX_TRY(u32(at(3)))}};
  if (kind == "delete_columns") return Op{Op::DeleteColumns{first, QX_TRY(u32(at(2))), QX_TRY(u32(at(3)))}};
  if (kind == "add_merge") return Op{Op::AddMerge{first, QX_TRY(range_arg(at(2)))}};
  if (kind == "remove_merge") return Op{Op::RemoveMerge{first, QX_TRY(range_arg(at(2)))}};
  if (kind == "insert_sheet") return Op{Op::InsertSheet{first, QX_TRY(pyapi::arg_str(at(2), "name"))}};
  if (kind == "remove_sheet") return Op{Op::RemoveSheet{first}};
  if (kind == "rename_sheet") return Op{Op::RenameSheet{first, QX_TRY(pyapi::arg_str(at(2), "name"))}};
  return Err{Error::value_error("unknown operation " + kind)};
}

// Opens the package before allocating the Python object, so bytes that can't be opened raise
// without leaving a half-built object behind.
PyObject* book_new(PyTypeObject* tp, PyObject* args, PyObject* kw) {
  return pyapi::guard_object([&]() -> PyResult<Ref> {
    static constexpr SV kData[] = {"data"};
    auto a = QX_TRY(pyapi::match<1>({"StructureBook", "", kData, 1, {}}, args, kw));
    SharedBytes data = QX_TRY(pyapi::arg_bytes(a[0], "data"));
    auto opened = workbook::open_package(std::move(data), true, false, 0);
    if (!opened) return Err{module::error_to_exception(std::move(opened).error())};
    // The type's allocator is looked up through its slot. It returns zeroed memory in which no C++
    // constructor has run, so the placement new must come before any use of the fields, and before
    // anything can release `obj`, since dealloc works on the value.
    Ref obj = QX_TRY(steal(reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc))(tp, 0)));
    auto* v = new (&pyapi::value_of<StructureBookValue>(obj.get())) StructureBookValue();
    v->state = std::move(opened).value();
    // Settled values, which every step's recalculation gives again.
    workbook::recalculate_all(*v->state, 45000.0);
    // Must stay after the recalculation and before the callback is set, so `initial` holds the
    // settled document and `updates` only what is sent later.
    v->initial = authority::state_as_update(*v->state->collab.replica().document);
    // Captures the shared list and not `v`, so the callback doesn't depend on the value's address
    // or lifetime. The list holds only bytes, so no ownership cycle arises. The event arrives by
    // value, which lets its bytes be moved out.
    v->state->caches.listeners->callbacks[1] = [updates = v->updates](ChangeEvent e) { updates->push_back(std::move(e.update)); };
    return obj;
  });
}

// Keeps two results apart: an engine error raises a Python exception, while a call that ran
// without applying anything returns False.
PyResult<Ref> outcome(Result<EditOutcome, EngineError> r) {
  if (!r) return Err{module::error_to_exception(std::move(r).error())};
  return boolean(r->applied);
}

// Reads every operation before applying one: if the second of three is malformed, the call raises
// and the first has not touched the workbook. The list then goes to the engine in a single call.
PyResult<Ref> book_apply(PyObject* self, PyObject* args, PyObject* kw) {
  static constexpr SV kOps[] = {"ops"};
  auto a = QX_TRY(pyapi::match<1>({"apply", "StructureBook", kOps, 1, {}}, args, kw));
  // Taken before the iteration starts, because fetching items may run Python code that calls back
  // into this same book.
  auto held = QX_TRY(book(self).borrow.exclusive());
  OpList ops;
  Ref it = QX_TRY(steal(PyObject_GetIter(a[0])));
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) ops.push_back(QX_TRY(op_of(item.get())));
  // PyIter_Next returns null both at the end and on failure; only the pending exception tells them
  // apart. Without this test a generator that raised midway would have its first operations
  // applied as if complete.
  if (PyErr_Occurred()) return Err{Error::fetch()};
  // The 45000.0 matches the one in book_new, undo and redo. Change them together, or values from
  // different steps no longer rest on the same input.
  return outcome(workbook::apply_sheet_ops(*book(self).state, std::move(ops), 45000.0));
}

// Undo and redo report through outcome just as apply does, so True means that something was
// applied.
PyResult<Ref> book_undo(PyObject* self) { return outcome(workbook::undo_local(*book(self).state, 45000.0)); }
PyResult<Ref> book_redo(PyObject* self) { return outcome(workbook::redo_local(*book(self).state, 45000.0)); }

// {sheet name: {A1: what `cell` gives}} over every stored cell `keep` accepts.
template <class Keep, class Cell>
PyResult<Ref> per_cell(PyObject* self, Keep keep, Cell cell) {
  // A sheet with no accepted cell still gets an entry with an empty dict, so an empty sheet can be
  // told from a missing one.
  Ref out = QX_TRY(dict());
  for (const Sheet& s : book(self).state->content.model().sheets) {
    Ref cells = QX_TRY(dict());
    for (const auto& [pos, c] : s.cells)
      if (keep(c)) QX_CHECK(put(cells.get(), CellRef{pos.row, pos.col}.to_a1(), cell(c)));
    QX_CHECK(put(out.get(), s.name, std::move(cells)));
  }
  return out;
}

PyResult<Ref> book_formulas(PyObject* self) {
  // This test is what makes the dereference in the second lambda valid: per_cell calls that one
  // only for cells accepted here.
  return per_cell(self, [](const qx::Cell& c) { return c.formula.has_value(); },
                  [](const qx::Cell& c) { return str(*c.formula); });
}

// Empty cells are left out, so a missing key stands for an empty value. A formula cell whose value
// is empty therefore shows up in book_formulas but not here.
PyResult<Ref> book_values(PyObject* self) {
  return per_cell(self, [](const qx::Cell& c) { return !c.value.is_empty(); },
                  [](const qx::Cell& c) { return value_object(c.value); });
}

PyResult<Ref> book_sheet_names(PyObject* self) {
  Ref out = QX_TRY(list());
  // A list keeps the model's sheet order, so the index in it is the sheet's position in the model.
  for (const Sheet& s : book(self).state->content.model().sheets) QX_CHECK(append(out.get(), str(s.name)));
  return out;
}

// One (name, formula, sheet index or None) tuple per name, in model order; a list, so the same
// name defined on two sheets gives two entries.
PyResult<Ref> book_defined_names(PyObject* self) {
  Ref out = QX_TRY(list());
  for (const DefinedName& n : book(self).state->content.model().defined_names) {
    Ref t = QX_TRY(steal(PyTuple_New(3)));
    // PyTuple_SetItem takes over the reference it is given, hence release(); keeping it in the Ref
    // as well would drop it twice.
    PyTuple_SetItem(t.get(), 0, QX_TRY(str(n.name)).release());
    PyTuple_SetItem(t.get(), 1, QX_TRY(str(n.formula)).release());
    // Tests whether an index is present, not its value: a name local to sheet 0 gives 0, and None
    // is left for names without a sheet.
    PyTuple_SetItem(t.get(), 2, (n.local_sheet ? QX_TRY(steal(PyLong_FromUnsignedLong(*n.local_sheet)))
                                               : QX_TRY(none())).release());
    QX_CHECK(append(out.get(), std::move(t)));
  }
  return out;
}

// {sheet name: [what `item` gives for each entry of the sheet's `list`]}.
template <class List, class Item>
PyResult<Ref> per_sheet(PyObject* self, List list_of, Item item) {
  // Like per_cell, gives every sheet an entry, here an empty list where there is nothing to show.
  Ref out = QX_TRY(dict());
  for (const Sheet& s : book(self).state->content.model().sheets) {
    Ref items = QX_TRY(list());
    for (const auto& e : list_of(s)) QX_CHECK(append(items.get(), item(e)));
    QX_CHECK(put(out.get(), s.name, std::move(items)));
  }
  return out;
}

PyResult<Ref> book_merges(PyObject* self) {
  // The spelled-out return type makes the lambda return a reference to the sheet's own list; a
  // plain lambda would deduce a value and copy it.
  return per_sheet(self, [](const Sheet& s) -> const auto& { return s.merges; },
                   [](const CellRange& r) { return str(r.to_a1()); });
}

// Each link is a (range, location) pair. One without a location stays in the list with None in its
// place.
PyResult<Ref> book_hyperlinks(PyObject* self) {
  return per_sheet(self, [](const Sheet& s) -> const auto& { return s.hyperlinks; },
                   [](const Hyperlink& h) -> PyResult<Ref> {
                     Ref t = QX_TRY(steal(PyTuple_New(2)));
                     PyTuple_SetItem(t.get(), 0, QX_TRY(str(h.range.to_a1())).release());
                     PyTuple_SetItem(t.get(), 1, (h.location ? QX_TRY(str(*h.location)) : QX_TRY(none())).release());
                     return t;
                   });
}

// Each chart frame gives a list of its reference formulas. A chart without references gives an
// empty list, so positions still match the sheet's frames.
PyResult<Ref> book_charts(PyObject* self) {
  return per_sheet(self, [](const Sheet& s) -> const auto& { return s.chart_frames; },
                   [](const ChartFrame& f) -> PyResult<Ref> {
                     Ref refs = QX_TRY(list());
                     for (const ChartRef& r : f.refs) QX_CHECK(append(refs.get(), str(r.formula)));
                     return refs;
                   });
}

PyResult<Ref> book_tables(PyObject* self) {
  Ref out = QX_TRY(dict());
  const WorkbookModel& m = book(self).state->content.model();
  // t.sheet indexes the model's sheets directly, so it must name an existing sheet. The name is
  // joined without quotes: a table on "My Data" reads as My Data!A1:C4.
  for (const Table& t : m.tables)
    QX_CHECK(put(out.get(), t.name, str(m.sheets[t.sheet].name + "!" + t.range.to_a1())));
  return out;
}

// Gives all updates since opening, oldest first, and doesn't clear them. To see what one edit
// sent, compare the length before and after it.
PyResult<Ref> book_updates(PyObject* self) {
  Ref out = QX_TRY(list());
  for (const auto& u : *book(self).updates) QX_CHECK(append(out.get(), bytes(u)));
  return out;
}

PyResult<Ref> book_initial_state(PyObject* self) { return bytes(book(self).initial); }

// Reads the replica's document, whereas the formula, value and sheet methods read the content
// model, so a test can hold one against the other.
PyResult<Ref> book_document(PyObject* self) {
  return any_object(book(self).state->collab.replica().document->read().to_json());
}

// The workbook saved into the package it was opened from, as Workbook.save gives it.
PyResult<Ref> book_save(PyObject* self) {
  auto saved = workbook::save_package(*book(self).state);
  if (!saved) return Err{module::error_to_exception(std::move(saved).error())};
  std::string out;
  // The package comes as a series of blocks, joined in order. It is binary and may contain zero
  // bytes, which is why the length is passed on explicitly below.
  for (const std::string& block : *saved) out += block;
  return steal(PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())));
}

// Stores the current model and returns its index as the id for same_as: the first call gives 0,
// the second 1.
PyResult<Ref> book_snapshot(PyObject* self) {
  StructureBookValue& b = book(self);
  b.snapshots.push_back(b.state->content.model());
  return steal(PyLong_FromSize_t(b.snapshots.size() - 1));
}

PyResult<Ref> book_same_as(PyObject* self, PyObject* args, PyObject* kw) {
  static constexpr SV kId[] = {"snapshot"};
  auto a = QX_TRY(pyapi::match<1>({"same_as", "StructureBook", kId, 1, {}}, args, kw));
  const uint64_t id = QX_TRY(pyapi::arg_u64(a[0], "snapshot"));
  StructureBookValue& b = book(self);
  // Ids are unsigned, so one comparison covers the range: with a single snapshot, 0 is accepted
  // and 1 raises ValueError.
  if (id >= b.snapshots.size()) return Err{Error::value_error("no such snapshot")};
  return boolean(b.state->content.model().eq(b.snapshots[id]));
}

// The formula as the printer writes it, or None when it does not parse.
PyResult<Ref> canonical_formula(PyObject*, PyObject* args, PyObject* kw) {
  static constexpr SV kText[] = {"text"};
  auto a = QX_TRY(pyapi::match<1>({"canonical_formula", "", kText, 1, {}}, args, kw));
  std::string text = QX_TRY(pyapi::arg_str(a[0], "text"));
  auto parsed = lexer::parse_formula(text);
  if (!parsed) return none();
  return str(parser::print_formula(*parsed));
}

}  // namespace

PyResult<Ref> build_structure_book() {
  // The size is that of the whole Python object around the value, not of StructureBookValue alone,
  // since the allocator reserves exactly this much for book_new to construct in.
  pyapi::ClassBuilder b("_qx_boundary_testing.StructureBook",
                        static_cast<int>(sizeof(pyapi::Object<StructureBookValue>)));
  // Must be instantiated for the same type that book_new constructs, so that the destructor
  // matches and the state, updates and snapshots are released.
  b.slot(Py_tp_dealloc, reinterpret_cast<void*>(&pyapi::dealloc<StructureBookValue>))
      .slot(Py_tp_new, reinterpret_cast<void*>(&book_new))
      .method("apply", pyapi::entry_varargs<book_apply>, nullptr)
      .method("same_as", pyapi::entry_varargs<book_same_as>, nullptr)
      .method_noargs("undo", pyapi::entry_noargs<book_undo>, nullptr)
      .method_noargs("redo", pyapi::entry_noargs<book_redo>, nullptr)
      .method_noargs("formulas", pyapi::entry_noargs<book_formulas>, nullptr)
      .method_noargs("values", pyapi::entry_noargs<book_values>, nullptr)
      .method_noargs("sheet_names", pyapi::entry_noargs<book_sheet_names>, nullptr)
      .method_noargs("defined_names", pyapi::entry_noargs<book_defined_names>, nullptr)
      .method_noargs("merges", pyapi::entry_noargs<book_merges>, nullptr)
      .method_noargs("hyperlinks", pyapi::entry_noargs<book_hyperlinks>, nullptr)
      .method_noargs("charts", pyapi::entry_noargs<book_charts>, nullptr)
      .method_noargs("tables", pyapi::entry_noargs<book_tables>, nullptr)
      .method_noargs("updates", pyapi::entry_noargs<book_updates>, nullptr)
      .method_noargs("initial_state", pyapi::entry_noargs<book_initial_state>, nullptr)
      .method_noargs("document", pyapi::entry_noargs<book_document>, nullptr)
      .method_noargs("snapshot", pyapi::entry_noargs<book_snapshot>, nullptr)
      .method_noargs("save", pyapi::entry_noargs<book_save>, nullptr);
  return b.build();
}

// The flags must agree with the entry's signature, which takes keywords as well as positional
// arguments. The cast goes through a plain function pointer because PyCFunction declares only two
// parameters.
PyMethodDef canonical_formula_method() {
  return {"canonical_formula",
          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&pyapi::entry_varargs<canonical_formula>)),
          METH_VARARGS | METH_KEYWORDS, nullptr};
}

}  // namespace qx::testing

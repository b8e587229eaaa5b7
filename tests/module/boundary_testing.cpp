// _qx_boundary_testing: the calling convention, converters, result classes and error map of
// _quorvane_xlsx, exposed for the Python tests.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>

#include "workbook/engine_error.h"
#include "workbook/validate.h"
#include "workbook/state.h"
#include "functions/table.h"
#include "module/classes.h"
#include "module/convert.h"
#include "module/errors.h"
#include "module/exceptions.h"
#include "module/workbook.h"
#include "model/quote.h"
#include "pyapi/args.h"
#include "pyapi/borrow.h"
#include "pyapi/guard.h"
#include "pyapi/method.h"
#include "pyapi/types.h"
#include "write/fresh.h"
#include "structure_book.h"

namespace qx::testing {
namespace {

using pyapi::Error;
using pyapi::PyResult;
using pyapi::Ref;

// For calls that return a new reference. Null means the call failed with a Python exception
// pending, which Error::fetch picks up, so no other Python call may come in between. A borrowed
// reference passed here would be released once too often; use Ref::borrow for those.
PyResult<Ref> steal(PyObject* o) {
  if (!o) return Err{Error::fetch()};
  return Ref::steal(o);
}
PyResult<Ref> str(std::string_view s) { return pyapi::str_object(s); }
PyResult<Ref> none() { return Ref::borrow(Py_None); }

// Gives None for an absent value. A type other than string, double or bool goes through the
// unsigned conversion, which suits the 32-bit and 64-bit unsigned values passed here; a negative
// number would wrap.
template <class T>
PyResult<Ref> opt(const std::optional<T>& v) {
  if (!v) return none();
  if constexpr (std::is_same_v<T, std::string>) return str(*v);
  else if constexpr (std::is_same_v<T, double>) return steal(PyFloat_FromDouble(*v));
  else if constexpr (std::is_same_v<T, bool>) return Ref::borrow(*v ? Py_True : Py_False);
  else return steal(PyLong_FromUnsignedLongLong(*v));
}

// Builds a tuple from Refs.
PyResult<Ref> tuple(std::initializer_list<PyResult<Ref>> items) {
  // The items were all made before this call, as its arguments. The first failed one in order
  // gives the error, and the part-filled tuple is dropped along with t.
  Ref t = QX_TRY(steal(PyTuple_New(static_cast<Py_ssize_t>(items.size()))));
  Py_ssize_t i = 0;
  for (auto& it : items) {
    if (!it.ok()) return Err{Error(std::move(const_cast<PyResult<Ref>&>(it)).error())};
    // PyTuple_SetItem takes over the reference it is given, so the Ref has to release its own;
    // otherwise the object would be released twice.
    PyTuple_SetItem(t.get(), i++, const_cast<Ref&>(it.value()).release());
  }
  return t;
}

PyResult<Ref> cell_tuple(const CellRef& c) {
  return tuple({steal(PyLong_FromUnsignedLong(c.row)), steal(PyLong_FromUnsignedLong(c.col)),
                Ref::borrow(c.abs_row ? Py_True : Py_False), Ref::borrow(c.abs_col ? Py_True : Py_False)});
}

using SV = std::string_view;

// Signatures as the Workbook table gives them.
constexpr SV kSheetAddress[] = {"sheet", "address"};
// The number after the names says how many positional arguments must be given. The N of match<N>
// counts positional and keyword-only names together: 2 + 0 here, and 3 + 1 = 4 for kSet. A name
// added to a signature therefore needs a new N in its function.
constexpr pyapi::Signature kValue{"value", "Workbook", kSheetAddress, 2, {}};

constexpr SV kSetPos[] = {"sheet", "address", "value"};
constexpr pyapi::KeywordOnly kNow[] = {{"now_serial"}};
constexpr pyapi::Signature kSet{"set", "Workbook", kSetPos, 3, kNow};

constexpr SV kSheet[] = {"sheet"};
// The order fixes the slots render_fn reads: sheet is a[0], then scale a[1], range a[2], max_width
// a[3] and max_height a[4]. Reordering the names without changing render_fn would hand the wrong
// argument to a converter.
constexpr pyapi::KeywordOnly kRenderKw[] = {{"scale"}, {"range"}, {"max_width"}, {"max_height"}};
constexpr pyapi::Signature kRender{"render_png", "Workbook", kSheet, 1, kRenderKw};

constexpr SV kProposalId[] = {"proposal_id"};
constexpr pyapi::KeywordOnly kAcceptKw[] = {{"force"}, {"now_serial"}};
constexpr pyapi::Signature kAccept{"accept_proposal", "Workbook", kProposalId, 1, kAcceptKw};

constexpr SV kData[] = {"data"};
constexpr pyapi::KeywordOnly kCollabKw[] = {{"client_id"}, {"recalculate"}, {"now_serial"}};
constexpr pyapi::Signature kCollab{"open_collaborative", "Workbook", kData, 1, kCollabKw};

constexpr SV kPath[] = {"path"};
constexpr pyapi::Signature kSavePath{"save_path", "Workbook", kPath, 1, {}};

constexpr SV kSheetEdits[] = {"sheet", "edits"};
// Shared by set_many_fn and Book.set_many, so a change of the signature reaches both.
constexpr pyapi::Signature kSetMany{"set_many", "Workbook", kSheetEdits, 2, kNow};

constexpr SV kAgentEdits[] = {"agent_id", "edits"};
constexpr pyapi::KeywordOnly kProposeKw[] = {{"note"}, {"now_serial"}};
// Shared by propose_fn and Book.propose in the same way.
constexpr pyapi::Signature kPropose{"propose", "Workbook", kAgentEdits, 2, kProposeKw};

constexpr SV kMarkdown[] = {"data", "options", "markdown_options"};
constexpr pyapi::Signature kExportMarkdown{"export_xlsx_markdown_json", "", kMarkdown, 3, {}};

constexpr SV kAB[] = {"a", "b"};
constexpr pyapi::KeywordOnly kKey[] = {{"key", true}, {"other", true}};
// One of the two positional names is required, so b may be left out, and optional_tail_fn then
// finds its slot null.
constexpr pyapi::Signature kOptionalTail{"optional_tail", "", kAB, 1, kKey};

// This function and the ones up to optional_tail_fn bind a call against a signature and convert
// arguments without a workbook behind them. Apart from export_markdown_fn they return what they
// got, so a test sees what binding and conversion made of the call. The sheet goes back as the
// object given, since resolving it needs a list of sheets.
PyResult<Ref> value_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<2>(kValue, args, kw));
  std::string address = QX_TRY(pyapi::arg_str(a[1], "address"));
  return tuple({Ref::borrow(a[0]), str(address)});
}

// QX_TRY returns at the first failure, so the order of these lines decides which error a call with
// several bad arguments gets: a bad address is reported before a bad value.
PyResult<Ref> set_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<4>(kSet, args, kw));
  std::string address = QX_TRY(pyapi::arg_str(a[1], "address"));
  std::string value = QX_TRY(pyapi::arg_str(a[2], "value"));
  auto now = QX_TRY(pyapi::arg_opt_float(a[3], "now_serial"));
  return tuple({Ref::borrow(a[0]), str(address), str(value), opt(now)});
}

PyResult<Ref> render_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<5>(kRender, args, kw));
  // A null slot means the argument was not given, and the default of 1.0 applies then. The other
  // three options go to converters that take a possibly null slot themselves.
  double scale = a[1] ? QX_TRY(pyapi::arg_float(a[1], "scale")) : 1.0;
  auto range = QX_TRY(pyapi::arg_opt_str(a[2], "range"));
  auto w = QX_TRY(module::convert_optional_uint32(a[3], "max_width"));
  auto h = QX_TRY(module::convert_optional_uint32(a[4], "max_height"));
  return tuple({Ref::borrow(a[0]), steal(PyFloat_FromDouble(scale)), opt(range), opt(w), opt(h)});
}

PyResult<Ref> accept_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<3>(kAccept, args, kw));
  std::string id = QX_TRY(pyapi::arg_str(a[0], "proposal_id"));
  // Left out, force counts as false; the null check has to come before arg_bool is called.
  bool force = a[1] ? QX_TRY(pyapi::arg_bool(a[1], "force")) : false;
  auto now = QX_TRY(pyapi::arg_opt_float(a[2], "now_serial"));
  return tuple({str(id), Ref::borrow(force ? Py_True : Py_False), opt(now)});
}

PyResult<Ref> collab_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<4>(kCollab, args, kw));
  // The bytes are copied into a string with its own length, and the result is built from that
  // length too, so NUL bytes inside the data survive the round trip.
  std::string data(*QX_TRY(pyapi::arg_bytes(a[0], "data")));
  auto client = QX_TRY(pyapi::arg_opt_u64(a[1], "client_id"));
  bool recalc = a[2] ? QX_TRY(pyapi::arg_bool(a[2], "recalculate")) : false;
  auto now = QX_TRY(pyapi::arg_opt_float(a[3], "now_serial"));
  return tuple({steal(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size()))), opt(client),
                Ref::borrow(recalc ? Py_True : Py_False), opt(now)});
}

PyResult<Ref> save_path_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<1>(kSavePath, args, kw));
  std::string path = QX_TRY(pyapi::arg_path(a[0], "path"));
  // The path is decoded with the file system encoding and not as UTF-8, matching how Python itself
  // turns file names into text.
  return steal(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

PyResult<Ref> pairs_list(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Ref list = QX_TRY(steal(PyList_New(0)));
  for (const auto& [x, y] : pairs) {
    Ref t = QX_TRY(tuple({str(x), str(y)}));
    // PyList_Append adds a reference of its own, unlike PyTuple_SetItem, so t keeps its reference
    // and drops it at the end of the turn.
    if (PyList_Append(list.get(), t.get()) < 0) return Err{Error::fetch()};
  }
  return list;
}

PyResult<Ref> set_many_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<3>(kSetMany, args, kw));
  // The edits are fully converted to pairs of strings before the result is built, so a bad pair in
  // the middle gives an error and not a partial list.
  auto edits = QX_TRY(pyapi::arg_str_pairs(a[1], "edits"));
  return tuple({Ref::borrow(a[0]), pairs_list(edits)});
}

PyResult<Ref> propose_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<4>(kPropose, args, kw));
  std::string agent = QX_TRY(pyapi::arg_str(a[0], "agent_id"));
  // The first member of a triple stays a Python object, because turning it into a sheet needs the
  // sheets of a workbook; Book.propose does that step with its own model.
  auto edits = QX_TRY(pyapi::arg_object_str_str(a[1], "edits"));
  auto note = QX_TRY(pyapi::arg_opt_str(a[2], "note"));
  Ref list = QX_TRY(steal(PyList_New(0)));
  for (const auto& e : edits) {
    Ref t = QX_TRY(tuple({Ref::borrow(e.first.get()), str(e.second), str(e.third)}));
    if (PyList_Append(list.get(), t.get()) < 0) return Err{Error::fetch()};
  }
  return tuple({str(agent), std::move(list), opt(note)});
}

PyResult<Ref> export_markdown_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<3>(kExportMarkdown, args, kw));
  // The converted values are dropped. The call serves to show which argument is refused, and data
  // is checked before the two option texts.
  QX_TRY(pyapi::arg_bytes(a[0], "data"));
  QX_TRY(pyapi::arg_str(a[1], "options"));
  QX_TRY(pyapi::arg_str(a[2], "markdown_options"));
  return none();
}

PyResult<Ref> optional_tail_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<4>(kOptionalTail, args, kw));
  // A missing b comes back as None, so the result looks the same as when None was passed.
  return tuple({Ref::borrow(a[0]), Ref::borrow(a[1] ? a[1] : Py_None)});
}

// The fresh package of a workbook's model, until save exists.

constexpr SV kWorkbook[] = {"workbook"};

PyResult<Ref> bytes_of(std::string_view b) {
  return steal(PyBytes_FromStringAndSize(b.data(), static_cast<Py_ssize_t>(b.size())));
}

// The type check must come first, because value_of treats the object's memory as a WorkbookValue.
// Subclasses pass the check. The pointer leads into the Python object, so it is good as long as
// the caller's argument tuple keeps that object alive.
PyResult<module::WorkbookValue*> workbook_arg(PyObject* o) {
  PyObject* tp = QX_TRY(module::workbook_type());
  if (!PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(tp)))
    return Err{Error::type_error("a Workbook is required")};
  return &pyapi::value_of<module::WorkbookValue>(o);
}

// Wraps the error as the engine does and sends it through the module's own error map, so the tests
// meet the same exception classes as users of the real module.
PyResult<Ref> package_error(const PackageError& e) {
  return Err{module::error_to_exception(EngineError{EngineError::Spreadsheet{e}})};
}

constexpr pyapi::KeywordOnly kDropCharts[] = {{"drop_charts"}};

// write_fresh(workbook, *, drop_charts=False) -> the archive bytes, written without the
// interpreter lock; with drop_charts, of a copy of the model without its chart frames, which a
// fresh package cannot carry.
PyResult<Ref> write_fresh_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<2>({"write_fresh", "", kWorkbook, 1, kDropCharts}, args, kw));
  module::WorkbookValue* wb = QX_TRY(workbook_arg(a[0]));
  const bool drop_charts = a[1] ? QX_TRY(pyapi::arg_bool(a[1], "drop_charts")) : false;
  // Held until the function returns. The model is read below with the interpreter lock released,
  // and this shared borrow is what keeps another thread from taking the exclusive one and changing
  // the model meanwhile.
  auto held = QX_TRY(wb->borrow.shared());
  package::ArchiveSink sink;
  // Nothing inside this lambda may touch a Python object or raise a Python exception. Failures are
  // carried out as results and turned into exceptions once the lock is held again.
  auto [written, blocks] = pyapi::allow_threads([&] {
    std::optional<WorkbookModel> without;
    // The model is copied when charts are to be dropped and is otherwise written in place; the
    // workbook's own chart frames stay as they are in both cases.
    if (drop_charts) {
      without = wb->state->content.model();
      for (Sheet& s : without->sheets) s.chart_frames.clear();
    }
    auto w = write::write_fresh_archive(without ? *without : wb->state->content.model(),
                                        wb->state->content.active_sheet(), sink);
    using Blocks = Result<std::vector<std::string>, opc::EntryError>;
    // std::move is just a cast, so w.ok() still sees the whole result; the move happens later, in
    // the pair's constructor. The sink is finished after a successful write, and an empty list
    // stands in otherwise.
    return std::pair(std::move(w), w.ok() ? sink.finish_blocks() : Blocks({}));
  });
  // This check must come before the one on blocks, which hold an empty successful list when the
  // write has failed.
  if (!written.ok()) return package_error(written.error());
  if (!blocks.ok()) return Err{module::error_to_exception(EngineError{EngineError::Package{blocks.error()}})};
  // Into the bytes object block by block, each let go once copied.
  size_t total = 0;
  // The bytes object is made once at its full size. Blocks of 65536, 65536 and 100 bytes, for
  // example, need 131172.
  for (const std::string& b : *blocks) total += b.size();
  // A null source leaves the buffer unfilled. It may be written to here because no other code has
  // seen the object yet.
  Ref out = QX_TRY(steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(total))));
  char* at = PyBytes_AsString(out.get());
  for (std::string& b : *blocks) {
    at = std::copy(b.begin(), b.end(), at);
    // The temporary takes the buffer and frees it at once, where clear() would keep the capacity.
    // Memory use thus does not stay at two full archives until the end.
    std::string().swap(b);
  }
  return out;
}

// write_fresh_parts(workbook) -> [(name, bytes)] as the writer hands them over.
PyResult<Ref> write_fresh_parts_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<1>({"write_fresh_parts", "", kWorkbook, 1, {}}, args, kw));
  module::WorkbookValue* wb = QX_TRY(workbook_arg(a[0]));
  auto held = QX_TRY(wb->borrow.shared());
  // Runs with the interpreter lock held, unlike write_fresh, and gives the parts in the order the
  // writer produced them, without building an archive.
  auto written = write::write_fresh_package(wb->state->content.model(), wb->state->content.active_sheet());
  if (!written.ok()) return package_error(written.error());
  Ref list = QX_TRY(steal(PyList_New(0)));
  for (const PackageEntry& e : *written) {
    Ref t = QX_TRY(tuple({str(e.name), bytes_of(e.data)}));
    if (PyList_Append(list.get(), t.get()) < 0) return Err{Error::fetch()};
  }
  return list;
}

// Results and errors.

constexpr SV kOne[] = {"a"};
constexpr SV kTwo[] = {"a", "b"};
constexpr SV kThree[] = {"a", "b", "c"};
constexpr SV kFour[] = {"a", "b", "c", "d"};
// Book.mutation takes the first five of these names through a span.
constexpr SV kSix[] = {"a", "b", "c", "d", "e", "f"};

PyResult<Ref> quote_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<1>({"quote", "", kOne, 1, {}}, args, kw));
  std::string text = QX_TRY(pyapi::arg_str(a[0], "a"));
  // Returns the quoted form that debug_quote gives, so its escaping can be compared with expected
  // text from Python.
  return str(debug_quote(text));
}

PyResult<Ref> cell_error_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<1>({"cell_error", "", kOne, 1, {}}, args, kw));
  return module::new_cell_error(QX_TRY(pyapi::arg_str(a[0], "a")));
}

PyResult<Ref> png_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<3>({"png", "", kThree, 3, {}}, args, kw));
  std::string data(*QX_TRY(pyapi::arg_bytes(a[0], "a")));
  module::PngValue v;
  // The bytes are stored as given and not decoded here, so a test may pass data that is no image
  // at all. Width and height are independent of them and have to fit 32 bits.
  v.bytes.assign(data.begin(), data.end());
  v.width = static_cast<uint32_t>(QX_TRY(pyapi::arg_u64(a[1], "b")));
  v.height = static_cast<uint32_t>(QX_TRY(pyapi::arg_u64(a[2], "c")));
  return module::new_png(std::move(v));
}

PyResult<Ref> calculation_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<3>({"calculation", "", kThree, 3, {}}, args, kw));
  // Items in a braced list are evaluated from left to right, so a bad first count is reported
  // before a bad second one.
  return module::new_calculation({QX_TRY(pyapi::arg_u64(a[0], "a")), QX_TRY(pyapi::arg_u64(a[1], "b")),
                                  QX_TRY(pyapi::arg_u64(a[2], "c"))});
}

PyResult<Ref> history_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<4>({"history", "", kFour, 4, {}}, args, kw));
  module::HistoryValue v;
  // The depths and the flags are set independently, so a test can build a combination such as
  // depth 0 with can_undo true.
  v.undo_depth = QX_TRY(pyapi::arg_u64(a[0], "a"));
  v.redo_depth = QX_TRY(pyapi::arg_u64(a[1], "b"));
  v.can_undo = QX_TRY(pyapi::arg_bool(a[2], "c"));
  v.can_redo = QX_TRY(pyapi::arg_bool(a[3], "d"));
  return module::new_history(v);
}

// proposal(id, agent_id, note, [(sheet, address, input, before, after), ...])
PyResult<Ref> proposal_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<4>({"proposal", "", kFour, 4, {}}, args, kw));
  module::ProposalValue v;
  v.id = QX_TRY(pyapi::arg_str(a[0], "a"));
  v.agent_id = QX_TRY(pyapi::arg_str(a[1], "b"));
  v.note = QX_TRY(pyapi::arg_opt_str(a[2], "c"));
  Ref it = QX_TRY(steal(PyObject_GetIter(a[3])));
  // PyTuple_GetItem returns borrowed references, so item must stay alive until the five fields are
  // converted and copied into e.
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    module::ProposedEditValue e;
    e.sheet = QX_TRY(pyapi::arg_u64(PyTuple_GetItem(item.get(), 0), "sheet"));
    e.address = QX_TRY(pyapi::arg_str(PyTuple_GetItem(item.get(), 1), "address"));
    e.input = QX_TRY(pyapi::arg_str(PyTuple_GetItem(item.get(), 2), "input"));
    e.before = QX_TRY(pyapi::arg_str(PyTuple_GetItem(item.get(), 3), "before"));
    e.after = QX_TRY(pyapi::arg_str(PyTuple_GetItem(item.get(), 4), "after"));
    v.edits.push_back(std::move(e));
  }
  // PyIter_Next returns null both at the end and on failure; the pending exception tells the two
  // apart. Without this check a failing iterator would yield a shortened proposal.
  if (PyErr_Occurred()) return Err{Error::fetch()};
  return module::new_proposal(std::move(v));
}

// A bad item is reported under the name "payload", whatever its position in the tuple.
PyResult<std::string> item_str(PyObject* t, Py_ssize_t i) { return pyapi::arg_str(PyTuple_GetItem(t, i), "payload"); }
PyResult<uint64_t> item_u64(PyObject* t, Py_ssize_t i) { return pyapi::arg_u64(PyTuple_GetItem(t, i), "payload"); }

// Reads (sheet, a1) tuples from an iterable, as the stale, mutation and engine-error helpers need
// them. An unreadable address gives a ValueError, and the addresses gathered so far are dropped.
// The order and any duplicates are kept.
PyResult<std::vector<CellAddress>> addresses(PyObject* seq) {
  std::vector<CellAddress> out;
  Ref it = QX_TRY(steal(PyObject_GetIter(seq)));
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    CellAddress c;
    c.sheet = static_cast<SheetId>(QX_TRY(item_u64(item.get(), 0)));
    std::string a1 = QX_TRY(item_str(item.get(), 1));
    auto ref = CellRef::parse_a1(a1);
    if (!ref) return Err{Error::value_error("bad A1 text")};
    c.cell = *ref;
    out.push_back(c);
  }
  if (PyErr_Occurred()) return Err{Error::fetch()};
  return out;
}

// The engine error of kind `k` from the payload tuple `p`.
// The wrapped errors are named by their message: the first of their layer's detail-free errors
// that renders it (for the collaboration kinds, of the update decoder's).
PyResult<authority::Error> authority_with(std::string_view text) {
  // kKinds is a count, so the loop stops before it, and kinds added below it are tried without a
  // change here.
  for (int k = 0; k < authority::DecodeError::kKinds; ++k)
    if (authority::Error e(authority::DecodeError(static_cast<authority::DecodeError::Kind>(k))); e.message() == text)
      return e;
  return Err{Error::value_error("no decoder error has that message")};
}

PyResult<opc::EntryError> entries_with(std::string_view text) {
  // The outer loop runs over entry error kinds and the inner one over zip codes. If several pairs
  // give the same message, the lowest kind wins, then the lowest code. The inner bound is
  // inclusive, so CompressFailed must stay the last code; one added after it would not be tried.
  for (int k = 0; k < opc::kEntryErrorKinds; ++k)
    for (int z = 0; z <= static_cast<int>(zip::ErrorCode::CompressFailed); ++z)
      if (auto e = opc::EntryError::of_zip(static_cast<opc::EntryErrorKind>(k), {static_cast<zip::ErrorCode>(z)});
          e.message() == text)
        return e;
  return Err{Error::value_error("no entry error has that message")};
}

PyResult<PackageError> package_with(std::string_view text) {
  // A kind whose message needs more detail than of(kind) supplies can be found just by the text it
  // gives without that detail.
  for (int k = 0; k < kPackageErrorKinds; ++k)
    if (auto e = PackageError::of(static_cast<PackageErrorKind>(k)); e.message() == text) return e;
  return Err{Error::value_error("no package error has that message")};
}

// Walks the alternatives of the error variant by recursion at compile time, while the text is
// compared at run time and stops the walk at the first match. The alternatives must be
// constructible without arguments.
template <size_t I = 0>
PyResult<std::optional<OpError>> operation_with(std::string_view text) {
  using V = decltype(OpError{}.v);
  // This has to be if constexpr, as in_place_index with an index past the last alternative would
  // not compile. The too-large format text belongs to no alternative and is answered with an empty
  // optional, which E::Operation accepts.
  if constexpr (I == std::variant_size_v<V>) {
    if (text == workbook::kFormatTooLarge) return std::optional<OpError>();
    return Err{Error::value_error("no operation error has that message")};
  } else {
    OpError e{V(std::in_place_index<I>)};
    if (e.message() == text) return std::optional<OpError>(std::move(e));
    return operation_with<I + 1>(text);
  }
}

// For an invalid operation, of the refusals with no text and the payload's number.
PyResult<EngineError::InvalidOperation> refusal_with(std::string_view text, uint64_t number) {
  // The number goes into each candidate before its message is made, so a message that shows a
  // number matches when the payload supplies the same one.
  for (int k = 0; k < kInvalidOperationKinds; ++k)
    if (EngineError::InvalidOperation e{static_cast<InvalidOperationKind>(k), {}, number}; engine_error::message(e) == text)
      return e;
  return Err{Error::value_error("no invalid operation has that message")};
}

PyResult<render::DisplayListError> display_list_with(std::string_view text) {
  // The bound is the last enumerator and is inclusive, so a kind added after
  // DisplayListAllocationFailed needs a new bound here.
  for (int k = 0; k <= static_cast<int>(render::DisplayListError::Kind::DisplayListAllocationFailed); ++k)
    if (render::DisplayListError e{static_cast<render::DisplayListError::Kind>(k), {}, {}, 0}; render::message(e) == text)
      return e;
  return Err{Error::value_error("no display-list error has that message")};
}

PyResult<raster::Error> raster_with(std::string_view text) {
  // Unlike the display-list loop, this one is bounded by a count and therefore exclusive.
  for (int k = 0; k < raster::kErrorKinds; ++k)
    if (raster::Error e(static_cast<raster::ErrorKind>(k)); e.message() == text) return e;
  return Err{Error::value_error("no raster error has that message")};
}

// Builds the error from its number and payload. p must be a tuple, which engine_error_fn checks.
// s(i) and u(i) read item i as text or as an unsigned number. Kinds that wrap an error of another
// layer look it up by message through the *_with functions, and the rest take their payload
// directly.
PyResult<EngineError> build_error(uint64_t k, PyObject* p) {
  using E = EngineError;
  auto s = [&](Py_ssize_t i) { return item_str(p, i); };
  auto u = [&](Py_ssize_t i) { return item_u64(p, i); };
  // The number is cast without a range check: one that names no kind matches no case and reaches
  // the error at the end. Having no default label lets compilers warn when a kind is not handled
  // here.
  switch (static_cast<EngineErrorKind>(k)) {
    case EngineErrorKind::Package: {
      const std::string text = QX_TRY(s(0));
      return E{E::Package{QX_TRY(entries_with(text))}};
    }
    case EngineErrorKind::CollaborativeState:
      return E{E::CollaborativeState{QX_TRY(authority_with(QX_TRY(s(0)))), nullptr}};
    case EngineErrorKind::InvalidClientId: return E{E::InvalidClientId{QX_TRY(u(0)), QX_TRY(u(1))}};
    case EngineErrorKind::ClientIdConflict: return E{E::ClientIdConflict{QX_TRY(u(0))}};
    case EngineErrorKind::InvalidStateVector: return E{E::InvalidStateVector{QX_TRY(authority_with(QX_TRY(s(0))))}};
    case EngineErrorKind::InvalidUpdate: return E{E::InvalidUpdate{QX_TRY(authority_with(QX_TRY(s(0))))}};
    case EngineErrorKind::CollaborationDataTooLarge: return E{E::CollaborationDataTooLarge{QX_TRY(u(0)), QX_TRY(u(1))}};
    case EngineErrorKind::CollaborationPendingUpdatesTooMany:
      return E{E::CollaborationPendingUpdatesTooMany{QX_TRY(u(0)), QX_TRY(u(1))}};
    case EngineErrorKind::NotCollaborative: return E{E::NotCollaborative{}};
    case EngineErrorKind::CollaborativeStructureOperation: return E{E::CollaborativeStructureOperation{}};
    case EngineErrorKind::CollaborativeStructureChanged: return E{E::CollaborativeStructureChanged{}};
    case EngineErrorKind::Spreadsheet: {
      const std::string text = QX_TRY(s(0));
      return E{E::Spreadsheet{QX_TRY(package_with(text))}};
    }
    case EngineErrorKind::Operation: {
      const std::string text = QX_TRY(s(0));
      return E{E::Operation{QX_TRY(operation_with(text))}};
    }
    case EngineErrorKind::NoSheets: return E{E::NoSheets{}};
    case EngineErrorKind::DuplicatePart: return E{E::DuplicatePart{QX_TRY(s(0))}};
    case EngineErrorKind::SheetOutOfRange: return E{E::SheetOutOfRange{static_cast<SheetId>(QX_TRY(u(0)))}};
    case EngineErrorKind::CellOutOfRange:
      return E{E::CellOutOfRange{CellRef{static_cast<uint32_t>(QX_TRY(u(0))), static_cast<uint32_t>(QX_TRY(u(1)))}}};
    case EngineErrorKind::InvalidOperation: {
      const std::string text = QX_TRY(s(0));
      uint64_t number = 0;
      // The second item is optional. A payload of one text leaves the number at 0.
      if (PyTuple_Size(p) > 1) number = QX_TRY(u(1));
      return E{QX_TRY(refusal_with(text, number))};
    }
    case EngineErrorKind::InvalidRequest: return engine_error::invalid_request(json::custom(QX_TRY(s(0))));
    case EngineErrorKind::ChartFrameShifted: return E{E::ChartFrameShifted{QX_TRY(s(0))}};
    case EngineErrorKind::ProposalNotFound: return E{E::ProposalNotFound{QX_TRY(s(0))}};
    // The first payload item is itself an iterable of (sheet, a1) tuples, not a text or a number.
    case EngineErrorKind::StaleProposal: return E{E::StaleProposal{QX_TRY(addresses(PyTuple_GetItem(p, 0)))}};
    case EngineErrorKind::RangeTooLarge: return E{E::RangeTooLarge{QX_TRY(u(0)), QX_TRY(u(1)), QX_TRY(u(2))}};
    case EngineErrorKind::InvalidViewport: return E{E::InvalidViewport{}};
    case EngineErrorKind::DisplayTooLarge: return E{E::DisplayTooLarge{QX_TRY(u(0)), QX_TRY(u(1))}};
    case EngineErrorKind::DisplayList: {
      const std::string text = QX_TRY(s(0));
      return E{E::DisplayList{QX_TRY(display_list_with(text))}};
    }
    case EngineErrorKind::InvalidScale:
      // The error keeps the scale as a float, so the Python value is rounded to single precision
      // before it reaches the message.
      return E{E::InvalidScale{static_cast<float>(QX_TRY(pyapi::arg_float(PyTuple_GetItem(p, 0), "payload")))}};
    case EngineErrorKind::RenderTooLarge:
      return E{E::RenderTooLarge{static_cast<uint32_t>(QX_TRY(u(0))), static_cast<uint32_t>(QX_TRY(u(1))),
                                 static_cast<uint32_t>(QX_TRY(u(2)))}};
    case EngineErrorKind::RenderAreaTooLarge:
      return E{E::RenderAreaTooLarge{static_cast<uint32_t>(QX_TRY(u(0))), static_cast<uint32_t>(QX_TRY(u(1))),
                                     QX_TRY(u(2))}};
    case EngineErrorKind::Raster: {
      const std::string text = QX_TRY(s(0));
      return E{E::Raster{QX_TRY(raster_with(text))}};
    }
  }
  return Err{Error::value_error("no such kind")};
}

// engine_error(kind, payload): raises the exception of the error.
PyResult<Ref> engine_error_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<2>({"engine_error", "", kTwo, 2, {}}, args, kw));
  uint64_t k = QX_TRY(pyapi::arg_u64(a[0], "a"));
  // build_error indexes the payload with tuple calls, so another type is refused here with a
  // TypeError.
  if (!PyTuple_Check(a[1])) return Err{pyapi::not_instance(a[1], "tuple")};
  EngineError e = QX_TRY(build_error(k, a[1]));
  // There is no successful return: a caller sees either the exception of the requested error or
  // the one saying why it could not be built.
  return Err{module::error_to_exception(std::move(e))};
}

PyResult<Ref> kind_name_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<1>({"kind_name", "", kOne, 1, {}}, args, kw));
  uint64_t k = QX_TRY(pyapi::arg_u64(a[0], "a"));
  // The range is checked before the cast, so kind_name is not asked about a number outside the
  // enumeration.
  if (k >= kEngineErrorKindCount) return Err{Error::value_error("no such kind")};
  return str(engine_error::kind_name(static_cast<EngineErrorKind>(k)));
}

// function_status(name): "built" when the evaluator has a routine or a special form for the
// function, "unknown" otherwise.
PyResult<Ref> function_status_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<1>({"function_status", "", kOne, 1, {}}, args, kw));
  const std::string name = QX_TRY(pyapi::arg_str(a[0], "a"));
  const functions::FunctionInfo* f = functions::find_function(name);
  // A function that is listed but has neither routine nor form also counts as "unknown", the same
  // as a name that is not found.
  return str(f && (f->routine || f->form) ? "built" : "unknown");
}

// stale(message, [(sheet, a1), ...], [sheet ids]): raises the StaleProposalError.
PyResult<Ref> stale_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<3>({"stale", "", kThree, 3, {}}, args, kw));
  std::string message = QX_TRY(pyapi::arg_str(a[0], "a"));
  auto cells = QX_TRY(addresses(a[1]));
  std::vector<std::string> ids;
  Ref it = QX_TRY(steal(PyObject_GetIter(a[2])));
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) ids.push_back(QX_TRY(pyapi::arg_str(item.get(), "c")));
  if (PyErr_Occurred()) return Err{Error::fetch()};
  // Calls the raising function directly with the given message and ids, so the attributes of the
  // exception can be tested without building an engine error.
  return Err{module::raise_stale_proposal(message, cells, ids)};
}

// fault(kind): a failure escaping a body.
PyResult<Ref> fault_fn(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<1>({"fault", "", kOne, 1, {}}, args, kw));
  std::string kind = QX_TRY(pyapi::arg_str(a[0], "a"));
  // These leave the body as C++ exceptions, to be caught by the entry wrapper around it, since
  // they must not pass through the interpreter's C frames. The thrown int is no std::exception, so
  // it needs a catch-all handler. Any other text takes the ordinary path of a returned error.
  if (kind == "bad_alloc") throw std::bad_alloc();
  if (kind == "exception") throw std::runtime_error("escaped fault");
  if (kind == "unknown") throw 42;
  return Err{Error::internal("an internal fault")};
}

// Lock counts seen by a body: (held, while released).
PyResult<Ref> lock_counts_fn(PyObject*) {
  int held = pyapi::lock_count();
  // The lambda reads the count and touches no Python object, as the interpreter lock is released
  // while it runs.
  int released = pyapi::allow_threads([] { return pyapi::lock_count(); });
  return tuple({steal(PyLong_FromLong(held)), steal(PyLong_FromLong(released))});
}

// Book: a workbook model with sheets of given names, a borrow word and a hold that keeps a
// borrow while the interpreter lock is released.
struct BookValue {
  WorkbookModel model;
  pyapi::BorrowFlag borrow;
  // Guards holding and let_go; cv is notified when hold() sets the first or let_go() sets the
  // second. The borrow flag is separate and is not guarded by it.
  std::mutex mu;
  std::condition_variable cv;
  bool holding = false;
  bool let_go = false;
};

PyObject* book_new(PyTypeObject* tp, PyObject* args, PyObject* kw) {
  // The guard keeps C++ exceptions from leaving this slot function, which the interpreter calls
  // directly.
  return pyapi::guard_object([&]() -> PyResult<Ref> {
    auto a = QX_TRY(pyapi::match<1>({"Book", "", kOne, 1, {}}, args, kw));
    Ref obj = QX_TRY(steal(reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc))(tp, 0)));
    // The value must be constructed before the next step that can fail. From here on a failure
    // drops obj, and the dealloc registered for the class expects a constructed BookValue.
    auto* v = new (&pyapi::value_of<BookValue>(obj.get())) BookValue();
    Ref it = QX_TRY(steal(PyObject_GetIter(a[0])));
    while (Ref item = Ref::steal(PyIter_Next(it.get())))
      v->model.sheets.push_back(Sheet::empty(QX_TRY(pyapi::arg_str(item.get(), "names"))));
    // Tells a failing iterator from one that has ended, so a book is not returned with some of its
    // sheets missing.
    if (PyErr_Occurred()) return Err{Error::fetch()};
    return obj;
  });
}

// For functions registered on Book, where the interpreter has already checked the type of self.
BookValue& book(PyObject* self) { return pyapi::value_of<BookValue>(self); }

constexpr pyapi::Signature kBookSheetIndex{"sheet_index", "Book", kSheet, 1, {}};
// Gets the value and the matched arguments from method_entry, so it does no matching or borrowing
// of its own.
PyResult<Ref> book_sheet_index(BookValue& b, const pyapi::Arguments<1>& a) {
  SheetId id = QX_TRY(module::convert_sheet(b.model.sheets, a[0]));
  return steal(PyLong_FromUnsignedLong(id));
}

PyResult<Ref> book_cell(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<1>({"cell", "Book", kOne, 1, {}}, args, kw));
  // The conversion error names the argument "address", though the signature calls it "a".
  std::string text = QX_TRY(pyapi::arg_str(a[0], "address"));
  return cell_tuple(QX_TRY(module::convert_cell(text)));
}

PyResult<Ref> book_range(PyObject*, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<1>({"range", "Book", kOne, 1, {}}, args, kw));
  std::string text = QX_TRY(pyapi::arg_str(a[0], "range"));
  CellRange r = QX_TRY(module::convert_range(text));
  return tuple({cell_tuple(r.start), cell_tuple(r.end)});
}

PyResult<Ref> book_set_many(BookValue& b, const pyapi::Arguments<3>& a) {
  // The pairs are converted before the sheet is resolved and the addresses are parsed last, so a
  // malformed list is reported ahead of an unknown sheet, and that ahead of a bad address.
  auto pairs = QX_TRY(pyapi::arg_str_pairs(a[1], "edits"));
  SheetId sheet = QX_TRY(module::convert_sheet(b.model.sheets, a[0]));
  auto edits = QX_TRY(module::convert_edit_pairs(pairs));
  Ref list = QX_TRY(steal(PyList_New(0)));
  for (const auto& e : edits) {
    // The address is written back from the parsed cell, so a test sees the form to_a1 gives and
    // not the text it passed in.
    Ref t = QX_TRY(tuple({steal(PyLong_FromUnsignedLong(sheet)), str(e.cell.to_a1()), str(e.value)}));
    if (PyList_Append(list.get(), t.get()) < 0) return Err{Error::fetch()};
  }
  return list;
}

PyResult<Ref> book_propose(BookValue& b, const pyapi::Arguments<4>& a) {
  // Checked for being text and then dropped; it is converted first so that a bad agent id is
  // reported before bad edits.
  QX_TRY(pyapi::arg_str(a[0], "agent_id"));
  auto triples = QX_TRY(pyapi::arg_object_str_str(a[1], "edits"));
  auto edits = QX_TRY(module::convert_edit_triples(b.model.sheets, triples));
  Ref list = QX_TRY(steal(PyList_New(0)));
  for (const auto& e : edits) {
    Ref t = QX_TRY(tuple({steal(PyLong_FromUnsignedLong(e.sheet)), str(e.cell.to_a1()), str(e.value)}));
    if (PyList_Append(list.get(), t.get()) < 0) return Err{Error::fetch()};
  }
  return list;
}

// hold(exclusive): keeps the borrow, with the interpreter lock released, until let_go().
PyResult<Ref> book_hold(PyObject* self, PyObject* args, PyObject* kw) {
  auto a = QX_TRY(pyapi::match<1>({"hold", "Book", kOne, 1, {}}, args, kw));
  bool exclusive = QX_TRY(pyapi::arg_bool(a[0], "exclusive"));
  BookValue& b = book(self);
  auto run = [&] {
    pyapi::allow_threads([&] {
      // mu is locked and unlocked inside the section without the interpreter lock, so this thread
      // does not wait for that lock while holding mu. let_go() locks mu with the interpreter lock
      // held and would otherwise be able to deadlock with it.
      std::unique_lock lock(b.mu);
      b.holding = true;
      // Clears what an earlier let_go() left behind. A let_go() that comes before this line is
      // lost, so a test should call wait_held() first.
      b.let_go = false;
      b.cv.notify_all();
      // Waiting gives up mu until it is notified. The limit of 30 seconds lets a test whose other
      // thread has failed finish; hold() then returns None just as after let_go().
      b.cv.wait_for(lock, std::chrono::seconds(30), [&] { return b.let_go; });
      b.holding = false;
    });
  };
  if (exclusive) {
    // The guard lives to the end of its branch and so covers the whole of run(). If the borrow is
    // refused, the function returns here and holding stays false.
    auto borrow = QX_TRY(b.borrow.exclusive());
    run();
  } else {
    auto borrow = QX_TRY(b.borrow.shared());
    run();
  }
  return none();
}

PyResult<Ref> book_wait_held(PyObject* self) {
  BookValue& b = book(self);
  // The interpreter lock must be released while waiting, or the thread that is to call hold()
  // could not run. The condition is tested before sleeping, so a hold already in place returns at
  // once; False means 30 seconds passed without one.
  bool held = pyapi::allow_threads([&] {
    std::unique_lock lock(b.mu);
    return b.cv.wait_for(lock, std::chrono::seconds(30), [&] { return b.holding; });
  });
  return Ref::borrow(held ? Py_True : Py_False);
}

PyResult<Ref> book_let_go(PyObject* self) {
  BookValue& b = book(self);
  {
    // Setting the flag under mu keeps the change from falling between the waiter's test of the
    // condition and its sleep, where the notification would be lost.
    std::lock_guard lock(b.mu);
    b.let_go = true;
  }
  b.cv.notify_all();
  return none();
}

PyResult<Ref> book_read(PyObject* self) {
  auto borrow = QX_TRY(book(self).borrow.shared());
  // The word is read while this call's own borrow is in place, so the number includes it.
  return steal(PyLong_FromSsize_t(book(self).borrow.load()));
}

PyResult<Ref> book_write(PyObject* self) {
  // Refused while another borrow is held; otherwise it returns the word as it stands during an
  // exclusive borrow.
  auto borrow = QX_TRY(book(self).borrow.exclusive());
  return steal(PyLong_FromSsize_t(book(self).borrow.load()));
}

// Takes no borrow, so it can be read during hold() in either mode and does not change what it
// reports.
PyResult<Ref> book_flag(PyObject* self) { return steal(PyLong_FromSsize_t(book(self).borrow.load())); }

// mutation(applied, changed, cycles, limited, active): lists of (sheet, a1).
PyResult<Ref> book_mutation(PyObject* self, PyObject* args, PyObject* kw) {
  // The call takes five arguments, so the six names are cut to a to e: applied, changed, cycles,
  // limited and active, in that order.
  auto a = QX_TRY(pyapi::match<5>({"mutation", "Book", std::span(kSix).first(5), 5, {}}, args, kw));
  bool applied = QX_TRY(pyapi::arg_bool(a[0], "a"));
  auto changed = QX_TRY(addresses(a[1]));
  auto cycles = QX_TRY(addresses(a[2]));
  auto limited = QX_TRY(addresses(a[3]));
  auto active = static_cast<SheetId>(QX_TRY(pyapi::arg_u64(a[4], "e")));
  return module::new_mutation(
      module::mutation_value(applied, std::move(changed), std::move(cycles), std::move(limited), active,
                             book(self).model.sheets));
}

constexpr SV kNames[] = {"names"};
constexpr pyapi::Signature kBookCount{"count", "Book", kNames, 1, {}};
PyResult<Ref> book_count(PyObject* self, const pyapi::Arguments<1>& a) {
  // Registered as a static method, so self has to be null; the check shows that the entry passes
  // none.
  if (self) return Err{Error::internal("a static method got self")};
  // A length of -1 means the object has no usable length and an exception is pending.
  Py_ssize_t n = PyObject_Length(a[0]);
  if (n < 0) return Err{Error::fetch()};
  return steal(PyLong_FromSsize_t(n));
}

constexpr auto Shared = pyapi::Borrow::Shared;
constexpr auto Exclusive = pyapi::Borrow::Exclusive;

PyResult<Ref> build_book() {
  // Two ways of registering a body are used side by side. method_entry is given the borrow mode
  // and the signature, and the body receives matched arguments; entry_varargs and entry_noargs
  // pass the raw call on, so the body does its own matching and borrowing. hold, read and write
  // need the second way because they test the borrow itself. In the doc texts, the part up to the
  // "--" line is what Python shows as the text signature.
  pyapi::ClassBuilder b("_qx_boundary_testing.Book", static_cast<int>(sizeof(pyapi::Object<BookValue>)));
  b.slot(Py_tp_dealloc, reinterpret_cast<void*>(&pyapi::dealloc<BookValue>))
      .slot(Py_tp_new, reinterpret_cast<void*>(&book_new))
      .method("sheet_index", pyapi::method_entry<BookValue, Shared, kBookSheetIndex, book_sheet_index>,
              "sheet_index($self, sheet)\n--\n\n")
      .method("count", pyapi::method_entry<BookValue, pyapi::Borrow::None, kBookCount, book_count>,
              "count(names)\n--\n\nCounts the names.", true)
      .method("cell", pyapi::entry_varargs<book_cell>, nullptr)
      .method("range", pyapi::entry_varargs<book_range>, nullptr)
      .method("set_many", pyapi::method_entry<BookValue, Exclusive, kSetMany, book_set_many>,
              "set_many($self, sheet, edits, *, now_serial=None)\n--\n\nWrite many cells as one undo step.")
      .method("propose", pyapi::method_entry<BookValue, Exclusive, kPropose, book_propose>, nullptr)
      .method("hold", pyapi::entry_varargs<book_hold>, nullptr)
      .method("mutation", pyapi::entry_varargs<book_mutation>, nullptr)
      .method_noargs("wait_held", pyapi::entry_noargs<book_wait_held>, nullptr)
      .method_noargs("let_go", pyapi::entry_noargs<book_let_go>, nullptr)
      .method_noargs("read", pyapi::entry_noargs<book_read>, nullptr)
      .method_noargs("write", pyapi::entry_noargs<book_write>, nullptr)
      .property("flag", pyapi::entry_getter<book_flag>);
  return b.build();
}

template <auto F>
PyMethodDef varargs(const char* name) {
  // The entry takes three arguments while the table's function type has two, hence the cast
  // through a neutral function pointer. METH_KEYWORDS makes the interpreter call it with all
  // three, so the flags must stay in step with the entry. The table stores the name pointer, so
  // the name must outlive the module, as the literals below do.
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&pyapi::entry_varargs<F>)),
          METH_VARARGS | METH_KEYWORDS, nullptr};
}

int exec(PyObject* m) {
  // -1 is how an exec slot reports failure; the import of this module then raises the pending
  // exception.
  return pyapi::guard_value<int>(-1, [&]() -> PyResult<int> {
    // Objects made here must be of the real module's classes.
    Ref real = QX_TRY(steal(PyImport_ImportModule("_quorvane_xlsx")));
    // Must come before anything that makes an object of those classes. If the real module cannot
    // be imported, this one fails to import as well.
    QX_CHECK(module::adopt_module_objects(real.get()));
    Ref book_type = QX_TRY(build_book());
    // PyModule_AddObjectRef takes a reference of its own, so book_type can drop its one at the end
    // of the scope.
    if (PyModule_AddObjectRef(m, "Book", book_type.get()) < 0) return Err{Error::fetch()};
    Ref structure_type = QX_TRY(build_structure_book());
    if (PyModule_AddObjectRef(m, "StructureBook", structure_type.get()) < 0) return Err{Error::fetch()};
    return 0;
  });
}

}  // namespace
}  // namespace qx::testing

// The interpreter finds this function by name, PyInit_ followed by the module name, so the two
// must change together.
PyMODINIT_FUNC PyInit__qx_boundary_testing(void) {
  using namespace qx::testing;
  // The interpreter keeps pointers to this table, the slots and the definition after this function
  // returns, so they must be static. The entry of nulls ends the table; new functions go before
  // it.
  static PyMethodDef methods[] = {
      varargs<value_fn>("value"),
      varargs<set_fn>("set"),
      varargs<render_fn>("render_png"),
      varargs<accept_fn>("accept_proposal"),
      varargs<collab_fn>("open_collaborative"),
      varargs<save_path_fn>("save_path"),
      varargs<set_many_fn>("set_many"),
      varargs<propose_fn>("propose"),
      varargs<export_markdown_fn>("export_xlsx_markdown_json"),
      varargs<optional_tail_fn>("optional_tail"),
      varargs<write_fresh_fn>("write_fresh"),
      varargs<write_fresh_parts_fn>("write_fresh_parts"),
      varargs<quote_fn>("quote"),
      varargs<cell_error_fn>("cell_error"),
      varargs<png_fn>("png"),
      varargs<calculation_fn>("calculation"),
      varargs<history_fn>("history"),
      varargs<proposal_fn>("proposal"),
      varargs<engine_error_fn>("engine_error"),
      varargs<kind_name_fn>("kind_name"),
      varargs<stale_fn>("stale"),
      varargs<function_status_fn>("function_status"),
      varargs<fault_fn>("fault"),
      canonical_formula_method(),
      {"lock_counts", reinterpret_cast<PyCFunction>(&qx::pyapi::entry_noargs<lock_counts_fn>), METH_NOARGS, nullptr},
      {nullptr, nullptr, 0, nullptr},
  };
  static PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(&exec)}, {0, nullptr}};
  static PyModuleDef def = {PyModuleDef_HEAD_INIT, "_qx_boundary_testing", nullptr, 0, methods, slots,
                            nullptr, nullptr, nullptr};
  // Returns the definition and not a finished module: the import machinery creates the module from
  // it and then runs exec, where the classes are added.
  return PyModuleDef_Init(&def);
}

/*
 * Gives Python's Workbook the methods two replicas use to stay in step, carrying state vectors and
 * updates as bytes. A peer's state vector goes into diff, and the bytes that come back are what
 * the peer feeds to its own apply_update. Methods without arguments run through shared_noargs
 * under a shared borrow, while diff and apply_update get their borrow from method_entry. Apart
 * from apply_update, the bodies read the document and leave it as it was. Engine errors become
 * Python exceptions through error_to_exception.
 */
#include "module/collab_methods.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "authority/checked_update.h"
#include "authority/sheet_codec.h"
#include "workbook/bootstrap.h"
#include "workbook/remote.h"
#include "workbook/state.h"
#include "module/classes.h"
#include "module/errors.h"
#include "module/init.h"
#include "module/workbook.h"
#include "pyapi/args.h"
#include "pyapi/guard.h"
#include "pyapi/method.h"
#include "ydoc/doc.h"
#include "ydoc/encoding.h"

namespace qx::module {

using pyapi::Borrow;
using pyapi::Error;
using pyapi::PyResult;
using pyapi::Ref;
using pyapi::Signature;

namespace {

// Takes over a new reference from the C API. Null means the call failed and set a Python error,
// which is fetched here so it travels as a result.
PyResult<Ref> steal(PyObject* o) {
  if (!o) return Err{Error::fetch()};
  return Ref::steal(o);
}

// Python copies the bytes, so the buffer behind the span, often a temporary, may die right after
// the call.
PyResult<Ref> bytes_object(std::span<const uint8_t> b) {
  return steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size())));
}

// Serves both directions: input a caller hands over and an answer that grew past the limit.
Error too_large(uint64_t bytes) {
  return error_to_exception(EngineError{EngineError::CollaborationDataTooLarge{bytes, kMaxCollaborationBytes}});
}

const WorkbookState& st(const WorkbookValue& v) { return *v.state; }

// Entries ascending by client id, each client id masked to 53 bits.
PyResult<Ref> state_vector_of(const WorkbookValue& v) {
  const ydoc::StateVector sv = st(v).collab.replica().document->read().state_vector();
  std::vector<std::pair<uint64_t, uint32_t>> entries;
  entries.reserve(sv.size());
  // Masking comes before sorting, so the order is that of the ids as written and not of the raw
  // ones.
  for (const auto& [client, clock] : sv) entries.emplace_back(client & ydoc::kMaxClientId, clock);
  std::sort(entries.begin(), entries.end());
  ydoc::Encoder e;
  e.reserve(1024);
  // The layout is the entry count, then client and clock for each entry. Clients 7 at clock 3 and
  // 2 at clock 5 are written as 2, 2, 5, 7, 3.
  e.var_uint(entries.size());
  for (const auto& [client, clock] : entries) {
    e.var_uint(client);
    e.var_uint(clock);
  }
  return bytes_object(e.take());
}

PyResult<Ref> state_as_update_of(const WorkbookValue& v) {
  return bytes_object(authority::state_as_update(*st(v).collab.replica().document));
}

PyResult<Ref> dropped_updates_of(const WorkbookValue& v) {
  const auto& dropped = st(v).collab.dropped_updates();
  // The list starts with n empty slots, filled by index below. An early return on error drops the
  // partly filled list, which Python permits.
  Ref list = QX_TRY(steal(PyList_New(static_cast<Py_ssize_t>(dropped.size()))));
  for (size_t i = 0; i < dropped.size(); ++i) {
    Ref update = QX_TRY(bytes_object(dropped[i].update));
    Ref reason = QX_TRY(pyapi::str_object(dropped[i].reason_text()));
    Ref entry;
    // An entry with left_out becomes a 4-tuple that adds client and clock; otherwise it is a
    // 2-tuple. Callers tell the two apart by length.
    if (const auto& left = dropped[i].left_out) {
      Ref client = QX_TRY(steal(PyLong_FromUnsignedLongLong(left->client)));
      Ref clock = QX_TRY(steal(PyLong_FromUnsignedLong(left->clock)));
      // PyTuple_Pack takes its own references, so the local Refs still give up theirs at the end
      // of the scope.
      entry = QX_TRY(steal(PyTuple_Pack(4, update.get(), reason.get(), client.get(), clock.get())));
    } else {
      entry = QX_TRY(steal(PyTuple_Pack(2, update.get(), reason.get())));
    }
    // PyList_SetItem takes over the reference it is given, hence release() here, unlike the tuple
    // calls above.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), entry.release());
  }
  return list;
}

constexpr std::string_view kStateVector[] = {"state_vector"};
constexpr std::string_view kUpdate[] = {"update"};
constexpr pyapi::KeywordOnly kNowSerial[] = {{"now_serial"}};
constexpr Signature kDiffSig{"diff", "Workbook", kStateVector, 1, {}};
// now_serial can only be passed by keyword, and the body finds it at a[1], after the positional
// update.
constexpr Signature kApplySig{"apply_update", "Workbook", kUpdate, 1, kNowSerial};

PyResult<Ref> diff_body(WorkbookValue& v, const pyapi::Arguments<1>& a) {
  std::span<const uint8_t> sv = QX_TRY(pyapi::arg_bytes_view(a[0], "state_vector"));
  // The size is checked before decoding, so oversized input costs no parsing.
  if (sv.size() > kMaxCollaborationBytes) return Err{too_large(sv.size())};
  auto decoded = authority::decode_state_vector_checked(sv);
  if (!decoded) return Err{error_to_exception(EngineError{EngineError::InvalidStateVector{std::move(decoded).error()}})};
  std::vector<uint8_t> answer = st(v).collab.replica().document->read().encode_state_as_update(*decoded);
  // A short state vector can still ask for a large part of the document, so the answer needs its
  // own check.
  if (answer.size() > kMaxCollaborationBytes) return Err{too_large(answer.size())};
  return bytes_object(answer);
}

PyResult<Ref> apply_update_body(WorkbookValue& v, const pyapi::Arguments<2>& a) {
  std::span<const uint8_t> update = QX_TRY(pyapi::arg_bytes_view(a[0], "update"));
  std::optional<double> now = QX_TRY(pyapi::arg_opt_float(a[1], "now_serial"));
  if (update.size() > kMaxCollaborationBytes) return Err{too_large(update.size())};
  // The engine works inside allow_threads, so the lambda must touch no Python objects. The
  // exclusive borrow keeps other calls off this workbook meanwhile, and building the exception or
  // Mutation waits until it returns.
  auto outcome = pyapi::allow_threads([&] { return workbook::apply_remote_update(*v.state, update, now); });
  if (!outcome) return Err{error_to_exception(std::move(outcome).error())};
  const WorkbookState& s = *v.state;
  // The active sheet and the sheet list are read after the update, so the Mutation describes the
  // workbook as the update left it.
  return new_mutation(mutation_value(outcome->applied, std::move(outcome->changed), std::move(outcome->cycles),
                                     std::move(outcome->limited), s.content.active_sheet(), s.content.model().sheets));
}

template <auto Body>
PyResult<Ref> shared_noargs(PyObject* self) {
  WorkbookValue& v = pyapi::value_of<WorkbookValue>(self);
  // The guard must stay a named local: it holds the shared borrow until Body has returned. If the
  // borrow is refused, Body does not run.
  auto held = QX_TRY(v.borrow.shared());
  return Body(static_cast<const WorkbookValue&>(v));
}

template <auto Body>
constexpr PyCFunction noargs = &pyapi::entry_noargs<shared_noargs<Body>>;

template <Borrow B, const Signature& Sig, auto Body>
constexpr pyapi::FastMethod method = pyapi::method_entry<WorkbookValue, B, Sig, Body>;

}  // namespace

// Each docstring opens with the signature and a "--" line, the form from which Python fills in
// __text_signature__.
void add_collab_members(pyapi::ClassBuilder& b) {
  b.method_noargs("state_vector", noargs<state_vector_of>,
                  "state_vector($self)\n--\n\nThis replica's state vector, to hand a peer so it can compute a diff.")
      .method_noargs("state_as_update", noargs<state_as_update_of>,
                     "state_as_update($self)\n--\n\nThe whole document as one update, for a peer joining from nothing.")
      .method("diff", method<Borrow::Shared, kDiffSig, diff_body>,
              "diff($self, state_vector)\n--\n\nThe update carrying everything the peer's state vector is missing.")
      .method("apply_update", method<Borrow::Exclusive, kApplySig, apply_update_body>,
              "apply_update($self, update, *, now_serial=None)\n--\n\n")
      .method_noargs("dropped_updates", noargs<dropped_updates_of>,
                     "dropped_updates($self)\n--\n\n(update, reason) of each queued peer update that the last "
                     "apply_update gave up on because it no longer integrates, oldest first, with (update, reason, "
                     "client, clock) of each cell, style or size entry, sheet map key or removed map it took into "
                     "the document that the workbook leaves out as invalid, with the id of the item holding it "
                     "(for a removal, the item that held it).");
}

}  // namespace qx::module

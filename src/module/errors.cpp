/*
 * Maps engine errors to Python exceptions by their kind and builds the one exception that carries
 * data, StaleProposalError. error_to_exception makes the message first, then picks the class; for
 * a stale proposal it goes through raise_stale_proposal to build_stale, which attaches the cells
 * as texts and as dictionaries. Each helper hands a Python failure back as an Error, so a failure
 * while building an exception is reported in its place.
 */
#include "module/errors.h"

#include "module/exceptions.h"
#include "pyapi/args.h"
#include "pyapi/guard.h"

namespace qx::module {

using pyapi::Error;
using pyapi::PyResult;
using pyapi::Ref;

namespace {

// Spelt from row and column alone, without the sheet: A1 on two sheets gives the same text twice.
std::string bare_a1(const CellAddress& a) { return CellRef{a.cell.row, a.cell.col, false, false}.to_a1(); }

// Accepts a null value and reports the pending Python error, so callers can pass the result of a C
// API call straight in. The dictionary takes its own reference, and the Ref drops the one it held.
PyResult<void> set_item(PyObject* dict, const char* key, Ref value) {
  if (!value) return Err{Error::fetch()};
  if (PyDict_SetItemString(dict, key, value.get()) < 0) return Err{Error::fetch()};
  return {};
}

// Unlike set_item this does not test for null, so the value must have been checked beforehand.
PyResult<void> set_attr(PyObject* obj, const char* name, Ref value) {
  if (PyObject_SetAttrString(obj, name, value.get()) < 0) return Err{Error::fetch()};
  return {};
}

// Creates the exception with its message, then sets `cells` and `targets` from the same vector.
// Both lists therefore have equal length and order: targets[i] tells which sheet cells[i] is on.
PyResult<Ref> build_stale(const std::string& message, const std::vector<CellAddress>& cells,
                          const std::vector<std::string>& sheet_ids) {
  PyObject* cls = stale_proposal_error();
  if (!cls) return Err{Error::fetch()};
  Ref text = QX_TRY(pyapi::str_object(message));
  Ref exc = Ref::steal(PyObject_CallFunctionObjArgs(cls, text.get(), nullptr));
  if (!exc) return Err{Error::fetch()};
  Ref texts = Ref::steal(PyList_New(0));
  if (!texts) return Err{Error::fetch()};
  for (const auto& c : cells) {
    Ref s = QX_TRY(pyapi::str_object(bare_a1(c)));
    if (PyList_Append(texts.get(), s.get()) < 0) return Err{Error::fetch()};
  }
  QX_CHECK(set_attr(exc.get(), "cells", std::move(texts)));
  Ref targets = Ref::steal(PyList_New(0));
  if (!targets) return Err{Error::fetch()};
  for (const auto& c : cells) {
    Ref d = QX_TRY(target_dict(c, sheet_ids));
    if (PyList_Append(targets.get(), d.get()) < 0) return Err{Error::fetch()};
  }
  QX_CHECK(set_attr(exc.get(), "targets", std::move(targets)));
  return exc;
}

}  // namespace

PyResult<Ref> target_dict(const CellAddress& cell, const std::vector<std::string>& sheet_ids) {
  Ref d = Ref::steal(PyDict_New());
  if (!d) return Err{Error::fetch()};
  QX_CHECK(set_item(d.get(), "sheet", Ref::steal(PyLong_FromUnsignedLong(cell.sheet))));
  // An index past the end of sheet_ids gives None, so the key is present either way. With two ids,
  // sheet 1 gets its id and sheet 2 gets None.
  if (cell.sheet < sheet_ids.size()) {
    QX_CHECK(set_item(d.get(), "sheetId", QX_TRY(pyapi::str_object(sheet_ids[cell.sheet]))));
  } else {
    QX_CHECK(set_item(d.get(), "sheetId", Ref::borrow(Py_None)));
  }
  QX_CHECK(set_item(d.get(), "row", Ref::steal(PyLong_FromUnsignedLong(cell.cell.row))));
  QX_CHECK(set_item(d.get(), "col", Ref::steal(PyLong_FromUnsignedLong(cell.cell.col))));
  QX_CHECK(set_item(d.get(), "a1", QX_TRY(pyapi::str_object(bare_a1(cell)))));
  return d;
}

Error raise_stale_proposal(const std::string& message, const std::vector<CellAddress>& cells,
                           const std::vector<std::string>& sheet_ids) {
  auto r = build_stale(message, cells, sheet_ids);
  // If the exception could not be built, the error that stopped it is returned, and the caller
  // raises that one.
  if (!r) return std::move(r).error();
  return Error::from_exception(std::move(r).value());
}

Error error_to_exception(EngineError e) {
  // The text is made while the error is still whole, since the stale case below moves the cells
  // out of it.
  std::string message = engine_error::display(e);
  using K = EngineErrorKind;
  switch (e.kind()) {
    case K::Package:
    case K::Spreadsheet:
    case K::NoSheets:
    case K::DuplicatePart:
      return raise_parse(std::move(message));
    case K::CollaborativeState:
      return raise_collaborative_state(std::move(message));
    case K::InvalidUpdate:
      return raise_invalid_update(std::move(message));
    case K::NotCollaborative:
      return raise_not_collaborative(std::move(message));
    case K::SheetOutOfRange:
    case K::CellOutOfRange:
    case K::RangeTooLarge:
    case K::InvalidViewport:
    case K::DisplayTooLarge:
      return raise_range(std::move(message));
    case K::InvalidRequest:
      // ValueError and the KeyError below are Python's own classes, so `except XlsxError` does not
      // catch them.
      return Error::value_error(std::move(message));
    case K::ProposalNotFound:
      // Python shows a KeyError's message in quotes, because str() of it gives the repr of its
      // single argument.
      return Error::key_error(std::move(message));
    case K::InvalidScale:
    case K::RenderTooLarge:
    case K::RenderAreaTooLarge:
    case K::Raster:
      return raise_render(std::move(message));
    case K::StaleProposal: {
      auto cells = std::move(std::get<EngineError::StaleProposal>(e.v).cells);
      // No sheet ids are at hand here, so every target carries None as its sheetId; callers that
      // have them use raise_stale_proposal directly.
      return raise_stale_proposal(message, cells, {});
    }
    default:
      // A kind without a case above ends up as the base XlsxError, so a newly added kind still
      // raises, only less specifically.
      return raise_xlsx(std::move(message));
  }
}

}  // namespace qx::module

/*
 * Creates the module's exception classes on first use and keeps each in a lazy cell. A getter
 * passes its cell and a spec to make_or_fail, which obtains the base class through that class's
 * own getter, so a base exists before its subclass whichever is asked for first. On failure a
 * getter returns null with a Python error set.
 */
#include "module/exceptions.h"

#include <cstring>
#include <iterator>

#include "pyapi/guard.h"

namespace qx::module {
namespace {

// `qualified` must have the form "module.Class", which PyErr_NewExceptionWithDoc requires. `base`
// is a getter and not an object, so filling in a spec creates no class.
struct ExceptionSpec {
  const char* qualified;
  const char* doc;
  pyapi::ExcClass base;  // null: Exception
};

PyObject* make_or_fail(pyapi::LazyObject& cell, const ExceptionSpec& spec) {
  auto r = cell.get([&]() -> pyapi::PyResult<pyapi::Ref> {
    PyObject* base = spec.base ? spec.base() : PyExc_Exception;
    // A getter that returned null has already set the Python error, so it is fetched and passed on
    // unchanged.
    if (!base) return Err{pyapi::Error::fetch()};
    PyObject* cls = PyErr_NewExceptionWithDoc(spec.qualified, spec.doc, base, nullptr);
    if (!cls) {
      // Python's own error is dropped in favour of the internal fault below.
      PyErr_Clear();
      return Err{pyapi::Error::internal("Failed to initialize new exception type.")};
    }
    return pyapi::Ref::steal(cls);
  });
  if (!r) {
    // Puts the error back as Python's pending one, so callers can follow the usual rule of
    // fetching it after a null.
    std::move(r).error().restore();
    return nullptr;
  }
  return *r;
}

// constinit guarantees the cells are ready before any code runs, with no dependence on static
// initialisation order.
constinit pyapi::LazyObject g_exceptions[std::size(kExceptions)];

#define QX_EXCEPTION(i, fn, qualified, doc, base) \
  PyObject* fn() { return make_or_fail(g_exceptions[i], {qualified, doc, base}); }

}  // namespace

// The last index answers with the cell of the internal fault class, which is kept in pyapi; lower
// ones share their cell with the getter of the same number.
pyapi::LazyObject& exception_cell(size_t i) {
  return i + 1 == std::size(kExceptions) ? pyapi::internal_fault_cell() : g_exceptions[i];
}

// Each number selects the cell the getter fills, so two getters must not share one. The null base
// makes XlsxError derive from Exception, and the classes below derive from XlsxError.
QX_EXCEPTION(0, xlsx_error, "_quorvane_xlsx.XlsxError", "Base class for every error raised by the engine.", nullptr)
QX_EXCEPTION(1, parse_error, "_quorvane_xlsx.ParseError", "The workbook could not be read.", xlsx_error)
QX_EXCEPTION(2, range_error, "_quorvane_xlsx.RangeError", "A sheet, cell, or range was out of bounds or too large.",
             xlsx_error)
QX_EXCEPTION(3, render_error, "_quorvane_xlsx.RenderError", "Rendering failed or exceeded a size limit.", xlsx_error)
QX_EXCEPTION(4, invalid_update_error, "_quorvane_xlsx.InvalidUpdateError", "A peer sent an invalid collaboration update.",
             xlsx_error)
QX_EXCEPTION(5, collaborative_state_error, "_quorvane_xlsx.CollaborativeStateError",
             "The local collaborative state is invalid.", xlsx_error)
QX_EXCEPTION(6, stale_proposal_error, "_quorvane_xlsx.StaleProposalError",
             "A proposal's target cells changed before acceptance.", xlsx_error)
QX_EXCEPTION(7, not_collaborative_error, "_quorvane_xlsx.NotCollaborativeError",
             "The operation requires a collaborative workbook.", xlsx_error)

}  // namespace qx::module

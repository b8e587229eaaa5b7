// The module's exception classes, each created once on first use.
#pragma once

#include <string>

#include "pyapi/error.h"
#include "pyapi/guard.h"

namespace qx::module {

// Each returns the class (borrowed), or null with the Python error set.
PyObject* xlsx_error();
PyObject* parse_error();
PyObject* range_error();
PyObject* render_error();
PyObject* invalid_update_error();
PyObject* collaborative_state_error();
PyObject* stale_proposal_error();
PyObject* not_collaborative_error();

struct ExceptionEntry {
  const char* name;  // bare class name
  pyapi::ExcClass get;
};
// The nine, in registration order; the last is the boundary's class of internal faults.
inline constexpr ExceptionEntry kExceptions[] = {
    {"XlsxError", xlsx_error},
    {"ParseError", parse_error},
    {"RangeError", range_error},
    {"RenderError", render_error},
    {"InvalidUpdateError", invalid_update_error},
    {"CollaborativeStateError", collaborative_state_error},
    {"StaleProposalError", stale_proposal_error},
    {"NotCollaborativeError", not_collaborative_error},
    {"InternalFault", pyapi::internal_fault_class},
};

// The cell of kExceptions[i].
pyapi::LazyObject& exception_cell(size_t i);

// Deferred errors of the module's classes and of the built-in ones it raises.
inline pyapi::Error raise_xlsx(std::string m) { return pyapi::Error::deferred(xlsx_error, std::move(m)); }
inline pyapi::Error raise_parse(std::string m) { return pyapi::Error::deferred(parse_error, std::move(m)); }
inline pyapi::Error raise_range(std::string m) { return pyapi::Error::deferred(range_error, std::move(m)); }
inline pyapi::Error raise_render(std::string m) { return pyapi::Error::deferred(render_error, std::move(m)); }
inline pyapi::Error raise_invalid_update(std::string m) {
  return pyapi::Error::deferred(invalid_update_error, std::move(m));
}
inline pyapi::Error raise_collaborative_state(std::string m) {
  return pyapi::Error::deferred(collaborative_state_error, std::move(m));
}
inline pyapi::Error raise_stale(std::string m) { return pyapi::Error::deferred(stale_proposal_error, std::move(m)); }
inline pyapi::Error raise_not_collaborative(std::string m) {
  return pyapi::Error::deferred(not_collaborative_error, std::move(m));
}

}  // namespace qx::module

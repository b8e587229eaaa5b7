// The export doors: the Workbook methods export_structured_json and export_markdown_json (sorted
// keys, inside envelopes), and the module functions export_xlsx_structured_json,
// export_xlsx_markdown_json and render_xlsx_markdown_json (declaration order, no envelope).
// Everything between converting the arguments and building the answer runs without the
// interpreter lock.
#include <string>
#include <string_view>

#include "workbook/state.h"
#include "structured/forms.h"
#include "structured/options.h"
#include "structured/read.h"
#include "markdown/markdown.h"
#include "module/errors.h"
#include "module/workbook.h"
#include "pyapi/args.h"
#include "pyapi/guard.h"
#include "pyapi/method.h"
#include "walk/envelope.h"
#include "walk/walk.h"

namespace qx::module {

using pyapi::Borrow;
using pyapi::PyResult;
using pyapi::Ref;
using pyapi::Signature;

namespace {

// The text of an answer, or the engine error raised once the lock is back.
using Answer = Result<std::string, EngineError>;

using InvalidRequest = EngineError::InvalidRequest;

// Carries the limit that was passed, not the actual size: kMaxRequestBytes for an options text,
// kMaxContentBytes for the content given to render_json.
EngineError request_too_long(size_t limit) { return EngineError{InvalidRequest{InvalidRequest::TooLong{limit}}}; }
EngineError export_refused(std::string message) {
  return EngineError{InvalidRequest{InvalidRequest::ExportRefused{std::move(message)}}};
}
// One value feeds both checked(), which raises it, and result_too_large(), which words it for an
// envelope, so the two doors cannot drift apart in how they refuse.
const EngineError::InvalidOperation kResultTooLarge{InvalidOperationKind::ResultTooLarge, {}, kMaxAnswerBytes};

// The same refusals as the envelopes of the Workbook methods word them.
std::string too_large(size_t limit) { return engine_error::message(InvalidRequest{InvalidRequest::TooLong{limit}}); }
std::string result_too_large() { return engine_error::message(kResultTooLarge); }

// Must run with the interpreter lock held, since both branches make Python objects. The workers
// below return a plain Answer for this reason and leave the conversion to their callers.
PyResult<Ref> answer(Answer a) {
  if (!a) return Err{error_to_exception(std::move(a).error())};
  return pyapi::str_object(*a);
}

// A module function's answer over the byte limit is an error.
Answer checked(std::string text) {
  // A text of exactly kMaxAnswerBytes passes. The text is already built in full here, so the limit
  // bounds what reaches Python and not the memory used on the way.
  if (text.size() > kMaxAnswerBytes) return Err{EngineError{kResultTooLarge}};
  return text;
}

Result<XlsxExportOptions, EngineError> export_options(std::string_view text) {
  auto o = structured::read_export_options(text);
  if (!o) return Err{engine_error::invalid_request(std::move(o).error())};
  return std::move(*o);
}

Result<XlsxMarkdownOptions, EngineError> markdown_options(std::string_view text) {
  auto o = structured::read_markdown_options(text);
  if (!o) return Err{engine_error::invalid_request(std::move(o).error())};
  return std::move(*o);
}

std::string markdown_text(const MarkdownExport& r) {
  json::Writer w;
  markdown::write_result(w, r, structured::JsonForm::Compact);
  return w.take();
}

// The renderer's failure becomes an ExportRefused request error; in workbook_markdown too it
// leaves as an exception and not as an envelope.
Result<MarkdownExport, EngineError> render(const XlsxStructuredContent& content, const XlsxMarkdownOptions& options) {
  auto r = markdown::render_markdown(content, options);
  if (!r) return Err{export_refused(std::move(r).error())};
  return std::move(*r);
}

// ---- module functions

Answer structured_json(SharedBytes data, const std::string& options) {
  // The length is tested before parsing, so an oversized text costs no parse. `data` is moved on
  // to the exporter, so nothing after that call may read it.
  if (options.size() > kMaxRequestBytes) return Err{request_too_long(kMaxRequestBytes)};
  XlsxExportOptions opts = QX_TRY(export_options(options));
  XlsxStructuredContent content = QX_TRY(structured::export_package_content(std::move(data), opts));
  return checked(structured::compact_text(content));
}

// Both option texts are measured, parsed and validated before the package is touched, so a bad
// option costs no export. The order also settles which error is raised when several apply: a fault
// in `options` hides one in `md_options`, and either hides a broken package. Each text is held to
// kMaxRequestBytes on its own, unlike in workbook_markdown, which limits their sum.
Answer markdown_json(SharedBytes data, const std::string& options, const std::string& md_options) {
  if (options.size() > kMaxRequestBytes) return Err{request_too_long(kMaxRequestBytes)};
  XlsxExportOptions opts = QX_TRY(export_options(options));
  if (md_options.size() > kMaxRequestBytes) return Err{request_too_long(kMaxRequestBytes)};
  XlsxMarkdownOptions md = QX_TRY(markdown_options(md_options));
  if (auto v = markdown::validate_options(md); !v) return Err{export_refused(std::move(v).error().message)};
  XlsxStructuredContent content = QX_TRY(structured::export_package_content(std::move(data), opts));
  MarkdownExport result = QX_TRY(render(content, md));
  return checked(markdown_text(result));
}

// The content comes first in full, length and parse, so broken content is reported even when the
// options are oversized or malformed as well. It has its own limit, kMaxContentBytes.
Answer render_json(const std::string& content, const std::string& options) {
  if (content.size() > kMaxContentBytes) return Err{request_too_long(kMaxContentBytes)};
  auto doc = structured::read_content(content);
  if (!doc) return Err{engine_error::invalid_request(std::move(doc).error())};
  if (options.size() > kMaxRequestBytes) return Err{request_too_long(kMaxRequestBytes)};
  XlsxMarkdownOptions md = QX_TRY(markdown_options(options));
  MarkdownExport result = QX_TRY(render(*doc, md));
  return checked(markdown_text(result));
}

// The order of the names fixes the order of `a` in the bodies: "markdown_options" is third, hence
// a[2] there. Each list's length must agree with the count in its signature and with the N of
// match<N>.
constexpr std::string_view kStructuredParams[] = {"data", "options"};
constexpr std::string_view kMarkdownParams[] = {"data", "options", "markdown_options"};
constexpr std::string_view kRenderParams[] = {"content", "options"};
constexpr Signature kStructuredSig{"export_xlsx_structured_json", "", kStructuredParams, 2, {}};
constexpr Signature kMarkdownSig{"export_xlsx_markdown_json", "", kMarkdownParams, 3, {}};
constexpr Signature kRenderSig{"render_xlsx_markdown_json", "", kRenderParams, 2, {}};

// All arguments are converted while the lock is held. The lambda captures the strings by
// reference, which works because they live in this frame until allow_threads returns.
PyResult<Ref> structured_body(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = QX_TRY(pyapi::match<2>(kStructuredSig, args, kwargs));
  SharedBytes data = QX_TRY(pyapi::arg_bytes(a[0], "data"));
  std::string options = QX_TRY(pyapi::arg_str(a[1], "options"));
  return answer(pyapi::allow_threads([&] { return structured_json(std::move(data), options); }));
}

PyResult<Ref> markdown_body(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = QX_TRY(pyapi::match<3>(kMarkdownSig, args, kwargs));
  SharedBytes data = QX_TRY(pyapi::arg_bytes(a[0], "data"));
  std::string options = QX_TRY(pyapi::arg_str(a[1], "options"));
  std::string md = QX_TRY(pyapi::arg_str(a[2], "markdown_options"));
  return answer(pyapi::allow_threads([&] { return markdown_json(std::move(data), options, md); }));
}

PyResult<Ref> render_body(PyObject*, PyObject* args, PyObject* kwargs) {
  auto a = QX_TRY(pyapi::match<2>(kRenderSig, args, kwargs));
  std::string content = QX_TRY(pyapi::arg_str(a[0], "content"));
  std::string options = QX_TRY(pyapi::arg_str(a[1], "options"));
  return answer(pyapi::allow_threads([&] { return render_json(content, options); }));
}

// Kept at namespace scope and not const: PyCFunction_NewEx takes a pointer to each entry and the
// function object goes on using it. There is no closing null entry, because the table travels as a
// span that knows its length. The cast through void (*)() bridges the three-argument entry and the
// two-argument PyCFunction; METH_KEYWORDS makes Python call it with three.
PyMethodDef g_functions[] = {
    {"export_xlsx_structured_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&pyapi::entry_varargs<structured_body>)),
     METH_VARARGS | METH_KEYWORDS,
     "export_xlsx_structured_json(data, options)\n--\n\nExports `.xlsx` bytes as read, without recalculating."},
    {"export_xlsx_markdown_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&pyapi::entry_varargs<markdown_body>)),
     METH_VARARGS | METH_KEYWORDS, "export_xlsx_markdown_json(data, options, markdown_options)\n--\n\n"},
    {"render_xlsx_markdown_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&pyapi::entry_varargs<render_body>)),
     METH_VARARGS | METH_KEYWORDS, "render_xlsx_markdown_json(content, options)\n--\n\n"},
};

// ---- Workbook methods

Answer workbook_structured(WorkbookState& state, const std::string& options) {
  // An oversized request is a normal answer here: the caller gets a JSON envelope with the current
  // version, not an exception. Options that fail to parse do raise, through QX_TRY below.
  if (options.size() > kMaxRequestBytes)
    return structured::limit_refusal(workbook::version_text(state), too_large(kMaxRequestBytes));
  XlsxExportOptions opts = QX_TRY(export_options(options));
  structured::ExportOutcome out = structured::export_workbook_content(state, opts);
  std::string text = out.result ? structured::content_envelope(out.version, *out.result)
                                : structured::refusal_envelope(out.version, out.result.error());
  if (text.size() > kMaxAnswerBytes) return structured::limit_refusal(workbook::version_text(state), result_too_large());
  return text;
}

Answer workbook_markdown(WorkbookState& state, const std::string& options, const std::string& md_options) {
  // The two texts share one allowance. With a limit of 100 bytes, texts of 60 and 50 would be
  // refused here, though markdown_json would accept each alone.
  if (options.size() + md_options.size() > kMaxRequestBytes)
    return structured::limit_refusal(workbook::version_text(state), too_large(kMaxRequestBytes));
  XlsxExportOptions opts = QX_TRY(export_options(options));
  XlsxMarkdownOptions md = QX_TRY(markdown_options(md_options));
  // Read before the export because a refusal of the Markdown options has no outcome to take a
  // version from.
  const std::string version = workbook::version_text(state);
  if (auto v = markdown::validate_options(md); !v) return structured::refusal_envelope(version, v.error());
  structured::ExportOutcome out = structured::export_workbook_content(state, opts);
  if (!out.result) return structured::refusal_envelope(out.version, out.result.error());
  MarkdownExport result = QX_TRY(render(*out.result, md));
  std::string text = structured::markdown_envelope(out.version, result);
  if (text.size() > kMaxAnswerBytes) return structured::limit_refusal(workbook::version_text(state), result_too_large());
  return text;
}

constexpr std::string_view kOptions[] = {"options"};
constexpr std::string_view kBothOptions[] = {"options", "markdown_options"};
constexpr Signature kExportStructuredSig{"export_structured_json", "Workbook", kOptions, 1, {}};
constexpr Signature kExportMarkdownSig{"export_markdown_json", "Workbook", kBothOptions, 2, {}};

PyResult<Ref> export_structured_body(WorkbookValue& v, const pyapi::Arguments<1>& a) {
  std::string options = QX_TRY(pyapi::arg_str(a[0], "options"));
  return answer(pyapi::allow_threads([&] { return workbook_structured(*v.state, options); }));
}

PyResult<Ref> export_markdown_body(WorkbookValue& v, const pyapi::Arguments<2>& a) {
  std::string options = QX_TRY(pyapi::arg_str(a[0], "options"));
  std::string md = QX_TRY(pyapi::arg_str(a[1], "markdown_options"));
  return answer(pyapi::allow_threads([&] { return workbook_markdown(*v.state, options, md); }));
}

}  // namespace

// The span points at the static table itself, so the entries' addresses stay valid for as long as
// the module's functions need them.
std::span<PyMethodDef> export_module_functions() { return g_functions; }

void add_export_members(pyapi::ClassBuilder& b) {
  b.method("export_structured_json",
           pyapi::method_entry<WorkbookValue, Borrow::Shared, kExportStructuredSig, export_structured_body>,
           "export_structured_json($self, options)\n--\n\n")
      .method("export_markdown_json",
              pyapi::method_entry<WorkbookValue, Borrow::Shared, kExportMarkdownSig, export_markdown_body>,
              "export_markdown_json($self, options, markdown_options)\n--\n\n");
}

}  // namespace qx::module

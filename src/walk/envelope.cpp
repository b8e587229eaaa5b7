/*
 * Builds each answer as JSON text with a writer of its own. Both success forms share one template,
 * which writes the outer object and calls back for the content value; refusals have their own
 * builder, which limit_refusal reuses. Keys appear in the order they are written, so the ascending
 * order rests on the order of the calls.
 */
#include "walk/envelope.h"

#include "structured/forms.h"

namespace qx::structured {
namespace {

// The callback must write exactly one value, since its key is already out.
template <class F>
std::string success(std::string_view version, F&& content) {
  json::Writer w;
  w.begin_object();
  w.key("content");
  content(w);
  w.key("ok");
  w.boolean(true);
  w.key("version");
  w.string(version);
  w.end_object();
  return w.take();
}

}  // namespace

std::string content_envelope(std::string_view version, const XlsxStructuredContent& content) {
  return success(version, [&](json::Writer& w) { write_content(w, content, JsonForm::Sorted); });
}

std::string markdown_envelope(std::string_view version, const MarkdownExport& result) {
  return success(version, [&](json::Writer& w) { markdown::write_result(w, result, JsonForm::Sorted); });
}

std::string refusal_envelope(std::string_view version, const XlsxExportRefusal& refusal) {
  json::Writer w;
  w.begin_object();
  w.key("failure");
  w.begin_object();
  w.key("code");
  // The code's number is the index, so enum and table must keep the same order.
  w.string(kRefusalCodeTexts[static_cast<size_t>(refusal.code)]);
  w.key("message");
  w.string(refusal.message);
  w.key("target");
  // The key is written even without a target, as null.
  if (refusal.target) write_anchor(w, *refusal.target, JsonForm::Sorted);
  else w.null();
  w.end_object();
  w.key("ok");
  w.boolean(false);
  w.key("version");
  w.string(version);
  w.end_object();
  return w.take();
}

std::string limit_refusal(std::string_view version, std::string message) {
  return refusal_envelope(version, {std::move(message), std::nullopt, XlsxRefusalCode::LimitExceeded});
}

}  // namespace qx::structured

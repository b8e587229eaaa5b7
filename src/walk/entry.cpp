// The two doors into the walk: an open workbook as it stands, and .xlsx bytes opened for the
// call without recalculating.
#include "workbook/open.h"
#include "workbook/state.h"
#include "walk/walk.h"

namespace qx::structured {
namespace {

// Gathers the parts of the state that the walk reads, for both doors; they differ only in where
// the state comes from and in the anchor scope they pass.
Result<XlsxStructuredContent, XlsxExportRefusal> walk_state(WorkbookState& state, const XlsxExportOptions& options,
                                                            XlsxAnchorScope scope) {
  // The digests travel with the mutex that belongs to them, so the walk receives both together.
  const WorkbookCaches::PartDigests digests = state.caches.part_digests();
  ExportSource source{workbook::sheet_ids(state),
                      state.content.model(),
                      state.content.sheet_origins(),
                      state.calc.last_calculation(),
                      {digests.mutex, digests.digests},
                      &state.content.source(),
                      state.calc.recalculated()};
  return walk::walk_workbook(source, options, scope);
}

}  // namespace

ExportOutcome export_workbook_content(WorkbookState& state, const XlsxExportOptions& options) {
  // Taken before the walk, and returned beside the content and the refusal alike.
  std::string version = workbook::version_text(state);
  return {std::move(version), walk_state(state, options, XlsxAnchorScope::Session)};
}

Result<XlsxStructuredContent, EngineError> export_package_content(SharedBytes bytes, const XlsxExportOptions& options) {
  auto opened = workbook::open_package(std::move(bytes), false, false, 0);
  if (!opened) return Err{std::move(opened).error()};
  // The opened workbook lives in this function, so the walk must finish and its content be moved
  // out before returning.
  auto content = walk_state(**opened, options, XlsxAnchorScope::Snapshot);
  using Refused = EngineError::InvalidRequest::ExportRefused;
  // Only the refusal's message goes on into the engine error; its code and target are dropped.
  if (!content) return Err{EngineError{EngineError::InvalidRequest{Refused{std::move(content).error().message}}}};
  return std::move(*content);
}

}  // namespace qx::structured

// The export walk: a workbook (its model and what it keeps of its package) into the structured
// export document, under the options' cell and byte budgets and the walk's own bounds on work,
// with diagnostics for what it leaves out or only approximates. A limit never fails the walk:
// it ends it with a truncated document. The entry points build the walk's input from a
// workbook state and wrap the answers of the Workbook methods in their envelopes.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/shared_bytes.h"
#include "workbook/engine_error.h"
#include "structured/options.h"
#include "structured/records.h"

namespace qx {

struct WorkbookModel;
struct WorkbookState;
struct SheetOriginState;
struct LastCalculation;
namespace package {
struct SourcePackage;
}

// Part name -> lower-case hexadecimal SHA-256 of its bytes; each part is hashed once per map.
struct SourcePartDigests {
  std::mutex& mutex;
  std::map<std::string, std::string>& digests;
};

// What the walk reads of a workbook; it changes nothing but the digest cache.
struct ExportSource {
  std::vector<std::string> sheet_ids;  // one per model sheet: every XlsxSheetIdentity's sheetId
  const WorkbookModel& model;
  // Per sheet: the origin, the shared-string cells as read (current coordinates), the position
  // maps, and a byte that is nonzero for a sheet added since opening, which is known visible.
  const SheetOriginState& origins;
  const LastCalculation& last_calculation;
  SourcePartDigests digests;
  const package::SourcePackage* package;  // none for a workbook that came from no package
  bool recalculated = false;
};

namespace walk {

Result<XlsxStructuredContent, XlsxExportRefusal> walk_workbook(const ExportSource& source,
                                                               const XlsxExportOptions& options,
                                                               XlsxAnchorScope scope);

}  // namespace walk

namespace structured {

struct ExportOutcome {
  std::string version;  // "{identity}-{counter}", taken before the walk
  Result<XlsxStructuredContent, XlsxExportRefusal> result;
};

// An open workbook as it stands, anchor scope "session".
ExportOutcome export_workbook_content(WorkbookState& state, const XlsxExportOptions& options);
// .xlsx bytes opened without recalculating, anchor scope "snapshot"; a refusal becomes
// InvalidRequest with its message.
Result<XlsxStructuredContent, EngineError> export_package_content(SharedBytes bytes, const XlsxExportOptions& options);

}  // namespace structured
}  // namespace qx

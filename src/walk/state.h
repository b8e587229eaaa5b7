// The state of one walk, its six limits and the operations that admit records under them.
// Nothing enters the document before it is measured and admitted; a record that does not fit
// ends the walk with an ExportStop, which the steps pass up unchanged to the driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "structured/records.h"
#include "model/addr.h"
#include "walk/walk.h"

namespace qx {
struct Sheet;
namespace package {
struct SourceSheet;
}
namespace tree {
struct TreeBudget;
}

namespace walk {

enum class Limit : uint8_t { MaxCells, MaxBytes, MetadataRecord, Diagnostic, VisitedCell, SourceInspection };
inline constexpr std::string_view kLimitTexts[] = {"maxCells",   "maxBytes",     "metadata record",
                                                   "diagnostic", "visited-cell", "source-inspection"};

inline constexpr uint64_t kMetadataRecordLimit = 100000;
inline constexpr size_t kDiagnosticLimit = 10000;
inline constexpr uint64_t kVisitedLimit = 20000000;
inline constexpr uint64_t kInspectionElements = 20000000;
inline constexpr uint64_t kInspectionBytes = 268435456;

struct ExportStop {
  Limit limit = Limit::MaxBytes;
  std::optional<XlsxAnchor> anchor;  // the current sheet's anchor; none among the defined names
  std::optional<CellRef> position;   // the last cell exported on the sheet, from the cell export only
};

// What a step answers: none to go on, or the stop.
using Step = std::optional<ExportStop>;

// (sheet, row, column) packed for the calculation's cell sets.
inline uint64_t cell_key(uint32_t sheet, uint32_t row, uint32_t col) {
  return (uint64_t{sheet} << 34) | (uint64_t{row} << 14) | col;
}

struct ExportWalk {
  ExportWalk(const ExportSource& s) : source(s) {}

  XlsxStructuredContent content;
  const ExportSource& source;
  std::unordered_set<uint64_t> cycle_cells;
  std::unordered_set<uint64_t> limited_cells;
  uint64_t bytes_used = 0;
  uint64_t byte_limit = 0;
  uint64_t metadata_records = 0;
  uint64_t visited = 0;
  uint64_t visited_limit = kVisitedLimit;
  uint64_t inspection_elements_left = kInspectionElements;
  uint64_t inspection_bytes_left = kInspectionBytes;
  uint32_t cells_exported = 0;
  uint32_t max_cells = 0;

  const XlsxExportIncluded& included() const { return content.included; }
  // The sheet record every step after the sheet walk's own appends to.
  XlsxExportSheet& sheet() { return content.sheets.back(); }

  // One metadata record (a defined name, merge, table, hyperlink or drawing object) of
  // `length` bytes; the caller appends it when this lets the walk go on.
  Step charge_record(uint64_t length, const XlsxAnchor* stop_anchor);
  // A record charged by bytes only (a sheet record with its lists still empty).
  Step charge_bytes(uint64_t length, const XlsxAnchor* stop_anchor);
  // One text of a metadata list (a hidden span).
  Step charge_metadata_text(std::string_view text, const XlsxAnchor* stop_anchor);
  // A cell with the diagnostics it raises, admitted together or not at all; on success both
  // are appended (the cell to the current sheet).
  Step charge_cell(XlsxExportCell cell, std::vector<XlsxExportDiagnostic> diagnostics, const XlsxAnchor* stop_anchor,
                   std::optional<CellRef> last);
  Step visit(uint64_t n, const XlsxAnchor* stop_anchor, std::optional<CellRef> position = std::nullopt);

  Step push_diagnostic(XlsxExportDiagnostic d, const XlsxAnchor* stop_anchor);
  // The stop anchor is the sheet anchor of the diagnostic's own sheet, cell or range anchor.
  Step push_info(XlsxDiagnosticCode code, std::optional<XlsxAnchor> anchor, std::string message);
  Step push_warning(XlsxDiagnosticCode code, std::optional<XlsxAnchor> anchor, std::string message);
  // The "exceeds what the export may read" warning, then the source-inspection stop.
  Step part_over_budget(const XlsxAnchor& sheet_anchor, std::string_view part);

  ExportStop stop(Limit limit, const XlsxAnchor* anchor, std::optional<CellRef> position = std::nullopt) const;
};

// The truncation diagnostic for a stop.
XlsxExportDiagnostic truncation_diagnostic(Limit limit, const std::optional<XlsxAnchor>& anchor,
                                           std::optional<CellRef> position);
// The longest truncation diagnostic a stop at `anchor` (or none) can need, plus its comma.
uint64_t truncation_reserve(const std::optional<XlsxAnchor>& anchor);

// --- shared by the steps

XlsxSheetIdentity sheet_identity(const ExportSource& source, uint32_t sheet);
XlsxAnchor sheet_anchor(const ExportSource& source, uint32_t sheet);
// A range anchor: the identity and the range's A1 text, corners ordered, no "$".
XlsxAnchor range_anchor(const XlsxSheetIdentity& identity, const CellRange& range);
CellRange ordered(const CellRange& r);
// The sheet's visibility as the package's workbook part states it, or as known for a sheet
// added since opening.
XlsxSheetVisibility sheet_visibility(const ExportSource& source, uint32_t sheet);
// The source sheet record of a sheet that comes from the package, else null.
const package::SourceSheet* source_sheet(const ExportSource& source, uint32_t sheet);
// The part's digest record with `path`, or none when the part is not in the package.
std::optional<XlsxSourcePart> source_part_of(const ExportSource& source, std::string_view part,
                                             std::vector<uint32_t> path);
// The directory a part's relationship targets resolve against.
std::string_view directory_of(std::string_view part);
// XML Schema booleans: "true" and "1" are true, "false" and "0" false; white space around
// them allowed. Anything else is no value.
std::optional<bool> xml_boolean(std::string_view text);

// The steps of the sheet walk.
Step export_sheet(ExportWalk& w, uint32_t sheet, const std::optional<CellRange>& scope_range);
Step inspect_sheet_source(ExportWalk& w, const XlsxAnchor& anchor, const package::SourceSheet* source);
Step export_sheet_objects(ExportWalk& w, uint32_t sheet, const Sheet& s, const std::optional<CellRange>& scope_range);

Step export_cells(ExportWalk& w, uint32_t sheet, const Sheet& s, const CellRange& range,
                  const std::vector<CellRange>& merges, const XlsxAnchor& anchor);

}  // namespace walk
}  // namespace qx

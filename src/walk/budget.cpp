/*
 * Meters an export walk against its limits and answers small questions about the source workbook.
 * A charging method returns an empty Step to go on or an ExportStop naming the limit that was hit;
 * output and diagnostics draw on the same bytes_used counter. The free functions build anchors and
 * the truncation notice, trace a sheet back to the package it came from, and describe source parts
 * with a cached digest.
 */
#include <openssl/sha.h>

#include <algorithm>

#include "base/text.h"
#include "structured/forms.h"
#include "model/workbook.h"
#include "workbook/sheet_origins.h"
#include "package/inventory.h"
#include "package/source_queries.h"
#include "read/stream.h"
#include "walk/state.h"

namespace qx::walk {

// Only builds the value and copies the anchor; the counters stay as they are, and the caller has
// to pass the stop on.
ExportStop ExportWalk::stop(Limit limit, const XlsxAnchor* anchor, std::optional<CellRef> position) const {
  ExportStop s{limit, std::nullopt, position};
  if (anchor) s.anchor = *anchor;
  return s;
}

// Both limits are tested before anything is spent, so a refused record leaves the counters
// unchanged. Each record costs its length plus one: with 10 bytes used and a limit of 16, length 5
// fits exactly and length 6 stops. When both limits are reached, the record limit is the one
// reported.
Step ExportWalk::charge_record(uint64_t length, const XlsxAnchor* stop_anchor) {
  if (metadata_records >= kMetadataRecordLimit) return stop(Limit::MetadataRecord, stop_anchor);
  if (bytes_used + length + 1 > byte_limit) return stop(Limit::MaxBytes, stop_anchor);
  bytes_used += length + 1;
  ++metadata_records;
  return std::nullopt;
}

Step ExportWalk::charge_bytes(uint64_t length, const XlsxAnchor* stop_anchor) {
  if (bytes_used + length + 1 > byte_limit) return stop(Limit::MaxBytes, stop_anchor);
  bytes_used += length + 1;
  return std::nullopt;
}

Step ExportWalk::charge_metadata_text(std::string_view text, const XlsxAnchor* stop_anchor) {
  return charge_record(json::string_size(text), stop_anchor);
}

// A cell and its diagnostics go in together or not at all, so every check precedes the first
// change. Here `last` is the position given to the stop, not the cell being charged.
Step ExportWalk::charge_cell(XlsxExportCell cell, std::vector<XlsxExportDiagnostic> diagnostics,
                             const XlsxAnchor* stop_anchor, std::optional<CellRef> last) {
  if (content.diagnostics.size() + diagnostics.size() > kDiagnosticLimit)
    return stop(Limit::Diagnostic, stop_anchor, last);
  // Measured before the moves below empty the objects. A cell of 40 bytes with two diagnostics of
  // 20 costs 41 + 21 + 21 = 83.
  uint64_t length = structured::measure(cell) + 1;
  for (const XlsxExportDiagnostic& d : diagnostics) length += structured::measure(d) + 1;
  if (bytes_used + length > byte_limit) return stop(Limit::MaxBytes, stop_anchor, last);
  bytes_used += length;
  for (XlsxExportDiagnostic& d : diagnostics) content.diagnostics.push_back(std::move(d));
  ++cells_exported;
  sheet().cells.push_back(std::move(cell));
  return std::nullopt;
}

// Unlike the byte charges, this adds first and tests afterwards, so a refused visit still counts.
// With a limit of 100 and 90 visited, 10 more pass and 11 stop.
Step ExportWalk::visit(uint64_t n, const XlsxAnchor* stop_anchor, std::optional<CellRef> position) {
  visited += n;
  if (visited > visited_limit) return stop(Limit::VisitedCell, stop_anchor, position);
  return std::nullopt;
}

Step ExportWalk::push_diagnostic(XlsxExportDiagnostic d, const XlsxAnchor* stop_anchor) {
  if (content.diagnostics.size() >= kDiagnosticLimit) return stop(Limit::Diagnostic, stop_anchor);
  uint64_t length = structured::measure(d);
  if (bytes_used + length + 1 > byte_limit) return stop(Limit::MaxBytes, stop_anchor);
  bytes_used += length + 1;
  content.diagnostics.push_back(std::move(d));
  return std::nullopt;
}

namespace {

Step push_with_severity(ExportWalk& w, XlsxDiagnosticCode code, XlsxDiagnosticSeverity severity,
                        std::optional<XlsxAnchor> anchor, std::string message) {
  // The stop points at the whole sheet even when the diagnostic's anchor is narrower. It is built
  // first because the anchor is moved into the diagnostic below.
  std::optional<XlsxAnchor> stop_anchor;
  if (anchor)
    if (const XlsxSheetIdentity* id = anchor->sheet_identity()) stop_anchor = XlsxAnchor::sheet(*id);
  return w.push_diagnostic({code, severity, std::move(anchor), std::move(message)},
                           stop_anchor ? &*stop_anchor : nullptr);
}

}  // namespace

Step ExportWalk::push_info(XlsxDiagnosticCode code, std::optional<XlsxAnchor> anchor, std::string message) {
  return push_with_severity(*this, code, XlsxDiagnosticSeverity::Info, std::move(anchor), std::move(message));
}

Step ExportWalk::push_warning(XlsxDiagnosticCode code, std::optional<XlsxAnchor> anchor, std::string message) {
  return push_with_severity(*this, code, XlsxDiagnosticSeverity::Warning, std::move(anchor), std::move(message));
}

// Always returns a stop. If the warning itself does not fit, the limit it ran into is reported in
// place of SourceInspection.
Step ExportWalk::part_over_budget(const XlsxAnchor& sheet_anchor, std::string_view part) {
  if (Step s = push_warning(XlsxDiagnosticCode::UnreadableObject, sheet_anchor,
                            "The part " + text::shown(part) +
                                " exceeds what the export may read; it and everything after it are not exported."))
    return s;
  return stop(Limit::SourceInspection, &sheet_anchor);
}

XlsxExportDiagnostic truncation_diagnostic(Limit limit, const std::optional<XlsxAnchor>& anchor,
                                           std::optional<CellRef> position) {
  // Without an anchor the position is ignored, as there is no sheet to relate it to.
  std::string where = !anchor     ? std::string("before the first sheet")
                      : !position ? std::string("at this sheet")
                                  : "after cell " + CellRef{position->row, position->col, false, false}.to_a1();
  // The limit's value indexes kLimitTexts, so that table must follow the order of the enum and
  // cover each limit.
  return {XlsxDiagnosticCode::Truncated, XlsxDiagnosticSeverity::Warning, anchor,
          "Export stopped at the " + std::string(kLimitTexts[static_cast<size_t>(limit)]) + " limit " + where +
              "; nothing after that point, including later sheets, is covered."};
}

// Tries every limit with the last cell of the grid, whose A1 text is longest, and returns the
// largest cost for this anchor. The extra one matches what push_diagnostic charges, so a caller
// that holds back this many bytes has room for the notice.
uint64_t truncation_reserve(const std::optional<XlsxAnchor>& anchor) {
  const CellRef last{kMaxRows - 1, kMaxCols - 1, false, false};
  uint64_t most = 0;
  for (size_t k = 0; k < std::size(kLimitTexts); ++k)
    most = std::max(most, structured::measure(truncation_diagnostic(static_cast<Limit>(k), anchor, last)) + 1);
  return most;
}

// The index is not checked: it must be valid for both sheet_ids and the model's sheets.
XlsxSheetIdentity sheet_identity(const ExportSource& source, uint32_t sheet) {
  return {source.sheet_ids[sheet], sheet, source.model.sheets[sheet].name};
}

XlsxAnchor sheet_anchor(const ExportSource& source, uint32_t sheet) {
  return XlsxAnchor::sheet(sheet_identity(source, sheet));
}

// Corners may come in any order: A5 to C2 becomes A2:C5.
CellRange ordered(const CellRange& r) {
  return {CellRef{std::min(r.start.row, r.end.row), std::min(r.start.col, r.end.col), false, false},
          CellRef{std::max(r.start.row, r.end.row), std::max(r.start.col, r.end.col), false, false}};
}

XlsxAnchor range_anchor(const XlsxSheetIdentity& identity, const CellRange& range) {
  return XlsxAnchor::range(identity, ordered(range).to_a1());
}

// Null when there is no package, the index is out of range, or the sheet did not come from the
// source. The pointer is borrowed from the package.
const package::SourceSheet* source_sheet(const ExportSource& source, uint32_t sheet) {
  if (!source.package || sheet >= source.origins.origins.size()) return nullptr;
  const SheetOrigin& o = source.origins.origins[sheet];
  if (o.kind != SheetOrigin::kSource || o.index >= source.package->sheets.size()) return nullptr;
  return &source.package->sheets[o.index];
}

XlsxSheetVisibility sheet_visibility(const ExportSource& source, uint32_t sheet) {
  const auto& origins = source.origins.origins;
  if (source.package && sheet < origins.size() && origins[sheet].kind == SheetOrigin::kSource) {
    switch (package::sheet_visibility(source.package->sheets, origins[sheet].index)) {
      case package::SheetVisibility::Visible: return XlsxSheetVisibility::Visible;
      case package::SheetVisibility::Hidden: return XlsxSheetVisibility::Hidden;
      case package::SheetVisibility::VeryHidden: return XlsxSheetVisibility::VeryHidden;
      default: return XlsxSheetVisibility::Unknown;
    }
  }
  // Reached by sheets with no source to ask: those flagged as inserted are visible, the rest are
  // reported as unknown.
  const auto& known = source.origins.inserted;
  return sheet < known.size() && known[sheet] != 0 ? XlsxSheetVisibility::Visible : XlsxSheetVisibility::Unknown;
}

std::optional<XlsxSourcePart> source_part_of(const ExportSource& source, std::string_view part,
                                             std::vector<uint32_t> path) {
  if (!source.package) return std::nullopt;
  const PackageEntry* entry = read::find_entry(source.package->parts, part);
  if (!entry) return std::nullopt;
  XlsxSourcePart out{std::string(part), {}, std::move(path)};
  // Held while hashing as well, so no other thread can find the new entry with its digest still
  // empty.
  std::lock_guard lock(source.digests.mutex);
  // Adds an empty digest or finds the existing one, so each part is hashed once. The key is the
  // part name alone, which ties a cache to a single package.
  auto [it, added] = source.digests.digests.try_emplace(out.part);
  if (added) {
    std::string_view bytes = entry->data.view();
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
    static constexpr char kHex[] = "0123456789abcdef";
    it->second.reserve(2 * SHA256_DIGEST_LENGTH);
    for (unsigned char b : md) {
      // High half first, in lower case: the byte A7 becomes "a7".
      it->second += kHex[b >> 4];
      it->second += kHex[b & 15];
    }
  }
  out.partSha256 = it->second;
  return out;
}

// "xl/worksheets/sheet1.xml" gives "xl/worksheets", without the trailing slash; a name with no
// slash gives an empty view.
std::string_view directory_of(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash);
}

// Trims the four XML whitespace characters, then compares exactly: " 1 " is true, while "TRUE" and
// blank text give nullopt, leaving the default to the caller.
std::optional<bool> xml_boolean(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

}  // namespace qx::walk

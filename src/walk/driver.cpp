// The walk's one entry: options and scope checked, the fixed records measured against the byte
// budget, the defined names, then every sheet in scope in ascending position, and the document
// closed with the truncation diagnostic when a limit stopped it.
#include <algorithm>
#include <map>

#include "workbook/outcome.h"
#include "structured/forms.h"
#include "model/workbook.h"
#include "walk/scope_range.h"
#include "walk/state.h"

namespace qx::walk {
namespace {

// The defaults apply when an option is missing. Values outside the bounds are refused, not
// clamped. The byte bounds are 8 MiB by default, 16 MiB at most and 1 KiB at least.
constexpr uint32_t kDefaultMaxCells = 100000;
constexpr uint32_t kMostCells = 1000000;
constexpr uint32_t kDefaultMaxBytes = 8388608;
constexpr uint32_t kMostBytes = 16777216;
constexpr uint32_t kLeastBytes = 1024;

using Refused = Err<XlsxExportRefusal>;

Refused refuse(std::string message, XlsxRefusalCode code, std::optional<XlsxAnchor> target = std::nullopt) {
  return Err{XlsxExportRefusal{std::move(message), std::move(target), code}};
}

// The defined names in model order, their ordinals their positions (skipped names keep theirs).
Step export_defined_names(ExportWalk& w) {
  const ExportSource& src = w.source;
  const auto& names = src.model.defined_names;
  if (names.empty()) return std::nullopt;
  const XlsxExportIncluded& inc = w.included();
  // One note with the count stands for the whole list. An empty list has already returned above,
  // so the note does not appear for a workbook without names.
  if (!inc.definedNames)
    return w.push_info(XlsxDiagnosticCode::HiddenContentExcluded, std::nullopt,
                       "Defined names are excluded (" + std::to_string(names.size()) +
                           "); set includeDefinedNames to list them.");
  const uint32_t sheet_count = static_cast<uint32_t>(src.model.sheets.size());
  uint64_t hidden = 0, scoped_to_hidden = 0;
  for (uint32_t ordinal = 0; ordinal < names.size(); ++ordinal) {
    const DefinedName& n = names[ordinal];
    // Tested before the sheet scope, so a hidden name scoped to a hidden sheet counts only as
    // hidden and the two totals never overlap.
    if (n.hidden && !inc.hiddenNames) {
      ++hidden;
      continue;
    }
    // A sheet index outside the model makes the name count as unscoped, which also keeps the
    // lookups below within range.
    const bool scoped = n.local_sheet && *n.local_sheet < sheet_count;
    if (scoped && !inc.hiddenSheets && sheet_visibility(src, *n.local_sheet) != XlsxSheetVisibility::Visible) {
      ++scoped_to_hidden;
      continue;
    }
    std::optional<XlsxSheetIdentity> local;
    if (scoped) local = sheet_identity(src, *n.local_sheet);
    // The anchor copies local and the last field moves it; a braced list is evaluated left to
    // right, so the copy comes first. Reordering the fields would need care here.
    XlsxExportDefinedName record{"n" + std::to_string(ordinal), XlsxAnchor{XlsxAnchor::DefinedName{n.name, local, ordinal}},
                                 n.name,  n.formula,
                                 n.hidden, std::move(local)};
    // The record is measured and paid for before it joins the content, so a name that does not fit
    // is left out whole.
    if (Step s = w.charge_record(structured::measure(record), nullptr)) return s;
    w.content.definedNames.push_back(std::move(record));
  }
  if (hidden > 0)
    if (Step s = w.push_info(XlsxDiagnosticCode::HiddenContentExcluded, std::nullopt,
                             "Hidden defined names are excluded (" + std::to_string(hidden) +
                                 "); set includeHiddenNames to list them."))
      return s;
  if (scoped_to_hidden > 0)
    return w.push_info(XlsxDiagnosticCode::HiddenContentExcluded, std::nullopt,
                       "Defined names scoped to excluded hidden sheets are excluded (" +
                           std::to_string(scoped_to_hidden) + ").");
  return std::nullopt;
}

}  // namespace

// Bad options, a bad scope or a budget too small for the fixed records are refused before any
// walking. From then on a limit no longer refuses: it ends the walk and returns what was gathered,
// marked as truncated.
Result<XlsxStructuredContent, XlsxExportRefusal> walk_workbook(const ExportSource& source,
                                                               const XlsxExportOptions& options,
                                                               XlsxAnchorScope scope) {
  const uint32_t max_cells = options.maxCells.value_or(kDefaultMaxCells);
  if (max_cells == 0) return refuse("maxCells must be positive", XlsxRefusalCode::InvalidOptions);
  if (max_cells > kMostCells)
    return refuse("maxCells is at most " + std::to_string(kMostCells), XlsxRefusalCode::LimitExceeded);
  const uint32_t max_bytes = options.maxBytes.value_or(kDefaultMaxBytes);
  if (max_bytes > kMostBytes)
    return refuse("maxBytes is at most " + std::to_string(kMostBytes), XlsxRefusalCode::LimitExceeded);
  if (max_bytes < kLeastBytes)
    return refuse("maxBytes must be at least " + std::to_string(kLeastBytes), XlsxRefusalCode::LimitExceeded);

  const uint32_t sheet_count = static_cast<uint32_t>(source.model.sheets.size());
  // The map's order makes the walk ascend whatever order the scope lists: entries for sheets 3 and
  // 1 are walked as 1, then 3. An entry without a range stands for the whole sheet.
  std::map<uint32_t, std::optional<CellRange>> scoped;
  if (!options.scope) {
    for (uint32_t i = 0; i < sheet_count; ++i) scoped.emplace(i, std::nullopt);
  } else {
    // A missing scope means every sheet, but an empty one is refused.
    if (options.scope->empty()) return refuse("scope must name at least one sheet", XlsxRefusalCode::InvalidScope);
    for (const XlsxExportScope& entry : *options.scope) {
      if (entry.sheet >= sheet_count)
        return refuse("sheet " + std::to_string(entry.sheet) + " does not exist; the workbook has " +
                          std::to_string(sheet_count) + " sheets",
                      XlsxRefusalCode::InvalidScope);
      std::optional<CellRange> range;
      if (entry.range) {
        auto parsed = parse_scope_range(*entry.range);
        if (!parsed)
          return refuse(std::move(parsed).error(), XlsxRefusalCode::InvalidScope, sheet_anchor(source, entry.sheet));
        range = *parsed;
      }
      // A sheet may be named once only, even with different ranges, because emplace keeps the
      // first entry and reports the second as a duplicate.
      if (!scoped.emplace(entry.sheet, range).second)
        return refuse("sheet " + std::to_string(entry.sheet) + " appears more than once in scope",
                      XlsxRefusalCode::InvalidScope, sheet_anchor(source, entry.sheet));
    }
  }

  ExportWalk w(source);
  // Refers to the content inside the walk, which the export functions fill as well.
  XlsxStructuredContent& c = w.content;
  c.anchorScope = scope;
  c.dateSystem = source.model.date1904 ? XlsxDateSystem::D1904 : XlsxDateSystem::D1900;
  // Hidden sheets, rows, columns and names are left out unless asked for; defined names are
  // included unless refused.
  c.included = {options.includeHiddenSheets.value_or(false), options.includeHiddenRows.value_or(false),
                options.includeHiddenColumns.value_or(false), options.includeDefinedNames.value_or(true),
                options.includeHiddenNames.value_or(false)};

  // The largest closing diagnostic this workbook could need, over no anchor and every sheet's
  // anchor. Keeping it out of byte_limit means it still fits when the budget runs out. With
  // maxBytes 1024, 200 fixed bytes and a reserve of 300, byte_limit is 724 and 524 bytes remain
  // for records.
  uint64_t reserve = truncation_reserve(std::nullopt);
  for (uint32_t i = 0; i < sheet_count; ++i) reserve = std::max(reserve, truncation_reserve(sheet_anchor(source, i)));
  const uint64_t fixed = structured::measure(c);
  if (max_bytes < fixed + reserve)
    return refuse("maxBytes must be at least " + std::to_string(fixed + reserve) + " for this workbook",
                  XlsxRefusalCode::LimitExceeded);
  w.bytes_used = fixed;
  // Cannot wrap, because the check above ensured that maxBytes is at least the fixed part plus the
  // reserve.
  w.byte_limit = max_bytes - reserve;
  w.max_cells = max_cells;
  // Flattened into key sets so that formula_result can test a cell without scanning the
  // calculation's lists.
  for (const CellAddress& a : source.last_calculation.cycles) w.cycle_cells.insert(cell_key(a.sheet, a.cell.row, a.cell.col));
  for (const CellAddress& a : source.last_calculation.limited)
    w.limited_cells.insert(cell_key(a.sheet, a.cell.row, a.cell.col));

  // A stop among the defined names skips every sheet; otherwise the first sheet that stops ends
  // the loop.
  Step stopped = export_defined_names(w);
  if (!stopped)
    for (const auto& [sheet, range] : scoped)
      if ((stopped = export_sheet(w, sheet, range))) break;

  if (stopped) {
    c.truncated = true;
    // The last sheet is marked only when the stop names that very sheet. A stop without an anchor,
    // or for a sheet with no record yet, marks the document alone.
    if (!c.sheets.empty() && stopped->anchor && *stopped->anchor == c.sheets.back().anchor)
      c.sheets.back().truncated = true;
    // Added without a charge, since its bytes were reserved at the start.
    c.diagnostics.push_back(truncation_diagnostic(stopped->limit, stopped->anchor, stopped->position));
  }
  return std::move(w.content);
}

}  // namespace qx::walk

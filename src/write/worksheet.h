// A worksheet's child elements written from the model (sheetData, cols, mergeCells, hyperlinks,
// sheetViews with a frozen pane), the relationships its hyperlinks need, and the whole part of
// a sheet written from the model alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/workbook.h"
#include "opc/entries.h"
#include "write/cells.h"
#include "write/plan.h"

namespace qx::write {

// A part written into a PartSink is handed on in pieces of about this size.
inline constexpr size_t kDrainBytes = size_t{1} << 16;

// The complete sheetData, rows of cells and rows of heights merged in row order. With a sink,
// `out` is handed on to it whenever it grows past kDrainBytes.
void write_sheet_data(std::string& out, const Sheet& sheet, const StringContext& context,
                      package::PartSink* sink = nullptr);
// Nothing for no merges.
void write_merge_cells(std::string& out, std::span<const CellRange> merges);
// Nothing for no hyperlinks; `ids` has one optional r:id per hyperlink.
void write_hyperlinks(std::string& out, std::span<const Hyperlink> hyperlinks,
                      std::span<const std::optional<std::string>> ids, std::span<const RawAttribute> extra = {});
void write_sheet_views(std::string& out, const FreezePane& pane);
// The sheet's row defaults; nothing when it has none. Without them a reader gives rows it has
// no height for its own default height, and shows rows hidden by default.
void write_sheet_format(std::string& out, const SheetFormat& format);
void write_pane(std::string& out, const FreezePane& pane);

struct HyperlinkRelationships {
  std::vector<std::optional<std::string>> ids;  // one per hyperlink, present for an external target
  std::vector<RelationshipEntry> entries;       // the sheet's relationships part
};
// The sheet's relationships that are not hyperlinks, then one new relationship per hyperlink
// with an external target.
HyperlinkRelationships hyperlink_relationships(std::span<const Hyperlink> hyperlinks,
                                               std::span<const RelationshipEntry> existing,
                                               std::string_view hyperlink_type);

// One self-closing col per column width, min = max.
void write_col(std::string& out, uint32_t column, double width);
void write_cols(std::string& out, const Sheet& sheet);
// Empty for a sheet without widths.
std::string cols_text(const Sheet& sheet);

struct WorksheetNamespaces {
  std::string_view main;
  std::string_view relationships;
};

// The worksheet part from the model alone: sheetViews, sheetFormatPr, cols, sheetData,
// mergeCells, hyperlinks.
std::string write_fresh_worksheet(const Sheet& sheet, const StringContext& context, WorksheetNamespaces ns,
                                  const HyperlinkRelationships& links);
// The same into `sink` as part `name`, in pieces.
void write_fresh_worksheet(package::PartSink& sink, std::string_view name, const Sheet& sheet,
                           const StringContext& context, WorksheetNamespaces ns, const HyperlinkRelationships& links);

}  // namespace qx::write

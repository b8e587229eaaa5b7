// The reader's entry: a package's parts into the workbook model and the side tables saving needs.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/workbook.h"
#include "opc/entries.h"
#include "opc/error.h"
#include "read/worksheet.h"

namespace qx::read {

struct ParsedWorkbook {
  WorkbookModel model;
  std::vector<SharedStringCells> string_cells;      // one per sheet
  std::vector<CellSourceNotes> source_notes;        // one per sheet
  std::vector<SourceDimensions> source_dimensions;  // one per sheet
  std::vector<std::string> unread_chart_parts;
  std::vector<std::string> table_parts;  // the part each table of the model was read from
  std::optional<Stylesheet> source_styles;
  std::set<uint64_t> rich_strings;
  // The sheetData bodies read in chunks, views of the worksheets' bytes: the inventory's scan
  // of those parts need not read them again.
  std::vector<std::string_view> chunked_bodies;
  uint32_t active_tab = 0;
};

Result<ParsedWorkbook, PackageError> read_workbook(std::span<const PackageEntry> entries);

// Tells, event by event, which "sheet" elements of xl/workbook.xml list the workbook's sheets:
// the direct children of a "sheets" element. The workbook reader and the source-package
// inventory both take their sheet lists by it, so the two lists pair up by position.
class SheetListScope {
 public:
  // A start element with local name `name`, `depth` counted after it: true for a listed sheet.
  bool start(std::string_view name, uint32_t depth);
  // An end element, `depth` counted after it.
  void end(std::string_view name, uint32_t depth);

 private:
  uint32_t sheets_depth_ = 0;
  bool inside_ = false;
};

// The part of the sheet at `position` (from 0): the target of its worksheet relationship resolved
// against "xl" when there is one that is internal; else "xl/worksheets/sheet{position + 1}.xml".
// A part missing from the package fails with MissingPart. Shared with the source-package
// inventory so that both take the same part or both refuse.
Result<std::string, PackageError> sheet_part_name(std::span<const PackageEntry> entries,
                                                  const RelationshipTarget* relationship, size_t position);

// A relationship whose type is present and names something other than a worksheet.
bool is_non_worksheet(const RelationshipTarget& relationship);

void push_string_cells(std::vector<SharedStringCells>& list, SharedStringCells cells);
void push_cell_source_notes(std::vector<CellSourceNotes>& list, CellSourceNotes notes);
void push_source_dimensions(std::vector<SourceDimensions>& list, SourceDimensions dims);

}  // namespace qx::read

// A changed worksheet of the source package written from its authored part: cols, sheetData and
// mergeCells from the model (the first two patched where the patchers can), sheetViews and
// hyperlinks only when they changed, every other child and the text between them as written.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "model/position_map.h"
#include "model/workbook.h"
#include "opc/error.h"
#include "package/inventory.h"
#include "read/string_cells.h"
#include "write/cells.h"
#include "write/plan.h"
#include "write/streamed_part.h"

namespace qx::write {

struct WorksheetSource {
  const Sheet& sheet;
  const WorkbookModel& model;
  const Sheet* as_read;  // none when the model as read has no such sheet
  const package::SourceSheet& record;
  size_t record_index;
  const package::SourcePackage& source;
  const read::SharedStringCells& cells;
  const SharedStringIdentityPlan* identity;
  const std::pair<PositionMap, PositionMap>* maps;  // rows, columns; none without
};

struct PatchedWorksheet {
  // As their DEFLATE stream when the part was written in pieces; the source part itself when
  // nothing in it changed.
  PartBytes bytes;
  // The sheet's relationships, when its hyperlinks changed; none leaves its relationships part.
  std::optional<std::vector<RelationshipEntry>> relationships;
};

// A source worksheet part as the patcher reads it: its template, on the part's bytes inflated
// for this save alone when they were let go, and those bytes with the blocks of the stream they
// were stored as (found beside the inflating).
struct WorksheetText {
  package::PartTemplate t;
  std::unique_ptr<SourceText> text;  // none without the part's entry
};
Result<WorksheetText, PackageError> read_worksheet_text(const package::SourcePackage& source, size_t record_index);

// The sheetData patched in pieces straight into the part's stream, keeping the source's blocks
// where its bytes are copied; written whole where that cannot be done.
Result<PatchedWorksheet, PackageError> write_patched_worksheet(const WorksheetSource& in, const StringContext& strings,
                                                               const WorksheetText& text);
Result<PatchedWorksheet, PackageError> write_patched_worksheet(const WorksheetSource& in, const StringContext& strings);

uint64_t worksheet_child_order(std::string_view local_name);
uint64_t sheet_view_child_order(std::string_view local_name);

}  // namespace qx::write

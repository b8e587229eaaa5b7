// Whether a workbook model may become a workbook's state or be written to a package: the limits
// of the file format and of the writer, first fault first; and whether an edit operation built
// from a request may be applied to a model.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "workbook/engine_error.h"

namespace qx {

struct CellAddress;
struct CellPos;
struct ChartAnchor;
struct Hyperlink;
struct Op;
struct Stylesheet;
struct WorkbookModel;

namespace workbook {

// Reads the model only; answers the first fault found.
Result<void, EngineError> validate_model(const WorkbookModel& model);
// The same for a model whose sheets that hold the very cell blocks of the sheet at their
// position in `checked` (which passed), under at least as many cell formats, need no cell read.
Result<void, EngineError> validate_model_beside(const WorkbookModel& model, const WorkbookModel& checked);
// The same for a valid model changed only in the cells `touched` names (per sheet, ascending,
// each stored cell once): the other cells are not read again.
Result<void, EngineError> validate_model_touching(const WorkbookModel& model,
                                                  const std::vector<std::vector<CellPos>>& touched);
// A column width (row false) or row height a write reached.
struct SizeAt {
  SheetId sheet;
  bool row;
  uint32_t index;
};
// validate_model for a valid model in which only the cells and sizes named changed (a peer's
// write of cells, formats and sizes): nothing else is read again.
Result<void, EngineError> validate_model_writing(const WorkbookModel& model, std::span<const CellAddress> cells,
                                                 std::span<const SizeAt> sizes);
// The same where format operations changed only the styles of cells: each list holds the styles
// one gave the positions of its range on a sheet, row-major (Op::SetStyles::kNone for none), and
// the cells are not read again.
Result<void, EngineError> validate_model_restyled(
    const WorkbookModel& model, const std::vector<std::pair<SheetId, std::vector<uint32_t>>>& restyled);
// The hyperlink rules of one sheet.
Result<void, EngineError> check_hyperlinks(const std::vector<Hyperlink>& links);

// Whether every cell format from index `first` on fits what the shared document holds of one
// format; an edit that adds one that does not is refused with kFormatTooLarge before it lands.
bool new_formats_fit(const Stylesheet& styles, size_t first);
inline constexpr std::string_view kFormatTooLarge = "a resulting cell format exceeds the size a workbook can share";

inline constexpr uint64_t kMaxFormatCells = 100000;

// Refuses what the operation layer must never see: a missing sheet, cells, bands and ranges off
// the grid, sizes past the format's limits, format ranges over kMaxFormatCells, chart moves the
// writer cannot carry back, and the operations that only arise as inverses.
Result<void, EngineError> validate_op(const WorkbookModel& model, const Op& op);
// Whether a chart frame named `frame` may go from `from` to `to`: kinds kept, extents of one-cell
// charts kept, absolute charts pinned.
Result<void, EngineError> check_chart_move(const ChartAnchor& from, const ChartAnchor& to, const std::string& frame);
// Offsets and extents within 0..2^40 EMU and two-cell corners strictly increasing; anchor_fault
// names the first fault alone.
Result<void, EngineError> check_anchor(const ChartAnchor& anchor);
std::optional<InvalidOperationKind> anchor_fault(const ChartAnchor& anchor);

}  // namespace workbook
}  // namespace qx

// The patchers of a changed worksheet's sheetData and cols: the source element's text kept
// wherever the model did not change what it says, rows, cells and columns that moved
// re-addressed, and only changed cells and widths written anew.
#pragma once

#include <functional>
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
#include "write/cells.h"

namespace qx::xml {
struct Event;
}

namespace qx::patch {

// What the worksheet patcher lends both patchers for one sheet.
struct PatchContext {
  const Sheet& current;
  const Sheet& source;  // the sheet as read
  const std::pair<PositionMap, PositionMap>& maps;  // rows, columns: source to current
  const write::StringContext& strings;
};

// Receives an element in pieces; pieces of the source's own text are views into it.
using TextSink = std::function<void(std::string_view)>;

// A source sheetData element scanned and weighed against the model, to be written once the rest
// of the part is known. The scan keeps every row but only the cells the writing needs again
// (their rows are read again when patched), so it stays small beside the text.
class SheetDataPatch {
 public:
  // None when the source rows or cells are not addressed strictly enough to patch (the element
  // is then written afresh). `context` and `text` must outlive the patch.
  static Result<std::optional<SheetDataPatch>, PackageError> prepare(const PatchContext& context, std::string_view text);
  // The new element; a failure may come after some of it was written.
  Result<void, PackageError> write(const TextSink& sink) const;

  SheetDataPatch(SheetDataPatch&&) noexcept;
  SheetDataPatch& operator=(SheetDataPatch&&) noexcept;
  ~SheetDataPatch();

 private:
  struct Prepared;
  explicit SheetDataPatch(std::unique_ptr<Prepared> p);
  std::unique_ptr<Prepared> p_;
};

// The new sheetData element, or none when the source rows or cells are not addressed strictly
// enough to patch (the element is then written afresh).
Result<std::optional<std::string>, PackageError> patch_sheet_data(const PatchContext& context, std::string_view text);

// The new cols element for the source element `text` (none when there is none), or none when the
// sheet is to have no cols element. Only widths come from the model: a col element keeps its
// other attributes, and is copied as written when its columns neither moved nor changed width.
Result<std::optional<std::string>, PackageError> patch_cols(const PatchContext& context,
                                                            std::optional<std::string_view> text);

// 0-based columns [first, end).
struct ColumnSpan {
  uint32_t first = 0;
  uint32_t end = 0;
};

// The columns a col start tag covers, min and max clamped to the sheet; none when either is
// missing or not a plain decimal number.
Result<std::optional<ColumnSpan>, PackageError> col_span(const xml::Event& tag);

enum class ColumnRunKind : uint8_t { WidthRemoved, WidthSet, Unchanged };

struct ColumnRun {
  ColumnRunKind kind = ColumnRunKind::Unchanged;
  double width = 0;  // WidthSet only
  uint32_t first = 0, end = 0;  // current columns
};

// Current columns [first, end) in runs of one kind (and, WidthSet, one width), ascending.
std::vector<ColumnRun> column_width_runs(const PatchContext& context, uint32_t first, uint32_t end);

}  // namespace qx::patch

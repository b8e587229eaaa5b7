// The patchers of a changed worksheet's sheetData and cols: the source element's text kept
// wherever the model did not change what it says, rows and cells that moved re-addressed, and
// only changed cells written anew.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "core/position_map.h"
#include "model/workbook.h"
#include "opc/error.h"
#include "write/cells.h"

namespace qx::patch {

// What the worksheet patcher lends both patchers for one sheet.
struct PatchContext {
  const Sheet& current;
  const Sheet& source;  // the sheet as read
  const std::pair<PositionMap, PositionMap>& maps;  // rows, columns: source to current
  const write::StringContext& strings;
};

// The new sheetData element, or none when the source rows or cells are not addressed strictly
// enough to patch (the element is then written afresh).
Result<std::optional<std::string>, PackageError> patch_sheet_data(const PatchContext& context, std::string_view text);

// The new cols element for the source element `text` (none when there is none), or none when the
// sheet is to have no cols element.
Result<std::optional<std::string>, PackageError> patch_cols(const PatchContext& context,
                                                            std::optional<std::string_view> text);

}  // namespace qx::patch

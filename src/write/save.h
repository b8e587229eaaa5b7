// Saving a workbook back into the package it was opened from: every source part kept with its
// bytes unless the model changed what it holds, changed worksheets patched in place of their
// authored XML, parts no longer reached pruned, new parts added last.
//
// The rest of the folder writes one kind of part each: worksheets (patched_worksheet over
// sheet_data_patch, cols_patch and fragments, streamed into their DEFLATE stream by
// streamed_part; worksheet and cells for fresh ones), shared strings (string_plan), styles,
// theme, relationships, the workbook part, charts and tables; plan names what a save adds,
// prune drops what nothing reaches, fresh writes a package from the model alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/result.h"
#include "model/position_map.h"
#include "model/workbook.h"
#include "opc/entries.h"
#include "opc/error.h"
#include "package/inventory.h"
#include "read/string_cells.h"

namespace qx::write {

using PositionMaps = std::pair<PositionMap, PositionMap>;  // rows, columns

struct SourceSave {
  const WorkbookModel& model;
  const package::SourcePackage& source;
  std::span<const std::optional<uint64_t>> origins;  // per model sheet: its source sheet record
  std::span<const read::SharedStringCells> shared_string_cells;  // per model sheet
  std::span<const std::optional<PositionMaps>> position_maps;    // may be shorter than the sheets
  bool full_calc_on_load = false;
  bool anchored_cells_moved = false;
  uint32_t active_sheet = 0;
};

// The entries of the saved package: source parts in archive order (kept ones sharing their bytes
// with the source), removed ones left out, new ones last.
Result<std::vector<PackageEntry>, PackageError> save_into_source_package(const SourceSave& in);

// Whether a worksheet may stay as read: same pane, hyperlinks, merges, widths, heights, row
// styles, array ranges and cells.
bool sheet_unchanged(const Sheet& current, const Sheet& as_read);

}  // namespace qx::write

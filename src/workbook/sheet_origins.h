// Per-sheet links between the model's sheets and the sheets of the source package.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model/position_map.h"
#include "model/workbook.h"
#include "read/string_cells.h"

namespace qx {

struct SheetOrigin {
  static constexpr uint32_t kNone = 0;    // no source sheet
  static constexpr uint32_t kSource = 1;  // source sheet `index`

  uint32_t kind = kNone;
  uint64_t index = 0;
  bool operator==(const SheetOrigin&) const = default;
};

// A source sheet's cell-keyed map (the shared-string index of each shared-string cell), shared
// with the source package until an edit moves its keys.
using SourceCellMap = read::SharedStringCells;
// Rows map, columns map.
using PositionMapPair = std::pair<PositionMap, PositionMap>;

// Four lists parallel to the model's sheets; every change moves all four together.
struct SheetOriginState {
  std::vector<SheetOrigin> origins;
  std::vector<SourceCellMap> source_cells;
  std::vector<std::optional<PositionMapPair>> position_maps;
  std::vector<uint8_t> inserted;

  // Sheet i comes from source sheet record i when there is one, with that record's cells; every
  // sheet gets the identity position maps.
  static SheetOriginState at_open(size_t sheet_count, std::vector<SourceCellMap> record_cells);

  // A sheet inserted at `position` (clamped to the end): no source, no cells, no position maps.
  void insert_sheet(size_t position);
  void remove_sheet(size_t position);
  // Rows or columns inserted or deleted on sheet `sheet`: moves its source-cell keys and records
  // the edit in its position maps when it has them. A sheet past the lists is left alone.
  void apply_structural_edit(size_t sheet, const StructuralEdit& edit);

  bool operator==(const SheetOriginState&) const = default;
};

namespace workbook {

// Moves the keys of a source-cell map for a structural edit: inserted rows (columns) push the
// keys at or after `at` on, dropping those that leave the grid; deleted ones drop the keys in the
// band and pull the later keys back.
void shift_source_cells(SourceCellMap& cells, const StructuralEdit& edit);

}  // namespace workbook
}  // namespace qx

// The cells of the working model that may hold a cell format past the base's, one that a
// collaborative workbook's catalogue took in since the open, by format. Reading the whole
// catalogue places such formats in the byte order of their keys, so a new format whose key sorts
// before theirs moves them; the cells that hold them are found here without a look at the rest.
//
// The index holds for the model generation it names. A road that writes cells of the model in
// place notes the cells it wrote and moves the index on with the model, as a recalculation does;
// a road that installs a model bound whole makes it afresh from that model; any other change
// leaves it stale, and it is made again from every cell on first need. Each
// cell listed is checked when read, so a cell listed under a format it no longer holds is
// passed over.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "model/addr.h"
#include "model/cell_map.h"
#include "ops/op.h"

namespace qx {

struct WorkbookModel;
struct WorkbookState;

struct FormatCells {
  bool current = false;
  uint64_t generation = 0;
  size_t listed = 0;  // entries of `cells`
  size_t live = 0;    // of them, those that held their format when last all were looked at
  // By format index, so that formats moving take their lists along without a lookup.
  std::vector<std::vector<std::pair<SheetId, CellPos>>> cells;
};

namespace workbook {

// Taken before a road writes cells in place: the generation the index describes, none when it
// is stale. A stale index is made afresh, empty, where no cell can hold a format past the base's:
// none of the model's stylesheet holds one, or of its first `formats` cell formats when given
// (those the cells held before a format operation applied in place interned the rest).
std::optional<uint64_t> format_cells_mark(WorkbookState& state, std::optional<size_t> formats = std::nullopt);
// After the road counted its model generation: the cells it wrote (whatever they now hold) noted
// where the index held at `mark`, and the index following the model.
void note_format_cells(WorkbookState& state, std::optional<uint64_t> mark, std::span<const CellAddress> written);

// A model bound whole from the document was installed: the index made from its cells at once,
// which costs a part of what reading every cell from the document cost, so that the next format
// placed looks at none of the rest.
void index_bound_model(WorkbookState& state);

// The model's values changed and nothing else (a recalculation, which leaves every cell's format
// where it was): its generation moves on, and the index with it where it held.
void values_changed(WorkbookState& state);

// The cells the operations may have written in `after`, the model they were applied to: what a
// road that applied them in place notes. None when they may have changed anything else.
std::optional<std::vector<CellAddress>> cells_written(const WorkbookModel& after, const OpList& ops);

// A cell whose format moved, and the index it held.
struct MovedCell {
  SheetId sheet = 0;
  CellPos pos;
  uint32_t was = 0;
};
// Gives the cells holding the formats `moved` (index before -> after) their new indexes, in one
// step so that a cell moves once; the cells moved, by sheet and position.
std::vector<MovedCell> move_format_cells(WorkbookState& state, std::span<const std::pair<uint32_t, uint32_t>> moved);
// Puts them back.
void unmove_format_cells(WorkbookState& state, std::span<const MovedCell> cells);

}  // namespace workbook
}  // namespace qx

// What the cell layer of one build shares between its steps: the sheet, its geometry, the two
// axes, the span indexes, the visible cells, the style cache and the fixed colour texts.
#pragma once

#include <vector>

#include "render/display_list.h"
#include "render/geometry.h"
#include "render/styles.h"
#include "render/view.h"

namespace qx::render {

struct VisibleCell {
  CellPos pos;
  const Cell* cell = nullptr;
};

struct BuildContext {
  const Sheet& sheet;
  bool date1904 = false;
  SheetGeometry geometry;
  ViewAxis rows, columns;
  CellSpanIndex merges, links;
  std::vector<VisibleCell> cells;
  CellStyleCache styles;
  SharedText white, black, grid, separator, hyperlink;
  std::vector<DisplayItem>& items;

  std::optional<CellRect> rect(uint32_t row, uint32_t col) const {
    return cell_rect(geometry, rows, columns, merges, sheet.merges, row, col);
  }
};

// The cell texts, then the hyperlink texts.
void add_cell_texts(BuildContext& c);

}  // namespace qx::render

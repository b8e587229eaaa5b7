// The display list of one view of a sheet: background, column-style and cell fills, gridlines,
// borders, cell and hyperlink texts, the sheet's charts and the frozen-pane separators, in
// this paint order. The viewport is in sheet pixels and already checked: finite, positive,
// inside the grid and within the cell cap. Without `frozen_panes` the sheet's frozen rows and
// columns are not kept in view: the viewport is drawn as it lies on the sheet.
#pragma once

#include <string>

#include "base/result.h"
#include "model/workbook.h"
#include "render/charts.h"
#include "render/display_list.h"
#include "render/geometry.h"

namespace qx::render {

Result<DisplayList, DisplayListError> build_display_list(const WorkbookModel& model, SheetId sheet,
                                                         const PixelRect& viewport, const ChartSource& charts,
                                                         const std::string& sheet_name, bool frozen_panes = true);

}  // namespace qx::render

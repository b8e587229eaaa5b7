// A sheet's pixel geometry at 96 pixels per inch: row and column edges from the stored sizes
// (automatic row heights from the cells' fonts, defaults past the stored ones), the rows and
// columns a pixel rectangle touches, drawing anchors placed on that grid, and the scaling of a
// finished display list. Pure functions of the model; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/workbook.h"
#include "render/display_list.h"

namespace qx::render {

struct SheetGeometry {
  std::vector<float> column_offsets{0.0f};  // column_count + 1 left edges
  std::vector<float> row_offsets{0.0f};     // row_count + 1 top edges
  uint32_t column_count = 0;
  uint32_t row_count = 0;
  float default_column_width_px = 64.01171875f;
  float default_row_height_px = 20.0f;

  // Edges past the stored ones step by the default size.
  float column_edge(uint64_t i) const;
  float row_edge(uint64_t i) const;
  bool operator==(const SheetGeometry&) const = default;
};

struct PixelRect {
  float x = 0, y = 0, width = 0, height = 0;
};

// End values exclusive.
struct GridSpan {
  uint32_t first_row = 0, end_row = 0, first_column = 0, end_column = 0;
};

struct AnchorRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool in_frozen_columns = false;
  bool in_frozen_rows = false;
};

enum class AnchorError : uint8_t { CellOutOfBounds, NegativeOffset, NonPositiveExtent, InvertedCorners, OutsideGrid, NonFinite };
std::string_view message(AnchorError e);

// The natural height in points of a row set in type of `size` points.
double natural_row_height(double size);

SheetGeometry sheet_geometry(const Sheet& sheet, const Stylesheet& styles);
PixelRect range_pixel_rect(const Sheet& sheet, const Stylesheet& styles, const CellRange& range);
PixelRect range_pixel_rect(const SheetGeometry& g, const CellRange& range);
// The row (or column) holding position `p`: past hidden rows, the first visible one after them.
uint32_t row_at(const SheetGeometry& g, double p);
uint32_t column_at(const SheetGeometry& g, double p);
GridSpan offset_index(const SheetGeometry& g, const PixelRect& r);
Result<AnchorRect, AnchorError> anchor_pixel_rect(const ChartAnchor& anchor, const SheetGeometry& g, uint32_t frozen_rows,
                                                  uint32_t frozen_columns);
// Whether a cell with that format (none: its column's) gives its row an automatic height.
bool cell_drives_row_height(const Sheet& sheet, const Stylesheet& styles, const CellRef& cell,
                            std::optional<uint32_t> style);
DisplayList scale_display_list(DisplayList list, float scale);

}  // namespace qx::render

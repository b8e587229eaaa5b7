// The workbook side of a render: the viewport of the picture (a range, or the used area widened
// by the sheet's charts), the caller's maxima, the size caps, the viewport check, then the
// display list built, scaled and painted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "workbook/engine_error.h"
#include "model/workbook.h"
#include "render/geometry.h"

namespace qx {

struct WorkbookState;

namespace workbook {

inline constexpr uint32_t kMaxRenderSide = 16384;
inline constexpr uint64_t kMaxRenderPixels = 16777216;
inline constexpr uint64_t kMaxDisplayCells = 250000;

struct RenderedPng {
  std::vector<uint8_t> bytes;
  uint32_t width = 0, height = 0;
  std::vector<std::string> placeholders;  // the labels of the charts drawn as placeholders
};

Result<void, EngineError> check_render_viewport(const Sheet& sheet, const Stylesheet& styles,
                                                const render::PixelRect& viewport);
Result<void, EngineError> check_render_viewport(const Sheet& sheet, const render::SheetGeometry& g,
                                                const render::PixelRect& viewport);

Result<RenderedPng, EngineError> render_png(const WorkbookState& state, SheetId sheet, double scale,
                                            std::optional<CellRange> range, std::optional<uint32_t> max_width,
                                            std::optional<uint32_t> max_height);

}  // namespace workbook
}  // namespace qx

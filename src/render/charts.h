// The charts anchored on a sheet drawn into a view's display list: each frame placed in its
// pane, its parsed chart taken from the workbook's render cache or loaded, checked for what
// layout can draw, laid out through the budgeted sink; a chart that cannot be shown becomes a
// grey placeholder. Only a spent operation budget or a failed allocation fails the call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "chart/model.h"
#include "model/workbook.h"
#include "opc/entries.h"
#include "render/display_list.h"
#include "render/geometry.h"

namespace qx::render {

inline constexpr uint64_t kRenderOpBudget = 65536;

// Parsed charts of an open workbook by (chart part, sheet name), each valid for the part's
// content hash and the model generation it was loaded at. Emptied on every edit.
struct RenderCache {
  struct Entry {
    std::shared_ptr<const chart::ChartModel> chart;
    uint64_t content_hash = 0;
    uint64_t generation = 0;
  };
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Entry> entries;
  uint64_t loads = 0;  // chart parts loaded, for tests

  void clear();
};

// What chart drawing reads of the open workbook.
struct ChartSource {
  const WorkbookModel* model = nullptr;
  const std::vector<PackageEntry>* parts = nullptr;  // null without a source package
  RenderCache* cache = nullptr;
  uint64_t generation = 0;
};

struct ChartsInView {
  std::span<const ChartFrame> frames;
  const SheetGeometry* geometry = nullptr;
  PixelRect viewport;
  uint32_t frozen_rows = 0, frozen_columns = 0;
};

Result<void, DisplayListError> draw_sheet_charts(const ChartsInView& view, std::vector<DisplayItem>& items,
                                                 std::vector<ChartRegion>& regions, const ChartSource& source,
                                                 const std::string& sheet_name);

// SipHash-1-3 with both keys 0 over the bytes followed by their count (8 bytes, little-endian).
uint64_t content_hash(std::string_view bytes);

}  // namespace qx::render

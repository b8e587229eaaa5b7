// The structures a sheet view is laid out over, and the questions asked of them for every
// cell: the displayed rows and columns (frozen ones first), the per-row index of merges and
// hyperlinks, the screen rectangle of a cell or the merge it starts, and whether a neighbour
// is free for a text to run over.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "model/workbook.h"
#include "render/geometry.h"
#include "render/styles.h"

namespace qx::render {

struct AxisBand {
  uint32_t index = 0;
  float start = 0;
  float visible_start = 0;  // raised to the frozen extent for the first scrolled band
  float end = 0;
  bool frozen = false;
};

struct ViewAxis {
  std::vector<AxisBand> bands;  // sorted by index
  std::vector<std::pair<size_t, size_t>> runs;  // [first, end) of consecutive indexes
  bool frozen_split = false;
  float frozen_extent = 0;
  uint32_t frozen_count = 0;
  float origin = 0;

  // The band showing `index`, or null.
  const AxisBand* band(uint32_t index) const;
};

// `rows` true for the row axis. `frozen` is the freeze pane's count, `position` and `size` the
// viewport's along this axis.
ViewAxis view_axis(const SheetGeometry& g, bool rows, uint32_t frozen, float position, float size);

struct SpanEntry {
  uint32_t row = 0, first_column = 0, last_column = 0, item = 0;
};

// For a cell, the first of a list of ranges (in list order) that contains it.
class CellSpanIndex {
 public:
  // Merges get entries for their first row and for the displayed rows `first_row` to
  // `last_row` inside them; hyperlinks for every row.
  static CellSpanIndex merges(std::span<const CellRange> merges, uint32_t first_row, uint32_t last_row);
  static CellSpanIndex hyperlinks(std::span<const Hyperlink> links);

  std::optional<uint32_t> find(uint32_t row, uint32_t column) const;

 private:
  struct Run {
    uint32_t row = 0, first = 0, end = 0;
    bool disjoint = false;
  };
  void finish();

  std::vector<CellRange> ranges_;  // the items' ranges in list order
  std::vector<SpanEntry> entries_;
  std::vector<Run> runs_;  // by row
  std::vector<uint32_t> long_spans_;
};

std::optional<CellRange> merge_at(const CellSpanIndex& merges, std::span<const CellRange> list, uint32_t row, uint32_t col);
const Hyperlink* hyperlink_at(const CellSpanIndex& links, std::span<const Hyperlink> list, uint32_t row, uint32_t col);

struct CellRect {
  PixelRect visible;
  PixelRect full;
};

std::optional<CellRect> cell_rect(const SheetGeometry& g, const ViewAxis& rows, const ViewAxis& columns,
                                  const CellSpanIndex& merges, std::span<const CellRange> merge_list, uint32_t row,
                                  uint32_t col);

// What the overflow test of one row reads.
struct OverflowProbe {
  uint32_t row = 0;
  const CellSpanIndex* merges = nullptr;
  const Sheet* sheet = nullptr;
  const CellSpanIndex* links = nullptr;
};
// A cell is taken when a merge covers it, it holds a value or a formula (one showing nothing, as
// a formula giving "" or a value under ";;;", included), or a hyperlink with a text starts there.
bool overflow_cell_free(const OverflowProbe& probe, uint32_t column);

std::optional<std::vector<uint32_t>> axis_indexes(std::span<const AxisBand> bands);
std::vector<float> axis_lines(std::span<const AxisBand> bands);

bool is_renderable_chart_family(std::string_view family);

}  // namespace qx::render

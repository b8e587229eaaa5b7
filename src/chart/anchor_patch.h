// Moved chart anchors written back into a drawing part: only the column and row indexes and
// offsets of the from and to markers change, every other byte stays as written, and any other
// kind of change is refused.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/chart.h"
#include "opc/error.h"

namespace qx::chart {

struct AnchorMove {
  uint64_t anchor_index = 0;  // the anchor's position among the drawing's anchor elements
  ChartAnchor anchor;         // where it stands now
};

// The drawing part's bytes with the moves applied, in the part's own encoding; the given bytes
// when nothing changes.
Result<std::string, PackageError> patch_drawing_anchors(std::string_view bytes, std::span<const AnchorMove> moves);

}  // namespace qx::chart

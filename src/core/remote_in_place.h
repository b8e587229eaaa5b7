// A remote update worked out on the live document without changing it and projected onto the
// cells it touches: for updates that integrate at once and only write or remove entries of the
// sheets' cell, style and size maps, or add cell formats, on a workbook at rest. Anything else
// is left to the long road of remote.cpp, which gives the same answers for these.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "model/addr.h"

namespace qx {

struct WorkbookState;

namespace workbook {

struct InPlaceOutcome {
  bool applied = false;  // the update changed the document or the workbook
  // The cells whose content the projection may have changed (written ones and recalculated ones).
  std::optional<std::vector<CellAddress>> touched;
};

// None when the update needs the long road; then nothing has changed.
std::optional<InPlaceOutcome> remote_in_place(WorkbookState& state, std::span<const uint8_t> update,
                                              std::optional<double> now_serial);

}  // namespace workbook
}  // namespace qx

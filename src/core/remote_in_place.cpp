/*
 * Declines each update without reading it, so nothing is applied in place.
 */
#include "core/remote_in_place.h"

#include "core/state.h"

namespace qx::workbook {

std::optional<InPlaceOutcome> remote_in_place(WorkbookState&, std::span<const uint8_t>, std::optional<double>) {
  return std::nullopt;
}

}  // namespace qx::workbook

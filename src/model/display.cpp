/*
 * Resolves a cell's style to its format code for numfmt, returning early when the value is empty.
 */
#include "model/display.h"

#include "model/numfmt.h"

namespace qx::display {

std::string cell_display_text(const Stylesheet& styles, bool date1904, const Cell& cell) {
  if (cell.value.is_empty()) return {};
  return numfmt::format_value(cell.value, styles::number_format_code(styles, cell.style), date1904).text;
}

}  // namespace qx::display

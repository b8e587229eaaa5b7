// Read-only questions asked of a workbook's kept source package after open.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "package/inventory.h"

namespace qx::package {

enum class SheetVisibility : uint8_t { Visible = 0, Hidden = 1, VeryHidden = 2, Other = 3, NoSheet = 255 };

SheetVisibility sheet_visibility(std::span<const SourceSheet> sheets, size_t position);
// True past the end of the list, and for a sheet recorded without a relationship type.
bool source_sheet_at_is_worksheet(std::span<const SourceSheet> sheets, size_t position);

// The part of the first record of unknown reach, or with an anchor on `sheet` (ASCII case
// ignored) at or after `row` / `column`.
std::optional<std::string_view> find_pivot_at_or_after_row(std::span<const PartDependency> graph,
                                                           std::string_view sheet, uint32_t row);
std::optional<std::string_view> find_pivot_at_or_after_column(std::span<const PartDependency> graph,
                                                              std::string_view sheet, uint32_t column);

}  // namespace qx::package

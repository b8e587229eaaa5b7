// The cell metadata part that marks dynamic arrays, as the application writes it.
#pragma once

#include <string_view>

#include "model/workbook.h"

namespace qx::write {

// The part naming the dynamic-array mark cm="1"; its content type and relationship type.
extern const std::string_view kDynamicArrayMetadata;
inline constexpr std::string_view kMetadataContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml";
inline constexpr std::string_view kMetadataRelationshipType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sheetMetadata";

// Whether a sheet holds an array formula that is not a legacy one.
bool holds_dynamic_arrays(const WorkbookModel& model);

}  // namespace qx::write

// The workbook part of a save into the source package: the authored part re-emitted with
// workbookPr, sheets, calcPr, bookViews and definedNames regenerated from the model, authored
// definedName elements reused where the model still holds their names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/workbook.h"
#include "opc/error.h"
#include "package/inventory.h"
#include "write/plan.h"

namespace qx::write {

Result<std::string, PackageError> write_workbook_part(const WorkbookModel& model, const package::SourcePackage& source,
                                                      std::span<const SheetPlan> sheets, bool full_calc_on_load,
                                                      uint32_t active_sheet);

uint64_t workbook_child_order(std::string_view local_name);
uint64_t book_views_child_order(std::string_view local_name);

// `fragment` with its tag at [tag_start, tag_end) (named `tag_name`) written anew with
// activeTab set.
Result<std::string, PackageError> set_workbook_view_active_tab(std::string_view fragment, size_t tag_start,
                                                               size_t tag_end, std::string_view tag_name,
                                                               uint32_t active_sheet, bool self_closing);

}  // namespace qx::write

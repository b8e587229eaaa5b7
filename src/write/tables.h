// The table parts of a save into the source package: a part is written again only where a
// table's columns were renamed since reading, and then only the renamed tableColumn names and
// the column formulas naming a renamed column change; every other byte stays as read.
#pragma once

#include "base/result.h"
#include "model/workbook.h"
#include "opc/error.h"
#include "package/inventory.h"

namespace qx::write {

struct SavePlan;

Result<void, PackageError> rewrite_table_parts(const WorkbookModel& model, const package::SourcePackage& source,
                                               SavePlan& plan);

}  // namespace qx::write

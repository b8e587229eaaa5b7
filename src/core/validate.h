// Whether a workbook model may become a workbook's state or be written to a package: the limits
// of the file format and of the writer, first fault first.
#pragma once

#include <vector>

#include "base/result.h"
#include "core/error.h"

namespace qx {

struct Hyperlink;
struct WorkbookModel;

namespace workbook {

// Reads the model only; answers the first fault found.
Result<void, EngineError> validate_model(const WorkbookModel& model);
// The hyperlink rules of one sheet.
Result<void, EngineError> check_hyperlinks(const std::vector<Hyperlink>& links);

}  // namespace workbook
}  // namespace qx

// Apart from the target reader, which the fuzzer builds without the workbook core.
#include "workbook/state.h"
#include "requests/target.h"

namespace qx::requests {

SheetIds workbook_sheet_ids(const WorkbookState& state) { return workbook::sheet_ids(state); }

}  // namespace qx::requests

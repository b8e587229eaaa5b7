// Apart from the target reader, which the fuzzer builds without the workbook core.
#include "core/state.h"
#include "requests/target.h"

namespace qx::requests {

SheetIds workbook_sheet_ids(const WorkbookState& state) {
  if (state.authored) return state.authored->sheet_keys;
  SheetIds out;
  out.reserve(state.model.sheets.size());
  for (size_t i = 0; i < state.model.sheets.size(); ++i) out.push_back("sheet:" + std::to_string(i));
  return out;
}

}  // namespace qx::requests

#include "calc/access.h"

namespace qx {

void ModelAccess::area_values(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                              std::vector<const CellValue*>& out) const {
  const Sheet* s = model_.sheet(sheet);
  if (!s) {
    out.insert(out.end(), rows * cols, nullptr);
    return;
  }
  const CellMap& cells = s->cells;
  // The next position's cell is most often a few entries on (the next cell of a row, or the same
  // column a row down in a narrow sheet): step there, and search only when it is further.
  constexpr int kSteps = 16;
  auto it = cells.lower_bound(CellPos{first.row, first.col});
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < cols; ++c) {
      const CellPos at{static_cast<uint32_t>(first.row + r), static_cast<uint32_t>(first.col + c)};
      int steps = 0;
      while (it != cells.end() && it->first < at && steps++ < kSteps) ++it;
      if (it != cells.end() && it->first < at) it = cells.lower_bound(at);
      out.push_back(it != cells.end() && it->first == at ? &it->second.value : nullptr);
    }
  }
}

}  // namespace qx

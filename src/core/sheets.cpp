/*
 * Finds sheets by position and carries computed results and array ranges from one list of sheets
 * to another. Sheets pair by index alone, and the extra sheets of a longer list are left as they
 * are.
 */
#include "core/sheets.h"

#include <algorithm>

#include "model/workbook.h"

namespace qx::workbook {

Result<const Sheet*, EngineError> sheet_at(const WorkbookModel& model, SheetId position) {
  if (const Sheet* s = model.sheet(position)) return s;
  return Err{EngineError{EngineError::SheetOutOfRange{position}}};
}

void carry_cached_values(const std::vector<Sheet>& source, std::vector<Sheet>& target) {
  const size_t n = std::min(source.size(), target.size());
  for (size_t i = 0; i < n; ++i) {
    const CellMap& from = source[i].cells;
    // Both maps are ordered by position: one walk pairs every target cell with its source cell.
    auto s = from.begin();
    for (auto& [pos, cell] : target[i].cells) {
      if (!cell.formula) continue;
      while (s != from.end() && s->first < pos) ++s;
      // Target positions only rise from here, so no later cell can find a partner.
      if (s == from.end()) break;
      if (s->first == pos && s->second.formula == cell.formula) cell.value = s->second.value;
    }
  }
}

void carry_spills(const std::vector<Sheet>& source, std::vector<Sheet>& target) {
  const size_t n = std::min(source.size(), target.size());
  for (size_t i = 0; i < n; ++i) {
    std::map<CellPos, CellRange> kept;
    for (const auto& [anchor, range] : source[i].array_ranges) {
      const Cell* t = target[i].cell(anchor.row, anchor.col);
      const Cell* s = source[i].cell(anchor.row, anchor.col);
      // Anchors come in key order, so inserting at the end keeps each step constant time; a
      // missing cell or a changed formula drops the range.
      if (t && s && t->formula && t->formula == s->formula) kept.emplace_hint(kept.end(), anchor, range);
    }
    target[i].array_ranges = std::move(kept);
  }
}

}  // namespace qx::workbook

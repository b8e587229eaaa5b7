/*
 * Walks both models in step and stops at the first difference. Formula text is compared as stored,
 * so two spellings of one formula differ, while a changed constant counts only where it makes or
 * clears a spill error at an array anchor.
 */
#include "recalc/graph/graph_inputs.h"

#include "model/workbook.h"

namespace qx::graph {

namespace {

bool holds_spill(const Sheet& sheet, CellPos pos) {
  const Cell* c = sheet.cell(pos.row, pos.col);
  return c && c->value == CellValue::error(ErrorCode::Spill);
}

bool same_formula_cells(const CellMap& a, const CellMap& b) {
  auto i = a.begin(), j = b.begin();
  while (true) {
    while (i != a.end() && !i->second.formula) ++i;
    while (j != b.end() && !j->second.formula) ++j;
    // One side has run out, so a formula cell left over in the other is a difference.
    if (i == a.end() || j == b.end()) return i == a.end() && j == b.end();
    if (i->first != j->first || *i->second.formula != *j->second.formula) return false;
    ++i, ++j;
  }
}

}  // namespace

bool same_graph_inputs(const WorkbookModel& a, const WorkbookModel& b) {
  if (a.sheets.size() != b.sheets.size() || a.defined_names != b.defined_names || a.tables != b.tables) return false;
  for (size_t s = 0; s < a.sheets.size(); ++s) {
    const Sheet& x = a.sheets[s];
    const Sheet& y = b.sheets[s];
    if (x.name != y.name || x.array_ranges != y.array_ranges || !same_formula_cells(x.cells, y.cells)) return false;
    for (const auto& [pos, range] : x.array_ranges)
      if (holds_spill(x, pos) != holds_spill(y, pos)) return false;
  }
  return true;
}

}  // namespace qx::graph

// Small workbooks and edits for the structural-edit tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "model/workbook.h"
#include "ops/op.h"

namespace qx::testing {

// The result is zero-based, so A1 is row 0, column 0; the text must be valid because value() is
// taken unchecked.
inline CellRef a1(const char* text) { return CellRef::parse_a1(text).value(); }
inline CellRange range(const char* text) { return CellRange::parse_a1(text).value(); }

inline Cell number(double v) { return Cell{std::nullopt, CellValue::number(v), std::nullopt}; }
// The text carries no leading equals sign, and the stored value is 0.
inline Cell formula(const char* text) { return Cell{std::string(text), CellValue::number(0), std::nullopt}; }

inline WorkbookModel sheets(std::initializer_list<const char*> names) {
  WorkbookModel wb;
  // A sheet's id is its position in this list, counted from 0.
  for (const char* n : names) wb.sheets.push_back(Sheet::empty(n));
  wb.styles.cell_xfs.emplace_back();
  return wb;
}

// Rows and columns in A1 terms: insert_rows(0, 5, 2) inserts two rows above row 5.
inline Op insert_rows(SheetId s, uint32_t row, uint32_t n) { return Op{Op::InsertRows{s, row - 1, n}}; }
// Both ends are one-based and inclusive: rows 5 to 6 become start 4, count 2. A first of 0 would
// wrap around.
inline Op delete_rows(SheetId s, uint32_t first, uint32_t last) { return Op{Op::DeleteRows{s, first - 1, last - first + 1}}; }
inline Op insert_cols(SheetId s, uint32_t col, uint32_t n) { return Op{Op::InsertColumns{s, col - 1, n}}; }
inline Op delete_cols(SheetId s, uint32_t first, uint32_t last) {
  return Op{Op::DeleteColumns{s, first - 1, last - first + 1}};
}

inline std::string formula_at(const WorkbookModel& wb, SheetId s, const char* at) {
  const CellRef c = a1(at);
  const Cell* cell = wb.sheets[s].cell(c.row, c.col);
  return cell && cell->formula ? std::string(*cell->formula) : std::string("<none>");
}

}  // namespace qx::testing

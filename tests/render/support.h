// Small workbooks built in memory for the rendering tests.
#pragma once

#include <string>

#include "model/workbook.h"
#include "render/build.h"
#include "render/display_list.h"

namespace qx::render::testing {

inline Cell number(double v, std::optional<uint32_t> style = std::nullopt) { return {{}, CellValue::number(v), style}; }
inline Cell text(std::string_view v, std::optional<uint32_t> style = std::nullopt) { return {{}, CellValue::text(v), style}; }

// A workbook of one sheet "Sheet1" with default styles.
inline WorkbookModel one_sheet() {
  WorkbookModel m;
  m.sheets.push_back(Sheet::empty("Sheet1"));
  return m;
}

// A cell format with only the given pieces; returns its index.
inline uint32_t add_format(WorkbookModel& m, CellFormat f) {
  m.styles.cell_xfs.push_back(std::move(f));
  return static_cast<uint32_t>(m.styles.cell_xfs.size() - 1);
}

inline DisplayList build(const WorkbookModel& m, PixelRect viewport, SheetId sheet = 0) {
  RenderCache cache;
  auto list = build_display_list(m, sheet, viewport, ChartSource{&m, nullptr, &cache, 0}, sheet < m.sheets.size() ? m.sheets[sheet].name : "");
  return std::move(list).value();
}

template <typename T>
std::vector<T> items_of(const DisplayList& l) {
  std::vector<T> out;
  for (const DisplayItem& i : l.items)
    if (const T* t = std::get_if<T>(&i)) out.push_back(*t);
  return out;
}

}  // namespace qx::render::testing

// The shared argument converters: sheets, cells, ranges, edit lists, small integers, request texts.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/addr.h"
#include "model/workbook.h"
#include "pyapi/args.h"

namespace qx::module {

// A sheet name (Unicode case-insensitive) or index to the sheet's position.
pyapi::PyResult<SheetId> convert_sheet(const std::vector<Sheet>& sheets, PyObject* sheet);
// A1 cell text, ASCII letters upper-cased first; RangeError "invalid cell {}: {}".
pyapi::PyResult<CellRef> convert_cell(std::string_view text);
// A1 range text (or one cell); RangeError "invalid range {}: {}".
pyapi::PyResult<CellRange> convert_range(std::string_view text);

struct CellEdit {
  CellRef cell;
  std::string value;
};
pyapi::PyResult<std::vector<CellEdit>> convert_edit_pairs(const std::vector<std::pair<std::string, std::string>>& edits);

struct SheetCellEdit {
  SheetId sheet = 0;
  CellRef cell;
  std::string value;
};
pyapi::PyResult<std::vector<SheetCellEdit>> convert_edit_triples(const std::vector<Sheet>& sheets,
                                                                 const std::vector<pyapi::ObjectStrStr>& edits);

// None or omitted: absent; otherwise an int below 2**32 (OverflowError), noted with `name`.
pyapi::PyResult<std::optional<uint32_t>> convert_optional_uint32(PyObject* o, std::string_view name);

}  // namespace qx::module

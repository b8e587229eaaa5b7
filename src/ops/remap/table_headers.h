// A table's header row holds its column names. A write into a header cell renames the column
// it heads, and the formulas and defined names that name the column follow, as the application
// keeps them; a header cell changed elsewhere (a peer's update, an undo of the shared document)
// renames its column and the defined names alone, the formulas arriving with the change.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calc/parser/structured.h"
#include "model/workbook.h"
#include "ops/op.h"

namespace qx::remap {

struct HeaderCell {
  size_t table = 0;  // in WorkbookModel::tables
  uint32_t column = 0;
};
// The table whose header row holds the cell, and the cell's column in it.
std::optional<HeaderCell> header_at(const std::vector<Table>& tables, SheetId sheet, uint32_t row, uint32_t col);

struct HeaderRename {
  parser::ColumnRename column;
  size_t write = 0;  // the write that gave the column its new name
};
// The renames the cell writes among `writes` (in order) make, one per column whose name differs
// in the end. Each write into a header row takes the text its column is then named by, made
// unique as the application makes it: a value as it shows, nothing "Column{n}", a number added
// to a name another column of the table has. A formula written there renames nothing.
std::vector<HeaderRename> rename_table_headers(const WorkbookModel& wb, OpList& writes);

struct RenameSteps {
  OpList ops;
  std::vector<size_t> writes;  // per operation, the write whose rename it carries; SIZE_MAX: several
};
// What carries the renames through `wb`: the tables with their new column names, a SetCell for
// each of `formulas` whose formula names a renamed column (its text taken from the last of
// `writes` to the cell, else from `wb`), and the defined names when one of them names one.
RenameSteps table_rename_steps(const WorkbookModel& wb, const std::vector<HeaderRename>& renames,
                               const std::vector<CellAddress>& formulas, const OpList& writes);

// The renames that header cells changed elsewhere make, `changed` telling which header cells
// changed: each such table's columns named again from left to right, a changed header by its
// new content (a formula keeps the name), every other column by its name, a number added to a
// name an earlier column took. Replicas that hold the same cells thus name the columns alike.
std::vector<parser::ColumnRename> follow_header_cells(const WorkbookModel& wb,
                                                      const std::function<bool(SheetId, CellPos)>& changed);
// The renames carried into the tables and the defined names of `wb`; the cells stay.
void rename_columns(WorkbookModel& wb, std::span<const parser::ColumnRename> renames);

}  // namespace qx::remap

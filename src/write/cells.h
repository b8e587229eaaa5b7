// The rows and cells of a worksheet's sheetData: the c element of each value kind, the choice
// between a shared-string reference and an inline string, and the row element.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/workbook.h"
#include "read/string_cells.h"
#include "write/string_plan.h"

namespace qx::write {

// Each distinct text of the model's shared strings -> its first position, in a flat table of
// 4 bytes a slot at most half full: a lookup is a probe or two, each a comparison with the list,
// which the index reads from and which must outlive it.
class TextIndex {
 public:
  TextIndex() = default;
  explicit TextIndex(const std::vector<std::string>& strings);
  std::optional<uint32_t> find(std::string_view text) const;

 private:
  const std::vector<std::string>* strings_ = nullptr;
  std::vector<uint32_t> slots_;  // position + 1; 0 free
  uint64_t mask_ = 0;
};
inline TextIndex build_text_index(const std::vector<std::string>& strings) { return TextIndex(strings); }

// How text cells find their shared-string positions: through the identity plan when there is
// one, else through the text index; either way a cell keeps the index it was read with while
// that position still holds its text.
struct StringContext {
  const std::vector<std::string>& strings;  // the model's shared strings
  const TextIndex& index;                   // empty when there is a plan
  const read::SharedStringCells& cells;     // the sheet's cells as read; empty for a new sheet
  const SharedStringIdentityPlan* plan = nullptr;
  // The cm value naming the package's dynamic-array cell metadata, given to dynamic arrays; 0: none.
  uint32_t dynamic_mark = 0;
  // The workbook's tables and the sheet written, which name the table of a structured reference
  // written without one in a formula this workbook wrote: a typed one, or one that differs from
  // the sheet as read (`as_read`, when the sheet came from a package).
  const std::vector<Table>* tables = nullptr;
  SheetId sheet = 0;
  const Sheet* as_read = nullptr;
};

// The position a text cell's value is written as, or none: not text, or written inline.
// `source_index` is the cell's index in the sheet's shared-string cells.
std::optional<uint64_t> resolve_shared_string_index(const Cell& cell, std::optional<uint32_t> source_index,
                                                    const StringContext& context);

// <c r=".." s=".." t=".."><f>..</f><v>..</v></c>, never self-closing. `shared` is the resolved
// position; `array` the range of an array formula anchored at this cell, `mark` the cm value of
// the dynamic-array mark it carries (0: none). `file_form`: its structured references are
// written as the application writes them, those without a table naming `table`, the one
// holding the cell.
void write_cell(std::string& out, CellPos pos, const Cell& cell, std::optional<uint64_t> shared,
                const CellRange* array, uint32_t mark = 0, std::string_view table = {}, bool file_form = false);

// <t xml:space="preserve">text</t>.
void write_preserved_text(std::string& out, std::string_view text);

// The cells of a sheet in (row, column) order, with the array range anchored at each and its
// index among the shared-string cells as read. A user's formula of one value whose legacy
// reading may differ is written as the dynamic array of its one cell, as the application does.
class CellCursor {
 public:
  CellCursor(const Sheet& sheet, const read::SharedStringCells& cells);

  bool in_row(uint32_t row) const { return cell_ != cells_end_ && cell_->first.row == row; }
  std::optional<uint32_t> next_row() const {
    return cell_ == cells_end_ ? std::nullopt : std::optional<uint32_t>(cell_->first.row);
  }
  std::optional<CellPos> peek() const {
    return cell_ == cells_end_ ? std::nullopt : std::optional<CellPos>(cell_->first);
  }
  const Cell* peek_cell() const { return cell_ == cells_end_ ? nullptr : &cell_->second; }
  // Writes the next cell and moves past it.
  void write_next(std::string& out, const StringContext& context);
  // Moves past the next cell without writing it.
  void skip() { ++cell_; }

 private:
  CellMap::const_iterator cell_, cells_end_;
  std::map<CellPos, CellRange>::const_iterator array_, arrays_end_;
  const std::set<CellPos>* legacy_;
  const Sheet* sheet_;
  CellRange single_;
  const read::SharedStringCells::Entry* string_;
  const read::SharedStringCells::Entry* strings_end_;
};

// Whether a formula of one value that a user wrote is written as the dynamic array of its cell.
bool written_as_array(std::string_view formula);
// Whether a sheet holds a formula written as a dynamic array.
bool writes_dynamic_arrays(const Sheet& sheet);

// <row r=".." ht=".." customHeight="1" hidden="1">, its cells from the cursor, </row>; the
// height attributes only with a height, hidden only for a height printed "0".
void write_row(std::string& out, uint32_t row, const std::optional<double>& height, CellCursor& cursor,
               const StringContext& context);

}  // namespace qx::write

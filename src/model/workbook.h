// The in-memory workbook: sheets, cells, the records hanging off them, names and tables, and
// the read-only queries the rest of the system asks of them.
//
// Beside it: addresses (addr), cell values and their texts (value, text_block, optional_text),
// the cell blocks (cell_map), shared strings, styles with their interning and resolution
// (styles, intern, resolve), number formats (numfmt), display texts, chart frames, the source
// positions of rows and columns (position_map) and the JSON forms the shared document stores.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/addr.h"
#include "model/cell_map.h"
#include "model/chart.h"
#include "model/shared_strings.h"
#include "model/styles.h"
#include "model/value.h"

namespace qx {

using SizeMap = std::map<uint32_t, double>;

struct SheetFormat {
  std::optional<double> default_row_height;  // points
  bool custom_height = false;
  bool zero_height = false;  // a row without an entry in row_heights is hidden
  bool show_grid_lines = true;  // the first sheet view's
  // The range of the sheet's filter when it selects rows: its hidden rows below the header row
  // are filtered out.
  std::optional<CellRange> row_filter = std::nullopt;

  bool identical(const SheetFormat& o) const;
};

struct Hyperlink {
  CellRange range;
  std::optional<std::string> external_target;
  std::optional<std::string> location;
  std::optional<std::string> tooltip;
  std::optional<std::string> display;
  bool operator==(const Hyperlink&) const = default;
};

struct ColumnStyle {
  uint32_t first = 0;  // inclusive 0-based column span
  uint32_t last = 0;
  uint32_t xf = 0;  // index into Stylesheet::cell_xfs
  bool operator==(const ColumnStyle&) const = default;
};

struct FreezePane {
  uint32_t frozen_rows = 0;
  uint32_t frozen_cols = 0;
  CellRef top_left;  // "$" flags as written
  bool operator==(const FreezePane&) const = default;
};

struct DefinedName {
  std::string name;
  std::string formula;  // as written, no "=" added
  std::optional<uint32_t> local_sheet;  // absent for a workbook-level name
  bool hidden = false;
  bool operator==(const DefinedName&) const = default;
};

struct Table {
  std::string name;
  std::vector<std::string> columns;
  CellRange range;
  uint32_t sheet = 0;
  uint32_t header_row_count = 0;
  uint32_t totals_row_count = 0;
  bool filtered = false;  // its filter selects rows: its hidden data rows are filtered out
  bool operator==(const Table&) const = default;
};

// The stored cells of one range, in row-major order, one map query per visited row.
class CellRangeIter {
 public:
  struct Item {
    CellRef pos;  // no "$" flags
    const Cell* cell;
  };

  CellRangeIter(const CellMap& cells, const CellRange& range);
  std::optional<Item> next();

 private:
  const CellMap* cells_;
  CellRange range_;
  CellPos pos_;
  CellMap::const_iterator next_;  // the walk's place once `placed_`
  bool active_;
  bool placed_ = false;
};

// The size entries of an inclusive span of rows or columns, ascending. `hidden_by_default` is
// the sheet's zero_height flag for rows, false for columns.
struct SizeSpan {
  SizeMap::const_iterator first_entry;
  SizeMap::const_iterator end_entry;
  uint32_t first = 0;
  uint32_t last = 0;
  bool hidden_by_default = false;

  SizeMap::const_iterator begin() const { return first_entry; }
  SizeMap::const_iterator end() const { return end_entry; }
};

// A structural edit as the cell shift reads it: rows or columns `at` to `at` + `count` - 1
// inserted or deleted. The edit operations convert their own operation to this.
struct StructuralEdit {
  enum class Kind : uint8_t { InsertRows, DeleteRows, InsertColumns, DeleteColumns };
  Kind kind = Kind::InsertRows;
  uint32_t at = 0;
  uint32_t count = 0;
};

// A cell that a structural edit took out of the sheet, at its position before the edit.
struct RemovedCell {
  CellRef cell_ref;  // no "$" flags
  Cell cell;
};

// How shift_cells re-keys the cell map; both ways give the same cells and the same result.
enum class ShiftPath : uint8_t { Auto, Rebuild };

// An array formula of a collaborative workbook as it was opened.
struct DeclaredArray {
  CellRange range;
  std::string formula;
  bool legacy = false;  // an array formula without the dynamic-array mark
  bool operator==(const DeclaredArray&) const = default;
};

struct Sheet {
  SheetFormat format;
  std::string name;
  std::vector<Hyperlink> hyperlinks;
  std::vector<CellRange> merges;
  std::vector<ColumnStyle> column_styles;
  // Rows with a format of their own (`customFormat`): row -> cell format. A new cell in such a
  // row takes it before its column's.
  std::map<uint32_t, uint32_t> row_styles;
  std::vector<ChartFrame> chart_frames;
  CellMap cells;
  SizeMap column_widths;  // character units; 0 means hidden
  SizeMap row_heights;    // points; 0 means hidden
  std::map<CellPos, CellRange> array_ranges;  // anchor of an array formula or spill -> its range
  // A collaborative workbook's arrays as opened, by anchor: a result of one value fills the range
  // whatever the anchor filled last, and the formula written back brings its array back.
  std::map<CellPos, DeclaredArray> declared_arrays;
  // Anchors in `array_ranges` of legacy arrays (a file's array formula without the dynamic-array
  // mark): such an array keeps the extent it was entered with, whatever its result's size. Every
  // other range is a dynamic array's, which takes its result's size.
  std::set<CellPos> legacy_arrays;
  // Formula cells written in the user's way: dynamic arrays, whose array result spills.
  std::set<CellPos> dynamic_formulas;
  // A collaborative replica's sheet, whose document tells a formula's kind by its writer: the
  // formulas another client than the file's wrote are the ones in `dynamic_formulas`, and a
  // legacy array written back whole is none of them.
  bool formulas_dynamic = false;
  // Whether the formula at `at` is a dynamic array written in the user's way.
  bool typed_dynamic(CellPos at) const {
    return dynamic_formulas.contains(at) && !(formulas_dynamic && legacy_arrays.contains(at));
  }
  std::optional<FreezePane> freeze_pane;

  // Every list and map empty, no freeze pane, default row format.
  static Sheet empty(std::string name);

  // Stores `cell` at (row, col), replacing what is there; a blank cell removes the entry.
  void set_cell(uint32_t row, uint32_t col, Cell cell);
  const Cell* cell(uint32_t row, uint32_t col) const;

  // The smallest range covering every stored cell and every hyperlink range; flags false.
  std::optional<CellRange> used_range() const;
  CellRangeIter cells_in(const CellRange& range) const { return CellRangeIter(cells, range); }
  // A reversed span (first > last) holds no entries.
  static SizeSpan column_widths_in_range(const SizeMap& widths, uint32_t first, uint32_t last);
  SizeSpan row_heights_in_range(uint32_t first, uint32_t last) const;

  // Moves the stored cells, array ranges and row styles for `edit`; blank cells are dropped.
  // Returns the cells that left a deleted band or the grid, in ascending (row, column) order of
  // their old positions. An array range follows its anchor with its extent, clipped at the
  // grid's edge, and is dropped with it.
  std::vector<RemovedCell> shift_cells(const StructuralEdit& edit, ShiftPath path = ShiftPath::Auto);

  // Every field equal; floats (values, sizes, heights) compared bit for bit.
  bool eq(const Sheet& o) const;
  // The same, leaving the cells out.
  bool eq_except_cells(const Sheet& o) const;
  // A copy whose cells share this sheet's blocks, each copied before either side writes it.
  Sheet share() const;
};

struct WorkbookModel {
  std::vector<Sheet> sheets;  // a sheet's position is its SheetId
  std::vector<DefinedName> defined_names;
  SharedStrings shared_strings;  // as read, kept for saving
  Stylesheet styles = Stylesheet::empty();
  std::vector<Table> tables;
  bool date1904 = false;

  // A copy (copy construction) is deep; the stylesheet's interning tables start empty.

  // Every field equal; floats compared bit for bit, so a model always equals itself (a cell or
  // style holding NaN included) and "nothing changed" can be told.
  bool eq(const WorkbookModel& o) const;
  // A copy whose sheets share this model's cell blocks (Sheet::share): what a copy holds is
  // its own, at the cost of the blocks' count rather than the cells'.
  WorkbookModel share() const;

  const Sheet* sheet(SheetId id) const { return id < sheets.size() ? &sheets[id] : nullptr; }

  // Workbook access, in the formula engine's order. Cells are found by row and column; the "$"
  // flags of a CellRef play no part.
  CellValue cell_value(SheetId sheet, CellRef at) const;
  const CellValue* cell_value_ref(SheetId sheet, CellRef at) const;
  std::optional<std::string_view> cell_formula(SheetId sheet, CellRef at) const;
  std::optional<SheetId> sheet_index(std::string_view name) const;
  const DefinedName* defined_name(SheetId scope, std::string_view name) const;
  const Table* table(std::string_view name) const;
  uint32_t used_rows(SheetId sheet) const;
  uint32_t used_columns(SheetId sheet) const;
  std::optional<CellRange> array_range_at(SheetId sheet, CellRef anchor) const;
};

// Element-by-element equality; lists of different lengths are unequal.
bool hyperlink_lists_equal(const std::vector<Hyperlink>& a, const std::vector<Hyperlink>& b);

namespace workbook {

// First sheet whose name equals `name` after both are lower-cased with the full Unicode mapping
// (final sigma included).
std::optional<SheetId> sheet_index_by_name(const std::vector<Sheet>& sheets, std::string_view name);
// A name scoped to `scope` wins over a workbook-level one; names of other sheets are never found.
// Names compare ASCII case-insensitively.
const DefinedName* find_defined_name(const std::vector<DefinedName>& names, SheetId scope, std::string_view name);

}  // namespace workbook
}  // namespace qx

// Edit operations: every change the edit layer makes to a workbook is one self-contained `Op`
// naming its target by sheet position. Applying one (apply.h) yields its inverse list, the
// operations that undo it applied in their own order. `OpError` is their failure.
//
// The arms of each kind live by what they change: structure (rows and columns, remapped through
// the remap_* passes, shift, scan and rewrite), sheets and renames, merges and chart frames,
// formats and formatting, contents, and table headers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/workbook.h"

namespace qx {

// The content a cell is to have, possibly the blank cell (none is to be stored).
struct RestoredCell {
  SheetId sheet = 0;
  CellRef at;
  Cell cell;
};

// ---- payloads of the format operations

enum class BorderPreset : uint8_t { All, Inner, Horizontal, Vertical, Outer, Left, Top, Right, Bottom, None };
enum class BorderLineStyle : uint8_t { Solid, Dashed, Dotted, Double };

struct BorderPatch {
  std::optional<BorderPreset> preset;
  std::optional<BorderLineStyle> style;
  std::optional<std::string> color;  // six hexadecimal digits, "#" optional
  bool operator==(const BorderPatch&) const = default;
};

enum class PatchHorizontal : uint8_t { Left, Center, Right };
enum class PatchVertical : uint8_t { Top, Middle, Bottom };
enum class TextWrapping : uint8_t { Overflow, Wrap, Clip };
enum class StyleProperty : uint8_t {
  Bold,
  Italic,
  Strikethrough,
  FontFamily,
  FontSize,
  TextColor,
  FillColor,
  Borders,
  HorizontalAlignment,
  VerticalAlignment,
  TextWrapping,
};

// Every field optional: an absent one leaves its property alone. `clear` is reset first.
struct StylePatch {
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<bool> strikethrough;
  std::optional<std::string> font_family;
  std::optional<double> font_size;
  std::optional<std::string> text_color;
  std::optional<std::string> fill_color;
  std::optional<BorderPatch> borders;
  std::optional<PatchHorizontal> horizontal_alignment;
  std::optional<PatchVertical> vertical_alignment;
  std::optional<TextWrapping> text_wrapping;
  std::vector<StyleProperty> clear;
  bool operator==(const StylePatch&) const = default;
};

struct NumberFormatMutation {
  enum class Kind : uint8_t {
    Automatic,
    PlainText,
    Number,
    Percent,
    Scientific,
    Currency,
    Date,
    Time,
    Custom,
    IncreaseDecimal,
    DecreaseDecimal,
  };
  Kind kind = Kind::Automatic;
  std::string pattern;  // Custom only
  bool operator==(const NumberFormatMutation&) const = default;
};

// ---- the operations

struct Op {
  // Members without initializers: the variant below must see its first alternative as
  // default-constructible while Op is still incomplete.
  struct SetCell {
    SheetId sheet;
    CellRef at;  // its "$" flags travel into the inverse
    Cell cell;   // the blank cell removes the stored one
    // Whether a formula written here is a dynamic array (typed as a user types it); none leaves
    // the cell's mark as it is.
    std::optional<bool> dynamic = std::nullopt;
  };
  struct InsertRows {
    SheetId sheet = 0;
    uint32_t at = 0;
    uint32_t count = 0;
  };
  struct DeleteRows {
    SheetId sheet = 0;
    uint32_t at = 0;
    uint32_t count = 0;
  };
  struct InsertColumns {
    SheetId sheet = 0;
    uint32_t at = 0;
    uint32_t count = 0;
  };
  struct DeleteColumns {
    SheetId sheet = 0;
    uint32_t at = 0;
    uint32_t count = 0;
  };
  struct SetColumnWidth {
    SheetId sheet = 0;
    uint32_t col = 0;
    std::optional<double> width;  // absent: the column's width is removed
  };
  struct SetRowHeight {
    SheetId sheet = 0;
    uint32_t row = 0;
    std::optional<double> height;
  };
  struct SetFreezePane {
    SheetId sheet = 0;
    std::optional<FreezePane> pane;
  };
  struct SetHyperlinks {
    SheetId sheet = 0;
    std::vector<Hyperlink> hyperlinks;
  };
  struct SetColumnStyles {
    SheetId sheet = 0;
    std::vector<ColumnStyle> styles;
  };
  // The sheet's row styles, whole: the inverse of a row edit over styled rows.
  struct SetRowStyles {
    SheetId sheet = 0;
    std::map<uint32_t, uint32_t> styles;
  };
  struct SetChartFrames {
    SheetId sheet = 0;
    std::vector<ChartFrame> frames;
  };
  struct MoveChartFrame {
    SheetId sheet = 0;
    std::string frame;  // "{drawing part}#{anchor index}"
    std::string part;   // the chart part the frame must hold
    ChartAnchor expected;
    ChartAnchor anchor;
  };
  struct AddMerge {
    SheetId sheet = 0;
    CellRange range;
  };
  struct RemoveMerge {
    SheetId sheet = 0;
    CellRange range;
  };
  struct PatchStyle {
    SheetId sheet = 0;
    CellRange range;
    StylePatch patch;
  };
  struct ChangeNumberFormat {
    SheetId sheet = 0;
    CellRange range;
    NumberFormatMutation change;
  };
  struct RestoreFormats {
    SheetId sheet = 0;
    CellRange range;
    std::vector<CapturedFormat> formats;  // rows x cols, row-major
    uint32_t rows = 0;
    uint32_t cols = 0;
  };
  struct InsertSheet {
    uint64_t index = 0;
    std::string name;
  };
  struct RemoveSheet {
    uint64_t index = 0;
  };
  struct RenameSheet {
    SheetId sheet = 0;
    std::string name;
  };
  struct SetDefinedNames {
    std::vector<DefinedName> names;
  };
  struct RestoreSheetName {
    SheetId sheet = 0;
    std::string name;
    std::vector<RestoredCell> cells;
  };
  // Replaces the workbook's whole table list; it arises as an inverse.
  struct SetTables {
    std::vector<Table> tables;
  };
  // Puts a removed sheet back whole at `index`, as RemoveSheet took it; it arises as an inverse.
  struct RestoreSheet {
    uint64_t index = 0;
    std::shared_ptr<const Sheet> sheet;
  };
  // Cuts the stylesheet's growing lists back to `lengths`, then appends `tail`: the inverses of
  // the format operations end with one when they interned new entries, so that undoing them
  // leaves the stylesheet as it was.
  struct SetStyleTail {
    StyleLengths lengths;
    StyleTail tail;
  };
  // Gives every position of the range the cell-format index at its place in `styles` (row-major,
  // kNone for no style): blank cells are made or dropped as their style comes or goes. It is the
  // inverse of the format operations, one index per position instead of a cell.
  struct SetStyles {
    static constexpr uint32_t kNone = UINT32_MAX;
    SheetId sheet = 0;
    CellRange range;
    std::vector<uint32_t> styles;
  };
  // Gives the sheet the array ranges `ranges` and each listed cell its content (the blank cell
  // removes it). It arises as an inverse: it puts back the arrays a recalculation's spills moved,
  // which no operation of the step names.
  struct SetArrays {
    SheetId sheet = 0;
    std::map<CellPos, CellRange> ranges;
    std::vector<std::pair<CellPos, Cell>> cells;
    std::optional<std::set<CellPos>> legacy = std::nullopt;  // none: the sheet's legacy arrays stay
  };

  // In discriminant order.
  enum class Kind : uint8_t {
    SetCell,
    InsertRows,
    DeleteRows,
    InsertColumns,
    DeleteColumns,
    SetColumnWidth,
    SetRowHeight,
    SetFreezePane,
    SetHyperlinks,
    SetColumnStyles,
    SetChartFrames,
    MoveChartFrame,
    AddMerge,
    RemoveMerge,
    PatchStyle,
    ChangeNumberFormat,
    RestoreFormats,
    InsertSheet,
    RemoveSheet,
    RenameSheet,
    SetDefinedNames,
    RestoreSheetName,
    SetTables,
    RestoreSheet,
    SetStyleTail,
    SetStyles,
    SetArrays,
    SetRowStyles,
  };
  static constexpr int kKindCount = 28;

  std::variant<SetCell, InsertRows, DeleteRows, InsertColumns, DeleteColumns, SetColumnWidth, SetRowHeight,
               SetFreezePane, SetHyperlinks, SetColumnStyles, SetChartFrames, MoveChartFrame, AddMerge, RemoveMerge,
               PatchStyle, ChangeNumberFormat, RestoreFormats, InsertSheet, RemoveSheet, RenameSheet,
               SetDefinedNames, RestoreSheetName, SetTables, RestoreSheet, SetStyleTail, SetStyles, SetArrays,
               SetRowStyles>
      v;

  Kind kind() const { return static_cast<Kind>(v.index()); }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&v);
  }
  // The sheet position the operation names; none for InsertSheet, RemoveSheet, RestoreSheet,
  // SetDefinedNames, SetTables and SetStyleTail.
  std::optional<SheetId> sheet() const;
  // Every field equal, cell values and floats bit for bit.
  bool identical(const Op& o) const;
};

using OpList = std::vector<Op>;

// The range of a PatchStyle, ChangeNumberFormat, RestoreFormats or SetStyles; null for the other kinds.
const CellRange* format_range(const Op& op);

bool identical(const OpList& a, const OpList& b);

// "SetCell", "InsertRows", ... in discriminant order.
std::string_view op_kind_name(Op::Kind k);

// What an operation reaches of a workbook. Content: cells, row and column sizes, cell formats,
// a chart frame's place; a collaborative workbook takes these from its caller. Bookkeeping: what
// the edit roads add on their own and the shared document does not hold as structure (tables and
// defined names a header cell renames, array ranges put back, the stylesheet's tail cut back).
// Structure: the rest, which moves the document's structure generation on.
enum class OpReach : uint8_t { Content, Bookkeeping, Structure };
OpReach op_reach(Op::Kind k);

// ---- failures

// Members without initializers, as in Op::SetCell.
struct OpError {
  struct SheetNotFound {
    SheetId sheet;
    bool operator==(const SheetNotFound&) const = default;
  };
  struct SheetIndexOutOfRange {
    uint64_t index;
    bool operator==(const SheetIndexOutOfRange&) const = default;
  };
  struct FormulaNotRewritable {
    SheetId sheet;
    CellRef cell;
    bool operator==(const FormulaNotRewritable&) const = default;
  };
  struct DefinedNameNotRewritable {
    std::string name;
    bool operator==(const DefinedNameNotRewritable&) const = default;
  };
  struct ChartRefNotRewritable {
    std::string part;
    bool operator==(const ChartRefNotRewritable&) const = default;
  };
  struct ChartAnchorNotMovable {
    std::string part;
    bool operator==(const ChartAnchorNotMovable&) const = default;
  };
  struct ChartNotFound {
    std::string frame;
    bool operator==(const ChartNotFound&) const = default;
  };
  struct ChartFrameShifted {
    std::string frame;
    bool operator==(const ChartFrameShifted&) const = default;
  };
  struct NumFmtTableFull {
    bool operator==(const NumFmtTableFull&) const = default;
  };
  struct InvalidStyle {
    std::string text;  // shown unchanged
    bool operator==(const InvalidStyle&) const = default;
  };
  // A workbook keeps at least one sheet.
  struct OnlySheet {
    bool operator==(const OnlySheet&) const = default;
  };
  // The edit would take a table's header or totals row, all its data rows, or cut into its columns.
  struct TableNotShiftable {
    std::string table;
    bool operator==(const TableNotShiftable&) const = default;
  };

  std::variant<SheetNotFound, SheetIndexOutOfRange, FormulaNotRewritable, DefinedNameNotRewritable,
               ChartRefNotRewritable, ChartAnchorNotMovable, ChartNotFound, ChartFrameShifted, NumFmtTableFull,
               InvalidStyle, OnlySheet, TableNotShiftable>
      v;

  // The display form, e.g. "sheet 7 not found".
  std::string message() const;
  bool operator==(const OpError&) const = default;
};

}  // namespace qx

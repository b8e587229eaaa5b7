// Typed input: the text a user types into a cell read as that cell's new content, the limits a
// content must meet, and when writing it changes nothing.
#pragma once

#include <string_view>

#include "base/result.h"
#include "workbook/engine_error.h"
#include "model/workbook.h"

namespace qx {
struct DependencyGraph;
}

namespace qx::workbook {

inline constexpr size_t kMaxCellTextChars = 32767;
inline constexpr size_t kMaxFormulaBytes = 32768;

// The style a position without a cell shows: its row style's, else its column style's, else none.
std::optional<uint32_t> shown_style(const Sheet& sheet, const Stylesheet& styles, uint32_t row, uint32_t col);

// A formula (an "=" and text the formula parser takes), a boolean, a finite number, or text;
// the cell keeps its style (a new one takes its column's), and a cell formatted as text takes
// everything as text. Typed input never gives an error value. Never fails.
Cell interpret_input(const WorkbookModel& model, SheetId sheet, uint32_t row, uint32_t col, std::string_view typed);

// InvalidOperation "cell number must be finite", "cell text exceeds Excel's length limit" or
// "formula exceeds the length limit", in that order.
Result<void, EngineError> check_cell_content(const Cell& cell);

// Whether `next` written over `current` (null: no cell) changes nothing: equal formula texts
// (values then unread), or no formulas and equal values, and the same style.
bool content_unchanged(const Cell* current, const Cell& next);
// The same for the cell at `at` of `sheet`; a cell an array spilled into holds none of the user's
// content: typing its value there is a write, which blocks the array, and clearing it is none.
// A cell written earlier in the same edit is no longer spilled into: compare it by its content.
// `graph` (when built) names the anchors that kept what they held rather than spill: their
// ranges may hold what the user wrote.
bool cell_unchanged(const Sheet& sheet, CellRef at, const Cell& next, SheetId position = 0,
                    const DependencyGraph* graph = nullptr);
// Whether the cell holds only a value a dynamic array spilled into it.
bool spilled_into(const Sheet& sheet, CellRef at, SheetId position = 0, const DependencyGraph* graph = nullptr);
// What the user wrote into the cell: a spilled value is none of it, its style is.
Cell own_content(const Sheet& sheet, CellRef at, SheetId position = 0, const DependencyGraph* graph = nullptr);

// Whether the text reads as a finite number by the usual decimal grammar, after trimming
// Unicode white space; its nearest 64-bit float.
std::optional<double> typed_number(std::string_view typed);

}  // namespace qx::workbook

/*
 * Judges a requested edit against the current model without changing either, and answers with the
 * first fault found. validate_op turns away the kinds a request may not carry, then finds the
 * branch for the operation's kind and runs small checks in sequence, with QX_CHECK leaving at the
 * first that fails. The sheet index is tested before anything reads that sheet, and ranges are
 * proved ordered before their sizes are computed. Chart moves pass through two further stages:
 * whether the change of anchor is permitted, then whether the new anchor is well formed.
 */
#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>

#include "workbook/validate.h"
#include "model/workbook.h"
#include "ops/op.h"

namespace qx::workbook {

namespace {

// Largest zero-based indices, so positions are refused with > against these, while counts and band
// limits compare with kMaxRows and kMaxCols themselves.
constexpr uint32_t kLastRow = kMaxRows - 1;
constexpr uint32_t kLastCol = kMaxCols - 1;
constexpr int64_t kMaxAnchorEmu = int64_t{1} << 40;

using Refusal = InvalidOperationKind;

Err<EngineError> invalid(Refusal kind, std::string text = {}, uint64_t number = 0) {
  return Err{engine_error::invalid_operation(kind, std::move(text), number)};
}

Result<void, EngineError> check_sheet(const WorkbookModel& model, SheetId sheet) {
  if (sheet >= model.sheets.size()) return Err{EngineError{EngineError::SheetOutOfRange{sheet}}};
  return {};
}

// Both corners are tested for the grid before their order, so a range that is inverted and also
// off the grid reports the cell. A single cell, with start equal to end, passes.
Result<void, EngineError> check_range(const CellRange& r) {
  for (const CellRef& c : {r.start, r.end})
    if (c.row > kLastRow || c.col > kLastCol) return Err{EngineError{EngineError::CellOutOfRange{c}}};
  if (r.start.row > r.end.row || r.start.col > r.end.col) return invalid(Refusal::RangeInverted);
  return {};
}

Result<void, EngineError> check_format_range(const WorkbookModel& model, SheetId sheet, const CellRange& r) {
  QX_CHECK(check_sheet(model, sheet));
  QX_CHECK(check_range(r));
  // Relies on check_range having passed: with an inverted range the subtraction would wrap. Both
  // ends count, and the 64-bit operands keep the product from overflowing. Rows 0 to 999 by
  // columns 0 to 99 make exactly 100000 cells and pass; one more column makes 101000 and is
  // refused.
  const uint64_t rows = uint64_t{r.end.row} - r.start.row + 1;
  const uint64_t cols = uint64_t{r.end.col} - r.start.col + 1;
  if (rows * cols > kMaxFormatCells) return Err{EngineError{EngineError::RangeTooLarge{rows, cols, kMaxFormatCells}}};
  return {};
}

// Whether an insertion would push content past the grid's last row or column: the first index
// that leaves it is `first_lost`.
bool pushes_off_grid(const Sheet& sheet, uint32_t first_lost, bool rows) {
  // Testing the end alone is enough, since a range reaches its highest row or column there.
  auto lost = [&](const CellRange& r) { return (rows ? r.end.row : r.end.col) >= first_lost; };
  if (rows) {
    // Cells are stored in row order, so the last one has the highest row and answers for all of
    // them. Columns have no such shortcut, hence the full scan in the other branch.
    if (!sheet.cells.empty() && std::prev(sheet.cells.end())->first.row >= first_lost) return true;
  } else {
    for (const auto& [pos, cell] : sheet.cells)
      if (pos.col >= first_lost) return true;
  }
  return std::any_of(sheet.merges.begin(), sheet.merges.end(), lost) ||
         std::any_of(sheet.hyperlinks.begin(), sheet.hyperlinks.end(), [&](const Hyperlink& h) { return lost(h.range); });
}

Result<void, EngineError> check_band(const WorkbookModel& model, SheetId sheet, uint32_t at, uint32_t count, bool rows,
                                     bool insert) {
  QX_CHECK(check_sheet(model, sheet));
  const char* word = rows ? "row" : "column";
  const uint64_t limit = rows ? kMaxRows : kMaxCols;
  if (count == 0) return invalid(Refusal::BandCountNotPositive, word);
  // Testing `at` first keeps limit - at from wrapping, and comparing count with the remainder
  // avoids a sum that could overflow. With a limit of 100 and at 98, a count of 2 passes and 3
  // does not. Passing also means at <= limit - count, so whatever lies at limit - count or beyond
  // is at or after the insertion point and really would be shifted out.
  if (at >= limit || count > limit - at) return invalid(Refusal::BandOutOfBounds, word);
  // What an insertion pushes past the last row or column would be lost: refused, as spreadsheet
  // applications refuse it.
  if (insert && pushes_off_grid(model.sheets[sheet], static_cast<uint32_t>(limit - count), rows))
    return invalid(Refusal::InsertionPushesOffSheet, word);
  return {};
}

// An offset may be zero, but an extent must be at least 1, so a chart cannot have zero width or
// height.
bool offset_ok(int64_t v) { return v >= 0 && v <= kMaxAnchorEmu; }
bool extent_ok(int64_t v) { return v >= 1 && v <= kMaxAnchorEmu; }

}  // namespace

Result<void, EngineError> check_chart_move(const ChartAnchor& from, const ChartAnchor& to, const std::string& frame) {
  using K = ChartAnchor::Kind;
  const K a = from.kind();
  const K b = to.kind();
  // Tested before the kinds are compared, so a move between two absolute anchors is refused too.
  if (a == K::Absolute || b == K::Absolute) return invalid(Refusal::ChartPinned, frame);
  if (a != b) return invalid(Refusal::ChartAnchorKindChanged, frame);
  if (a == K::TwoCell) {
    if (std::get<ChartAnchor::TwoCell>(from.v).edit_as != std::get<ChartAnchor::TwoCell>(to.v).edit_as)
      return invalid(Refusal::ChartEditAsChanged, frame);
    return {};
  }
  // Only one-cell anchors get this far, on both sides, which is what makes the two std::get calls
  // valid.
  if (!(std::get<ChartAnchor::OneCell>(from.v).extent == std::get<ChartAnchor::OneCell>(to.v).extent))
    return invalid(Refusal::ChartResized, frame);
  return {};
}

std::optional<InvalidOperationKind> anchor_fault(const ChartAnchor& anchor) {
  if (const auto* two = std::get_if<ChartAnchor::TwoCell>(&anchor.v)) {
    for (const AnchorCell& c : {two->from, two->to})
      if (!offset_ok(c.colOff) || !offset_ok(c.rowOff)) return Refusal::AnchorOffsetOutOfRange;
    // Compares column or row first and the offset only on a tie. Column 2 offset 500 comes before
    // column 3 offset 0; equal positions fail, which rules out a frame with no width or height.
    // Both axes must pass.
    auto before = [](uint32_t a, int64_t ao, uint32_t b, int64_t bo) { return a < b || (a == b && ao < bo); };
    if (!before(two->from.col, two->from.colOff, two->to.col, two->to.colOff) ||
        !before(two->from.row, two->from.rowOff, two->to.row, two->to.rowOff))
      return Refusal::AnchorCornersInverted;
    return std::nullopt;
  }
  if (const auto* one = std::get_if<ChartAnchor::OneCell>(&anchor.v)) {
    if (!offset_ok(one->from.colOff) || !offset_ok(one->from.rowOff)) return Refusal::AnchorOffsetOutOfRange;
    if (!extent_ok(one->extent.cx) || !extent_ok(one->extent.cy)) return Refusal::AnchorExtentNotPositive;
    return std::nullopt;
  }
  const auto& abs = std::get<ChartAnchor::Absolute>(anchor.v);
  if (!offset_ok(abs.pos.x) || !offset_ok(abs.pos.y)) return Refusal::AnchorOffsetOutOfRange;
  if (!extent_ok(abs.extent.cx) || !extent_ok(abs.extent.cy)) return Refusal::AnchorExtentNotPositive;
  return std::nullopt;
}

Result<void, EngineError> check_anchor(const ChartAnchor& anchor) {
  if (auto fault = anchor_fault(anchor)) return invalid(*fault);
  return {};
}

Result<void, EngineError> validate_op(const WorkbookModel& model, const Op& op) {
  switch (op.kind()) {
    case Op::Kind::SetColumnStyles:
    case Op::Kind::SetRowStyles:
    case Op::Kind::SetChartFrames:
    case Op::Kind::SetDefinedNames:
    case Op::Kind::SetTables:
    case Op::Kind::RestoreSheet:
    case Op::Kind::RestoreSheetName:
    case Op::Kind::SetStyleTail:
    case Op::Kind::SetStyles:
    case Op::Kind::SetArrays: return invalid(Refusal::InternalOperation);
    default: break;
  }
  if (const auto* o = op.as<Op::SetCell>()) {
    QX_CHECK(check_sheet(model, o->sheet));
    if (o->at.row > kLastRow || o->at.col > kLastCol) return Err{EngineError{EngineError::CellOutOfRange{o->at}}};
    return {};
  }
  if (const auto* o = op.as<Op::InsertRows>()) return check_band(model, o->sheet, o->at, o->count, true, true);
  if (const auto* o = op.as<Op::DeleteRows>()) return check_band(model, o->sheet, o->at, o->count, true, false);
  if (const auto* o = op.as<Op::InsertColumns>()) return check_band(model, o->sheet, o->at, o->count, false, true);
  if (const auto* o = op.as<Op::DeleteColumns>()) return check_band(model, o->sheet, o->at, o->count, false, false);
  if (const auto* o = op.as<Op::SetColumnWidth>()) {
    QX_CHECK(check_sheet(model, o->sheet));
    if (o->col > kLastCol) return invalid(Refusal::ColumnOutOfRange, {}, o->col);
    // An absent width skips the limits. The isfinite test is needed because NaN would slip through
    // both comparisons; 0 and 255 themselves are accepted.
    if (o->width && (!std::isfinite(*o->width) || *o->width < 0 || *o->width > 255))
      return invalid(Refusal::ColumnWidthOutOfRange);
    return {};
  }
  if (const auto* o = op.as<Op::SetRowHeight>()) {
    QX_CHECK(check_sheet(model, o->sheet));
    if (o->row > kLastRow) return invalid(Refusal::RowOutOfRange, {}, o->row);
    if (o->height && (!std::isfinite(*o->height) || *o->height < 0 || *o->height > 409.5))
      return invalid(Refusal::RowHeightOutOfRange);
    return {};
  }
  if (const auto* o = op.as<Op::SetFreezePane>()) {
    QX_CHECK(check_sheet(model, o->sheet));
    // Frozen rows and columns are counts and may equal the grid's size, whereas the top-left cell
    // is an index and must stay below it.
    if (o->pane && (o->pane->frozen_rows > kMaxRows || o->pane->frozen_cols > kMaxCols ||
                    o->pane->top_left.row > kLastRow || o->pane->top_left.col > kLastCol))
      return invalid(Refusal::FreezePaneOutOfRange);
    return {};
  }
  if (const auto* o = op.as<Op::SetHyperlinks>()) {
    QX_CHECK(check_sheet(model, o->sheet));
    return check_hyperlinks(o->hyperlinks);
  }
  if (const auto* o = op.as<Op::MoveChartFrame>()) {
    QX_CHECK(check_sheet(model, o->sheet));
    const ChartFrame* found = nullptr;
    // A frame is addressed by its drawing, a '#' and its anchor index, so drawing "d" with index 2
    // answers to "d#2".
    for (const ChartFrame& f : model.sheets[o->sheet].chart_frames)
      if (f.drawing + "#" + std::to_string(f.anchorIndex) == o->frame) {
        found = &f;
        break;
      }
    if (!found) return invalid(Refusal::ChartFrameNotFound, o->frame);
    // Has to precede the move check, which takes its starting anchor from the request's `expected`
    // and not from the frame found.
    if (!found->matches(o->part, o->expected)) return Err{EngineError{EngineError::ChartFrameShifted{o->frame}}};
    QX_CHECK(check_chart_move(o->expected, o->anchor, o->frame));
    return check_anchor(o->anchor);
  }
  if (const auto* o = op.as<Op::AddMerge>()) {
    QX_CHECK(check_sheet(model, o->sheet));
    return check_range(o->range);
  }
  if (const auto* o = op.as<Op::RemoveMerge>()) {
    QX_CHECK(check_sheet(model, o->sheet));
    return check_range(o->range);
  }
  if (const auto* o = op.as<Op::PatchStyle>()) return check_format_range(model, o->sheet, o->range);
  if (const auto* o = op.as<Op::ChangeNumberFormat>()) return check_format_range(model, o->sheet, o->range);
  if (const auto* o = op.as<Op::RestoreFormats>()) return check_format_range(model, o->sheet, o->range);
  if (const auto* o = op.as<Op::InsertSheet>()) {
    // An index equal to the number of sheets is accepted here, placing the new sheet last; removal
    // needs an existing one and refuses it.
    if (o->index > model.sheets.size()) return invalid(Refusal::SheetIndexOutOfRange, {}, o->index);
    return {};
  }
  if (const auto* o = op.as<Op::RemoveSheet>()) {
    if (o->index >= model.sheets.size()) return invalid(Refusal::SheetIndexOutOfRange, {}, o->index);
    return {};
  }
  // Any kind without a branch above ends up here, and op.sheet() is dereferenced untested, so a
  // new kind that names no sheet needs its own branch.
  return check_sheet(model, *op.sheet());  // RenameSheet: the name is judged with the model
}

}  // namespace qx::workbook

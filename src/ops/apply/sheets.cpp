// Sheets and defined names: inserting, removing and putting back sheets, renaming one with every
// prefix that names it, undoing a rename exactly, and the lists that arise as inverses.
#include <algorithm>

#include "ops/apply/arms.h"
#include "ops/remap/remap.h"
#include "ops/remap/rewrite.h"

namespace qx::apply {

namespace {

// Longest formula text, in bytes, that a rename may leave behind. Only formulas the rename alters
// are measured, and one of exactly 32768 bytes still passes.
constexpr size_t kMaxFormulaBytes = 32768;

// Puts `sheet` at position p and moves the names and tables of the later sheets with it.
void insert_sheet_at(WorkbookModel& wb, size_t p, Sheet sheet) {
  // p may equal the sheet count, which appends, but must not exceed it; both callers clamp it
  // first.
  wb.sheets.insert(wb.sheets.begin() + static_cast<long>(p), std::move(sheet));
  // Local names count sheets by position, so those at p or later move up: inserting at 1 turns
  // local sheet 1 into 2 and leaves 0 alone. Names without a local sheet are untouched.
  for (DefinedName& n : wb.defined_names)
    if (n.local_sheet && *n.local_sheet >= p) ++*n.local_sheet;
  for (Table& t : wb.tables)
    if (t.sheet >= p) ++t.sheet;
}

// A chart reference with every piece that needs the removed sheet turned into #REF! and
// three-dimensional spans that lose an end narrowed; none when it stays.
std::optional<std::string> drop_sheet_from_reference(const std::string& formula, size_t removed,
                                                     const std::vector<std::string>& old_order) {
  // The outer parentheses come off so the commas inside count as top level, and go back on only if
  // a piece changed. Text that cannot be split yields none, so the caller keeps it as it is.
  std::string_view text = remap::trim_white_space(formula);
  const auto inner = remap::parenthesised_inner(text);
  if (inner) text = *inner;
  auto pieces = remap::split_top_level_commas(text);
  if (!pieces) return std::nullopt;
  // Names are matched without regard to case, against the order before the removal, because
  // `removed` is an index into that order.
  std::vector<std::string> lowered;
  lowered.reserve(old_order.size());
  for (const std::string& n : old_order) lowered.push_back(remap::lower_name(n));
  auto position = [&](std::string_view name) -> std::optional<size_t> {
    auto it = std::find(lowered.begin(), lowered.end(), remap::lower_name(name));
    if (it == lowered.end()) return std::nullopt;
    return static_cast<size_t>(it - lowered.begin());
  };
  const std::string& removed_lower = lowered[removed];
  bool changed = false;
  std::string out;
  for (size_t i = 0; i < pieces->size(); ++i) {
    const std::string_view piece = (*pieces)[i];
    std::string rebuilt;
    // Offset in the piece up to which text has already gone into `rebuilt`; it lets a piece with
    // several spans keep the text between them.
    size_t copied = 0;
    bool ref_error = false, replaced = false;
    for (const remap::QualifierToken& q : remap::scan_sheet_qualifiers(piece)) {
      if (!q.qualified || q.after_bracket) continue;
      const bool first_removed = remap::lower_name(q.first) == removed_lower;
      const bool last_removed = remap::lower_name(q.last) == removed_lower;
      // A prefix naming one sheet. It is an error when that sheet is the removed one and otherwise
      // stays.
      if (q.first == q.last) {
        if (first_removed) ref_error = true;
      } else if (auto a = position(q.first), b = position(q.last); a && b) {
        // A span may be written with its ends in either order, so the positions are sorted first.
        // A removed sheet outside lo..hi does not touch it.
        const size_t lo = std::min(*a, *b), hi = std::max(*a, *b);
        if (removed < lo || removed > hi) continue;
        // Both ends are the same sheet, spelled with different case, and the range test above has
        // shown it to be the removed one.
        if (lo == hi) {
          ref_error = true;
        } else {
          // The end that vanishes moves inwards by one. With sheets A, B, C, removing A turns A:C
          // into B:C, and turns A:B into a prefix with B at both ends; removing B from A:C keeps A
          // and C as ends and writes the prefix afresh.
          const size_t first = lo == removed ? lo + 1 : lo;
          const size_t last = hi == removed ? hi - 1 : hi;
          rebuilt.append(piece.substr(copied, q.start - copied));
          rebuilt += remap::format_sheet_prefix(old_order[first], old_order[last]);
          copied = q.end;
          replaced = true;
        }
      } else if (first_removed || last_removed) {
        // One end is not a sheet of this workbook, so there are no positions to narrow by; losing
        // the other end makes the piece an error.
        ref_error = true;
      }
      // One lost reference replaces the whole piece, so the rest of it need not be scanned.
      if (ref_error) break;
    }
    if (i) out += ',';
    if (ref_error) {
      out += "#REF!";
      changed = true;
    } else if (replaced) {
      rebuilt.append(piece.substr(copied));
      out += rebuilt;
      changed = true;
    } else {
      out.append(piece);
    }
  }
  // None tells the caller that nothing changed, so it records no inverse for this formula.
  if (!changed) return std::nullopt;
  return inner ? "(" + out + ")" : out;
}

}  // namespace

ArmResult apply_insert_sheet(WorkbookModel& wb, const Op::InsertSheet& op) {
  // An index past the end appends. The inverse carries the clamped position: index 9 with three
  // sheets inserts at 3 and undoes with RemoveSheet 3.
  const size_t p = std::min<uint64_t>(op.index, wb.sheets.size());
  insert_sheet_at(wb, p, Sheet::empty(op.name));
  return OpList{Op{Op::RemoveSheet{p}}};
}

ArmResult apply_restore_sheet(WorkbookModel& wb, const Op::RestoreSheet& op) {
  const size_t p = std::min<uint64_t>(op.index, wb.sheets.size());
  // Without a recorded sheet an empty, unnamed one takes the position, so the sheet count is still
  // restored.
  insert_sheet_at(wb, p, op.sheet ? op.sheet->share() : Sheet::empty(""));
  return OpList{Op{Op::RemoveSheet{p}}};
}

// Both refusals come before the first change. The inverse starts with the sheet itself, since the
// lists and chart frames after it use the numbering that holds once the sheet is back.
ArmResult apply_remove_sheet(WorkbookModel& wb, const Op::RemoveSheet& op) {
  if (op.index >= wb.sheets.size()) return Err{OpError{OpError::SheetIndexOutOfRange{op.index}}};
  if (wb.sheets.size() == 1) return Err{OpError{OpError::OnlySheet{}}};
  const size_t index = static_cast<size_t>(op.index);
  // Collected before the sheet is moved out, while every name is still in place.
  std::vector<std::string> old_order;
  old_order.reserve(wb.sheets.size());
  for (const Sheet& s : wb.sheets) old_order.push_back(s.name);
  auto removed = std::make_shared<Sheet>(std::move(wb.sheets[index]));
  wb.sheets.erase(wb.sheets.begin() + static_cast<long>(index));

  OpList inverse{Op{Op::RestoreSheet{op.index, removed}}};
  std::vector<DefinedName> names;
  for (const DefinedName& n : wb.defined_names) {
    // Names local to the removed sheet go with it, and later ones step down: removing sheet 1
    // turns local sheet 2 into 1.
    if (n.local_sheet && *n.local_sheet == index) continue;
    names.push_back(n);
    if (n.local_sheet && *n.local_sheet > index) --*names.back().local_sheet;
  }
  if (names != wb.defined_names) {
    // After the swap `names` holds the old list, which the inverse puts back whole. That also
    // overrides the renumbering RestoreSheet does on its own.
    std::swap(names, wb.defined_names);
    inverse.push_back(Op{Op::SetDefinedNames{std::move(names)}});
  }
  std::vector<Table> tables;
  for (const Table& t : wb.tables) {
    if (t.sheet == index) continue;
    tables.push_back(t);
    if (t.sheet > index) --tables.back().sheet;
  }
  if (tables != wb.tables) {
    std::swap(tables, wb.tables);
    inverse.push_back(Op{Op::SetTables{std::move(tables)}});
  }

  // New chart frames of the remaining sheets, by position after the removal. The removed sheet
  // keeps its own frames unaltered inside the inverse.
  std::vector<std::pair<size_t, std::vector<ChartFrame>>> pending;
  for (size_t s = 0; s < wb.sheets.size(); ++s) {
    if (wb.sheets[s].chart_frames.empty()) continue;
    std::vector<ChartFrame> copy = wb.sheets[s].chart_frames;
    bool changed = false;
    for (ChartFrame& f : copy)
      for (ChartRef& r : f.refs)
        if (auto next = drop_sheet_from_reference(r.formula, index, old_order)) {
          r.formula = std::move(*next);
          changed = true;
        }
    if (changed) pending.emplace_back(s, std::move(copy));
  }
  for (auto& [s, frames] : pending) {
    // The inverse runs after the sheet is back, so it needs the old position: with sheet 1
    // removed, the sheet now at 1 is recorded as 2.
    const SheetId before = static_cast<SheetId>(s >= index ? s + 1 : s);
    inverse.push_back(Op{Op::SetChartFrames{before, std::exchange(wb.sheets[s].chart_frames, std::move(frames))}});
  }
  return inverse;
}

ArmResult apply_rename_sheet(WorkbookModel& wb, const Op::RenameSheet& op) {
  Sheet* target = QX_TRY(find_sheet(wb, op.sheet));
  // A copy, because the rewrites below still need the old name and the sheet's own name is
  // overwritten at the end.
  const std::string old_name = target->name;
  struct Staged {
    SheetId sheet;
    CellPos at;
    std::string text;
  };
  // Rewritten formulas wait here until all have been measured, so a refusal leaves the workbook
  // unchanged and no cell is written while the cells are being walked.
  std::vector<Staged> staged;
  std::vector<RestoredCell> restored;
  if (old_name != op.name) {
    for (size_t s = 0; s < wb.sheets.size(); ++s)
      for (const auto& [pos, cell] : wb.sheets[s].cells) {
        // Only a qualified reference can name the sheet.
        if (!cell.formula || cell.formula->find('!') == std::string_view::npos) continue;
        remap::RenamedText r = remap::rename_sheet_in_text(*cell.formula, old_name, op.name);
        if (r.text == *cell.formula) continue;
        if (r.text.size() > kMaxFormulaBytes)
          return Err{OpError{OpError::FormulaNotRewritable{static_cast<SheetId>(s), CellRef{pos.row, pos.col}}}};
        // The whole old cell is kept, so undoing puts back the exact text instead of rewriting it
        // a second time.
        restored.push_back(RestoredCell{static_cast<SheetId>(s), CellRef{pos.row, pos.col}, cell});
        staged.push_back(Staged{static_cast<SheetId>(s), pos, std::move(r.text)});
      }
  }
  for (Staged& st : staged) {
    Sheet& sheet = wb.sheets[st.sheet];
    // Starts from the stored cell so that only the formula changes. The cell exists, because the
    // position was read from this sheet and nothing has removed it since.
    Cell next = *sheet.cell(st.at.row, st.at.col);
    next.formula = std::move(st.text);
    sheet.set_cell(st.at.row, st.at.col, std::move(next));
  }
  OpList inverse{Op{Op::RestoreSheetName{op.sheet, old_name, std::move(restored)}}};
  for (Op& h : remap::rename_sheet_in_hyperlinks(wb.sheets, old_name, op.name)) inverse.push_back(std::move(h));
  if (auto n = remap::rename_sheet_in_defined_names(wb, old_name, op.name)) inverse.push_back(std::move(*n));
  for (Op& c : remap::rename_sheet_in_charts(wb.sheets, old_name, op.name)) inverse.push_back(std::move(c));
  wb.sheets[op.sheet].name = op.name;
  return inverse;
}

// Puts the recorded cells back verbatim and rewrites only names and charts from the current name.
// Its inverse is the same kind of operation with the names exchanged and the present cells
// recorded, so undo and redo can alternate.
ArmResult apply_restore_sheet_name(WorkbookModel& wb, const Op::RestoreSheetName& op) {
  Sheet* target = QX_TRY(find_sheet(wb, op.sheet));
  const std::string current = target->name;
  std::vector<RestoredCell> now;
  now.reserve(op.cells.size());
  for (const RestoredCell& c : op.cells) {
    // Each recorded sheet is checked before the first change, so a bad index leaves the workbook
    // as it was. A position without a cell is recorded as an empty one.
    if (c.sheet >= wb.sheets.size()) return Err{OpError{OpError::SheetNotFound{c.sheet}}};
    const Cell* stored = wb.sheets[c.sheet].cell(c.at.row, c.at.col);
    now.push_back(RestoredCell{c.sheet, c.at, stored ? *stored : Cell{}});
  }
  OpList inverse{Op{Op::RestoreSheetName{op.sheet, current, std::move(now)}}};
  if (auto n = remap::rename_sheet_in_defined_names(wb, current, op.name)) inverse.push_back(std::move(*n));
  for (Op& c : remap::rename_sheet_in_charts(wb.sheets, current, op.name)) inverse.push_back(std::move(c));
  wb.sheets[op.sheet].name = op.name;
  for (const RestoredCell& c : op.cells) wb.sheets[c.sheet].set_cell(c.at.row, c.at.col, c.cell);
  return inverse;
}

// The old list moves into the inverse as the new one goes in; no merging takes place, so the
// operation must carry the complete list.
ArmResult apply_set_defined_names(WorkbookModel& wb, const Op::SetDefinedNames& op) {
  return OpList{Op{Op::SetDefinedNames{std::exchange(wb.defined_names, op.names)}}};
}

ArmResult apply_set_tables(WorkbookModel& wb, const Op::SetTables& op) {
  return OpList{Op{Op::SetTables{std::exchange(wb.tables, op.tables)}}};
}

}  // namespace qx::apply

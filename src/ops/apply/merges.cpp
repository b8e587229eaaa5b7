// Merges and chart frames: merging a range over the merges it overlaps, removing one merge,
// replacing a sheet's chart frames, and moving one frame recorded against its anchor.
#include <string>

#include "ops/apply/arms.h"
#include "ops/apply/contents.h"

namespace qx::apply {

namespace {

bool overlap(const CellRange& a, const CellRange& b) {
  return a.end.row >= b.start.row && b.end.row >= a.start.row && b.end.col >= a.start.col && a.end.col >= b.start.col;
}

}  // namespace

ArmResult apply_add_merge(WorkbookModel& wb, const Op::AddMerge& op) {
  Sheet* sheet = QX_TRY(find_sheet(wb, op.sheet));
  std::vector<CellRange> kept;
  size_t overlapping = 0;
  const CellRange* only = nullptr;
  for (const CellRange& m : sheet->merges) {
    if (overlap(m, op.range)) {
      ++overlapping;
      only = &m;
    } else {
      kept.push_back(m);
    }
  }
  if (overlapping == 1 && *only == op.range) return OpList{};
  // Taking the new merge away leaves the kept ones; the restore then puts the displaced ones back
  // where they stood.
  OpList inverse{Op{Op::RemoveMerge{op.sheet, op.range}}};
  for (Op& o : merge_list_restore(op.sheet, sheet->merges, kept)) inverse.push_back(std::move(o));
  kept.push_back(op.range);
  sheet->merges = std::move(kept);
  return inverse;
}

ArmResult apply_remove_merge(WorkbookModel& wb, const Op::RemoveMerge& op) {
  Sheet* sheet = QX_TRY(find_sheet(wb, op.sheet));
  for (auto it = sheet->merges.begin(); it != sheet->merges.end(); ++it) {
    if (!(*it == op.range)) continue;
    std::vector<CellRange> before = sheet->merges;
    sheet->merges.erase(it);
    // The merges after it are taken away and put back behind it, so the list keeps its order.
    return merge_list_restore(op.sheet, before, sheet->merges);
  }
  return OpList{};
}

ArmResult apply_set_chart_frames(WorkbookModel& wb, const Op::SetChartFrames& op) {
  Sheet* sheet = QX_TRY(find_sheet(wb, op.sheet));
  std::vector<ChartFrame> previous = std::exchange(sheet->chart_frames, op.frames);
  return OpList{Op{Op::SetChartFrames{op.sheet, std::move(previous)}}};
}

ArmResult apply_move_chart_frame(WorkbookModel& wb, const Op::MoveChartFrame& op) {
  Sheet* sheet = QX_TRY(find_sheet(wb, op.sheet));
  for (ChartFrame& f : sheet->chart_frames) {
    if (f.drawing + "#" + std::to_string(f.anchorIndex) != op.frame) continue;
    if (!f.matches(op.part, op.expected)) return Err{OpError{OpError::ChartFrameShifted{op.frame}}};
    f.anchor = op.anchor;
    return OpList{Op{Op::MoveChartFrame{op.sheet, op.frame, op.part, op.anchor, op.expected}}};
  }
  return Err{OpError{OpError::ChartNotFound{op.frame}}};
}

}  // namespace qx::apply

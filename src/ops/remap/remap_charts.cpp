// Chart references and chart anchors following a structural edit.
#include <cassert>

#include "ops/remap/remap.h"
#include "ops/remap/rewrite.h"

namespace qx::remap {

namespace {

// Applies to a rewritten reference only, measured with its parentheses back on. One that is too
// long isn't cut: it goes through the same fallback in rewrite_ref as a text that couldn't be
// rewritten.
constexpr size_t kMaxChartRefBytes = 32768;

enum class Marker : uint8_t { Same, Moved, OffGrid };

// Inside a deleted band a marker is pulled to the band's first index, never deleted. A marker
// pulled there counts as moved even when it stood at that index: the opposite insertion would
// push it on, so the frame must be restored whole.
Marker move_marker(uint32_t& i, const StructuralEdit& e, uint32_t limit) {
  // With 3 inserted at 5, a marker at 4 stays and one at 5 goes to 8.
  if (i < e.at) return Marker::Same;
  if (inserts(e)) {
    // Summed in 64 bits so that it cannot wrap past the limit check; an off-grid marker returns
    // before `i` is written.
    const uint64_t moved = uint64_t{i} + e.count;
    if (moved > limit) return Marker::OffGrid;
    i = static_cast<uint32_t>(moved);
    return Marker::Moved;
  }
  const uint64_t end = uint64_t{e.at} + e.count;
  // Deleting 3 at 5 gives end 8: markers at 5, 6 and 7 land on 5, and one at 10 lands on 7.
  i = i < end ? e.at : i - e.count;
  return Marker::Moved;
}

// The text a reference rewrites to: none when it stays, or the failure to report.
enum class RefStep : uint8_t { Keep, Rewrite, Fail };

// `out` counts only when the step is Rewrite; an overlong text may be left in it under Keep or
// Fail.
RefStep rewrite_ref(const std::string& formula, const StructuralEdit& e, SheetId host, const RemapContext& ctx,
                    const DefinedNameSet& names, std::string& out) {
  if (trim_white_space(formula).empty()) return RefStep::Keep;
  if (has_unresolved_qualifier_on_edited_sheet(formula, ctx)) return RefStep::Fail;
  const std::string_view trimmed = trim_white_space(formula);
  // One enclosing pair of parentheses is taken off before the rewrite and put back after it, so
  // the reference keeps its form.
  const auto inner = parenthesised_inner(trimmed);
  TextRewrite r = rewrite_reference_text(inner ? *inner : trimmed, e, on_edited_sheet(host, ctx), false, names);
  if (std::holds_alternative<Unchanged>(r)) return RefStep::Keep;
  if (auto* w = std::get_if<Rewritten>(&r)) {
    out = inner ? "(" + w->text + ")" : std::move(w->text);
    if (out.size() <= kMaxChartRefBytes) return RefStep::Rewrite;
  }
  // Reached when the text couldn't be rewritten or grew too long. That is a failure only if the
  // reference may reach the edited sheet: by naming it, or by standing on it with no "!" anywhere,
  // since an unqualified reference means the host sheet.
  if (text_mentions_edited_sheet(formula, ctx)) return RefStep::Fail;
  if (host != ctx.edited) return RefStep::Keep;
  return formula.find('!') == std::string::npos ? RefStep::Fail : RefStep::Keep;
}

}  // namespace

// Works on a copy along the edited axis only. The returned anchor is meaningful only under Moved;
// several Unchanged returns carry an empty one.
AnchorShift shift_anchor(const ChartAnchor& anchor, const Op& op) {
  const auto edit = structural_edit(op);
  if (!edit) return {};
  const bool rows = edits_rows(*edit);
  const uint32_t limit = rows ? kMaxRows - 1 : kMaxCols - 1;
  auto index = [rows](AnchorCell& c) -> uint32_t& { return rows ? c.row : c.col; };
  AnchorShift out{AnchorShift::Kind::Unchanged, anchor};
  bool moved = false;
  auto move = [&](AnchorCell& c) {
    const Marker m = move_marker(index(c), *edit, limit);
    moved = moved || m == Marker::Moved;
    return m != Marker::OffGrid;
  };
  if (auto* one = std::get_if<ChartAnchor::OneCell>(&out.anchor.v)) {
    if (!move(one->from)) return {AnchorShift::Kind::OffGrid, {}};
  } else if (auto* two = std::get_if<ChartAnchor::TwoCell>(&out.anchor.v)) {
    // An absolutely placed frame keeps its markers whatever happens to the cells beneath it.
    if (two->edit_as == AnchorEditAs::Absolute) return {};
    if (two->edit_as == AnchorEditAs::TwoCell) {
      // Both ends move on their own, so the frame stretches or shrinks with its cells: from 3 to
      // 8, with 2 inserted at 5, becomes 3 to 10.
      if (!move(two->from) || !move(two->to)) return {AnchorShift::Kind::OffGrid, {}};
    } else {
      // The span must be measured before `from` moves, as `to` is rebuilt from it. From 4 to 9,
      // with 2 inserted at 2, becomes 6 to 11; with 2 inserted at 6 it stays, because `from` does.
      const int64_t distance = int64_t{index(two->to)} - int64_t{index(two->from)};
      if (!move(two->from)) return {AnchorShift::Kind::OffGrid, {}};
      const int64_t to = int64_t{index(two->from)} + distance;
      if (to < 0 || to > limit) return {AnchorShift::Kind::OffGrid, {}};
      moved = moved || static_cast<uint32_t>(to) != index(two->to);
      index(two->to) = static_cast<uint32_t>(to);
    }
  } else {
    return {};
  }
  if (moved) out.kind = AnchorShift::Kind::Moved;
  return out;
}

// Runs rewrite_ref over the references of every sheet's frames and shift_anchor over the edited
// sheet's, all on copies. The first failure returns with the workbook untouched.
Result<OpList, OpError> remap_chart_refs(WorkbookModel& wb, const Op& op) {
  const auto edit = structural_edit(op);
  if (!edit) return OpList{};
  std::vector<Sheet>& sheets = wb.sheets;
  const RemapContext ctx = RemapContext::build(sheets, *op.sheet());
  const DefinedNameSet names = defined_name_set(wb.defined_names);
  OpList inverse;
  std::vector<std::pair<SheetId, std::vector<ChartFrame>>> pending;
  for (size_t h = 0; h < sheets.size(); ++h) {
    if (sheets[h].chart_frames.empty()) continue;
    std::vector<ChartFrame> copy = sheets[h].chart_frames;
    bool changed = false;
    for (ChartFrame& f : copy) {
      for (ChartRef& ref : f.refs) {
        std::string text;
        switch (rewrite_ref(ref.formula, *edit, static_cast<SheetId>(h), ctx, names, text)) {
          case RefStep::Fail: return Err{OpError{OpError::ChartRefNotRewritable{f.part}}};
          case RefStep::Rewrite:
            ref.formula = std::move(text);
            changed = true;
            break;
          case RefStep::Keep: break;
        }
      }
      // An anchor counts rows and columns of the sheet its frame stands on, so other sheets'
      // anchors are unaffected.
      if (h != ctx.edited) continue;
      AnchorShift s = shift_anchor(f.anchor, op);
      if (s.kind == AnchorShift::Kind::OffGrid) return Err{OpError{OpError::ChartAnchorNotMovable{f.part}}};
      if (s.kind == AnchorShift::Kind::Moved) {
        f.anchor = std::move(s.anchor);
        changed = true;
      }
    }
    if (changed) {
      // The inverse takes the sheet's whole old frame list, even if a single frame changed, and
      // must be taken before the loop below replaces it.
      inverse.push_back(Op{Op::SetChartFrames{static_cast<SheetId>(h), sheets[h].chart_frames}});
      pending.emplace_back(static_cast<SheetId>(h), std::move(copy));
    }
  }
  for (auto& [h, frames] : pending) {
    assert(h < sheets.size() && "sheet exists during chart remap");
    sheets[h].chart_frames = std::move(frames);
  }
  return inverse;
}

}  // namespace qx::remap

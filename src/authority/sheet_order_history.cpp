/*
 * Moves sheet-order entries between the undo and redo stacks, pushing the entry that the step
 * carries rather than the one it pops.
 */
#include "authority/sheet_order_history.h"

namespace qx::authority {

void record_sheet_order_step(SheetOrderHistory& history, SheetOrderRecord step) {
  switch (step.kind) {
    case SheetOrderStepKind::NewChange:
      history.undo.push_back(std::move(step.entry));
      // The undone entries start from orders that this change has replaced, so they can no longer
      // be redone.
      history.redo.clear();
      break;
    case SheetOrderStepKind::Undo:
      if (!history.undo.empty()) history.undo.pop_back();
      history.redo.push_back(std::move(step.entry));
      break;
    case SheetOrderStepKind::Redo:
      if (!history.redo.empty()) history.redo.pop_back();
      history.undo.push_back(std::move(step.entry));
      break;
  }
}

}  // namespace qx::authority

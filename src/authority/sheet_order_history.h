// The sheet-order history of a replica: its own record of sheet insertions, removals and
// reorderings, which the document's undo manager does not see.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::authority {

using SheetKey = std::string;

struct SheetOrderEntry {
  std::vector<SheetKey> before;  // the order before the change
  std::vector<SheetKey> after;   // the order it left
  friend bool operator==(const SheetOrderEntry&, const SheetOrderEntry&) = default;
};

enum class SheetOrderStepKind : uint8_t { NewChange = 0, Undo = 1, Redo = 2 };

// A step handed to the history: what happened, and the entry it concerns.
struct SheetOrderRecord {
  SheetOrderStepKind kind = SheetOrderStepKind::NewChange;
  SheetOrderEntry entry;
};

// Two stacks, oldest entry first; neither has a size limit.
struct SheetOrderHistory {
  std::vector<SheetOrderEntry> undo;
  std::vector<SheetOrderEntry> redo;
};

// A new change pushes onto the undo history and empties the redo history; an undo drops the top
// of the undo history (if any) and pushes onto the redo history; a redo the other way round.
void record_sheet_order_step(SheetOrderHistory& history, SheetOrderRecord step);

}  // namespace qx::authority

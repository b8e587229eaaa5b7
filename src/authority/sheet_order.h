// The sheet-structure side of writing a local operation: the document's current sheet order,
// the order the operation leaves (planned from its sheet insertions and removals, or taken from
// the sheet-order history for an undo or a redo), the checks that both agree with the sheet
// maps, which sheet key each operation touches, the structure generation and the rewrite of the
// order array.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "authority/error.h"
#include "authority/replica.h"
#include "authority/sheet_order_history.h"
#include "authority/undo_manager.h"
#include "ops/op.h"

namespace qx::ydoc {
class ArrayRef;
class Doc;
class WriteTxn;
}  // namespace qx::ydoc

namespace qx::authority {

class DocEdits;

// In a read transaction of its own: "missing sheet order", "sheet order contains a non-string key".
Result<std::vector<SheetKey>, Error> read_current_order(const ydoc::Doc& doc);

struct TargetOrder {
  std::vector<SheetKey> order;
  SheetOrderRecord record;
};
// `sheet_count` is the authored model's after the operations. A sheet insertion draws its key
// from the replica's counter, which keeps the advance even when a later step fails.
Result<TargetOrder, Error> plan_target_order(Replica& replica, const OpList& ops, LocalOrigin origin,
                                             size_t sheet_count, const std::vector<SheetKey>& current);

// Every key of the current order names a sheet map, and every key of the target order that
// names an entry names a map. In a read transaction of its own.
Result<void, Error> check_sheet_maps(const ydoc::Doc& doc, const std::vector<SheetKey>& current,
                                     const std::vector<SheetKey>& target);

// The sheet an operation touches: an existing key, the n-th sheet the list inserts, or none.
struct SheetTarget {
  enum class Kind : uint8_t { None, Existing, New };
  Kind kind = Kind::None;
  SheetKey key;
  size_t new_index = 0;
};
Result<std::vector<SheetTarget>, Error> plan_sheet_targets(const OpList& ops,
                                                           const std::vector<SheetKey>& current,
                                                           const std::vector<SheetKey>& target);

// How much the operations raise the structure generation.
uint64_t generation_increment(const OpList& ops);
Result<void, Error> raise_structure_generation(DocEdits& edits, uint64_t increment);

// Edits the order array from `current` into `target`, keeping the items of the sheets that stay.
Result<void, Error> rewrite_sheet_order(ydoc::ArrayRef& order, ydoc::WriteTxn& t, std::vector<SheetKey> current,
                                        const std::vector<SheetKey>& target);

}  // namespace qx::authority

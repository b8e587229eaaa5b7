// Writing a local operation into a replica's shared document: one write transaction, labelled
// with the operation's origin, that makes the document describe the authored model after the
// operations, either by writing every sheet whole or only the entries the operations touched.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "authority/error.h"
#include "authority/replica.h"
#include "authority/sheet_order_history.h"
#include "authority/undo_manager.h"
#include "ops/op.h"

namespace qx::ydoc {
class MapRef;
}

namespace qx::authority {

class DocEdits;

// A cell of a sheet, its "$" flags included.
struct CellSlot {
  SheetId sheet = 0;
  CellRef cell;
  bool operator==(const CellSlot&) const = default;
};
struct CellSlotHash {
  size_t operator()(const CellSlot& s) const;
};
// The authored style of each cell a SetCell names, before the operations.
using PriorStyles = std::unordered_map<CellSlot, std::optional<uint32_t>, CellSlotHash>;

// Writes the catalogue entries of the authored stylesheet into "xlsx:cell-formats".
using CatalogWriter = std::function<Result<void, Error>(DocEdits& edits, ydoc::MapRef& catalog)>;

struct LocalWrite {
  // The authored model after the operations: its sheets, one per key of the target order. When
  // the operations are written as changed entries only the entries they touch are read.
  const WorkbookModel& authored;
  const Stylesheet& styles;  // the authored stylesheet
  const OpList& ops;
  LocalOrigin origin;
  const PriorStyles& prior;
  CatalogWriter catalog;
  // The authored style of every position of the one format operation's range, row-major
  // (Op::SetStyles::kNone for none), where `authored` does not hold its cells.
  const std::vector<uint32_t>* range_styles = nullptr;
};

// Whether a cell's stored content (formula, value) needs no write for `cell`: the same formula,
// or the same value without one.
bool same_content(const std::pair<std::optional<std::string>, CellValue>& stored, const Cell& cell);

// Whether the operations make every sheet be written whole.
bool needs_full_rewrite(const OpList& ops);

// Writes into the replica's document and then records the sheet-order step; failures are texts.
Result<void, Error> write_local_operation(Replica& replica, const LocalWrite& w);

struct SketchedWrite {
  std::vector<uint8_t> update;  // the transaction's items, then the whole delete set (when asked for)
  std::vector<uint8_t> delta;   // the items, then only the deletions they add
  size_t items = 0;             // the items it carries
  SheetOrderRecord record;      // the step the write would record
};
// The same worked out without writing: for operations written as changed entries that leave the
// sheet order as it is. A failure (also one that only a transaction could get past) leaves the
// replica and its document as they were; the caller then takes the transaction's road.
Result<SketchedWrite, Error> sketch_local_operation(Replica& replica, const LocalWrite& w, bool whole_update);

}  // namespace qx::authority

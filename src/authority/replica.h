// The replica of the shared document that every workbook holds: the document, the workbook base,
// the undo manager's stacks, the sheet-order history and the counter of inserted sheets.
//
// Around it: peers' updates decoded under limits (checked_update, framed_reader); the schema;
// sheets written into the document and read back (sheet_codec, sheet_decode, sheet_state, bind);
// hydration; the workbook base (fingerprint); trial replicas (bootstrap_replica); cell formats
// (cell_format, stored_format, catalog); local operations (local_operation, local_write,
// doc_edits, sheet_order); and the document's history (tracked_update, undo_manager,
// sheet_order_history).
#pragma once

#include <cstdint>
#include <memory>

#include "authority/sheet_order_history.h"
#include "authority/undo_manager.h"

namespace qx::ydoc {
class Doc;
}

namespace qx::authority {

struct WorkbookBase;
struct AuthoredCatalog;
struct KnownSheets;

// The replica of the shared document that every workbook holds, private unless collaborative.
struct Replica {
  SheetOrderHistory sheet_order;  // the sheet-order undo and redo stacks
  UndoStack undo_stack;
  UndoStack redo_stack;
  std::shared_ptr<ydoc::Doc> document;
  std::shared_ptr<const WorkbookBase> base;
  uint64_t next_sheet_serial = 0;  // names inserted sheets "replica:{client id}:{serial}"
  // What local operations keep of the authored catalogue between calls (local_operation.cpp).
  std::shared_ptr<AuthoredCatalog> authored_catalog;
  // The document's sheet order and sheet maps as a one-cell write last read them (local_operation.cpp).
  std::shared_ptr<KnownSheets> known_sheets;
};

}  // namespace qx::authority

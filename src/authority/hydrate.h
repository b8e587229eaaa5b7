// Hydration: bringing a shared document of an older schema version (or one recording another
// accepted base fingerprint) up to the current schema, complete on its own; repeated
// sheet-order keys are removed on the way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "authority/error.h"

namespace qx::ydoc {
class Doc;
class WriteTxn;
class MapRef;
}  // namespace qx::ydoc

namespace qx::authority {

struct WorkbookBase;
struct SheetOrderHistory;

// True when the document was upgraded, false when it was already current.
Result<bool, Error> hydrate_document(ydoc::Doc& doc, const WorkbookBase& base);

// Clients with content in the document.
size_t state_vector_entry_count(const ydoc::Doc& doc);

// The root map of that name inside a write transaction, or nothing.
std::optional<ydoc::MapRef> find_root_mut(ydoc::WriteTxn& t, std::string_view name);

// Empties both sheet-order histories (a remote update was taken in).
void clear_sheet_order_history(SheetOrderHistory& history);

}  // namespace qx::authority

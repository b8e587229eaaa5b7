// Sheets in the shared document: writing a sheet into its sheet map and the cell formats into
// the catalogue (set-if-changed, nested maps synchronised), writing a workbook's first content,
// applying whole-document updates, and decoding sheet maps back into sheets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "authority/authored_state.h"
#include "authority/bind.h"
#include "authority/error.h"
#include "model/workbook.h"
#include "ydoc/any.h"
#include "ydoc/doc.h"

namespace qx::authority {

struct CellFormatCatalog;
class DocEdits;

// What the sheet's arrays spilled, in cell order: the cells inside an array range, other than its
// anchor, that hold no formula. The document does not hold them.
std::vector<CellPos> spilled_cells(const CellMap& cells, const std::map<CellPos, CellRange>& ranges);

// ---- writing (inside the caller's write transaction)

// Puts `value` under `key` unless the key already holds an equal atomic value.
Result<void, Error> set_if_changed(ydoc::MapRef& map, ydoc::WriteTxn& t, std::string_view key, ydoc::Any value);
// The live map under `key`, or a new empty one put there.
ydoc::MapRef nested_map(ydoc::MapRef& map, ydoc::WriteTxn& t, std::string_view key);

ydoc::Any freeze_pane_value(const std::optional<FreezePane>& pane);
ydoc::Any merges_value(const std::vector<CellRange>& merges);

// Makes the map hold exactly these entries: stale keys removed in byte order, then the entries
// set in ascending index (size maps) or byte order of the key (keyed maps; sorted here).
Result<void, Error> sync_size_map(ydoc::MapRef& map, ydoc::WriteTxn& t, const SizeMap& sizes);
Result<void, Error> sync_keyed_map(ydoc::MapRef& map, ydoc::WriteTxn& t,
                                   std::vector<std::pair<std::string, ydoc::Any>> entries);

Result<void, Error> encode_sheet(ydoc::MapRef& sheet_map, ydoc::WriteTxn& t, const Sheet& sheet,
                                 const Stylesheet& styles);

// A sheet's "contents" and "styles" entries, each list in the byte order of the cell keys, read
// from the sheet's cells, which they share: a document they fill keeps no copy of them.
struct PreparedSheet {
  std::shared_ptr<const ydoc::EntrySource> contents;
  std::shared_ptr<const ydoc::EntrySource> styles;
  // Every content entry decodes to exactly its cell's formula and value, and every cell without
  // content has a style: the contents bind back to the sheet's own cells.
  bool contents_are_cells = false;
};
// Reads only `sheet` and `styles` (no document, no shared state), so it may run on any thread
// while they stay unchanged. Fails as encode_sheet does on a cell format index out of range.
// A large sheet is cut into ranges of rows prepared on `threads` threads (0: by its size and
// the machine's threads; 1: on the calling one); the entries are the same either way.
Result<PreparedSheet, Error> prepare_sheet(const Sheet& sheet, const Stylesheet& styles,
                                           unsigned threads = 0);
// encode_sheet with the entries prepare_sheet made from this `sheet`.
Result<void, Error> encode_prepared_sheet(ydoc::MapRef& sheet_map, ydoc::WriteTxn& t, const Sheet& sheet,
                                          PreparedSheet prepared);
Result<void, Error> write_cell_format_catalog(ydoc::MapRef& catalog, ydoc::WriteTxn& t,
                                              const Stylesheet& styles);
// The same through a local operation's edits.
Result<void, Error> write_cell_format_catalog(DocEdits& edits, ydoc::MapRef& catalog, const Stylesheet& styles);

// A new document's content: catalogue, metadata (version 6, generation 0), the sheet order
// "sheet:0", "sheet:1", ... and one sheet map per sheet, in this order.
Result<void, Error> write_workbook_content(ydoc::WriteTxn& t, const WorkbookModel& wb,
                                           std::string_view base_fingerprint);
// The same with prepared[i] = prepare_sheet(wb.sheets[i], wb.styles) for every sheet.
Result<void, Error> write_workbook_content(ydoc::WriteTxn& t, const WorkbookModel& wb,
                                           std::string_view base_fingerprint,
                                           std::vector<PreparedSheet> prepared);
// That content written under "xlsx:bootstrap" into a fresh document with client id
// `bootstrap_id`, as one whole-document update.
Result<std::vector<uint8_t>, Error> bootstrap_update(const WorkbookModel& wb, std::string_view base_fingerprint,
                                                     uint64_t bootstrap_id);

// Decodes `update` under limits of its own length and applies it under "xlsx:hydrate".
Result<void, Error> apply_update_hydrating(ydoc::Doc& doc, std::span<const uint8_t> update);

// The whole document as one update, read in a read transaction.
std::vector<uint8_t> state_as_update(const ydoc::Doc& doc);

// ---- reading

struct CellPosKey {
  uint32_t row = 0;
  uint32_t col = 0;
};
Result<CellPosKey, Error> parse_cell_key(std::string_view key);
Result<CellValue, Error> decode_cell_value(const ydoc::Any& v);
Result<ErrorCode, Error> parse_error_text(std::string_view text);
// (formula, value)
Result<std::pair<std::optional<std::string>, CellValue>, Error> decode_cell_content(const ydoc::Any& v);
// A formula a peer wrote, as a local write stores it: a leading "=" is no part of it, references
// and function names are upper-cased, and one that does not parse is the text value "=" and the
// formula. False when it stays as it is.
bool settle_peer_formula(std::optional<std::string>& formula, CellValue& value);
// One entry of a size map: its index and size.
Result<std::pair<uint32_t, double>, Error> decode_size_entry(std::string_view key, const ydoc::Any* v,
                                                             uint32_t bound, std::string_view label);
// `left_out`, when given, takes the entries refused (then not a failure), and those whose size
// is outside 0 to `most`; else the first refused fails.
Result<SizeMap, Error> decode_size_map(const ydoc::Txn& t, const ydoc::MapRef& map, uint32_t bound,
                                       std::string_view label, double most,
                                       std::vector<LeftOutEntry>* left_out = nullptr);
Result<std::optional<FreezePane>, Error> decode_freeze_pane(const ydoc::Any& v);
Result<std::vector<CellRange>, Error> decode_merges(const ydoc::Any& v);

SharedTypeId shared_type_id(const ydoc::Txn& t, const ydoc::MapRef& map);
// A nested map absent or not a map has no identity (kNoSharedType).
SheetBranchIds sheet_branch_ids(const ydoc::Txn& t, const ydoc::MapRef& sheet_map);

// A large sheet's contents are decoded in slices of entries on `threads` threads under the one
// transaction `t` (0: by their count and the machine's threads; 1: on the calling one); the
// sheet, or the failure (the first in document order), is the same either way. `left_out`, when
// given, takes the cell and size entries the schema refuses or whose text, formula or size is
// past what a workbook holds, by map and key, and the nested maps absent or not maps, which are
// then left out of the sheet rather than failing it.
Result<Sheet, Error> decode_sheet(const ydoc::Txn& t, const ydoc::MapRef& sheet_map,
                                  const CellFormatCatalog& catalog, int64_t version,
                                  const BaseSheetParts& base, unsigned threads = 0,
                                  std::vector<LeftOutEntry>* left_out = nullptr);

}  // namespace qx::authority

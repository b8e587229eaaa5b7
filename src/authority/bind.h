// Binding: reading a replica's shared document, checking it against the schema and the
// workbook base, and rebuilding the workbook and its authored state from it. Never writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "authority/authored_state.h"
#include "authority/catalog.h"
#include "authority/error.h"
#include "model/workbook.h"

namespace qx::ydoc {
class Doc;
class Txn;
class MapRef;
}  // namespace qx::ydoc

namespace qx::authority {

struct WorkbookBase;

// An entry of a sheet's cell or size maps that the schema refuses: binding leaves it out, the
// key projecting as if it held nothing, so equal documents bind to equal sheets.
// Names the sheet map itself as the map of a left-out entry: a key the schema does not know, or
// a nested map removed or replaced by a value.
inline constexpr std::string_view kSheetMapEntries = "sheet map";
// Names the root of the sheet maps as the map of a left-out entry: an inactive sheet's value
// that is no map.
inline constexpr std::string_view kSheetsEntries = "xlsx:sheets";

struct LeftOutEntry {
  std::string sheet;     // the sheet's key; empty for a catalogue entry
  std::string_view map;  // kContentsKey, kStylesKey, kColWidthsKey, kRowHeightsKey, kSheetMapEntries, kSheetsEntries
                         // or kRootCellFormats
  std::string key;
  uint64_t client = 0;  // the id of the item that holds it
  uint32_t clock = 0;
  Error reason;
  friend bool operator==(const LeftOutEntry& a, const LeftOutEntry& b) {
    return a.client == b.client && a.clock == b.clock && a.map == b.map && a.key == b.key && a.sheet == b.sheet;
  }
};

struct BoundState {
  WorkbookModel model;
  AuthoredState authored;
  CellFormatCatalog catalog;  // the catalogue as read, naming the formats of model.styles
  std::vector<LeftOutFormat> catalog_left_out;  // and the entries it left out
  // The entries the schema refuses, left out of the model: the catalogue's, by key (their sheet
  // empty, their map kRootCellFormats); the active sheets', in sheet order, then by map and key;
  // then (strict binding) those of the inactive sheets, by sheet key.
  std::vector<LeftOutEntry> left_out;
};

// `strict` adds the schema checks: the roots, the key sets of the metadata and of every sheet
// map, and the decoding of every inactive sheet. Runs in one read transaction. `opened`, when
// given, is the workbook as opened (its sheets by base position): its cells keep their own
// format indexes where formats equal by value share a catalogue key. `contents_as_opened[i]`
// says that sheet i of `opened` was written into this document by prepare_sheet's entries,
// which found its cells' contents decode to themselves (PreparedSheet::contents_are_cells),
// and that nothing has changed them since: its cells are then not decoded again.
// `catalog`, when given, is what reading the document's catalogue gives (a replica's kept one):
// it is not read again, the model shares its stylesheet and the bound state's catalogue is left
// empty.
Result<BoundState, Error> bind_authored_state(const ydoc::Doc& doc, const WorkbookBase& base, bool strict,
                                              const WorkbookModel* opened = nullptr,
                                              const std::vector<bool>& contents_as_opened = {},
                                              const CatalogRead* catalog = nullptr);

// Exactly the four roots, else "collaborative document roots do not match the schema".
Result<void, Error> check_document_roots(const ydoc::Txn& t);
// Every required key present and none besides them and `optional` (empty: none); else
// "{label} keys do not match the schema".
Result<void, Error> check_map_keys(const ydoc::Txn& t, const ydoc::MapRef& map,
                                   std::span<const std::string_view> required, std::string_view optional,
                                   std::string_view label);
// Every required key present but perhaps the nested maps (decoding reports their absence), else
// "{label} keys do not match the schema"; the keys besides them and `optional` go into
// `unknown`, in byte order.
Result<void, Error> check_sheet_map_keys(const ydoc::Txn& t, const ydoc::MapRef& map,
                                         std::span<const std::string_view> required, std::string_view optional,
                                         std::string_view label, std::vector<std::string>& unknown);
// A BigInt as it stands, a Number truncated toward zero and saturated (NaN: 0); else nothing.
std::optional<int64_t> read_document_integer(const ydoc::Txn& t, const ydoc::MapRef& map, std::string_view key);
// "missing structure generation", "structure generation is negative".
Result<uint64_t, Error> read_structure_generation(const ydoc::Txn& t, const ydoc::MapRef& meta);
// The n of "sheet:{n}" (an optional "+", at least one digit, 64 bits), else nothing.
std::optional<uint64_t> base_sheet_position(std::string_view key);
// Every frame gets the anchor of the first frame, in sheet and then frame order, with its
// drawing part and anchor index.
void unify_chart_anchors(std::vector<Sheet>& sheets);

}  // namespace qx::authority

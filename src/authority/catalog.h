// Reading the shared cell-format catalogue: every entry checked to be the canonical text
// under its own key, then mapped onto cellXfs indexes of a stylesheet grown from the base.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "authority/error.h"
#include "model/styles.h"

namespace qx::ydoc {
class Txn;
class MapRef;
}  // namespace qx::ydoc

namespace qx::authority {

// A format the catalogue interned past the base, as reading the whole catalogue interns it.
struct AddedFormat {
  std::string key;
  std::shared_ptr<const CapturedFormat> format;
  StyleLengths before;  // the stylesheet's lengths just before it was interned
  uint32_t index = 0;
};

struct CellFormatCatalog {
  // Catalogue key -> cellXfs index of the read stylesheet; none: the empty format (no style).
  // A format of `added` is held as kInAdded and its index read there, so that renumbering the
  // added formats leaves the map alone.
  static constexpr uint32_t kInAdded = UINT32_MAX;
  std::map<std::string, std::optional<uint32_t>, std::less<>> entries;
  // Catalogue key of each cellXfs entry of the base stylesheet, by index.
  std::vector<std::string> base_keys;
  // The formats interned past the base, in byte order of their keys, as the stylesheet holds
  // them; none kept once formats were appended in another order (`in_key_order` false).
  std::vector<AddedFormat> added;
  bool in_key_order = true;
  // Every key of the base is an entry: a key new to the catalogue is none of them.
  bool holds_base_keys = false;
  // The base's cell formats name only entries it holds and no two of them hold a font alone
  // (the same one): interning past it finds the first equal entry at any size.
  bool plain_base = false;

  // The index of `key`'s entry (none: the empty format); outer none when the catalogue has none.
  std::optional<std::optional<uint32_t>> find(std::string_view key) const;

  // The index a cell stored under `key` takes. A cell whose format in the base was
  // `source_index` keeps that index when its key is still that format's key: formats equal
  // by value may differ in what the catalogue does not carry (protection, named style,
  // quote prefix), so merging onto the lowest equal index would change the saved cell.
  // Outer none: `key` is not in the catalogue.
  std::optional<std::optional<uint32_t>> index_for(std::string_view key, std::optional<uint32_t> source_index) const;
};

// A catalogue entry the reading of the document leaves out, the workbook then reading as if the
// key held nothing: its key, the id of the item holding it and why.
struct LeftOutFormat {
  std::string key;
  uint64_t client = 0;
  uint32_t clock = 0;
  Error reason;
};

struct CatalogRead {
  Stylesheet styles;  // the base with the interned formats added
  CellFormatCatalog catalog;
  std::vector<LeftOutFormat> left_out;  // in byte order of their keys
};

// One catalogue entry as read from the document; `text` is none when the value is not a text.
struct CatalogEntry {
  std::string key;
  std::optional<std::string> text;
};

// Checks every entry and resolves them in byte order of their keys. Failures are the
// message texts of the binding ("cell format {} is not canonical", ...); with `leave_out`, an
// entry that fails its check is left out instead (CatalogRead::left_out, without its item).
Result<CatalogRead, Error> read_cell_format_entries(const std::vector<CatalogEntry>& entries,
                                                    const Stylesheet& base, bool leave_out = false);
// Entries added to a catalogue, taken into it and into `styles`, the stylesheet it was read with,
// where reading the whole catalogue puts them: new formats interned in the byte order of their
// keys among those interned past the base, so that the ones whose keys follow a new key are
// placed again after it, and their fonts, fills, borders and number-format ids with them. A
// single new format is placed by renumbering those (Stylesheet::intern_ahead) where the base
// allows, which costs no interning of theirs.
// What it changed, to report and to put back.
struct CatalogGrowth {
  // The new keys with their indexes (none: the empty format), in byte order.
  std::vector<std::pair<std::string, std::optional<uint32_t>>> added;
  // The cellXfs indexes of the formats interned again that moved: before -> after, by index before.
  std::vector<std::pair<uint32_t, uint32_t>> moved;

  // What undo_growth puts back.
  size_t from = 0;  // of CellFormatCatalog::added
  std::vector<AddedFormat> replaced;
  StyleLengths cut;
  StyleTail tail;
  // Or, where one format was placed by renumbering those after it: how, and what they held.
  std::optional<StyleShift> shift;
  std::vector<std::pair<StyleLengths, uint32_t>> renumbered;
};
// An entry the catalogue holds reads as it did (an entry never changes once written). None,
// with nothing changed, when an entry does not read or the formats cannot be placed: the
// number-format table is full, `catalog` lacks a key of the base or no longer holds its formats
// in key order, or cells of one index would part.
std::optional<CatalogGrowth> grow_cell_format_catalog(CellFormatCatalog& catalog, Stylesheet& styles,
                                                      std::vector<CatalogEntry> entries);
// The same for formats already read, each with its key; none of them may be in the catalogue.
std::optional<CatalogGrowth> grow_cell_format_catalog(CellFormatCatalog& catalog, Stylesheet& styles,
                                                      std::vector<std::pair<std::string, CapturedFormat>> formats);
// Puts the catalogue and the stylesheet back as they were before `growth`.
void undo_growth(CellFormatCatalog& catalog, Stylesheet& styles, CatalogGrowth growth);

// The same over the live map "xlsx:cell-formats", inside the caller's read transaction, leaving
// out the entries that fail their check: a peer may write what the schema refuses.
Result<CatalogRead, Error> read_cell_format_catalog(const ydoc::Txn& txn, const ydoc::MapRef& map,
                                                    const Stylesheet& base);

}  // namespace qx::authority

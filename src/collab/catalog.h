// Reading the shared cell-format catalogue: every entry checked to be the canonical text
// under its own key, then mapped onto cellXfs indexes of a stylesheet grown from the base.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/styles.h"

namespace qx::ydoc {
class Txn;
class MapRef;
}  // namespace qx::ydoc

namespace qx::authority {

struct CellFormatCatalog {
  // Catalogue key -> cellXfs index of the read stylesheet; none: the empty format (no style).
  std::map<std::string, std::optional<uint32_t>, std::less<>> entries;
  // Catalogue key of each cellXfs entry of the base stylesheet, by index.
  std::vector<std::string> base_keys;

  // The entry of `key`; nullptr when the catalogue has none.
  const std::optional<uint32_t>* find(std::string_view key) const;

  // The index a cell stored under `key` takes. A cell whose format in the base was
  // `source_index` keeps that index when its key is still that format's key: formats equal
  // by value may differ in what the catalogue does not carry (protection, named style,
  // quote prefix), so merging onto the lowest equal index would change the saved cell.
  // Outer none: `key` is not in the catalogue.
  std::optional<std::optional<uint32_t>> index_for(std::string_view key, std::optional<uint32_t> source_index) const;
};

struct CatalogRead {
  Stylesheet styles;  // the base with the interned formats added
  CellFormatCatalog catalog;
};

// One catalogue entry as read from the document; `text` is none when the value is not a text.
struct CatalogEntry {
  std::string key;
  std::optional<std::string> text;
};

// Checks every entry and resolves them in byte order of their keys. Failures are the
// message texts of the binding ("cell format {} is not canonical", ...).
Result<CatalogRead, std::string> read_cell_format_entries(const std::vector<CatalogEntry>& entries,
                                                          const Stylesheet& base);
// Entries added to the catalogue `catalog` was read from, `styles` being the stylesheet read with
// it: the formats new to it are interned into `styles` after those it holds, which is where
// reading the whole catalogue puts them when every new key that interns follows every key it
// interned. Answers the entries new to `catalog`, in byte order of their keys; none otherwise or
// when an entry does not read, `styles` then unchanged.
using CatalogAdditions = std::vector<std::pair<std::string, std::optional<uint32_t>>>;
std::optional<CatalogAdditions> grow_cell_format_read(const CellFormatCatalog& catalog, Stylesheet& styles,
                                                      std::vector<CatalogEntry> added);
// The same over the live map "xlsx:cell-formats", inside the caller's read transaction.
Result<CatalogRead, std::string> read_cell_format_catalog(const ydoc::Txn& txn, const ydoc::MapRef& map,
                                                          const Stylesheet& base);

}  // namespace qx::authority

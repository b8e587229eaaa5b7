/*
 * Checks the entries of the shared cell-format catalogue and maps their keys to cellXfs indexes.
 * read_cell_format_catalog collects the entries from the live map and passes them to
 * read_cell_format_entries, which builds the catalogue and a grown copy of the base stylesheet.
 * grow_cell_format_read extends such a result in place of a full read, and has to arrive at the
 * same indexes or refuse. Both rely on check_entry and on interning in key order, because the
 * index a new format gets depends on what was interned before it.
 */
#include "collab/catalog.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "base/text.h"
#include "collab/cell_format.h"
#include "collab/schema.h"
#include "collab/stored_format.h"
#include "ydoc/doc.h"

namespace qx::authority {

namespace {


// Packs the first eight bytes with the first one highest, so comparing the integers orders keys as
// comparing their bytes does: "ab" becomes 0x6162000000000000. Short keys are filled with zeros,
// so equal prefixes do not mean equal keys.
uint64_t key_prefix(std::string_view key) {
  uint64_t p = 0;
  for (size_t i = 0; i < 8; ++i) p = (p << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  return p;
}

std::string entry_failure(std::string_view key, std::string_view what) {
  std::string out = "cell format ";
  out.append(text::shown(key));
  out.append(what);
  return out;
}

Result<CapturedFormat, std::string> check_entry(const CatalogEntry& e) {
  if (!e.text) return Err{entry_failure(e.key, " is not a string")};
  const std::string& text = *e.text;
  // Tested before parsing, so an oversized text is never parsed.
  if (text.size() > kCatalogTextLimit) return Err{entry_failure(e.key, " exceeds its size limit")};
  auto read = read_captured_format(text);
  if (!read.ok()) return Err{"invalid cell format " + text::shown(e.key) + ": " + read.error().located()};
  CellFormatText canonical = QX_TRY(canonical_cell_format_text(*read));
  // The format is written out again and must reproduce both key and text. A text that parses but
  // is spelled differently is refused, which keeps one spelling per format.
  if (canonical.key != e.key || canonical.text != text) return Err{entry_failure(e.key, " is not canonical")};
  return std::move(read).value();
}

}  // namespace

const std::optional<uint32_t>* CellFormatCatalog::find(std::string_view key) const {
  // The result points into the map. A non-null pointer to an empty optional is the empty format,
  // which is not the same as a missing key.
  auto it = entries.find(key);
  return it == entries.end() ? nullptr : &it->second;
}

std::optional<std::optional<uint32_t>> CellFormatCatalog::index_for(std::string_view key,
                                                                    std::optional<uint32_t> source_index) const {
  const std::optional<uint32_t>* found = find(key);
  if (!found) return std::nullopt;
  // If base formats 2 and 5 share a key, the catalogue maps it to 2, yet a cell that came from 5
  // stays at 5. An index outside the base falls through to the catalogue's answer.
  if (source_index && *source_index < base_keys.size() && base_keys[*source_index] == key)
    return std::optional<uint32_t>(*source_index);
  return *found;
}

Result<CatalogRead, std::string> read_cell_format_entries(const std::vector<CatalogEntry>& entries,
                                                          const Stylesheet& base) {
  // Runs parallel to `entries`. All of them are checked before anything is interned.
  std::vector<CapturedFormat> formats;
  formats.reserve(entries.size());
  for (const CatalogEntry& e : entries) {
    CapturedFormat f = QX_TRY(check_entry(e));
    formats.push_back(std::move(f));
  }
  // Byte order of the keys; the leading bytes sort most of them without touching the texts.
  std::vector<std::pair<uint64_t, uint32_t>> order;
  order.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) order.emplace_back(key_prefix(entries[i].key), static_cast<uint32_t>(i));
  // Stability keeps entries with equal keys in their given order, which the rule that the last one
  // stands depends on.
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return entries[a.second].key < entries[b.second].key;
  });

  CatalogRead out{base, {}};
  if (base.cell_xfs.size() > std::numeric_limits<uint32_t>::max()) return Err{std::string("cell format table is too large")};
  std::unordered_map<std::string_view, uint32_t> base_index;
  out.catalog.base_keys.reserve(base.cell_xfs.size());
  for (size_t i = 0; i < base.cell_xfs.size(); ++i) {
    std::string key = QX_TRY(base_cell_format_key(base, static_cast<uint32_t>(i)));
    out.catalog.base_keys.push_back(std::move(key));
  }
  // The index holds views into `base_keys`, so it is filled only once that vector is complete.
  base_index.reserve(out.catalog.base_keys.size());
  // emplace keeps the first index of a repeated key, so equal base formats resolve to the lowest.
  for (size_t i = 0; i < out.catalog.base_keys.size(); ++i)
    base_index.emplace(out.catalog.base_keys[i], static_cast<uint32_t>(i));

  const CapturedFormat empty;
  for (size_t k = 0; k < order.size(); ++k) {
    const size_t i = order[k].second;
    // Of entries with one key the last one stands.
    if (k + 1 < order.size() && entries[order[k + 1].second].key == entries[i].key) continue;
    const std::string& key = entries[i].key;
    const CapturedFormat& format = formats[i];
    std::optional<uint32_t> index;
    if (auto it = base_index.find(key); it != base_index.end()) {
      index = it->second;
    } else if (!format.eq(empty)) {
      // Reached only by formats that are neither in the base nor empty. The empty format keeps no
      // index unless the base has its key.
      if (format.numberFormat.is_builtin()) {
        index = out.styles.intern_with_builtin_id(format, std::get<NumberFormat::Builtin>(format.numberFormat.v).id);
      } else {
        auto interned =
            out.styles.intern_with_custom_code(format, std::get<NumberFormat::Custom>(format.numberFormat.v).pattern);
        if (!interned.ok()) return Err{std::string("number format table is full")};
        index = *interned;
      }
    }
    // Keys arrive in ascending order without duplicates, so each one belongs at the end and the
    // hint spares a search.
    out.catalog.entries.emplace_hint(out.catalog.entries.end(), key, index);
  }
  return out;
}

std::optional<CatalogAdditions> grow_cell_format_read(const CellFormatCatalog& catalog, Stylesheet& styles,
                                                      std::vector<CatalogEntry> added) {
  std::sort(added.begin(), added.end(), [](const CatalogEntry& a, const CatalogEntry& b) { return a.key < b.key; });
  // The greatest key interned: the entries past the base are all interned ones.
  std::string_view last_interned;
  // Entries are ordered by key, so the first interned one met from the back has the greatest key.
  if (styles.cell_xfs.size() > catalog.base_keys.size())
    for (auto it = catalog.entries.rbegin(); it != catalog.entries.rend(); ++it)
      if (it->second && *it->second >= catalog.base_keys.size()) {
        last_interned = it->first;
        break;
      }
  // Marks where to cut the stylesheet back to if a later entry fails after earlier ones were
  // interned.
  const StyleLengths saved = styles.lengths();
  auto fail = [&]() -> std::optional<CatalogAdditions> {
    if (styles.lengths() != saved) styles.truncate(saved);
    return std::nullopt;
  };
  const CapturedFormat empty;
  CatalogAdditions out;
  for (size_t k = 0; k < added.size(); ++k) {
    const CatalogEntry& e = added[k];
    if (k + 1 < added.size() && added[k + 1].key == e.key) continue;
    // Comes before the lookup, so an invalid text fails the call even when the catalogue already
    // holds its key.
    auto format = check_entry(e);
    if (!format) return fail();
    // An entry never changes once written: one the catalogue holds reads as it did.
    if (catalog.find(e.key)) continue;
    std::optional<uint32_t> index;
    // Finds the first match, hence the lowest index, as the full read does.
    if (auto base = std::find(catalog.base_keys.begin(), catalog.base_keys.end(), e.key); base != catalog.base_keys.end()) {
      index = static_cast<uint32_t>(base - catalog.base_keys.begin());
    } else if (!format->eq(empty)) {
      // With "m" interned earlier, a new "f" would have come before it in a full read and shifted
      // its index, so growing gives up. Keys found in the base and the empty format add nothing
      // and are exempt.
      if (std::string_view(e.key) < last_interned) return fail();
      if (format->numberFormat.is_builtin()) {
        index = styles.intern_with_builtin_id(*format, std::get<NumberFormat::Builtin>(format->numberFormat.v).id);
      } else {
        auto interned = styles.intern_with_custom_code(*format, std::get<NumberFormat::Custom>(format->numberFormat.v).pattern);
        if (!interned.ok()) return fail();
        index = *interned;
      }
    }
    // `catalog` is not changed; adding these entries to it is left to the caller.
    out.emplace_back(e.key, index);
  }
  return out;
}

Result<CatalogRead, std::string> read_cell_format_catalog(const ydoc::Txn& txn, const ydoc::MapRef& map,
                                                          const Stylesheet& base) {
  std::vector<CatalogEntry> entries;
  for (std::string& key : map.keys(txn)) {
    CatalogEntry e{std::move(key), std::nullopt};
    auto v = map.get(txn, e.key);
    // Any other value leaves `text` empty, which check_entry then reports under the key.
    if (v && v->is_any() && v->any().kind() == ydoc::Any::Kind::String) e.text = v->any().as_string();
    entries.push_back(std::move(e));
  }
  return read_cell_format_entries(entries, base);
}

}  // namespace qx::authority

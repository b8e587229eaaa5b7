/*
 * Turns the entries of a shared format catalogue into stylesheet rows and later adds further ones
 * in place. A whole read checks the entries, sorts them by key and interns those the base does not
 * hold, so key order decides the indexes. Growth keeps to that order: it shifts the later rows to
 * fit in a single format, or else cuts the stylesheet back and interns the rest again. A growth
 * reports which indexes moved and carries what undo_growth needs; one that gives up leaves
 * catalogue and stylesheet as they were.
 */
#include "authority/catalog.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "authority/cell_format.h"
#include "authority/schema.h"
#include "authority/stored_format.h"
#include "ydoc/doc.h"

namespace qx::authority {

namespace {


// Packs the first eight bytes, the first one highest, so that comparing the numbers orders keys as
// comparing their bytes does: "ab" gives 0x6162000000000000. The unsigned cast keeps bytes above
// 0x7F from turning negative. Equal prefixes still need the full keys compared.
uint64_t key_prefix(std::string_view key) {
  uint64_t p = 0;
  for (size_t i = 0; i < 8; ++i) p = (p << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  return p;
}

// Accepts an entry only in its canonical form: the text is parsed and written out again, and both
// the resulting key and the resulting text must match what was stored.
Result<CapturedFormat, Error> check_entry(const CatalogEntry& e) {
  if (!e.text) return Err{Error::with(ErrorKind::FormatNotString, e.key)};
  const std::string& text = *e.text;
  // The length is bounded before parsing, so an oversized text is never parsed.
  if (text.size() > kCatalogTextLimit) return Err{Error::with(ErrorKind::FormatTooLong, e.key)};
  auto read = read_captured_format(text);
  if (!read.ok()) return Err{Error::read_failure(ErrorKind::FormatInvalid, std::move(read).error(), e.key)};
  CellFormatText canonical = QX_TRY(canonical_cell_format_text(*read));
  if (canonical.key != e.key || canonical.text != text) return Err{Error::with(ErrorKind::FormatNotCanonical, e.key)};
  return std::move(read).value();
}

// Interns as the whole read does; none when no number-format id is left.
std::optional<uint32_t> intern_captured(Stylesheet& styles, const CapturedFormat& format) {
  if (format.numberFormat.is_builtin())
    return styles.intern_with_builtin_id(format, std::get<NumberFormat::Builtin>(format.numberFormat.v).id);
  auto interned = styles.intern_with_custom_code(format, std::get<NumberFormat::Custom>(format.numberFormat.v).pattern);
  if (!interned.ok()) return std::nullopt;
  return *interned;
}

// Lets lower_bound search the added formats by key alone, which requires them to be in ascending
// key order.
bool key_less(const AddedFormat& f, std::string_view key) { return f.key < key; }

// Tells whether the base is regular enough for shift_in: font, fill and border indexes lie inside
// their tables, number format ids from 164 up are declared in num_fmts, and no two formats that
// set nothing but a font use the same one.
bool plain_styles(const Stylesheet& base) {
  std::unordered_set<uint16_t> ids;
  for (const CustomNumberFormat& n : base.num_fmts) ids.insert(n.id);
  std::unordered_set<uint32_t> font_only;
  for (const CellFormat& x : base.cell_xfs) {
    if ((x.font && *x.font >= base.fonts.size()) || (x.fill && *x.fill >= base.fills.size()) ||
        (x.border && *x.border >= base.borders.size()) || (x.num_fmt_id && *x.num_fmt_id >= 164 && !ids.contains(*x.num_fmt_id)))
      return false;
    if (x.font && !x.fill && !x.border && !x.num_fmt_id && !x.alignment && x.extra.empty() && !font_only.insert(*x.font).second)
      return false;
  }
  return true;
}

// One new format placed among the added ones by renumbering those after it, rather than
// interning them again; false, with nothing changed, when the stylesheet cannot be renumbered.
bool shift_in(CellFormatCatalog& catalog, Stylesheet& styles, AddedFormat& fresh, CatalogGrowth& out) {
  // The place of the new key among the added ones: for c among b, d and f it is 1, so d and f get
  // renumbered.
  const size_t p = static_cast<size_t>(
      std::lower_bound(catalog.added.begin(), catalog.added.end(), std::string_view(fresh.key), key_less) -
      catalog.added.begin());
  if (p == catalog.added.size()) return false;  // nothing follows it: interning it costs the same
  // The lengths the stylesheet had just before the format now at p was interned, which is where
  // the new one goes in.
  const StyleLengths at = catalog.added[p].before;
  std::optional<StyleShift> shift = styles.intern_ahead(*fresh.format, at);
  if (!shift) return false;
  out.from = p;
  out.renumbered.reserve(catalog.added.size() - p);
  for (size_t k = p; k < catalog.added.size(); ++k) {
    AddedFormat& f = catalog.added[k];
    // Saves the old values for undo_growth before they are overwritten. The new format joins the
    // list only after this loop, or it would be shifted as well.
    out.renumbered.emplace_back(f.before, f.index);
    f.before = shift->lengths(f.before);
    f.index = shift->cell_xfs.index(f.index);
  }
  // Goes over the rows that stood behind the insertion point before the shift and lists those
  // whose index changed, old and new.
  for (size_t q = at.cell_xfs; q < shift->was.cell_xfs; ++q)
    if (const uint32_t now = shift->cell_xfs.index(static_cast<uint32_t>(q)); now != q)
      out.moved.emplace_back(static_cast<uint32_t>(q), now);
  fresh.before = at;
  fresh.index = shift->index;
  catalog.added.insert(catalog.added.begin() + static_cast<std::ptrdiff_t>(p), std::move(fresh));
  // out.added may also hold empty formats, which have no index; only the key now at p gets the new
  // one. It is read from catalog.added because `fresh` has been moved from.
  for (auto& [key, index] : out.added) {
    const bool placed = key == catalog.added[p].key;
    if (placed) index = shift->index;
    catalog.entries.emplace(key, placed ? std::optional<uint32_t>(CellFormatCatalog::kInAdded) : index);
  }
  out.shift = std::move(shift);
  return true;
}

}  // namespace

// The outer optional says whether the key is known, the inner one whether its format has an index;
// an empty format can be known without one. kInAdded sends the lookup on to `added`, so
// renumbering does not have to touch the map.
std::optional<std::optional<uint32_t>> CellFormatCatalog::find(std::string_view key) const {
  auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  if (it->second != kInAdded) return it->second;
  auto at = std::lower_bound(added.begin(), added.end(), key, key_less);
  if (at == added.end() || at->key != key) return std::nullopt;
  return std::optional<uint32_t>(at->index);
}

std::optional<std::optional<uint32_t>> CellFormatCatalog::index_for(std::string_view key,
                                                                    std::optional<uint32_t> source_index) const {
  const std::optional<std::optional<uint32_t>> found = find(key);
  if (!found) return std::nullopt;
  // Several base formats may share a key. If indexes 2 and 5 do, find gives 2, yet a cell that
  // came with 5 keeps 5.
  if (source_index && *source_index < base_keys.size() && base_keys[*source_index] == key)
    return std::optional<uint32_t>(*source_index);
  return *found;
}

Result<CatalogRead, Error> read_cell_format_entries(const std::vector<CatalogEntry>& entries,
                                                    const Stylesheet& base, bool leave_out) {
  std::vector<CapturedFormat> formats;
  formats.reserve(entries.size());
  std::vector<LeftOutFormat> left_out;
  // Without leave_out the first refusal ends the read, so there is nothing to mark and the list
  // stays empty.
  std::vector<bool> refused(leave_out ? entries.size() : 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    auto f = check_entry(entries[i]);
    if (!f && leave_out) {
      refused[i] = true;
      left_out.push_back(LeftOutFormat{entries[i].key, 0, 0, std::move(f).error()});
      // A placeholder, so that formats[i] goes on belonging to entries[i].
      formats.emplace_back();
      continue;
    }
    if (!f) return Err{std::move(f).error()};
    formats.push_back(std::move(f).value());
  }
  // Byte order of the keys; the leading bytes sort most of them without touching the texts.
  std::vector<std::pair<uint64_t, uint32_t>> order;
  order.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) order.emplace_back(key_prefix(entries[i].key), static_cast<uint32_t>(i));
  // Stable, so entries with one key stay in the order given and the end of such a run is the last
  // one given.
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return entries[a.second].key < entries[b.second].key;
  });

  CatalogRead out{base, {}, std::move(left_out)};
  std::sort(out.left_out.begin(), out.left_out.end(),
            [](const LeftOutFormat& a, const LeftOutFormat& b) { return a.key < b.key; });
  // Indexes are 32-bit numbers, so rows beyond that range could not be named.
  if (base.cell_xfs.size() > std::numeric_limits<uint32_t>::max()) return Err{Error::of(ErrorKind::FormatTableTooLarge)};
  std::unordered_map<std::string_view, uint32_t> base_index;
  out.catalog.base_keys.reserve(base.cell_xfs.size());
  for (size_t i = 0; i < base.cell_xfs.size(); ++i) {
    std::string key = QX_TRY(base_cell_format_key(base, static_cast<uint32_t>(i)));
    out.catalog.base_keys.push_back(std::move(key));
  }
  base_index.reserve(out.catalog.base_keys.size());
  // The views point into base_keys, so this waits until that vector is complete. emplace keeps the
  // lowest index of a repeated key.
  for (size_t i = 0; i < out.catalog.base_keys.size(); ++i)
    base_index.emplace(out.catalog.base_keys[i], static_cast<uint32_t>(i));

  const CapturedFormat empty;
  size_t base_keys_held = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    const size_t i = order[k].second;
    // Of entries with one key the last one stands.
    if (k + 1 < order.size() && entries[order[k + 1].second].key == entries[i].key) continue;
    // Tested after the duplicates: if the last entry of a key is refused, the key stays out even
    // where an earlier one was valid.
    if (!refused.empty() && refused[i]) continue;
    const std::string& key = entries[i].key;
    const CapturedFormat& format = formats[i];
    std::optional<uint32_t> index;
    // A format of the base takes its base index and adds no row, an empty format unknown to the
    // base gets no index, and the others are interned.
    if (auto it = base_index.find(key); it != base_index.end()) {
      index = it->second;
      ++base_keys_held;
    } else if (!format.eq(empty)) {
      // Stored with the format, so that a growth can later cut the stylesheet back to just before
      // it.
      const StyleLengths before = out.styles.lengths();
      index = intern_captured(out.styles, format);
      if (!index) return Err{Error::of(ErrorKind::NumberFormatTableFull)};
      out.catalog.added.push_back(AddedFormat{key, std::make_shared<const CapturedFormat>(format), before, *index});
      index = CellFormatCatalog::kInAdded;
    }
    // Keys arrive in ascending order and once each, so the end is the right hint.
    out.catalog.entries.emplace_hint(out.catalog.entries.end(), key, index);
  }
  // Each base key was counted at most once, as duplicates were skipped, so equal counts mean that
  // none is missing.
  out.catalog.holds_base_keys = base_keys_held == base_index.size();
  out.catalog.plain_base = plain_styles(base);
  return out;
}

// Reduces the entries to valid ones with new keys and hands them to the overload below. A single
// refused entry gives up the whole growth, at a point where catalogue and stylesheet are still
// untouched.
std::optional<CatalogGrowth> grow_cell_format_catalog(CellFormatCatalog& catalog, Stylesheet& styles,
                                                      std::vector<CatalogEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const CatalogEntry& a, const CatalogEntry& b) { return a.key < b.key; });
  std::vector<std::pair<std::string, CapturedFormat>> formats;
  for (size_t k = 0; k < entries.size(); ++k) {
    CatalogEntry& e = entries[k];
    if (k + 1 < entries.size() && entries[k + 1].key == e.key) continue;
    auto format = check_entry(e);
    if (!format) return std::nullopt;
    // An entry never changes once written: one the catalogue holds reads as it did.
    if (catalog.find(e.key)) continue;
    formats.emplace_back(std::move(e.key), std::move(format).value());
  }
  return grow_cell_format_catalog(catalog, styles, std::move(formats));
}

// Expects keys that the catalogue does not hold yet, each given once; it does not look them up
// itself.
std::optional<CatalogGrowth> grow_cell_format_catalog(CellFormatCatalog& catalog, Stylesheet& styles,
                                                      std::vector<std::pair<std::string, CapturedFormat>> formats) {
  // If a base key were missing from the catalogue, a new key could be that one and would need the
  // base's index, whereas everything below interns. Without key order the binary searches would
  // not hold.
  if (!catalog.in_key_order || !catalog.holds_base_keys) return std::nullopt;
  std::sort(formats.begin(), formats.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  CatalogGrowth out;
  const CapturedFormat empty;
  // The new formats that intern, and the first of the interned ones whose key follows one of them.
  std::vector<AddedFormat> fresh;
  for (auto& [key, format] : formats) {
    // The key is copied here because the next line moves it away.
    if (!format.eq(empty)) fresh.push_back(AddedFormat{key, std::make_shared<const CapturedFormat>(std::move(format)), {}, 0});
    out.added.emplace_back(std::move(key), std::nullopt);
  }
  if (fresh.size() == 1 && catalog.plain_base && shift_in(catalog, styles, fresh.front(), out)) return out;
  // The formats from the first key after the smallest new one have to be interned again; those
  // before it keep their indexes.
  out.from = fresh.empty() ? catalog.added.size()
                           : static_cast<size_t>(std::lower_bound(catalog.added.begin(), catalog.added.end(),
                                                                  std::string_view(fresh.front().key), key_less) -
                                                 catalog.added.begin());
  out.cut = out.from < catalog.added.size() ? catalog.added[out.from].before : styles.lengths();
  out.replaced.assign(std::make_move_iterator(catalog.added.begin() + static_cast<std::ptrdiff_t>(out.from)),
                      std::make_move_iterator(catalog.added.end()));
  catalog.added.resize(out.from);
  // Taken off whole rather than dropped, for the rollback below and for undo_growth.
  out.tail = styles.take_tail(out.cut);

  // Both runs in key order, merged; the index of each earlier format before and after.
  bool placed = true;
  std::map<uint32_t, uint32_t> moves;
  size_t i = 0, j = 0;
  // With b, d and f held and c and e new, `from` is 1, d and f have been taken out, and the merge
  // interns c, d, e, f, the order a whole read would use.
  while (placed && (i < out.replaced.size() || j < fresh.size())) {
    const bool again = j == fresh.size() || (i < out.replaced.size() && out.replaced[i].key < fresh[j].key);
    // Taken by reference and copied from, so that out.replaced stays complete for the rollback.
    const AddedFormat& f = again ? out.replaced[i++] : fresh[j++];
    const StyleLengths before = styles.lengths();
    std::optional<uint32_t> index = intern_captured(styles, *f.format);
    if (!index) {
      placed = false;
      break;
    }
    catalog.added.push_back(AddedFormat{f.key, f.format, before, *index});
    if (!again) continue;
    // Cells of one index move as one, and a format found among the base's stays there.
    auto [at, first] = moves.try_emplace(f.index, *index);
    // Two formats that shared index 12 cannot go to 12 and 13, since one old index must lead to
    // one new index; such a split ends the merge.
    placed = (first || at->second == *index) && (f.index == *index || f.index >= catalog.base_keys.size());
  }
  // Cuts off the rows interned so far and then puts the old tail back in the same place.
  // catalog.entries has not been changed yet and needs no repair.
  if (!placed) {
    styles.truncate(out.cut);
    styles.append_tail(std::move(out.tail));
    catalog.added.resize(out.from);
    catalog.added.insert(catalog.added.end(), std::make_move_iterator(out.replaced.begin()),
                         std::make_move_iterator(out.replaced.end()));
    return std::nullopt;
  }
  for (auto& [key, index] : out.added) {
    // Empty formats were never put into `added`, so a key not found there is entered without an
    // index.
    if (auto at = std::lower_bound(catalog.added.begin(), catalog.added.end(), std::string_view(key), key_less);
        at != catalog.added.end() && at->key == key) {
      index = at->index;
      catalog.entries.emplace(key, CellFormatCatalog::kInAdded);
    } else {
      catalog.entries.emplace(key, std::nullopt);
    }
  }
  for (const auto& [before, after] : moves)
    if (before != after) out.moved.emplace_back(before, after);
  return out;
}

// Expects catalogue and stylesheet as this growth left them. Later growths have to be undone
// first, because the cut would take their rows as well.
void undo_growth(CellFormatCatalog& catalog, Stylesheet& styles, CatalogGrowth growth) {
  for (const auto& [key, index] : growth.added) catalog.entries.erase(key);
  if (growth.shift) {
    // The inserted format goes first; after that, renumbered[k] matches position from + k again,
    // as it did when it was saved.
    catalog.added.erase(catalog.added.begin() + static_cast<std::ptrdiff_t>(growth.from));
    for (size_t k = 0; k < growth.renumbered.size(); ++k)
      std::tie(catalog.added[growth.from + k].before, catalog.added[growth.from + k].index) = growth.renumbered[k];
    styles.undo_shift(std::move(*growth.shift));
    return;
  }
  styles.truncate(growth.cut);
  styles.append_tail(std::move(growth.tail));
  catalog.added.resize(growth.from);
  catalog.added.insert(catalog.added.end(), std::make_move_iterator(growth.replaced.begin()),
                       std::make_move_iterator(growth.replaced.end()));
}

Result<CatalogRead, Error> read_cell_format_catalog(const ydoc::Txn& txn, const ydoc::MapRef& map,
                                                    const Stylesheet& base) {
  std::vector<CatalogEntry> entries;
  for (std::string& key : map.keys(txn)) {
    CatalogEntry e{std::move(key), std::nullopt};
    auto v = map.get(txn, e.key);
    // Any other value leaves the text empty, which check_entry refuses, so the entry is left out
    // instead of failing the read.
    if (v && v->is_any() && v->any().kind() == ydoc::Any::Kind::String) e.text = v->any().as_string();
    entries.push_back(std::move(e));
  }
  CatalogRead out = QX_TRY(read_cell_format_entries(entries, base, true));
  // The entry reader works without a document, so the ids of the items behind the refused entries
  // are filled in here.
  for (LeftOutFormat& f : out.left_out)
    if (const auto id = map.entry_id(txn, f.key)) {
      f.client = id->client;
      f.clock = id->clock;
    }
  return out;
}

}  // namespace qx::authority

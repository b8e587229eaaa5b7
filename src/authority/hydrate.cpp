/*
 * Upgrades a document in stages: it reads and range-checks the version, drops repeated sheet-order
 * keys, compares the base fingerprint, then binds the document against the base and writes the
 * resulting state into the sheet maps. Each block closes its transaction before the next stage
 * opens one or hands the document to binding. The fingerprint and version are stamped last, after
 * the loop over the sheets, so an error on a sheet returns before either is written.
 */
#include "authority/hydrate.h"

#include <set>

#include "base/text.h"
#include "authority/bind.h"
#include "authority/fingerprint.h"
#include "authority/schema.h"
#include "authority/sheet_order_history.h"
#include "authority/sheet_codec.h"
#include "authority/sheet_state.h"
#include "ydoc/doc.h"

namespace qx::authority {

using ydoc::Any;

size_t state_vector_entry_count(const ydoc::Doc& doc) { return doc.read().state_vector().size(); }

std::optional<ydoc::MapRef> find_root_mut(ydoc::WriteTxn& t, std::string_view name) { return t.find_map(name); }

void clear_sheet_order_history(SheetOrderHistory& history) {
  history.undo.clear();
  history.redo.clear();
}

Result<bool, Error> hydrate_document(ydoc::Doc& doc, const WorkbookBase& base) {
  int64_t version = 0;
  {
    auto t = doc.read();
    std::optional<ydoc::MapRef> meta = t.find_map(kRootMeta);
    std::optional<int64_t> v = meta ? read_document_integer(t, *meta, kSchemaVersionKey) : std::nullopt;
    if (!v) return Err{Error::of(ErrorKind::MissingSchemaVersion)};
    version = *v;
  }
  // Checked before the first write, so a document of an unsupported version is left untouched.
  if (version < kMinSchemaVersion || version > kMaxSchemaVersion)
    return Err{Error::signed_number(ErrorKind::UnsupportedSchemaVersion, version)};
  {
    // Runs for a current document too, so repeated keys are removed even when the call then
    // returns false.
    auto t = doc.write(ydoc::Origin::text(kOriginHydrate));
    std::optional<ydoc::ArrayRef> order = t.find_array(kRootSheetOrder);
    if (!order) return Err{Error::of(ErrorKind::MissingSheetOrder)};
    SheetOrderCursor cursor(t, *order);
    std::set<std::string> seen;
    std::vector<size_t> repeats;
    for (;;) {
      // Taken before the cursor advances, so it is the index of the key read next.
      size_t pos = cursor.position();
      auto key = QX_TRY(next_sheet_order_key(cursor));
      if (!key) break;
      if (!seen.insert(std::move(*key)).second) repeats.push_back(pos);
    }
    // Back to front, so that a removal does not shift the positions still to come. For A, B, A, B
    // the repeats are 2 and 3: removing 3, then 2 leaves A, B, the first occurrences.
    for (auto it = repeats.rbegin(); it != repeats.rend(); ++it) {
      if (*it > UINT32_MAX) return Err{Error::of(ErrorKind::SheetOrderIndexRange)};
      QX_CHECK(typed(order->remove(t, static_cast<uint32_t>(*it))));
    }
  }
  if (version == kSchemaVersion) {
    auto t = doc.read();
    std::optional<ydoc::MapRef> meta = t.find_map(kRootMeta);
    auto fp = meta ? meta->get(t, kBaseFingerprintKey) : std::nullopt;
    // A missing or non-string fingerprint counts as different and takes the full path.
    if (fp && fp->is_any() && fp->any().kind() == Any::Kind::String && fp->any().as_string() == base.fingerprint)
      return false;
  }
  BoundState bound = QX_TRY(bind_authored_state(doc, base, false));
  std::map<std::string, HydratedSheetState> states =
      collect_hydrated_sheet_states(bound.authored.sheet_keys, bound.model.sheets);

  auto t = doc.write(ydoc::Origin::text(kOriginHydrate));
  std::optional<ydoc::MapRef> sheets = find_root_mut(t, kRootSheets);
  if (!sheets) return Err{Error::of(ErrorKind::MissingSheetMap)};
  for (const std::string& key : sheets->keys(t)) {
    auto v = sheets->get(t, key);
    std::optional<ydoc::MapRef> sheet_map = v ? v->map() : std::nullopt;
    if (!sheet_map) return Err{Error::with(ErrorKind::SheetNotMap, key)};
    auto state = states.find(key);
    if (state != states.end()) {
      const HydratedSheetState& s = state->second;
      // Sizes are synced whatever the version; the fields below are written only for versions that
      // predate them. Version 4 gets hyperlinks and charts, version 5 charts alone.
      ydoc::MapRef widths = nested_map(*sheet_map, t, kColWidthsKey);
      QX_CHECK(sync_size_map(widths, t, s.column_widths));
      ydoc::MapRef heights = nested_map(*sheet_map, t, kRowHeightsKey);
      QX_CHECK(sync_size_map(heights, t, s.row_heights));
      if (version < 4) QX_CHECK(set_if_changed(*sheet_map, t, kFreezePaneKey, freeze_pane_value(s.freeze_pane)));
      if (version < 5) QX_CHECK(set_if_changed(*sheet_map, t, kHyperlinksKey, Any(s.hyperlinks)));
      if (version < 6) QX_CHECK(set_if_changed(*sheet_map, t, kChartsKey, Any(s.charts)));
    } else {
      // A sheet map with no collected state gets empty defaults, and its sizes stay as they are.
      if (version < 4) QX_CHECK(set_if_changed(*sheet_map, t, kFreezePaneKey, Any::null()));
      if (version < 5) QX_CHECK(set_if_changed(*sheet_map, t, kHyperlinksKey, Any("[]")));
      if (version < 6) QX_CHECK(set_if_changed(*sheet_map, t, kChartsKey, Any("[]")));
    }
  }
  std::optional<ydoc::MapRef> meta = find_root_mut(t, kRootMeta);
  if (!meta) return Err{Error::of(ErrorKind::MissingMetadata)};
  QX_CHECK(set_if_changed(*meta, t, kBaseFingerprintKey, Any(base.fingerprint)));
  QX_CHECK(set_if_changed(*meta, t, kSchemaVersionKey, Any(static_cast<double>(kSchemaVersion))));
  return true;
}

}  // namespace qx::authority

/*
 * Implements one editing interface over two targets: TxnEdits works on maps inside a transaction,
 * SketchEdits on a sketch. Failures of the layer below are turned into message strings, so callers
 * handle both alike.
 */
#include "collab/doc_edits.h"

#include <utility>

namespace qx::authority {

Result<void, std::string> DocEdits::write_entries(ydoc::MapRef& map, size_t count, EntryRun& run) {
  for (size_t i = 0; i < count; ++i) {
    // Built on set_if_changed and remove, so it works for any target; an entry without a value
    // removes its key.
    const ydoc::MapRef::Entry e = run.next();
    QX_CHECK(e.value ? set_if_changed(map, e.key, *e.value) : remove(map, e.key));
  }
  return {};
}

Result<void, std::string> TxnEdits::write_entries(ydoc::MapRef& map, size_t count, EntryRun& run) {
  // Hands the whole run to the map in one call, which pulls the entries from `run` as it goes, in
  // place of the per-entry loop.
  map.write_entries(t_, count, [&run] { return run.next(); });
  return {};
}

std::optional<ydoc::Value> TxnEdits::get(const ydoc::MapRef& map, std::string_view key) const {
  return map.get(t_, key);
}

bool TxnEdits::holds(const ydoc::MapRef& map, std::string_view key, const ydoc::Any& value) const {
  return map.holds(t_, key, value);
}

Result<void, std::string> TxnEdits::set(ydoc::MapRef& map, std::string_view key, ydoc::Any value) {
  return ydoc::as_text(map.set(t_, key, std::move(value)));
}

Result<void, std::string> TxnEdits::set_if_changed(ydoc::MapRef& map, std::string_view key, const ydoc::Any& value) {
  map.set_if_changed(t_, key, value);
  return {};
}

Result<void, std::string> TxnEdits::remove(ydoc::MapRef& map, std::string_view key) {
  map.remove(t_, key);
  return {};
}

Result<ydoc::MapRef, std::string> TxnEdits::nested_map(ydoc::MapRef& map, std::string_view key) {
  // An existing map is reused so that its contents survive; only a missing or non-map value leads
  // to a new one.
  if (auto cur = map.get(t_, key))
    if (auto m = cur->map()) return *m;
  return map.set_map(t_, key);
}

std::optional<ydoc::Value> SketchEdits::get(const ydoc::MapRef& map, std::string_view key) const {
  return sketch_.get(map, key);
}

bool SketchEdits::holds(const ydoc::MapRef& map, std::string_view key, const ydoc::Any& value) const {
  return sketch_.holds(map, key, value);
}

Result<void, std::string> SketchEdits::set(ydoc::MapRef& map, std::string_view key, ydoc::Any value) {
  return ydoc::as_text(sketch_.set(map, key, std::move(value)));
}

Result<void, std::string> SketchEdits::remove(ydoc::MapRef& map, std::string_view key) {
  auto removed = sketch_.remove(map, key);
  if (!removed) return Err{std::move(removed).error().message()};
  return {};
}

Result<ydoc::MapRef, std::string> SketchEdits::nested_map(ydoc::MapRef& map, std::string_view key) {
  if (auto cur = sketch_.get(map, key))
    if (auto m = cur->map()) return *m;
  // A sketch can only find a nested map that already exists, so callers need it in the document
  // beforehand.
  return Err{std::string("a sketch makes no map")};
}

Result<void, std::string> set_if_changed(DocEdits& edits, ydoc::MapRef& map, std::string_view key, ydoc::Any value) {
  return edits.set_if_changed(map, key, value);
}

}  // namespace qx::authority

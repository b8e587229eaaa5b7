/*
 * Carries each map edit of a local operation to a write transaction or to a sketch, so the writing
 * code need not know which it has. The transaction side hands its transaction to the map; the
 * sketch side hands the map to its sketch and passes the sketch's failures on as this layer's
 * Error.
 */
#include "authority/doc_edits.h"

#include <utility>

namespace qx::authority {

Result<void, Error> DocEdits::write_entries(ydoc::MapRef& map, size_t count, EntryRun& run) {
  for (size_t i = 0; i < count; ++i) {
    // Each entry is dealt with before the next is asked for, because its key's bytes last only
    // until then. An entry without a value becomes a removal.
    const ydoc::MapRef::Entry e = run.next();
    QX_CHECK(e.value ? set_if_changed(map, e.key, *e.value) : remove(map, e.key));
  }
  return {};
}

Result<void, Error> TxnEdits::write_entries(ydoc::MapRef& map, size_t count, EntryRun& run) {
  map.write_entries(t_, count, [&run] { return run.next(); });
  return {};
}

std::optional<ydoc::Value> TxnEdits::get(const ydoc::MapRef& map, std::string_view key) const {
  return map.get(t_, key);
}

bool TxnEdits::holds(const ydoc::MapRef& map, std::string_view key, const ydoc::Any& value) const {
  return map.holds(t_, key, value);
}

Result<void, Error> TxnEdits::set(ydoc::MapRef& map, std::string_view key, ydoc::Any value) {
  return typed(map.set(t_, key, std::move(value)));
}

Result<void, Error> TxnEdits::set_if_changed(ydoc::MapRef& map, std::string_view key, const ydoc::Any& value) {
  map.set_if_changed(t_, key, value);
  return {};
}

Result<void, Error> TxnEdits::remove(ydoc::MapRef& map, std::string_view key) {
  map.remove(t_, key);
  return {};
}

Result<ydoc::MapRef, Error> TxnEdits::nested_map(ydoc::MapRef& map, std::string_view key) {
  // A value that is not a map counts as no map: if the key holds the number 5, set_map is called
  // for that key.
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

Result<void, Error> SketchEdits::set(ydoc::MapRef& map, std::string_view key, ydoc::Any value) {
  return typed(sketch_.set(map, key, std::move(value)));
}

Result<void, Error> SketchEdits::remove(ydoc::MapRef& map, std::string_view key) {
  auto removed = sketch_.remove(map, key);
  if (!removed) return Err{std::move(removed).error()};
  return {};
}

Result<ydoc::MapRef, Error> SketchEdits::nested_map(ydoc::MapRef& map, std::string_view key) {
  // An absent key and a key holding something other than a map end in the same error, where a
  // transaction would write a map.
  if (auto cur = sketch_.get(map, key))
    if (auto m = cur->map()) return *m;
  return Err{Error::of(ErrorKind::SketchMakesNoMap)};
}

Result<void, Error> set_if_changed(DocEdits& edits, ydoc::MapRef& map, std::string_view key, ydoc::Any value) {
  return edits.set_if_changed(map, key, value);
}

}  // namespace qx::authority

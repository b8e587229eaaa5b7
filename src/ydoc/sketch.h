// Writes to a document's existing maps worked out without changing the document: the update a
// write transaction making them would give right after its commit (its own items, then the
// document's whole delete set as it would stand). Reads through it see its planned writes. It
// takes only what such a transaction writes as one new item per key; a write it cannot take
// (a key written twice, a key of a map made in it) fails and leaves the sketch unusable.
// Lives inside one read transaction of the document, whose view it plans against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ydoc/doc.h"

namespace qx::ydoc {

class UpdateSketch {
 public:
  explicit UpdateSketch(const Txn& t);
  ~UpdateSketch();
  UpdateSketch(const UpdateSketch&) = delete;
  UpdateSketch& operator=(const UpdateSketch&) = delete;

  std::optional<Value> get(const MapRef& map, std::string_view key) const;
  bool holds(const MapRef& map, std::string_view key, const Any& value) const;
  Result<void, Error> set(const MapRef& map, std::string_view key, Any value);
  // Deletes the key's live value if it has one; false when it had none.
  Result<bool, Error> remove(const MapRef& map, std::string_view key);

  bool empty() const;  // nothing planned
  size_t items() const;  // new items planned
  // With the document's whole delete set, as the transaction's update would carry it, or with
  // only the deletions the writes add, all a document that holds the rest needs.
  std::vector<uint8_t> encode(bool whole_delete_set = true) const;

 private:
  struct State;
  const Txn& t_;
  std::unique_ptr<State> s_;
};

}  // namespace qx::ydoc

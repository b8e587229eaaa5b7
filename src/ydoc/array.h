// Arrays of the shared document, read and written inside a transaction (ydoc/doc.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "ydoc/any.h"
#include "ydoc/error.h"
#include "ydoc/map.h"

namespace qx::ydoc {

class ArrayRef {
 public:
  // Runs of atomic values become one item each; bytes become binary content.
  Result<void, Error> insert(WriteTxn& t, uint32_t index, std::vector<Any> values);
  Result<MapRef, Error> insert_map(WriteTxn& t, uint32_t index);
  Result<ArrayRef, Error> insert_array(WriteTxn& t, uint32_t index);
  void push(WriteTxn& t, std::vector<Any> values);  // after the last item, tombstones included
  // Deletes what exists; fails with "length exceeded" when fewer than len elements were there.
  Result<void, Error> remove(WriteTxn& t, uint32_t index, uint32_t len = 1);

  std::optional<Value> get(const Txn& t, uint32_t index) const;
  uint32_t length(const Txn& t) const;
  std::vector<Value> values(const Txn& t) const;
  Any to_json(const Txn& t) const;
  // Grows with every change of this array's own elements, as MapRef::revision.
  uint64_t revision(const Txn& t) const;

  friend bool operator==(const ArrayRef&, const ArrayRef&) = default;
  detail::Branch* branch() const { return b_; }

 private:
  friend class Value;
  friend class Txn;
  friend class WriteTxn;
  friend class MapRef;
  explicit ArrayRef(detail::Branch* b) : b_(b) {}
  detail::Branch* b_;
};

}  // namespace qx::ydoc

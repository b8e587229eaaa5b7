// Where the writes of a local operation go: into a write transaction of the document, or into a
// sketch of the update such a transaction would give, which changes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "authority/error.h"
#include "ydoc/sketch.h"

namespace qx::authority {

// The entries of one map a write takes in turn (see MapRef::write_entries): each key's bytes
// stay until the next is asked for, each value until the write ends; no value removes the key.
class EntryRun {
 public:
  virtual ydoc::MapRef::Entry next() = 0;

 protected:
  ~EntryRun() = default;
};

class DocEdits {
 public:
  virtual ~DocEdits() = default;
  // Reads of the document as the edits stand so far.
  virtual const ydoc::Txn& txn() const = 0;
  virtual std::optional<ydoc::Value> get(const ydoc::MapRef& map, std::string_view key) const = 0;
  virtual bool holds(const ydoc::MapRef& map, std::string_view key, const ydoc::Any& value) const = 0;
  virtual Result<void, Error> set(ydoc::MapRef& map, std::string_view key, ydoc::Any value) = 0;
  // set() unless the key already holds an equal atomic value.
  virtual Result<void, Error> set_if_changed(ydoc::MapRef& map, std::string_view key, const ydoc::Any& value) {
    if (holds(map, key, value)) return {};
    return set(map, key, value);
  }
  // Removes the key's live value; nothing when it has none.
  virtual Result<void, Error> remove(ydoc::MapRef& map, std::string_view key) = 0;
  // `count` entries of `run`, each written as set_if_changed or remove would write it.
  virtual Result<void, Error> write_entries(ydoc::MapRef& map, size_t count, EntryRun& run);
  // The live map under `key`, or a new empty one put there.
  virtual Result<ydoc::MapRef, Error> nested_map(ydoc::MapRef& map, std::string_view key) = 0;
  // The write transaction, for what only one can do (whole sheets, the sheet order); a sketch has none.
  virtual ydoc::WriteTxn* transaction() = 0;
};

class TxnEdits final : public DocEdits {
 public:
  explicit TxnEdits(ydoc::WriteTxn& t) : t_(t) {}
  const ydoc::Txn& txn() const override { return t_; }
  std::optional<ydoc::Value> get(const ydoc::MapRef& map, std::string_view key) const override;
  bool holds(const ydoc::MapRef& map, std::string_view key, const ydoc::Any& value) const override;
  Result<void, Error> set(ydoc::MapRef& map, std::string_view key, ydoc::Any value) override;
  Result<void, Error> set_if_changed(ydoc::MapRef& map, std::string_view key, const ydoc::Any& value) override;
  Result<void, Error> remove(ydoc::MapRef& map, std::string_view key) override;
  Result<void, Error> write_entries(ydoc::MapRef& map, size_t count, EntryRun& run) override;
  Result<ydoc::MapRef, Error> nested_map(ydoc::MapRef& map, std::string_view key) override;
  ydoc::WriteTxn* transaction() override { return &t_; }

 private:
  ydoc::WriteTxn& t_;
};

class SketchEdits final : public DocEdits {
 public:
  SketchEdits(const ydoc::Txn& t, ydoc::UpdateSketch& sketch) : t_(t), sketch_(sketch) {}
  const ydoc::Txn& txn() const override { return t_; }
  std::optional<ydoc::Value> get(const ydoc::MapRef& map, std::string_view key) const override;
  bool holds(const ydoc::MapRef& map, std::string_view key, const ydoc::Any& value) const override;
  Result<void, Error> set(ydoc::MapRef& map, std::string_view key, ydoc::Any value) override;
  Result<void, Error> remove(ydoc::MapRef& map, std::string_view key) override;
  // Only a map that is there already: the sketch makes none.
  Result<ydoc::MapRef, Error> nested_map(ydoc::MapRef& map, std::string_view key) override;
  ydoc::WriteTxn* transaction() override { return nullptr; }

 private:
  const ydoc::Txn& t_;
  ydoc::UpdateSketch& sketch_;
};

// Puts `value` under `key` unless the key already holds an equal atomic value.
Result<void, Error> set_if_changed(DocEdits& edits, ydoc::MapRef& map, std::string_view key, ydoc::Any value);

}  // namespace qx::authority

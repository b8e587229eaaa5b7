// The entry list of a package: reading it from archive bytes under the entry-count and
// inflated-size caps and the path rules, checking and writing one, and copying unchanged
// entries raw from the source archive on save. Fails with opc::EntryError.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "opc/entry_error.h"
#include "opc/part_bytes.h"
#include "zip/zip.h"

namespace qx {

// One part: its name exactly as the archive stores it, and its inflated bytes (shared by the
// entry's copies).
struct PackageEntry {
  std::string name;
  PartBytes data;

  bool operator==(const PackageEntry&) const = default;
};

namespace opc {

// The key under which entry paths collide: "\" as "/", empty and "." components dropped, joined
// by "/" and lower-cased (full Unicode mapping). None for an unsafe path: absolute, a second
// byte ":", a ".." component, or nothing left.
std::optional<std::string> normalize_entry_path(std::string_view path);

// The refusal of archive bytes over kMaxPackageBytes, before anything is read of them.
EntryError package_size_exceeded();

// Archive bytes to entries in central-directory order, directories left out.
Result<std::vector<PackageEntry>, EntryError> read_entries(std::string_view bytes);
// The same with entries whose bytes can be let go and inflated again from `archive`.
Result<std::vector<PackageEntry>, EntryError> read_entries(SharedBytes archive);

enum class CopyOutcome : uint8_t { Copied, NotCopied };

// Copies the source entry stored under exactly `name` raw into `out` when its inflated content
// equals `data`; anything unreadable or different is only NotCopied.
Result<CopyOutcome, EntryError> copy_unchanged_entry(const zip::Archive& source, zip::Writer& out,
                                                     std::string_view name, std::string_view data);

}  // namespace opc

namespace package {

// The entry rules of reading, applied entry by entry to a package being written: at most
// kMaxZipEntries entries, safe paths that stay distinct once normalised, and at most
// kMaxInflatedBytes in all.
class EntryRules {
 public:
  Result<void, opc::EntryError> add(std::string_view name);
  // More bytes of the entry added last.
  Result<void, opc::EntryError> grow(uint64_t bytes);

 private:
  std::unordered_set<std::string> keys_;
  size_t count_ = 0;
  uint64_t total_ = 0;
};

// The entry rules applied to a list about to be written (names ending in "/" or "\" are
// checked like any other).
Result<void, opc::EntryError> check_entries(std::span<const PackageEntry> entries);

// Receives the parts of a package one after another, each as a run of writes, so that a large
// part need not be held whole.
class PartSink {
 public:
  virtual void begin_part(std::string_view name) = 0;
  virtual void write(std::string_view bytes) = 0;
  virtual void end_part() = 0;
  void whole_part(std::string_view name, std::string_view bytes) {
    begin_part(name);
    write(bytes);
    end_part();
  }

 protected:
  ~PartSink() = default;
};

// Collects the parts as entries.
class EntrySink final : public PartSink {
 public:
  void begin_part(std::string_view name) override;
  void write(std::string_view bytes) override { current_ += bytes; }
  void end_part() override;
  std::vector<PackageEntry> take() { return std::move(entries_); }

 private:
  std::vector<PackageEntry> entries_;
  std::string name_, current_;
};

// Writes the parts into a fresh archive as they come, under the entry rules; the first failure
// is kept, and what follows it is dropped.
class ArchiveSink final : public PartSink {
 public:
  void begin_part(std::string_view name) override;
  void write(std::string_view bytes) override;
  void end_part() override {}
  // Copies entry `index` of `source` raw under `name`, its stored bytes unchanged.
  void copy_raw(const zip::Archive& source, size_t index, std::string_view name);
  Result<std::string, opc::EntryError> finish();
  // The archive as the blocks it was written in (zip::Writer::finish_blocks).
  Result<std::vector<std::string>, opc::EntryError> finish_blocks();

 private:
  void fail(opc::EntryError e);

  zip::Writer zip_;
  EntryRules rules_;
  std::string name_;
  std::optional<opc::EntryError> failure_;
};

// Writes one entry anew (DEFLATE, fixed time and mode).
Result<void, opc::EntryError> write_new_entry(zip::Writer& out, const PackageEntry& entry);

// check_entries, then a fresh archive of the entries in list order.
Result<std::string, opc::EntryError> write_entries(std::span<const PackageEntry> entries);

}  // namespace package
}  // namespace qx

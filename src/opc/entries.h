// The entry list of a package: reading it from archive bytes under the entry-count and
// inflated-size caps and the path rules, checking and writing one, and copying unchanged
// entries raw from the source archive on save. Failures here are the texts the user sees.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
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

// Archive bytes to entries in central-directory order, directories left out.
Result<std::vector<PackageEntry>, std::string> read_entries(std::string_view bytes);
// The same with entries whose bytes can be let go and inflated again from `archive`.
Result<std::vector<PackageEntry>, std::string> read_entries(SharedBytes archive);

enum class CopyOutcome : uint8_t { Copied, NotCopied };

// Copies the source entry stored under exactly `name` raw into `out` when its inflated content
// equals `data`; anything unreadable or different is only NotCopied.
Result<CopyOutcome, std::string> copy_unchanged_entry(const zip::Archive& source, zip::Writer& out,
                                                      std::string_view name, std::string_view data);

}  // namespace opc

namespace package {

// The entry rules of reading, applied to a list about to be written (names ending in "/" or
// "\" are checked like any other).
Result<void, std::string> check_entries(std::span<const PackageEntry> entries);

// Writes one entry anew (DEFLATE, fixed time and mode).
Result<void, std::string> write_new_entry(zip::Writer& out, const PackageEntry& entry);

// check_entries, then a fresh archive of the entries in list order.
Result<std::string, std::string> write_entries(std::span<const PackageEntry> entries);

}  // namespace package
}  // namespace qx

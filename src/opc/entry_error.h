// opc::EntryError: why archive bytes could not be read as entries, or entries could not be
// written as an archive. The zip layer's error is kept whole; an entry name is kept as stored
// and shown cut when long.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zip/error.h"

namespace qx::opc {

enum class EntryErrorKind : uint8_t {
  PackageTooLarge,
  BadZip,            // zip
  TooManyEntries,
  BadEntry,          // zip
  UnsafePath,        // name
  DuplicatePath,     // name
  ReadFailed,        // name, zip
  InflatedTooLarge,
  Reopen,            // name, zip
  Copy,              // name, zip
  StartFile,         // name, zip
  Write,             // name, zip
  Finish,            // zip
  CompoundFile,      // an OLE compound file: an encrypted workbook or a legacy one
};
inline constexpr int kEntryErrorKinds = static_cast<int>(EntryErrorKind::CompoundFile) + 1;

struct EntryError {
  EntryErrorKind kind = EntryErrorKind::PackageTooLarge;
  zip::Error zip{};
  std::string name;

  static EntryError of(EntryErrorKind k) { return {k, {}, {}}; }
  static EntryError named(EntryErrorKind k, std::string_view name) { return {k, {}, std::string(name)}; }
  static EntryError of_zip(EntryErrorKind k, zip::Error z, std::string_view name = {}) {
    return {k, z, std::string(name)};
  }

  std::string message() const;
  bool operator==(const EntryError&) const = default;
};

}  // namespace qx::opc

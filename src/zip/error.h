// zip::Error: the failure of reading or writing an archive, a code and the one figure some
// codes show.
#pragma once

#include <cstdint>
#include <string>

namespace qx::zip {

enum class ErrorCode : uint8_t {
  NoEndRecord,         // no end-of-central-directory record
  MultiDisk,           // the archive spans several disks
  BadZip64,            // a Zip64 record is missing or out of bounds
  BadDirectory,        // the central directory is out of bounds or damaged
  BadLocalHeader,      // an entry's local header is missing or damaged
  DataOutOfBounds,     // an entry's data runs past the archive
  Encrypted,           // the entry is encrypted
  UnsupportedMethod,   // value: the compression method
  CorruptData,         // the DEFLATE stream is invalid
  TruncatedData,       // the DEFLATE stream ends before its end block
  SizeMismatch,        // value: the recorded uncompressed size
  CrcMismatch,         // value: the recorded CRC-32
  NameTooLong,         // value: the name's length
  TooManyEntries,      // more entries than a zip without Zip64 holds
  ArchiveTooLarge,     // sizes or offsets beyond what a zip without Zip64 holds
  NoOpenFile,          // write() without start_file()
  Finished,            // the writer was already finished
  CompressFailed,      // zlib refused to compress
};

struct Error {
  ErrorCode code;
  uint64_t value = 0;

  std::string message() const;
  bool operator==(const Error&) const = default;
};

}  // namespace qx::zip

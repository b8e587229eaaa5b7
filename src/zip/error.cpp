/*
 * Turns an error code into a short English phrase, adding the stored figure for three codes: the
 * compression method, the recorded size and the name's length.
 */
#include <string>

#include "zip/error.h"

namespace qx::zip {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a code is added.
std::string Error::message() const {
  switch (code) {
    case ErrorCode::NoEndRecord: return "end of central directory not found";
    case ErrorCode::MultiDisk: return "multi-disk archives are not supported";
    case ErrorCode::BadZip64: return "bad zip64 end of central directory";
    case ErrorCode::BadDirectory: return "bad central directory";
    case ErrorCode::BadLocalHeader: return "bad local file header";
    case ErrorCode::DataOutOfBounds: return "entry data runs past the end of the archive";
    case ErrorCode::Encrypted: return "encrypted entries are not supported";
    case ErrorCode::UnsupportedMethod:
      return "unsupported compression method " + std::to_string(value);
    case ErrorCode::CorruptData: return "corrupt deflate stream";
    case ErrorCode::TruncatedData: return "deflate stream is truncated";
    case ErrorCode::SizeMismatch:
      return "inflated size differs from the recorded size " + std::to_string(value);
    // Here value holds the recorded CRC-32, which the text leaves out.
    case ErrorCode::CrcMismatch: return "crc-32 mismatch";
    case ErrorCode::NameTooLong: return "entry name of " + std::to_string(value) + " bytes is too long";
    case ErrorCode::TooManyEntries: return "too many entries for a zip without zip64";
    case ErrorCode::ArchiveTooLarge: return "archive too large for a zip without zip64";
    case ErrorCode::NoOpenFile: return "no entry is open";
    case ErrorCode::Finished: return "archive already finished";
    case ErrorCode::CompressFailed: return "deflate failed";
  }
  // Reached only when code holds a number outside the enumeration; without it the function would
  // run off its end.
  return "zip error";
}

}  // namespace qx::zip

/*
 * Turns an `Error` into its message: a fixed phrase for most kinds, while `BadParent` and
 * `RootTypeMismatch` work in the details stored when the error was made.
 */
#include "ydoc/error.h"

#include "ydoc/store.h"

namespace qx::ydoc {

namespace {

// Names the content kind for the `BadParent` message; a kind without a case here, such as the
// field's default 0, reads "Unknown".
const char* content_name(uint8_t kind) {
  switch (kind) {
    case detail::kJson: return "JSON";
    case detail::kBinary: return "Binary";
    case detail::kString: return "String";
    case detail::kEmbed: return "Embed";
    case detail::kFormat: return "Format";
    case detail::kAny: return "Any";
    case detail::kDoc: return "Doc";
    default: return "Unknown";
  }
}

}  // namespace

std::string Error::message() const {
  // With no default case, a compiler that checks enum switches can point out a new kind left
  // without a message.
  switch (kind) {
    case ErrorKind::UpdateTruncated: return "unexpected end of update";
    case ErrorKind::StateVectorTruncated: return "unexpected end of state vector";
    case ErrorKind::IntegerOutOfRange: return "integer out of range";
    case ErrorKind::ValueTooDeep: return "value nesting too deep";
    case ErrorKind::UnknownValueTag: return "unknown value tag";
    case ErrorKind::ClockOutOfRange: return "clock out of range";
    case ErrorKind::EmptyStruct: return "empty struct in update";
    case ErrorKind::UnknownContentRef: return "unknown content ref";
    case ErrorKind::UnknownTypeRef: return "unknown type ref";
    case ErrorKind::BadParent:
      // `bad_parent(5, 7, kString)` stores "5#7", giving "block parent <5#7> must be deleted or
      // shared ref type. Type: String".
      return "block parent <" + text + "> must be deleted or shared ref type. Type: " + content_name(content);
    case ErrorKind::ContentFollows: return "update refers to content that follows it";
    case ErrorKind::RootTypeMismatch: return "root " + text + " already exists with another type";
    case ErrorKind::KeyWrittenTwice: return "a key is written twice";
    case ErrorKind::MapDeleted: return "the map is deleted";
    case ErrorKind::MapNotEmpty: return "map to fill has held keys";
    case ErrorKind::FillKeysNotAscending: return "map fill keys are not ascending";
    case ErrorKind::SyncKeysNotAscending: return "map sync keys are not ascending";
    case ErrorKind::LengthExceeded: return "length exceeded";
  }
  // Reached only when `kind` holds a value that has no case above.
  return "shared document error";
}

}  // namespace qx::ydoc

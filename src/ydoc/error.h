// ydoc::Error: the one failure type of the shared document, from decoding updates to writing
// maps and arrays. Its message is what the layers above show or wrap.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "base/result.h"

namespace qx::ydoc {

enum class ErrorKind : uint8_t {
  UpdateTruncated,         // the update ends inside a value
  StateVectorTruncated,    // the state vector ends inside a value
  IntegerOutOfRange,       // a variable-length integer past 2^53 - 1
  ValueTooDeep,            // an "any" value nested past the cap
  UnknownValueTag,         // an "any" value of no known kind
  ClockOutOfRange,         // a clock past 32 bits
  EmptyStruct,             // a struct of length 0
  UnknownContentRef,       // a content kind outside 1..9
  UnknownTypeRef,          // a shared type of no known kind
  BadParent,               // text: the parent's "client#clock"; content: its content kind
  ContentFollows,          // a struct needs content that comes after it in the update
  RootTypeMismatch,        // text: the root's name
  KeyWrittenTwice,         // an update sketch writes one key twice
  MapDeleted,              // an update sketch writes into a deleted map
  MapNotEmpty,             // a fill into a map that holds keys
  FillKeysNotAscending,
  SyncKeysNotAscending,
  LengthExceeded,          // an array index or length past its end
};

struct Error {
  ErrorKind kind;
  std::string text;     // the payload of BadParent and RootTypeMismatch
  uint8_t content = 0;  // BadParent's content kind

  static Error of(ErrorKind kind) { return {kind, {}}; }
  static Error bad_parent(uint64_t client, uint32_t clock, uint8_t content) {
    return {ErrorKind::BadParent, std::to_string(client) + "#" + std::to_string(clock), content};
  }
  static Error root_type_mismatch(std::string name) { return {ErrorKind::RootTypeMismatch, std::move(name)}; }

  std::string message() const;
  bool operator==(const Error&) const = default;
};

}  // namespace qx::ydoc

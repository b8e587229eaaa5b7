// png::EncodeError: the failure of the PNG encoder.
#pragma once

#include <cstdint>
#include <string>

namespace qx::png {

// Why zlib failed: its own message where it gave one (a text of zlib's, never freed), else the
// step's fixed text.
struct EncodeError {
  enum class Kind : uint8_t { Init, Stream, Finish };
  Kind kind = Kind::Init;
  const char* zlib = nullptr;
  std::string message() const;
  bool operator==(const EncodeError&) const = default;
};

}  // namespace qx::png
